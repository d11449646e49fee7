// Modules end to end: found through description files, loaded on first use,
// routines with keywords, a native class, messages, errors through the
// module's own jump environment, session resets, failed loads.
#include "fixture.hpp"

#include "core/heap.hpp"
#include "core/vartable.hpp"

#include <dlfcn.h>

using zoltest::CoreTest;
using zoltest::captured;

namespace {

// Counters the test module keeps (it is loaded RTLD_LOCAL: reach it by handle).
int counter(const char* name) {
    void* h = dlopen(ZOL_TEST_MODULE_DIR "/testmod.so", RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -100;
    auto fn = reinterpret_cast<int (*)(const char*)>(dlsym(h, "testmod_counter"));
    int v = fn ? fn(name) : -101;
    dlclose(h);
    return v;
}

bool loaded(const char* image) {
    void* h = dlopen((std::string(ZOL_TEST_MODULE_DIR "/") + image).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

class ModuleTest : public CoreTest {
protected:
    ZOL_VPTR obj_new(ZOL_VPTR value, std::vector<std::pair<std::string, ZOL_VPTR>> kws = {}) {
        zol::Class* cls = zol::find_class("tmobj");
        if (!cls) throw std::runtime_error("class TMOBJ not found");
        ZOL_HEAPVPTR hv = zol::heap_new_object(cls);
        ZOL_VPTR self = ZOL_Gettmp();
        self->type = ZOL_TYP_OBJREF;
        self->value.hvid = hv->hash_id;
        std::vector<ZOL_VPTR> args{self};
        if (value) args.push_back(value);
        ZOL_VPTR ok = call("TMOBJ::INIT", true, args, kws);
        ZOL_Deltmp(ok);
        return self;
    }
};

TEST_F(ModuleTest, TheModuleLoadsOnFirstUseOfOneOfItsNames) {
    EXPECT_FALSE(loaded("testmod.so"));
    EXPECT_NE(zol::module_for("TM_ADD", 'F'), nullptr);
    EXPECT_EQ(zol::find_routine_loaded("TM_ADD", true), nullptr);
    ZOL_VPTR a = ZOL_GettmpLong(2), b = ZOL_GettmpDouble(0.5);
    ZOL_VPTR r = call("tm_add", true, {a, b});
    EXPECT_TRUE(loaded("testmod.so"));
    EXPECT_EQ(counter("load"), 1);
    EXPECT_EQ(r->type, ZOL_TYP_DOUBLE);
    EXPECT_EQ(r->value.d, 2.5);
    ZOL_Deltmp(r);
    // Its other names are there now without another load.
    EXPECT_NE(zol::find_routine_loaded("TM_FAIL", false), nullptr);
    EXPECT_NE(zol::find_routine_loaded("TMOBJ::GETVALUE", true), nullptr);
    ZOL_Deltmp(a);
    ZOL_Deltmp(b);
    // Not listed: nothing loads.
    EXPECT_EQ(zol::find_routine("NOT_IN_ANY_MODULE", true), nullptr);
    EXPECT_FALSE(loaded("testmod2.so"));
}

TEST_F(ModuleTest, RoutinesRunWithKeywords) {
    ZOL_VPTR a = ZOL_GettmpLong(3), b = ZOL_GettmpLong(4);
    ZOL_VPTR scale = ZOL_StrToSTRING("10");
    ZOL_VPTR name = ZOL_StrToSTRING("total");
    ZOL_VPTR out = ZOL_GetVarAddr1("RESULT_NAME", 1);
    ZOL_VPTR verbose = ZOL_GettmpInt(1);
    ZOL_VPTR r = call("TM_ADD", true, {a, b}, {{"SC", scale}, {"NAME", name}, {"OUT", out}, {"VERB", verbose}});
    EXPECT_EQ(r->value.d, 70.0);
    EXPECT_STREQ(ZOL_VarGetString(out), "total");
    EXPECT_NE(captured().find("% Test info: adding"), std::string::npos);
    ZOL_Deltmp(r);
    zol::Error e = expect_error([&] { call("TM_ADD", true, {a}, {{"BOGUS", scale}}); });
    EXPECT_EQ(e.text, "Keyword BOGUS not allowed in call to: TM_ADD.");
    for (ZOL_VPTR t : {a, b, scale, name, verbose}) ZOL_Deltmp(t);
}

TEST_F(ModuleTest, ErrorsReachTheCallerWithTextCodeAndState) {
    ZOL_VPTR text = ZOL_StrToSTRING("broken");
    zol::Error e = expect_error([&] { call("TM_FAIL", false, {text}); });
    EXPECT_EQ(e.text, "TM_FAIL: Test error: broken");
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.block, "ZOL_MBLK_TESTMOD");
    EXPECT_EQ(counter("after_error"), 0);
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->msg.s, "TM_FAIL: Test error: broken");
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->name.s, "TM_ERROR");
    ZOL_Deltmp(text);

    // Deep inside, through the module's own jump environment.
    e = expect_error([&] { call("TM_DEEP", false, {}); });
    EXPECT_EQ(e.text, "TM_DEEP: Two texts: deep and down");
    EXPECT_EQ(e.code, -2);
    EXPECT_EQ(counter("bracket"), 1);
    // Without an error the bracket is left normally.
    ZOL_VPTR zero = ZOL_GettmpLong(0);
    EXPECT_EQ(call("TM_DEEP", false, {zero}), nullptr);
    EXPECT_EQ(counter("bracket"), 1);
    ZOL_Deltmp(zero);
    EXPECT_EQ(ZOL_MessageGJE(), nullptr);
}

TEST_F(ModuleTest, CallbacksIntoTheInterpreterNestAndUnwind) {
    ZOL_VPTR add = ZOL_StrToSTRING("TM_ADD");
    ZOL_VPTR r = call("TM_CALLBACK", true, {add});
    EXPECT_EQ(r->type, ZOL_TYP_INT);
    EXPECT_EQ(r->value.i, 42);
    ZOL_Deltmp(r);
    // The called routine fails deep inside: the error unwinds through the
    // caller's bracket to the top with its text and code.
    ZOL_VPTR bad = ZOL_StrToSTRING("not a number");
    zol::Error e = expect_error([&] { call("TM_CALLBACK", true, {add, bad}); });
    EXPECT_EQ(e.code, zol::kMsgConvert);
    EXPECT_EQ(counter("bracket"), 1);
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgConvert);
    // A routine that does not exist as a function.
    ZOL_VPTR fail = ZOL_StrToSTRING("TM_FAIL");
    ZOL_VPTR arg = ZOL_StrToSTRING("in callback");
    e = expect_error([&] { call("TM_CALLBACK", true, {fail, arg}); });
    EXPECT_EQ(e.code, zol::kMsgUndefFunc);
    EXPECT_EQ(e.text, "Attempt to call undefined function: 'TM_FAIL'.");
    EXPECT_EQ(counter("bracket"), 2);
    ZOL_Deltmp(bad);
    for (ZOL_VPTR t : {add, fail, arg}) ZOL_Deltmp(t);
}

TEST_F(ModuleTest, NativeClassMethodsAndInstanceData) {
    ZOL_VPTR seven = ZOL_GettmpLong(7);
    ZOL_VPTR label = ZOL_StrToSTRING("first");
    ZOL_VPTR self = obj_new(seven, {{"LABEL", label}});
    ZOL_HEAPVPTR hv = ZOL_HeapVarHashFind(self->value.hvid);
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(hv->flags & 0x100, 0x100);  // INIT set it; the core keeps it
    ZOL_VPTR v = call("TMOBJ::GETVALUE", true, {self});
    EXPECT_EQ(v->value.l, 7);
    ZOL_Deltmp(v);
    // Methods are found through a language subclass too.
    zol::Class* sub = zol::define_class("TMSUB", {}, {"TMOBJ"});
    EXPECT_EQ(zol::find_method(sub, "getvalue", true), zol::find_routine_loaded("TMOBJ::GETVALUE", true));
    EXPECT_EQ(zol::find_method(sub, "NOPE", true), nullptr);
    // Not an object: the module's standard error.
    zol::Error e = expect_error([&] { call("TMOBJ::GETVALUE", true, {seven}); });
    EXPECT_EQ(e.code, zol::kMsgReqObjRef);
    EXPECT_EQ(e.text, "Object reference required in this context: <LONG>.");
    // Destroyed at a session reset: hook, CLEANUP, module reset, in order.
    int cleanups = counter("cleanup");
    EXPECT_EQ(ZOL_ResetSessionCore(0), 1);
    EXPECT_EQ(counter("hook"), 1);
    EXPECT_EQ(counter("cleanup"), cleanups + 1);
    EXPECT_EQ(counter("reset"), 1);
    EXPECT_EQ(ZOL_HeapVarHashFind(self->value.hvid), nullptr);
    for (ZOL_VPTR t : {seven, label, self}) ZOL_Deltmp(t);
}

int g_reset_done = 0;
void reset_done() { ++g_reset_done; }

TEST_F(ModuleTest, EverySessionResetReachesLoadedModulesAndTheNotice) {
    ZOL_UicbRegResetSessionDone(reset_done);
    g_reset_done = 0;
    ZOL_VPTR r = call("TM_STATE", true, {});
    ZOL_Deltmp(r);
    ZOL_ResetSessionCore(0);
    ZOL_ResetSessionCore(1);
    EXPECT_EQ(counter("reset"), 2);
    EXPECT_EQ(g_reset_done, 2);
    ZOL_UicbRegResetSessionDone(nullptr);
    // Cleanup destroys objects with CLEANUP; a second start does not load again.
    ZOL_VPTR self = obj_new(nullptr);
    int cleanups = counter("cleanup");
    ZOL_Cleanup(0);
    EXPECT_EQ(counter("cleanup"), cleanups + 1);
    ZOL_INIT_DATA init{0, 0, nullptr, nullptr};
    ASSERT_NE(ZOL_Initialize(&init), 0);
    ASSERT_NE(ZOL_Initialize(&init), 0);  // on a running core
    r = call("TM_STATE", true, {});
    EXPECT_EQ(counter("load"), 1);
    ZOL_Deltmp(r);
    ZOL_Deltmp(self);
}

TEST_F(ModuleTest, ModulesKeepTheirOwnGlobals) {
    ZOL_VPTR five = ZOL_GettmpLong(5), nine = ZOL_GettmpLong(9);
    ZOL_Deltmp(call("TM_STATE", true, {five}));
    ZOL_Deltmp(call("TM2_STATE", true, {nine}));
    ZOL_VPTR a = call("TM_STATE", true, {});
    ZOL_VPTR b = call("TM2_STATE", true, {});
    EXPECT_EQ(a->value.l, 5);
    EXPECT_EQ(b->value.l, 9);
    for (ZOL_VPTR t : {five, nine, a, b}) ZOL_Deltmp(t);
}

TEST_F(ModuleTest, FailedLoadsAreErrorsAndLeaveNothingCallable) {
    zol::Error e = expect_error([] { zol::find_routine("BAD_FN", true); });
    EXPECT_EQ(e.text, "BADMOD initialization failed");
    EXPECT_EQ(zol::find_routine_loaded("BAD_FN", true), nullptr);
    e = expect_error([] { zol::find_routine("BAD_FN", true); });
    EXPECT_EQ(e.code, zol::kMsgModule);
    e = expect_error([] { zol::find_routine("MISSING_PRO", false); });
    EXPECT_EQ(e.code, zol::kMsgModule);
    EXPECT_NE(e.text.find("MISSINGMOD"), std::string::npos);
    // The other modules are unaffected.
    ZOL_VPTR r = call("TM_STATE", true, {});
    ZOL_Deltmp(r);
}

}  // namespace
