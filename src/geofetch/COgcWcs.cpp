// The WCS client: requests, clean-up of its records and their accessors.
#include "geofetch/COgcWcs.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "geofetch/OgcWcsSax.h"

namespace {

// Runs WCS requests for capabilities, coverage descriptions and coverage data, and owns the linked
// records that the first two yield. A request first drops the results of its predecessor, then has
// a SAX handler bound to this client parse the fetched or local document. Capabilities become a
// service section and a chain of briefs read through a cursor; descriptions become a chain of
// offerings read by index; a coverage stays in its file. Pointers handed out belong to the client
// and end with the next request of the same kind or a clean-up.
void FreeText(char*& t) {
    delete[] t;
    t = nullptr;
}

void FreeStrNodes(xNodeStr_t*& head) { CCurl::CurlCleanUpStrNodes(&head); }

// Handles one envelope and ignores next, so it serves both the lone lonLatEnv and, through
// FreeChain, the envelopes chain. The caller's pointer dangles afterwards and must be dropped.
void FreeEnvelope(WcsEnvelope* e) {
    // A text field added to the record must be added to this list too, or its memory leaks. The
    // same holds for the other member lists below.
    for (char* WcsEnvelope::*m : {&WcsEnvelope::srsName, &WcsEnvelope::pos1, &WcsEnvelope::dims1, &WcsEnvelope::pos2,
                                  &WcsEnvelope::dims2, &WcsEnvelope::timePos1, &WcsEnvelope::timePos2})
        FreeText(e->*m);
    delete e;
}

void FreeIntervals(WcsInterval*& head) {
    while (head) {
        WcsInterval* next = head->next;
        FreeText(head->min);
        FreeText(head->max);
        FreeText(head->res);
        delete head;
        head = next;
    }
}

template <class T, class F>
void FreeChain(T*& head, F&& freeOne) {
    // freeOne must delete the node itself, so the successor is read beforehand. Because head
    // refers to the owner's field, that field ends up null and a second clean-up finds an empty
    // chain.
    while (head) {
        T* next = head->next;
        freeOne(head);
        head = next;
    }
}

// Frees the inner lists before the record that holds their heads. The next link is left to
// FreeChain.
void FreeOffering(WcsCoverageOffering* co) {
    for (char* WcsCoverageOffering::*m :
         {&WcsCoverageOffering::index, &WcsCoverageOffering::version, &WcsCoverageOffering::updateSeq,
          &WcsCoverageOffering::description, &WcsCoverageOffering::name, &WcsCoverageOffering::label,
          &WcsCoverageOffering::nativeFormat, &WcsCoverageOffering::defaultInterpolation})
        FreeText(co->*m);
    if (co->lonLatEnv) FreeEnvelope(co->lonLatEnv);
    FreeChain(co->envelopes, FreeEnvelope);
    FreeChain(co->grids, [](WcsGrid* g) {
        for (char* WcsGrid::*m : {&WcsGrid::rectified, &WcsGrid::dimension, &WcsGrid::srsName, &WcsGrid::low,
                                  &WcsGrid::high, &WcsGrid::origin})
            FreeText(g->*m);
        FreeStrNodes(g->axisNames);
        FreeStrNodes(g->offsetVectors);
        delete g;
    });
    FreeChain(co->timePositions, [](WcsTimePosition* t) {
        for (char* WcsTimePosition::*m : {&WcsTimePosition::position, &WcsTimePosition::frame,
                                          &WcsTimePosition::calendarEraName, &WcsTimePosition::indeterminatePosition})
            FreeText(t->*m);
        delete t;
    });
    FreeChain(co->timePeriods, [](WcsTimePeriod* t) {
        for (char* WcsTimePeriod::*m :
             {&WcsTimePeriod::beginPosition, &WcsTimePeriod::endPosition, &WcsTimePeriod::timeResolution,
              &WcsTimePeriod::beginFrame, &WcsTimePeriod::beginCalendarEraName,
              &WcsTimePeriod::beginIndeterminatePosition})
            FreeText(t->*m);
        delete t;
    });
    if (WcsRangeSet* rs = co->rangeSet) {
        FreeText(rs->description);
        FreeText(rs->label);
        FreeText(rs->name);
        FreeIntervals(rs->nullIntervals);
        FreeStrNodes(rs->nullSingleValues);
        delete rs;
    }
    FreeChain(co->axes, [](WcsAxisDescription* x) {
        FreeText(x->name);
        FreeText(x->label);
        FreeText(x->description);
        FreeText(x->defaultValue);
        FreeStrNodes(x->singleValues);
        FreeIntervals(x->intervals);
        delete x;
    });
    if (WcsCrsLists* c = co->crss) {
        FreeStrNodes(c->requestResponseCRSs);
        FreeStrNodes(c->requestCRSs);
        FreeStrNodes(c->responseCRSs);
        FreeStrNodes(c->nativeCRSs);
        delete c;
    }
    FreeStrNodes(co->formats);
    FreeStrNodes(co->interpolations);
    delete co;
}

template <class T>
int ChainLength(const T* head) {
    int n = 0;
    for (; head; head = head->next) ++n;
    return n;
}

// The n-th record of a chain: a negative n gives the head, n past the end null.
template <class T>
T* ChainAt(T* head, int n) {
    for (int i = 0; head && i < n; ++i) head = head->next;
    return head;
}

// Largest count over every record of a chain (index -1), or the count of one.
template <class T, class F>
int CountOf(T* head, int index, F&& count) {
    // With three axes holding 2, 5 and 3 intervals, index 0 gives 2, index 7 gives 0 because
    // ChainAt runs off the end, and index -1 gives 5. The sign has to be tested here, since
    // ChainAt would turn a negative index into the head.
    if (index >= 0) {
        T* r = index == 0 ? head : ChainAt(head, index);
        return r ? count(r) : 0;
    }
    int most = 0;
    for (; head; head = head->next) most = std::max(most, count(head));
    return most;
}

}  // namespace

COgcWcs::COgcWcs()
    : m_pszCapFN(nullptr),
      m_pszDesCovFN(nullptr),
      m_pszCovFN(nullptr),
      m_pCapSrvSec(nullptr),
      m_pCOBHead(nullptr),
      m_pCOBCur(nullptr),
      m_iCOBCount(0),
      m_pCOHead(nullptr),
      m_iCOCount(0),
      m_iCovCount(0) {
    OgcBaseInitTexts({{&m_pszCapFN, "cap"}, {&m_pszDesCovFN, "descov"}, {&m_pszCovFN, "cov"}, {&m_pszVersion, "1.0.0"}});
    CurlSetCallbackFunc(OgcCallback);
}

// The user may already have called OgcWcsCleanup; the record chains bear a second run because
// their heads are null by then.
COgcWcs::~COgcWcs() { OgcWcsCleanup(); }

int COgcWcs::OgcWcsCleanup() {
    OgcBaseCleanUpCharArray(&m_pszCapFN);
    OgcBaseCleanUpCharArray(&m_pszDesCovFN);
    OgcBaseCleanUpCharArray(&m_pszCovFN);
    OgcBaseCleanUpCharArray(&m_pszCallback);
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
    OgcWcsCleanupNewCap();
    OgcWcsCleanupDesCov();
    // OgcWcsCleanupDesCov leaves the count as it was. A stale count would let OgcWcsGetCO accept
    // an index with no record behind it.
    m_iCOCount = 0;
    CurlCleanup();
    return 1;
}

void COgcWcs::OgcWcsCleanupNewCap() {
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
    if (WcsServiceSection* s = m_pCapSrvSec) {
        for (char* WcsServiceSection::*m :
             {&WcsServiceSection::name, &WcsServiceSection::label, &WcsServiceSection::description,
              &WcsServiceSection::individualName, &WcsServiceSection::organisationName,
              &WcsServiceSection::positionName, &WcsServiceSection::voice, &WcsServiceSection::facsimile,
              &WcsServiceSection::deliveryPoint, &WcsServiceSection::city, &WcsServiceSection::administrativeArea,
              &WcsServiceSection::postalCode, &WcsServiceSection::country,
              &WcsServiceSection::electronicMailAddress, &WcsServiceSection::onlineResource,
              &WcsServiceSection::fees, &WcsServiceSection::accessConstraints})
            FreeText(s->*m);
        FreeStrNodes(s->keywords);
        delete s;
        m_pCapSrvSec = nullptr;
    }
    FreeChain(m_pCOBHead, [](WcsCoverageBrief* b) {
        for (char* WcsCoverageBrief::*m :
             {&WcsCoverageBrief::index, &WcsCoverageBrief::version, &WcsCoverageBrief::updateSeq,
              &WcsCoverageBrief::name, &WcsCoverageBrief::description, &WcsCoverageBrief::label,
              &WcsCoverageBrief::srsName, &WcsCoverageBrief::pos1, &WcsCoverageBrief::dims1,
              &WcsCoverageBrief::pos2, &WcsCoverageBrief::dims2, &WcsCoverageBrief::timePos1,
              &WcsCoverageBrief::timePos2})
            FreeText(b->*m);
        FreeStrNodes(b->keywords);
        delete b;
    });
    // The cursor may point at a brief that was just freed, so it has to go together with the
    // chain.
    m_pCOBCur = nullptr;
    m_iCOBCount = 0;
}

// Callers must set m_iCOCount to 0 themselves, as OgcWcsCleanup and OgcWcsDescribeCoverage do.
void COgcWcs::OgcWcsCleanupDesCov() {
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
    FreeChain(m_pCOHead, FreeOffering);
}

// There are no coverage records in memory to free. m_iCovCount is reset by OgcWcsGetCoverage, not
// here.
void COgcWcs::OgcWcsCleanupCov() {
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
}

// The check comes before the old name is touched, so a refused call keeps the former name. The two
// setters below work alike.
void COgcWcs::OgcWcsSetCapFN(const char* name) {
    if (!name || !*name) throw CCurlException("Error: Capabilities Filename can not be null.");
    OgcBaseStringHandler(&m_pszCapFN, name);
}

void COgcWcs::OgcWcsSetDesCovFN(const char* name) {
    if (!name || !*name) throw CCurlException("Error: Describe Coverage Filename can not be null.");
    OgcBaseStringHandler(&m_pszDesCovFN, name);
}

void COgcWcs::OgcWcsSetCovFN(const char* name) {
    if (!name || !*name) throw CCurlException("Error: Coverage Filename can not be null.");
    OgcBaseStringHandler(&m_pszCovFN, name);
}

// The old briefs are gone before anything is fetched or opened, so they are lost even when the new
// request fails.
void COgcWcs::OgcWcsGetCap(const char* fromFile, const char* fromUrl, int schema, int validation) {
    OgcWcsCleanupNewCap();
    m_pCOBHead = nullptr;
    m_pCOBCur = nullptr;
    m_iCOBCount = 0;
    COgcWcsSaxCapHandler handler(this);
    bool parsed;
    try {
        parsed = OgcBaseGetCap(&handler, "WCS", m_pszCapFN, fromFile, fromUrl, schema, validation);
    } catch (const COgcParseLimit&) {
        // When a parse limit is hit, the partly built records are dropped before the error goes on
        // to the caller. Other exceptions pass without this step.
        OgcWcsCleanupNewCap();
        throw;
    }
    // Rewinds the cursor before parsed is tested, so that it matches the chain on both paths.
    m_pCOBCur = m_pCOBHead;
    if (!parsed) return;
    char text[512];
    snprintf(text, sizeof text, "Number of brief coverage decriptions found: %d.", m_iCOBCount);
    OgcBaseStatus(text);
    OgcBaseStatus("Get Capabilites request completed.");
}

void COgcWcs::OgcWcsDescribeCoverage(char** names, int count, const char* fromFile, int schema, int validation) {
    OgcWcsCleanupDesCov();
    m_pCOHead = nullptr;
    m_iCOCount = 0;
    memset(m_szRequest, 0, sizeof m_szRequest);
    memset(m_szFileName, 0, sizeof m_szFileName);
    // The names dem, sst and ice give Coverage=dem,sst,ice: the first goes in directly, the others
    // with a comma in front. A null name counts as empty text. Without names no query is set here.
    if (names && count > 0) {
        std::string query = OgcBaseVersionPair() + "Service=WCS&Request=DescribeCoverage&Coverage=";
        query += names[0] ? names[0] : "";
        if (count >= 2) {
            // Holds the second and later names with their commas, and its length alone is tested:
            // 2047 characters pass, 2048 throw. The old offerings are already freed by then, so a
            // refused call leaves none. The test applies with fromFile too.
            std::string list;
            for (int i = 1; i < count; ++i) list += std::string(",") + (names[i] ? names[i] : "");
            // A cut list would ask for other coverages.
            if (list.size() > 2047) throw CCurlException("Error: Request url is too long");
            query += list;
        }
        OgcBaseSetQuery(query.c_str());
    }
    COgcWcsSaxDesCovHandler handler(this);
    try {
        if (!fromFile || !*fromFile) {
            // The fetch has to come before the parse, which reads the file named in m_szFileName;
            // that buffer was zeroed above.
            OgcBaseFetch(m_pszDesCovFN, "Error: failed to get a describe coverage doc",
                         "Error: Describe Coverage request failed to retrieve an xml file.",
                         "Describe Coverage response written to: ");
            OgcBaseCheckHtml();
            OgcBaseStatus("Parsing Describe Coverage XML doc...");
            OgcBaseParse(&handler, m_szFileName, schema, validation);
        } else {
            OgcBaseParseLocal(&handler, fromFile, "Parsing describe coverage from an XML existing file:", schema,
                              validation);
        }
    } catch (const COgcParseLimit&) {
        OgcWcsCleanupDesCov();
        m_iCOCount = 0;
        throw;
    }
    char text[512];
    snprintf(text, sizeof text, "Number of Describe Coverages found: %d.", m_iCOCount);
    OgcBaseStatus(text);
    OgcBaseStatus("Get DescribeCoverage request completed.");
}

void COgcWcs::OgcWcsGetCoverage(const char* query) {
    OgcWcsCleanupCov();
    m_iCovCount = 0;
    memset(m_szRequest, 0, sizeof m_szRequest);
    memset(m_szFileName, 0, sizeof m_szFileName);
    OgcBaseSetQuery((OgcBaseVersionPair() + "Service=WCS&Request=GetCoverage&" + (query ? query : "")).c_str());
    OgcBaseFetch(m_pszCovFN, "Error: failed to get a coverage.",
                 "Error: Get Coverage request failed to retrieve a data file.", "Coverage file written to: ");
    // Set once the fetch has returned, so a fetch that throws leaves 0.
    m_iCovCount = 1;
    if (OgcBaseAnswerIsXml()) {
        // Read into a scratch client, so that a document holding briefs cannot
        // touch this client's capabilities; its exceptions fail the call.
        COgcWcs scratch;
        // Gives scratch the same callback and data as this client, so that messages raised while
        // parsing reach the same receiver.
        scratch.CurlSetCallback(CurlGetCallback());
        scratch.CurlSetCallbackData(CurlGetCallbackData());
        COgcWcsSaxCapHandler handler(&scratch);
        // The parse precedes the format test, so an exception report fails the call even when the
        // query asked for XML.
        scratch.OgcBaseParse(&handler, m_szFileName, 0, 0);
        // An XML coverage (GML) asked for as such is the answer itself.
        if (!OgcFormatIsXml(query))
            throw CCurlException("Error: Recieved an XML file instead of a coverage.", CurlGetRspContentType());
    }
    OgcBaseCheckHtml();
    char text[512];
    snprintf(text, sizeof text, "Number of Coverages retrieved: %d.", m_iCovCount);
    OgcBaseStatus(text);
    OgcBaseStatus("Get Coverage request completed.");
}

// Returns the brief under the cursor and moves on. At the end it returns null, and keeps doing so
// until the cursor is rewound.
WcsCoverageBrief* COgcWcs::OgcWcsGetNextCOB() {
    WcsCoverageBrief* b = m_pCOBCur;
    if (b) m_pCOBCur = b->next;
    return b;
}

// Counts from the head, not from the present position. With three briefs, n = 3 is accepted and
// leaves the cursor null, so the next read reports the end; n = 4 throws, because the cursor is
// already null at i = 3.
void COgcWcs::OgcWcsGetNextCOBSkip(int n) {
    m_pCOBCur = m_pCOBHead;
    if (n < 0) throw CCurlException("Error: unable to skip over the desired number of coverage briefs.");
    for (int i = 0; i < n; ++i) {
        if (!m_pCOBCur) throw CCurlException("Error: unable to skip over the desired number of coverage briefs.");
        m_pCOBCur = m_pCOBCur->next;
    }
}

// A bad offering index throws, whereas an inner index past the end of a chain yields null in the
// accessors below. The range test also keeps a negative index from ChainAt, which would return the
// head. The lookup walks the chain, so its cost grows with the index.
WcsCoverageOffering* COgcWcs::OgcWcsGetCO(int a) {
    if (a < 0 || a >= m_iCOCount) throw CCurlException("Error: Invalid index in OgcWcsGetCO call.");
    return ChainAt(m_pCOHead, a);
}

int COgcWcs::OgcWcsGetCOSDLLECount(int a) { return ChainLength(OgcWcsGetCO(a)->envelopes); }
WcsEnvelope* COgcWcs::OgcWcsGetCOSDLLE(int a, int n) { return ChainAt(OgcWcsGetCO(a)->envelopes, n); }
int COgcWcs::OgcWcsGetCOSDGridCount(int a) { return ChainLength(OgcWcsGetCO(a)->grids); }
WcsGrid* COgcWcs::OgcWcsGetCOSDGrid(int a, int n) { return ChainAt(OgcWcsGetCO(a)->grids, n); }
int COgcWcs::OgcWcsGetCOTempTimePosCount(int a) { return ChainLength(OgcWcsGetCO(a)->timePositions); }
WcsTimePosition* COgcWcs::OgcWcsGetCOTempTimePos(int a, int n) {
    return ChainAt(OgcWcsGetCO(a)->timePositions, n);
}
int COgcWcs::OgcWcsGetCOTempTimePeriodCount(int a) { return ChainLength(OgcWcsGetCO(a)->timePeriods); }
WcsTimePeriod* COgcWcs::OgcWcsGetCOTempTimePeriod(int a, int n) { return ChainAt(OgcWcsGetCO(a)->timePeriods, n); }
int COgcWcs::OgcWcsGetCORngNullIntervalCount(int a) {
    return ChainLength(OgcWcsGetCO(a)->rangeSet->nullIntervals);
}
WcsInterval* COgcWcs::OgcWcsGetCORngNullInterval(int a, int n) {
    return ChainAt(OgcWcsGetCO(a)->rangeSet->nullIntervals, n);
}
int COgcWcs::OgcWcsGetCORngAxisCount(int a) { return ChainLength(OgcWcsGetCO(a)->axes); }
WcsAxisDescription* COgcWcs::OgcWcsGetCORngAxis(int a, int n) { return ChainAt(OgcWcsGetCO(a)->axes, n); }

WcsInterval* COgcWcs::OgcWcsGetCORngAxisInt(int a, int x, int n) {
    // ChainAt would take a negative x as the first axis, so it is refused beforehand; the offering
    // index is then not checked either. A negative n still gives the first interval.
    WcsAxisDescription* axis = x < 0 ? nullptr : ChainAt(OgcWcsGetCO(a)->axes, x);
    return axis ? ChainAt(axis->intervals, n) : nullptr;
}

int COgcWcs::OgcWcsGetCOSDGridAxisNameCount(int a, int g) {
    return CountOf(OgcWcsGetCO(a)->grids, g, [](WcsGrid* r) { return CurlGetStrNodeCount(r->axisNames); });
}

int COgcWcs::OgcWcsGetCOSDGridOffsetVectorCount(int a, int g) {
    return CountOf(OgcWcsGetCO(a)->grids, g, [](WcsGrid* r) { return CurlGetStrNodeCount(r->offsetVectors); });
}

int COgcWcs::OgcWcsGetCORngAxisSingleCount(int a, int x) {
    return CountOf(OgcWcsGetCO(a)->axes, x,
                   [](WcsAxisDescription* r) { return CurlGetStrNodeCount(r->singleValues); });
}

// A negative x gives the longest interval chain among the axes, unlike OgcWcsGetCORngAxisInt,
// where it gives null.
int COgcWcs::OgcWcsGetCORngAxisIntCount(int a, int x) {
    return CountOf(OgcWcsGetCO(a)->axes, x, [](WcsAxisDescription* r) { return ChainLength(r->intervals); });
}
