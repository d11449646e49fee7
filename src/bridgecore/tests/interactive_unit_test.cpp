// The interactive client driven directly: the persist step of a variable
// fetch writes the variable into the transfer segment in scalar-only form.
#include <gtest/gtest.h>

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
