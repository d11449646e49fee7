// Client of an OGC Web Coverage Service 1.0.0 (key-value requests): the
// capabilities, coverage descriptions and coverages, and the records the
// parsed documents are kept in. Every text is owned by its record (an absent
// value is null); chains end with a null next.
#pragma once

#include "geofetch/COgcBase.h"

// Filled from the Service element of a capabilities document. Everything is a plain text except
// keywords, a list of nodes, which has to be freed node by node and not as a text.
struct WcsServiceSection {
    char* name;
    char* label;
    char* description;
    xNodeStr_t* keywords;
    char* individualName;
    char* organisationName;
    char* positionName;
    char* voice;
    char* facsimile;
    char* deliveryPoint;
    char* city;
    char* administrativeArea;
    char* postalCode;
    char* country;
    char* electronicMailAddress;
    char* onlineResource;
    char* fees;
    char* accessConstraints;
};

// Values stay the document's own text; nothing is converted to numbers. The two corners of the box
// fill in order of arrival, each with its dimension attribute in dims1 or dims2. In base_test a
// first pos "-10" followed by " 40" gives pos1 "-10 40", a second gives pos2 "5", and a third
// leaves both corners as they are.
struct WcsCoverageBrief {
    char* index;
    char* version;
    char* updateSeq;
    char* name;
    char* description;
    char* label;
    char* srsName;
    char* pos1;
    char* dims1;
    char* pos2;
    char* dims2;
    char* timePos1;
    char* timePos2;
    xNodeStr_t* keywords;
    WcsCoverageBrief* next;
};

// Has the same corner and time members as the brief, but can be chained: an offering holds one
// chain for lonLatEnv and another for envelopes.
struct WcsEnvelope {
    char* srsName;
    char* pos1;
    char* dims1;
    char* pos2;
    char* dims2;
    char* timePos1;
    char* timePos2;
    WcsEnvelope* next;
};

// Axis names and offset vectors are lists of their own length, so both need a count per grid; the
// accessors take the offering and then the grid for that.
struct WcsGrid {
    char* rectified;
    char* dimension;
    char* srsName;
    char* low;
    char* high;
    xNodeStr_t* axisNames;
    char* origin;
    xNodeStr_t* offsetVectors;
    WcsGrid* next;
};

struct WcsTimePosition {
    char* position;
    char* frame;
    char* calendarEraName;
    char* indeterminatePosition;
    WcsTimePosition* next;
};

struct WcsTimePeriod {
    char* beginPosition;
    char* endPosition;
    char* timeResolution;
    char* beginFrame;
    char* beginCalendarEraName;
    char* beginIndeterminatePosition;
    WcsTimePeriod* next;
};

// Shared by the null intervals of a range set and the intervals of an axis, so a change here
// reaches both.
struct WcsInterval {
    char* min;
    char* max;
    char* res;
    WcsInterval* next;
};

struct WcsRangeSet {
    char* description;
    char* label;
    char* name;
    WcsInterval* nullIntervals;
    xNodeStr_t* nullSingleValues;
};

// An axis may give its values as single texts, as intervals or as both, so a reader has to look at
// both lists.
struct WcsAxisDescription {
    char* name;
    char* label;
    char* description;
    char* defaultValue;
    xNodeStr_t* singleValues;
    WcsInterval* intervals;
    WcsAxisDescription* next;
};

struct WcsCrsLists {
    xNodeStr_t* requestResponseCRSs;
    xNodeStr_t* requestCRSs;
    xNodeStr_t* responseCRSs;
    xNodeStr_t* nativeCRSs;
};

// Root of everything one offering owns: freeing an offering means walking each chain and list
// below it first. The index is a text here, unlike the int index of a WMS layer.
struct WcsCoverageOffering {
    char* index;
    char* version;
    char* updateSeq;
    char* description;
    char* name;
    char* label;
    WcsEnvelope* lonLatEnv;
    WcsEnvelope* envelopes;
    WcsGrid* grids;
    WcsTimePosition* timePositions;
    WcsTimePeriod* timePeriods;
    WcsRangeSet* rangeSet;
    WcsAxisDescription* axes;
    WcsCrsLists* crss;
    xNodeStr_t* formats;
    char* nativeFormat;
    xNodeStr_t* interpolations;
    char* defaultInterpolation;
    WcsCoverageOffering* next;
};

class COgcWcs : public COgcBase {
public:
    COgcWcs();
    ~COgcWcs() override;

    // Nothing to set up; the result is 1 whatever the state of the client.
    int OgcWcsInit() { return 1; }
    int OgcWcsCleanup();
    void OgcWcsCleanupNewCap();
    void OgcWcsCleanupDesCov();
    void OgcWcsCleanupCov();

    // Hands out the client's own pointer, not a copy, so the caller must not free it.
    char* OgcWcsGetCapFN() const { return m_pszCapFN; }
    char* OgcWcsGetDesCovFN() const { return m_pszDesCovFN; }
    char* OgcWcsGetCovFN() const { return m_pszCovFN; }
    char* OgcWcsGetVer() const { return m_pszVersion; }
    int OgcWcsGetCOBCount() const { return m_iCOBCount; }
    WcsServiceSection* OgcWcsGetCapSrvSecPtr() const { return m_pCapSrvSec; }
    int OgcWcsGetCOCount() const { return m_iCOCount; }
    int OgcWcsGetCovCount() const { return m_iCovCount; }
    void OgcWcsSetCapFN(const char* name);
    void OgcWcsSetDesCovFN(const char* name);
    void OgcWcsSetCovFN(const char* name);
    // An empty text leaves a null pointer in the member, which is how the version is cleared;
    // OgcBaseVersionPair then adds no pair to a request.
    void OgcWcsSetVer(const char* version) { OgcBaseStringHandler(&m_pszVersion, version); }

    // Leaves its results in m_pCapSrvSec and the brief chain, and reports failure by exception,
    // for instance when the document's version is not 1.0.0.
    void OgcWcsGetCap(const char* fromFile, const char* fromUrl, int schema, int validation);
    // When the answer comes from fromFile, names may be null with count 0, as in the version test.
    void OgcWcsDescribeCoverage(char** names, int count, const char* fromFile, int schema, int validation);
    void OgcWcsGetCoverage(const char* query);

    // Takes no position, so the client itself remembers where the walk stands; two walks over one
    // client disturb each other.
    WcsCoverageBrief* OgcWcsGetNextCOB();
    void OgcWcsGetNextCOBSkip(int n);

    // In this and the following accessors a selects the offering, g or x the grid or axis within
    // it, and n the record in that chain.
    WcsCoverageOffering* OgcWcsGetCO(int a);
    int OgcWcsGetCOSDLLECount(int a);
    WcsEnvelope* OgcWcsGetCOSDLLE(int a, int n);
    int OgcWcsGetCOSDGridCount(int a);
    WcsGrid* OgcWcsGetCOSDGrid(int a, int n);
    int OgcWcsGetCOTempTimePosCount(int a);
    WcsTimePosition* OgcWcsGetCOTempTimePos(int a, int n);
    int OgcWcsGetCOTempTimePeriodCount(int a);
    WcsTimePeriod* OgcWcsGetCOTempTimePeriod(int a, int n);
    int OgcWcsGetCORngNullIntervalCount(int a);
    WcsInterval* OgcWcsGetCORngNullInterval(int a, int n);
    int OgcWcsGetCORngAxisCount(int a);
    WcsAxisDescription* OgcWcsGetCORngAxis(int a, int n);
    WcsInterval* OgcWcsGetCORngAxisInt(int a, int x, int n);
    int OgcWcsGetCOSDGridAxisNameCount(int a, int g);
    int OgcWcsGetCOSDGridOffsetVectorCount(int a, int g);
    int OgcWcsGetCORngAxisSingleCount(int a, int x);
    int OgcWcsGetCORngAxisIntCount(int a, int x);

    char* m_pszCapFN;
    char* m_pszDesCovFN;
    char* m_pszCovFN;
    WcsServiceSection* m_pCapSrvSec;
    WcsCoverageBrief* m_pCOBHead;
    WcsCoverageBrief* m_pCOBCur;
    int m_iCOBCount;
    WcsCoverageOffering* m_pCOHead;
    int m_iCOCount;
    int m_iCovCount;

};
