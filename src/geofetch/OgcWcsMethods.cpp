// Request methods of the ZOLnetOGCWCS object: GETCAPABILITIES,
// GETCOVERAGEOFFERINGBRIEFS, GETSERVICESECTION, DESCRIBECOVERAGE,
// GETCOVERAGEOFFERING and GETCOVERAGE, and the structures they return.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "OgcModule.h"
#include "OgcStruct.h"

namespace {

// Keyword record of the WCS methods; every keyword arrives as a variable.
struct WcsKw {
    int free_flag;
    int count_given;
    ZOL_VPTR count;
    int file_given;
    ZOL_VPTR file;
    int url_given;
    ZOL_VPTR url;
    int index_given;
    ZOL_VPTR index;
    int names_given;
    ZOL_VPTR names;
    int number_given;
    ZOL_VPTR number;
    int schema_given;
    ZOL_VPTR schema;
    int validation_given;
    ZOL_VPTR validation;
};

#define WCS_ROW(name, field, flags)                                                                       \
    {name, 0, 1, flags, reinterpret_cast<int*>(offsetof(WcsKw, field##_given)),                           \
     reinterpret_cast<char*>(offsetof(WcsKw, field))}

ZOL_KW_PAR g_capKw[] = {
    WCS_ROW("FROM_FILE", file, ZOL_KW_VIN),
    WCS_ROW("FROM_URL", url, ZOL_KW_VIN),
    WCS_ROW("SCHEMA_CHECKING", schema, ZOL_KW_VIN),
    WCS_ROW("VALIDATION_MODE", validation, ZOL_KW_VIN),
    ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_briefKw[] = {
    WCS_ROW("COUNT", count, ZOL_KW_OUT),
    WCS_ROW("INDEX", index, ZOL_KW_VIN),
    WCS_ROW("NUMBER", number, ZOL_KW_VIN),
    ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_desKw[] = {
    WCS_ROW("COUNT", count, ZOL_KW_OUT),
    WCS_ROW("FROM_FILE", file, ZOL_KW_VIN),
    WCS_ROW("NAMES", names, ZOL_KW_VIN),
    WCS_ROW("SCHEMA_CHECKING", schema, ZOL_KW_VIN),
    WCS_ROW("VALIDATION_MODE", validation, ZOL_KW_VIN),
    ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_offerKw[] = {
    WCS_ROW("INDEX", index, ZOL_KW_VIN),
    ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_noKw[] = {ZOL_KW_END_ROW};

COgcWcs* Begin(int argc, ZOL_VPTR argv[], char* argk, ZOL_KW_PAR* table, WcsKw* kw) {
    ZOL_VPTR plain[2] = {nullptr, nullptr};
    ZOL_KWProcessByOffset(argc, argv, argk, table, plain, 1, kw);
    return _ZOL_OgcWcsClient(_ZOL_OGCWCSGetInstanceData(argv[0]));
}

void StoreLong(ZOL_VPTR out, ZOL_LONG n) { nfbridge::OutLong(out, n); }

// ---- structure descriptions ----

enum { B_INDEX, B_NAME, B_LABEL, B_SRS, B_POS1, B_DIMS1, B_POS2, B_DIMS2, B_TM1, B_TM2, B_KEYWORDS, B_DESC, B_VER,
       B_SEQ, B_COUNT };

const char* const kBriefNames[B_COUNT] = {"INDEX", "NAME",   "LABEL",   "SRS_NAME", "POS1",
                                          "DIMS1", "POS2",   "DIMS2",   "TM_POS1",  "TM_POS2",
                                          "KEYWORDS", "DESCRIPTION", "VERSION", "UPDATE_SEQ"};

char* WcsServiceSection::*const kServiceTexts[] = {
    &WcsServiceSection::name,           &WcsServiceSection::label,
    &WcsServiceSection::description,    nullptr,
    &WcsServiceSection::individualName, &WcsServiceSection::organisationName,
    &WcsServiceSection::positionName,   &WcsServiceSection::voice,
    &WcsServiceSection::facsimile,      &WcsServiceSection::deliveryPoint,
    &WcsServiceSection::city,           &WcsServiceSection::administrativeArea,
    &WcsServiceSection::postalCode,     &WcsServiceSection::country,
    &WcsServiceSection::electronicMailAddress, &WcsServiceSection::onlineResource,
    &WcsServiceSection::fees,           &WcsServiceSection::accessConstraints,
};
const char* const kServiceNames[] = {"NAME",     "LABEL",  "DESCRIPTION", "KEYWORDS",       "INDIVIDUAL",
                                     "ORGANIZATION", "POSITION", "VOICE", "FAX",            "DELIVERY",
                                     "CITY",     "ADMINISTRATIVE", "POSTAL", "COUNTRY",     "EMAIL",
                                     "ONLINE",   "FEES",   "ACCESS"};
constexpr int kServiceKeywords = 3;

char* WcsEnvelope::*const kEnvelope[] = {&WcsEnvelope::srsName, &WcsEnvelope::pos1,     &WcsEnvelope::dims1,
                                         &WcsEnvelope::pos2,    &WcsEnvelope::dims2,    &WcsEnvelope::timePos1,
                                         &WcsEnvelope::timePos2};
const char* const kEnvelopeNames[] = {"SRS_NAME", "POS1", "DIMS1", "POS2", "DIMS2", "TIME_POS1", "TIME_POS2"};
char* WcsTimePosition::*const kTimePos[] = {&WcsTimePosition::position, &WcsTimePosition::frame,
                                            &WcsTimePosition::calendarEraName,
                                            &WcsTimePosition::indeterminatePosition};
const char* const kTimePosNames[] = {"POSITION", "FRAME", "CALENDAR", "INDETERMINATE"};
char* WcsTimePeriod::*const kTimePeriod[] = {&WcsTimePeriod::beginPosition,        &WcsTimePeriod::endPosition,
                                             &WcsTimePeriod::timeResolution,       &WcsTimePeriod::beginFrame,
                                             &WcsTimePeriod::beginCalendarEraName,
                                             &WcsTimePeriod::beginIndeterminatePosition};
const char* const kTimePeriodNames[] = {"_BEGIN", "_END", "RESOLUTION", "FRAME", "CALENDAR", "INDETERMINATE"};
char* WcsInterval::*const kInterval[] = {&WcsInterval::min, &WcsInterval::max, &WcsInterval::res};
const char* const kIntervalNames[] = {"MIN", "MAX", "RES"};

int Longest(const xNodeStr_t* head, int best) { return std::max(best, _ZOL_OgcNodeCount(head)); }

template <class R>
int ChainCount(const R* r) {
    int n = 0;
    for (; r; r = r->next) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- GETCAPABILITIES

ZOL_VPTR ZOL_OgcWcsGetCapabilities(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            WcsKw kw{};
            COgcWcs* c = Begin(argc, argv, argk, g_capKw, &kw);
            OgcCapArgs a = _ZOL_OgcCapArgs(kw.file, kw.url, kw.schema, kw.validation, true);
            c->OgcWcsGetCap(a.file, a.url, a.schema, a.validation);
            if (kw.free_flag) ZOL_KWFree();
            return _ZOL_OgcCount(c->OgcWcsGetCOBCount());
        });
}

// ---------------------------------------------------------------- GETCOVERAGEOFFERINGBRIEFS

ZOL_VPTR ZOL_OgcWcsGetCoverageOfferingBriefs(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        WcsKw kw{};
        COgcWcs* c = Begin(argc, argv, argk, g_briefKw, &kw);
        if (kw.count) StoreLong(kw.count, 0);
        int total = c->OgcWcsGetCOBCount();
        if (total == 0) return ZOL_GettmpInt(0);
        long number = total;
        if (kw.number) {
            number = _ZOL_OgcLong(kw.number);
            if (number < 0) _ZOL_OgcError("Error: Invalid Number keyword value. It is less than zero.");
            if (number == 0) return ZOL_GettmpInt(0);
        }
        long index = 0;
        if (kw.index) {
            index = _ZOL_OgcLong(kw.index);
            if (index < 0) _ZOL_OgcError("Error: Invalid Index keyword value. It is less than zero.");
        }
        long available = total - index;
        if (available < 1)
            _ZOL_OgcError("Error: Invalid Index keyword value. Index is greater than the total available briefs.");
        number = std::min(number, available);
        if (kw.count) StoreLong(kw.count, static_cast<ZOL_LONG>(number));
        c->OgcWcsGetNextCOBSkip(static_cast<int>(index));
        WcsCoverageBrief* first = c->OgcWcsGetNextCOB();
        int keywords = 0;
        WcsCoverageBrief* b = first;
        for (long i = 0; i < number && b; ++i, b = b->next) keywords = Longest(b->keywords, keywords);
        OgcTag tags[B_COUNT];
        for (int i = 0; i < B_COUNT; ++i) tags[i] = OgcTag{kBriefNames[i], nullptr, i == B_KEYWORDS ? keywords : 0};
        ZOL_SREF def = _ZOL_OgcDefineStruct(tags, B_COUNT);
        ZOL_MEMINT dims[1] = {number};
        ZOL_VPTR result = nullptr;
        char* elt = ZOL_MakeTempStruct(def, 1, dims, &result, 1);
        // The cursor ends after the last brief returned.
        c->OgcWcsGetNextCOBSkip(static_cast<int>(index));
        for (long i = 0; i < number; ++i, elt += def->length) {
            b = c->OgcWcsGetNextCOB();
            if (!b) break;
            char* const WcsCoverageBrief::*texts[B_COUNT] = {
                &WcsCoverageBrief::index, &WcsCoverageBrief::name,     &WcsCoverageBrief::label,
                &WcsCoverageBrief::srsName, &WcsCoverageBrief::pos1,   &WcsCoverageBrief::dims1,
                &WcsCoverageBrief::pos2,  &WcsCoverageBrief::dims2,    &WcsCoverageBrief::timePos1,
                &WcsCoverageBrief::timePos2, nullptr,                  &WcsCoverageBrief::description,
                &WcsCoverageBrief::version, &WcsCoverageBrief::updateSeq};
            for (int t = 0; t < B_COUNT; ++t) {
                if (t == B_KEYWORDS)
                    _ZOL_OgcSetTagDataList(t, elt, def, b->keywords);
                else
                    _ZOL_OgcSetTagDataStr(t, elt, def->tags, b->*texts[t]);
            }
        }
        if (kw.free_flag) ZOL_KWFree();
        return result;
    });
}

// ---------------------------------------------------------------- GETSERVICESECTION

ZOL_VPTR ZOL_OgcWcsGetServiceSection(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        WcsKw kw{};
        COgcWcs* c = Begin(argc, argv, argk, g_noKw, &kw);
        WcsServiceSection* s = c->OgcWcsGetCapSrvSecPtr();
        if (!s) return ZOL_GettmpInt(0);
        constexpr int n = sizeof kServiceNames / sizeof kServiceNames[0];
        OgcTag tags[n];
        for (int i = 0; i < n; ++i)
            tags[i] = OgcTag{kServiceNames[i], nullptr, i == kServiceKeywords ? _ZOL_OgcNodeCount(s->keywords) : 0};
        ZOL_SREF def = _ZOL_OgcDefineStruct(tags, n);
        ZOL_MEMINT dims[1] = {1};
        ZOL_VPTR result = nullptr;
        char* elt = ZOL_MakeTempStruct(def, 1, dims, &result, 1);
        for (int t = 0; t < n; ++t) {
            if (t == kServiceKeywords)
                _ZOL_OgcSetTagDataList(t, elt, def, s->keywords);
            else
                _ZOL_OgcSetTagDataStr(t, elt, def->tags, s->*kServiceTexts[t]);
        }
        if (kw.free_flag) ZOL_KWFree();
        return result;
    });
}

// ---------------------------------------------------------------- DESCRIBECOVERAGE

ZOL_VPTR ZOL_OgcWcsDescribeCoverage(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            WcsKw kw{};
            COgcWcs* c = Begin(argc, argv, argk, g_desKw, &kw);
            if (!kw.file && !kw.names) _ZOL_OgcError("Error: The NAMES keyword must be set.");
            if (kw.file && kw.names) _ZOL_OgcError("Error: NAMES and FROM_FILE keywords are mutally exclusive..");
            OgcCapArgs a = _ZOL_OgcCapArgs(kw.file, nullptr, kw.schema, kw.validation, true);
            char** names = nullptr;
            int count = 0;
            if (kw.names) {
                ZOL_VPTR arg[1] = {kw.names};
                ZOL_VPTR conv = ZOL_CvtString(1, arg, nullptr);
                ZOL_MEMINT n = 0;
                char* data = nullptr;
                ZOL_VarGetData(conv, &n, &data, 0);
                auto* texts = reinterpret_cast<ZOL_STRING*>(data);
                names = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(n > 0 ? n : 1)));
                if (!names) _ZOL_OgcError("Error: Unable to allocate memory.");
                nfbridge::AdoptScratch(names);
                for (ZOL_MEMINT i = 0; i < n; ++i) {
                    const char* t = texts[i].slen > 0 && texts[i].s ? texts[i].s : "";
                    // Numbers converted to text carry leading blanks.
                    if (kw.names->type != ZOL_TYP_STRING) t += _ZOL_OgcCountLeadingSpaces(t);
                    names[i] = _ZOL_OgcKeep(t);
                }
                count = static_cast<int>(n);
                if (conv != kw.names) ZOL_Deltmp(conv);
            }
            c->OgcWcsDescribeCoverage(names, count, a.file, a.schema, a.validation);
            int offerings = c->OgcWcsGetCOCount();
            if (kw.count) StoreLong(kw.count, offerings);
            if (kw.free_flag) ZOL_KWFree();
            if (offerings <= 0) return ZOL_StrToSTRING("");
            ZOL_VPTR result = nullptr;
            auto* out = reinterpret_cast<ZOL_STRING*>(ZOL_MakeTempVector(ZOL_TYP_STRING, offerings, 0, &result));
            int i = 0;
            for (WcsCoverageOffering* co = c->m_pCOHead; co && i < offerings; co = co->next, ++i)
                ZOL_StrStore(&out[i], co->name ? co->name : "");
            return result;
        });
}

// ---------------------------------------------------------------- GETCOVERAGEOFFERING

ZOL_VPTR ZOL_OgcWcsGetCoverageOffering(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        WcsKw kw{};
        COgcWcs* c = Begin(argc, argv, argk, g_offerKw, &kw);
        ZOL_LONG64* slot = _ZOL_OGCWCSGetInstanceData(argv[0]);
        int count = c->OgcWcsGetCOCount();
        if (count <= 0) _ZOL_OgcError("Error: No coverage offerings are available...call DescribeCoverage first.");
        long index = kw.index ? _ZOL_OgcLong(kw.index) : 0;
        if (index < 0 || index >= count) _ZOL_OgcError("Error: Index keyword is not a valid index.");
        if (kw.free_flag) ZOL_KWFree();
        return _ZOL_OgcWcsCreateCoverageOfferingStruct(static_cast<int>(index), slot);
    });
}

// The offering's structure: nested structures first, then the top one; every
// list is walked once.
ZOL_VPTR _ZOL_OgcWcsCreateCoverageOfferingStruct(int index, ZOL_LONG64* slot) {
    COgcWcs* c = _ZOL_OgcWcsClient(slot);
    WcsCoverageOffering* co = c->OgcWcsGetCO(index);
    int axisNames = 0, offsetVectors = 0;
    for (WcsGrid* g = co->grids; g; g = g->next) {
        axisNames = Longest(g->axisNames, axisNames);
        offsetVectors = Longest(g->offsetVectors, offsetVectors);
    }
    int singles = 0, intervals = 0;
    for (WcsAxisDescription* a = co->axes; a; a = a->next) {
        singles = Longest(a->singleValues, singles);
        intervals = std::max(intervals, ChainCount(a->intervals));
    }
    WcsRangeSet* rs = co->rangeSet;
    WcsCrsLists* crs = co->crss;
    ZOL_SREF envelope = _ZOL_OgcDefinePlain(kEnvelopeNames);
    OgcTag gridTags[] = {{"RECTIFIED", nullptr, 0},      {"DIMS", nullptr, 0},
                         {"SRS_NAME", nullptr, 0},       {"LIMITS_ENV_LOW", nullptr, 0},
                         {"LIMITS_ENV_HIGH", nullptr, 0}, {"AXIS_NAMES", nullptr, axisNames},
                         {"ORIGIN_POS", nullptr, 0},     {"OFFSET_VECTORS", nullptr, offsetVectors}};
    ZOL_SREF grid = _ZOL_OgcDefineStruct(gridTags, 8);
    ZOL_SREF timePos = _ZOL_OgcDefinePlain(kTimePosNames);
    ZOL_SREF timePeriod = _ZOL_OgcDefinePlain(kTimePeriodNames);
    ZOL_SREF interval = _ZOL_OgcDefinePlain(kIntervalNames);
    OgcTag crsTags[] = {{"REQUEST_RESPONSE", nullptr, crs ? _ZOL_OgcNodeCount(crs->requestResponseCRSs) : 0},
                        {"REQUEST", nullptr, crs ? _ZOL_OgcNodeCount(crs->requestCRSs) : 0},
                        {"RESPONSE", nullptr, crs ? _ZOL_OgcNodeCount(crs->responseCRSs) : 0},
                        {"NATIVE", nullptr, crs ? _ZOL_OgcNodeCount(crs->nativeCRSs) : 0}};
    ZOL_SREF crsDef = _ZOL_OgcDefineStruct(crsTags, 4);
    int nullIntervals = rs ? ChainCount(rs->nullIntervals) : 0;
    OgcTag rangeTags[] = {{"NAME", nullptr, 0},
                          {"LABEL", nullptr, 0},
                          {"DESC", nullptr, 0},
                          {"NULL_SINGLE_VALUES", nullptr, rs ? _ZOL_OgcNodeCount(rs->nullSingleValues) : 0},
                          {"NUM_NULL_INTERVALS", nullptr, 0},
                          {"NULL_INTERVAL", interval, nullIntervals}};
    ZOL_SREF range = _ZOL_OgcDefineStruct(rangeTags, 6);
    OgcTag axisTags[] = {{"NAME", nullptr, 0},         {"LABEL", nullptr, 0},          {"DESC", nullptr, 0},
                         {"SINGLE_VALUE", nullptr, singles}, {"NUM_INTERVALS", nullptr, 0},
                         {"INTERVAL", interval, intervals},  {"DEFAULT", nullptr, 0}};
    ZOL_SREF axis = _ZOL_OgcDefineStruct(axisTags, 7);

    const int envelopes = ChainCount(co->envelopes), grids = ChainCount(co->grids);
    const int positions = ChainCount(co->timePositions), periods = ChainCount(co->timePeriods);
    const int axes = ChainCount(co->axes);
    enum { T_INDEX, T_VERSION, T_SEQ, T_NAME, T_LABEL, T_DESC, T_LONLAT, T_NUM_LLE, T_LLE, T_NUM_GRIDS, T_GRID,
           T_NUM_POS, T_POS, T_NUM_PER, T_PER, T_RANGE, T_NUM_AXES, T_AXIS, T_CRS, T_FORMATS, T_NATIVE_FORMAT,
           T_INTERP, T_NATIVE_INTERP, T_COUNT };
    OgcTag top[T_COUNT] = {{"INDEX", nullptr, 0},
                           {"VERSION", nullptr, 0},
                           {"UPDATE_SEQ", nullptr, 0},
                           {"CO_NAME", nullptr, 0},
                           {"CO_LABEL", nullptr, 0},
                           {"CO_DESC", nullptr, 0},
                           {"LONLATENV", envelope, 1},
                           {"NUM_SPAT_DOM_LLES", nullptr, 0},
                           {"SPAT_DOM_LONLATENV", envelope, envelopes},
                           {"NUM_SPAT_DOM_GRIDS", nullptr, 0},
                           {"SPAT_DOM_GRID", grid, grids},
                           {"NUM_TEMP_TM_POSITIONS", nullptr, 0},
                           {"TEMP_TM_POSITION", timePos, positions},
                           {"NUM_TEMP_TM_PERIODS", nullptr, 0},
                           {"TEMP_TM_PERIOD", timePeriod, periods},
                           {"RANGE", range, 1},
                           {"NUM_RANGE_AXES", nullptr, 0},
                           {"RANGE_AXIS", axis, axes},
                           {"CRS", crsDef, 1},
                           {"FORMATS", nullptr, _ZOL_OgcNodeCount(co->formats)},
                           {"NATIVE_FORMAT", nullptr, 0},
                           {"INTERPOLATION_METHOD", nullptr, _ZOL_OgcNodeCount(co->interpolations)},
                           {"NATIVE_INTERPOLATION", nullptr, 0}};
    ZOL_SREF def = _ZOL_OgcDefineStruct(top, T_COUNT);
    ZOL_MEMINT dims[1] = {1};
    ZOL_VPTR result = nullptr;
    char* elt = ZOL_MakeTempStruct(def, 1, dims, &result, 1);
    ZOL_TAG_DEF* tags = def->tags;
    _ZOL_OgcSetTagDataStr(T_INDEX, elt, tags, co->index);
    _ZOL_OgcSetTagDataStr(T_VERSION, elt, tags, co->version);
    _ZOL_OgcSetTagDataStr(T_SEQ, elt, tags, co->updateSeq);
    _ZOL_OgcSetTagDataStr(T_NAME, elt, tags, co->name);
    _ZOL_OgcSetTagDataStr(T_LABEL, elt, tags, co->label);
    _ZOL_OgcSetTagDataStr(T_DESC, elt, tags, co->description);
    _ZOL_OgcFillRecord(T_LONLAT, elt, def, co->lonLatEnv, kEnvelope);
    _ZOL_OgcSetTagDataCount(T_NUM_LLE, elt, tags, envelopes);
    _ZOL_OgcFillRecords(T_LLE, elt, def, co->envelopes, envelopes, kEnvelope);
    _ZOL_OgcSetTagDataCount(T_NUM_GRIDS, elt, tags, grids);
    int k = 0;
    for (WcsGrid* g = co->grids; g; g = g->next, ++k) {
        char* e = _ZOL_OgcTagElt(T_GRID, k, elt, def);
        ZOL_TAG_DEF* gt = grid->tags;
        _ZOL_OgcSetTagDataStr(0, e, gt, g->rectified);
        _ZOL_OgcSetTagDataStr(1, e, gt, g->dimension);
        _ZOL_OgcSetTagDataStr(2, e, gt, g->srsName);
        _ZOL_OgcSetTagDataStr(3, e, gt, g->low);
        _ZOL_OgcSetTagDataStr(4, e, gt, g->high);
        _ZOL_OgcSetTagDataList(5, e, grid, g->axisNames);
        _ZOL_OgcSetTagDataStr(6, e, gt, g->origin);
        _ZOL_OgcSetTagDataList(7, e, grid, g->offsetVectors);
    }
    _ZOL_OgcSetTagDataCount(T_NUM_POS, elt, tags, positions);
    _ZOL_OgcFillRecords(T_POS, elt, def, co->timePositions, positions, kTimePos);
    _ZOL_OgcSetTagDataCount(T_NUM_PER, elt, tags, periods);
    _ZOL_OgcFillRecords(T_PER, elt, def, co->timePeriods, periods, kTimePeriod);
    if (rs) {
        char* e = _ZOL_OgcTagElt(T_RANGE, 0, elt, def);
        ZOL_TAG_DEF* rt = range->tags;
        _ZOL_OgcSetTagDataStr(0, e, rt, rs->name);
        _ZOL_OgcSetTagDataStr(1, e, rt, rs->label);
        _ZOL_OgcSetTagDataStr(2, e, rt, rs->description);
        _ZOL_OgcSetTagDataList(3, e, range, rs->nullSingleValues);
        _ZOL_OgcSetTagDataCount(4, e, rt, nullIntervals);
        _ZOL_OgcFillRecords(5, e, range, rs->nullIntervals, nullIntervals, kInterval);
    }
    _ZOL_OgcSetTagDataCount(T_NUM_AXES, elt, tags, axes);
    k = 0;
    for (WcsAxisDescription* a = co->axes; a; a = a->next, ++k) {
        char* e = _ZOL_OgcTagElt(T_AXIS, k, elt, def);
        ZOL_TAG_DEF* at = axis->tags;
        _ZOL_OgcSetTagDataStr(0, e, at, a->name);
        _ZOL_OgcSetTagDataStr(1, e, at, a->label);
        _ZOL_OgcSetTagDataStr(2, e, at, a->description);
        _ZOL_OgcSetTagDataList(3, e, axis, a->singleValues);
        _ZOL_OgcSetTagDataCount(4, e, at, ChainCount(a->intervals));
        _ZOL_OgcFillRecords(5, e, axis, a->intervals, intervals, kInterval);
        _ZOL_OgcSetTagDataStr(6, e, at, a->defaultValue);
    }
    if (crs) {
        char* e = _ZOL_OgcTagElt(T_CRS, 0, elt, def);
        _ZOL_OgcSetTagDataList(0, e, crsDef, crs->requestResponseCRSs);
        _ZOL_OgcSetTagDataList(1, e, crsDef, crs->requestCRSs);
        _ZOL_OgcSetTagDataList(2, e, crsDef, crs->responseCRSs);
        _ZOL_OgcSetTagDataList(3, e, crsDef, crs->nativeCRSs);
    }
    _ZOL_OgcSetTagDataList(T_FORMATS, elt, def, co->formats);
    _ZOL_OgcSetTagDataStr(T_NATIVE_FORMAT, elt, tags, co->nativeFormat);
    _ZOL_OgcSetTagDataList(T_INTERP, elt, def, co->interpolations);
    _ZOL_OgcSetTagDataStr(T_NATIVE_INTERP, elt, tags, co->defaultInterpolation);
    return result;
}

// ---------------------------------------------------------------- GETCOVERAGE

ZOL_VPTR ZOL_OgcWcsGetCoverage(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        geofetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            WcsKw kw{};
            COgcWcs* c = Begin(argc, argv, argk, g_noKw, &kw);
            c->OgcWcsGetCoverage(_ZOL_OgcKeepNonEmpty(argv[1], "Error: Passed in coverage argument is empty."));
            if (kw.free_flag) ZOL_KWFree();
            return _ZOL_OgcAnswerFile(c);
        });
}
