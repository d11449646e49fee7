// Request methods of the ZOLnetOGCWMS object: GETCAPABILITIES, GETLAYERS,
// GETSERVICESECTION, GETMAP and GETFEATUREINFO, and the structures they return.
#include <algorithm>
#include <cstddef>

#include "OgcModule.h"
#include "OgcStruct.h"

namespace {

struct WmsKw {
    int free_flag;
    int count_given;
    ZOL_VPTR count;
    int inherit_given;
    ZOL_VPTR inherit;
    int file_given;
    ZOL_VPTR file;
    int url_given;
    ZOL_VPTR url;
    int index_given;
    ZOL_VPTR index;
    int number_given;
    ZOL_VPTR number;
    int schema_given;
    ZOL_VPTR schema;
    int validation_given;
    ZOL_VPTR validation;
};

#define WMS_ROW(name, field, flags)                                                                       \
    {name, 0, 1, flags, reinterpret_cast<int*>(offsetof(WmsKw, field##_given)),                           \
     reinterpret_cast<char*>(offsetof(WmsKw, field))}

ZOL_KW_PAR g_capKw[] = {
    WMS_ROW("DISABLE_INHERITANCE", inherit, ZOL_KW_VIN),
    WMS_ROW("FROM_FILE", file, ZOL_KW_VIN),
    WMS_ROW("FROM_URL", url, ZOL_KW_VIN),
    WMS_ROW("SCHEMA_CHECKING", schema, ZOL_KW_VIN),
    WMS_ROW("VALIDATION_MODE", validation, ZOL_KW_VIN),
    ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_layerKw[] = {
    WMS_ROW("COUNT", count, ZOL_KW_OUT),
    WMS_ROW("INDEX", index, ZOL_KW_VIN),
    WMS_ROW("NUMBER", number, ZOL_KW_VIN),
    ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_noKw[] = {ZOL_KW_END_ROW};

COgcWms* Begin(int argc, ZOL_VPTR argv[], char* argk, ZOL_KW_PAR* table, WmsKw* kw) {
    ZOL_VPTR plain[2] = {nullptr, nullptr};
    ZOL_KWProcessByOffset(argc, argv, argk, table, plain, 1, kw);
    return _ZOL_OgcWmsClient(_ZOL_OGCWMSGetInstanceData(argv[0]));
}

// ---- sub-structures of a layer, members in tag order ----

char* WmsLatLonBoundingBox::*const kLatLon[] = {&WmsLatLonBoundingBox::minx, &WmsLatLonBoundingBox::miny,
                                                &WmsLatLonBoundingBox::maxx, &WmsLatLonBoundingBox::maxy};
const char* const kLatLonNames[] = {"MINX", "MINY", "MAXX", "MAXY"};
char* WmsGeographicBoundingBox::*const kGeo[] = {&WmsGeographicBoundingBox::west, &WmsGeographicBoundingBox::east,
                                                 &WmsGeographicBoundingBox::south,
                                                 &WmsGeographicBoundingBox::north};
const char* const kGeoNames[] = {"WEST", "EAST", "SOUTH", "NORTH"};
// SRS before CRS, although the record holds them the other way round.
char* WmsBoundingBox::*const kBox[] = {&WmsBoundingBox::srs,  &WmsBoundingBox::crs,  &WmsBoundingBox::minx,
                                       &WmsBoundingBox::miny, &WmsBoundingBox::maxx, &WmsBoundingBox::maxy,
                                       &WmsBoundingBox::resx, &WmsBoundingBox::resy};
const char* const kBoxNames[] = {"SRS", "CRS", "MINX", "MINY", "MAXX", "MAXY", "RESX", "RESY"};
char* WmsExtent::*const kExtent[] = {&WmsExtent::name, &WmsExtent::defaultValue, &WmsExtent::nearestValue,
                                     &WmsExtent::value};
const char* const kExtentNames[] = {"NAME", "DEFAULT", "NEAREST_VALUE", "EXTENT"};
char* WmsDimension::*const kDimension[] = {&WmsDimension::name,           &WmsDimension::units,
                                           &WmsDimension::unitSymbol,     &WmsDimension::defaultValue,
                                           &WmsDimension::multipleValues, &WmsDimension::nearestValue,
                                           &WmsDimension::current,        &WmsDimension::value};
const char* const kDimensionNames[] = {"NAME",           "UNITS",         "UNIT_SYMBOL", "DEFAULT",
                                       "MULTIPLE_VALUES", "NEAREST_VALUE", "CURRENT",     "EXTENT"};
char* WmsAttribution::*const kAttribution[] = {&WmsAttribution::title,      &WmsAttribution::onlineResource,
                                               &WmsAttribution::logoFormat, &WmsAttribution::logoOnlineResource,
                                               &WmsAttribution::logoWidth,  &WmsAttribution::logoHeight};
const char* const kAttributionNames[] = {"TITLE",       "ONLINE",     "LOGO_FORMAT",
                                         "LOGO_ONLINE", "LOGO_WIDTH", "LOGO_HEIGHT"};
char* WmsAuthorityUrl::*const kAuthority[] = {&WmsAuthorityUrl::name, &WmsAuthorityUrl::onlineResource};
const char* const kAuthorityNames[] = {"NAME", "ONLINE"};
char* WmsIdentifier::*const kIdentifier[] = {&WmsIdentifier::value, &WmsIdentifier::authority};
const char* const kIdentifierNames[] = {"ID", "AUTHORITY"};
char* WmsMetadataUrl::*const kMetadata[] = {&WmsMetadataUrl::type, &WmsMetadataUrl::format,
                                            &WmsMetadataUrl::onlineResource};
const char* const kMetadataNames[] = {"TYPE", "FORMAT", "ONLINE"};
char* WmsDataUrl::*const kDataUrl[] = {&WmsDataUrl::format, &WmsDataUrl::onlineResource};
char* WmsFeatureListUrl::*const kFeatureUrl[] = {&WmsFeatureListUrl::format, &WmsFeatureListUrl::onlineResource};
const char* const kFormatOnlineNames[] = {"FORMAT", "ONLINE"};
char* WmsStyle::*const kStyle[] = {&WmsStyle::name,
                                   &WmsStyle::title,
                                   &WmsStyle::abstract,
                                   &WmsStyle::legendFormat,
                                   &WmsStyle::legendOnlineResource,
                                   &WmsStyle::legendWidth,
                                   &WmsStyle::legendHeight,
                                   &WmsStyle::styleSheetFormat,
                                   &WmsStyle::styleSheetOnlineResource,
                                   &WmsStyle::styleURLFormat,
                                   &WmsStyle::styleURLOnlineResource};
const char* const kStyleNames[] = {"NAME",          "TITLE",        "ABSTRACT",     "LEGEND_FORMAT",
                                   "LEGEND_ONLINE", "LEGEND_WIDTH", "LEGEND_HEIGHT", "SHEET_FORMAT",
                                   "SHEET_ONLINE",  "STYLE_FORMAT", "STYLE_ONLINE"};

// The fourteen lists of a layer whose lengths are the largest over the layers returned.
enum List { L_MAP, L_FEATURE, L_KEYWORD, L_SRS, L_CRS, L_BBOX, L_EXTENT, L_DIMENSION, L_AUTHORITY, L_IDENTIFIER,
            L_METADATA, L_DATA, L_FEATURE_URL, L_STYLE, L_COUNT };

void Counts(const WmsLayer* l, int (&n)[L_COUNT]) {
    n[L_MAP] = l->mapFormatCount;
    n[L_FEATURE] = l->featureFormatCount;
    n[L_KEYWORD] = l->keywordCount;
    n[L_SRS] = l->srsCount;
    n[L_CRS] = l->crsCount;
    n[L_BBOX] = l->bboxCount;
    n[L_EXTENT] = l->extentCount;
    n[L_DIMENSION] = l->dimensionCount;
    n[L_AUTHORITY] = l->authorityCount;
    n[L_IDENTIFIER] = l->identifierCount;
    n[L_METADATA] = l->metadataCount;
    n[L_DATA] = l->dataURLCount;
    n[L_FEATURE_URL] = l->featureListCount;
    n[L_STYLE] = l->styleCount;
}

enum Tag { T_LAYER, T_PARENT, T_LEVEL, T_VERSION, T_SEQ, T_NAME, T_TITLE, T_ABSTRACT, T_NUM_MAP, T_MAP,
           T_NUM_FEATURE, T_FEATURE, T_NUM_KEYWORD, T_KEYWORD, T_NUM_SRS, T_SRS, T_NUM_CRS, T_CRS, T_LATLON, T_GEO,
           T_NUM_BBOX, T_BBOX, T_NUM_EXTENT, T_EXTENT, T_NUM_DIMENSION, T_DIMENSION, T_ATTRIBUTION, T_NUM_AUTHORITY,
           T_AUTHORITY, T_NUM_IDENTIFIER, T_IDENTIFIER, T_NUM_METADATA, T_METADATA, T_NUM_DATA, T_DATA,
           T_NUM_FEATURE_URL, T_FEATURE_URL, T_NUM_STYLE, T_STYLE, T_MIN_SCALE, T_MAX_SCALE, T_QUERYABLE,
           T_CASCADED, T_OPAQUE, T_NO_SUBSETS, T_FIXED_WIDTH, T_FIXED_HEIGHT, T_COUNT };

// The layer structure for the given list lengths.
ZOL_SREF LayerStruct(const int (&len)[L_COUNT]) {
    ZOL_SREF latLon = _ZOL_OgcDefinePlain(kLatLonNames), geo = _ZOL_OgcDefinePlain(kGeoNames), box = _ZOL_OgcDefinePlain(kBoxNames);
    ZOL_SREF extent = _ZOL_OgcDefinePlain(kExtentNames), dimension = _ZOL_OgcDefinePlain(kDimensionNames);
    ZOL_SREF attribution = _ZOL_OgcDefinePlain(kAttributionNames), authority = _ZOL_OgcDefinePlain(kAuthorityNames);
    ZOL_SREF identifier = _ZOL_OgcDefinePlain(kIdentifierNames), metadata = _ZOL_OgcDefinePlain(kMetadataNames);
    ZOL_SREF data = _ZOL_OgcDefinePlain(kFormatOnlineNames), featureUrl = _ZOL_OgcDefinePlain(kFormatOnlineNames), style = _ZOL_OgcDefinePlain(kStyleNames);
    const OgcTag tags[T_COUNT] = {
        {"LAYER", nullptr, 0},
        {"PARENT", nullptr, 0},
        {"LEVEL", nullptr, 0},
        {"VERSION", nullptr, 0},
        {"UPDATE_SEQ", nullptr, 0},
        {"NAME", nullptr, 0},
        {"TITLE", nullptr, 0},
        {"ABSTRACT", nullptr, 0},
        {"NUM_MAP_FORMAT", nullptr, 0},
        {"MAP_FORMAT", nullptr, len[L_MAP]},
        {"NUM_FEATURE_FORMAT", nullptr, 0},
        {"FEATURE_FORMAT", nullptr, len[L_FEATURE]},
        {"NUM_KEYWORD", nullptr, 0},
        {"KEYWORD", nullptr, len[L_KEYWORD]},
        {"NUM_SRS", nullptr, 0},
        {"SRS", nullptr, len[L_SRS]},
        {"NUM_CRS", nullptr, 0},
        {"CRS", nullptr, len[L_CRS]},
        {"LAT_LON_BBOX", latLon, 1},
        {"EX_GEOBBOX", geo, 1},
        {"NUM_BOUNDING_BOX", nullptr, 0},
        {"BOUNDING_BOX", box, len[L_BBOX]},
        {"NUM_EXTENT", nullptr, 0},
        {"EXTENT", extent, len[L_EXTENT]},
        {"NUM_DIMENSION", nullptr, 0},
        {"DIMENSION", dimension, len[L_DIMENSION]},
        {"ATTRIBUTION", attribution, 1},
        {"NUM_AUTHORITY", nullptr, 0},
        {"AUTHORITY", authority, len[L_AUTHORITY]},
        {"NUM_IDENTIFIER", nullptr, 0},
        {"IDENTIFIER", identifier, len[L_IDENTIFIER]},
        {"NUM_METADATA_URL", nullptr, 0},
        {"METADATA_URL", metadata, len[L_METADATA]},
        {"NUM_DATA_URL", nullptr, 0},
        {"DATA_URL", data, len[L_DATA]},
        {"NUM_FEATURE_URL", nullptr, 0},
        {"FEATURE_URL", featureUrl, len[L_FEATURE_URL]},
        {"NUM_STYLE", nullptr, 0},
        {"STYLE", style, len[L_STYLE]},
        {"MIN_SCALE", nullptr, 0},
        {"MAX_SCALE", nullptr, 0},
        {"QUERYABLE", nullptr, 0},
        {"CASCADED", nullptr, 0},
        {"OPAQUE", nullptr, 0},
        {"NO_SUBSETS", nullptr, 0},
        {"FIXED_WIDTH", nullptr, 0},
        {"FIXED_HEIGHT", nullptr, 0},
    };
    return _ZOL_OgcDefineStruct(tags, T_COUNT);
}

void FillLayer(char* elt, ZOL_SREF def, const WmsLayer* l) {
    ZOL_TAG_DEF* t = def->tags;
    _ZOL_OgcSetTagDataCount(T_LAYER, elt, t, l->index);
    _ZOL_OgcSetTagDataCount(T_PARENT, elt, t, l->parent);
    _ZOL_OgcSetTagDataCount(T_LEVEL, elt, t, l->level);
    _ZOL_OgcSetTagDataStr(T_VERSION, elt, t, l->version);
    _ZOL_OgcSetTagDataStr(T_SEQ, elt, t, l->updateSeq);
    _ZOL_OgcSetTagDataStr(T_NAME, elt, t, l->name);
    _ZOL_OgcSetTagDataStr(T_TITLE, elt, t, l->title);
    _ZOL_OgcSetTagDataStr(T_ABSTRACT, elt, t, l->abstract);
    _ZOL_OgcSetTagDataCount(T_NUM_MAP, elt, t, l->mapFormatCount);
    _ZOL_OgcSetTagDataList(T_MAP, elt, def, l->mapFormatCount > 0 ? l->mapFormats : nullptr);
    _ZOL_OgcSetTagDataCount(T_NUM_FEATURE, elt, t, l->featureFormatCount);
    _ZOL_OgcSetTagDataList(T_FEATURE, elt, def, l->featureFormatCount > 0 ? l->featureFormats : nullptr);
    _ZOL_OgcSetTagDataCount(T_NUM_KEYWORD, elt, t, l->keywordCount);
    _ZOL_OgcSetTagDataList(T_KEYWORD, elt, def, l->keywordCount > 0 ? l->keywords : nullptr);
    _ZOL_OgcSetTagDataCount(T_NUM_SRS, elt, t, l->srsCount);
    _ZOL_OgcSetTagDataList(T_SRS, elt, def, l->srsCount > 0 ? l->srsList : nullptr);
    _ZOL_OgcSetTagDataCount(T_NUM_CRS, elt, t, l->crsCount);
    _ZOL_OgcSetTagDataList(T_CRS, elt, def, l->crsCount > 0 ? l->crsList : nullptr);
    _ZOL_OgcFillRecord(T_LATLON, elt, def, l->latLonBBox, kLatLon);
    _ZOL_OgcFillRecord(T_GEO, elt, def, l->geoBBox, kGeo);
    _ZOL_OgcSetTagDataCount(T_NUM_BBOX, elt, t, l->bboxCount);
    _ZOL_OgcFillRecords(T_BBOX, elt, def, l->bboxes, l->bboxCount, kBox);
    _ZOL_OgcSetTagDataCount(T_NUM_EXTENT, elt, t, l->extentCount);
    _ZOL_OgcFillRecords(T_EXTENT, elt, def, l->extents, l->extentCount, kExtent);
    _ZOL_OgcSetTagDataCount(T_NUM_DIMENSION, elt, t, l->dimensionCount);
    _ZOL_OgcFillRecords(T_DIMENSION, elt, def, l->dimensions, l->dimensionCount, kDimension);
    _ZOL_OgcFillRecord(T_ATTRIBUTION, elt, def, l->attribution, kAttribution);
    _ZOL_OgcSetTagDataCount(T_NUM_AUTHORITY, elt, t, l->authorityCount);
    _ZOL_OgcFillRecords(T_AUTHORITY, elt, def, l->authorities, l->authorityCount, kAuthority);
    _ZOL_OgcSetTagDataCount(T_NUM_IDENTIFIER, elt, t, l->identifierCount);
    _ZOL_OgcFillRecords(T_IDENTIFIER, elt, def, l->identifiers, l->identifierCount, kIdentifier);
    _ZOL_OgcSetTagDataCount(T_NUM_METADATA, elt, t, l->metadataCount);
    _ZOL_OgcFillRecords(T_METADATA, elt, def, l->metadataURLs, l->metadataCount, kMetadata);
    _ZOL_OgcSetTagDataCount(T_NUM_DATA, elt, t, l->dataURLCount);
    _ZOL_OgcFillRecords(T_DATA, elt, def, l->dataURLs, l->dataURLCount, kDataUrl);
    _ZOL_OgcSetTagDataCount(T_NUM_FEATURE_URL, elt, t, l->featureListCount);
    _ZOL_OgcFillRecords(T_FEATURE_URL, elt, def, l->featureListURLs, l->featureListCount, kFeatureUrl);
    _ZOL_OgcSetTagDataCount(T_NUM_STYLE, elt, t, l->styleCount);
    _ZOL_OgcFillRecords(T_STYLE, elt, def, l->styles, l->styleCount, kStyle);
    _ZOL_OgcSetTagDataStr(T_MIN_SCALE, elt, t, l->minScale);
    _ZOL_OgcSetTagDataStr(T_MAX_SCALE, elt, t, l->maxScale);
    _ZOL_OgcSetTagDataStr(T_QUERYABLE, elt, t, l->queryable);
    _ZOL_OgcSetTagDataStr(T_CASCADED, elt, t, l->cascaded);
    _ZOL_OgcSetTagDataStr(T_OPAQUE, elt, t, l->opaque);
    _ZOL_OgcSetTagDataStr(T_NO_SUBSETS, elt, t, l->noSubsets);
    _ZOL_OgcSetTagDataStr(T_FIXED_WIDTH, elt, t, l->fixedWidth);
    _ZOL_OgcSetTagDataStr(T_FIXED_HEIGHT, elt, t, l->fixedHeight);
}

// GETMAP and GETFEATUREINFO: the query, then the answer file's name.
template <class Send>
ZOL_VPTR Fetch(int argc, ZOL_VPTR argv[], char* argk, const char* emptyText, Send send) {
    return nfbridge::RunEntry(
        geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            WmsKw kw{};
            COgcWms* c = Begin(argc, argv, argk, g_noKw, &kw);
            send(c, _ZOL_OgcKeepNonEmpty(argv[1], emptyText));
            if (kw.free_flag) ZOL_KWFree();
            return _ZOL_OgcAnswerFile(c);
        });
}

}  // namespace

// ---------------------------------------------------------------- GETCAPABILITIES

ZOL_VPTR ZOL_OgcWmsGetCapabilities(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            WmsKw kw{};
            COgcWms* c = Begin(argc, argv, argk, g_capKw, &kw);
            OgcCapArgs a = _ZOL_OgcCapArgs(kw.file, kw.url, kw.schema, kw.validation, false);
            // 32 bits: 65536 asks inheritance off as well.
            int noInheritance = kw.inherit && _ZOL_OgcLong(kw.inherit) != 0 ? 1 : 0;
            c->OgcWmsGetCap(a.file, a.url, a.schema, a.validation, noInheritance);
            if (kw.free_flag) ZOL_KWFree();
            return _ZOL_OgcCount(c->OgcWmsGetLayerCount());
        });
}

// ---------------------------------------------------------------- GETLAYERS

ZOL_VPTR ZOL_OgcWmsGetLayers(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        WmsKw kw{};
        COgcWms* c = Begin(argc, argv, argk, g_layerKw, &kw);
        if (kw.count) nfbridge::OutLong(kw.count, 0);
        long total = c->OgcWmsGetLayerCount();
        if (total <= 0) return ZOL_GettmpInt(0);
        long number = total;
        if (kw.number) {
            number = _ZOL_OgcLong(kw.number);
            if (number < 0) _ZOL_OgcError("Error: Invalid Number keyword value. It is less than zero.");
            if (number == 0) return ZOL_GettmpInt(0);
        }
        long first = 0;
        if (kw.index) {
            first = _ZOL_OgcLong(kw.index);
            if (first < 0) _ZOL_OgcError("Error: Invalid Index keyword value. It is less than zero.");
            if (first >= total) _ZOL_OgcError("Error: Invalid Index keyword value. It is too large.");
        }
        number = std::min(number, total - first);
        if (kw.count) nfbridge::OutLong(kw.count, static_cast<ZOL_LONG>(number));
        int len[L_COUNT] = {};
        c->OgcWmsGetNextLayerSkip(static_cast<int>(first));
        for (long k = 0; k < number; ++k) {
            WmsLayer* l = c->OgcWmsGetNextLayer();
            if (!l) break;
            int n[L_COUNT];
            Counts(l, n);
            for (int i = 0; i < L_COUNT; ++i) len[i] = std::max(len[i], n[i]);
        }
        ZOL_SREF def = LayerStruct(len);
        ZOL_MEMINT dims[1] = {number};
        ZOL_VPTR result = nullptr;
        char* elt = ZOL_MakeTempStruct(def, 1, dims, &result, 1);
        c->OgcWmsGetNextLayerSkip(static_cast<int>(first));
        for (long k = 0; k < number; ++k, elt += def->length) {
            WmsLayer* l = c->OgcWmsGetNextLayer();
            if (!l) break;
            FillLayer(elt, def, l);
        }
        if (kw.free_flag) ZOL_KWFree();
        return result;
    });
}

// ---------------------------------------------------------------- GETSERVICESECTION

ZOL_VPTR ZOL_OgcWmsGetServiceSection(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        WmsKw kw{};
        COgcWms* c = Begin(argc, argv, argk, g_noKw, &kw);
        WmsServiceSection* s = c->OgcWmsGetCapSrvSecPtr();
        if (!s) return ZOL_GettmpInt(0);
        static const char* const kNames[] = {
            "NAME",    "TITLE", "ABSTRACT", "NUM_KEYWORD", "KEYWORD", "ONLINE",  "PERSON", "ORGANIZATION",
            "POSITION", "ADDRESS_TYPE", "ADDRESS", "CITY", "STATE", "POSTAL_CODE", "COUNTRY", "VOICE",
            "FAX",     "EMAIL", "FEES",     "ACCESS",      "LAYER_LIMIT", "MAX_WIDTH", "MAX_HEIGHT"};
        char* WmsServiceSection::*const texts[] = {
            &WmsServiceSection::name,
            &WmsServiceSection::title,
            &WmsServiceSection::abstract,
            nullptr,
            nullptr,
            &WmsServiceSection::onlineResource,
            &WmsServiceSection::contactPerson,
            &WmsServiceSection::contactOrganization,
            &WmsServiceSection::contactPosition,
            &WmsServiceSection::addressType,
            &WmsServiceSection::address,
            &WmsServiceSection::city,
            &WmsServiceSection::stateOrProvince,
            &WmsServiceSection::postCode,
            &WmsServiceSection::country,
            &WmsServiceSection::voiceTelephone,
            &WmsServiceSection::facsimileTelephone,
            &WmsServiceSection::electronicMailAddress,
            &WmsServiceSection::fees,
            &WmsServiceSection::accessConstraints,
            &WmsServiceSection::layerLimit,
            &WmsServiceSection::maxWidth,
            &WmsServiceSection::maxHeight,
        };
        constexpr int n = sizeof kNames / sizeof kNames[0];
        constexpr int kNum = 3, kKeyword = 4;
        OgcTag tags[n];
        for (int i = 0; i < n; ++i)
            tags[i] = OgcTag{kNames[i], nullptr, i == kKeyword ? _ZOL_OgcNodeCount(s->keywords) : 0};
        ZOL_SREF def = _ZOL_OgcDefineStruct(tags, n);
        ZOL_MEMINT dims[1] = {1};
        ZOL_VPTR result = nullptr;
        char* elt = ZOL_MakeTempStruct(def, 1, dims, &result, 1);
        for (int t = 0; t < n; ++t) {
            if (t == kNum)
                _ZOL_OgcSetTagDataCount(t, elt, def->tags, s->keywordCount);
            else if (t == kKeyword)
                _ZOL_OgcSetTagDataList(t, elt, def, s->keywords);
            else
                _ZOL_OgcSetTagDataStr(t, elt, def->tags, s->*texts[t]);
        }
        if (kw.free_flag) ZOL_KWFree();
        return result;
    });
}

// ---------------------------------------------------------------- GETMAP, GETFEATUREINFO

ZOL_VPTR ZOL_OgcWmsGetMap(int argc, ZOL_VPTR argv[], char* argk) {
    return Fetch(argc, argv, argk, "Error: Passed in Map argument is empty.",
                 [](COgcWms* c, const char* q) { c->OgcWmsGetMap(q); });
}

ZOL_VPTR ZOL_OgcWmsGetFeatureInfo(int argc, ZOL_VPTR argv[], char* argk) {
    return Fetch(argc, argv, argk, "Error: Passed in Feature argument is empty.",
                 [](COgcWms* c, const char* q) { c->OgcWmsGetFeature(q); });
}
