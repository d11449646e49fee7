// Service lists made at run time, the walk of accepted contexts, files sent
// as C-STORE requests in a chosen syntax, and the refusals on the way, against
// DCMTK's storescp.
#include "dicomtk/dicomtk.h"
#include "dicomtest/peer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int readChunk(char *name, void *, int *size, void **data, int first, int *last)
{
    static std::string bytes;
    if (first)
        bytes = peer::slurp(name);
    *data = bytes.data();
    *size = int(bytes.size());
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/dtkrq.XXXXXX";
        dir = mkdtemp(t);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(DICOMTK_CFG));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Application(&app, "TK_SCU"));
        std::ofstream(dir + "/f.dump") << "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3.9]\n"
                                          "(0010,0010) PN [Req^Test]\n";
        peer::run({"dump2dcm", dir + "/f.dump", dir + "/f.dcm"});
    }
    void TearDown() override
    {
        MC_Library_Release();
        fs::remove_all(dir);
    }
    // The one CT context in each of the syntaxes, as a list made at run time.
    void makeList(const char *name, std::initializer_list<int> codes)
    {
        std::vector<std::string> services;
        int i = 0;
        for (int code : codes) {
            std::string sl = std::string(name) + "_syn" + std::to_string(i), sv = std::string(name) + "_svc" + std::to_string(i);
            int list[2] = {code, 0};
            ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_NewSyntaxList(sl.c_str(), list));
            ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_NewServiceFromName(sv.c_str(), "CTImageStorage", sl.c_str(), 1, 0));
            services.push_back(sv);
            ++i;
        }
        std::vector<const char *> names;
        for (auto &s : services)
            names.push_back(s.c_str());
        names.push_back(nullptr);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_NewProposedServiceList(name, names.data()));
    }
    std::string dir;
    int app = -1;
};

TEST_F(Requests, RunTimeListsAcceptedContextsAndAStoreInTheChosenSyntax)
{
    int port = peer::freePort();
    fs::create_directories(dir + "/in");
    peer::Tool scp({"storescp", "+xi", "-od", dir + "/in", std::to_string(port)}, dir + "/scp.out");
    ASSERT_TRUE(peer::waitListening(port));
    makeList("L", {EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN, JPEG_BASELINE});
    // Names in use fail, of each kind.
    int one[2] = {EXPLICIT_LITTLE_ENDIAN, 0};
    EXPECT_NE(DTK_NORMAL_COMPLETION, MC_NewSyntaxList("L_syn0", one));
    EXPECT_NE(DTK_NORMAL_COMPLETION, MC_NewServiceFromName("L_svc0", "CTImageStorage", "L_syn0", 1, 0));
    const char *names[] = {"L_svc0", nullptr};
    EXPECT_NE(DTK_NORMAL_COMPLETION, MC_NewProposedServiceList("L", names));
    EXPECT_NE(DTK_NORMAL_COMPLETION, MC_NewProposedServiceList("Echo_SCU_Service_List", names));

    int assoc = -1, p = port;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Association(app, &assoc, "ANY", &p, "localhost", "L"));
    // The list may go while the association it opened lives.
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_FreeServiceList("L"));
    EXPECT_EQ(DTK_INVALID_SERVICE_LIST, MC_FreeServiceList("L"));
    char name[64];
    int syntax = 0, accepted = 0;
    int st = MC_Get_First_Acceptable_Service(assoc, name, sizeof name, &syntax);
    for (; st == DTK_NORMAL_COMPLETION; st = MC_Get_Next_Acceptable_Service(assoc, name, sizeof name, &syntax)) {
        EXPECT_STREQ("CTImageStorage", name);
        EXPECT_EQ(IMPLICIT_LITTLE_ENDIAN, syntax);
        ++accepted;
    }
    EXPECT_EQ(DTK_END_OF_LIST, st);
    EXPECT_EQ(1, accepted);

    int file = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Create_Empty_File(&file, (dir + "/f.dcm").c_str()));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_File(app, file, nullptr, readChunk));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_File_To_Message(file));
    EXPECT_EQ(DTK_WRONG_OBJECT_KIND, MC_Reset_Filename(file, "x"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Service_Command(file, "CTImageStorage", DTK_C_STORE_RQ));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(file, 0x00001000, "1.2.3.9"));
    // Explicit to implicit is a change of form only; JPEG is another matter.
    EXPECT_EQ(DTK_INVALID_TRANSFER_SYNTAX, MC_Set_Message_Transfer_Syntax(file, JPEG_BASELINE));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Message_Transfer_Syntax(file, EXPLICIT_LITTLE_ENDIAN));
    EXPECT_EQ(DTK_NO_CONTEXT_FOR_SERVICE, MC_Send_Request_Message(assoc, file));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Message_Transfer_Syntax(file, IMPLICIT_LITTLE_ENDIAN));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Send_Request_Message(assoc, file));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Free_Message(&file));
    EXPECT_EQ(-1, file);
    int rsp = -1, command = 0;
    const char *service = nullptr;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Read_Message(assoc, 30, &rsp, &service, &command));
    EXPECT_EQ(DTK_C_STORE_RSP, command);
    EXPECT_STREQ("CTImageStorage", service);
    unsigned status = 1;
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_UInt(rsp, 0x00000900, &status));
    EXPECT_EQ(0u, status);
    MC_Free_Message(&rsp);
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Close_Association(&assoc));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir + "/in"), fs::directory_iterator()));

    // A second free of a freed object is refused and counted.
    int stale = DTK_Test_Stale_Frees();
    int gone = rsp == -1 ? 12345 : rsp;
    MC_Free_Message(&gone);
    EXPECT_EQ(stale + 1, DTK_Test_Stale_Frees());
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Cleanup_Memory(10));
    for (const char *n : {"L_svc0", "L_svc1", "L_svc2"})
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_FreeService(n));
    for (const char *n : {"L_syn0", "L_syn1", "L_syn2"})
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_FreeSyntaxList(n));
}

} // namespace
