// The toolkit layer against DCMTK's command-line tools as peers.
#include "dicomtk/dicomtk.h"

#include <dicomtest/peer.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Toolkit : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/dicomtk.XXXXXX";
        dir = mkdtemp(t);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(DICOMTK_CFG));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
        port = peer::freePort();
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Int_Config_Value(DTK_TCPIP_LISTEN_PORT, port));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Application(&app, "TK_SCP"));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Waits until an association arrives (the peer needs a moment to start).
    int waitAssoc(int &assoc, const char *list = "Storage_SCP_Service_List")
    {
        int st = DTK_TIMEOUT, a = -1;
        for (int i = 0; i < 10 && st == DTK_TIMEOUT; ++i)
            st = MC_Wait_For_Association(list, 1, &a, &assoc);
        if (st == DTK_NORMAL_COMPLETION) {
            EXPECT_EQ(app, a);
        }
        return st;
    }

    std::string makeObject(const char *instanceUid)
    {
        DcmFileFormat ff;
        DcmDataset *ds = ff.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
        ds->putAndInsertString(DCM_PatientName, "Doe^John");
        ds->putAndInsertString(DCM_Modality, "OT");
        Uint8 px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ds->putAndInsertUint8Array(DCM_PixelData, px, 16);
        ds->putAndInsertString(DcmTag(0x7FE1, 0x0010, EVR_LO), "AFTER PIXELS");
        std::string p = dir + "/obj.dcm";
        EXPECT_TRUE(ff.saveFile(p.c_str(), EXS_LittleEndianExplicit).good());
        return p;
    }

    std::string dir;
    int port = 0;
    int app = -1;
};

struct Sink {
    std::string bytes;
    int pieces = 0;
    int firsts = 0;
    int lasts = 0;
    bool failSecond = false;
};

int sinkWrite(char *, void *user, int size, void *data, int first, int last)
{
    auto *s = static_cast<Sink *>(user);
    if (s->failSecond && s->pieces == 1)
        return DTK_CALLBACK_CANNOT_COMPLY;
    s->bytes.append(static_cast<char *>(data), size_t(size));
    s->pieces++;
    s->firsts += first;
    s->lasts += last;
    return DTK_NORMAL_COMPLETION;
}

int metaVersion(int, unsigned long, int, void *, int *size, void **data, int *last)
{
    static unsigned char v[2] = {0x00, 0x01};
    *size = 2;
    *data = v;
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

} // namespace

TEST(ToolkitIds, StaleIdentifiersFailAndNeverAlias)
{
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(DICOMTK_CFG));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
    EXPECT_EQ(DTK_ALREADY_INITIALIZED, MC_Library_Initialization(nullptr, nullptr, nullptr));
    EXPECT_EQ(DTK_ALREADY_INITIALIZED, MC_Set_MergeINI(DICOMTK_CFG));

    int a = 0;
    EXPECT_EQ(DTK_INVALID_ARGUMENT, MC_Register_Application(&a, "SEVENTEEN_CHARS_X"));
    EXPECT_EQ(-1, a);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Application(&a, "APP_A"));
    EXPECT_GT(a, 0);
    int old = a;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Release_Application(&a));
    EXPECT_EQ(-1, a);
    a = old;
    EXPECT_EQ(DTK_INVALID_ID, MC_Release_Application(&a));
    EXPECT_EQ(old, a);

    // The freed slot is used again under a new identifier.
    int b = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Application(&b, "APP_B"));
    EXPECT_GT(b, 0);
    EXPECT_NE(old, b);
    EXPECT_EQ(DTK_INVALID_ID, MC_Release_Application(&a));

    // Kinds are checked: an application is not a message.
    int m = b;
    EXPECT_EQ(DTK_WRONG_OBJECT_KIND, MC_Free_Message(&m));
    EXPECT_EQ(b, m);
    int msg = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&msg, "STANDARD_ECHO", DTK_C_ECHO_RSP));
    EXPECT_EQ(DTK_WRONG_OBJECT_KIND, MC_Free_File(&msg));
    for (int bad : {0, -1, 0x7FFFFFFF})
        EXPECT_EQ(DTK_INVALID_ID, MC_Get_Message_Transfer_Syntax(bad, &m)) << bad;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Message(&msg));
    EXPECT_EQ(-1, msg);
    EXPECT_EQ(DTK_INVALID_SERVICE_NAME, MC_Open_Message(&msg, "NO_SUCH_SERVICE", DTK_C_STORE_RSP));

    // Many objects, each identifier distinct from every freed one.
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int id = -1;
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&id, "STANDARD_ECHO", DTK_C_ECHO_RSP));
        EXPECT_TRUE(seen.insert(id).second);
        MC_Free_Message(&id);
    }
}

TEST(ToolkitSyntax, CodesAndUids)
{
    struct {
        int code;
        const char *uid;
    } rows[] = {
        {100, "1.2.840.10008.1.2"},       {101, "1.2.840.10008.1.2.1"},     {102, "1.2.840.10008.1.2.2"},
        {103, nullptr},                   {104, "1.2.840.10008.1.2.1.99"},  {105, "1.2.840.10008.1.2.5"},
        {106, "1.2.840.10008.1.2.4.50"},  {107, "1.2.840.10008.1.2.4.51"},  {113, "1.2.840.10008.1.2.4.57"},
        {123, "1.2.840.10008.1.2.4.70"},  {124, "1.2.840.10008.1.2.4.90"},  {125, "1.2.840.10008.1.2.4.91"},
        {126, "1.2.840.10008.1.2.4.80"},  {128, "1.2.840.10008.1.2.4.100"}, {129, nullptr},
        {130, nullptr},                   {99, nullptr},                    {131, nullptr},
    };
    for (auto &r : rows) {
        char uid[66] = "x";
        int st = MC_Get_Transfer_Syntax_From_Enum(r.code, uid, sizeof uid);
        if (r.uid) {
            EXPECT_EQ(DTK_NORMAL_COMPLETION, st) << r.code;
            EXPECT_STREQ(r.uid, uid);
            int back = 0;
            EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Enum_From_Transfer_Syntax(uid, &back));
            EXPECT_EQ(r.code, back);
        } else {
            EXPECT_EQ(DTK_INVALID_TRANSFER_SYNTAX, st) << r.code;
        }
    }
    char small[5];
    EXPECT_EQ(DTK_BUFFER_TOO_SMALL, MC_Get_Transfer_Syntax_From_Enum(101, small, sizeof small));
}

TEST(ToolkitConfig, BadConfigurationFileFailsStart)
{
    char t[] = "/tmp/dicomtk.XXXXXX";
    std::string dir = mkdtemp(t);
    std::string p = dir + "/bad.cfg";
    std::ofstream(p) << "[service_list X]\ntransfer_syntaxes = 1.2.3.4\n";
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(p.c_str()));
    EXPECT_EQ(DTK_CONFIG_FILE_ERROR, MC_Library_Initialization(nullptr, nullptr, nullptr));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI((dir + "/missing.cfg").c_str()));
    EXPECT_EQ(DTK_CONFIG_FILE_ERROR, MC_Library_Initialization(nullptr, nullptr, nullptr));
    int a;
    EXPECT_EQ(DTK_NOT_INITIALIZED, MC_Register_Application(&a, "X"));
    fs::remove_all(dir);
}

TEST_F(Toolkit, WaitTimesOutAndUnknownListFails)
{
    int a, as;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DTK_TIMEOUT, MC_Wait_For_Association("Storage_SCP_Service_List", 1, &a, &as));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(-1, as);
    EXPECT_EQ(DTK_INVALID_SERVICE_LIST, MC_Wait_For_Association("Nope", 1, &a, &as));
}

TEST_F(Toolkit, EchoIsReadAndAnswered)
{
    peer::Tool echo({"echoscu", "-aet", "CALLER", "-aec", "TK_SCP", "127.0.0.1", std::to_string(port)}, dir + "/out");
    int assoc = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, waitAssoc(assoc));
    DTK_ASSOC_INFO info;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Association_Info(assoc, &info));
    EXPECT_STREQ("CALLER", info.callingAETitle);
    EXPECT_STREQ("TK_SCP", info.calledAETitle);
    EXPECT_STREQ("127.0.0.1", info.remoteIPAddress);
    EXPECT_STRNE("", info.remoteImplementationClassUID);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Accept_Association(assoc));

    int msg = -1, cmd = 0;
    const char *service = nullptr;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    EXPECT_EQ(DTK_C_ECHO_RQ, cmd);
    EXPECT_STREQ("STANDARD_ECHO", service);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Message(&msg));
    int rsp = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&rsp, service, DTK_C_ECHO_RSP));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Response_Message(assoc, 0x0000, rsp));
    MC_Free_Message(&rsp);

    EXPECT_EQ(DTK_ASSOCIATION_CLOSED, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    EXPECT_EQ(-1, msg);
    // The association is over and its identifier with it.
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_Association_Info(assoc, &info));
    EXPECT_EQ(0, echo.wait()) << peer::slurp(dir + "/out");
}

TEST_F(Toolkit, UnknownCalledTitleIsRejected)
{
    peer::Tool echo({"echoscu", "-aec", "SOMEONE_ELSE", "127.0.0.1", std::to_string(port)}, dir + "/out");
    int assoc = -1;
    EXPECT_EQ(DTK_CALLED_AE_NOT_RECOGNIZED, waitAssoc(assoc));
    EXPECT_EQ(-1, assoc);
    EXPECT_NE(0, echo.wait());
    EXPECT_NE(std::string::npos, peer::slurp(dir + "/out").find("Called AE Title Not Recognized"));
}

TEST_F(Toolkit, RejectReasonsReachThePeer)
{
    struct {
        int reason;
        const char *text;
    } cases[] = {
        {DTK_REJECT_TRANSIENT_NO_REASON, "Result: Rejected Transient, Source: Service User\nF: Reason: No Reason"},
        {DTK_REJECT_CALLING_AE_NOT_RECOGNIZED, "Calling AE Title Not Recognized"},
        {DTK_REJECT_TEMPORARY_CONGESTION, "Temporary Congestion"},
    };
    for (auto &c : cases) {
        std::string out = dir + "/out" + std::to_string(c.reason);
        peer::Tool echo({"echoscu", "-aec", "TK_SCP", "127.0.0.1", std::to_string(port)}, out);
        int assoc = -1;
        ASSERT_EQ(DTK_NORMAL_COMPLETION, waitAssoc(assoc));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Reject_Association(&assoc, c.reason));
        EXPECT_EQ(-1, assoc);
        EXPECT_NE(0, echo.wait());
        EXPECT_NE(std::string::npos, peer::slurp(out).find(c.text)) << peer::slurp(out);
    }
}

TEST_F(Toolkit, StoredObjectBecomesDicomFileThroughCallback)
{
    std::string obj = makeObject("1.2.3.4.5");
    peer::Tool scu({"storescu", "-aec", "TK_SCP", "127.0.0.1", std::to_string(port), obj}, dir + "/out");
    int assoc = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, waitAssoc(assoc));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Accept_Association(assoc));
    int msg = -1, cmd = 0;
    const char *service = nullptr;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    EXPECT_EQ(DTK_C_STORE_RQ, cmd);
    EXPECT_STREQ("SecondaryCaptureImageStorage", service);

    char uid[65];
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(msg, 0x00080018, sizeof uid, uid));
    EXPECT_STREQ("1.2.3.4.5", uid);
    char tiny[4];
    EXPECT_EQ(DTK_BUFFER_TOO_SMALL, MC_Get_Value_To_String(msg, 0x00080018, sizeof tiny, tiny));
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_Value_To_String(msg, 0x00100030, sizeof uid, uid));
    int syntax = 0;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Message_Transfer_Syntax(msg, &syntax));
    EXPECT_EQ(EXPLICIT_LITTLE_ENDIAN, syntax);

    // Elements behind the pixel data are read on demand.
    char after[32];
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(msg, 0x7FE10010, sizeof after, after));
    EXPECT_STREQ("AFTER PIXELS", after);

    std::string path = dir + "/written.dcm";
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Message_To_File(msg, path.c_str()));
    int again = msg;
    EXPECT_EQ(DTK_WRONG_OBJECT_KIND, MC_Free_Message(&again));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(msg, 0x00020010, "1.2.840.10008.1.2.1"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Function(msg, 0x00020001, nullptr, metaVersion));
    ASSERT_EQ(DTK_NORMAL_COMPLETION,
              MC_Set_Value_From_String(msg, 0x00020002, UID_SecondaryCaptureImageStorage));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(msg, 0x00020003, "1.2.3.4.5"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(msg, 0x00020016, "TK_SCP"));

    Sink sink;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Write_File(msg, 0, &sink, sinkWrite));
    // A small unchanged file arrives in a single call: one write for the caller.
    EXPECT_EQ(1, sink.pieces);
    EXPECT_EQ(1, sink.firsts);
    EXPECT_EQ(1, sink.lasts);
    ASSERT_GT(sink.bytes.size(), 132u);
    EXPECT_EQ("DICM", sink.bytes.substr(128, 4));
    std::ofstream(path, std::ios::binary) << sink.bytes;
    DcmFileFormat back;
    ASSERT_TRUE(back.loadFile(path.c_str()).good());
    OFString v;
    back.getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, v);
    EXPECT_EQ("TK_SCP", v);
    back.getDataset()->findAndGetOFString(DCM_PatientName, v);
    EXPECT_EQ("Doe^John", v);
    back.getDataset()->findAndGetOFString(DcmTagKey(0x7FE1, 0x0010), v);
    EXPECT_EQ("AFTER PIXELS", v);
    // Unchanged, the data set is written exactly as it was received.
    std::string sent = peer::slurp(obj);
    size_t sentStart = sent.find(std::string("\x08\x00\x16\x00", 4));
    size_t gotStart = sink.bytes.find(std::string("\x08\x00\x16\x00", 4));
    ASSERT_NE(std::string::npos, sentStart);
    EXPECT_EQ(sent.substr(sentStart), sink.bytes.substr(gotStart));

    // A changed data set is encoded again.
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(msg, 0x00100010, "Roe^Jane"));
    Sink changed;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Write_File(msg, 0, &changed, sinkWrite));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed.bytes;
    DcmFileFormat back2;
    ASSERT_TRUE(back2.loadFile(path.c_str()).good());
    back2.getDataset()->findAndGetOFString(DCM_PatientName, v);
    EXPECT_EQ("Roe^Jane", v);
    back2.getDataset()->findAndGetOFString(DcmTagKey(0x7FE1, 0x0010), v);
    EXPECT_EQ("AFTER PIXELS", v);

    // A callback that refuses ends the write with its status.
    Sink failing;
    failing.failSecond = true;
    failing.pieces = 1;
    EXPECT_EQ(DTK_CALLBACK_CANNOT_COMPLY, MC_Write_File(msg, 0, &failing, sinkWrite));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Free_File(&msg));
    EXPECT_EQ(-1, msg);

    int rsp = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&rsp, service, DTK_C_STORE_RSP));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Response_Message(assoc, 0x0000, rsp));
    // A response without a request waiting is refused.
    EXPECT_EQ(DTK_ASSOCIATION_STATE, MC_Send_Response_Message(assoc, 0x0000, rsp));
    MC_Free_Message(&rsp);
    EXPECT_EQ(DTK_ASSOCIATION_CLOSED, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    EXPECT_EQ(0, scu.wait()) << peer::slurp(dir + "/out");
}

TEST_F(Toolkit, LargeDataSetsStreamOnceAndAreDrainedWhenDropped)
{
    // Three large objects on one association: dropped unread, read behind
    // the pixel data, written once.
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        DcmFileFormat ff;
        DcmDataset *ds = ff.getDataset();
        std::string uid = "1.2.3.100." + std::to_string(i);
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
        std::vector<Uint8> px(3 * 1024 * 1024 + 17);
        for (size_t k = 0; k < px.size(); ++k)
            px[k] = Uint8(k * 7 + i);
        ds->putAndInsertUint8Array(DCM_PixelData, px.data(), unsigned(px.size()));
        ds->putAndInsertString(DcmTag(0x7FE1, 0x0010, EVR_LO), "AFTER PIXELS");
        std::string p = dir + "/large" + std::to_string(i) + ".dcm";
        ASSERT_TRUE(ff.saveFile(p.c_str(), EXS_LittleEndianExplicit).good());
        files.push_back(p);
    }
    std::vector<std::string> argv = {"storescu", "-aec", "TK_SCP", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), files.begin(), files.end());
    peer::Tool scu(argv, dir + "/out");
    int assoc = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, waitAssoc(assoc));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Accept_Association(assoc));
    auto answer = [&](const char *service) {
        int rsp = -1;
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Message(&rsp, service, DTK_C_STORE_RSP));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Response_Message(assoc, 0x0000, rsp));
        MC_Free_Message(&rsp);
    };
    int msg = -1, cmd = 0;
    const char *service = nullptr;
    char v[65];

    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(msg, 0x00080018, sizeof v, v));
    EXPECT_STREQ("1.2.3.100.0", v);
    MC_Free_Message(&msg);
    answer(service);

    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(msg, 0x7FE10010, sizeof v, v));
    EXPECT_STREQ("AFTER PIXELS", v);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Message_To_File(msg, "second"));
    Sink second;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Write_File(msg, 0, &second, sinkWrite));
    MC_Free_File(&msg);
    answer(service);

    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Message_To_File(msg, "third"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(msg, 0x00020010, "1.2.840.10008.1.2.1"));
    Sink third;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Write_File(msg, 0, &third, sinkWrite));
    EXPECT_EQ(1, third.firsts);
    EXPECT_EQ(1, third.lasts);
    EXPECT_GT(third.pieces, 2);
    Sink again;
    EXPECT_EQ(DTK_WRITE_FAILED, MC_Write_File(msg, 0, &again, sinkWrite));
    MC_Free_File(&msg);
    answer(service);
    EXPECT_EQ(DTK_ASSOCIATION_CLOSED, MC_Read_Message(assoc, 10, &msg, &service, &cmd));
    EXPECT_EQ(0, scu.wait()) << peer::slurp(dir + "/out");

    // Both written files hold the data set exactly as sent.
    for (auto [sink, file] : {std::pair{&second, files[1]}, std::pair{&third, files[2]}}) {
        std::string sent = peer::slurp(file);
        std::string key("\x08\x00\x16\x00", 4);
        ASSERT_NE(std::string::npos, sink->bytes.find(key));
        EXPECT_TRUE(sent.substr(sent.find(key)) == sink->bytes.substr(sink->bytes.find(key))) << file;
    }
}

TEST_F(Toolkit, ReadBeforeAcceptFailsAndAbortEnds)
{
    std::string obj = makeObject("1.2.3");
    peer::Tool scu({"storescu", "-aec", "TK_SCP", "-to", "20", "127.0.0.1", std::to_string(port), obj}, dir + "/out");
    int assoc = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, waitAssoc(assoc));
    int msg, cmd;
    const char *service;
    // Reading before the accept is a state error, not a hang.
    EXPECT_EQ(DTK_ASSOCIATION_STATE, MC_Read_Message(assoc, 1, &msg, &service, &cmd));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Abort_Association(&assoc));
    EXPECT_EQ(-1, assoc);
    EXPECT_NE(0, scu.wait());
}

// Values and items of a file made here: cursors, the no-value states, items
// that die with their sequence, their data set and the library.
TEST(ToolkitValues, CursorsStatusesAndItems)
{
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(DICOMTK_CFG));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
    int f = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Create_Empty_File(&f, "x.dcm"));
    const unsigned long kType = 0x00080008, kRows = 0x00280010, kSeq = 0x00081140, kRef = 0x00081150;
    char buf[64];
    unsigned long len = 0;
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_Value_Length(f, kType, 1, &len));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Standard_Attribute(f, kType));
    EXPECT_EQ(DTK_NO_VALUE_YET, MC_Get_Value_Length(f, kType, 1, &len));
    for (const char *v : {"A", "", "CC"})
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_String(f, kType, v));
    int count = 0, vr = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Attribute_Info(f, kType, &vr, &count));
    EXPECT_EQ(2, vr);
    EXPECT_EQ(3, count);
    // Value k is the k-th read, empty or not; then no more.
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(f, kType, sizeof buf, buf));
    EXPECT_STREQ("A", buf);
    EXPECT_EQ(DTK_NULL_VALUE, MC_Get_Next_Value_To_String(f, kType, sizeof buf, buf));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Next_Value_To_String(f, kType, sizeof buf, buf));
    EXPECT_STREQ("CC", buf);
    EXPECT_EQ(DTK_NO_MORE_VALUES, MC_Get_Next_Value_To_String(f, kType, sizeof buf, buf));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(f, kType, sizeof buf, buf));
    EXPECT_EQ(DTK_NULL_VALUE, MC_Get_Next_Value_To_String(f, kType, sizeof buf, buf));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_To_Empty(f, kType));
    EXPECT_EQ(DTK_NO_VALUE_YET, MC_Get_Value_To_String(f, kType, sizeof buf, buf));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_To_NULL(f, kType));
    EXPECT_EQ(DTK_NULL_VALUE, MC_Get_Value_Length(f, kType, 1, &len));

    // Numbers: range checked, IS read as a number.
    EXPECT_EQ(DTK_INVALID_TAG, MC_Set_Next_Value_From_LongInt(f, kRows, 70000));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(f, kRows, 512));
    int i = 0;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_Int(f, kRows, &i));
    EXPECT_EQ(512, i);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_Int(f, 0x00200013, 42));
    long l = 0;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_LongInt(f, 0x00200013, &l));
    EXPECT_EQ(42, l);
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Tag_Info(kRows, buf, sizeof buf));
    EXPECT_STREQ("Rows", buf);
    EXPECT_EQ(DTK_INVALID_TAG, MC_Get_Tag_Info(0x00111111, buf, sizeof buf));

    // Items: placed, nested, read back; replaced items die.
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&a, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&b, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(f, kSeq, a));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_Int(f, kSeq, b));
    EXPECT_EQ(DTK_INVALID_ARGUMENT, MC_Set_Next_Value_From_Int(f, kSeq, b)); // already placed
    // Appending to a sequence not yet present makes it.
    int g = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&g, ""));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_Int(f, 0x00081115, g));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_String(b, kRef, "1.2.3"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&c, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(b, kSeq, c));
    long first = 0, second = 0;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_LongInt(f, kSeq, &first));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Next_Value_To_LongInt(f, kSeq, &second));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(b, kRef, sizeof buf, buf));
    EXPECT_STREQ("1.2.3", buf);
    EXPECT_EQ(5, DTK_Test_Live_Ids(-1)); // the file and four items
    int d = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&d, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(f, kSeq, d));
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_Value_Length(b, kRef, 1, &len));
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_Value_Count(c, kRef, &count));
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_Value_Count(a, kRef, &count));
    EXPECT_EQ(3, DTK_Test_Live_Ids(DTK_KIND_FILE) + DTK_Test_Live_Ids(DTK_KIND_ITEM));
    // An item never placed is freed by its owner; placed ones die with the file.
    int e = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&e, ""));
    EXPECT_EQ(DTK_INVALID_ARGUMENT, MC_Free_Item(&d));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Item(&e));
    EXPECT_EQ(-1, e);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&e, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Free_File(&f));
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_Value_Count(d, kRef, &count));
    EXPECT_EQ(1, DTK_Test_Live_Ids(DTK_KIND_ITEM));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Release());
    EXPECT_EQ(0, DTK_Test_Live_Ids(-1));
    EXPECT_EQ(DTK_INVALID_ID, MC_Free_Item(&e));
}
