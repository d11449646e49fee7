// WMS 1.1.1 and 1.3.0 capabilities: the service section, the request format
// lists and one record per layer.
#include <strings.h>

#include <cstring>

#include "geofetch/OgcWmsSax.h"

using namespace xercesc;

namespace {

// Outermost parser state, kept in m_iSection. The same field is also compared with the base
// helper's OGC_SEC_* exception sections, so values added here must stay distinct from those.
enum Section { SEC_NONE = 0, SEC_CAPABILITIES, SEC_REQUEST, SEC_LAYER, SEC_SERVICE };

// Second level of state, kept in m_iSubSection. It decides which branch of StartLayerContents sees
// an element, which is how a Title directly in a layer is told apart from a Title in a style or an
// attribution.
enum Part {
    P_NONE = 0,
    P_GETMAP,
    P_GETFEATURE,
    P_LAYER,
    P_KEYWORDS,
    P_SRS,
    P_CRS,
    P_LATLON,
    P_GEO,
    P_BBOX,
    P_EXTENT,
    P_DIMENSION,
    P_ATTRIBUTION,
    P_AUTHORITY,
    P_IDENTIFIER,
    P_METADATA,
    P_DATAURL,
    P_FEATURELIST,
    P_STYLE,
};

// Third level of state, kept in m_iListKind. Format and OnlineResource recur under LogoURL,
// LegendURL, StyleSheetURL and StyleURL, so the open URL block has to select the field they fill.
enum UrlPart { U_NONE = 0, U_LOGO, U_LEGEND, U_STYLESHEET, U_STYLEURL };

// Where the text of the open element goes, kept in m_iElement. The start handlers set it,
// TextTarget turns it into a field address, and endElement resets it to EL_NONE so that whitespace
// between elements lands nowhere.
enum Target {
    EL_NONE = 0,
    EL_LIST_NODE,
    EL_SRS,
    EL_CRS,
    EL_LAYER_NAME,
    EL_LAYER_TITLE,
    EL_LAYER_ABSTRACT,
    EL_MINSCALE,
    EL_MAXSCALE,
    EL_GEO_WEST,
    EL_GEO_EAST,
    EL_GEO_SOUTH,
    EL_GEO_NORTH,
    EL_EXTENT_VALUE,
    EL_DIM_VALUE,
    EL_LOGO_FORMAT,
    EL_ATTR_TITLE,
    EL_ID_VALUE,
    EL_META_FORMAT,
    EL_DATA_FORMAT,
    EL_FEATLIST_FORMAT,
    EL_LEGEND_FORMAT,
    EL_STYLESHEET_FORMAT,
    EL_STYLEURL_FORMAT,
    EL_STYLE_NAME,
    EL_STYLE_TITLE,
    EL_STYLE_ABSTRACT,
    EL_SERVICE,
};

// Elements that open a part of their own inside a layer (when the part differs).
struct PartElement {
    const char* element;
    int part;
};
// Keyword lists, SRS, CRS, attribution and style are absent because StartSwitches opens them with
// conditions of their own. A part added here also needs a row in kPartClosers, or the state would
// stay in that part after its element ends.
const PartElement kPartElements[] = {
    {"latlonboundingbox", P_LATLON}, {"ex_geographicboundingbox", P_GEO}, {"boundingbox", P_BBOX},
    {"extent", P_EXTENT},           {"dimension", P_DIMENSION},        {"authorityurl", P_AUTHORITY},
    {"identifier", P_IDENTIFIER},   {"metadataurl", P_METADATA},       {"dataurl", P_DATAURL},
    {"featurelisturl", P_FEATURELIST},
};

// Sections closed by their own element.
const PartElement kPartClosers[] = {
    {"keywordlist", P_KEYWORDS},   {"crs", P_CRS},           {"srs", P_SRS},
    {"latlonboundingbox", P_LATLON}, {"ex_geographicboundingbox", P_GEO}, {"boundingbox", P_BBOX},
    {"extent", P_EXTENT},         {"dimension", P_DIMENSION}, {"attribution", P_ATTRIBUTION},
    {"authorityurl", P_AUTHORITY}, {"identifier", P_IDENTIFIER}, {"metadataurl", P_METADATA},
    {"dataurl", P_DATAURL},        {"featurelisturl", P_FEATURELIST}, {"Style", P_STYLE},
};

// Maps an element name to the text field it fills, so that StartService and TextTarget can share
// one index instead of two parallel switches.
struct ServiceMember {
    const char* element;
    char* WmsServiceSection::*member;
};
// m_iServiceMember is an index into this table. Rows may be reordered freely, since the index is
// looked up again for each matching element and the online resource is recognised by its member
// pointer, not its position.
const ServiceMember kServiceMembers[] = {
    {"name", &WmsServiceSection::name},
    {"title", &WmsServiceSection::title},
    {"abstract", &WmsServiceSection::abstract},
    {"onlineresource", &WmsServiceSection::onlineResource},
    {"contactperson", &WmsServiceSection::contactPerson},
    {"contactorganization", &WmsServiceSection::contactOrganization},
    {"contactposition", &WmsServiceSection::contactPosition},
    {"addresstype", &WmsServiceSection::addressType},
    {"address", &WmsServiceSection::address},
    {"city", &WmsServiceSection::city},
    {"stateorprovince", &WmsServiceSection::stateOrProvince},
    {"postcode", &WmsServiceSection::postCode},
    {"country", &WmsServiceSection::country},
    {"contactvoicetelephone", &WmsServiceSection::voiceTelephone},
    {"contactfacsimiletelephone", &WmsServiceSection::facsimileTelephone},
    {"contactelectronicmailaddress", &WmsServiceSection::electronicMailAddress},
    {"fees", &WmsServiceSection::fees},
    {"accessconstraints", &WmsServiceSection::accessConstraints},
    {"layerlimit", &WmsServiceSection::layerLimit},
    {"maxwidth", &WmsServiceSection::maxWidth},
    {"maxheight", &WmsServiceSection::maxHeight},
};
constexpr int kServiceMemberCount = sizeof kServiceMembers / sizeof kServiceMembers[0];

// Adds a record to a layer's list: the first replaces the zeroed placeholder,
// later ones follow the last; the count grows by one.
template <class T>
T* AddRecord(T*& head, T*& last, int& count) {
    // Value initialisation zeroes the record, so attributes the document omits stay null and next
    // ends the list.
    T* r = new T{};
    // With bboxCount at 0 the first BoundingBox takes the placeholder's place and the count
    // becomes 1; the second is hooked to the first one's next and the count becomes 2. Readers
    // must therefore go by the count, because a list with count 0 still has a non-null head.
    if (!last && count == 0) {
        delete head;  // the placeholder carries no texts while the document is read
        head = r;
    } else {
        // Without a cursor but with records already counted, the tail is found by walking from the
        // head, so nothing already in the list is lost.
        if (!last) {
            last = head;
            while (last->next) last = last->next;
        }
        last->next = r;
    }
    // The cursor stays on the newest record so that child elements and text arriving later, such
    // as a Format inside a MetadataURL, reach the right one.
    last = r;
    ++count;
    return r;
}

// Commas count as separators next to XML whitespace, so "EPSG:4326, EPSG:3857" splits into two
// codes.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

}  // namespace

// A service member of -1 means that no service element has matched yet; TextTarget tests for it
// before indexing the table.
COgcWmsSaxCapHandler::COgcWmsSaxCapHandler(COgcWms* client)
    : COgcWmsSaxHelper(client),
      m_pOgcWms(client),
      m_pCurLayer(nullptr),
      m_iDepth(0),
      m_iMapFormatCount(0),
      m_pMapFormats(nullptr),
      m_iFeatureFormatCount(0),
      m_pFeatureFormats(nullptr),
      m_pCurCrsNode(nullptr),
      m_pCurBBox(nullptr),
      m_pCurExtent(nullptr),
      m_pCurDimension(nullptr),
      m_pCurAuthority(nullptr),
      m_pCurIdentifier(nullptr),
      m_pCurMetadataUrl(nullptr),
      m_pCurDataUrl(nullptr),
      m_pCurFeatureListUrl(nullptr),
      m_pCurStyle(nullptr),
      m_pCurSrsNode(nullptr),
      m_iServiceMember(-1) {}

// Depth is the number of layers open before the new one, and m_openLayers holds their indexes from
// the outside in. At depth 0 the result is -1, a root layer; at depth 2 with open layers 0 and 3
// the parent is 3.
int COgcWmsSaxCapHandler::FindParent(int depth) const {
    if (depth <= 0 || depth > static_cast<int>(m_openLayers.size())) return -1;
    return m_openLayers[depth - 1];
}

// Starts an empty list without freeing the previous one, whose head startElement has already
// registered in the client's m_formatLists and which earlier layers may still point to.
void COgcWmsSaxCapHandler::NewFormatList(xNodeStr_t*& list, int& count) {
    m_pCurNode = nullptr;
    count = 0;
    list = nullptr;
}

// Moves the state for an opening element before its content is handled. The checks are not
// exclusive and run in order. m_pCurNode is shared by the keyword and format lists, so it is
// cleared on a change of part; a stale cursor would chain new nodes onto another list.
void COgcWmsSaxCapHandler::StartSwitches(const Name& name, const Attributes& attrs) {
    if (m_iSection != SEC_CAPABILITIES && (name.Is("WMS_Capabilities") || name.Is("WMT_MS_Capabilities"))) {
        m_iSection = SEC_CAPABILITIES;
        HandleVersion(attrs);
    }
    // A new GetMap drops the formats gathered so far from the handler, so layers started later see
    // just the formats of the latest one.
    if (name.Is("getmap")) {
        NewFormatList(m_pMapFormats, m_iMapFormatCount);
        m_iSection = SEC_REQUEST;
        m_iSubSection = P_GETMAP;
    }
    if (name.Is("getfeatureinfo")) {
        NewFormatList(m_pFeatureFormats, m_iFeatureFormatCount);
        m_iSection = SEC_REQUEST;
        m_iSubSection = P_GETFEATURE;
    }
    if (name.Is("Layer")) {
        m_pCurNode = nullptr;
        m_iSection = SEC_LAYER;
        m_iSubSection = P_LAYER;
    }
    // Limited to layers: service keywords use the same element names but are collected by
    // StartService, which relies on m_pCurNode being left alone between them.
    if (m_iSection == SEC_LAYER && m_iSubSection != P_KEYWORDS && name.Is("keywordlist")) {
        m_pCurNode = nullptr;
        m_iSubSection = P_KEYWORDS;
    }
    // No cursor is reset here because SRS codes are linked through m_pCurSrsNode, which has to
    // survive several SRS elements in one layer.
    if (m_iSubSection != P_SRS && m_iSubSection != P_BBOX && name.Is("srs")) m_iSubSection = P_SRS;
    if (m_iSubSection != P_CRS && name.Is("crs")) {
        m_pCurNode = nullptr;
        m_iSubSection = P_CRS;
    }
    for (const PartElement& p : kPartElements) {
        // The part is compared first, so an element that is already the open part does not disturb
        // the state. A second BoundingBox still enters here, because endElement has left P_BBOX
        // after the first.
        if (m_iSubSection != p.part && name.Is(p.element)) {
            m_pCurNode = nullptr;
            m_iSubSection = p.part;
        }
    }
    // Takes effect only inside an open attribution, and from then on Format and OnlineResource
    // describe the logo rather than the attribution itself.
    if (m_iSubSection == P_ATTRIBUTION && name.Is("logourl")) {
        m_pCurNode = nullptr;
        m_iListKind = U_LOGO;
    }
    if (m_iSubSection != P_ATTRIBUTION && name.Is("attribution")) {
        m_pCurNode = nullptr;
        m_iSubSection = P_ATTRIBUTION;
    }
    // The URL blocks are recognised only while a style is open, so the same names elsewhere do not
    // change m_iListKind.
    if (m_iSubSection == P_STYLE) {
        int url = name.Is("legendurl") ? U_LEGEND : name.Is("stylesheeturl") ? U_STYLESHEET
                                                  : name.Is("styleurl")     ? U_STYLEURL
                                                                            : U_NONE;
        if (url != U_NONE) {
            m_pCurNode = nullptr;
            m_iListKind = url;
        }
    }
    if (m_iSubSection != P_STYLE && name.Is("Style")) {
        m_pCurNode = nullptr;
        m_iSubSection = P_STYLE;
    }
    if (m_iSection != SEC_SERVICE && name.Is("Service")) {
        m_pCurNode = nullptr;
        m_iSection = SEC_SERVICE;
    }
    ExceptionSectionSwitch(name);
}

// Creates the record for an opening Layer, nested or not. All layers form one flat list in
// document order; the tree survives only in parent, level and index.
void COgcWmsSaxCapHandler::StartLayer(const Attributes& attrs) {
    m_iElement = EL_NONE;
    auto* layer = new WmsLayer{};
    // Linked first, so the client frees it whatever fails below.
    if (m_pCurLayer)
        m_pCurLayer->next = layer;
    else
        m_pOgcWms->m_pLayerHead = layer;
    // This pointer is both the tail of the flat list and the record that the following elements
    // fill.
    m_pCurLayer = layer;
    // Every sub-record exists from the start. StartLayerContents and TextTarget dereference
    // latLonBBox, geoBBox and attribution without a null check, and AddRecord expects a
    // placeholder at the head of each list.
    layer->latLonBBox = new WmsLatLonBoundingBox{};
    layer->geoBBox = new WmsGeographicBoundingBox{};
    layer->attribution = new WmsAttribution{};
    layer->bboxes = new WmsBoundingBox{};
    layer->extents = new WmsExtent{};
    layer->dimensions = new WmsDimension{};
    layer->authorities = new WmsAuthorityUrl{};
    layer->identifiers = new WmsIdentifier{};
    layer->metadataURLs = new WmsMetadataUrl{};
    layer->dataURLs = new WmsDataUrl{};
    layer->featureListURLs = new WmsFeatureListUrl{};
    layer->styles = new WmsStyle{};
    // The parent must be looked up before the depth is raised and before this layer is pushed,
    // otherwise the layer would find itself. For a root, depth 0 gives parent -1 and level 1; its
    // child sees depth 1 and gets the root's index and level 2.
    layer->parent = FindParent(m_iDepth);
    layer->level = ++m_iDepth;
    // Taken from the client's count before the layer is handed over. The same number goes onto
    // m_openLayers, where child layers pick it up as their parent.
    layer->index = m_pOgcWms->m_iLayerCount;
    m_pOgcWms->OgcWmsStoreLayer(layer);
    m_openLayers.push_back(layer->index);
    // The cursors still point into the previous layer's lists. If one were kept, AddRecord would
    // append this layer's first record to that other layer and leave this one with its
    // placeholder.
    m_pCurNode = m_pCurCrsNode = m_pCurSrsNode = nullptr;
    m_pCurBBox = nullptr;
    m_pCurExtent = nullptr;
    m_pCurDimension = nullptr;
    m_pCurAuthority = nullptr;
    m_pCurIdentifier = nullptr;
    m_pCurMetadataUrl = nullptr;
    m_pCurDataUrl = nullptr;
    m_pCurFeatureListUrl = nullptr;
    m_pCurStyle = nullptr;
    m_pOgcWms->OgcBaseStringHandler(&layer->version, m_pszDocVersion);
    m_pOgcWms->OgcBaseStringHandler(&layer->updateSeq, m_pszDocUpdateSeq);
    // Each flag keeps the outcome of the lookup beside the value, so that an attribute which was
    // not given can be told from one that was.
    layer->queryableSet = GetAttributes(attrs, "queryable", &layer->queryable);
    layer->cascadedSet = GetAttributes(attrs, "cascaded", &layer->cascaded);
    layer->opaqueSet = GetAttributes(attrs, "opaque", &layer->opaque);
    layer->noSubsetsSet = GetAttributes(attrs, "nosubsets", &layer->noSubsets);
    layer->fixedWidthSet = GetAttributes(attrs, "fixedwidth", &layer->fixedWidth);
    layer->fixedHeightSet = GetAttributes(attrs, "fixedheight", &layer->fixedHeight);
    // Layers share the format lists by pointer instead of copying them, so a layer must not free
    // them. Only formats read before the layer opens are counted here, which is why the request
    // section has to come first.
    layer->mapFormatCount = m_iMapFormatCount;
    layer->mapFormats = m_pMapFormats;
    layer->featureFormatCount = m_iFeatureFormatCount;
    layer->featureFormats = m_pFeatureFormats;
}

// Handles one element according to the open part: attributes are stored at once, while for text
// only the target is noted in m_iElement. The caller has checked that m_pCurLayer is not null.
void COgcWmsSaxCapHandler::StartLayerContents(const Name& name, const Attributes& attrs) {
    WmsLayer* l = m_pCurLayer;
    switch (m_iSubSection) {
        case P_LAYER:
            if (name.Is("name")) {
                m_iElement = EL_LAYER_NAME;
            } else if (name.Is("title")) {
                m_iElement = EL_LAYER_TITLE;
            } else if (name.Is("abstract")) {
                m_iElement = EL_LAYER_ABSTRACT;
            } else if (name.Is("minscaledenominator")) {
                m_iElement = EL_MINSCALE;
                // Set as soon as the element appears, even if it turns out to hold no text.
                l->minScaleSet = 1;
            } else if (name.Is("maxscaledenominator")) {
                m_iElement = EL_MAXSCALE;
                l->maxScaleSet = 1;
            } else if (name.Is("scalehint")) {
                // ScaleHint carries both limits as attributes, so no text target is needed. The
                // values go unconverted into the fields that the scale denominators of 1.3.0 also
                // use.
                if (GetAttributes(attrs, "min", &l->minScale)) l->minScaleSet = 1;
                if (GetAttributes(attrs, "max", &l->maxScale)) l->maxScaleSet = 1;
            }
            break;
        case P_KEYWORDS:
            if (name.Is("keyword")) {
                ++l->keywordCount;
                AddStringNode(&l->keywords, &m_pCurNode);
                m_iElement = EL_LIST_NODE;
            }
            break;
        case P_SRS:
            // Neither node nor count is added yet, because one SRS element may hold several codes
            // or none; DeliverText decides once the text is complete.
            if (name.Is("srs")) m_iElement = EL_SRS;
            break;
        case P_CRS:
            if (name.Is("crs")) {
                // A CRS element holds a single code, so its node is made at once. It has its own
                // cursor because m_pCurNode is cleared whenever a part closes, which happens
                // between two CRS elements.
                ++l->crsCount;
                AddStringNode(&l->crsList, &m_pCurCrsNode);
                m_iElement = EL_CRS;
            }
            break;
        case P_LATLON:
            GetAttributes(attrs, "minx", &l->latLonBBox->minx);
            GetAttributes(attrs, "miny", &l->latLonBBox->miny);
            GetAttributes(attrs, "maxx", &l->latLonBBox->maxx);
            GetAttributes(attrs, "maxy", &l->latLonBBox->maxy);
            // There is one box per layer, not a list, so a repeated element raises the count but
            // writes to the same record.
            if (name.Is("latlonboundingbox")) ++l->latLonBBoxCount;
            break;
        case P_GEO:
            // The four limits arrive as child elements and are stored as text; the enclosing
            // element itself only raises the count.
            if (name.Is("westboundlongitude"))
                m_iElement = EL_GEO_WEST;
            else if (name.Is("eastboundlongitude"))
                m_iElement = EL_GEO_EAST;
            else if (name.Is("southboundlatitude"))
                m_iElement = EL_GEO_SOUTH;
            else if (name.Is("northboundlatitude"))
                m_iElement = EL_GEO_NORTH;
            else if (name.Is("ex_geographicboundingbox"))
                ++l->geoBBoxCount;
            break;
        case P_BBOX:
            if (name.Is("boundingbox")) {
                // Version 1.3.0 names the reference system in CRS and 1.1.1 in SRS. Both are
                // requested, and the one the document does not use stays null.
                WmsBoundingBox* b = AddRecord(l->bboxes, m_pCurBBox, l->bboxCount);
                GetAttributes(attrs, "crs", &b->crs);
                GetAttributes(attrs, "srs", &b->srs);
                GetAttributes(attrs, "minx", &b->minx);
                GetAttributes(attrs, "miny", &b->miny);
                GetAttributes(attrs, "maxx", &b->maxx);
                GetAttributes(attrs, "maxy", &b->maxy);
                GetAttributes(attrs, "resx", &b->resx);
                GetAttributes(attrs, "resy", &b->resy);
            }
            break;
        case P_EXTENT:
            if (name.Is("extent")) {
                // In 1.1.1 the values of a dimension stand in a separate Extent element, in 1.3.0
                // in the text of Dimension. They are kept in separate lists, and a reader has to
                // match them by name.
                WmsExtent* e = AddRecord(l->extents, m_pCurExtent, l->extentCount);
                GetAttributes(attrs, "name", &e->name);
                GetAttributes(attrs, "default", &e->defaultValue);
                GetAttributes(attrs, "nearestvalue", &e->nearestValue);
                m_iElement = EL_EXTENT_VALUE;
            }
            break;
        case P_DIMENSION:
            if (name.Is("dimension")) {
                WmsDimension* d = AddRecord(l->dimensions, m_pCurDimension, l->dimensionCount);
                GetAttributes(attrs, "name", &d->name);
                GetAttributes(attrs, "units", &d->units);
                GetAttributes(attrs, "unitsymbol", &d->unitSymbol);
                GetAttributes(attrs, "default", &d->defaultValue);
                GetAttributes(attrs, "multiplevalues", &d->multipleValues);
                GetAttributes(attrs, "nearestvalue", &d->nearestValue);
                GetAttributes(attrs, "current", &d->current);
                m_iElement = EL_DIM_VALUE;
            }
            break;
        case P_ATTRIBUTION: {
            WmsAttribution* a = l->attribution;
            if (name.Is("Attribution")) {
                // Like the geographic box, attribution is a single record, so this counts elements
                // rather than list entries.
                ++l->attributionCount;
            } else if (m_iListKind == U_LOGO) {
                if (name.Is("Format"))
                    m_iElement = EL_LOGO_FORMAT;
                else if (name.Is("onlineresource"))
                    GetAttributes(attrs, "href", &a->logoOnlineResource);
                else if (name.Is("logourl")) {
                    // The size belongs to LogoURL itself, which reaches this branch because
                    // StartSwitches has already set the URL kind for the same element.
                    GetAttributes(attrs, "width", &a->logoWidth);
                    GetAttributes(attrs, "height", &a->logoHeight);
                }
            } else if (name.Is("title")) {
                m_iElement = EL_ATTR_TITLE;
            } else if (name.Is("onlineresource")) {
                GetAttributes(attrs, "href", &a->onlineResource);
            }
            break;
        }
        case P_AUTHORITY:
            if (name.Is("authorityurl")) {
                WmsAuthorityUrl* a = AddRecord(l->authorities, m_pCurAuthority, l->authorityCount);
                GetAttributes(attrs, "name", &a->name);
            } else if (name.Is("onlineresource") && m_pCurAuthority) {
                GetAttributes(attrs, "href", &m_pCurAuthority->onlineResource);
            }
            break;
        case P_IDENTIFIER:
            if (name.Is("identifier")) {
                WmsIdentifier* id = AddRecord(l->identifiers, m_pCurIdentifier, l->identifierCount);
                GetAttributes(attrs, "authority", &id->authority);
                m_iElement = EL_ID_VALUE;
            }
            break;
        case P_METADATA:
            if (name.Is("metadataurl")) {
                WmsMetadataUrl* m = AddRecord(l->metadataURLs, m_pCurMetadataUrl, l->metadataCount);
                GetAttributes(attrs, "type", &m->type);
            } else if (name.Is("onlineresource") && m_pCurMetadataUrl) {
                GetAttributes(attrs, "href", &m_pCurMetadataUrl->onlineResource);
            } else if (name.Is("format") && m_pCurMetadataUrl) {
                m_iElement = EL_META_FORMAT;
            }
            break;
        case P_DATAURL:
            if (name.Is("dataurl")) {
                AddRecord(l->dataURLs, m_pCurDataUrl, l->dataURLCount);
            } else if (name.Is("onlineresource") && m_pCurDataUrl) {
                GetAttributes(attrs, "href", &m_pCurDataUrl->onlineResource);
            } else if (name.Is("format") && m_pCurDataUrl) {
                m_iElement = EL_DATA_FORMAT;
            }
            break;
        case P_FEATURELIST:
            if (name.Is("featurelisturl")) {
                AddRecord(l->featureListURLs, m_pCurFeatureListUrl, l->featureListCount);
            } else if (name.Is("onlineresource") && m_pCurFeatureListUrl) {
                GetAttributes(attrs, "href", &m_pCurFeatureListUrl->onlineResource);
            } else if (name.Is("format") && m_pCurFeatureListUrl) {
                m_iElement = EL_FEATLIST_FORMAT;
            }
            break;
        case P_STYLE: {
            // The Style element only opens a record. Its children come in later calls and find
            // that record through m_pCurStyle.
            if (name.Is("style")) {
                AddRecord(l->styles, m_pCurStyle, l->styleCount);
                break;
            }
            WmsStyle* s = m_pCurStyle;
            if (!s) break;
            // The URL kind is tested before the plain names, so that a Format or OnlineResource
            // goes to the legend, style sheet or style URL it stands in.
            if (m_iListKind == U_LEGEND) {
                if (name.Is("Format")) {
                    m_iElement = EL_LEGEND_FORMAT;
                } else if (name.Is("onlineresource")) {
                    GetAttributes(attrs, "href", &s->legendOnlineResource);
                } else if (name.Is("legendurl")) {
                    GetAttributes(attrs, "width", &s->legendWidth);
                    GetAttributes(attrs, "height", &s->legendHeight);
                }
            } else if (m_iListKind == U_STYLESHEET) {
                if (name.Is("Format"))
                    m_iElement = EL_STYLESHEET_FORMAT;
                else if (name.Is("onlineresource"))
                    GetAttributes(attrs, "href", &s->styleSheetOnlineResource);
            } else if (m_iListKind == U_STYLEURL) {
                if (name.Is("Format"))
                    m_iElement = EL_STYLEURL_FORMAT;
                else if (name.Is("onlineresource"))
                    GetAttributes(attrs, "href", &s->styleURLOnlineResource);
            } else if (name.Is("name")) {
                m_iElement = EL_STYLE_NAME;
            } else if (name.Is("title")) {
                m_iElement = EL_STYLE_TITLE;
            } else if (name.Is("abstract")) {
                m_iElement = EL_STYLE_ABSTRACT;
            }
            break;
        }
        default:
            break;
    }
}

// Fills the service section, which is created by the first child of Service and not by Service
// itself. A Service element without children therefore leaves m_pCapSrvSec null, and a later one
// adds to the existing section.
void COgcWmsSaxCapHandler::StartService(const Name& name, const Attributes& attrs) {
    if (!m_pOgcWms->m_pCapSrvSec && !name.Is("Service")) {
        // The first service keyword must start a list of its own, not continue whichever list the
        // cursor was last used for.
        m_pCurNode = nullptr;
        m_pOgcWms->m_pCapSrvSec = new WmsServiceSection{};
    }
    WmsServiceSection* sec = m_pOgcWms->m_pCapSrvSec;
    if (!sec) return;
    if (name.Is("keyword")) {
        ++sec->keywordCount;
        AddStringNode(&sec->keywords, &m_pCurNode);
        m_iElement = EL_LIST_NODE;
        return;
    }
    // An element without a row in the table, such as a purely grouping one, sets no target of its
    // own; its children are matched separately when they open.
    for (int i = 0; i < kServiceMemberCount; ++i) {
        if (!name.Is(kServiceMembers[i].element)) continue;
        // The address is in the href attribute, not in the element's text, so it has to be read
        // here.
        if (kServiceMembers[i].member == &WmsServiceSection::onlineResource)
            GetAttributes(attrs, "href", &sec->onlineResource);
        m_iElement = EL_SERVICE;
        m_iServiceMember = i;
        return;
    }
}

void COgcWmsSaxCapHandler::startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const,
                                        const Attributes& attrs) {
    // Text collected so far belongs to the element that was open until now, so it must be
    // delivered before the state below changes its target.
    FlushText();
    Name name(localname);
    // Must precede the content handlers, since an element may open a part and be recorded in it
    // during the same call: BoundingBox first sets P_BBOX and then gets its record in that branch.
    StartSwitches(name, attrs);
    if (m_iSubSection == P_GETMAP && name.Is("format")) {
        // A null list means this is its first format, so a cursor left over from elsewhere must
        // not be followed.
        if (!m_pMapFormats) m_pCurNode = nullptr;
        ++m_iMapFormatCount;
        AddStringNode(&m_pMapFormats, &m_pCurNode);
        // Cursor and head are equal only for the first node, so each list is registered with the
        // client once. With three formats, the second and third nodes follow the head and are not
        // registered again.
        if (m_pMapFormats && m_pCurNode == m_pMapFormats) m_pOgcWms->m_formatLists.push_back(m_pMapFormats);
        m_iElement = EL_LIST_NODE;
    } else if (m_iSubSection == P_GETFEATURE && name.Is("format")) {
        if (!m_pFeatureFormats) m_pCurNode = nullptr;
        ++m_iFeatureFormatCount;
        AddStringNode(&m_pFeatureFormats, &m_pCurNode);
        if (m_pFeatureFormats && m_pCurNode == m_pFeatureFormats)
            m_pOgcWms->m_formatLists.push_back(m_pFeatureFormats);
        m_iElement = EL_LIST_NODE;
    }
    // Returns early because the Layer element has no content of its own to handle; its attributes
    // are read in StartLayer.
    if (name.Is("layer")) {
        StartLayer(attrs);
        return;
    }
    // A Layer section without a current layer is skipped, since StartLayerContents uses the
    // pointer unchecked.
    if (m_iSection == SEC_LAYER && m_pCurLayer) StartLayerContents(name, attrs);
    if (m_iSection == OGC_SEC_SRV_EXCEPTION || m_iSection == OGC_SEC_EXCEPTION_REPORT) ExceptionStart(name, attrs);
    if (m_iSection == SEC_SERVICE) StartService(name, attrs);
}

// Returns the address of the string that the open element's text is appended to, or null when the
// text is to be dropped. List, CRS and service targets come first because they do not depend on
// the current layer.
char** COgcWmsSaxCapHandler::TextTarget() {
    if (m_iElement == EL_LIST_NODE) return m_pCurNode ? &m_pCurNode->text : nullptr;
    if (m_iElement == EL_CRS) return m_pCurCrsNode ? &m_pCurCrsNode->text : nullptr;
    if (m_iElement == EL_SERVICE) {
        WmsServiceSection* sec = m_pOgcWms->m_pCapSrvSec;
        return sec && m_iServiceMember >= 0 ? &(sec->*kServiceMembers[m_iServiceMember].member) : nullptr;
    }
    WmsLayer* l = m_pCurLayer;
    if (!l) return nullptr;
    switch (m_iElement) {
        case EL_LAYER_NAME: return &l->name;
        case EL_LAYER_TITLE: return &l->title;
        case EL_LAYER_ABSTRACT: return &l->abstract;
        case EL_MINSCALE: return &l->minScale;
        case EL_MAXSCALE: return &l->maxScale;
        // No cursor check is needed for the geographic box or the attribution, as StartLayer
        // creates both with the layer.
        case EL_GEO_WEST: return &l->geoBBox->west;
        case EL_GEO_EAST: return &l->geoBBox->east;
        case EL_GEO_SOUTH: return &l->geoBBox->south;
        case EL_GEO_NORTH: return &l->geoBBox->north;
        // Targets in lists go through the cursor to the newest record, and a null cursor makes the
        // text disappear rather than fail.
        case EL_EXTENT_VALUE: return m_pCurExtent ? &m_pCurExtent->value : nullptr;
        case EL_DIM_VALUE: return m_pCurDimension ? &m_pCurDimension->value : nullptr;
        case EL_LOGO_FORMAT: return &l->attribution->logoFormat;
        case EL_ATTR_TITLE: return &l->attribution->title;
        case EL_ID_VALUE: return m_pCurIdentifier ? &m_pCurIdentifier->value : nullptr;
        case EL_META_FORMAT: return m_pCurMetadataUrl ? &m_pCurMetadataUrl->format : nullptr;
        case EL_DATA_FORMAT: return m_pCurDataUrl ? &m_pCurDataUrl->format : nullptr;
        case EL_FEATLIST_FORMAT: return m_pCurFeatureListUrl ? &m_pCurFeatureListUrl->format : nullptr;
        case EL_LEGEND_FORMAT: return m_pCurStyle ? &m_pCurStyle->legendFormat : nullptr;
        case EL_STYLESHEET_FORMAT: return m_pCurStyle ? &m_pCurStyle->styleSheetFormat : nullptr;
        case EL_STYLEURL_FORMAT: return m_pCurStyle ? &m_pCurStyle->styleURLFormat : nullptr;
        case EL_STYLE_NAME: return m_pCurStyle ? &m_pCurStyle->name : nullptr;
        case EL_STYLE_TITLE: return m_pCurStyle ? &m_pCurStyle->title : nullptr;
        case EL_STYLE_ABSTRACT: return m_pCurStyle ? &m_pCurStyle->abstract : nullptr;
        default: return nullptr;
    }
}

// Receives the collected text of an element. Exception text is offered to the base helper first,
// and whatever it takes does not reach the capabilities records.
void COgcWmsSaxCapHandler::DeliverText(char* text) {
    if (ExceptionText(text)) return;
    if (m_iElement == EL_SRS) {
        // One node per code, at the list's tail; an empty element adds none.
        WmsLayer* l = m_pCurLayer;
        if (!l) return;
        // After StartLayer the cursor is null and the walk gives the list's last node, or null for
        // an empty list. Later SRS elements of the same layer continue from the cursor without
        // walking.
        if (!m_pCurSrsNode)
            for (m_pCurSrsNode = l->srsList; m_pCurSrsNode && m_pCurSrsNode->next;)
                m_pCurSrsNode = m_pCurSrsNode->next;
        // Splits the buffer in place. For "EPSG:4326 EPSG:3857" the first code ends at offset 9,
        // where the blank becomes a terminator while the code is appended; the second runs from
        // offset 10 to the end, and srsCount grows by 2.
        for (char* p = text; *p;) {
            while (*p && IsSeparator(*p)) ++p;
            // Trailing separators end here, so they do not produce an empty node.
            if (!*p) break;
            char* start = p;
            while (*p && !IsSeparator(*p)) ++p;
            // The overwritten character must be put back after the append: the loop stops at a
            // zero, so a terminator left in place would hide the remaining codes.
            char saved = *p;
            *p = 0;
            AddStringNode(&l->srsList, &m_pCurSrsNode);
            AppendStrings(&m_pCurSrsNode->text, start, 1, 0);
            ++l->srsCount;
            *p = saved;
        }
        return;
    }
    // Text without a target, such as indentation between elements, is dropped here.
    if (char** target = TextTarget()) AppendStrings(target, text, 0, 0);
}

// Delivers the closing element's text and then steps the state back. The flush has to come before
// m_iElement is cleared, since TextTarget depends on it.
void COgcWmsSaxCapHandler::endElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const) {
    FlushText();
    m_iElement = EL_NONE;
    Name name(localname);
    // GetMap and GetFeatureInfo end their section whatever the current one is, so Format elements
    // of other requests are no longer added to either list.
    bool sectionClose =
        (m_iSection == SEC_CAPABILITIES && (name.Is("WMS_Capabilities") || name.Is("WMT_MS_Capabilities"))) ||
        name.Is("getmap") || name.Is("getfeatureinfo") || (m_iSection == SEC_SERVICE && name.Is("Service"));
    // ExceptionEnd runs only if none of the sections above closes. In both cases all three levels
    // of state are reset, so nothing carries over into the next section.
    if (sectionClose || ExceptionEnd(name)) {
        m_iSection = SEC_NONE;
        m_iSubSection = P_NONE;
        m_iListKind = U_NONE;
        m_pCurNode = nullptr;
        return;
    }
    if (name.Is("Layer")) {
        // The stack and the depth must shrink together, because FindParent uses the depth to index
        // the stack. After a root's first child closes, the depth is 1 again and the next child
        // finds the same parent.
        if (!m_openLayers.empty()) m_openLayers.pop_back();
        if (m_iDepth > 0) --m_iDepth;
        // m_iSection stays SEC_LAYER here; the next Layer start sets the part back to P_LAYER.
        m_iSubSection = P_NONE;
        m_iListKind = U_NONE;
        m_pCurNode = nullptr;
        return;
    }
    for (const PartElement& p : kPartClosers) {
        // The part must match as well as the name, so a closing element that shares a name with
        // another part does not end the one that is open.
        if (m_iSubSection == p.part && name.Is(p.element)) {
            // Inside an open layer a closed part returns to the layer's own elements.
            m_iSubSection = m_iSection == SEC_LAYER && m_iDepth > 0 ? P_LAYER : P_NONE;
            m_iListKind = U_NONE;
            m_pCurNode = nullptr;
            return;
        }
    }
    // Closing a URL block leaves the attribution or style open, so a following Title or
    // OnlineResource belongs to it again instead of to the URL.
    if ((m_iSubSection == P_ATTRIBUTION && name.Is("logourl")) ||
        (m_iSubSection == P_STYLE && (name.Is("legendurl") || name.Is("stylesheeturl") || name.Is("styleurl"))))
        m_iListKind = U_NONE;
}
