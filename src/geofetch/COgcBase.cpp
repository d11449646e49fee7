// The OGC base client: URL split, content-type normalisation, checks and the
// XML parse driver with its entity and expansion guards.
#include "geofetch/COgcBase.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/URLInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/ContentHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLURL.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace xercesc;

// Becomes 1 only after XMLPlatformUtils::Initialize has returned. If that call throws, the flag
// stays 0 and the next parse tries again.
int g_iOgcBaseSaxInitialized = 0;

namespace {

// Both callbacks belong to the process, not to one client object, so registering new ones affects
// every client. Null means that nobody listens.
CurlStatusCallback g_pfnOgcCallback = nullptr;
OgcInfoMsgFunc g_pfnOgcInfoMsg = nullptr;

// Converts Xerces text to the local code page and frees the transcoded buffer. Null gives an empty
// string, and max counts bytes after the conversion, not characters.
std::string Narrow(const XMLCh* text, size_t max = std::string::npos) {
    if (!text) return std::string();
    char* t = XMLString::transcode(text);
    std::string s = t ? t : "";
    XMLString::release(&t);
    if (s.size() > max) s.resize(max);
    return s;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// Resolves the grammars a parse may load and nothing else: the document's
// external DTD subset when DTD validation is asked for, schema grammars when
// schema checking is, over http or https (and from local files for a
// document the user named). Every other entity resolves to nothing, so an
// entity cannot read local files or reach the network.
class OgcEntityGuard : public XMLEntityResolver, public DefaultHandler {
public:
    OgcEntityGuard(int schema, int validation, bool localDocument)
        : m_schema(schema), m_validation(validation), m_local(localDocument) {}

    // Reaches this class because it is also the reader's lexical handler. The reader reports the
    // DOCTYPE before it asks for the external subset, so the system id is known by the time
    // resolveEntity needs it.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const systemId) override {
        m_dtd = systemId ? systemId : u"";
        m_haveDtd = systemId && *systemId;
    }

    InputSource* resolveEntity(XMLResourceIdentifier* id) override {
        bool wanted = false;
        switch (id->getResourceIdentifierType()) {
            case XMLResourceIdentifier::ExternalEntity:
                // The external DTD subset and ordinary external entities arrive under the same
                // resource type. The system id from the DOCTYPE is what tells them apart, so any
                // other id is turned away even when validation is on.
                wanted = (m_validation == 1 || m_validation == 2) && m_haveDtd && id->getSystemId() &&
                         XMLString::equals(id->getSystemId(), m_dtd.c_str());
                break;
            case XMLResourceIdentifier::SchemaGrammar:
            case XMLResourceIdentifier::SchemaImport:
            case XMLResourceIdentifier::SchemaInclude:
            case XMLResourceIdentifier::SchemaRedefine:
                wanted = m_schema != 0;
                break;
            default:
                break;
        }
        if (wanted && id->getSystemId()) {
            InputSource* src = Source(id->getSystemId(), id->getBaseURI());
            if (src) return src;
        }
        // Returns an empty source and not null, so the entity expands to nothing and the parse
        // goes on. The reader takes over the source object, but the static byte stays ours, hence
        // the false for adopting the buffer.
        static const XMLByte empty[1] = {0};
        return new MemBufInputSource(empty, 0, "", false);
    }

private:
    InputSource* Source(const XMLCh* systemId, const XMLCh* baseUri) {
        std::string sys = Narrow(systemId);
        std::string base = Narrow(baseUri);
        bool remote = StartsWithNoCase(sys, "http://") || StartsWithNoCase(sys, "https://");
        // A colon ahead of the first slash counts as a scheme too. In "urn:x" it is at 3 and there
        // is no slash, so the test holds; in "a/b:c" the slash comes first, and in "types.xsd"
        // both searches return npos, so neither has a scheme.
        bool hasScheme = sys.find("://") != std::string::npos || sys.find(':') < sys.find('/');
        if (remote) return new URLInputSource(systemId);
        if (hasScheme && !StartsWithNoCase(sys, "file://")) return nullptr;
        bool remoteBase = StartsWithNoCase(base, "http://") || StartsWithNoCase(base, "https://");
        // A relative id in a grammar that came over http is joined with that grammar's address, so
        // a schema can include its neighbours. The scheme is checked again on the joined result,
        // since that is what will be opened.
        if (remoteBase && !StartsWithNoCase(sys, "file://")) {
            XMLURL url(baseUri, systemId);
            std::string full = Narrow(url.getURLText());
            if (!StartsWithNoCase(full, "http://") && !StartsWithNoCase(full, "https://")) return nullptr;
            return new URLInputSource(url);
        }
        // From here on the id means a local file, which only a document the user named may refer
        // to.
        if (!m_local) return nullptr;
        if (StartsWithNoCase(sys, "file://")) return new URLInputSource(systemId);
        return new LocalFileInputSource(baseUri, systemId);
    }

    int m_schema, m_validation;
    bool m_local;
    std::basic_string<XMLCh> m_dtd;
    bool m_haveDtd = false;
};

// Stands between the reader and a handler and bounds what a small document
// can make the parse do. Every character and attribute value the reader
// delivers beyond the document's own size was produced by entity expansion
// (or DTD defaults), so that surplus is capped: a fixed amount, or a multiple
// of the document's size, whichever is lower. Elements nest at most
// kMaxDepth deep: the reader's namespace lookup walks the open elements, so
// deeper documents would parse in quadratic time.
class OgcParseBounds : public ContentHandler {
public:
    static constexpr unsigned kMaxDepth = 2048;
    // 32 times 2^20, that is 33,554,432.
    static constexpr unsigned long long kMaxExpansion = 32ull << 20;  // characters
    static constexpr unsigned long long kExpansionPerByte = 10;

    // A document of 1,000 bytes may deliver 1,000 + 10,000 = 11,000 characters. From about 3.36
    // million bytes on, ten times the size exceeds the fixed amount, so 33,554,432 is added
    // instead. A size of 0 gives a limit of 0, and the first character delivered ends the parse.
    OgcParseBounds(ContentHandler* next, unsigned long long documentSize)
        : m_next(next),
          m_limit(documentSize + std::min(kMaxExpansion, kExpansionPerByte * documentSize)) {}

    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        // Counts before passing on, so the handler never sees the text that crosses the limit.
        Count(length);
        m_next->characters(chars, length);
    }
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
        Count(length);
        m_next->ignorableWhitespace(chars, length);
    }
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const Attributes& attrs) override {
        // The root element is depth 1, so level 2048 still passes and level 2049 throws.
        if (++m_depth > kMaxDepth)
            throw COgcParseLimit(
                ("Error: XML elements are nested deeper than " + std::to_string(kMaxDepth) + " levels").c_str());
        // Default values from the DTD are in this list as well, so a short tag that brings in long
        // defaults is charged in full.
        for (XMLSize_t i = 0, n = attrs.getLength(); i < n; ++i) Count(XMLString::stringLen(attrs.getValue(i)));
        m_next->startElement(uri, localname, qname, attrs);
    }
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override {
        --m_depth;
        m_next->endElement(uri, localname, qname);
    }
    // This and the following events carry no counted text and go straight to the handler.
    void endDocument() override { m_next->endDocument(); }
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
        m_next->processingInstruction(target, data);
    }
    void setDocumentLocator(const Locator* const locator) override { m_next->setDocumentLocator(locator); }
    void startDocument() override { m_next->startDocument(); }
    void startPrefixMapping(const XMLCh* const prefix, const XMLCh* const uri) override {
        m_next->startPrefixMapping(prefix, uri);
    }
    void endPrefixMapping(const XMLCh* const prefix) override { m_next->endPrefixMapping(prefix); }
    void skippedEntity(const XMLCh* const name) override { m_next->skippedEntity(name); }

private:
    // Compares XMLCh units with a limit based on bytes. In UTF-8 one byte yields at most one unit:
    // an ASCII letter is 1 to 1, a four-byte character becomes 2. Without expansion the total
    // therefore stays within the document's size.
    void Count(unsigned long long n) {
        m_delivered += n;
        if (m_delivered > m_limit)
            throw COgcParseLimit("Error: XML entity expansion exceeds the limit for this document");
    }

    // Not owned; the handler has to outlive the parse.
    ContentHandler* m_next;
    unsigned long long m_limit;
    unsigned long long m_delivered = 0;
    unsigned m_depth = 0;
};

// Releases the XML text made by XMLString::transcode.
struct XText {
    XMLCh* x;
    explicit XText(const char* s) : x(XMLString::transcode(s)) {}
    ~XText() { XMLString::release(&x); }
};

}  // namespace

// Replaces both functions at once; passing null for one switches it off.
void OgcRegisterCallbacks(CurlStatusCallback callback, OgcInfoMsgFunc info) {
    g_pfnOgcCallback = callback;
    g_pfnOgcInfoMsg = info;
}

int OgcCallback(const char* name, unsigned long data, const char* text, xProgressValues* progress) {
    // Without a name or a registered function the result is 1; otherwise the callback's own result
    // is returned.
    if (!name || !*name || !g_pfnOgcCallback) return 1;
    return g_pfnOgcCallback(name, data, text, progress);
}

void OgcInfoMsg(const char* text) {
    if (g_pfnOgcInfoMsg) g_pfnOgcInfoMsg(text);
}

// Looks through the parameters for the first one named format and decides by its value alone;
// later ones are not read. The query is expected without its question mark, because a name is
// matched only at the start or right after an ampersand.
bool OgcFormatIsXml(const char* query) {
    if (!query) return false;
    std::string q = query;
    size_t pos = 0;
    // Each round moves pos past the next ampersand. The last parameter ends at q.size(), which
    // puts pos one beyond it and ends the loop.
    while (pos <= q.size()) {
        size_t end = q.find('&', pos);
        if (end == std::string::npos) end = q.size();
        // The comparison begins at the parameter's first letter, so "outputformat=" does not
        // match.
        if (end - pos >= 7 && strncasecmp(q.c_str() + pos, "format=", 7) == 0) {
            // Lower case, "%2B" decoded.
            std::string value;
            for (size_t i = pos + 7; i < end; ++i) {
                // Only this escape is decoded: "GML%2BXML" becomes "gml+xml". The test for i + 2
                // keeps the look-ahead inside the parameter, so a "%2" cut off at its end is
                // copied as it stands.
                if (q[i] == '%' && i + 2 < end && q[i + 1] == '2' && (q[i + 2] == 'B' || q[i + 2] == 'b')) {
                    value += '+';
                    i += 2;
                } else {
                    value += static_cast<char>(tolower(static_cast<unsigned char>(q[i])));
                }
            }
            return value.find("xml") != std::string::npos || value.find("gml") != std::string::npos;
        }
        pos = end + 1;
    }
    return false;
}

COgcBase::COgcBase()
    : m_pszSrvException(nullptr), m_pszExceptionReport(nullptr), m_szRequest{}, m_szFileName{},
      m_pszVersion(nullptr) {}

COgcBase::~COgcBase() {
    OgcBaseCleanUpCharArray(&m_pszSrvException);
    OgcBaseCleanUpCharArray(&m_pszExceptionReport);
    OgcBaseCleanUpCharArray(&m_pszVersion);
}

void COgcBase::OgcBaseCleanUpCharArray(char** p) { CurlCleanUpCharArray(p); }

void COgcBase::OgcBaseStringHandler(char** p, const char* text) { CurlStringHandler(p, text); }

// Lets the base class parse the header first, then shortens the type to one word: "text/html"
// becomes "html". Xml is tried first, so "application/xhtml+xml" counts as xml. OgcBaseCheckHtml
// relies on this, as it compares with exactly "html".
void COgcBase::CurlHttpParseContentType() {
    CCurl::CurlHttpParseContentType();
    const char* ct = CurlGetRspContentType();
    if (!ct) return;
    int len = static_cast<int>(strlen(ct));
    const char* candidate = CurlFindStringEndIdx(len, ct, "xml", 0) > 0    ? "xml"
                            : CurlFindStringEndIdx(len, ct, "html", 0) > 0 ? "html"
                                                                          : nullptr;
    if (candidate && strcasecmp(ct, candidate) != 0) CurlSetRspParsedContentType(candidate);
}

// Splits the query at the last of service, request and version. Other parameters before that point
// become the query prefix, those after it the suffix, and the three themselves are dropped because
// each request adds its own. For "map=a&service=WMS&request=GetMap&style=b" the prefix is "map=a"
// and the suffix "style=b".
void COgcBase::OgcBaseParseURL(const char* url) {
    CurlParseURL(url);
    const char* q = strchr(url, '?');
    if (!q) throw CCurlException("Error: url does not contain a ? cannot locate a path in url");
    const int len = static_cast<int>(strlen(url));
    const int start = static_cast<int>(q - url) + 1;
    // Nothing follows the question mark, so prefix and suffix are left as they were.
    if (start >= len) return;
    // Turns the end index of a match into the index where the name begins. A name that is absent
    // gets start - 1, which is below every i, so it matches no parameter and does not delay the
    // switch to the suffix.
    auto position = [&](const char* name) {
        int e = CurlFindStringEndIdx(len, url, name, start);
        return e > 0 ? e - static_cast<int>(strlen(name)) : start - 1;
    };
    const int ps = position("service="), pr = position("request="), pv = position("version=");
    std::string prefix, suffix;
    // Each count is also a flag: 0 means that side is not being filled, 1 that it is active but
    // empty, and more that something was added, so an ampersand is due first.
    int prefixCount = 1, suffixCount = 0;
    for (int i = start; i < len;) {
        // Happens once, at the last of the three names. If none of them is present, it happens at
        // the first parameter and everything goes into the suffix.
        if (suffixCount == 0 && i >= ps && i >= pr && i >= pv) {
            prefixCount = 0;
            suffixCount = 1;
        }
        const char* amp = strchr(url + i, '&');
        int end = amp ? static_cast<int>(amp - url) : len;
        if (i != ps && i != pr && i != pv) {
            std::string& side = prefixCount ? prefix : suffix;
            int& count = prefixCount ? prefixCount : suffixCount;
            if (count > 1) side += "&";
            side.append(url + i, end - i);
            ++count;
        }
        i = end + 1;
    }
    // A cut parameter list would send another request.
    if (prefix.size() > 1023 || suffix.size() > 1023) throw CCurlException("Error: Request url is too long");
    CurlSetQueryPrefix(prefix.c_str());
    CurlSetQuerySuffix(suffix.c_str());
}

// Returns 0 or throws, so callers need not look at the result. A null name counts as missing. The
// message goes to the status callback before the throw, and snprintf cuts it at 1,023 characters.
int COgcBase::OgcBaseFileExistsCheck(const char* file, const char* msg) {
    if (file && access(file, F_OK) == 0) return 0;
    char text[1024];
    snprintf(text, sizeof text, "%s  file: (%s)", msg ? msg : "", file ? file : "");
    OgcBaseStatus(text);
    throw CCurlException(text);
}

// Turns an error text stored in one of the two members into an exception. If both are set, the
// service exception is the one reported; if neither is, the call does nothing.
void COgcBase::OgcBaseServerErrorCheck() {
    char text[1024];
    if (m_pszSrvException)
        snprintf(text, sizeof text, "Error: Remote OGC server returned a service exception: (%s)",
                 m_pszSrvException);
    else if (m_pszExceptionReport)
        snprintf(text, sizeof text, "Error: Remote OGC server returned a exception report: (%s)",
                 m_pszExceptionReport);
    else
        return;
    OgcBaseStatus(text);
    throw CCurlException(text);
}

void COgcBase::OgcBaseStatus(const char* text, const char* text2) {
    CurlIssueCallback(text, nullptr);
    if (text2) CurlIssueCallback(text2, nullptr);
}

// The length is checked before the buffer is touched, so a text that is too long leaves the old
// request in place. One byte stays free for the terminator. The text must not lie in m_szRequest
// itself, since the buffer is cleared before the copy.
void COgcBase::OgcBaseSetRequest(const char* text) {
    if (!text) text = "";
    if (strlen(text) >= sizeof m_szRequest) throw CCurlException("Error: Request url is too long");
    memset(m_szRequest, 0, sizeof m_szRequest);
    memcpy(m_szRequest, text, strlen(text));
}

// Follows the same rules as OgcBaseSetRequest, for the file name buffer: check first, then clear
// and copy, and never pass the buffer itself.
void COgcBase::OgcBaseSetFileName(const char* text) {
    if (!text) text = "";
    if (strlen(text) >= sizeof m_szFileName) throw CCurlException("Error: Filename is too long");
    memset(m_szFileName, 0, sizeof m_szFileName);
    memcpy(m_szFileName, text, strlen(text));
}

// Ends in an ampersand so that the next parameter can follow directly. Without a version the
// result is empty, and the request simply carries none.
std::string COgcBase::OgcBaseVersionPair() const {
    if (!m_pszVersion || !*m_pszVersion) return std::string();
    return std::string("Version=") + m_pszVersion + "&";
}

// Events run from the reader through OgcParseBounds to the handler, while errors go to the handler
// directly. OgcEntityGuard answers requests for other resources. Failures of the XML library leave
// as CCurlException, so callers deal with one kind.
void COgcBase::OgcBaseParse(DefaultHandler* handler, const char* file, int schema, int validation,
                            bool localDocument) {
    try {
        if (!g_iOgcBaseSaxInitialized) {
            XMLPlatformUtils::Initialize();
            g_iOgcBaseSaxInitialized = 1;
        }
        struct stat st {};
        // The size on disk is the basis for the expansion limit, so it has to be known before the
        // reader starts.
        const unsigned long long size = file && stat(file, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
        OgcParseBounds bounds(handler, size);
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager));
        // The reader keeps plain pointers to bounds, guard and limits and does not own them, so
        // all three must live until parse returns.
        reader->setContentHandler(&bounds);
        reader->setErrorHandler(handler);
        // With fgXercesDynamic on, a document without a DTD passes unchecked; with it off, a
        // missing DTD is a validation error. Values other than 0, 1 and 2 leave the reader's
        // defaults, and the guard then supplies no external DTD.
        switch (validation) {
            case 0:
                reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
                reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
                reader->setFeature(XMLUni::fgXercesDynamic, false);
                OgcBaseStatus("XML DTD validation is off. ");
                break;
            case 1:
                reader->setFeature(XMLUni::fgXercesLoadExternalDTD, true);
                reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
                reader->setFeature(XMLUni::fgXercesDynamic, true);
                OgcBaseStatus("XML DTD validation is on, if DTD is present. ");
                break;
            case 2:
                reader->setFeature(XMLUni::fgXercesLoadExternalDTD, true);
                reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
                reader->setFeature(XMLUni::fgXercesDynamic, false);
                OgcBaseStatus("XML DTD validation is on. ");
                break;
            default:
                break;
        }
        if (schema == 0) {
            reader->setFeature(XMLUni::fgXercesSchema, false);
            reader->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
            OgcBaseStatus("XML Schema validation is off. ");
        } else if (schema == 1) {
            reader->setFeature(XMLUni::fgXercesSchema, true);
            reader->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
            OgcBaseStatus("XML Schema validation is on. ");
        } else {
            reader->setFeature(XMLUni::fgXercesSchema, true);
            reader->setFeature(XMLUni::fgXercesSchemaFullChecking, true);
            OgcBaseStatus("XML Full Schema validation is on. ");
        }
        OgcEntityGuard guard(schema, validation, localDocument);
        SecurityManager limits;
        // Limits how often entities are expanded, while OgcParseBounds limits how much text comes
        // out. Both are needed: a few expansions of one very long entity would stay under this
        // count.
        limits.setEntityExpansionLimit(50000);
        // Stops the parser from opening a resource on its own when the resolver supplies none.
        reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        // The factory's reader is the implementation, which takes the resolver
        // that is told what kind of resource is asked for.
        auto* impl = dynamic_cast<SAX2XMLReaderImpl*>(reader.get());
        // Without this type the resolver cannot be installed, so the parse is refused and not run
        // without the guard.
        if (!impl) throw CCurlException("Error: XML parse error", "no entity resolution control");
        impl->setXMLEntityResolver(&guard);
        // Needed for startDTD: without it the guard would never learn the DTD's system id and
        // would refuse the external subset too.
        reader->setLexicalHandler(&guard);
        reader->setProperty(XMLUni::fgXercesSecurityManager, &limits);
        // A local file, never a system id: a name that looks like a URL is
        // not fetched.
        XText name(file ? file : "");
        LocalFileInputSource source(name.x);
        reader->parse(source);
    } catch (const CCurlException&) {
        // Keeps the text of exceptions that are already of the client's kind; the last clause
        // would otherwise replace it with "unknown parse error".
        throw;
    } catch (const XMLException& e) {
        // Cuts the library's message to 255 bytes.
        throw CCurlException("Error: XML parse error", Narrow(e.getMessage(), 255).c_str());
    } catch (const SAXException& e) {
        throw CCurlException("Error: SAX parse error", Narrow(e.getMessage(), 255).c_str());
    } catch (...) {
        throw CCurlException("Error: unknown parse error");
    }
    // An error report from the server is usually well-formed XML and parses without complaint, so
    // the stored error texts are checked after the parse.
    OgcBaseServerErrorCheck();
}

// Sets all the texts or none. On a failure every listed pointer is released, including those not
// reached yet, so each must be null or hold a text of its own before the call.
void COgcBase::OgcBaseInitTexts(std::initializer_list<std::pair<char**, const char*>> texts) {
    try {
        for (const auto& t : texts) OgcBaseStringHandler(t.first, t.second);
    } catch (...) {
        for (const auto& t : texts) OgcBaseCleanUpCharArray(t.first);
        throw;
    }
}

// Uses m_szRequest as a length-checked buffer on the way to CurlSetQuery. The buffer is wiped
// right after, so the query must have been copied by then.
void COgcBase::OgcBaseSetQuery(const char* query) {
    OgcBaseSetRequest(query);
    CurlSetQuery(m_szRequest);
    memset(m_szRequest, 0, sizeof m_szRequest);
}

// Expects the query to be set already, as OgcBaseGetCap does through OgcBaseSetQuery. It builds
// the full address in m_szRequest, sends it and leaves the name of the answer file in m_szFileName
// for the parse.
void COgcBase::OgcBaseFetch(const char* fileName, const char* noFileText, const char* missingText,
                            const char* writtenText) {
    CurlSetFileNameHttpGetRsp(fileName);
    CurlBuildUrlRq(m_szRequest, sizeof m_szRequest);
    OgcBaseStatus("Sending Http Get Request: ", m_szRequest);
    CurlProcessRequest(m_szRequest, RQ_HTTP_GET);
    // Asks for the name again after the request. A null or empty name means that no answer was
    // written, which is reported apart from a name whose file is missing.
    const char* answer = CurlGetFileNameHttpGetRsp();
    if (!answer || !*answer) throw CCurlException(noFileText);
    OgcBaseFileExistsCheck(answer, missingText);
    OgcBaseSetFileName(answer);
    OgcBaseStatus(writtenText, m_szFileName);
}

// Throws if the answer is a web page, using the message found in the page or, if there is none, a
// general text. Any other content type, or none, passes.
void COgcBase::OgcBaseCheckHtml() {
    const char* ct = CurlGetRspContentType();
    if (!ct || strcasecmp(ct, "html") != 0) return;
    char text[512];
    CurlHttpGetHtmlErrorMsg(text, sizeof text);
    if (text[0]) throw CCurlException(text);
    throw CCurlException("Error: Http Get did not succeed. See the HTML file for information.");
}

bool COgcBase::OgcBaseAnswerIsXml() const {
    const char* ct = CurlGetRspContentType();
    return ct && CurlFindStringEndIdx(static_cast<int>(strlen(ct)), ct, "xml", 0) > 0;
}

// The final true marks the document as local, which lets its DTD or schemas come from local files.
// The existence check runs before the parse, so a wrong path is reported by name and not as an XML
// error.
void COgcBase::OgcBaseParseLocal(DefaultHandler* handler, const char* file, const char* statusText, int schema,
                                 int validation) {
    OgcBaseSetFileName(file);
    OgcBaseSetRequest(file);
    OgcBaseFileExistsCheck(file, "Error: File does not exist.");
    OgcBaseStatus(statusText, file);
    OgcBaseParse(handler, m_szFileName, schema, validation, true);
}

// Only fetches. An answer without a file shows up in the status text and is not an error here, so
// the caller has to check it before parsing.
void COgcBase::OgcBaseFetchUrl(const char* url, const char* fileName) {
    OgcBaseSetRequest(url);
    CurlSetQuery(m_szRequest);
    CurlSetFileNameHttpGetRsp(fileName);
    OgcBaseStatus("Sending Http Get Request: ", url);
    CurlProcessRequest(url, RQ_HTTP_GET);
    const char* answer = CurlGetFileNameHttpGetRsp();
    OgcBaseStatus("url response written to: ", answer ? answer : "");
}

// Returns true when the capabilities have been parsed, and false when an answer from fromUrl was
// fetched but still has to be parsed by the caller. With neither a file nor a url, the server is
// asked. With both, the file is parsed first, then the url is fetched and the result is false.
bool COgcBase::OgcBaseGetCap(DefaultHandler* handler, const char* service, const char* capFN, const char* fromFile,
                             const char* fromUrl, int schema, int validation) {
    // The status function may set another file name while the parse runs.
    const std::string capName = capFN ? capFN : "";
    memset(m_szRequest, 0, sizeof m_szRequest);
    memset(m_szFileName, 0, sizeof m_szFileName);
    // With a version of 1.3.0 and the service WMS this gives
    // "Version=1.3.0&Service=WMS&Request=GetCapabilities". It is set in all three cases, although
    // only the request to the server builds its address from it.
    OgcBaseSetQuery((OgcBaseVersionPair() + "Service=" + service + "&Request=GetCapabilities").c_str());
    bool hasFile = fromFile && *fromFile, hasUrl = fromUrl && *fromUrl;
    if (!hasFile && !hasUrl) {
        OgcBaseFetch(capName.c_str(), "Error: failed to get a capabilities doc",
                     "Error: Get Capabilities request failed to retrieve an xml file.",
                     "Get Capabilites response written to: ");
        // Must come before the parse: an error page would otherwise surface as an XML error and
        // hide the server's own message.
        OgcBaseCheckHtml();
        OgcBaseStatus("Parsing GetCapabilities XML doc...");
        OgcBaseParse(handler, m_szFileName, schema, validation);
    }
    if (hasFile)
        OgcBaseParseLocal(handler, fromFile, "Parsing capabilities from an existing XML file:", schema, validation);
    if (!hasUrl) return true;
    OgcBaseFetchUrl(fromUrl, capName.c_str());
    return false;
}
