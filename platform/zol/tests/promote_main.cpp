// A host that loads libzol with RTLD_LOCAL (as a JVM loads a JNI library):
// modules must still resolve the ZOL_ functions.
#include <gtest/gtest.h>
#include <zol/types.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

// Opens libzol at run time with local visibility, reaches it through pointers looked up by name,
// and calls a function that lives in a test module. The module refers to the library's own
// functions, so the call works only if the library has been made globally visible by then.
template <class F>
F sym(void* h, const char* name) {
    return reinterpret_cast<F>(dlsym(h, name));
}

TEST(LocalHost, ModulesLoadWhenLibzolWasLoadedLocally) {
    // Set before ZOL_Initialize, so the module directory is known by the time a name is looked up.
    setenv("ZOL_MODULE_PATH", ZOL_TEST_MODULE_DIR, 1);
    void* zol = dlopen(ZOL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zol, nullptr) << dlerror();
    // Not visible globally yet.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ZOL_Gettmp"), nullptr);
    auto init = sym<int (*)(ZOL_INIT_DATA*)>(zol, "ZOL_Initialize");
    auto ident = sym<ZOL_IDENT* (*)(const char*, int, int, int, int)>(zol, "ZOL_IdentHash");
    auto interp = sym<int (*)(ZOL_INTERP_CALL*)>(zol, "ZOL_InterpCallFromSysproc");
    auto deltmp = sym<void (*)(ZOL_VPTR)>(zol, "ZOL_Deltmp");
    auto gettmp_long = sym<ZOL_VPTR (*)(ZOL_LONG)>(zol, "ZOL_GettmpLong");
    auto cleanup = sym<int (*)(int)>(zol, "ZOL_Cleanup");
    ASSERT_TRUE(init && ident && interp && deltmp && gettmp_long && cleanup);
    ZOL_INIT_DATA d{ZOL_INIT_QUIET, 0, nullptr, nullptr};
    ASSERT_NE(init(&d), 0);

    ZOL_INTERP_CALL rec;
    std::memset(&rec, 0, sizeof rec);
    ZOL_VPTR arg = gettmp_long(11);
    rec.is_function = 1;
    rec.argc = 1;
    rec.routine = ident("TM_STATE", 0, 1, 2, 0);
    rec.argv = &arg;
    ASSERT_EQ(interp(&rec), 1);
    ASSERT_NE(rec.result, nullptr);
    // TM_STATE stores its argument in the module and returns it, so 11 comes back as 11.
    EXPECT_EQ(rec.result->value.l, 11);
    deltmp(rec.result);
    deltmp(arg);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "ZOL_Gettmp"), nullptr);  // promoted
    cleanup(0);
}

}  // namespace
