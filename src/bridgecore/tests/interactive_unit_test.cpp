// The interactive client driven directly: the persist step of a variable
// fetch writes the variable into the transfer segment in scalar-only form.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZolOpsInteractive.h"

TEST(InteractiveUnit, PersistVarWritesTheTransferSegment) {
    BML_INIT_DATA init{};
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_DML;
    auto* ctl = new CBmlControl;
    ASSERT_EQ(ctl->Initialize(&init), 1) << ctl->GetErr();
    CZolInteractiveAccess* view = nullptr;
    auto* ia = new CZolOpsInteractive(&view);
    EXPECT_EQ(view, static_cast<CZolInteractiveAccess*>(ia));
    ia->SetBmlControl(ctl);
    ASSERT_TRUE(ia->Initialize("IA_UNIT", ctl)) << ia->GetZolErrorState()->msg.s;
    CZolOpsState* st = ia->GetState();
    ASSERT_NE(st, nullptr);

    ASSERT_EQ(ia->SilentExecuteStr("x = 42L"), 0);
    ASSERT_EQ(ia->GetOpsZolVar_PersistVar("x", st, 0), 1);
    ZOL_GMEM_ERROR_STATE err{};
    ZOL_VARIABLE* v = st->GlobalMemory_ReadVar(0, &err);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, ZOL_TYP_LONG);
    EXPECT_EQ(v->value.l, 42);
    st->GlobalMemory_CleanupTempVars();

    // A name that is not a plain variable name never reaches a statement.
    EXPECT_EQ(ia->GetOpsZolVar_PersistVar("x, /NO_SUCH & EXIT", st, 0), 0);
    EXPECT_EQ(ia->SilentExecuteStr("PRINT, x"), 0);

    ia->Release();
    delete ia;
}

namespace {
std::vector<int> g_fired;
void CollectFired(const char*, int notice, void* data) {
    if (notice < 0 && data) g_fired.push_back(notice);
}
}  // namespace

// The views that changed since the last requests are fired as notices -1
// (stack), -2 (heap) and -3 (system variables); unchanged ones are not.
TEST(InteractiveUnit, FireChangedViews) {
    char path[] = "/tmp/bml_fire_XXXXXX.pro";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    const std::string src = "PRO FIRE\n  p = PTR_NEW(3)\n  x = 1\nEND\n";
    ASSERT_EQ(write(fd, src.data(), src.size()), static_cast<ssize_t>(src.size()));
    close(fd);

    BML_INIT_DATA init{};
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_DML;
    auto* ctl = new CBmlControl;
    ASSERT_EQ(ctl->Initialize(&init), 1);
    auto* ia = new CZolOpsInteractive;
    ia->SetBmlControl(ctl);
    ASSERT_TRUE(ia->Initialize("IA_FIRE", ctl));
    ASSERT_TRUE(ia->RegisterCmdNoticeCB(CollectFired));
    ASSERT_EQ(ia->SilentExecuteStr((std::string(".COMPILE ") + path).c_str()), 0);
    ZOL_BML_BREAKPOINT_INFO bp{};
    bp.lineno = 3;
    bp.bkptflags = 1;
    ASSERT_EQ(ia->DbgUpdateBreakpoints(path, &bp, 1, 0), 0);
    ASSERT_EQ(ia->SilentExecuteStr("FIRE"), 0);

    g_fired.clear();
    ASSERT_EQ(ia->GetFireDebugStackHeapSysvarInfo(), 0);
    EXPECT_EQ(g_fired, (std::vector<int>{-1, -2, -3}));
    g_fired.clear();
    ASSERT_EQ(ia->GetFireDebugStackHeapSysvarInfo(), 0);
    EXPECT_TRUE(g_fired.empty());
    ASSERT_EQ(ia->SilentExecuteStr("x = 2"), 0);
    g_fired.clear();
    ASSERT_EQ(ia->GetFireDebugStackHeapSysvarInfo(), 0);
    EXPECT_EQ(g_fired, (std::vector<int>{-1}));

    ia->SilentExecuteStr("RETALL");
    ia->UnregisterCmdNoticeCB();
    ia->Release();
    delete ia;
    unlink(path);
}
