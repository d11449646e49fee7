#include "dcmkit/nrlxml.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string fixture(const char *name) { return std::string(NRLXML_FIXTURES) + "/" + name; }

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempDir {
public:
    TempDir()
    {
        char t[] = "/tmp/nrlxml.XXXXXX";
        m_path = mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// A loaded copy of a fixture in a temporary directory.
class Doc : public ::testing::Test {
protected:
    void SetUp() override { load(fixture("cfg.xml")); }
    void TearDown() override { unload(); }
    void load(const std::string &src)
    {
        path = dir.path() + "/norluncfg.xml";
        if (src != path)
            fs::copy_file(src, path, fs::copy_options::overwrite_existing);
        ASSERT_EQ(0, NRLXML_LoadDoc(path.c_str(), msg, sizeof msg, &doc, &parser)) << msg;
    }
    void unload()
    {
        if (parser) {
            EXPECT_EQ(0, NRLXML_UnLoadDoc(path.c_str(), msg, sizeof msg, doc, parser));
        }
        doc = parser = nullptr;
    }
    std::string get(const char *name)
    {
        char v[512];
        EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, path.c_str(), v, sizeof v, msg, sizeof msg, name)) << msg;
        return v;
    }
    TempDir dir;
    std::string path;
    char msg[NRLXML_MSG_SIZE] = {};
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
};

} // namespace

TEST(NrlxmlLoad, MissingMalformedAndInstalledFiles)
{
    char msg[NRLXML_MSG_SIZE];
    NRLXML_DOC doc = (NRLXML_DOC)1;
    NRLXML_PARSER parser = (NRLXML_PARSER)1;
    EXPECT_EQ(1, NRLXML_LoadDoc("/nonexistent/norluncfg.xml", msg, sizeof msg, &doc, &parser));
    EXPECT_STREQ("Error: Failed to load xml cfg file (/nonexistent/norluncfg.xml). Verify the file exists and you "
                 "read permission",
                 msg);
    EXPECT_EQ(nullptr, doc);
    EXPECT_EQ(nullptr, parser);
    EXPECT_EQ(1, NRLXML_LoadDoc(fixture("broken.xml").c_str(), msg, sizeof msg, &doc, &parser));
    EXPECT_NE(nullptr, strstr(msg, "Failed to load xml cfg file"));

    // The installed configuration is usable by the daemon and the module.
    std::string installed = std::string(getenv("ZOL_DIR")) + "/bin/bin.linux.x86/norlun/norluncfg.xml";
    ASSERT_EQ(0, NRLXML_LoadDoc(installed.c_str(), msg, sizeof msg, &doc, &parser)) << msg;
    char v[64];
    xApplEntity ae;
    EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, installed.c_str(), v, sizeof v, msg, sizeof msg, "StorScpServiceAE"));
    EXPECT_EQ(0, NRLXML_GetApplEntity(doc, installed.c_str(), &ae, msg, sizeof msg, v));
    EXPECT_STREQ("Storage_SCP_Service_List", ae.ServiceList);
    for (const char *k : {"QRScuServiceAE", "StorScuServiceAE", "EchoScuServiceAE", "FileExtension", "StorScpDir",
                          "MaxQueryResponses", "AcceptAny", "StorScpCtrlPort", "SystemDir", "Migrated"})
        EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, installed.c_str(), v, sizeof v, msg, sizeof msg, k)) << k;
    EXPECT_EQ(0, NRLXML_UnLoadDoc(installed.c_str(), msg, sizeof msg, doc, parser));
    EXPECT_EQ(0, NRLXML_UnLoadDoc(installed.c_str(), msg, sizeof msg, nullptr, nullptr));
}

namespace {

// `levels` entities, each referring `fan` times to the one before.
std::string nested(int levels, int fan, const std::string &first)
{
    std::string d = "<!ENTITY e0 \"" + first + "\">";
    for (int i = 1; i < levels; ++i) {
        d += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < fan; ++k)
            d += "&e" + std::to_string(i - 1) + ";";
        d += "\">";
    }
    return d;
}

std::string repeated(const std::string &ref, int n)
{
    std::string o;
    for (int i = 0; i < n; ++i)
        o += ref;
    return o;
}

} // namespace

TEST(NrlxmlLoad, EntityExpansionIsBoundedInCountAndSize)
{
    TempDir dir;
    const std::string big(40000, 'x');
    struct {
        const char *what;
        std::string subset, value, attribute;
        bool loads;
    } rows[] = {
        {"ten levels of ten", nested(10, 10, "ha"), "&e9;", "", false},
        {"ten levels of ten in an attribute", nested(10, 10, "ha"), "A", "&e9;", false},
        {"a 40 kB entity used 200 times", "<!ENTITY b \"" + big + "\">", repeated("&b;", 200), "", false},
        {"a 40 kB entity used 200 times in an attribute", "<!ENTITY b \"" + big + "\">", "A",
         repeated("&b;", 200), false},
        {"ten levels declared through a parameter entity", "<!ENTITY % p '" + nested(10, 10, "ha") + "'>%p;",
         "&e9;", "", false},
        {"an entity that refers to itself", "<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">", "&a;", "", false},
        {"three levels of three", nested(3, 3, "ab"), "&e2;", "", true},
        {"a 40 kB entity used 50 times", "<!ENTITY b \"" + big + "\">", "&b;" + repeated("&b;", 49), "", true},
        {"a character reference and a predefined entity", "<!ENTITY q \"&#65;&amp;\">", "&q;&lt;", "", true},
    };
    for (auto &r : rows) {
        std::string path = dir.path() + "/norluncfg.xml";
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE NorlunConfiguration [" << r.subset
                            << "]>\n<NorlunConfiguration><QRScuServiceAE x=\"" << r.attribute << "\">" << r.value
                            << "</QRScuServiceAE></NorlunConfiguration>\n";
        char msg[NRLXML_MSG_SIZE], v[256];
        NRLXML_DOC doc = nullptr;
        NRLXML_PARSER parser = nullptr;
        int st = NRLXML_LoadDoc(path.c_str(), msg, sizeof msg, &doc, &parser);
        if (!r.loads) {
            EXPECT_EQ(1, st) << r.what;
            EXPECT_EQ("Error: Failed to load xml cfg file (" + path +
                          "). Verify the file exists and you read permission",
                      std::string(msg))
                << r.what;
            continue;
        }
        ASSERT_EQ(0, st) << r.what << ": " << msg;
        EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, path.c_str(), v, sizeof v, msg, sizeof msg, "QRScuServiceAE"));
        NRLXML_UnLoadDoc(path.c_str(), msg, sizeof msg, doc, parser);
    }
}

TEST(NrlxmlLoad, ExternalEntitiesAndDtdsAreNotFetched)
{
    TempDir dir;
    std::string secret = dir.path() + "/secret.txt";
    std::ofstream(secret) << "TOPSECRET";
    std::string xxe = dir.path() + "/xxe.xml";
    std::ofstream(xxe) << "<?xml version=\"1.0\"?>\n<!DOCTYPE Cfg [ <!ENTITY s SYSTEM \"file://" << secret
                       << "\"> ]>\n<Cfg><QRScuServiceAE>A&s;B</QRScuServiceAE></Cfg>\n";
    char msg[NRLXML_MSG_SIZE], v[256];
    NRLXML_DOC doc;
    NRLXML_PARSER parser;
    ASSERT_EQ(0, NRLXML_LoadDoc(xxe.c_str(), msg, sizeof msg, &doc, &parser)) << msg;
    {
        // The external entity reads as nothing.
        NRLXML_GetRootLvlTag(doc, xxe.c_str(), v, sizeof v, msg, sizeof msg, "QRScuServiceAE");
        EXPECT_STREQ("AB", v);
        std::string out = dir.path() + "/out.xml";
        EXPECT_EQ(0, NRLXML_WriteFile(doc, out.c_str(), msg));
        EXPECT_EQ(std::string::npos, slurp(out).find("TOPSECRET"));
        NRLXML_UnLoadDoc(xxe.c_str(), msg, sizeof msg, doc, parser);
    }
    // An external DTD on an unreachable address neither blocks nor fails the load.
    ASSERT_EQ(0, NRLXML_LoadDoc(fixture("extdtd.xml").c_str(), msg, sizeof msg, &doc, &parser)) << msg;
    EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, "x", v, sizeof v, msg, sizeof msg, "QRScuServiceAE"));
    EXPECT_STREQ("QR", v);
    NRLXML_UnLoadDoc("x", msg, sizeof msg, doc, parser);
}

// A value may begin with (or be made of) references to internal entities,
// comments and CDATA: every reader takes its text, and setting such a value
// replaces all of its text.
TEST(NrlxmlEntities, ValuesReadReferencesAsTheirText)
{
    TempDir dir;
    struct {
        const char *xml, *text;
    } rows[] = {
        {"&d;", "/data/store"},
        {"&d;/sub", "/data/store/sub"},
        {"pre&d;", "pre/data/store"},
        {"&n;", "/data/store/x"},
        {"<!-- a comment -->&d;", "/data/store"},
        {"<![CDATA[a<b]]>&d;", "a<b/data/store"},
        {"&#65;&amp;&d;", "A&/data/store"},
        {"", ""},
    };
    for (auto &r : rows) {
        std::string path = dir.path() + "/norluncfg.xml";
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE NorlunConfiguration [<!ENTITY d \"/data/store\">"
                               "<!ENTITY n \"&d;/x\">]>\n<NorlunConfiguration><StorScpDir>"
                            << r.xml << "</StorScpDir><ApplicationEntities><ApplicationEntity Name=\"A\"><AET>"
                            << r.xml << "</AET><Hostname>" << r.xml
                            << "</Hostname></ApplicationEntity></ApplicationEntities><ServiceLists><L>" << r.xml
                            << "</L></ServiceLists></NorlunConfiguration>\n";
        char msg[NRLXML_MSG_SIZE], v[256], slots[32];
        NRLXML_DOC doc = nullptr;
        NRLXML_PARSER parser = nullptr;
        ASSERT_EQ(0, NRLXML_LoadDoc(path.c_str(), msg, sizeof msg, &doc, &parser)) << r.xml << ": " << msg;
        EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, path.c_str(), v, sizeof v, msg, sizeof msg, "StorScpDir"));
        EXPECT_STREQ(r.text, v) << r.xml;
        xApplEntity e;
        EXPECT_EQ(0, NRLXML_GetApplEntity(doc, path.c_str(), &e, msg, sizeof msg, "A")) << r.xml;
        EXPECT_STREQ(r.text, e.AET) << r.xml;
        EXPECT_STREQ(r.text, e.Hostname) << r.xml;
        xApplEntity all[1];
        int n = 0;
        EXPECT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all, 0, "", 1, msg, sizeof msg, &n));
        EXPECT_STREQ(r.text, all[0].AET) << r.xml;
        EXPECT_EQ(0, NRLXML_GetServiceLists(doc, path.c_str(), slots, 1, msg, sizeof msg));
        EXPECT_STREQ(r.text, slots) << r.xml;
        int valid = 0;
        EXPECT_EQ(0, NRLXML_IsValidServiceList(doc, path.c_str(), r.text, msg, sizeof msg, &valid));
        EXPECT_EQ(1, valid) << r.xml;

        // Set, the whole value is the new text, written and read again; comments stay.
        EXPECT_EQ(0, NRLXML_SetRootLvlTag(doc, path.c_str(), "/new", msg, sizeof msg, "StorScpDir"));
        EXPECT_EQ(0, NRLXML_SetApplEntity(doc, path.c_str(), "A", "NEWAET", "newhost", nullptr, nullptr, nullptr, msg,
                                          sizeof msg));
        std::string out = dir.path() + "/out.xml";
        ASSERT_EQ(0, NRLXML_WriteFile(doc, out.c_str(), msg)) << msg;
        NRLXML_UnLoadDoc(path.c_str(), msg, sizeof msg, doc, parser);
        if (strstr(r.xml, "comment")) {
            EXPECT_NE(std::string::npos, slurp(out).find("<StorScpDir><!-- a comment -->/new</StorScpDir>"))
                << slurp(out);
        }
        ASSERT_EQ(0, NRLXML_LoadDoc(out.c_str(), msg, sizeof msg, &doc, &parser)) << msg;
        EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, out.c_str(), v, sizeof v, msg, sizeof msg, "StorScpDir"));
        EXPECT_STREQ("/new", v) << r.xml;
        EXPECT_EQ(0, NRLXML_GetApplEntity(doc, out.c_str(), &e, msg, sizeof msg, "A"));
        EXPECT_STREQ("NEWAET", e.AET) << r.xml;
        EXPECT_STREQ("newhost", e.Hostname) << r.xml;
        NRLXML_UnLoadDoc(out.c_str(), msg, sizeof msg, doc, parser);
    }
}

TEST_F(Doc, SettingsReadFirstElementAndNeverCreateOne)
{
    EXPECT_EQ("QR", get("QRScuServiceAE"));
    EXPECT_EQ("/tmp/first", get("StorScpDir"));
    EXPECT_EQ("", get("AcceptAny"));

    char v[4];
    EXPECT_EQ(0, NRLXML_GetRootLvlTag(doc, path.c_str(), v, sizeof v, msg, sizeof msg, "StorScpDir"));
    EXPECT_STREQ("/tm", v);

    EXPECT_EQ(1, NRLXML_GetRootLvlTag(doc, path.c_str(), v, sizeof v, msg, sizeof msg, "qrscuserviceae"));
    EXPECT_STREQ(("Error: Failed to read Norlun Cfg param (qrscuserviceae) from (" + path + ")").c_str(), msg);
    EXPECT_STREQ("", v);

    EXPECT_EQ(0, NRLXML_SetRootLvlTag(doc, path.c_str(), "yes", msg, sizeof msg, "AcceptAny"));
    EXPECT_EQ(0, NRLXML_SetRootLvlTag(doc, path.c_str(), "/data", msg, sizeof msg, "StorScpDir"));
    EXPECT_EQ("yes", get("AcceptAny"));
    EXPECT_EQ("/data", get("StorScpDir"));
    EXPECT_EQ(1, NRLXML_SetRootLvlTag(doc, path.c_str(), "x", msg, sizeof msg, "Missing"));
    EXPECT_STREQ(("Error: Failed to set Norlun Cfg param (Missing) from (" + path + ")").c_str(), msg);
    EXPECT_EQ(1, NRLXML_GetRootLvlTag(doc, path.c_str(), v, sizeof v, msg, sizeof msg, "Missing"));

    // Changes stay in memory until written.
    std::string before = slurp(path);
    unload();
    EXPECT_EQ(before, slurp(path));
}

TEST_F(Doc, EntitiesReadByFirstExactName)
{
    xApplEntity ae;
    ASSERT_EQ(0, NRLXML_GetApplEntity(doc, path.c_str(), &ae, msg, sizeof msg, "SCP")) << msg;
    EXPECT_STREQ("SCP", ae.Name);
    EXPECT_STREQ("STOR_SCP", ae.AET);
    EXPECT_STREQ("localhost", ae.Hostname);
    EXPECT_EQ(104u, ae.Port);
    EXPECT_STREQ("Storage_SCP_Service_List", ae.ServiceList);
    EXPECT_STREQ("STORAGE_SCP", ae.ServiceType);

    ASSERT_EQ(0, NRLXML_GetApplEntity(doc, path.c_str(), &ae, msg, sizeof msg, "scp"));
    EXPECT_STREQ("lower", ae.AET);
    EXPECT_STREQ("", ae.Hostname);
    EXPECT_EQ(123u, ae.Port);
    EXPECT_STREQ("", ae.ServiceList);

    ASSERT_EQ(0, NRLXML_GetApplEntity(doc, path.c_str(), &ae, msg, sizeof msg, "LONG"));
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", ae.AET);
    EXPECT_EQ(uint32_t(-7), ae.Port);

    struct {
        const char *name;
    } fails[] = {{"NOPE"}, {"EMPTY"}, {""}, {"Scp"}};
    for (auto &f : fails) {
        memset(&ae, 0x55, sizeof ae);
        EXPECT_EQ(1, NRLXML_GetApplEntity(doc, path.c_str(), &ae, msg, sizeof msg, f.name)) << f.name;
        EXPECT_EQ(
            "Error: Failed to read Norlun Cfg Appl Entity (" + std::string(f.name) + ") from (" + path + ")",
            std::string(msg));
        EXPECT_STREQ("", ae.AET);
    }

    int flag = 7;
    EXPECT_EQ(0, NRLXML_IsValidApplEntity(doc, path.c_str(), "scp", msg, sizeof msg, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, NRLXML_IsValidApplEntity(doc, path.c_str(), "sCp", msg, sizeof msg, &flag));
    EXPECT_EQ(0, flag);
}

TEST_F(Doc, EntityListsWithAndWithoutFilter)
{
    int count = 0;
    ASSERT_EQ(0, NRLXML_GetApplEntityCount(doc, path.c_str(), &count, msg, sizeof msg));
    ASSERT_EQ(6, count);
    std::vector<xApplEntity> all(size_t(count) + 1);
    memset(all.data(), 0x55, sizeof(xApplEntity) * all.size());
    int n = -1;
    ASSERT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all.data(), 0, nullptr, count + 1, msg, sizeof msg, &n));
    ASSERT_EQ(6, n);
    EXPECT_STREQ("SCP", all[0].Name);
    EXPECT_STREQ("SCP", all[2].Name);
    EXPECT_STREQ("SECOND", all[2].AET);
    EXPECT_EQ(0u, all[2].Port);
    EXPECT_STREQ("", all[3].Name);
    EXPECT_STREQ("NONAME", all[3].AET);
    EXPECT_STREQ("", all[6].Name);

    ASSERT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all.data(), 1, "STORAGE_SCP", count, msg, sizeof msg, &n));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("STOR_SCP", all[0].AET);
    EXPECT_STREQ("lower", all[1].AET);
    EXPECT_STREQ("", all[2].AET);

    ASSERT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all.data(), 1, "NONE", count, msg, sizeof msg, &n));
    EXPECT_EQ(0, n);
    for (int i = 0; i < count; ++i)
        EXPECT_STREQ("", all[size_t(i)].Name);

    // Never beyond the given length.
    memset(all.data(), 0x55, sizeof(xApplEntity) * all.size());
    ASSERT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all.data(), 0, nullptr, 2, msg, sizeof msg, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(0x55, (unsigned char)all[2].Name[0]);
}

TEST_F(Doc, UpdateAddAndRemoveEntities)
{
    // Existing: only the first of two same-named entities changes; empty child gets a text node.
    ASSERT_EQ(0, NRLXML_SetApplEntity(doc, path.c_str(), "scp", "NEWAET", "host2", "4242", "SL", "ST", msg, sizeof msg))
        << msg;
    xApplEntity ae;
    ASSERT_EQ(0, NRLXML_GetApplEntity(doc, path.c_str(), &ae, msg, sizeof msg, "scp"));
    EXPECT_STREQ("NEWAET", ae.AET);
    EXPECT_STREQ("host2", ae.Hostname);
    EXPECT_EQ(4242u, ae.Port);
    EXPECT_STREQ("", ae.ServiceList); // absent child is not created
    EXPECT_STREQ("ST", ae.ServiceType);

    ASSERT_EQ(0, NRLXML_SetApplEntity(doc, path.c_str(), "SCP", "A1", "h", "1", "L", "T", msg, sizeof msg));
    xApplEntity all[8];
    int n;
    ASSERT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all, 0, nullptr, 8, msg, sizeof msg, &n));
    EXPECT_STREQ("A1", all[0].AET);
    EXPECT_STREQ("SECOND", all[2].AET);

    // An entity without element children cannot be updated.
    EXPECT_EQ(1, NRLXML_SetApplEntity(doc, path.c_str(), "EMPTY", "A", "h", "1", "L", "T", msg, sizeof msg));
    EXPECT_EQ("Error: Failed to find & set Norlun Cfg Appl Entity (EMPTY) in (" + path + ")", std::string(msg));

    // New: a clone of the first entity, extra children kept.
    ASSERT_EQ(0, NRLXML_SetApplEntity(doc, path.c_str(), "PACS", "PACS_AET", "10.0.0.1", "11112", "Storage_SCU",
                                      "QR_SCP", msg, sizeof msg))
        << msg;
    ASSERT_EQ(0, NRLXML_GetApplEntities(doc, path.c_str(), all, 0, nullptr, 8, msg, sizeof msg, &n));
    ASSERT_EQ(7, n);
    EXPECT_STREQ("PACS", all[6].Name);
    EXPECT_STREQ("PACS_AET", all[6].AET);
    EXPECT_EQ(11112u, all[6].Port);

    char out[NRLXML_MSG_SIZE];
    ASSERT_EQ(0, NRLXML_WriteFile(doc, path.c_str(), out)) << out;
    std::string text = slurp(path);
    size_t pacs = text.find("Name=\"PACS\"");
    ASSERT_NE(std::string::npos, pacs);
    EXPECT_NE(std::string::npos, text.find("<Extra>kept</Extra>", pacs));
    EXPECT_NE(std::string::npos, text.find("<!-- the daemon -->", pacs));

    // Removal: first of the name; unknown name changes nothing.
    ASSERT_EQ(0, NRLXML_RemoveApplEntity(doc, path.c_str(), msg, sizeof msg, "SCP"));
    ASSERT_EQ(0, NRLXML_GetApplEntity(doc, path.c_str(), &ae, msg, sizeof msg, "SCP"));
    EXPECT_STREQ("SECOND", ae.AET);
    ASSERT_EQ(0, NRLXML_RemoveApplEntity(doc, path.c_str(), msg, sizeof msg, "UNKNOWN"));
    int count;
    ASSERT_EQ(0, NRLXML_GetApplEntityCount(doc, path.c_str(), &count, msg, sizeof msg));
    EXPECT_EQ(6, count);
}

TEST(NrlxmlEntities, NewEntityNeedsTemplateAndContainer)
{
    TempDir dir;
    struct {
        const char *xml;
    } cases[] = {
        {"<C><ApplicationEntities/></C>"},
        {"<C><ApplicationEntity Name=\"A\"><AET>x</AET></ApplicationEntity></C>"},
        {"<C><ApplicationEntities><ApplicationEntity><AET>x</AET></ApplicationEntity></ApplicationEntities></C>"},
    };
    for (auto &c : cases) {
        std::string p = dir.path() + "/c.xml";
        std::ofstream(p) << c.xml;
        char msg[NRLXML_MSG_SIZE];
        NRLXML_DOC doc;
        NRLXML_PARSER parser;
        ASSERT_EQ(0, NRLXML_LoadDoc(p.c_str(), msg, sizeof msg, &doc, &parser));
        EXPECT_EQ(1, NRLXML_SetApplEntity(doc, p.c_str(), "NEW", "a", "h", "1", "l", "t", msg, sizeof msg)) << c.xml;
        EXPECT_EQ("Error: Failed to create new application entity (NEW) in (" + p + ")", std::string(msg));
        NRLXML_UnLoadDoc(p.c_str(), msg, sizeof msg, doc, parser);
    }
}

TEST_F(Doc, ServiceListsAndTypes)
{
    int n = 0;
    ASSERT_EQ(0, NRLXML_GetServiceListCount(doc, path.c_str(), &n, msg, sizeof msg));
    EXPECT_EQ(3, n);
    char slots[4][32];
    memset(slots, 'x', sizeof slots);
    ASSERT_EQ(0, NRLXML_GetServiceLists(doc, path.c_str(), &slots[0][0], 2, msg, sizeof msg));
    EXPECT_STREQ("Storage_SCP_Service_List", slots[0]);
    EXPECT_STREQ("Echo_SCU_Service_List", slots[1]);
    EXPECT_EQ('x', slots[2][0]);
    int flag = 0;
    EXPECT_EQ(0, NRLXML_IsValidServiceList(doc, path.c_str(), "Echo_SCU_Service_List", msg, sizeof msg, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, NRLXML_IsValidServiceList(doc, path.c_str(), "echo_scu_service_list", msg, sizeof msg, &flag));
    EXPECT_EQ(0, flag);

    ASSERT_EQ(0, NRLXML_GetServiceTypesCount(doc, path.c_str(), &n, msg, sizeof msg));
    EXPECT_EQ(2, n);
    ASSERT_EQ(0, NRLXML_GetServiceTypes(doc, path.c_str(), &slots[0][0], 4, msg, sizeof msg));
    EXPECT_STREQ("QR_SCP", slots[1]);
    EXPECT_STREQ("", slots[2]);

    // A document without the lists.
    unload();
    std::ofstream(path) << "<C/>";
    ASSERT_EQ(0, NRLXML_LoadDoc(path.c_str(), msg, sizeof msg, &doc, &parser));
    EXPECT_EQ(1, NRLXML_GetServiceListCount(doc, path.c_str(), &n, msg, sizeof msg));
    EXPECT_EQ("Error: Failed to count Service Lists Norlun Cfg file (" + path + ")", std::string(msg));
    EXPECT_EQ(1, NRLXML_GetServiceLists(doc, path.c_str(), &slots[0][0], 4, msg, sizeof msg));
    EXPECT_EQ("Error: Failed to get Service Lists Norlun Cfg file (" + path + ")", std::string(msg));
    EXPECT_EQ(1, NRLXML_IsValidServiceList(doc, path.c_str(), "X", msg, sizeof msg, &flag));
    EXPECT_EQ("Error: Failed to validate Service List (X) in Norlun Cfg file (" + path + ")", std::string(msg));
    EXPECT_EQ(1, NRLXML_GetServiceTypesCount(doc, path.c_str(), &n, msg, sizeof msg));
    EXPECT_EQ("Error: Failed to count Service Types Norlun Cfg file (" + path + ")", std::string(msg));
    EXPECT_EQ(1, NRLXML_GetServiceTypes(doc, path.c_str(), &slots[0][0], 4, msg, sizeof msg));
    EXPECT_EQ("Error: Failed to get Service Types Norlun Cfg file (" + path + ")", std::string(msg));
}

TEST_F(Doc, WriteKeepsModeAndRoundTrips)
{
    chmod(path.c_str(), 0640);
    ASSERT_EQ(0, NRLXML_SetRootLvlTag(doc, path.c_str(), "yes", msg, sizeof msg, "AcceptAny"));
    char out[NRLXML_MSG_SIZE];
    ASSERT_EQ(0, NRLXML_WriteFile(doc, path.c_str(), out)) << out;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    std::string text = slurp(path);
    EXPECT_NE(std::string::npos, text.find("<AcceptAny>yes</AcceptAny>"));
    EXPECT_NE(std::string::npos, text.find("\n    <ApplicationEntity Name=\"scp\">")); // white space kept
    unload();
    load(path);
    EXPECT_EQ("yes", get("AcceptAny"));
    // Only the target remains in the directory: no temporary files.
    int files = 0;
    for (auto &e : fs::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(1, files);
}

TEST_F(Doc, FailedWriteReportsAndLeavesOldFileWhole)
{
    std::string before = slurp(path);
    ASSERT_EQ(0, NRLXML_SetRootLvlTag(doc, path.c_str(), "changed", msg, sizeof msg, "FileExtension"));

    // Into a directory that does not exist.
    char out[NRLXML_MSG_SIZE];
    std::string bad = dir.path() + "/missing/norluncfg.xml";
    EXPECT_EQ(1, NRLXML_WriteFile(doc, bad.c_str(), out));
    EXPECT_EQ("Error: Failed to write Norlun Cfg file (" + bad + ")", std::string(out));

    // A write that runs out of space half-way: the old file stays as it was.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {200, 200};
        setrlimit(RLIMIT_FSIZE, &rl);
        char m[NRLXML_MSG_SIZE] = {};
        int r = NRLXML_WriteFile(doc, path.c_str(), m);
        bool msgOk = std::string(m) == "Error: Failed to write Norlun Cfg file (" + path + ")";
        _exit(r == 1 && msgOk ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, slurp(path));
    int files = 0;
    for (auto &e : fs::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(1, files);
}

// Removing an entity that is the document's root leaves nothing that would
// load again: the write is refused and the old file stays.
TEST_F(Doc, DocumentWithoutRootIsNotWritten)
{
    unload();
    {
        std::ofstream f(path, std::ios::trunc);
        f << "<ApplicationEntity Name=\"ZOL_AE_QUERY_SCU\"><AET>Q</AET></ApplicationEntity>\n";
    }
    load(path);
    std::string before = slurp(path);
    ASSERT_EQ(0, NRLXML_RemoveApplEntity(doc, path.c_str(), msg, sizeof msg, "ZOL_AE_QUERY_SCU")) << msg;
    char out[NRLXML_MSG_SIZE];
    EXPECT_EQ(1, NRLXML_WriteFile(doc, path.c_str(), out));
    EXPECT_EQ("Error: Failed to write Norlun Cfg file (" + path + ")", std::string(out));
    EXPECT_EQ(before, slurp(path));
}
