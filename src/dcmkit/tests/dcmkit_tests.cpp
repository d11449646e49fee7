// The real zol program loading the real module in an installation root of
// the test's own: start-up, the configuration object, verification against
// DCMTK's tools, harbord and a scripted acceptor, and daemon control.
#include "dicomtest/peer.h"
#include "install_root.h"
#include "zol_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dcmkit_test;

namespace {

// DCMTK's log lines start with their level.
void expectNoToolkitText(const ZolRun &r)
{
    for (const std::string *text : {&r.out, &r.err})
        for (const std::string &l : rawLines(*text))
            for (const char *mark : {"T: ", "D: ", "I: ", "W: ", "E: ", "F: "})
                EXPECT_NE(0u, l.rfind(mark, 0)) << l;
}

class Dcmkit : public ::testing::Test {
protected:
    void SetUp() override { root = std::make_unique<InstallRoot>(DCMKIT_DIST_CFG); }
    // The user's copy made by a first start.
    void start()
    {
        ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')");
        ASSERT_EQ(0, r.rc) << r.out << r.err;
    }
    std::unique_ptr<InstallRoot> root;
};

TEST_F(Dcmkit, FirstStartMakesThePrivateCopyAndLaterRowsSayTheyAreNotThere)
{
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                          "PRINT, c->GETVALUE('SystemDir')\n"
                          "PRINT, c->GETVALUE('ConfigFile')\n"
                          "f = OBJ_NEW('ZOLFFNORLUN', '" + root->root + "/x.dcm', CREATE=1, SOP_CLASS='CTImageStorage')\n"
                          "r = EXECUTE(\"v = f->GETPIXELDATA()\") & PRINT, r\n"
                          "r = EXECUTE(\"q = OBJ_NEW('ZOLFFNORLUNQUERY')\") & PRINT, r");
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out = splitLines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_EQ(root->cfgDir, out[0]);
    EXPECT_EQ(root->userCfg(), out[1]);
    EXPECT_TRUE(has(r.err, "% ZOLFFNORLUN::GETPIXELDATA:  Error: Failed to get samples per pixel for image")) << r.err;
    EXPECT_EQ("0", out[2]);
    EXPECT_EQ("1", out[3]);

    // A second start copies nothing: the user's own SystemDir stays.
    root->editUserCfg("SystemDir", "/mine");
    r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, c->GETVALUE('SystemDir')");
    EXPECT_EQ("/mine\n", r.out) << r.err;
    struct stat st{};
    ASSERT_EQ(0, stat(root->userCfg().c_str(), &st));
    EXPECT_EQ(0600, int(st.st_mode & 07777));
    ASSERT_EQ(0, stat(root->userDir().c_str(), &st));
    EXPECT_EQ(0700, int(st.st_mode & 07777));
    expectNoToolkitText(r);
}

TEST_F(Dcmkit, ModesAreTightenedOnWhatWasOpenedNeverThroughALink)
{
    start();
    // A directory and a copy left wider, and a link planted in place of the
    // toolkit's copy pointing at a file of the user's elsewhere.
    std::string target = root->root + "/mine.cfg";
    std::filesystem::copy_file(root->userDir() + "/dicomtk.cfg", target);
    chmod(target.c_str(), 0644);
    std::filesystem::remove(root->userDir() + "/dicomtk.cfg");
    std::filesystem::create_symlink(target, root->userDir() + "/dicomtk.cfg");
    chmod(root->userDir().c_str(), 0755);
    chmod(root->userCfg().c_str(), 0644);
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, 'loaded'");
    EXPECT_EQ("loaded\n", r.out) << r.err;
    struct stat st{};
    ASSERT_EQ(0, stat(root->userDir().c_str(), &st));
    EXPECT_EQ(0700, int(st.st_mode & 07777));
    ASSERT_EQ(0, stat(root->userCfg().c_str(), &st));
    EXPECT_EQ(0600, int(st.st_mode & 07777));
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0644, int(st.st_mode & 07777)) << "the mode went through the link";
}

TEST_F(Dcmkit, UserFileWithoutQueryEntitySettingFailsTheLoad)
{
    start();
    std::string xml = readFile(root->userCfg());
    size_t a = xml.find("  <QRScuServiceAE>"), b = xml.find("\n", a);
    writeFile(root->userCfg(), xml.erase(a, b - a + 1));
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')");
    EXPECT_NE(0, r.rc);
    std::string all = r.out + r.err;
    EXPECT_TRUE(has(all, "QRScuServiceAE")) << all;
    EXPECT_TRUE(has(all, "Error: Local xml config file initialization errors.")) << all;
    EXPECT_TRUE(has(all, "Unable to load module DCMKIT")) << all;
}

TEST_F(Dcmkit, UserFileWithNestedEntitiesFailsTheLoadAtOnce)
{
    start();
    // Ten levels of ten references: 10^9 expansions if nothing bounded them.
    std::string decls = "<!ENTITY e0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        decls += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            decls += "&e" + std::to_string(i - 1) + ";";
        decls += "\">";
    }
    std::string xml = readFile(root->userCfg());
    size_t root0 = xml.find("<NorlunConfiguration>");
    ASSERT_NE(std::string::npos, root0);
    xml.insert(root0 + strlen("<NorlunConfiguration>"), "<Note>&e9;</Note>");
    xml.insert(root0, "<!DOCTYPE NorlunConfiguration [" + decls + "]>\n");
    writeFile(root->userCfg(), xml);
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')");
    EXPECT_NE(0, r.rc);
    std::string all = r.out + r.err;
    EXPECT_TRUE(has(all, "Error: Failed to load xml cfg file (" + root->userCfg() + ")")) << all;
    EXPECT_TRUE(has(all, "Error: Local xml config file initialization errors.")) << all;
}

struct SetCase {
    const char *name, *value; // value as the language writes it
    const char *stored;       // read back; null when refused
    const char *error;        // text of the refusal
};

// Settings given through internal entities and long ones read whole, in the
// module and in the look-ups of its network objects.
TEST_F(Dcmkit, SettingsReadWholeThroughEntityReferences)
{
    start();
    std::string xml = readFile(root->userCfg());
    size_t root0 = xml.find("<NorlunConfiguration>");
    ASSERT_NE(std::string::npos, root0);
    xml.insert(root0, "<!DOCTYPE NorlunConfiguration [<!ENTITY base \"/srv/dicom\"><!ENTITY max \"7\">]>\n");
    writeFile(root->userCfg(), xml);
    const std::string longDir = "/" + std::string(255, 'd');
    root->editUserCfg("StorScpDir", "&base;/store");
    root->editUserCfg("FileExtension", "&#100;cm");
    root->editUserCfg("MaxQueryResponses", "<!-- at most -->&max;");
    root->editUserCfg("StorScuServiceAE", longDir);
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                             "PRINT, c->GETVALUE('StorScpDir')\n"
                             "PRINT, c->GETVALUE('FileExtension')\n"
                             "PRINT, c->GETVALUE('MaxQueryResponses')\n"
                             "PRINT, STRLEN(c->GETVALUE('StorScuServiceAE'))\n"
                             "c->SETVALUE, 'StorScpDir', '" + longDir + "'\n"
                             "PRINT, c->GETVALUE('StorScpDir') EQ '" + longDir + "'\n"
                             "c->SETVALUE, 'MaxQueryResponses', 9\n"
                             "PRINT, c->GETVALUE('MaxQueryResponses')");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ((std::vector<std::string>{"/srv/dicom/store", "dcm", "7", "256", "1", "9"}), splitLines(r.out))
        << r.err;
}

TEST_F(Dcmkit, SettingsAreValidatedBeforeTheyReachTheDocument)
{
    const SetCase cases[] = {
        {"AcceptAny", "'YES'", "yes", nullptr},
        {"AcceptAny", "'maybe'", nullptr, "Error: Value must be a set Yes or No (val), maybe"},
        {"StorScpCtrlPort", "'   5104'", "5104", nullptr},
        {"StorScpCtrlPort", "65535", "65535", nullptr},
        {"StorScpCtrlPort", "'0'", nullptr, "Error: Stor Scp Ctrl Port value is not valid (it must be > 0) (val), 0"},
        {"StorScpCtrlPort", "'-1'", nullptr, "Error: Stor Scp Ctrl Port value is not valid (it must be > 0) (val), -1"},
        {"StorScpCtrlPort", "'70000'", nullptr,
         "Error: Stor Scp Ctrl Port value is not valid (it must be > 0) (val), 70000"},
        {"StorScpCtrlPort", "'1234567'", nullptr, "Error: Parameter is too long."},
        {"MaxQueryResponses", "50", "50", nullptr},
        {"maxqueryresponses", "'abc'", nullptr,
         "Error: Max Query Responses value is not valid (it must be > 0) (val), abc"},
        {"MaxQueryResponses", "'123456'", nullptr, "Error: Parameter is too long."},
        {"FileExtension", "'img'", "img", nullptr},
        {"FileExtension", "'dcmx'", nullptr, "Error: File Extension can not be greater than 3 characters (val), dcmx"},
        {"StorScpDir", "''", nullptr, "Error: Storage Scp dir can not be set to null"},
        {"QRScuServiceAE", "'ZOL_AE_STOR_SCP'", "ZOL_AE_STOR_SCP", nullptr},
        {"EchoScuServiceAE", "'UNDEFINED_NAME_OF_FORTY_CHARACTERS_XXXXX'", nullptr,
         "Error: Value is a not a defined Appl Entity Name (val), UNDEFINED_NAME_OF_FORTY_CHARACTERS_XXXXX"},
        {"ConfigFile", "'x'", nullptr, "Error: ConfigFile is a get only parameter."},
        {"SystemDir", "'x'", nullptr, "Error: SystemDir is a get only parameter."},
        {"Migrated", "'x'", nullptr, "Error: Migrated is a get only parameter."},
        {"Bogus", "'x'", nullptr, "Error: Invalid config parameter name, bogus"},
    };
    std::string script = "c = OBJ_NEW('ZOLFFNORLUNCFG')\n";
    for (const SetCase &c : cases)
        script += std::string("r = EXECUTE(\"c->SETVALUE, '") + c.name + "', " + c.value +
                  "\") & PRINT, 'R', r & r = EXECUTE(\"PRINT, c->GETVALUE('" + c.name + "')\")\n";
    script += "n = 'MaxQueryResponses' & PRINT, c->GETVALUE(n) EQ c->GETVALUE('maxqueryresponses'), ' ', n\n";
    script += "PRINT, c->ISDIRTY()\n";
    ZolRun r = runZol(*root, script);
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out = splitLines(r.out);
    size_t at = 0;
    for (const SetCase &c : cases) {
        ASSERT_LT(at, out.size()) << r.out;
        bool ok = out[at++] == "R 1";
        EXPECT_EQ(c.stored != nullptr, ok) << c.name << " " << c.value;
        if (c.stored) {
            ASSERT_LT(at, out.size());
            EXPECT_EQ(c.stored, out[at]) << c.name;
        }
        if (std::string(c.name) != "Bogus")
            ++at; // the read-back line
        if (c.error) {
            EXPECT_TRUE(has(r.err, std::string("% ZOLFFNORLUNCFG::SETVALUE:  ") + c.error)) << c.error << "\n"
                                                                                           << r.err;
        }
    }
    ASSERT_LT(at + 1, out.size());
    EXPECT_EQ("1 MaxQueryResponses", out[at]);
    EXPECT_EQ("1", out[at + 1]);
}

TEST_F(Dcmkit, ApplicationEntitiesAreCheckedAddedRemovedAndCommitted)
{
    struct PortCase {
        const char *port;
        const char *stored; // null when refused
    };
    const PortCase ports[] = {{"1", "1"}, {"0", nullptr},          {"104", "104"},      {"'   104'", "104"},
                              {"65535", "65535"}, {"65536", nullptr}, {"99999", nullptr}, {"'-1'", nullptr},
                              {"'abc'", nullptr}};
    std::string script = "c = OBJ_NEW('ZOLFFNORLUNCFG')\n";
    for (const PortCase &p : ports)
        script += std::string("r = EXECUTE(\"c->SETAPPLICATIONENTITY, 'NODE', 'NODE_AET', 'host', ") + p.port +
                  ", 'Echo_SCU_Service_List', 'ECHO_SCU'\") & e = c->GETAPPLICATIONENTITY('NODE') & PRINT, r, ' ', "
                  "e.PORT\n";
    script += "r = EXECUTE(\"c->SETAPPLICATIONENTITY, 'NODE', 'SEVENTEEN_CHARS_X', 'host', 104, "
              "'Echo_SCU_Service_List', 'ECHO_SCU'\") & PRINT, r\n"
              "r = EXECUTE(\"c->SETAPPLICATIONENTITY, 'NODE', 'AET', 'host', 104, 'No_List', 'ECHO_SCU'\") & PRINT, r\n"
              "r = EXECUTE(\"c->REMOVEAPPLICATIONENTITY, 'ZOL_AE_ECHO_SCU'\") & PRINT, r\n"
              "r = EXECUTE(\"c->REMOVEAPPLICATIONENTITY, 'NOBODY'\") & PRINT, r\n"
              "x = c->GETAPPLICATIONENTITIES(SERVICE_TYPE='NONE', COUNT=k) & PRINT, k, N_ELEMENTS(x), "
              "STRLEN(x[0].AET)\n"
              "x = c->GETAPPLICATIONENTITIES(SERVICE_TYPE='ECHO_SCU', COUNT=k) & PRINT, k, ' ', x[1].AET\n"
              "PRINT, c->ISDIRTY() & c->COMMIT & PRINT, c->ISDIRTY()\n"
              "l = c->GETSERVICETYPES(COUNT=k) & PRINT, k, ' ', l[0]\n"
              "c->REMOVEAPPLICATIONENTITY, 'NODE' & PRINT, c->ISDIRTY()\n";
    ZolRun r = runZol(*root, script);
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out = splitLines(r.out);
    ASSERT_EQ(std::size(ports) + 10, out.size()) << r.out;
    std::string last = "";
    size_t i = 0;
    for (const PortCase &p : ports) {
        std::string expect = p.stored ? std::string("1 ") + p.stored : "";
        if (p.stored)
            last = p.stored;
        if (p.stored)
            EXPECT_EQ(expect, out[i]) << p.port;
        else
            EXPECT_EQ("0 " + last, out[i]) << p.port;
        ++i;
    }
    EXPECT_TRUE(has(r.err, "Error: Applicaition Entity Port Number is invalid (val), 99999")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Applicaition Entity Port Number is invalid (val), 65536")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Applicaition Entity Port Number is invalid (val), -1")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Applicaition Entity Port Number is invalid (val), abc")) << r.err;
    EXPECT_EQ("0", out[i++]);
    EXPECT_TRUE(has(r.err, "Error: Applicaition Entity AET is too long.")) << r.err;
    EXPECT_EQ("0", out[i++]);
    EXPECT_TRUE(has(r.err, "Error: Value ia not a defined Service List Name (val), No_List")) << r.err;
    EXPECT_EQ("0", out[i++]);
    EXPECT_TRUE(has(r.err, "Error: ZOL_AE_ECHO_SCU is a standard application entity and it can not be deleted"));
    EXPECT_EQ("0", out[i++]);
    EXPECT_TRUE(has(r.err, "Error: Value is a not a defined Appl Entity Name (val), NOBODY")) << r.err;
    EXPECT_EQ("0 1 0", out[i++]);
    EXPECT_EQ("2 NODE_AET", out[i++]);
    EXPECT_EQ("1", out[i++]);
    EXPECT_EQ("0", out[i++]);
    EXPECT_EQ("5 QR_SCP", out[i++]);
    EXPECT_EQ("1", out[i++]);
    // Committed before the removal: the file holds the entity.
    EXPECT_TRUE(has(readFile(root->userCfg()), "<AET>NODE_AET</AET>"));
    EXPECT_TRUE(has(readFile(root->userCfg()), "<Port>65535</Port>"));

    // COMMIT of a file that is gone, UPDATECONFIGURATIONFILE back to the installation's copy.
    r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                      "c->SETVALUE, 'FileExtension', 'abc'\n"
                      "FILE_DELETE, '" + root->userCfg() + "'\n"
                      "r = EXECUTE('c->COMMIT') & PRINT, r\n"
                      "c->UPDATECONFIGURATIONFILE & PRINT, c->GETVALUE('FileExtension'), c->ISDIRTY()\n"
                      "e = c->GETAPPLICATIONENTITIES(COUNT=k) & PRINT, k");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(has(r.err, "Commit Failed - file does not exist, " + root->userCfg())) << r.err;
    EXPECT_EQ("           0\ndcm           1\n           4\n", r.out);
}

TEST_F(Dcmkit, UpdateFromABrokenInstallationCopyLeavesNoDocument)
{
    start();
    writeFile(root->installCfg(), "<NorlunConfiguration><Broken");
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                          "r = EXECUTE('c->UPDATECONFIGURATIONFILE') & PRINT, r\n"
                          "r = EXECUTE(\"PRINT, c->GETVALUE('FileExtension')\") & PRINT, r\n"
                          "OBJ_DESTROY, c & PRINT, 'gone'");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(has(r.out, "           0\n           0\ngone\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Error: Failed to update configuration file, " + root->userCfg())) << r.err;
    EXPECT_TRUE(has(r.err, "Error: No configuration document is loaded (file), " + root->userCfg())) << r.err;
}

TEST_F(Dcmkit, RefusedInitMakesNoObject)
{
    start();
    std::string xml = readFile(root->installCfg());
    size_t a = xml.find("  <QRScuServiceAE>"), b = xml.find("\n", a);
    writeFile(root->installCfg(), xml.erase(a, b - a + 1));
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG', /SYSTEM) & HELP, c\n"
                          "d = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, d->GETVALUE('ConfigFile')");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(has(r.out, "Fatal Error reading parameters in cfg file (file), " + root->installCfg())) << r.out;
    EXPECT_TRUE(has(r.out, "<NullObject>")) << r.out;
    EXPECT_TRUE(has(r.out, root->userCfg())) << r.out;
}

TEST_F(Dcmkit, CommitOfAReadOnlyFileFailsForAnOrdinaryUser)
{
    start();
    chmod(root->root.c_str(), 0755);
    for (auto &e : std::filesystem::recursive_directory_iterator(root->userBase))
        chown(e.path().c_str(), 65534, 65534);
    chown(root->userBase.c_str(), 65534, 65534);
    // Not the user's own file: the start cannot open its permissions again.
    chown(root->userCfg().c_str(), 0, 0);
    chmod(root->userCfg().c_str(), 0644);
    ZolRun r = runZol(*root,
                   "c = OBJ_NEW('ZOLFFNORLUNCFG') & c->SETVALUE, 'FileExtension', 'abc'\n"
                   "r = EXECUTE('c->COMMIT') & PRINT, r, c->ISDIRTY()",
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_EQ("           0           1\n", r.out);
    EXPECT_TRUE(has(r.err, "Commit Failed - file does not have write permissions, " + root->userCfg())) << r.err;
    EXPECT_TRUE(has(readFile(root->userCfg()), "<FileExtension>dcm</FileExtension>"));
}

// ---- verification ------------------------------------------------------------

std::string entityLine(const char *name, const char *aet, int port)
{
    return std::string("c->SETAPPLICATIONENTITY, '") + name + "', '" + aet + "', 'localhost', " +
           std::to_string(port) + ", 'Echo_SCU_Service_List', 'ECHO_SCU'\n";
}

const char *kEchoLines = "e = c->ECHO('PEER', COUNT=n) & PRINT, n & FOR i=0,n-1 DO PRINT, e[i]\n";

std::vector<std::string> succeeded(const char *aet, int port)
{
    return {"           9",
            "Echo Succeeded:",
            " AE Name: (PEER)",
            std::string(" AE Title: (") + aet + ")",
            " Host Name: (localhost)",
            " IP Address: (127.0.0.1)",
            " TCP/IP Port: (" + std::to_string(port) + ")",
            " Implementation Version: (OFFIS_DCMTK_367)",
            " Implementation Class UID: ",
            "   (1.2.276.0.7230010.3.0.3.6.7)"};
}

TEST_F(Dcmkit, EchoOfStorescpAndDcmqrscp)
{
    int port = peer::freePort();
    peer::Tool scp({"storescp", "-aet", "STORESCP", std::to_string(port)}, root->root + "/storescp.out");
    int qrPort = peer::freePort();
    std::string db = root->root + "/db";
    std::filesystem::create_directories(db);
    writeFile(root->root + "/qr.cfg", "NetworkTCPPort = " + std::to_string(qrPort) +
                                          "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                          "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                          "AETable BEGIN\nQRSCP " + db + " RW (10, 1024mb) ANY\nAETable END\n");
    peer::Tool qr({"dcmqrscp", "-c", root->root + "/qr.cfg"}, root->root + "/qr.out");
    ASSERT_TRUE(peer::waitListening(port));
    ASSERT_TRUE(peer::waitListening(qrPort));
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" + entityLine("PEER", "STORESCP", port) + kEchoLines +
                                 entityLine("PEER", "QRSCP", qrPort) + kEchoLines +
                                 entityLine("PEER", "NOT_QRSCP", qrPort) + kEchoLines);
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out = rawLines(r.out), expect = succeeded("STORESCP", port);
    std::vector<std::string> qrOk = succeeded("QRSCP", qrPort);
    expect.insert(expect.end(), qrOk.begin(), qrOk.end());
    for (const char *l : {"           4", "Echo Failed:", " AE Name: (PEER)", " AE Title: (NOT_QRSCP)",
                          " Open Association Failed (Association rejected by the remote application)"})
        expect.push_back(l);
    EXPECT_EQ(expect, out) << r.out;
    EXPECT_EQ("", r.err);
    expectNoToolkitText(r);
}

TEST_F(Dcmkit, EchoFailuresComeBackAsLines)
{
    peer::EchoAcceptor warn(0x0110);
    int closed = peer::freePort();
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                             "e = c->ECHO('NOPE', COUNT=n) & PRINT, n & FOR i=0,n-1 DO PRINT, e[i]\n" +
                                 entityLine("PEER", "CLOSED", closed) + kEchoLines +
                                 entityLine("PEER", "WARN", warn.port()) + kEchoLines +
                                 "r = EXECUTE(\"e = c->ECHO(5)\") & PRINT, r\n");
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out = rawLines(r.out);
    ASSERT_EQ(16u, out.size()) << r.out;
    EXPECT_EQ("           4", out[0]);
    EXPECT_EQ("Echo Failed:", out[1]);
    EXPECT_EQ(" AE Name (NOPE)", out[2]);
    EXPECT_EQ(" Invalid Application Entity Name", out[3]);
    EXPECT_TRUE(has(out[4], "NOPE")) << out[4];
    EXPECT_EQ(" AE Title: (CLOSED)", out[8]);
    EXPECT_EQ(" Open Association Failed (Unable to connect to the remote application)", out[9]);
    EXPECT_EQ(" Echo Failed: Status Value (272)", out[14]);
    EXPECT_EQ("           0", out[15]);
    EXPECT_TRUE(has(r.err, "Error: Invalid parameter")) << r.err;
    expectNoToolkitText(r);
}

TEST_F(Dcmkit, EchoWithHandWrittenPortAndCallingTitles)
{
    int port = peer::freePort();
    peer::Tool scp({"storescp", "-aet", "STORESCP", std::to_string(port)}, root->root + "/storescp.out");
    ASSERT_TRUE(peer::waitListening(port));
    start();
    // Written by hand, past the configuration object's checks.
    std::string xml = readFile(root->userCfg());
    size_t at = xml.find("</ApplicationEntities>");
    xml.insert(at, "<ApplicationEntity Name=\"FAR\"><AET>STORESCP</AET><Hostname>localhost</Hostname><Port>70000</Port>"
                   "<ServiceList>Echo_SCU_Service_List</ServiceList><ServiceType>ECHO_SCU</ServiceType>"
                   "</ApplicationEntity>\n");
    writeFile(root->userCfg(), xml);
    root->editUserCfg("AET", "SEVENTEEN_CHARS_X", "Name=\"ZOL_AE_ECHO_SCU\"");
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                             "e = c->ECHO('FAR') & PRINT, e[3]\n" +
                                 entityLine("PEER", "STORESCP", port) + "e = c->ECHO('PEER') & PRINT, e[3]\n"
                                 ".RESET_SESSION\n.RESET_SESSION\nPRINT, 'reset'\n"
                                 // Corrected in the same process: the name is tried afresh.
                                 "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" +
                                 entityLine("ZOL_AE_ECHO_SCU", "ECHO_FIXED", 1) + entityLine("PEER", "STORESCP", port) +
                                 "e = c->ECHO('PEER') & PRINT, e[0]\n");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(" Open Association Failed (Invalid argument)\n"
              " Open Association Failed (Invalid or stale identifier)\nreset\nEcho Succeeded:\n",
              r.out);
    EXPECT_TRUE(has(r.err, "Error: MC_Register_Application failed, AppName = , SEVENTEEN_CHARS_X")) << r.err;

    root->editUserCfg("AET", "ECHO_OK", "Name=\"ZOL_AE_ECHO_SCU\"");
    r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" + entityLine("PEER", "STORESCP", port) +
                          "e = c->ECHO('PEER') & PRINT, e[0]\n");
    EXPECT_EQ("Echo Succeeded:\n", r.out) << r.err;

    // An empty calling title is refused outright; the reset after it completes.
    root->editUserCfg("AET", "", "Name=\"ZOL_AE_ECHO_SCU\"");
    r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" + entityLine("PEER", "STORESCP", port) +
                          "r = EXECUTE(\"e = c->ECHO('PEER')\") & PRINT, r\n.RESET_SESSION\nPRINT, 'reset'\n");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           0\nreset\n", r.out);
    EXPECT_TRUE(has(r.err, "Error: Invalid String length")) << r.err;

    // Without the calling entity: the default title and list.
    root->editUserCfg("EchoScuServiceAE", "MISSING");
    r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" + entityLine("PEER", "STORESCP", port) +
                          "e = c->ECHO('PEER') & PRINT, e[0]\n");
    EXPECT_EQ("Echo Succeeded:\n", r.out) << r.err;
}

#ifdef DCMKIT_LONG_TESTS
TEST_F(Dcmkit, EchoOfASilentPeerGivesUpAfterThirtySeconds)
{
    peer::EchoAcceptor silent(0, true);
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" + entityLine("PEER", "SILENT", silent.port()) +
                                 kEchoLines);
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out = rawLines(r.out);
    ASSERT_EQ(5u, out.size()) << r.out;
    EXPECT_EQ(" Read Message Failed (Timed out waiting on network partner)", out[4]);
    EXPECT_EQ(1, silent.echoes());
    expectNoToolkitText(r);
}
#endif

// ---- daemon control ------------------------------------------------------------

// Daemons started from this test's installation root.
std::vector<int> daemonsOf(const InstallRoot &root)
{
    std::vector<int> pids;
    std::string exe = std::filesystem::canonical(HARBORD_EXE).string();
    std::string mark = "ZOL_DIR=" + root.root;
    for (auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path() / "exe", ec).string() != exe)
            continue;
        std::string env = readFile((e.path() / "environ").string());
        std::istringstream vars(env);
        for (std::string var; std::getline(vars, var, '\0');)
            if (var == mark) {
                pids.push_back(std::stoi(name));
                break;
            }
    }
    return pids;
}

class Daemon : public Dcmkit {
protected:
    void SetUp() override
    {
        Dcmkit::SetUp();
        ctrlPort = peer::freePort();
        dicomPort = peer::freePort();
        std::filesystem::create_directories(root->root + "/store");
        root->editInstallCfg("StorScpCtrlPort", std::to_string(ctrlPort));
        root->editInstallCfg("StorScpDir", root->root + "/store");
        root->editInstallCfg("Port", std::to_string(dicomPort), "Name=\"ZOL_AE_STOR_SCP\"");
        std::filesystem::create_symlink(HARBORD_EXE, root->binDir + "/harbord");
    }
    void TearDown() override
    {
        for (int pid : daemonsOf(*root))
            kill(pid, SIGKILL);
        Dcmkit::TearDown();
    }
    std::string service(const std::string &op)
    {
        ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, c->STORAGESCPSERVICE('" + op + "')");
        return r.rc == 0 ? r.out : "failed: " + r.err;
    }
    int ctrlPort = 0, dicomPort = 0;
};

TEST_F(Daemon, StartStatusEchoAndStopTheRealDaemon)
{
    EXPECT_EQ("service not running\n", service("status"));
    EXPECT_EQ("service not running\n", service("stop"));
    // The zol process holds a pipe of the test's: the daemon must not.
    int extra[2];
    ASSERT_EQ(0, pipe(extra));
    struct stat pst{};
    fstat(extra[0], &pst);
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, c->STORAGESCPSERVICE('start')", {}, extra[1]);
    close(extra[1]);
    EXPECT_EQ("start request issued\n", r.out) << r.err;
    ASSERT_TRUE(peer::waitListening(ctrlPort, 5));
    // The pipe's reader sees end of file: no process kept the writing end.
    char byte;
    EXPECT_EQ(0, read(extra[0], &byte, 1));
    close(extra[0]);
    // harbord's starting process exits once the daemon reports that it serves,
    // which can be just after the port listens: wait for it to be gone.
    std::vector<int> pids = daemonsOf(*root);
    for (int tries = 0; tries < 100 && pids.size() > 1; ++tries) {
        usleep(50000);
        pids = daemonsOf(*root);
    }
    ASSERT_EQ(1u, pids.size());
    std::string pipeName = "pipe:[" + std::to_string(pst.st_ino) + "]";
    for (auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pids[0]) + "/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        EXPECT_NE(pipeName, target) << fd.path();
        EXPECT_EQ(std::string::npos, target.find("zol.out")) << fd.path();
        EXPECT_EQ(std::string::npos, target.find("zol.err")) << fd.path();
    }

    EXPECT_EQ("service running\n", service("STATUS"));
    EXPECT_EQ("service already running\n", service("start"));
    ASSERT_TRUE(peer::waitListening(dicomPort, 5));
    r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')\n"
                      "e = c->ECHO('ZOL_AE_STOR_SCP', COUNT=n) & PRINT, n & FOR i=0,n-1 DO PRINT, e[i]\n");
    std::vector<std::string> expect = succeeded("ZOL_STOR_SCP", dicomPort);
    expect[2] = " AE Name: (ZOL_AE_STOR_SCP)";
    EXPECT_EQ(expect, rawLines(r.out)) << r.err;
    expectNoToolkitText(r);

    EXPECT_EQ("stop request issued\n", service("stop"));
    EXPECT_TRUE(peer::waitClosed(ctrlPort, 10));
    EXPECT_EQ("service not running\n", service("status"));
}

TEST_F(Daemon, AStartThatCannotRunRaisesWithThePathAndTheReason)
{
    std::string path = root->binDir + "/harbord";
    struct Case {
        const char *content; // null: no file at all
        int mode;
        const char *reason;
    };
    for (const Case &c : {Case{nullptr, 0, "No such file or directory"}, Case{"#!/bin/sh\n", 0644, "Permission denied"},
                          Case{"\x7f" "ELF garbage", 0755, "Exec format error"}}) {
        std::filesystem::remove(path);
        if (c.content) {
            writeFile(path, c.content);
            chmod(path.c_str(), mode_t(c.mode));
        }
        std::string out = service("start");
        EXPECT_TRUE(has(out, "failed: % ZOLFFNORLUNCFG::STORAGESCPSERVICE:  dcmkit - failed to start/exec the storage "
                             "scp service (" + path + "): " + c.reason))
            << out;
    }
}

TEST_F(Daemon, OperationsAndPortsThatAreRefusedBeforeAnyConnection)
{
    EXPECT_TRUE(has(service("restart"), "Error: Invalid storage scp service parameter: , restart"));
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, c->STORAGESCPSERVICE(1)");
    EXPECT_TRUE(has(r.err, "Error: Argument must be a string")) << r.err;

    // 70000 taken as 16 bits would be port 4464.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4464);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool listening = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listener, 4) == 0;
    // A text too long to read whole would be read cut, here as port 446.
    const std::string longPort = std::string(252, '0') + "4464";
    for (const std::string &port :
         {std::string("70000"), std::string("0"), std::string(""), std::string("abc"), longPort}) {
        root->editInstallCfg("StorScpCtrlPort", port);
        for (const char *op : {"start", "stop", "status"})
            EXPECT_TRUE(has(service(op), "Fatal Error reading StorScpCtrlPort in sys cfg file (file), " +
                                             root->installCfg()))
                << port << " " << op;
    }
    if (listening) {
        fcntl(listener, F_SETFL, O_NONBLOCK);
        EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    }
    close(listener);
    EXPECT_TRUE(daemonsOf(*root).empty());
}

} // namespace
