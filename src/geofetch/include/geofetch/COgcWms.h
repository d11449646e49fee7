// Client of an OGC Web Map Service 1.1.1 and 1.3.0 (key-value requests): the
// capabilities with their layer model and layer inheritance, maps and feature
// information. Every text is owned by its record (an absent value is null).
// A record list whose count is 0 holds one zeroed placeholder; a text list
// holds exactly as many nodes as its count.
#pragma once

#include <vector>

#include "geofetch/COgcBase.h"

// The keyword count is kept beside the list and must match it: with 0 keywords there is no node at
// all.
struct WmsServiceSection {
    char* name;
    char* title;
    char* abstract;
    int keywordCount;
    xNodeStr_t* keywords;
    char* onlineResource;
    char* contactPerson;
    char* contactOrganization;
    char* contactPosition;
    char* addressType;
    char* address;
    char* city;
    char* stateOrProvince;
    char* postCode;
    char* country;
    char* voiceTelephone;
    char* facsimileTelephone;
    char* electronicMailAddress;
    char* fees;
    char* accessConstraints;
    char* layerLimit;
    char* maxWidth;
    char* maxHeight;
};

// Same area as WmsGeographicBoundingBox, but in the member order of WMS 1.1.1. Longitude 5 to 15
// and latitude 47 to 55 is stored here as minx 5, miny 47, maxx 15, maxy 55.
struct WmsLatLonBoundingBox {
    char* minx;
    char* miny;
    char* maxx;
    char* maxy;
};

// WMS 1.3.0 form of the geographic box. Both longitudes come before the latitudes, so the area 5
// to 15 by 47 to 55 reads west 5, east 15, south 47, north 55; copying member by member from the
// other box would swap two values.
struct WmsGeographicBoundingBox {
    char* west;
    char* east;
    char* south;
    char* north;
};

// WMS 1.3.0 names the reference system in a CRS attribute and 1.1.1 in an SRS attribute, hence two
// members; a reader should expect one of them to be null.
struct WmsBoundingBox {
    char* crs;
    char* srs;
    char* minx;
    char* miny;
    char* maxx;
    char* maxy;
    char* resx;
    char* resy;
    WmsBoundingBox* next;
};

// WMS 1.1.1 declares a dimension and gives its values in a separate Extent element, matched by
// name; 1.3.0 puts the values into the Dimension element itself.
struct WmsExtent {
    char* name;
    char* defaultValue;
    char* nearestValue;
    char* value;
    WmsExtent* next;
};

struct WmsDimension {
    char* name;
    char* units;
    char* unitSymbol;
    char* defaultValue;
    char* multipleValues;
    char* nearestValue;
    char* current;
    char* value;
    WmsDimension* next;
};

struct WmsAttribution {
    char* title;
    char* onlineResource;
    char* logoFormat;
    char* logoOnlineResource;
    char* logoWidth;
    char* logoHeight;
};

struct WmsAuthorityUrl {
    char* name;
    char* onlineResource;
    WmsAuthorityUrl* next;
};

struct WmsIdentifier {
    char* value;
    char* authority;
    WmsIdentifier* next;
};

struct WmsMetadataUrl {
    char* type;
    char* format;
    char* onlineResource;
    WmsMetadataUrl* next;
};

struct WmsDataUrl {
    char* format;
    char* onlineResource;
    WmsDataUrl* next;
};

struct WmsFeatureListUrl {
    char* format;
    char* onlineResource;
    WmsFeatureListUrl* next;
};

// Legend, style sheet and style URL are flattened into the style, so there is room for one of each
// per style.
struct WmsStyle {
    char* name;
    char* title;
    char* abstract;
    char* legendFormat;
    char* legendOnlineResource;
    char* legendWidth;
    char* legendHeight;
    char* styleSheetFormat;
    char* styleSheetOnlineResource;
    char* styleURLFormat;
    char* styleURLOnlineResource;
    WmsStyle* next;
};

// Layers form a flat chain; the tree of the document survives only in index, parent and level.
// Most lists carry their count in the member just before them, and the two have to change
// together.
struct WmsLayer {
    int index;
    // Refers to the parent by index and not by pointer. The capabilities handler's FindParent
    // gives -1 for a layer at the top, so test for that before using it as an index.
    int parent;
    int level;
    char* version;
    char* updateSeq;
    char* name;
    char* title;
    char* abstract;
    int mapFormatCount;
    // Shared, not owned: the lists belong to the client's m_formatLists, and OgcWmsFreeLayer
    // leaves them alone. Freeing them with a layer would leave other layers with dangling
    // pointers.
    xNodeStr_t* mapFormats;
    int featureFormatCount;
    xNodeStr_t* featureFormats;
    int keywordCount;
    xNodeStr_t* keywords;
    int srsCount;
    xNodeStr_t* srsList;
    int crsCount;
    xNodeStr_t* crsList;
    int latLonBBoxCount;
    // A count of 0 still comes with one zeroed record here and in the record lists below, so loops
    // must go by the count; walking until null would yield an empty record.
    WmsLatLonBoundingBox* latLonBBox;
    int geoBBoxCount;
    WmsGeographicBoundingBox* geoBBox;
    int bboxCount;
    WmsBoundingBox* bboxes;
    int extentCount;
    WmsExtent* extents;
    int dimensionCount;
    WmsDimension* dimensions;
    int attributionCount;
    WmsAttribution* attribution;
    int authorityCount;
    WmsAuthorityUrl* authorities;
    int identifierCount;
    WmsIdentifier* identifiers;
    int metadataCount;
    WmsMetadataUrl* metadataURLs;
    int dataURLCount;
    WmsDataUrl* dataURLs;
    int featureListCount;
    WmsFeatureListUrl* featureListURLs;
    int styleCount;
    WmsStyle* styles;
    int minScaleSet;
    char* minScale;
    int maxScaleSet;
    char* maxScale;
    int queryableSet;
    char* queryable;
    int cascadedSet;
    char* cascaded;
    int opaqueSet;
    char* opaque;
    int noSubsetsSet;
    char* noSubsets;
    int fixedWidthSet;
    char* fixedWidth;
    int fixedHeightSet;
    char* fixedHeight;
    WmsLayer* next;
};

// Keeps the parsed layers reachable in two ways, as a chain in m_pLayerHead and by index in
// m_ppLayerPtrCache. The format lists the layers point at have to live as long as the layers do.
class COgcWms : public COgcBase {
public:
    COgcWms();
    ~COgcWms() override;

    int OgcWmsInit();
    void OgcWmsAllocateLayerPtrCache(long size, int keep);
    int OgcWmsCleanup();
    void OgcWmsCleanupCap();
    void OgcWmsCleanupMap();
    void OgcWmsCleanupFeature();

    void OgcWmsSetCapFN(const char* name);
    void OgcWmsSetMapFN(const char* name);
    void OgcWmsSetFeatFN(const char* name);
    // An empty text clears the version to null, as in the WCS client.
    void OgcWmsSetVer(const char* version) { OgcBaseStringHandler(&m_pszVersion, version); }
    char* OgcWmsGetCapFN() const { return m_pszCapFN; }
    char* OgcWmsGetMapFN() const { return m_pszMapFN; }
    char* OgcWmsGetFeatFN() const { return m_pszFeatFN; }
    char* OgcWmsGetVer() const { return m_pszVersion; }
    int OgcWmsGetLayerCount() const { return m_iLayerCount; }
    WmsServiceSection* OgcWmsGetCapSrvSecPtr() const { return m_pCapSrvSec; }

    void OgcWmsGetCap(const char* fromFile, const char* fromUrl, int schema, int validation,
                      int disableInheritance);
    void OgcWmsApplyInheritance();
    // The reading position lives in the client, so a second walk over the same client moves the
    // first one on.
    WmsLayer* OgcWmsGetNextLayer();
    void OgcWmsGetNextLayerSkip(int n);
    // Goes by WmsLayer::index, the number under which OgcWmsStoreLayer enters a layer in the
    // cache.
    WmsLayer* OgcWmsGetLayer(int index);
    void OgcWmsGetMap(const char* query);
    void OgcWmsGetFeature(const char* query);

    WmsBoundingBox* OgcWmsGetLyrBBox(int layer, int n);
    WmsExtent* OgcWmsGetLyrExt(int layer, int n);
    WmsDimension* OgcWmsGetLyrDim(int layer, int n);
    WmsAuthorityUrl* OgcWmsGetLyrAuth(int layer, int n);
    WmsIdentifier* OgcWmsGetLyrId(int layer, int n);
    WmsMetadataUrl* OgcWmsGetLyrMeta(int layer, int n);
    WmsDataUrl* OgcWmsGetLyrData(int layer, int n);
    WmsFeatureListUrl* OgcWmsGetLyrFeat(int layer, int n);
    WmsStyle* OgcWmsGetLyrStyle(int layer, int n);

    // Stores layer at the entry of its index, making or growing the cache.
    void OgcWmsStoreLayer(WmsLayer* layer);

    char* m_pszCapFN;
    char* m_pszMapFN;
    char* m_pszFeatFN;
    WmsServiceSection* m_pCapSrvSec;
    WmsLayer* m_pLayerHead;
    WmsLayer* m_pLayerCur;
    int m_iLayerCount;
    long m_lLayerPtrCacheSize;
    // Holds second references to the layers of the chain, so a layer must be freed through one of
    // the two only, and the cache must not be used after the chain is gone.
    WmsLayer** m_ppLayerPtrCache;
    // The format lists of the document's request descriptions; the layers
    // point at them.
    std::vector<xNodeStr_t*> m_formatLists;

};
