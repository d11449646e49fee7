// Shared parse state and text helpers of the OGC SAX handlers.
#include "geofetch/OgcSaxHelper.h"

#include <strings.h>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstring>
#include <new>

#include "geofetch/COgcWcs.h"

using namespace xercesc;

namespace {

// Turns parser text into a std::string in the local code page. Null input, or a failed conversion,
// becomes an empty string, and the buffer from transcode goes back through XMLString::release, as
// Xerces requires.
std::string Narrow(const XMLCh* text) {
    if (!text) return std::string();
    char* t = XMLString::transcode(text);
    std::string s = t ? t : "";
    XMLString::release(&t);
    return s;
}

// The copy comes from new[] and belongs to the caller, who frees it with delete[]. len excludes
// the terminator, which is added here.
char* NewText(const char* text, size_t len) {
    char* copy = new char[len + 1];
    memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}

// Commas count as separators just like white space, so "1,2" and "1 2" split the same way.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

}  // namespace

// Copies an XML name into the fixed text buffer for comparison with plain C strings. Characters
// from 128 up become '?', and a name longer than the buffer is cut; null gives an empty name.
COgcSaxHelper::Name::Name(const XMLCh* name) {
    size_t i = 0;
    if (name)
        for (; name[i] && i < sizeof text - 1; ++i) text[i] = name[i] < 128 ? static_cast<char>(name[i]) : '?';
    text[i] = 0;
}

bool COgcSaxHelper::Name::IsExact(const char* n) const { return strcmp(text, n) == 0; }

COgcSaxHelper::COgcSaxHelper(COgcBase* client)
    : m_iElement(0),
      m_iSection(0),
      m_iSubSection(0),
      m_iListKind(0),
      m_pszDocVersion(nullptr),
      m_pszDocUpdateSeq(nullptr),
      m_pCurNode(nullptr),
      m_pClient(client) {}

// Both strings were built by AppendStrings with new[]. The client and the current node are only
// pointed at and are not freed here.
COgcSaxHelper::~COgcSaxHelper() {
    delete[] m_pszDocVersion;
    delete[] m_pszDocUpdateSeq;
}

// Joins text onto a string owned by *target, replacing the buffer. "GIF" plus "PNG" gives "GIF,
// PNG" with comma set and "GIF PNG" without. *target must be null or come from new[]. With trim
// set, the caller's text is itself shortened.
void COgcSaxHelper::AppendStrings(char** target, char* text, int trim, int comma) {
    if (!target || !text || !*text) return;
    if (trim) RemoveTrailingLfCrSpacesCommas(text, static_cast<int>(strlen(text)));
    size_t add = strlen(text);
    if (!*target) {
        *target = NewText(text, add);
        return;
    }
    size_t old = strlen(*target);
    // The 3 extra bytes are for the comma, the space and the terminator: "GIF" and "PNG" need 3 +
    // 3 + 3 = 9.
    char* joined = new char[old + add + 3];
    memcpy(joined, *target, old);
    size_t at = old;
    if (comma) joined[at++] = ',';
    joined[at++] = ' ';
    memcpy(joined + at, text, add + 1);
    // The old buffer may go only now, after its content has been copied into joined.
    delete[] * target;
    *target = joined;
}

// Works back from position len - 1, overwriting with zeros until another character turns up: "10,
// \n" becomes "10". Tabs are not removed.
void COgcSaxHelper::RemoveTrailingLfCrSpacesCommas(char* text, int len) {
    if (!text) return;
    for (int i = len - 1; i >= 0; --i) {
        char c = text[i];
        if (c != ' ' && c != '\n' && c != '\r' && c != ',') break;
        text[i] = 0;
    }
}

// Splits a list of values over string nodes, one value each. "0 10,20" puts "0" in the current
// node and adds nodes for "10" and "20". Without a current node nothing is stored.
void COgcSaxHelper::ParseConcatenatedValues(char* text, int trim) {
    if (!text || !m_pCurNode) return;
    bool first = true;
    char* p = text;
    while (*p) {
        while (*p && IsSeparator(*p)) ++p;
        if (!*p) break;
        char* start = p;
        while (*p && !IsSeparator(*p)) ++p;
        // The separator is replaced by a terminator for the copy and then put back, so the
        // caller's text is whole again unless trimming changed it.
        char saved = *p;
        *p = 0;
        // The first value uses the node the caller prepared. Each later one gets a new node, and
        // m_pCurNode moves to it.
        if (!first) AddStringNode(nullptr, &m_pCurNode);
        AppendStrings(&m_pCurNode->text, start, trim, 0);
        first = false;
        *p = saved;
    }
}

// Adds an empty node and makes it current. With a current node it goes right after it: A, C with A
// current becomes A, B, C. Without one it goes to the end of the list at head.
void COgcSaxHelper::AddStringNode(xNodeStr_t** head, xNodeStr_t** cur) {
    if (!cur) return;
    xNodeStr_t* node = new xNodeStr_t{nullptr, nullptr};
    if (*cur) {
        // The new node takes over the successor first; otherwise the rest of the list would be cut
        // off.
        node->next = (*cur)->next;
        (*cur)->next = node;
    } else if (head) {
        // A list that already has nodes grows at its tail: nothing is lost.
        xNodeStr_t** link = head;
        while (*link) link = &(*link)->next;
        *link = node;
    } else {
        // With neither a current node nor a list there is nowhere to link the node, so it is freed
        // and *cur stays null.
        delete node;
        return;
    }
    *cur = node;
}

// A SAX parser may deliver the text of one element in several pieces, so they are collected here
// and handed over by FlushText. Text outside an element of interest, where m_iElement is 0, is
// dropped.
void COgcSaxHelper::characters(const XMLCh* chars, const XMLSize_t length) {
    if (m_iElement == 0 || length == 0) return;
    // Checked before appending, so the buffer never grows past the limit.
    if (m_text.size() + length > kMaxElementText)
        throw CCurlException("Error: XML element text is longer than 1 MiB");
    m_text.append(chars, length);
}

// Converts the collected text in one go, so a character split over two pieces is still converted
// whole, and passes it to DeliverText. It must run while m_iElement still names the element the
// text belongs to.
void COgcSaxHelper::FlushText() {
    if (m_text.empty()) return;
    char* text = XMLString::transcode(m_text.c_str());
    // Emptied before delivery, so even if DeliverText throws, this text cannot run into that of
    // the next element.
    m_text.clear();
    if (!text) return;
    try {
        if (m_iElement != 0) DeliverText(text);
    } catch (...) {
        // The transcoded buffer is released on this path too before the exception goes on.
        XMLString::release(&text);
        throw;
    }
    XMLString::release(&text);
}

// Searches by local name and stops at the first match. The value is appended to *target, not
// assigned, so existing text is kept. Returns 1 if the attribute exists, even with an empty value,
// and 0 otherwise.
int COgcSaxHelper::FindAttribute(const Attributes& attrs, const char* name, char** target) {
    const XMLSize_t n = attrs.getLength();
    for (XMLSize_t i = 0; i < n; ++i) {
        Name local(attrs.getLocalName(i));
        if (!local.Is(name)) continue;
        char* value = XMLString::transcode(attrs.getValue(i));
        AppendStrings(target, value, 0, 0);
        XMLString::release(&value);
        return 1;
    }
    return 0;
}

void COgcSaxHelper::Report(const char* text) {
    if (m_pClient) m_pClient->OgcBaseStatus(text);
}

// Reads the document's version and update sequence and accepts the version if it equals an entry
// of the null-terminated list, ignoring case. A missing or unlisted version is reported to the
// client and then ends the parse with an exception.
int COgcSaxHelper::CheckVersion(const Attributes& attrs, const char* const* accepted, const char* missing,
                                const char* unsupported) {
    FindAttribute(attrs, "version", &m_pszDocVersion);
    FindAttribute(attrs, "updatesequence", &m_pszDocUpdateSeq);
    if (!m_pszDocVersion || !*m_pszDocVersion) {
        Report(missing);
        throw CCurlException(missing);
    }
    for (; *accepted; ++accepted)
        if (strcasecmp(m_pszDocVersion, *accepted) == 0) return 1;
    char text[512];
    // The unsupported text serves as the format and must hold exactly one %s for the version. A
    // long version is cut to fit the buffer.
    snprintf(text, sizeof text, unsupported, m_pszDocVersion);
    Report(text);
    throw CCurlException(text);
}

namespace {

std::string ParserReport(const char* format, const SAXParseException& e) {
    char text[1024];
    // Line and column are cast to int to match %d, as Xerces uses a wider type. The temporary
    // strings live until snprintf returns.
    snprintf(text, sizeof text, format, Narrow(e.getMessage()).c_str(), static_cast<int>(e.getLineNumber()),
             static_cast<int>(e.getColumnNumber()), Narrow(e.getSystemId()).c_str());
    return text;
}

}  // namespace

// Tells both the status function and the message output, then returns, so parsing goes on.
void COgcSaxHelper::warning(const SAXParseException& e) {
    std::string text = ParserReport("Warning: SAX Parser: Message (%s), Line (%d), Column (%d), URI (%s).", e);
    Report(text.c_str());
    OgcInfoMsg(text.c_str());
}

void COgcSaxHelper::error(const SAXParseException& e) {
    std::string text = ParserReport("Error SAX Parser: Message (%s), Line (%d), Column (%d), URI (%s).", e);
    Report(text.c_str());
    OgcInfoMsg(text.c_str());
}

// Unlike warning and error, this throws after reporting, which stops the parse.
void COgcSaxHelper::fatalError(const SAXParseException& e) {
    std::string text = ParserReport("Fatal Error: SAX Parser: Message (%s), Line (%d), Column( %d), URI (%s).", e);
    Report(text.c_str());
    throw CCurlException(text.c_str());
}

// Enters an exception section when its root element appears. The current node is dropped so that
// later text cannot be added to a list from the section before.
void COgcSaxHelper::ExceptionSectionSwitch(const Name& name) {
    if (m_iSection != OGC_SEC_SRV_EXCEPTION && name.Is("ServiceExceptionReport")) {
        m_iSection = OGC_SEC_SRV_EXCEPTION;
        m_pCurNode = nullptr;
    }
    if (m_iSection != OGC_SEC_EXCEPTION_REPORT && name.Is("ExceptionReport")) {
        m_iSection = OGC_SEC_EXCEPTION_REPORT;
        m_pCurNode = nullptr;
    }
}

// Starts the message text in the client. For a code X and a locator Y the string becomes " Code= X
// Locator= Y", as AppendStrings puts a space before each added part. An absent attribute leaves
// its label without a value.
void COgcSaxHelper::ExceptionStart(const Name& name, const Attributes& attrs) {
    if (!m_pClient) return;
    if (m_iSection == OGC_SEC_SRV_EXCEPTION && name.Is("ServiceException")) {
        m_iElement = OGC_EL_SRV_EXCEPTION_TEXT;
        char code[] = " Code=", locator[] = " Locator=";
        AppendStrings(&m_pClient->m_pszSrvException, code, 0, 0);
        FindAttribute(attrs, "code", &m_pClient->m_pszSrvException);
        AppendStrings(&m_pClient->m_pszSrvException, locator, 0, 0);
        FindAttribute(attrs, "locator", &m_pClient->m_pszSrvException);
    } else if (m_iSection == OGC_SEC_EXCEPTION_REPORT && name.Is("Exception")) {
        char code[] = " Code=";
        AppendStrings(&m_pClient->m_pszExceptionReport, code, 0, 0);
        FindAttribute(attrs, "exceptionCode", &m_pClient->m_pszExceptionReport);
    } else if (m_iSection == OGC_SEC_EXCEPTION_REPORT && name.Is("ExceptionText")) {
        m_iElement = OGC_EL_EXCEPTION_TEXT;
    }
}

// Appends labelled text when the current element is an exception text and returns true; false
// tells the caller that the text is not for an exception.
bool COgcSaxHelper::ExceptionText(char* text) {
    if (!m_pClient) return false;
    if (m_iElement == OGC_EL_SRV_EXCEPTION_TEXT) {
        char label[] = "Service Exception Text=";
        AppendStrings(&m_pClient->m_pszSrvException, label, 0, 0);
        AppendStrings(&m_pClient->m_pszSrvException, text, 0, 0);
        return true;
    }
    if (m_iElement == OGC_EL_EXCEPTION_TEXT) {
        char label[] = "Exception Text=";
        AppendStrings(&m_pClient->m_pszExceptionReport, label, 0, 0);
        AppendStrings(&m_pClient->m_pszExceptionReport, text, 0, 0);
        return true;
    }
    return false;
}

// Leaves the section only on the end tag that matches the one that opened it. True means the tag
// was consumed here.
bool COgcSaxHelper::ExceptionEnd(const Name& name) {
    if ((m_iSection == OGC_SEC_SRV_EXCEPTION && name.Is("ServiceExceptionReport")) ||
        (m_iSection == OGC_SEC_EXCEPTION_REPORT && name.Is("ExceptionReport"))) {
        m_iSection = 0;
        m_pCurNode = nullptr;
        return true;
    }
    return false;
}

COgcWcsSaxHelper::COgcWcsSaxHelper(COgcWcs* client) : COgcSaxHelper(client), m_pOgcWcs(client), m_iPosCount(0), m_iTimePosCount(0) {}

void COgcWcsSaxHelper::GetAttributes(const Attributes& attrs, const char* name, char** target) {
    FindAttribute(attrs, name, target);
}

// The array ends in null because CheckVersion walks it without a count.
void COgcWcsSaxHelper::HandleVersion(const Attributes& attrs) {
    static const char* const accepted[] = {"1.0.0", nullptr};
    CheckVersion(attrs, accepted, "Error: The WCS_Capabilities Version number attribute is missing.",
                 "Error: OGC WCS version number (%s) is not supported. This WCS Client supports OGC WCS "
                 "version 1.0.0.");
}

COgcWmsSaxHelper::COgcWmsSaxHelper(COgcBase* client) : COgcSaxHelper(client) {}

int COgcWmsSaxHelper::GetAttributes(const Attributes& attrs, const char* name, char** target) {
    return FindAttribute(attrs, name, target);
}

// Looks for text in the list, ignoring case. Nodes without text are passed over, and null text or
// an empty list gives 0.
int COgcWmsSaxHelper::CheckStringNode(xNodeStr_t* head, const char* text) {
    if (!text) return 0;
    for (; head; head = head->next)
        if (head->text && strcasecmp(head->text, text) == 0) return 1;
    return 0;
}

// Each version listed here should also be named in the message below, which is what the user sees
// on a mismatch.
void COgcWmsSaxHelper::HandleVersion(const Attributes& attrs) {
    static const char* const accepted[] = {"1.1.1", "1.3.0", nullptr};
    CheckVersion(attrs, accepted, "Error: The WMS Capabilities Version number attribute is missing.",
                 "Error: OGC WMS version number (%s) is not supported. This WMS Client supports OGC WMS "
                 "version 1.1.1 and 1.3.0.");
}
