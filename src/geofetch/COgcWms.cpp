// The WMS client: requests, the layer pointer cache, clean-up, layer
// inheritance and the layer accessors.
#include "geofetch/COgcWms.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "geofetch/OgcWmsSax.h"

namespace {

// Fetches WMS capabilities, maps and feature info, and keeps the layers of a capabilities
// document. The layers form a linked list that owns them, while a pointer cache gives access by
// index; a layer's parent field is an index into that cache. After a parse, layers take over what
// their ancestors state, unless the caller turns this off. A list may have a count of 0 and still
// hold a placeholder node, so counts and set flags, not pointers, tell what is present. Map and
// feature answers go to files and leave the layers alone.
void FreeText(char*& t) {
    delete[] t;
    t = nullptr;
}

template <class T>
void FreeTexts(T* r, std::initializer_list<char* T::*> members) {
    for (char* T::*m : members) FreeText(r->*m);
}

template <class T, class F>
void FreeList(T*& head, F&& texts) {
    // The callback frees the texts and the loop deletes the node, so the callback must not delete
    // it as well. The successor is read first because it lives in the node, and the owner's head
    // ends up null.
    while (head) {
        T* next = head->next;
        texts(head);
        delete head;
        head = next;
    }
}

void FreeStyleTexts(WmsStyle* s) {
    FreeTexts(s, {&WmsStyle::name, &WmsStyle::title, &WmsStyle::abstract, &WmsStyle::legendFormat,
                  &WmsStyle::legendOnlineResource, &WmsStyle::legendWidth, &WmsStyle::legendHeight,
                  &WmsStyle::styleSheetFormat, &WmsStyle::styleSheetOnlineResource, &WmsStyle::styleURLFormat,
                  &WmsStyle::styleURLOnlineResource});
}

void FreeDimensionTexts(WmsDimension* d) {
    FreeTexts(d, {&WmsDimension::name, &WmsDimension::units, &WmsDimension::unitSymbol, &WmsDimension::defaultValue,
                  &WmsDimension::multipleValues, &WmsDimension::nearestValue, &WmsDimension::current,
                  &WmsDimension::value});
}

char* Dup(const char* s) {
    // Empty text is treated like null, so a copied field is either null or holds at least one
    // character.
    if (!s || !*s) return nullptr;
    size_t n = strlen(s);
    // Allocated with new[] to match the delete[] in FreeText; the extra byte takes the terminator.
    char* c = new char[n + 1];
    memcpy(c, s, n + 1);
    return c;
}

// The last node of a list whose count says how many real nodes it holds (a
// count of 0 means only a placeholder, or nothing, is there).
template <class T>
T* Tail(T* head, int count) {
    // Null tells Append that there is no real node yet, so that it replaces a placeholder instead
    // of linking behind it.
    if (count <= 0) return nullptr;
    while (head && head->next) head = head->next;
    return head;
}

// Appends a node after tail, or replaces the placeholder head when the list
// is empty.
template <class T>
T* Append(T*& head, T*& tail, int& count, void (*freeTexts)(T*)) {
    // The braces zero the new node, so texts that the caller doesn't fill stay null and can be
    // freed later.
    T* n = new T{};
    if (tail) {
        tail->next = n;
    } else {
        // Suppose count is 0, head is a placeholder and two styles are appended. The first call
        // deletes the placeholder and makes its node the head, with count 1; the second finds tail
        // set and links behind it, with count 2. What followed the placeholder is hooked to the
        // new node.
        if (head) {
            T* rest = head->next;
            if (freeTexts) freeTexts(head);
            delete head;
            n->next = rest;
        }
        head = n;
    }
    // tail and count are references, so the caller's loop can go on appending without walking the
    // list again.
    tail = n;
    ++count;
    return n;
}

std::string Lower(const char* s) {
    std::string r = s ? s : "";
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char beyond ASCII may be.
    for (char& c : r) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return r;
}

// Step 2 and 3: the parent's codes that the child lacks (without case).
void AddCodes(xNodeStr_t*& childHead, int& childCount, const xNodeStr_t* parent, int parentCount) {
    if (parentCount <= 0) return;
    std::unordered_set<std::string> have;
    xNodeStr_t* tail = nullptr;
    // One walk collects the child's codes in lower case and finds the node to append to.
    for (xNodeStr_t* n = childHead; n; n = n->next) {
        if (n->text) have.insert(Lower(n->text));
        tail = n;
    }
    int i = 0;
    // The count bounds the walk as well as the list's end, so nodes beyond the counted ones are
    // not inherited.
    for (const xNodeStr_t* p = parent; p && i < parentCount; p = p->next, ++i) {
        // insert reports false for a code already in the set. A child with EPSG:4326 and a parent
        // with epsg:4326 and EPSG:3857 gains just EPSG:3857. As added codes enter the set too, a
        // code repeated by the parent is taken once. The copy keeps the parent's spelling.
        if (!p->text || !have.insert(Lower(p->text)).second) continue;
        auto* n = new xNodeStr_t{Dup(p->text), nullptr};
        if (tail)
            tail->next = n;
        else
            childHead = n;
        tail = n;
        ++childCount;
    }
}

template <class T>
T* NodeAt(T* head, int n) {
    // A negative n runs no step and gives the head; an n past the end gives null.
    for (int i = 0; head && i < n; ++i) head = head->next;
    return head;
}

void ReplaceText(char*& child, int& childSet, const char* parent, int parentSet) {
    // A value stated by the child wins, and a parent without a value has nothing to pass on.
    if (childSet > 0 || parentSet <= 0) return;
    FreeText(child);
    child = Dup(parent);
    // Marks the value as present, so that the layer hands it on to its own children later in the
    // same pass.
    childSet = 1;
}

}  // namespace

// Frees one layer with everything it owns. It neither follows next nor clears the layer's slot in
// the pointer cache, so the caller must save next and reset the cache, as OgcWmsCleanupCap does.
void OgcWmsFreeLayer(WmsLayer* l) {
    FreeTexts(l, {&WmsLayer::version, &WmsLayer::updateSeq, &WmsLayer::name, &WmsLayer::title, &WmsLayer::abstract,
                  &WmsLayer::minScale, &WmsLayer::maxScale, &WmsLayer::queryable, &WmsLayer::cascaded,
                  &WmsLayer::opaque, &WmsLayer::noSubsets, &WmsLayer::fixedWidth, &WmsLayer::fixedHeight});
    CCurl::CurlCleanUpStrNodes(&l->keywords);
    CCurl::CurlCleanUpStrNodes(&l->srsList);
    CCurl::CurlCleanUpStrNodes(&l->crsList);
    // The two boxes and the attribution are single records and may be absent, hence the null
    // tests; FreeList copes with an empty list by itself.
    if (l->latLonBBox) {
        FreeTexts(l->latLonBBox, {&WmsLatLonBoundingBox::minx, &WmsLatLonBoundingBox::miny,
                                  &WmsLatLonBoundingBox::maxx, &WmsLatLonBoundingBox::maxy});
        delete l->latLonBBox;
    }
    if (l->geoBBox) {
        FreeTexts(l->geoBBox, {&WmsGeographicBoundingBox::west, &WmsGeographicBoundingBox::east,
                               &WmsGeographicBoundingBox::south, &WmsGeographicBoundingBox::north});
        delete l->geoBBox;
    }
    FreeList(l->bboxes, [](WmsBoundingBox* b) {
        FreeTexts(b, {&WmsBoundingBox::crs, &WmsBoundingBox::srs, &WmsBoundingBox::minx, &WmsBoundingBox::miny,
                      &WmsBoundingBox::maxx, &WmsBoundingBox::maxy, &WmsBoundingBox::resx, &WmsBoundingBox::resy});
    });
    FreeList(l->extents, [](WmsExtent* e) {
        FreeTexts(e, {&WmsExtent::name, &WmsExtent::defaultValue, &WmsExtent::nearestValue, &WmsExtent::value});
    });
    FreeList(l->dimensions, FreeDimensionTexts);
    if (l->attribution) {
        FreeTexts(l->attribution, {&WmsAttribution::title, &WmsAttribution::onlineResource,
                                   &WmsAttribution::logoFormat, &WmsAttribution::logoOnlineResource,
                                   &WmsAttribution::logoWidth, &WmsAttribution::logoHeight});
        delete l->attribution;
    }
    FreeList(l->authorities,
             [](WmsAuthorityUrl* a) { FreeTexts(a, {&WmsAuthorityUrl::name, &WmsAuthorityUrl::onlineResource}); });
    FreeList(l->identifiers,
             [](WmsIdentifier* i) { FreeTexts(i, {&WmsIdentifier::value, &WmsIdentifier::authority}); });
    FreeList(l->metadataURLs, [](WmsMetadataUrl* m) {
        FreeTexts(m, {&WmsMetadataUrl::type, &WmsMetadataUrl::format, &WmsMetadataUrl::onlineResource});
    });
    FreeList(l->dataURLs, [](WmsDataUrl* d) { FreeTexts(d, {&WmsDataUrl::format, &WmsDataUrl::onlineResource}); });
    FreeList(l->featureListURLs,
             [](WmsFeatureListUrl* f) { FreeTexts(f, {&WmsFeatureListUrl::format, &WmsFeatureListUrl::onlineResource}); });
    FreeList(l->styles, FreeStyleTexts);
    delete l;
}

COgcWms::COgcWms()
    : m_pszCapFN(nullptr),
      m_pszMapFN(nullptr),
      m_pszFeatFN(nullptr),
      m_pCapSrvSec(nullptr),
      m_pLayerHead(nullptr),
      m_pLayerCur(nullptr),
      m_iLayerCount(0),
      // No cache until one is needed: a client destroyed or parsing without
      // OgcWmsInit must not touch an unset pointer.
      m_lLayerPtrCacheSize(0),
      m_ppLayerPtrCache(nullptr) {
    OgcBaseInitTexts({{&m_pszCapFN, "cap"}, {&m_pszMapFN, "map"}, {&m_pszFeatFN, "map"}, {&m_pszVersion, "1.1.1"}});
    CurlSetCallbackFunc(OgcCallback);
}

COgcWms::~COgcWms() { OgcWmsCleanup(); }

// Calling this is optional, since OgcWmsStoreLayer makes the cache on demand.
int COgcWms::OgcWmsInit() {
    // A cache made earlier (by a parse) keeps its entries.
    if (!m_ppLayerPtrCache) OgcWmsAllocateLayerPtrCache(2000, 0);
    return 1;
}

// Replaces the cache by one of the given size. With keep set, the old entries are carried over as
// far as they fit; otherwise they are forgotten. The layers themselves are not touched, as the
// cache doesn't own them.
void COgcWms::OgcWmsAllocateLayerPtrCache(long size, int keep) {
    long oldSize = m_lLayerPtrCacheSize;
    WmsLayer** old = m_ppLayerPtrCache;
    // The nothrow form turns a failed allocation into null, so it ends in the same exception as a
    // size of 0 or less. The old cache is still in place at that point.
    WmsLayer** fresh = size > 0 ? new (std::nothrow) WmsLayer*[size] : nullptr;
    if (!fresh) throw CCurlException("Error: failed to allocate memory: layer ptr cache");
    // Slots without a layer must read as null, which OgcWmsApplyInheritance tests for.
    for (long i = 0; i < size; ++i) fresh[i] = nullptr;
    if (keep && old) {
        for (long i = 0; i < oldSize && i < size; ++i) fresh[i] = old[i];
    }
    delete[] old;
    m_ppLayerPtrCache = fresh;
    m_lLayerPtrCacheSize = size;
}

// Enters the layer under the next index. It doesn't link the layer into the list that starts at
// m_pLayerHead, and that list is what frees layers.
void COgcWms::OgcWmsStoreLayer(WmsLayer* layer) {
    if (!m_ppLayerPtrCache) OgcWmsAllocateLayerPtrCache(2000, 0);
    m_ppLayerPtrCache[m_iLayerCount] = layer;
    ++m_iLayerCount;
    // Growing after the store keeps one slot free for the next call, which writes without a bounds
    // test. With 2000 slots, storing index 1999 raises the count to 2000 and the cache grows to
    // 6000 slots, keeping its entries.
    if (m_lLayerPtrCacheSize <= m_iLayerCount) OgcWmsAllocateLayerPtrCache(m_lLayerPtrCacheSize + 4000, 1);
}

int COgcWms::OgcWmsCleanup() {
    OgcBaseCleanUpCharArray(&m_pszCapFN);
    OgcBaseCleanUpCharArray(&m_pszMapFN);
    OgcBaseCleanUpCharArray(&m_pszFeatFN);
    OgcBaseCleanUpCharArray(&m_pszCallback);
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
    // The cache holds borrowed pointers, so the array alone is deleted; the layers are freed
    // through their list in OgcWmsCleanupCap, which copes with a missing cache.
    delete[] m_ppLayerPtrCache;
    m_ppLayerPtrCache = nullptr;
    m_lLayerPtrCacheSize = 0;
    OgcWmsCleanupCap();
    CurlCleanup();
    return 1;
}

void COgcWms::OgcWmsCleanupCap() {
    // The array stays allocated for the next parse, but its pointers would dangle once the layers
    // are freed below.
    if (m_ppLayerPtrCache)
        for (long i = 0; i < m_lLayerPtrCacheSize; ++i) m_ppLayerPtrCache[i] = nullptr;
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
    if (WmsServiceSection* s = m_pCapSrvSec) {
        FreeTexts(s, {&WmsServiceSection::name, &WmsServiceSection::title, &WmsServiceSection::abstract,
                      &WmsServiceSection::onlineResource, &WmsServiceSection::contactPerson,
                      &WmsServiceSection::contactOrganization, &WmsServiceSection::contactPosition,
                      &WmsServiceSection::addressType, &WmsServiceSection::address, &WmsServiceSection::city,
                      &WmsServiceSection::stateOrProvince, &WmsServiceSection::postCode, &WmsServiceSection::country,
                      &WmsServiceSection::voiceTelephone, &WmsServiceSection::facsimileTelephone,
                      &WmsServiceSection::electronicMailAddress, &WmsServiceSection::fees,
                      &WmsServiceSection::accessConstraints, &WmsServiceSection::layerLimit,
                      &WmsServiceSection::maxWidth, &WmsServiceSection::maxHeight});
        CurlCleanUpStrNodes(&s->keywords);
        delete s;
        m_pCapSrvSec = nullptr;
    }
    // The cursor and the count go with the layers; OgcWmsStoreLayer starts again at index 0.
    m_pLayerCur = nullptr;
    m_iLayerCount = 0;
    WmsLayer* l = m_pLayerHead;
    m_pLayerHead = nullptr;
    // The format lists belong to the document, with or without layers.
    for (xNodeStr_t*& list : m_formatLists) CurlCleanUpStrNodes(&list);
    m_formatLists.clear();
    while (l) {
        WmsLayer* next = l->next;
        OgcWmsFreeLayer(l);
        l = next;
    }
}

// Map and feature results leave no records in memory, so just the exception texts go. The
// capabilities stay usable.
void COgcWms::OgcWmsCleanupMap() {
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
}

void COgcWms::OgcWmsCleanupFeature() { OgcWmsCleanupMap(); }

// An empty name is refused before the old one is touched, so the former name survives a failed
// call. The two setters below follow the same rule.
void COgcWms::OgcWmsSetCapFN(const char* name) {
    if (!name || !*name) throw CCurlException("Error: Capabilities Filename can not be null.");
    OgcBaseStringHandler(&m_pszCapFN, name);
}

void COgcWms::OgcWmsSetMapFN(const char* name) {
    if (!name || !*name) throw CCurlException("Error: Map Filename can not be null.");
    OgcBaseStringHandler(&m_pszMapFN, name);
}

void COgcWms::OgcWmsSetFeatFN(const char* name) {
    if (!name || !*name) throw CCurlException("Error: Feature Info Filename can not be null.");
    OgcBaseStringHandler(&m_pszFeatFN, name);
}

// The layers of an earlier call are freed at the start, so pointers obtained from it become
// invalid even if this request fails. A nonzero disableInheritance leaves each layer with what the
// parse stored for it.
void COgcWms::OgcWmsGetCap(const char* fromFile, const char* fromUrl, int schema, int validation,
                           int disableInheritance) {
    OgcWmsCleanupCap();
    COgcWmsSaxCapHandler handler(this);
    bool parsed;
    try {
        parsed = OgcBaseGetCap(&handler, "WMS", m_pszCapFN, fromFile, fromUrl, schema, validation);
    } catch (const COgcParseLimit&) {
        // Layers read before the limit was hit are dropped, so the caller doesn't work with a
        // partial tree.
        OgcWmsCleanupCap();
        throw;
    }
    if (!parsed) return;
    m_pLayerCur = m_pLayerHead;
    // Has to wait for the end of the parse, because a parent's lists must be complete before they
    // are copied.
    if (disableInheritance == 0) OgcWmsApplyInheritance();
    char text[512];
    snprintf(text, sizeof text, "Number of layers found: %d.", m_iLayerCount);
    OgcBaseStatus(text);
    OgcBaseStatus("Get Capabilites request completed.");
}

// Runs one pass over the layers for each property. Within a pass the index rises, so a parent
// stored before its children is finished when they read from it, and values travel down several
// levels. It must run once per parse: styles, authority URLs and 1.1.1 dimensions are appended
// without a check for duplicates, so a second run would add them again.
void COgcWms::OgcWmsApplyInheritance() {
    const int count = m_iLayerCount;
    auto each = [&](auto&& step) {
        // Starts at 1 because the first stored layer has no earlier layer to inherit from.
        for (int i = 1; i < count; ++i) {
            WmsLayer* c = m_ppLayerPtrCache ? m_ppLayerPtrCache[i] : nullptr;
            // A parent index outside the stored layers, such as -1, means that there is nothing to
            // inherit.
            if (!c || c->parent < 0 || c->parent >= count) continue;
            WmsLayer* p = m_ppLayerPtrCache[c->parent];
            // A step that returns false ends the whole pass, not just the work on this layer. The
            // steps tied to a version use this.
            if (p && !step(c, p)) return;
        }
    };
    // 1: styles are added
    each([](WmsLayer* c, WmsLayer* p) {
        WmsStyle* tail = Tail(c->styles, c->styleCount);
        // The count keeps a parent's placeholder from being copied. If the root has 2 styles, its
        // child 1 and the grandchild none, the child ends with 3 and the grandchild then receives
        // those 3.
        const int n = p->styleCount;
        WmsStyle* s = p->styles;
        for (int k = 0; k < n && s; ++k, s = s->next) {
            WmsStyle* d = Append(c->styles, tail, c->styleCount, FreeStyleTexts);
            for (char* WmsStyle::*m :
                 {&WmsStyle::name, &WmsStyle::title, &WmsStyle::abstract, &WmsStyle::legendFormat,
                  &WmsStyle::legendOnlineResource, &WmsStyle::legendWidth, &WmsStyle::legendHeight,
                  &WmsStyle::styleSheetFormat, &WmsStyle::styleSheetOnlineResource, &WmsStyle::styleURLFormat,
                  &WmsStyle::styleURLOnlineResource})
                d->*m = Dup(s->*m);
        }
        return true;
    });
    // 2, 3: CRS and SRS codes are added unless the child has them
    each([](WmsLayer* c, WmsLayer* p) {
        AddCodes(c->crsList, c->crsCount, p->crsList, p->crsCount);
        return true;
    });
    each([](WmsLayer* c, WmsLayer* p) {
        AddCodes(c->srsList, c->srsCount, p->srsList, p->srsCount);
        return true;
    });
    // 4, 5: the geographic and lat-lon boxes are replaced
    each([](WmsLayer* c, WmsLayer* p) {
        // The box is taken as a whole, so its edges don't come from different layers. The copy
        // writes into the child's existing record, which must therefore be there as a placeholder
        // while the count is 0.
        if (c->geoBBoxCount > 0 || p->geoBBoxCount <= 0) return true;
        for (char* WmsGeographicBoundingBox::*m :
             {&WmsGeographicBoundingBox::west, &WmsGeographicBoundingBox::east, &WmsGeographicBoundingBox::south,
              &WmsGeographicBoundingBox::north}) {
            FreeText(c->geoBBox->*m);
            c->geoBBox->*m = Dup(p->geoBBox->*m);
        }
        // Raising the count lets the layer's own children inherit the box in turn.
        c->geoBBoxCount = 1;
        return true;
    });
    each([](WmsLayer* c, WmsLayer* p) {
        if (c->latLonBBoxCount > 0 || p->latLonBBoxCount <= 0) return true;
        for (char* WmsLatLonBoundingBox::*m : {&WmsLatLonBoundingBox::minx, &WmsLatLonBoundingBox::miny,
                                               &WmsLatLonBoundingBox::maxx, &WmsLatLonBoundingBox::maxy}) {
            FreeText(c->latLonBBox->*m);
            c->latLonBBox->*m = Dup(p->latLonBBox->*m);
        }
        c->latLonBBoxCount = 1;
        return true;
    });
    // 6: 1.3.0 dimensions are replaced by the parent's first
    each([](WmsLayer* c, WmsLayer* p) {
        // The first child with another version, or with none, ends the pass. The 1.3.0 and 1.1.1
        // dimension steps thus don't both act on the same layer.
        if (!c->version || strcasecmp(c->version, "1.3.0") != 0) return false;
        if (c->dimensionCount > 0 || p->dimensionCount <= 0) return true;
        // Clears the placeholder's texts before they are overwritten, as they would leak
        // otherwise.
        FreeDimensionTexts(c->dimensions);
        for (char* WmsDimension::*m : {&WmsDimension::name, &WmsDimension::units, &WmsDimension::unitSymbol,
                                       &WmsDimension::defaultValue, &WmsDimension::multipleValues,
                                       &WmsDimension::nearestValue, &WmsDimension::current, &WmsDimension::value})
            c->dimensions->*m = Dup(p->dimensions->*m);
        // The count becomes 1 even if the parent has more: of three parent dimensions, the child
        // gets the first.
        c->dimensionCount = 1;
        return true;
    });
    // 7: 1.1.1 dimensions are added, name and units only
    each([](WmsLayer* c, WmsLayer* p) {
        if (!c->version || strcasecmp(c->version, "1.1.1") != 0) return false;
        WmsDimension* tail = Tail(c->dimensions, c->dimensionCount);
        const int n = p->dimensionCount;
        WmsDimension* s = p->dimensions;
        for (int k = 0; k < n && s; ++k, s = s->next) {
            // Unlike the 1.3.0 step, this adds to dimensions the child already has. unitSymbol is
            // copied along with name and units; the remaining texts stay null.
            WmsDimension* d = Append(c->dimensions, tail, c->dimensionCount, FreeDimensionTexts);
            d->name = Dup(s->name);
            d->units = Dup(s->units);
            d->unitSymbol = Dup(s->unitSymbol);
        }
        return true;
    });
    // 8: 1.1.1 extents are replaced by the parent's first
    each([](WmsLayer* c, WmsLayer* p) {
        if (!c->version || strcasecmp(c->version, "1.1.1") != 0) return false;
        // One extent of its own is enough to keep the child from inheriting; extents are not
        // merged by name.
        if (c->extentCount > 0 || p->extentCount <= 0) return true;
        for (char* WmsExtent::*m :
             {&WmsExtent::name, &WmsExtent::defaultValue, &WmsExtent::nearestValue, &WmsExtent::value}) {
            FreeText(c->extents->*m);
            c->extents->*m = Dup(p->extents->*m);
        }
        c->extentCount = 1;
        return true;
    });
    // 9: bounding boxes are replaced by the parent's first
    each([](WmsLayer* c, WmsLayer* p) {
        // A child with a box of its own keeps its list unchanged, even if the parent has boxes for
        // other reference systems.
        if (c->bboxCount > 0 || p->bboxCount <= 0) return true;
        for (char* WmsBoundingBox::*m : {&WmsBoundingBox::crs, &WmsBoundingBox::srs, &WmsBoundingBox::minx,
                                         &WmsBoundingBox::miny, &WmsBoundingBox::maxx, &WmsBoundingBox::maxy,
                                         &WmsBoundingBox::resx, &WmsBoundingBox::resy}) {
            FreeText(c->bboxes->*m);
            c->bboxes->*m = Dup(p->bboxes->*m);
        }
        c->bboxCount = 1;
        return true;
    });
    // 10: the attribution is replaced
    each([](WmsLayer* c, WmsLayer* p) {
        if (c->attributionCount > 0 || p->attributionCount <= 0) return true;
        for (char* WmsAttribution::*m : {&WmsAttribution::title, &WmsAttribution::onlineResource,
                                         &WmsAttribution::logoFormat, &WmsAttribution::logoOnlineResource,
                                         &WmsAttribution::logoWidth, &WmsAttribution::logoHeight}) {
            FreeText(c->attribution->*m);
            c->attribution->*m = Dup(p->attribution->*m);
        }
        c->attributionCount = 1;
        return true;
    });
    // 11: authority URLs are added
    each([](WmsLayer* c, WmsLayer* p) {
        WmsAuthorityUrl* tail = Tail(c->authorities, c->authorityCount);
        const int n = p->authorityCount;
        WmsAuthorityUrl* s = p->authorities;
        for (int k = 0; k < n && s; ++k, s = s->next) {
            // The template argument is spelled out because it can't be deduced from a bare
            // nullptr. Null means that no texts are freed when a placeholder is replaced.
            WmsAuthorityUrl* d = Append<WmsAuthorityUrl>(c->authorities, tail, c->authorityCount, nullptr);
            d->name = Dup(s->name);
            d->onlineResource = Dup(s->onlineResource);
        }
        return true;
    });
    // 12 to 19: scale limits and the layer attributes are replaced
    struct Scalar {
        int WmsLayer::*set;
        char* WmsLayer::*text;
    };
    static const Scalar kScalars[] = {
        {&WmsLayer::minScaleSet, &WmsLayer::minScale},     {&WmsLayer::maxScaleSet, &WmsLayer::maxScale},
        {&WmsLayer::queryableSet, &WmsLayer::queryable},   {&WmsLayer::cascadedSet, &WmsLayer::cascaded},
        {&WmsLayer::opaqueSet, &WmsLayer::opaque},         {&WmsLayer::noSubsetsSet, &WmsLayer::noSubsets},
        {&WmsLayer::fixedWidthSet, &WmsLayer::fixedWidth}, {&WmsLayer::fixedHeightSet, &WmsLayer::fixedHeight},
    };
    for (const Scalar& s : kScalars)
        each([&](WmsLayer* c, WmsLayer* p) {
            ReplaceText(c->*s.text, c->*s.set, p->*s.text, p->*s.set);
            return true;
        });
}

// Gives null at the end of the list and leaves the cursor there until it is rewound. The layer
// stays owned by the client.
WmsLayer* COgcWms::OgcWmsGetNextLayer() {
    WmsLayer* l = m_pLayerCur;
    if (l) m_pLayerCur = l->next;
    return l;
}

// Rewinds first, so n counts from the first layer. With two layers, n = 2 leaves the cursor at the
// end without an error, while n = 3 throws. A negative n throws with the cursor at the head.
void COgcWms::OgcWmsGetNextLayerSkip(int n) {
    m_pLayerCur = m_pLayerHead;
    if (n < 0) throw CCurlException("Error: unable to skip over the desired number of layers.");
    for (int i = 0; i < n; ++i) {
        if (!m_pLayerCur) throw CCurlException("Error: unable to skip over the desired number of layers.");
        m_pLayerCur = m_pLayerCur->next;
    }
}

// Reads the cache, so the cost doesn't depend on the index, which follows the order in which
// layers were stored.
WmsLayer* COgcWms::OgcWmsGetLayer(int index) {
    if (index < 0 || index >= m_iLayerCount || !m_ppLayerPtrCache)
        throw CCurlException("Error: Invalid index in OgcWcsGetLayer call.");
    return m_ppLayerPtrCache[index];
}

// Appends the caller's query as it stands to the version, service and request pairs; null counts
// as empty. The answer goes to a file under the name set by OgcWmsSetMapFN.
void COgcWms::OgcWmsGetMap(const char* query) {
    OgcWmsCleanupMap();
    memset(m_szRequest, 0, sizeof m_szRequest);
    memset(m_szFileName, 0, sizeof m_szFileName);
    OgcBaseSetQuery((OgcBaseVersionPair() + "Service=WMS&Request=GetMap&" + (query ? query : "")).c_str());
    OgcBaseFetch(m_pszMapFN, "Error: failed to get a Map.", "Error: Get Map request failed to retrieve a data file.",
                 "Map file written to: ");
    if (OgcBaseAnswerIsXml()) {
        // Read into a scratch client, so that a document holding layers cannot
        // touch this client's capabilities; its exceptions fail the call.
        COgcWms scratch;
        // Lets scratch report through this client's callback instead of the one it was constructed
        // with.
        scratch.CurlSetCallback(CurlGetCallback());
        scratch.CurlSetCallbackData(CurlGetCallbackData());
        COgcWmsSaxCapHandler handler(&scratch);
        // Runs before the format is looked at, so a service exception fails the call even if an
        // XML map was requested.
        scratch.OgcBaseParse(&handler, m_szFileName, 0, 0);
        // A map in an XML format (SVG) asked for as such is the answer itself.
        if (!OgcFormatIsXml(query))
            throw CCurlException("Error: Recieved an XML file instead of a Map.", CurlGetRspContentType());
    }
    OgcBaseCheckHtml();
    OgcBaseStatus("Get Map request completed.");
}

// Unlike OgcWmsGetMap, this doesn't test for XML or HTML, since feature info may properly come in
// either format. The file is left as it was received.
void COgcWms::OgcWmsGetFeature(const char* query) {
    OgcWmsCleanupFeature();
    memset(m_szRequest, 0, sizeof m_szRequest);
    memset(m_szFileName, 0, sizeof m_szFileName);
    OgcBaseSetQuery((OgcBaseVersionPair() + "Service=WMS&Request=GetFeatureInfo&" + (query ? query : "")).c_str());
    OgcBaseFetch(m_pszFeatFN, "Error: failed to get a Feature Info.",
                 "Error: GetFeatureInfo request failed to retrieve a data file.", "Feature Info file written to: ");
    OgcBaseStatus("Get Feature Info request completed.");
}

// The layer index is checked and throws, while n past the end gives null. With a count of 0, n = 0
// can return the placeholder, so compare n with the layer's count first. The accessors below
// behave alike.
WmsBoundingBox* COgcWms::OgcWmsGetLyrBBox(int layer, int n) { return NodeAt(OgcWmsGetLayer(layer)->bboxes, n); }
WmsExtent* COgcWms::OgcWmsGetLyrExt(int layer, int n) { return NodeAt(OgcWmsGetLayer(layer)->extents, n); }
WmsDimension* COgcWms::OgcWmsGetLyrDim(int layer, int n) { return NodeAt(OgcWmsGetLayer(layer)->dimensions, n); }
WmsAuthorityUrl* COgcWms::OgcWmsGetLyrAuth(int layer, int n) {
    return NodeAt(OgcWmsGetLayer(layer)->authorities, n);
}
WmsIdentifier* COgcWms::OgcWmsGetLyrId(int layer, int n) { return NodeAt(OgcWmsGetLayer(layer)->identifiers, n); }
WmsMetadataUrl* COgcWms::OgcWmsGetLyrMeta(int layer, int n) {
    return NodeAt(OgcWmsGetLayer(layer)->metadataURLs, n);
}
WmsDataUrl* COgcWms::OgcWmsGetLyrData(int layer, int n) { return NodeAt(OgcWmsGetLayer(layer)->dataURLs, n); }
WmsFeatureListUrl* COgcWms::OgcWmsGetLyrFeat(int layer, int n) {
    return NodeAt(OgcWmsGetLayer(layer)->featureListURLs, n);
}
WmsStyle* COgcWms::OgcWmsGetLyrStyle(int layer, int n) { return NodeAt(OgcWmsGetLayer(layer)->styles, n); }
