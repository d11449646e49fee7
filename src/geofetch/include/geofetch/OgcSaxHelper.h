// Base classes of the SAX2 handlers that read OGC documents into client
// records: parse state, text helpers, version check, parser reports and the
// exception reports every OGC document may turn into.
#pragma once

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include <strings.h>

#include <string>

#include "geofetch/COgcBase.h"

class COgcWcs;

// Section and text-target codes shared by every handler.
enum OgcSaxShared {
    OGC_SEC_SRV_EXCEPTION = 100,
    OGC_SEC_EXCEPTION_REPORT = 101,
    OGC_EL_SRV_EXCEPTION_TEXT = 1000,
    OGC_EL_EXCEPTION_TEXT = 1001,
};

class COgcSaxHelper : public xercesc::DefaultHandler {
public:
    explicit COgcSaxHelper(COgcBase* client);
    ~COgcSaxHelper() override;
    COgcSaxHelper(const COgcSaxHelper&) = delete;
    COgcSaxHelper& operator=(const COgcSaxHelper&) = delete;

    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    // Collects the text of the current target element; it is handed over once,
    // when the element ends (or a child starts).
    void characters(const XMLCh* chars, const XMLSize_t length) override;

    static void AppendStrings(char** target, char* text, int trim, int comma);
    static void RemoveTrailingLfCrSpacesCommas(char* text, int len);
    // Splits text on blanks, tabs, line ends and commas: the first value joins
    // m_pCurNode, each further one gets a node of its own behind it.
    void ParseConcatenatedValues(char* text, int trim);
    // Appends a zeroed node behind *cur, or at the tail of *head when *cur is null.
    static void AddStringNode(xNodeStr_t** head, xNodeStr_t** cur);

    int m_iElement;
    int m_iSection;
    int m_iSubSection;
    int m_iListKind;
    char* m_pszDocVersion;
    char* m_pszDocUpdateSeq;
    xNodeStr_t* m_pCurNode;

    // Largest text one element may carry.
    static constexpr size_t kMaxElementText = 1u << 20;

protected:
    // Local element name, narrowed to ASCII (other characters become '?').
    struct Name {
        char text[128];
        explicit Name(const XMLCh* name);
        // Without case; the first letter decides most comparisons at once.
        bool Is(const char* n) const { return ((text[0] ^ n[0]) & ~0x20) == 0 && strcasecmp(text, n) == 0; }
        bool IsExact(const char* n) const;  // with case
    };

    // Appends the value of the first attribute whose local name equals name
    // (without case); 1 when there was one.
    int FindAttribute(const xercesc::Attributes& attrs, const char* name, char** target);
    int CheckVersion(const xercesc::Attributes& attrs, const char* const* accepted, const char* missing,
                     const char* unsupported);
    // Hands the collected text to DeliverText and empties it.
    void FlushText();
    virtual void DeliverText(char* text) = 0;
    // The exception-report events; true when the element was one of them.
    void ExceptionSectionSwitch(const Name& name);
    void ExceptionStart(const Name& name, const xercesc::Attributes& attrs);
    bool ExceptionText(char* text);
    bool ExceptionEnd(const Name& name);
    void Report(const char* text);

    COgcBase* m_pClient;
    std::basic_string<XMLCh> m_text;
};

class COgcWcsSaxHelper : public COgcSaxHelper {
public:
    explicit COgcWcsSaxHelper(COgcWcs* client);
    void GetAttributes(const xercesc::Attributes& attrs, const char* name, char** target);
    void HandleVersion(const xercesc::Attributes& attrs);

    COgcWcs* m_pOgcWcs;
    int m_iPosCount;
    int m_iTimePosCount;
};

// The WMS twin; its client is any COgcBase until the WMS client exists.
class COgcWmsSaxHelper : public COgcSaxHelper {
public:
    explicit COgcWmsSaxHelper(COgcBase* client);
    int GetAttributes(const xercesc::Attributes& attrs, const char* name, char** target);
    static int CheckStringNode(xNodeStr_t* head, const char* text);
    void HandleVersion(const xercesc::Attributes& attrs);
};
