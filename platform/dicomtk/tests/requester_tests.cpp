// The layer's library life, configuration values, service names, its own
// log, and the requesting side of associations against DCMTK's tools and a
// scripted acceptor.
#include "dicomtk/dicomtk.h"
#include "dicomtest/peer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Requester : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/dtkreq.XXXXXX";
        dir = mkdtemp(t);
        start(DICOMTK_CFG);
    }
    void TearDown() override
    {
        MC_Library_Release();
        fs::remove_all(dir);
    }
    void start(const std::string &cfg)
    {
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(cfg.c_str()));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Application(&app, "TK_SCU"));
    }
    // A configuration: the installed one with `extra` appended.
    std::string config(const std::string &extra)
    {
        std::string p = dir + "/my.cfg";
        std::ofstream(p) << peer::slurp(DICOMTK_CFG) << extra;
        return p;
    }
    std::string dir;
    int app = -1;
};

// Opens, echoes and closes; the status of the response in `status`.
int echo(int app, int port, unsigned &status, const char *list = "Echo_SCU_Service_List",
         const char **service = nullptr, int timeout = 30)
{
    int assoc = -1, p = port;
    int st = MC_Open_Association(app, &assoc, "ANY_SCP", &p, "localhost", list);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    int msg = -1;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&msg, "STANDARD_ECHO", DTK_C_ECHO_RQ));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Request_Message(assoc, msg));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Message(&msg));
    int rsp = -1, command = 0;
    const char *svc = nullptr;
    st = MC_Read_Message(assoc, timeout, &rsp, &svc, &command);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Abort_Association(&assoc);
        return st;
    }
    EXPECT_EQ(DTK_C_ECHO_RSP, command);
    if (service)
        *service = svc;
    st = MC_Get_Value_To_UInt(rsp, 0x00000900, &status);
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Message(&rsp));
    int closed = MC_Close_Association(&assoc);
    EXPECT_EQ(-1, assoc);
    return st != DTK_NORMAL_COMPLETION ? st : closed;
}

TEST_F(Requester, ReleaseFreesEveryIdentifier)
{
    int app2 = -1, msg = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Application(&app2, "TK_OTHER"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&msg, "STANDARD_ECHO", DTK_C_ECHO_RQ));
    EXPECT_EQ(2, DTK_Test_Live_Ids(DTK_KIND_APPLICATION));
    EXPECT_EQ(1, DTK_Test_Live_Ids(DTK_KIND_MESSAGE));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Release());
    EXPECT_EQ(0, DTK_Test_Live_Ids(-1));
    int old = app2;
    EXPECT_EQ(DTK_INVALID_ID, MC_Release_Application(&app2));
    EXPECT_EQ(old, app2);
    EXPECT_EQ(DTK_INVALID_ID, MC_Free_Message(&msg));
    EXPECT_EQ(DTK_NOT_INITIALIZED, MC_Library_Release());
    start(DICOMTK_CFG);
    EXPECT_EQ(1, DTK_Test_Live_Ids(-1));
    EXPECT_NE(old, app);
}

TEST_F(Requester, StringConfigValuesAreDcmtksAndNeverCut)
{
    char buf[80];
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof buf, buf));
    EXPECT_STREQ(OFFIS_IMPLEMENTATION_CLASS_UID, buf);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_String_Config_Value(IMPLEMENTATION_VERSION, sizeof buf, buf));
    EXPECT_STREQ(OFFIS_DTK_IMPLEMENTATION_VERSION_NAME, buf);
    char small[8] = "keep";
    EXPECT_EQ(DTK_BUFFER_TOO_SMALL, MC_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof small, small));
    EXPECT_STREQ("keep", small);
    EXPECT_EQ(DTK_INVALID_CONFIG_PARAMETER, MC_Get_String_Config_Value(99, sizeof buf, buf));
}

TEST_F(Requester, ServiceNamesBothWays)
{
    struct Row {
        const char *name, *uid;
    };
    for (const Row &r : {Row{"CTImageStorage", UID_CTImageStorage}, Row{"STANDARD_ECHO", "1.2.840.10008.1.1"},
                         Row{"PATIENT_ROOT_QR_FIND", "1.2.840.10008.5.1.4.1.2.1.1"},
                         Row{"PATIENT_ROOT_QR_MOVE", "1.2.840.10008.5.1.4.1.2.1.2"},
                         Row{"PATIENT_ROOT_QR_GET", "1.2.840.10008.5.1.4.1.2.1.3"},
                         Row{"STUDY_ROOT_QR_FIND", "1.2.840.10008.5.1.4.1.2.2.1"},
                         Row{"STUDY_ROOT_QR_MOVE", "1.2.840.10008.5.1.4.1.2.2.2"},
                         Row{"STUDY_ROOT_QR_GET", "1.2.840.10008.5.1.4.1.2.2.3"},
                         Row{"PATIENT_STUDY_ONLY_QR_FIND", "1.2.840.10008.5.1.4.1.2.3.1"},
                         Row{"PATIENT_STUDY_ONLY_QR_MOVE", "1.2.840.10008.5.1.4.1.2.3.2"},
                         Row{"PATIENT_STUDY_ONLY_QR_GET", "1.2.840.10008.5.1.4.1.2.3.3"}}) {
        char buf[65];
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_UID_From_MergeCOM_Service(r.name, buf, sizeof buf)) << r.name;
        EXPECT_STREQ(r.uid, buf);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_MergeCOM_Service(r.uid, buf, sizeof buf)) << r.uid;
        EXPECT_STREQ(r.name, buf);
    }
    char buf[65], small[4];
    EXPECT_EQ(DTK_INVALID_SERVICE_NAME, MC_Get_UID_From_MergeCOM_Service("NoSuchService", buf, sizeof buf));
    EXPECT_EQ(DTK_INVALID_SERVICE_NAME, MC_Get_UID_From_MergeCOM_Service("1.2.3", buf, sizeof buf));
    EXPECT_EQ(DTK_INVALID_SERVICE_NAME, MC_Get_MergeCOM_Service("1.2.3.4.5", buf, sizeof buf));
    EXPECT_EQ(DTK_BUFFER_TOO_SMALL, MC_Get_MergeCOM_Service(UID_CTImageStorage, small, sizeof small));
}

TEST_F(Requester, EchoAgainstStorescpWithTheAssociationsInformation)
{
    int port = peer::freePort();
    peer::Tool scp({"storescp", "-aet", "STORESCP", std::to_string(port)}, dir + "/scp.out");
    ASSERT_TRUE(peer::waitListening(port));
    int assoc = -1, p = port;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Association(app, &assoc, "STORESCP", &p, "localhost",
                                                         "Echo_SCU_Service_List"));
    DTK_ASSOC_INFO info;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Association_Info(assoc, &info));
    EXPECT_STREQ("STORESCP", info.calledAETitle);
    EXPECT_STREQ("TK_SCU", info.callingAETitle);
    EXPECT_STREQ("localhost", info.remoteHostName);
    EXPECT_STREQ("127.0.0.1", info.remoteIPAddress);
    EXPECT_EQ(port, info.remotePort);
    EXPECT_STREQ(OFFIS_DTK_IMPLEMENTATION_VERSION_NAME, info.remoteImplementationVersion);
    EXPECT_STREQ(OFFIS_IMPLEMENTATION_CLASS_UID, info.remoteImplementationClassUID);
    int msg = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&msg, "STANDARD_ECHO", DTK_C_ECHO_RQ));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Request_Message(assoc, msg));
        int rsp = -1, command = 0;
        const char *service = nullptr;
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 30, &rsp, &service, &command));
        EXPECT_EQ(DTK_C_ECHO_RSP, command);
        EXPECT_STREQ("STANDARD_ECHO", service);
        unsigned status = 99;
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_UInt(rsp, 0x00000900, &status));
        EXPECT_EQ(0u, status);
        unsigned v;
        EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_Value_To_UInt(rsp, 0x00000800 + 0x1000, &v));
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Message(&rsp));
    }
    MC_Free_Message(&msg);
    int old = assoc;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Close_Association(&assoc));
    EXPECT_EQ(-1, assoc);
    EXPECT_EQ(DTK_INVALID_ID, MC_Close_Association(&old));
    EXPECT_EQ(1, DTK_Test_Live_Ids(-1));
}

TEST_F(Requester, FailuresBeforeAndDuringNegotiation)
{
    int assoc = 5;
    for (int bad : {0, -1, 65536, 70000}) {
        int p = bad;
        EXPECT_EQ(DTK_INVALID_ARGUMENT,
                  MC_Open_Association(app, &assoc, "X", &p, "localhost", "Echo_SCU_Service_List"));
        EXPECT_EQ(-1, assoc);
    }
    int p = peer::freePort();
    EXPECT_EQ(DTK_CONNECTION_FAILED, MC_Open_Association(app, &assoc, "X", &p, "localhost", "Echo_SCU_Service_List"));
    EXPECT_EQ(DTK_INVALID_SERVICE_LIST, MC_Open_Association(app, &assoc, "X", &p, "localhost", "No_Such_List"));
    // The acceptor's list names more classes than one proposal holds.
    EXPECT_EQ(DTK_INVALID_SERVICE_LIST,
              MC_Open_Association(app, &assoc, "X", &p, "localhost", "Storage_SCP_Service_List"));
    int stale = -1;
    EXPECT_EQ(DTK_INVALID_ID, MC_Open_Association(stale, &assoc, "X", &p, "localhost", "Echo_SCU_Service_List"));

    int port = peer::freePort();
    peer::Tool refusing({"storescp", "--refuse", std::to_string(port)}, dir + "/refuse.out");
    ASSERT_TRUE(peer::waitListening(port));
    p = port;
    EXPECT_EQ(DTK_ASSOCIATION_REJECTED,
              MC_Open_Association(app, &assoc, "X", &p, "localhost", "Echo_SCU_Service_List"));

    int port2 = peer::freePort();
    peer::Tool scp({"storescp", std::to_string(port2)}, dir + "/scp.out");
    ASSERT_TRUE(peer::waitListening(port2));
    p = port2;
    EXPECT_EQ(DTK_NO_ACCEPTED_CONTEXT, MC_Open_Association(app, &assoc, "X", &p, "localhost", "QR_SCU_Service_List"));
    EXPECT_EQ(-1, assoc);
    // Every service list the installed network configuration names proposes.
    for (const char *list : {"QR_SCU_Service_List", "Storage_SCU_Service_List", "Echo_SCU_Service_List"}) {
        int q = peer::freePort();
        EXPECT_EQ(DTK_CONNECTION_FAILED, MC_Open_Association(app, &assoc, "X", &q, "localhost", list)) << list;
    }
    EXPECT_EQ(1, DTK_Test_Live_Ids(-1));
}

TEST_F(Requester, StatusOfTheScriptedPeerAndATimeOutThatKeepsTheAssociation)
{
    peer::EchoAcceptor warn(0x0110);
    unsigned status = 0;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, echo(app, warn.port(), status));
    EXPECT_EQ(0x0110u, status);

    peer::EchoAcceptor silent(0, true);
    int assoc = -1, p = silent.port();
    ASSERT_EQ(DTK_NORMAL_COMPLETION,
              MC_Open_Association(app, &assoc, "ANY", &p, "localhost", "Echo_SCU_Service_List"));
    int msg = -1, rsp = -1, command = 0;
    const char *service = nullptr;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&msg, "STANDARD_ECHO", DTK_C_ECHO_RQ));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Request_Message(assoc, msg));
    EXPECT_EQ(DTK_TIMEOUT, MC_Read_Message(assoc, 1, &rsp, &service, &command));
    DTK_ASSOC_INFO info;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Association_Info(assoc, &info));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Abort_Association(&assoc));
    MC_Free_Message(&msg);
}

TEST_F(Requester, ServiceNamesFollowTheConfigurationLoadedLast)
{
    peer::EchoAcceptor ok(0);
    unsigned status = 1;
    const char *service = nullptr;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, echo(app, ok.port(), status, "Echo_SCU_Service_List", &service));
    EXPECT_STREQ("STANDARD_ECHO", service);
    const char *before = service;
    MC_Library_Release();
    std::string cfg = dir + "/ping.cfg";
    std::ofstream(cfg) << "[services]\nPING = 1.2.840.10008.1.1\nSTANDARD_ECHO = 1.2.840.10008.1.1\n"
                       << "[service_list L]\nsop_classes = PING\ntransfer_syntaxes = 1.2.840.10008.1.2\n";
    start(cfg);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, echo(app, ok.port(), status, "L", &service));
    EXPECT_STREQ("PING", service);
    // Texts handed out before stay readable.
    EXPECT_STREQ("STANDARD_ECHO", before);
}

// Runs `f` with standard error going to a file; returns what was written.
template <class F> std::string stderrOf(const std::string &file, F f)
{
    fflush(stderr);
    int saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return peer::slurp(file);
}

TEST_F(Requester, DcmtkLogsNothingOnStandardErrorAndOnlyToTheConfiguredFile)
{
    // A peer that drops the connection makes DCMTK complain at error level.
    std::string err = stderrOf(dir + "/err1", [&] {
        unsigned status;
        int p = peer::freePort();
        echo(app, p, status);
        peer::EchoAcceptor silent(0, true);
        int assoc = -1, port = silent.port();
        MC_Open_Association(app, &assoc, "X", &port, "localhost", "Storage_SCU_Service_List");
        MC_Abort_Association(&assoc);
    });
    EXPECT_EQ("", err);

    MC_Library_Release();
    setenv("DCMKIT_CFG_DIR", dir.c_str(), 1);
    start(config("\n[log]\nfile = ${DCMKIT_CFG_DIR}/dicomtk.log\nlevel = debug\n"));
    peer::EchoAcceptor ok(0);
    err = stderrOf(dir + "/err2", [&] {
        unsigned status;
        echo(app, ok.port(), status);
    });
    EXPECT_EQ("", err);
    struct stat st{};
    ASSERT_EQ(0, stat((dir + "/dicomtk.log").c_str(), &st));
    EXPECT_EQ(0600, int(st.st_mode & 07777));
    EXPECT_GT(st.st_size, 0);

    MC_Library_Release();
    unsetenv("DCMKIT_CFG_DIR");
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(config("\n[log]\nfile = ${DCMKIT_CFG_DIR}/x.log\n").c_str()));
    EXPECT_EQ(DTK_CONFIG_FILE_ERROR, MC_Library_Initialization(nullptr, nullptr, nullptr));
}

} // namespace
