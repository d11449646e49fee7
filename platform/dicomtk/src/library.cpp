// Library start-up, configuration, object table, statuses, transfer syntaxes.
#include "internal.h"

#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/oflog/fileap.h>
#include <dcmtk/oflog/nullap.h>
#include <dcmtk/oflog/oflog.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace dtk {

// ---- object table ----------------------------------------------------------

Table::~Table()
{
    for (auto &p : m_pages)
        delete[] p.load();
}

// Works without a lock because a page, once stored, stays where it is. The acquire load pairs with
// the release store in add(), so a thread that sees the page pointer also sees its constructed
// slots. Index 2050 is entry 2 of page 2; a page not yet allocated gives null.
Table::Slot *Table::slot(uint32_t idx) const
{
    Slot *page = m_pages[idx / kPageSlots].load(std::memory_order_acquire);
    return page ? &page[idx % kPageSlots] : nullptr;
}

// Returns the new identifier, or -1 when no slot is left. Lock order is m_lock first, then the
// slot's stripe, as in remove(), removeAll() and count(); get() takes the stripe alone. Taking
// them the other way round anywhere would risk a deadlock.
int Table::add(std::shared_ptr<Object> obj)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (;;) {
        uint32_t idx;
        // Freed slots are reused, last freed first, before a fresh one is opened, which keeps the
        // number of pages down.
        if (!m_free.empty()) {
            idx = m_free.back();
            m_free.pop_back();
        } else {
            // kSlotMask is 1048575 and is itself a usable index. With slot 0 left out, that makes
            // 1048575 slots.
            if (m_count > kSlotMask)
                return -1;
            idx = m_count++;
            // A relaxed load is enough here: pages are stored only in this function, under m_lock,
            // which this thread holds.
            if (!m_pages[idx / kPageSlots].load(std::memory_order_relaxed))
                m_pages[idx / kPageSlots].store(new Slot[kPageSlots], std::memory_order_release);
        }
        Slot &s = *slot(idx);
        std::lock_guard<std::mutex> sg(m_stripes[idx % kStripes]);
        // A slot whose generations are used up is retired, so an old
        // identifier can never name a new object.
        if (s.gen >= kMaxGeneration)
            continue;
        // The first use of a slot has generation 1, so an identifier is positive and at least
        // 1048577. Slot 5 gives 1048581 at first and 2097157 after one reuse. The last generation,
        // 2047, with the last slot gives 2147483647, the largest 32-bit int. Leaving the loop
        // round above with `continue` drops the popped index for good, and `obj` has not been
        // moved from yet.
        ++s.gen;
        s.obj = std::move(obj);
        return int((uint32_t(s.gen) << kSlotBits) | idx);
    }
}

// Gives null for a non-positive identifier, slot 0, a page not allocated or another generation.
// The result is a shared reference of its own, so the object stays alive for the caller even when
// another thread removes the identifier right afterwards.
std::shared_ptr<Object> Table::get(int id)
{
    if (id <= 0)
        return nullptr;
    uint32_t idx = uint32_t(id) & kSlotMask, gen = uint32_t(id) >> kSlotBits;
    Slot *s = idx ? slot(idx) : nullptr;
    if (!s)
        return nullptr;
    std::lock_guard<std::mutex> g(m_stripes[idx % kStripes]);
    // remove() leaves the generation as it was, so a freed slot that has not been reused still
    // passes this test; its `obj` is empty then, and the caller gets null all the same.
    if (s->gen != gen)
        return nullptr;
    return s->obj;
}

// Hands the table's reference to the caller. If it is the last one, the object's destructor runs
// in the caller, after both locks have been released.
std::shared_ptr<Object> Table::remove(int id)
{
    if (id <= 0)
        return nullptr;
    uint32_t idx = uint32_t(id) & kSlotMask, gen = uint32_t(id) >> kSlotBits;
    Slot *s = idx ? slot(idx) : nullptr;
    if (!s)
        return nullptr;
    std::shared_ptr<Object> o;
    std::lock_guard<std::mutex> g(m_lock);
    {
        std::lock_guard<std::mutex> sg(m_stripes[idx % kStripes]);
        // The test for an empty `obj` stops a second removal of the same identifier. Without it
        // the index would enter m_free twice, and two later objects would be given the same slot.
        if (s->gen != gen || !s->obj)
            return nullptr;
        o = std::move(s->obj);
        s->obj.reset();
    }
    // The generation is not touched here; add() raises it on reuse, and that is what makes the old
    // identifier stale.
    m_free.push_back(idx);
    return o;
}

// Moves the references out instead of dropping them under the lock, so the destructors run when
// the caller clears the vector. The freed slots go back to m_free with their generations kept, so
// identifiers from before stay invalid after the table fills again.
std::vector<std::shared_ptr<Object>> Table::removeAll()
{
    std::vector<std::shared_ptr<Object>> out;
    std::lock_guard<std::mutex> g(m_lock);
    for (uint32_t idx = 1; idx < m_count; ++idx) {
        Slot *s = slot(idx);
        // m_lock keeps add() and remove() out, but get() does not take it, so the stripe is still
        // needed before `obj` is touched.
        std::lock_guard<std::mutex> sg(m_stripes[idx % kStripes]);
        if (s && s->obj) {
            out.push_back(std::move(s->obj));
            s->obj.reset();
            m_free.push_back(idx);
        }
    }
    return out;
}

// Holding m_lock for the whole walk means that nothing is added or removed meanwhile, so the
// number is exact for one moment. The cost grows with the highest slot ever used, not with the
// number of live objects.
int Table::count(const Kind *kind)
{
    int n = 0;
    std::lock_guard<std::mutex> g(m_lock);
    for (uint32_t idx = 1; idx < m_count; ++idx) {
        Slot *s = slot(idx);
        std::lock_guard<std::mutex> sg(m_stripes[idx % kStripes]);
        if (s && s->obj && (!kind || s->obj->kind == *kind))
            ++n;
    }
    return n;
}

// Never destroyed: a process may exit while threads still use them.
Table &table()
{
    static Table &t = *new Table;
    return t;
}

// The reference comes back unlocked; the code here takes `lock` before it touches the fields. That
// mutex is not recursive, so code holding it must not call findApplication(), knownServiceNameOf()
// or lookUpSopClass(), which take it themselves.
Library &lib()
{
    static Library &l = *new Library;
    return l;
}

// ---- configuration file ----------------------------------------------------

namespace {

std::string trim(const std::string &s)
{
    // Carriage returns count as blanks, so a configuration file with CRLF line ends reads the
    // same. Text of nothing but blanks gives an empty string.
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Accepts a decimal number from 0 to 2147483647 and leaves `v` alone on failure. "104" passes;
// "104x" fails because `end` stops at the x, and "-1" fails the range test.
bool toInt(const std::string &s, int &v)
{
    char *end = nullptr;
    long l = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || l < 0 || l > 0x7FFFFFFF)
        return false;
    v = int(l);
    return true;
}

// "${NAME}" replaced by the environment variable; false when one is unset.
bool expandVariables(const std::string &in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size();) {
        // A lone "$" at the end of the text is one character compared with two, so it does not
        // match and is copied as it is.
        if (in.compare(i, 2, "${") == 0) {
            size_t end = in.find('}', i);
            if (end == std::string::npos)
                return false;
            // A variable that is set but empty is accepted and adds nothing; only an unset one
            // fails.
            const char *v = getenv(in.substr(i + 2, end - i - 2).c_str());
            if (!v)
                return false;
            // The value is appended and the scan goes on after the brace, so a "${" inside a
            // variable's value is not expanded again. With NAME set to /var/log, "${NAME}/a.log"
            // becomes "/var/log/a.log".
            out += v;
            i = end + 1;
        } else {
            out += in[i++];
        }
    }
    return true;
}

// DCMTK's level of a [log] level name; null when unknown.
const OFLogger::LogLevel *logLevelOf(const std::string &name)
{
    static const std::pair<const char *, OFLogger::LogLevel> kLevels[] = {
        {"trace", OFLogger::TRACE_LOG_LEVEL}, {"debug", OFLogger::DEBUG_LOG_LEVEL},
        {"info", OFLogger::INFO_LOG_LEVEL},   {"warn", OFLogger::WARN_LOG_LEVEL},
        {"error", OFLogger::ERROR_LOG_LEVEL}, {"fatal", OFLogger::FATAL_LOG_LEVEL},
        {"off", OFLogger::OFF_LOG_LEVEL}};
    // Names are matched exactly, in lower case. The pointer returned leads into the static table
    // and stays valid.
    for (auto &l : kLevels)
        if (name == l.first)
            return &l.second;
    return nullptr;
}

// DCMTK writes its log to standard error unless told otherwise, which would
// put its texts on the terminal of whatever process hosts the layer: the
// root logger gets only the configured file, or nothing at all.
void configureLogging(const Config &cfg)
{
    using namespace dcmtk::log4cplus;
    Logger root = Logger::getRoot();
    // The library can be released and initialized again in one process. Without this step a second
    // start would add another appender beside the first, and messages would go to both.
    root.removeAllAppenders();
    if (!cfg.logFile.empty()) {
        // Tries whether the file can be opened for appending before DCMTK gets it. A file created
        // here is given at most owner read and write permission; one that exists keeps its mode
        // and its content.
        int fd = ::open(cfg.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            SharedAppenderPtr file(new FileAppender(cfg.logFile.c_str(), STD_NAMESPACE ios::app));
            root.addAppender(file);
            // The pointer is not null: loadConfig() refuses a level that logLevelOf() does not
            // know, and the default "warn" is in the table.
            root.setLogLevel(*logLevelOf(cfg.logLevel));
            return;
        }
    }
    // A logger without appenders complains on standard error once.
    root.addAppender(SharedAppenderPtr(new NullAppender()));
    // Also reached when the log file cannot be opened: logging is then off, and initialization
    // goes on without an error.
    root.setLogLevel(OFLogger::OFF_LOG_LEVEL);
}

} // namespace

// Format: "[network]" with integer settings, "[services]" with name = UID
// aliases, "[log]" with DCMTK's log file and level, and one
// "[service_list NAME]" section per service list with "sop_classes" and
// "transfer_syntaxes" (UIDs or names; "all_storage" stands for every storage
// class the dictionary knows, "common_storage" for the 120 that fit into one
// proposal beside others). "#" starts a comment.
bool loadConfig(const std::string &path, Config &cfg, std::string &err)
{
    // `cfg` is filled line by line, so after a failure it may hold part of the file. The caller
    // passes a fresh Config and takes it over only on success.
    std::ifstream in(path);
    if (!in) {
        err = "cannot open " + path;
        return false;
    }
    std::string line, section, listName;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // The cut is made at the first "#" wherever it stands, so a value, such as a log file
        // path, cannot contain that character.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        // Sets `err` to path, line number and reason, as in "path:12: unknown section", and
        // returns false so that the callers can return its result directly.
        auto bad = [&](const std::string &why) {
            err = path + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (line.front() == '[') {
            if (line.back() != ']')
                return bad("unterminated section");
            // The length cannot wrap: a line of just "[" has "[" as its last character too and was
            // refused above, so at least two characters are here.
            std::vector<std::string> w = words(line.substr(1, line.size() - 2));
            if (w.size() == 1 && (w[0] == "network" || w[0] == "services" || w[0] == "log" || w[0] == "codecs")) {
                section = w[0];
            } else if (w.size() == 2 && w[0] == "service_list") {
                section = w[0];
                listName = w[1];
                // Naming the list creates it, so a section without keys still exists as an empty
                // list. A second section of the same name adds to the first.
                cfg.serviceLists[listName];
            } else {
                return bad("unknown section");
            }
            continue;
        }
        size_t eq = line.find('=');
        // The first "=" divides the line, so a value may hold further ones. An assignment before
        // the first section header is an error.
        if (eq == std::string::npos || section.empty())
            return bad("expected key = value inside a section");
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (section == "network") {
            int v;
            if (!toInt(value, v))
                return bad("not a number");
            if (key == "listen_port")
                cfg.listenPort = v;
            else if (key == "max_pdu_length")
                cfg.maxPdu = v;
            else if (key == "acse_timeout")
                cfg.acseTimeout = v;
            else if (key == "connect_timeout")
                cfg.connectTimeout = v;
            else
                return bad("unknown setting " + key);
        } else if (section == "log") {
            if (key == "file") {
                std::string file;
                // Expanded into a local string, so an unset variable leaves cfg.logFile as it was.
                if (!expandVariables(value, file))
                    return bad("unset variable in " + value);
                cfg.logFile = file;
            } else if (key == "level") {
                if (!logLevelOf(value))
                    return bad("unknown log level " + value);
                cfg.logLevel = value;
            } else {
                return bad("unknown setting " + key);
            }
        } else if (section == "codecs") {
            int v;
            if (key == "jpeg_quality") {
                if (!toInt(value, v) || v < 1 || v > 100)
                    return bad("jpeg_quality must be 1 to 100");
                cfg.jpegQuality = v;
            } else if (key == "jpeg2000_ratio") {
                char *end = nullptr;
                double r = strtod(value.c_str(), &end);
                // Written as a negated range test so that "nan", which strtod accepts, fails as
                // well: each comparison with NaN is false.
                if (value.empty() || *end || !(r >= 1.0 && r <= 1000.0))
                    return bad("jpeg2000_ratio must be 1 to 1000");
                cfg.jpeg2000Ratio = r;
            } else {
                return bad("unknown setting " + key);
            }
        } else if (section == "services") {
            // Aliases are used while service lists are being read, so this section has to stand
            // before a list that uses its names. An alias given twice keeps the last value.
            cfg.serviceAliases[key] = value;
        } else {
            // Section names were checked at their header, so what remains here is a service_list,
            // and listName is the one from its header.
            ServiceList &sl = cfg.serviceLists[listName];
            std::vector<std::string> *dst = key == "sop_classes"         ? &sl.sopClasses
                                            : key == "transfer_syntaxes" ? &sl.transferSyntaxes
                                                                         : nullptr;
            if (!dst)
                return bad("unknown key " + key);
            // Entries are appended, so a key may be repeated to spread a long list over several
            // lines. Duplicates are kept.
            for (const std::string &w : words(value)) {
                if (key == "sop_classes" && w == "all_storage") {
                    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
                        dst->push_back(dcmAllStorageSOPClassUIDs[i]);
                    continue;
                }
                if (key == "sop_classes" && w == "common_storage") {
                    for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
                        dst->push_back(dcmLongSCUStorageSOPClassUIDs[i]);
                    continue;
                }
                std::string uid = w;
                // A word starting with a digit is taken as a UID as it stands; other words are
                // looked up as names.
                if (!isdigit((unsigned char)w[0])) {
                    auto a = cfg.serviceAliases.find(w);
                    // The file's own aliases win over DCMTK's dictionary, the same order as in
                    // lookUpSopClass(). That function cannot be called here: initialization holds
                    // lib().lock, which it would take again, and the aliases being read are not in
                    // lib().cfg yet.
                    const char *u = a != cfg.serviceAliases.end() ? a->second.c_str() : dcmFindUIDFromName(w.c_str());
                    if (!u)
                        return bad("unknown name " + w);
                    uid = u;
                }
                // Service lists hold UIDs, while the rest of the toolkit works with codes. A
                // syntax without a row in kSyntaxes is therefore refused when the file is loaded,
                // not later during a negotiation.
                if (key == "transfer_syntaxes" && syntaxCode(uid) == 0)
                    return bad("transfer syntax without a code: " + w);
                dst->push_back(uid);
            }
        }
    }
    return true;
}

// ---- transfer syntaxes -----------------------------------------------------

namespace {
// One row ties a toolkit code to its UID, and both lookups below take the first row that matches.
// syntaxCode() returns 0 for "unknown", so no row may use 0 as its code.
struct SyntaxRow {
    int code;
    const char *uid;
};
// Codes without a standard UID (implicit big endian, the private ones) have none.
const SyntaxRow kSyntaxes[] = {
    {IMPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2"},
    {EXPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2.1"},
    {EXPLICIT_BIG_ENDIAN, "1.2.840.10008.1.2.2"},
    {DEFLATED_EXPLICIT_LITTLE_ENDIAN, "1.2.840.10008.1.2.1.99"},
    {RLE, "1.2.840.10008.1.2.5"},
    {JPEG_BASELINE, "1.2.840.10008.1.2.4.50"},
    {JPEG_EXTENDED_2_4, "1.2.840.10008.1.2.4.51"},
    {JPEG_EXTENDED_3_5, "1.2.840.10008.1.2.4.52"},
    {JPEG_SPEC_NON_HIER_6_8, "1.2.840.10008.1.2.4.53"},
    {JPEG_SPEC_NON_HIER_7_9, "1.2.840.10008.1.2.4.54"},
    {JPEG_FULL_PROG_NON_HIER_10_12, "1.2.840.10008.1.2.4.55"},
    {JPEG_FULL_PROG_NON_HIER_11_13, "1.2.840.10008.1.2.4.56"},
    {JPEG_LOSSLESS_NON_HIER_14, "1.2.840.10008.1.2.4.57"},
    {JPEG_LOSSLESS_NON_HIER_15, "1.2.840.10008.1.2.4.58"},
    {JPEG_EXTENDED_HIER_16_18, "1.2.840.10008.1.2.4.59"},
    {JPEG_EXTENDED_HIER_17_19, "1.2.840.10008.1.2.4.60"},
    {JPEG_SPEC_HIER_20_22, "1.2.840.10008.1.2.4.61"},
    {JPEG_SPEC_HIER_21_23, "1.2.840.10008.1.2.4.62"},
    {JPEG_FULL_PROG_HIER_24_26, "1.2.840.10008.1.2.4.63"},
    {JPEG_FULL_PROG_HIER_25_27, "1.2.840.10008.1.2.4.64"},
    {JPEG_LOSSLESS_HIER_28, "1.2.840.10008.1.2.4.65"},
    {JPEG_LOSSLESS_HIER_29, "1.2.840.10008.1.2.4.66"},
    {JPEG_LOSSLESS_HIER_14, "1.2.840.10008.1.2.4.70"},
    {JPEG_2000_LOSSLESS_ONLY, "1.2.840.10008.1.2.4.90"},
    {JPEG_2000, "1.2.840.10008.1.2.4.91"},
    {JPEG_LS_LOSSLESS, "1.2.840.10008.1.2.4.80"},
    {JPEG_LS_LOSSY, "1.2.840.10008.1.2.4.81"},
    {MPEG2_MPML, "1.2.840.10008.1.2.4.100"},
};
} // namespace

// The text returned is a string literal, so callers may keep the pointer and must not free it.
const char *syntaxUid(int code)
{
    for (const SyntaxRow &r : kSyntaxes)
        if (r.code == code)
            return r.uid;
    return nullptr;
}

// The comparison is exact: a UID that still carries a padding blank is unknown.
int syntaxCode(const std::string &uid)
{
    for (const SyntaxRow &r : kSyntaxes)
        if (uid == r.uid)
            return r.code;
    return 0;
}

// Titles are compared exactly, case included. Registration does not refuse a title already in use;
// the map is ordered by identifier, so the lowest one is returned then. Takes lib().lock, which
// the caller must not hold.
int findApplication(const std::string &aeTitle)
{
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    for (auto &a : l.apps)
        if (a.second == aeTitle)
            return a.first;
    return -1;
}

// ---- service names -----------------------------------------------------------

namespace {
// Bumped whenever a configuration is loaded: remembered service names are
// good only for the configuration they were looked up in.
std::atomic<unsigned> s_configGeneration{0};
} // namespace

// Configured aliases come before the dictionary. When several aliases name the same UID, the
// alphabetically first is returned, since the map is ordered by name. `name` is left alone on
// failure.
bool knownServiceNameOf(const std::string &sopClassUid, std::string &name)
{
    {
        Library &l = lib();
        std::lock_guard<std::mutex> g(l.lock);
        for (auto &a : l.cfg.serviceAliases)
            if (a.second == sopClassUid) {
                name = a.first;
                return true;
            }
    }
    // The second argument is what DCMTK returns for an unknown UID; passing null makes that case
    // recognizable.
    const char *n = dcmFindNameOfUID(sopClassUid.c_str(), nullptr);
    if (!n)
        return false;
    name = n;
    return true;
}

// Two tables work together: `names` remembers for a UID which text belongs to it and under which
// configuration, and `interned` owns the texts. Nodes of a std::set do not move, so the pointers
// handed out survive later insertions. A name that comes back after a configuration change gets
// its earlier text again.
const char *serviceNameOf(const std::string &sopClassUid)
{
    // Looked up once per SOP class and configuration: every received message
    // asks. Texts handed out are never freed, since callers keep them.
    struct Entry {
        unsigned gen;
        const char *name;
    };
    static std::mutex &m = *new std::mutex;
    static std::map<std::string, Entry> &names = *new std::map<std::string, Entry>;
    static std::set<std::string> &interned = *new std::set<std::string>;
    // Read before the lookup on purpose. If a new configuration arrives in between, the entry
    // carries the old number and is looked up again next time; read afterwards, the number could
    // mark an old name as current.
    unsigned gen = s_configGeneration.load(std::memory_order_acquire);
    {
        std::lock_guard<std::mutex> g(m);
        auto it = names.find(sopClassUid);
        // `m` is released while the name is looked up, so it is not held together with lib().lock.
        // Two threads may both miss and do the work twice; the set then gives both the same text
        // for the same name.
        if (it != names.end() && it->second.gen == gen)
            return it->second.name;
    }
    std::string name;
    // An unknown SOP class is its own service name, so the result is never null.
    // knownServiceNameOf() reports the same case as a failure.
    if (!knownServiceNameOf(sopClassUid, name))
        name = sopClassUid;
    std::lock_guard<std::mutex> g(m);
    const char *text = interned.insert(name).first->c_str();
    names[sopClassUid] = Entry{gen, text};
    return text;
}

bool sopClassOf(const std::string &serviceName, std::string &uid)
{
    // Every response names its request's service; the lookup below scans the
    // whole UID dictionary, so each thread remembers what it found.
    struct Memo {
        // The starting value differs from the generation of a newly started process, so the first
        // call goes through the clearing branch.
        unsigned gen = ~0u;
        std::map<std::string, std::string> names;
    };
    // Being per thread, the memo needs no lock. Another thread cannot clear it, so each thread
    // compares the generation on its own next call and drops what it remembers when the
    // configuration has changed.
    thread_local Memo memo;
    unsigned gen = s_configGeneration.load(std::memory_order_acquire);
    if (memo.gen != gen) {
        memo.names.clear();
        memo.gen = gen;
    }
    auto m = memo.names.find(serviceName);
    if (m != memo.names.end()) {
        uid = m->second;
        return true;
    }
    // Failures are not remembered, so an unknown name costs the full lookup on each call.
    if (!lookUpSopClass(serviceName, uid))
        return false;
    memo.names.emplace(serviceName, uid);
    return true;
}

// Tries three sources in turn: the configured aliases, DCMTK's dictionary, and last the text
// itself when it starts with a digit. "1.2.840.10008.1.1" thus comes back unchanged unless an
// alias has that very name. Callers that want names only must refuse such text beforehand.
bool lookUpSopClass(const std::string &serviceName, std::string &uid)
{
    {
        Library &l = lib();
        std::lock_guard<std::mutex> g(l.lock);
        auto a = l.cfg.serviceAliases.find(serviceName);
        if (a != l.cfg.serviceAliases.end()) {
            uid = a->second;
            return true;
        }
    }
    if (const char *u = dcmFindUIDFromName(serviceName.c_str())) {
        uid = u;
        return true;
    }
    if (!serviceName.empty() && isdigit((unsigned char)serviceName[0])) {
        uid = serviceName;
        return true;
    }
    return false;
}

} // namespace dtk

using namespace dtk;

extern "C" {

// Only stores the path; the file is opened in MC_Library_Initialization(), so a wrong path shows
// up there. Until then a further call replaces the path, and after a release it can be set anew.
int MC_Set_MergeINI(const char *configFile)
{
    if (!configFile || !*configFile)
        return DTK_INVALID_ARGUMENT;
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initialized)
        return DTK_ALREADY_INITIALIZED;
    l.configPath = configFile;
    return DTK_NORMAL_COMPLETION;
}

// Needs the path from MC_Set_MergeINI(). The steps that can fail come first and work on locals, so
// a failed call leaves the library as it was and can be repeated. The lock is held throughout, so
// two simultaneous calls cannot both initialize.
int MC_Library_Initialization(void *, void *, void *)
{
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initialized)
        return DTK_ALREADY_INITIALIZED;
    if (l.configPath.empty())
        return DTK_CONFIG_FILE_ERROR;
    Config cfg;
    std::string err;
    if (!loadConfig(l.configPath, cfg, err))
        return DTK_CONFIG_FILE_ERROR;
    if (!dcmDataDict.isDictionaryLoaded())
        return DTK_CONFIG_FILE_ERROR;
    configureLogging(cfg);
    // This is a global setting of DCMTK, in seconds, so it holds for the whole process.
    dcmConnectionTimeout.set(Sint32(cfg.connectTimeout));
    l.cfg = std::move(cfg);
    // Makes the names remembered by serviceNameOf() and sopClassOf() out of date, so the next
    // calls look them up in the configuration just stored.
    s_configGeneration.fetch_add(1, std::memory_order_release);
    l.initialized = true;
    return DTK_NORMAL_COMPLETION;
}

// Works in two locked stretches with the objects let go in between. configPath is kept, so the
// library can be initialized again without naming the file anew.
int MC_Library_Release(void)
{
    Library &l = lib();
    {
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.initialized)
            return DTK_NOT_INITIALIZED;
        // Cleared first, so that calls which check it, such as MC_Register_Application(), refuse
        // from here on while the objects are being taken down.
        l.initialized = false;
        l.apps.clear();
    }
    // Every object goes; associations are dropped as their last user lets go.
    std::vector<std::shared_ptr<Object>> gone = table().removeAll();
    // Lets the objects go while neither lib().lock nor a table lock is held, so a destructor that
    // needs one of them does not deadlock. It comes before the network is dropped, so associations
    // nobody else uses are gone by then.
    gone.clear();
    clearRuntimeLists();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.net)
        ASC_dropNetwork(&l.net);
    l.net = nullptr;
    // Back to the starting value, which matches a library without a network.
    l.netPort = -1;
    // Runs with lib().lock held, so nothing called from Acceptor::close() may take that lock.
    acceptor().close();
    return DTK_NORMAL_COMPLETION;
}

// The values are compile-time constants, so this works before initialization and takes no lock.
int MC_Get_String_Config_Value(int parameter, int bufferSize, char *buffer)
{
    if (!buffer || bufferSize <= 0)
        return DTK_INVALID_ARGUMENT;
    const char *v;
    switch (parameter) {
    case IMPLEMENTATION_CLASS_UID:
        v = OFFIS_IMPLEMENTATION_CLASS_UID;
        break;
    case IMPLEMENTATION_VERSION:
        v = OFFIS_DTK_IMPLEMENTATION_VERSION_NAME;
        break;
    default:
        return DTK_INVALID_CONFIG_PARAMETER;
    }
    // The added 1 is for the terminating zero: a value of 10 characters needs a bufferSize of 11.
    // The buffer is not written when it is too small.
    if (strlen(v) + 1 > size_t(bufferSize))
        return DTK_BUFFER_TOO_SMALL;
    strcpy(buffer, v);
    return DTK_NORMAL_COMPLETION;
}

// An unknown UID is an error here, whereas serviceNameOf() would return the UID itself. The buffer
// is written only on success.
int MC_Get_MergeCOM_Service(const char *sopClassUid, char *serviceName, int size)
{
    if (!sopClassUid || !serviceName || size <= 0)
        return DTK_INVALID_ARGUMENT;
    std::string name;
    if (!knownServiceNameOf(sopClassUid, name))
        return DTK_INVALID_SERVICE_NAME;
    if (name.size() + 1 > size_t(size))
        return DTK_BUFFER_TOO_SMALL;
    memcpy(serviceName, name.c_str(), name.size() + 1);
    return DTK_NORMAL_COMPLETION;
}

// lookUpSopClass() hands back text that starts with a digit as its own UID, so such text is
// refused before the call. Otherwise an arbitrary string like "9abc" would be reported as a known
// service.
int MC_Get_UID_From_MergeCOM_Service(const char *serviceName, char *uid, int size)
{
    if (!serviceName || !uid || size <= 0)
        return DTK_INVALID_ARGUMENT;
    std::string u;
    // A UID is not a service name.
    if (!*serviceName || isdigit((unsigned char)serviceName[0]) || !lookUpSopClass(serviceName, u))
        return DTK_INVALID_SERVICE_NAME;
    if (u.size() + 1 > size_t(size))
        return DTK_BUFFER_TOO_SMALL;
    memcpy(uid, u.c_str(), u.size() + 1);
    return DTK_NORMAL_COMPLETION;
}

// A negative kind counts the live objects of all kinds; 0 to 4 index the array below, so 0 counts
// applications and 2 messages. Larger numbers give 0.
int DTK_Test_Live_Ids(int kind)
{
    static const Kind kKinds[] = {Kind::Application, Kind::Association, Kind::Message, Kind::File, Kind::Item};
    if (kind < 0)
        return table().count(nullptr);
    if (kind >= int(sizeof kKinds / sizeof kKinds[0]))
        return 0;
    return table().count(&kKinds[kind]);
}

// Changes the configuration in memory only. The next initialization replaces it with what the file
// says, so values set here do not outlast a release.
int MC_Set_Int_Config_Value(int parameter, int value)
{
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.initialized)
        return DTK_NOT_INITIALIZED;
    switch (parameter) {
    case DTK_TCPIP_LISTEN_PORT:
        // Port 0 is accepted; the upper limit is the largest TCP port number.
        if (value < 0 || value > 65535)
            return DTK_INVALID_CONFIG_PARAMETER;
        l.cfg.listenPort = value;
        return DTK_NORMAL_COMPLETION;
    case DTK_MAX_PDU_LENGTH:
        if (value < ASC_MINIMUMPDUSIZE || value > ASC_MAXIMUMPDUSIZE)
            return DTK_INVALID_CONFIG_PARAMETER;
        l.cfg.maxPdu = value;
        return DTK_NORMAL_COMPLETION;
    case DTK_ACSE_TIMEOUT:
        if (value <= 0)
            return DTK_INVALID_CONFIG_PARAMETER;
        l.cfg.acseTimeout = value;
        return DTK_NORMAL_COMPLETION;
    }
    // Reached for a parameter that has no case above; values out of range return the same status.
    return DTK_INVALID_CONFIG_PARAMETER;
}

// Reads under the same lock the setter uses. `*value` is written only when the call succeeds.
int MC_Get_Int_Config_Value(int parameter, int *value)
{
    if (!value)
        return DTK_INVALID_ARGUMENT;
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.initialized)
        return DTK_NOT_INITIALIZED;
    switch (parameter) {
    case DTK_TCPIP_LISTEN_PORT:
        *value = l.cfg.listenPort;
        return DTK_NORMAL_COMPLETION;
    case DTK_MAX_PDU_LENGTH:
        *value = l.cfg.maxPdu;
        return DTK_NORMAL_COMPLETION;
    case DTK_ACSE_TIMEOUT:
        *value = l.cfg.acseTimeout;
        return DTK_NORMAL_COMPLETION;
    }
    return DTK_INVALID_CONFIG_PARAMETER;
}

// The texts are literals: the result is never null and must not be freed. A status added to the
// toolkit needs a case here, or callers see "Unknown status" for it.
const char *MC_Error_Message(int status)
{
    switch (status) {
    case DTK_NORMAL_COMPLETION: return "Normal completion";
    case DTK_ASSOCIATION_ABORTED: return "Association was aborted";
    case DTK_ASSOCIATION_CLOSED: return "Association closed by the network partner";
    case DTK_CALLBACK_CANNOT_COMPLY: return "Callback cannot comply with request";
    case DTK_INVALID_CONFIG_PARAMETER: return "Invalid configuration parameter";
    case DTK_NO_VALUE_YET: return "Attribute has no value yet";
    case DTK_END_OF_LIST: return "End of list has been reached";
    case DTK_INVALID_MESSAGE_RECEIVED: return "Network partner sent an invalid message";
    case DTK_ATTRIBUTE_NOT_FOUND: return "Attribute is not in the message or file";
    case DTK_EMPTY_OBJECT: return "Empty object";
    case DTK_NETWORK_SHUT_DOWN: return "Network connection unexpectedly shut down";
    case DTK_NULL_VALUE: return "Attribute's value is NULL";
    case DTK_TIMEOUT: return "Timed out waiting on network partner";
    case DTK_ALREADY_INITIALIZED: return "Library initialization has already been called";
    case DTK_UNKNOWN_HOST_CONNECTED: return "Unknown host attempted to connect";
    case DTK_TIMEOUT_IN_TRANSFER: return "Timed out in the middle of a transfer";
    case DTK_NEGOTIATION_ABORTED: return "Connection aborted before association negotiation completed";
    case DTK_INVALID_ID: return "Invalid or stale identifier";
    case DTK_INVALID_ARGUMENT: return "Invalid argument";
    case DTK_BUFFER_TOO_SMALL: return "Buffer too small for the value";
    case DTK_NOT_INITIALIZED: return "Library is not initialized";
    case DTK_SYSTEM_ERROR: return "System error";
    case DTK_INVALID_TRANSFER_SYNTAX: return "Invalid or unsupported transfer syntax";
    case DTK_INVALID_SERVICE_NAME: return "Invalid service name";
    case DTK_INVALID_SERVICE_LIST: return "Service list is not in the configuration";
    case DTK_CALLED_AE_NOT_RECOGNIZED: return "Called AE title not registered; association rejected";
    case DTK_CONFIG_FILE_ERROR: return "Configuration file missing or invalid";
    case DTK_LISTEN_FAILED: return "Cannot listen on the configured port";
    case DTK_WRONG_OBJECT_KIND: return "Identifier names another kind of object";
    case DTK_INVALID_TAG: return "Invalid tag";
    case DTK_WRITE_FAILED: return "Failed to encode the file";
    case DTK_ASSOCIATION_STATE: return "Operation not allowed in the association's state";
    case DTK_NO_MORE_VALUES: return "Attribute has no more values";
    case DTK_INVALID_DICM_PREFIX: return "Invalid DICOM file: did not contain DICM in prefix";
    case DTK_INVALID_DATA_SET: return "Received data set cannot be parsed";
    case DTK_DATA_ON_OTHER_CONTEXT: return "Data set received on another presentation context than its command";
    case DTK_CONNECTION_FAILED: return "Unable to connect to the remote application";
    case DTK_ASSOCIATION_REJECTED: return "Association rejected by the remote application";
    case DTK_NO_ACCEPTED_CONTEXT: return "No presentation context was accepted";
    case DTK_NO_CONTEXT_FOR_SERVICE: return "No accepted presentation context for the message's service";
    case DTK_ELEMENTS_OUT_OF_ORDER: return "Data set cannot be read: elements out of order";
    case DTK_ELEMENT_GIVEN_TWICE: return "Data set cannot be read: element given twice";
    case DTK_INVALID_PRIVATE_GROUP: return "Group is not a private group";
    case DTK_INVALID_PRIVATE_CODE: return "Private code has no block in the group";
    case DTK_NO_MORE_ATTRIBUTES: return "Message has no more attributes";
    case DTK_TAG_ALREADY_EXISTS: return "Tag Already Exists";
    case DTK_NO_FREE_PRIVATE_BLOCK: return "No free private block in the group";
    case DTK_END_OF_FRAME: return "Found End of Frame";
    case DTK_BASELINE_BITS_LIMIT: return "JPEG Baseline holds at most 8 bits stored in 8 bits allocated";
    case DTK_EXTENDED_BITS_LIMIT: return "JPEG Extended holds at most 12 bits stored";
    case DTK_CODEC_BITS_LIMIT: return "Compressed pixel data holds at most 16 bits stored";
    case DTK_UNSUPPORTED_GEOMETRY: return "Image geometry the codec cannot hold (rows and columns 1 to 65535, samples per pixel 1 or 3 (JPEG 2000 also 4), bits allocated 8 or 16, bits stored 1 to bits allocated)";
    case DTK_FRAME_MISMATCH: return "Compressed frame does not match the image (rows, columns, samples per pixel or precision)";
    case DTK_CODEC_FAILED: return "Codec failed on the frame";
    case DTK_BAD_FRAGMENTS: return "Encapsulated pixel data fragments or offset table do not make the frames";
    case DTK_PIXEL_DATA_NOT_ENCODED: return "Pixel data is not encoded in the transfer syntax of the file";
    case DTK_FRAME_LENGTH: return "Frame length does not match the image geometry";
    case DTK_NO_ENCAPSULATED_VALUE: return "No encapsulated value is being written";
    case DTK_NOT_ENCAPSULATED: return "Pixel data is not encapsulated";
    }
    return "Unknown status";
}

// An application lives in two places: the table holds the object behind the identifier, and
// lib().apps holds the title that findApplication() searches. Both entries have to be made here
// and taken away in MC_Release_Application().
int MC_Register_Application(int *appId, const char *aeTitle)
{
    if (!appId)
        return DTK_INVALID_ARGUMENT;
    *appId = -1;
    // DICOM limits an AE title to 16 characters. The output has been set to -1 by now, so after
    // this or a later failure the caller does not hold an old identifier.
    if (!aeTitle || !*aeTitle || strlen(aeTitle) > 16)
        return DTK_INVALID_ARGUMENT;
    {
        Library &l = lib();
        // Held only for the check and taken again below, so the library lock and the table's locks
        // are not nested here.
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.initialized)
            return DTK_NOT_INITIALIZED;
    }
    auto app = std::make_shared<Application>();
    app->aeTitle = aeTitle;
    // Gives -1 when the table has no slot left, reported as a system error.
    int id = table().add(app);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    {
        Library &l = lib();
        std::lock_guard<std::mutex> g(l.lock);
        l.apps[id] = aeTitle;
    }
    *appId = id;
    return DTK_NORMAL_COMPLETION;
}

int MC_Release_Application(int *appId)
{
    if (!appId)
        return DTK_INVALID_ARGUMENT;
    int st;
    // The kind is checked as well, so the identifier of a message or file passed by mistake is
    // refused and stays alive. `st` tells a stale identifier from one of another kind.
    if (!lookup<Application>(*appId, Kind::Application, st))
        return st;
    table().remove(*appId);
    {
        Library &l = lib();
        std::lock_guard<std::mutex> g(l.lock);
        // Erasing a key that is not there does nothing, so it does not matter if
        // MC_Library_Release() has emptied the map meanwhile. The caller's variable is then set to
        // -1, and releasing it a second time gives DTK_INVALID_ID.
        l.apps.erase(*appId);
    }
    *appId = -1;
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Transfer_Syntax_From_Enum(int syntax, char *uid, int uidSize)
{
    if (!uid || uidSize <= 0)
        return DTK_INVALID_ARGUMENT;
    const char *u = syntaxUid(syntax);
    if (!u)
        return DTK_INVALID_TRANSFER_SYNTAX;
    // Equality is too small as well, because of the terminating zero: "1.2.840.10008.1.2" has 17
    // characters and needs a uidSize of 18.
    if (strlen(u) >= size_t(uidSize))
        return DTK_BUFFER_TOO_SMALL;
    strcpy(uid, u);
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Enum_From_Transfer_Syntax(const char *uid, int *syntax)
{
    if (!uid || !syntax)
        return DTK_INVALID_ARGUMENT;
    int c = syntaxCode(uid);
    // 0 is syntaxCode()'s answer for an unknown UID. `*syntax` is left unchanged then.
    if (!c)
        return DTK_INVALID_TRANSFER_SYNTAX;
    *syntax = c;
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"
