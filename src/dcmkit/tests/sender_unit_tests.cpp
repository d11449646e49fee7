// The storage sender inside an interpreter core in this process, so that
// the toolkit layer's counts can be read: every SEND, also one that fails
// on the way, leaves as many live identifiers as it found and frees no
// object twice.
#include "dcmkit/dcmkit.h"
#include "dicomtk/dicomtk.h"

#include "dicomtest/peer.h"
#include "install_root.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

using namespace dcmkit_test;

namespace {

std::string g_out;

void capture(int, char *text, int len)
{
    if (text && len > 0)
        g_out.append(text, size_t(len));
    g_out += '\n';
}

void sh(const std::string &cmd) { peer::run({"/bin/sh", "-c", cmd}); }

std::string image(const std::string &dir, const std::string &name, int i, const std::string &xfer)
{
    std::string path = dir + "/" + name;
    writeFile(path + ".dump", "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.826.0.1.3680043.9.9." +
                                  std::to_string(i) +
                                  "]\n(0010,0010) PN [Count^Test]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                                  "(0028,0010) US 2\n(0028,0011) US 2\n(0028,0100) US 8\n(0028,0101) US 8\n"
                                  "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 1\\2\\3\\4\n");
    sh("dump2dcm " + xfer + " '" + path + ".dump' '" + path + "' 2>&1");
    return path;
}

TEST(SenderCounts, EverySendLeavesTheLiveIdentifiersItFoundAndFreesNothingTwice)
{
    InstallRoot root(DCMKIT_DIST_CFG);
    setenv("ZOL_DIR", root.root.c_str(), 1);
    setenv("ZOL_APP_USER_DIR", root.userBase.c_str(), 1);
    setenv("ZOL_MODULE_PATH", root.root.c_str(), 1);
    ZOL_ToutPush(capture);
    ZOL_INIT_DATA init{};
    ASSERT_TRUE(ZOL_Initialize(&init));
    jmp_buf env;
    jmp_buf *saved = ZOL_MessageGJE();
    if (setjmp(env)) {
        ZOL_MessageSJE(saved);
        FAIL() << "the load raised: " << g_out;
    }
    ZOL_MessageSJE(&env);
    ASSERT_EQ(1, ZOL_Load());
    ZOL_MessageSJE(saved);

    peer::Script script;
    script.storeSyntaxes = {"1.2.840.10008.1.2"};
    script.store = {0, 0xB000, 0xA700, 0};
    peer::ScriptedPeer sp(script);
    std::string dir = root.root;
    std::string ok1 = image(dir, "ok1.dcm", 1, "+ti"), ok2 = image(dir, "ok2.dcm", 2, "+ti"),
                ok3 = image(dir, "ok3.dcm", 3, "+ti"), plain = image(dir, "plain.dcm", 4, ""), rle = dir + "/rle.dcm";
    sh("dcmcrle '" + plain + "' '" + rle + "' 2>&1");
    std::string setup = "c = OBJ_NEW('ZOLFFNORLUNCFG') & c->SETAPPLICATIONENTITY, 'SP', 'SCRIPTED', 'localhost', " +
                        std::to_string(sp.port()) +
                        ", 'Storage_SCU_Service_List', 'STORAGE_SCP' & c->COMMIT & s = OBJ_NEW('ZOLFFNORLUNSTORSCU') & "
                        "s->SETPROPERTY, STORAGE_SCP='SP'";
    ASSERT_EQ(0, ZOL_ExecuteStr(setup.c_str())) << g_out;
    // The first SEND registers the local entity's application for the session.
    ASSERT_EQ(0, ZOL_ExecuteStr(("n = s->SEND('" + ok1 + "')").c_str())) << g_out;
    int live = DTK_Test_Live_Ids(-1), stale = DTK_Test_Stale_Frees();
    EXPECT_EQ(0, stale);

    const std::string sends[] = {
        // stored, warning, dropped, stored again, a file that is not there
        "n = s->SEND(['" + ok1 + "', '" + ok2 + "', '" + ok3 + "', '" + ok1 + "', '" + dir + "/none.dcm'])",
        // a conversion that fails in the middle of the run: that file is skipped, the run goes on
        "r = EXECUTE(\"n = s->SEND(['" + ok2 + "', '" + rle + "', '" + ok3 + "'])\")",
        // a callback that raises
        "s->SETPROPERTY, CALLBACK_FUNCTION='NO_SUCH_FUNCTION' & r = EXECUTE(\"n = s->SEND('" + ok2 + "')\")",
    };
    // What each prints; the conversion's failure is the file's callback text, not an error.
    const char *raised[] = {"Unable to read file", nullptr, "NO_SUCH_FUNCTION"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string &stmt = sends[i];
        g_out.clear();
        ZOL_ExecuteStr(stmt.c_str());
        if (raised[i])
            EXPECT_NE(std::string::npos, g_out.find(raised[i])) << g_out;
        else
            EXPECT_EQ(std::string::npos, g_out.find("unsupported compression format")) << g_out;
        EXPECT_EQ(live, DTK_Test_Live_Ids(-1)) << stmt << "\n" << g_out;
        EXPECT_EQ(stale, DTK_Test_Stale_Frees()) << stmt << "\n" << g_out;
    }
    EXPECT_GE(sp.associations(), 4);
    ZOL_Cleanup(0);
    ZOL_ToutPop();
}

} // namespace
