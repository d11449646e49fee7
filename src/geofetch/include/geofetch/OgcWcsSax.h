// SAX2 handlers of WCS 1.0.0 documents: capabilities (service section and
// coverage offering briefs) and DescribeCoverage answers (coverage offerings).
#pragma once

#include "geofetch/COgcWcs.h"
#include "geofetch/OgcSaxHelper.h"

// Events of a capabilities document go straight into the client's records: startElement opens
// sections and records, and the collected text arrives through DeliverText. Even when a parse ends
// with an exception, records may already hang on the client.
class COgcWcsSaxCapHandler : public COgcWcsSaxHelper {
public:
    explicit COgcWcsSaxCapHandler(COgcWcs* client);
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;

    WcsCoverageBrief* m_pCurCOB;

protected:
    void DeliverText(char* text) override;
};

// The m_pCur pointers mark the records being filled; the client's offering chain owns them, so
// they must not be freed here.
class COgcWcsSaxDesCovHandler : public COgcWcsSaxHelper {
public:
    explicit COgcWcsSaxDesCovHandler(COgcWcs* client);
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;

    WcsCoverageOffering* m_pCurCO;
    WcsEnvelope* m_pCurEnv;
    WcsGrid* m_pCurGrid;
    WcsTimePosition* m_pCurTimePos;
    WcsTimePeriod* m_pCurTimePeriod;
    WcsAxisDescription* m_pCurAxis;
    WcsInterval* m_pCurInterval;

protected:
    // Gets an element's text in one call, however many pieces the parser sent.
    void DeliverText(char* text) override;

private:
    // Moves state to value when the element matches and it is not there yet.
    bool Switch(int& state, int value, bool match);
    void StartSwitches(const Name& name);
    void StartIntervalMember(const Name& name);
    void StartOffering(const Name& name, const xercesc::Attributes& attrs);
    void StartSpatial(const Name& name, const xercesc::Attributes& attrs);
    void StartTemporal(const Name& name, const xercesc::Attributes& attrs);
    void StartRangeSet(const Name& name);
    void StartLists(const Name& name, const xercesc::Attributes& attrs);
    // Yields the address of the member and not its value, because appending text replaces the
    // member's buffer.
    char** TextTarget();
};
