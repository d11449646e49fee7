// Base of the OGC service clients: a transfer engine that splits service URLs,
// normalises response content types and parses XML answers with a SAX2 reader.
#pragma once

#include <xercesc/sax2/DefaultHandler.hpp>

#include <initializer_list>
#include <string>
#include <utility>

#include "netfetch/CCurl.h"

// 1 once the XML platform has been initialised by a parse; the module's load
// entry clears it.
extern int g_iOgcBaseSaxInitialized;

// The module registers its bridges to the language at load; without them
// status reports go nowhere and informational messages are dropped.
typedef void (*OgcInfoMsgFunc)(const char* text);
void OgcRegisterCallbacks(CurlStatusCallback callback, OgcInfoMsgFunc info);

// Status callback of every OGC client (installed by the constructors).
int OgcCallback(const char* name, unsigned long data, const char* text, xProgressValues* progress);
// Informational message (parser warnings and errors).
void OgcInfoMsg(const char* text);

// A document beyond the parse bounds (entity expansion, nesting depth): the
// request that parsed it keeps nothing of it.
class COgcParseLimit : public CCurlException {
public:
    using CCurlException::CCurlException;
};

class COgcBase : public CCurl {
public:
    COgcBase();
    ~COgcBase() override;

    void OgcBaseCleanUpCharArray(char** p);
    void OgcBaseStringHandler(char** p, const char* text);
    void CurlHttpParseContentType() override;
    void OgcBaseParseURL(const char* url);
    int OgcBaseFileExistsCheck(const char* file, const char* msg);
    void OgcBaseServerErrorCheck();
    // localDocument: the file was named by the user, not downloaded, so the
    // grammars it names may also be local files.
    void OgcBaseParse(xercesc::DefaultHandler* handler, const char* file, int schema, int validation,
                      bool localDocument = false);

    // Status reports to the client's callback, one per text; the answer is not used.
    void OgcBaseStatus(const char* text, const char* text2 = nullptr);
    // Fill the request and file-name buffers; longer texts are refused.
    void OgcBaseSetRequest(const char* text);
    void OgcBaseSetFileName(const char* text);
    // Version pair "Version=<v>&" for a request, empty when the version was cleared.
    std::string OgcBaseVersionPair() const;

    // Steps the clients' requests share.
    // Sets owned texts to their first values; on failure none is kept.
    void OgcBaseInitTexts(std::initializer_list<std::pair<char**, const char*>> texts);
    // The query text becomes the engine's query (through the request buffer).
    void OgcBaseSetQuery(const char* query);
    // Fetches the URL built from the engine's parts into fileName and checks
    // that a file arrived; its name ends up in m_szFileName.
    void OgcBaseFetch(const char* fileName, const char* noFileText, const char* missingText,
                      const char* writtenText);
    // Throws the HTML error text when the answer was an HTML page.
    void OgcBaseCheckHtml();
    bool OgcBaseAnswerIsXml() const;
    // Parses a file the user named.
    void OgcBaseParseLocal(xercesc::DefaultHandler* handler, const char* file, const char* statusText, int schema,
                           int validation);
    // Stores the answer to a complete URL in fileName, unparsed.
    void OgcBaseFetchUrl(const char* url, const char* fileName);
    // GetCapabilities of the service ("WCS", "WMS") with the handler: asks the
    // server (answer in capFN), or parses fromFile; then stores the answer of
    // fromUrl unparsed. False when fromUrl was fetched.
    bool OgcBaseGetCap(xercesc::DefaultHandler* handler, const char* service, const char* capFN,
                       const char* fromFile, const char* fromUrl, int schema, int validation);

    char* m_pszSrvException;
    char* m_pszExceptionReport;
    char m_szRequest[4096];
    char m_szFileName[1024];
    char* m_pszVersion;
};

// True when the FORMAT value of a key-value query names an XML format.
bool OgcFormatIsXml(const char* query);
