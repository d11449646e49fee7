// Configuration XML store over the Xerces-C DOM parser and serializer.
#include "dcmkit/nrlxml.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace xercesc;

namespace {

// 8-bit text to document characters; owns the transcoded copy.
class XStr {
public:
    explicit XStr(const char *s) : m_p(XMLString::transcode(s ? s : "")) {}
    ~XStr() { XMLString::release(&m_p); }
    XStr(const XStr &) = delete;
    XStr &operator=(const XStr &) = delete;
    const XMLCh *x() const { return m_p; }

private:
    XMLCh *m_p;
};

// Document characters to 8-bit text.
std::string narrow(const XMLCh *s)
{
    if (!s)
        return {};
    char *p = XMLString::transcode(s);
    std::string out = p ? p : "";
    XMLString::release(&p);
    return out;
}

void fmt(char *msg, int size, const char *f, ...) __attribute__((format(printf, 3, 4)));
void fmt(char *msg, int size, const char *f, ...)
{
    if (!msg || size <= 0)
        return;
    va_list ap;
    va_start(ap, f);
    vsnprintf(msg, size_t(size), f, ap);
    va_end(ap);
}

void clear(char *buf, int size)
{
    if (buf && size > 0)
        memset(buf, 0, size_t(size));
}

void copyCut(char *dst, size_t size, const std::string &src)
{
    if (!dst || size == 0)
        return;
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

const char *s(const char *p) { return p ? p : ""; }

// External entities and DTDs resolve to nothing: a configuration file must not
// pull in other files or reach the network.
class NoExternal : public EntityResolver {
public:
    InputSource *resolveEntity(const XMLCh *const, const XMLCh *const) override
    {
        static const XMLByte empty[1] = {0};
        return new MemBufInputSource(empty, 0, "", false);
    }
};

// Fatal and recoverable errors end the parse; a malformed file is refused.
class ThrowingErrors : public ErrorHandler {
public:
    void warning(const SAXParseException &) override {}
    void error(const SAXParseException &e) override { throw e; }
    void fatalError(const SAXParseException &e) override { throw e; }
    void resetErrors() override {}
};

NoExternal g_noExternal;
ThrowingErrors g_errors;

DOMDocument *D(NRLXML_DOC doc) { return static_cast<DOMDocument *>(doc); }

DOMElement *firstElement(DOMDocument *doc, const char *tag)
{
    XStr t(tag);
    DOMNodeList *l = doc->getElementsByTagName(t.x());
    if (!l || l->getLength() == 0)
        return nullptr;
    return static_cast<DOMElement *>(l->item(0));
}

bool isText(DOMNode *c)
{
    DOMNode::NodeType t = c->getNodeType();
    return t == DOMNode::TEXT_NODE || t == DOMNode::CDATA_SECTION_NODE || t == DOMNode::ENTITY_REFERENCE_NODE;
}

// The characters of an element's value: its text and CDATA children, with
// each entity reference read as its replacement text (expanded within the
// parser's bound); comments and child elements are not part of it.
void appendText(DOMNode *n, std::basic_string<XMLCh> &out)
{
    for (DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE)
            appendText(c, out);
        else if (isText(c) && c->getNodeValue())
            out += c->getNodeValue();
    }
}

std::string textOf(DOMNode *n)
{
    std::basic_string<XMLCh> text;
    appendText(n, text);
    return narrow(text.c_str());
}

// The element's value becomes `value`: its text, CDATA and entity
// references give way to one text node in the place of the first of them;
// comments and child elements stay.
void setText(DOMNode *n, const char *value)
{
    XStr v(value);
    DOMNode *first = n->getFirstChild();
    while (first && !isText(first))
        first = first->getNextSibling();
    DOMNode *anchor = first ? first->getNextSibling() : nullptr;
    while (anchor && isText(anchor))
        anchor = anchor->getNextSibling();
    for (DOMNode *c = n->getFirstChild(); c;) {
        DOMNode *next = c->getNextSibling();
        if (isText(c))
            n->removeChild(c)->release();
        c = next;
    }
    DOMNode *text = n->getOwnerDocument()->createTextNode(v.x());
    if (anchor)
        n->insertBefore(text, anchor);
    else
        n->appendChild(text);
}

bool nameIs(DOMElement *e, const char *name)
{
    XStr a("Name");
    if (!e->hasAttribute(a.x()))
        return false;
    return narrow(e->getAttribute(a.x())) == s(name);
}

// The node after `n` in document order within `root`'s tree.
DOMNode *nextInTree(DOMNode *n, DOMNode *root)
{
    if (DOMNode *c = n->getFirstChild())
        return c;
    for (; n && n != root; n = n->getParentNode())
        if (DOMNode *sib = n->getNextSibling())
            return sib;
    return nullptr;
}

// Calls `f` on every ApplicationEntity element in document order until it
// returns true. One walk of the tree: a node list's indexed access starts
// over from the root after each length query, which made listing quadratic.
template <class F> void forEachEntity(DOMDocument *doc, F f)
{
    XStr t("ApplicationEntity");
    DOMNode *root = doc->getDocumentElement();
    for (DOMNode *n = root; n; n = nextInTree(n, root))
        if (n->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(n->getNodeName(), t.x()) &&
            f(static_cast<DOMElement *>(n)))
            return;
}

DOMElement *findEntity(DOMDocument *doc, const char *name)
{
    DOMElement *found = nullptr;
    forEachEntity(doc, [&](DOMElement *e) { return nameIs(e, name) ? (found = e, true) : false; });
    return found;
}

// Fills the fields of one entity from its element children; false when it has none.
bool fillEntity(DOMElement *e, xApplEntity *rec)
{
    bool any = false;
    for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        any = true;
        std::string tag = narrow(c->getNodeName());
        std::string val = textOf(c);
        if (tag == "AET")
            copyCut(rec->AET, sizeof rec->AET, val);
        else if (tag == "Hostname")
            copyCut(rec->Hostname, sizeof rec->Hostname, val);
        else if (tag == "ServiceList")
            copyCut(rec->ServiceList, sizeof rec->ServiceList, val);
        else if (tag == "ServiceType")
            copyCut(rec->ServiceType, sizeof rec->ServiceType, val);
        else if (tag == "Port")
            rec->Port = uint32_t(strtol(val.c_str(), nullptr, 10));
    }
    return any;
}

// Lists the names under the first element of `listTag`; -1 when it is missing.
int listNames(DOMDocument *doc, const char *listTag, char *slots, int slotCount, const char *match, int *found)
{
    DOMElement *list = firstElement(doc, listTag);
    if (!list)
        return -1;
    int n = 0;
    for (DOMNode *c = list->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        std::string name = textOf(c);
        if (match && name == match) {
            *found = 1;
            return n;
        }
        if (slots && n < slotCount)
            copyCut(slots + size_t(n) * 32, 32, name);
        ++n;
    }
    return n;
}

enum class Set { Ok, NotFound, Failed };

Set setExisting(DOMDocument *doc, const char *name, const char *aet, const char *host, const char *port,
                const char *serviceList, const char *serviceType)
{
    DOMElement *e = findEntity(doc, name);
    if (!e)
        return Set::NotFound;
    bool reached = false;
    try {
        for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() != DOMNode::ELEMENT_NODE)
                continue;
            reached = true;
            std::string tag = narrow(c->getNodeName());
            const char *v = tag == "AET"           ? aet
                            : tag == "Hostname"    ? host
                            : tag == "Port"        ? port
                            : tag == "ServiceList" ? serviceList
                            : tag == "ServiceType" ? serviceType
                                                   : nullptr;
            if (v || tag == "AET" || tag == "Hostname" || tag == "Port" || tag == "ServiceList" ||
                tag == "ServiceType")
                setText(c, s(v));
        }
    } catch (...) {
        return reached ? Set::Failed : Set::NotFound;
    }
    return reached ? Set::Ok : Set::NotFound;
}

int setExistingMsg(DOMDocument *doc, const char *path, const char *name, const char *aet, const char *host,
                   const char *port, const char *serviceList, const char *serviceType, char *msg, int msgSize)
{
    Set r = Set::NotFound;
    try {
        r = setExisting(doc, name, aet, host, port, serviceList, serviceType);
    } catch (...) {
        r = Set::NotFound;
    }
    if (r == Set::Ok)
        return 0;
    if (r == Set::NotFound)
        fmt(msg, msgSize, "Error: Failed to find & set Norlun Cfg Appl Entity (%s) in (%s)", s(name), s(path));
    else
        fmt(msg, msgSize, "Error: Failed to set Norlun Cfg Appl Entity (%s) in (%s)", s(name), s(path));
    return 1;
}

int setNew(DOMDocument *doc, const char *path, const char *name, const char *aet, const char *host,
           const char *port, const char *serviceList, const char *serviceType, char *msg, int msgSize)
{
    try {
        DOMElement *tmpl = firstElement(doc, "ApplicationEntity");
        DOMElement *parent = firstElement(doc, "ApplicationEntities");
        XStr a("Name");
        if (tmpl && parent && tmpl->hasAttribute(a.x())) {
            auto *clone = static_cast<DOMElement *>(tmpl->cloneNode(true));
            parent->appendChild(clone);
            XStr n(name);
            clone->setAttribute(a.x(), n.x());
            return setExistingMsg(doc, path, name, aet, host, port, serviceList, serviceType, msg, msgSize);
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to create new application entity (%s) in (%s)", s(name), s(path));
    return 1;
}

// Internal entities nest, and each level multiplies: a few kilobytes of
// declarations can expand to gigabytes. A configuration file needs few or
// none, so a document whose references would expand more than this is
// refused as malformed.
const uint64_t kMaxEntityExpansions = 10000;
const uint64_t kMaxExpandedChars = 4u << 20;

// Thrown to refuse a file: it cannot be read, or it expands past the bound.
struct Refused {};

// A parser for configuration files: no validation, nothing external, and
// internal entity expansion bounded in count and size. The bound is worked
// out before any content is read, when the internal subset ends: every
// declared entity's whole expansion (nested references included), times
// every reference to it in the file. References are counted in the file's
// bytes, which over-counts those inside literals, comments and entity
// values; that only errs towards refusing.
class BoundedParser : public XercesDOMParser {
public:
    explicit BoundedParser(const std::string &bytes) : m_bytes(&bytes)
    {
        setValidationScheme(XercesDOMParser::Val_Never);
        setLoadExternalDTD(false);
        setSkipDTDValidation(true);
        setDisableDefaultEntityResolution(true);
        setEntityResolver(&g_noExternal);
        setErrorHandler(&g_errors);
        // The toolkit's own count of expansions, a second stop.
        m_security.setEntityExpansionLimit(XMLSize_t(kMaxEntityExpansions));
        setSecurityManager(&m_security);
    }

    // Parses the bytes the parser was made for; `id` names them in errors.
    void parseBytes(const char *id)
    {
        MemBufInputSource in(reinterpret_cast<const XMLByte *>(m_bytes->data()), m_bytes->size(), id, false);
        parse(in);
        m_bytes = nullptr;
        m_entities.clear();
    }

    void entityDecl(const DTDEntityDecl &decl, const bool isPEDecl, const bool isIgnoredDecl) override
    {
        XercesDOMParser::entityDecl(decl, isPEDecl, isIgnoredDecl);
        if (!isPEDecl && !isIgnoredDecl && !m_entities.count(narrow(decl.getName())))
            m_entities[narrow(decl.getName())].value = narrow(decl.getValue());
    }

    void endIntSubset() override
    {
        XercesDOMParser::endIntSubset();
        if (m_entities.empty() || !m_bytes)
            return;
        // A byte scan cannot read references in a 16- or 32-bit encoding.
        if (m_bytes->find('\0') != std::string::npos)
            throw Refused();
        Cost total = refsIn(*m_bytes, 0);
        if (total.count > kMaxEntityExpansions || total.chars > kMaxExpandedChars)
            throw Refused();
    }

private:
    struct Cost {
        uint64_t count = 0, chars = 0;
        void add(const Cost &c)
        {
            count = std::min(count + c.count, kMaxEntityExpansions + 1);
            chars = std::min(chars + c.chars, kMaxExpandedChars + 1);
        }
    };
    struct Entity {
        std::string value;
        int state = 0; // 0 not worked out, 1 being worked out, 2 done
        Cost cost;
    };

    // What the references to declared entities in `text` expand to.
    Cost refsIn(const std::string &text, int depth)
    {
        Cost c;
        for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
            size_t end = text.find(';', at);
            if (end == std::string::npos)
                break;
            auto e = m_entities.find(text.substr(at + 1, end - at - 1));
            if (e != m_entities.end())
                c.add(expansion(e->second, depth));
        }
        return c;
    }

    Cost expansion(Entity &e, int depth)
    {
        if (e.state == 2)
            return e.cost;
        if (e.state == 1 || depth > 64)
            throw Refused(); // a loop, or nesting no file needs
        e.state = 1;
        Cost c;
        c.count = 1;
        c.chars = std::min<uint64_t>(e.value.size(), kMaxExpandedChars + 1);
        c.add(refsIn(e.value, depth + 1));
        e.cost = c;
        e.state = 2;
        return c;
    }

    const std::string *m_bytes;
    std::map<std::string, Entity> m_entities;
    SecurityManager m_security;
};

// The whole of a file; false when it cannot be read.
bool readAll(const char *path, std::string &out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd);
    return n == 0;
}

// True when serialised bytes load again as a document with a root element:
// a document edited into one without it (its root removed) is not written.
bool loadsAgain(const std::string &bytes)
{
    BoundedParser *p = nullptr;
    bool ok = false;
    try {
        p = new BoundedParser(bytes);
        p->parseBytes("written");
        ok = p->getDocument() && p->getDocument()->getDocumentElement();
    } catch (...) {
        ok = false;
    }
    delete p;
    return ok;
}

// Directory part of a path, "." when it has none.
std::string dirOf(const std::string &p)
{
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace

extern "C" {

int NRLXML_LoadDoc(const char *path, char *msg, int msgSize, NRLXML_DOC *doc, NRLXML_PARSER *parser)
{
    clear(msg, msgSize);
    if (doc)
        *doc = nullptr;
    if (parser)
        *parser = nullptr;
    BoundedParser *p = nullptr;
    std::string bytes;
    try {
        XMLPlatformUtils::Initialize();
        if (!readAll(s(path), bytes))
            throw Refused();
        p = new BoundedParser(bytes);
        p->parseBytes(s(path));
    } catch (...) {
        delete p;
        fmt(msg, msgSize,
            "Error: Failed to load xml cfg file (%s). Verify the file exists and you read permission", s(path));
        return 1;
    }
    DOMDocument *d = p->getDocument();
    if (!d || !d->getDocumentElement()) {
        delete p;
        fmt(msg, msgSize,
            "Error: Failed to load xml doc for cfg file (%s). Verify the file exists and you have read permission.",
            s(path));
        return 1;
    }
    if (doc)
        *doc = d;
    if (parser)
        *parser = p;
    return 0;
}

int NRLXML_UnLoadDoc(const char *path, char *msg, int msgSize, NRLXML_DOC, NRLXML_PARSER parser)
{
    clear(msg, msgSize);
    if (!parser)
        return 0;
    try {
        delete static_cast<XercesDOMParser *>(parser);
    } catch (...) {
        fmt(msg, msgSize, "Error: Failed to unload xml cfg file (%s)", s(path));
        return 1;
    }
    return 0;
}

int NRLXML_DLM_UnLoad(void)
{
    try {
        XMLPlatformUtils::Terminate();
    } catch (...) {
        return 1;
    }
    return 0;
}

// Writes to a temporary file beside the target and renames it over the old
// one, so a failed write never leaves a cut-off configuration behind.
int NRLXML_WriteFile(NRLXML_DOC doc, const char *path, char *msg)
{
    const int msgSize = NRLXML_MSG_SIZE;
    auto fail = [&] {
        fmt(msg, msgSize, "Error: Failed to write Norlun Cfg file (%s)", s(path));
        return 1;
    };
    if (!doc || !path || !*path)
        return fail();

    std::string target = path;
    mode_t mode;
    struct stat st;
    if (stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t um = umask(0);
        umask(um);
        mode = 0666 & ~um;
    }
    // Serialise in memory first: the library's file target does not report
    // every failed write, our own loop does.
    std::string bytes;
    try {
        XStr ls("LS");
        DOMImplementation *impl = DOMImplementationRegistry::getDOMImplementation(ls.x());
        if (!impl)
            return fail();
        DOMLSSerializer *writer = static_cast<DOMImplementationLS *>(impl)->createLSSerializer();
        DOMLSOutput *out = static_cast<DOMImplementationLS *>(impl)->createLSOutput();
        MemBufFormatTarget mem;
        out->setByteStream(&mem);
        bool ok = writer->write(D(doc), out);
        out->release();
        writer->release();
        if (!ok)
            return fail();
        bytes.assign(reinterpret_cast<const char *>(mem.getRawBuffer()), mem.getLen());
    } catch (...) {
        return fail();
    }
    if (!loadsAgain(bytes))
        return fail();

    std::string tmp = dirOf(target) + "/.norluncfg.XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail();
    bool ok = fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return fail();
    }
    return 0;
}

int NRLXML_GetRootLvlTag(NRLXML_DOC doc, const char *path, char *value, int valueSize, char *msg, int msgSize,
                         const char *name)
{
    clear(value, valueSize);
    clear(msg, msgSize);
    try {
        DOMElement *e = doc ? firstElement(D(doc), s(name)) : nullptr;
        if (e) {
            if (value && valueSize > 0)
                copyCut(value, size_t(valueSize), textOf(e));
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to read Norlun Cfg param (%s) from (%s)", s(name), s(path));
    return 1;
}

int NRLXML_SetRootLvlTag(NRLXML_DOC doc, const char *path, const char *value, char *msg, int msgSize,
                         const char *name)
{
    try {
        DOMElement *e = doc ? firstElement(D(doc), s(name)) : nullptr;
        if (e) {
            setText(e, s(value));
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to set Norlun Cfg param (%s) from (%s)", s(name), s(path));
    return 1;
}

int NRLXML_GetApplEntity(NRLXML_DOC doc, const char *path, xApplEntity *rec, char *msg, int msgSize,
                         const char *name)
{
    clear(msg, msgSize);
    if (rec)
        memset(rec, 0, sizeof *rec);
    try {
        DOMElement *e = (doc && rec) ? findEntity(D(doc), s(name)) : nullptr;
        if (e) {
            copyCut(rec->Name, sizeof rec->Name, s(name));
            if (fillEntity(e, rec))
                return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to read Norlun Cfg Appl Entity (%s) from (%s)", s(name), s(path));
    return 1;
}

int NRLXML_GetApplEntityCount(NRLXML_DOC doc, const char *path, int *count, char *msg, int msgSize)
{
    clear(msg, msgSize);
    if (count)
        *count = 0;
    try {
        if (doc && count) {
            XStr t("ApplicationEntity");
            *count = int(D(doc)->getElementsByTagName(t.x())->getLength());
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to count Norlun Cfg Appl Entities in (%s)", s(path));
    return 1;
}

int NRLXML_GetApplEntities(NRLXML_DOC doc, const char *path, xApplEntity *recs, int filter,
                           const char *serviceType, int arrayLen, char *msg, int msgSize, int *count)
{
    clear(msg, msgSize);
    if (count)
        *count = 0;
    if (recs && arrayLen > 0)
        memset(recs, 0, sizeof(xApplEntity) * size_t(arrayLen));
    try {
        if (doc && count) {
            XStr a("Name");
            int n = 0;
            if (recs)
                forEachEntity(D(doc), [&](DOMElement *e) {
                    if (n >= arrayLen)
                        return true;
                    xApplEntity *r = &recs[n];
                    copyCut(r->Name, sizeof r->Name, narrow(e->getAttribute(a.x())));
                    fillEntity(e, r);
                    if (filter && strcmp(r->ServiceType, s(serviceType)) != 0)
                        memset(r, 0, sizeof *r);
                    else
                        ++n;
                    return false;
                });
            *count = n;
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to read Norlun Cfg Appl Entities from (%s)", s(path));
    return 1;
}

int NRLXML_IsValidApplEntity(NRLXML_DOC doc, const char *path, const char *name, char *msg, int msgSize,
                             int *flag)
{
    clear(msg, msgSize);
    if (flag)
        *flag = 0;
    try {
        if (doc && flag) {
            *flag = findEntity(D(doc), s(name)) ? 1 : 0;
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to validate AE Name in (%s)", s(path));
    return 1;
}

int NRLXML_SetApplEntity(NRLXML_DOC doc, const char *path, const char *name, const char *aet, const char *host,
                         const char *port, const char *serviceList, const char *serviceType, char *msg,
                         int msgSize)
{
    int exists = 0;
    if (NRLXML_IsValidApplEntity(doc, path, name, msg, msgSize, &exists) != 0)
        return 1;
    if (exists)
        return setExistingMsg(D(doc), path, name, aet, host, port, serviceList, serviceType, msg, msgSize);
    return setNew(D(doc), path, name, aet, host, port, serviceList, serviceType, msg, msgSize);
}

int NRLXML_RemoveApplEntity(NRLXML_DOC doc, const char *path, char *msg, int msgSize, const char *name)
{
    clear(msg, msgSize);
    try {
        if (doc) {
            if (DOMElement *e = findEntity(D(doc), s(name)))
                e->getParentNode()->removeChild(e)->release();
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to remove Norlun Cfg Appl Entity (%s) from (%s)", s(name), s(path));
    return 1;
}

int NRLXML_GetServiceListCount(NRLXML_DOC doc, const char *path, int *count, char *msg, int msgSize)
{
    clear(msg, msgSize);
    if (count)
        *count = 0;
    try {
        int n = doc && count ? listNames(D(doc), "ServiceLists", nullptr, 0, nullptr, nullptr) : -1;
        if (n >= 0) {
            *count = n;
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to count Service Lists Norlun Cfg file (%s)", s(path));
    return 1;
}

int NRLXML_GetServiceLists(NRLXML_DOC doc, const char *path, char *slots, int slotCount, char *msg, int msgSize)
{
    clear(msg, msgSize);
    if (slots && slotCount > 0)
        memset(slots, 0, size_t(slotCount) * 32);
    try {
        if (doc && listNames(D(doc), "ServiceLists", slots, slotCount, nullptr, nullptr) >= 0)
            return 0;
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to get Service Lists Norlun Cfg file (%s)", s(path));
    return 1;
}

int NRLXML_IsValidServiceList(NRLXML_DOC doc, const char *path, const char *name, char *msg, int msgSize,
                              int *flag)
{
    clear(msg, msgSize);
    if (flag)
        *flag = 0;
    try {
        int found = 0;
        if (doc && flag && listNames(D(doc), "ServiceLists", nullptr, 0, s(name), &found) >= 0) {
            *flag = found;
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to validate Service List (%s) in Norlun Cfg file (%s)", s(name), s(path));
    return 1;
}

int NRLXML_GetServiceTypesCount(NRLXML_DOC doc, const char *path, int *count, char *msg, int msgSize)
{
    clear(msg, msgSize);
    if (count)
        *count = 0;
    try {
        int n = doc && count ? listNames(D(doc), "ServiceTypes", nullptr, 0, nullptr, nullptr) : -1;
        if (n >= 0) {
            *count = n;
            return 0;
        }
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to count Service Types Norlun Cfg file (%s)", s(path));
    return 1;
}

int NRLXML_GetServiceTypes(NRLXML_DOC doc, const char *path, char *slots, int slotCount, char *msg, int msgSize)
{
    clear(msg, msgSize);
    if (slots && slotCount > 0)
        memset(slots, 0, size_t(slotCount) * 32);
    try {
        if (doc && listNames(D(doc), "ServiceTypes", slots, slotCount, nullptr, nullptr) >= 0)
            return 0;
    } catch (...) {
    }
    fmt(msg, msgSize, "Error: Failed to get Service Types Norlun Cfg file (%s)", s(path));
    return 1;
}

} // extern "C"
