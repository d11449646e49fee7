// Shared set-up for the core's tests: a started core whose output is
// captured, the test modules on the module path, and a check that no
// temporary outlives a test.
#pragma once

#include <gtest/gtest.h>
#include <zol/zol.h>

#include "core/core.hpp"
#include "core/errors.hpp"
#include "core/keywords.hpp"
#include "core/modules.hpp"
#include "core/routines.hpp"
#include "core/value.hpp"

#include <string>
#include <vector>

namespace zoltest {

inline std::string& captured() {
    static std::string s;
    return s;
}

// Error output (flag 0x1) is also kept apart.
inline std::string& captured_err() {
    static std::string s;
    return s;
}

inline void capture(int flags, char* text, int len) {
    std::string piece(text, size_t(len));
    if (flags & ZOL_TOUT_NEWLINE) piece += '\n';
    captured() += piece;
    if (flags & ZOL_TOUT_ERROR) captured_err() += piece;
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        zol::set_module_path(ZOL_TEST_MODULE_DIR);
        captured().clear();
        captured_err().clear();
        ZOL_ToutPush(capture);
        ZOL_INIT_DATA init{ZOL_INIT_QUIET, 0, nullptr, nullptr};
        ASSERT_NE(ZOL_Initialize(&init), 0);
        temps_before_ = zol::live_temps();
    }
    void TearDown() override {
        ZOL_Cleanup(0);
        ZOL_ToutPop();
        EXPECT_EQ(zol::live_temps(), temps_before_) << "temporaries leaked";
    }

    // Calls a system routine as the evaluator would; keywords are {name, var}.
    ZOL_VPTR call(const char* name, bool function, std::vector<ZOL_VPTR> args,
                  std::vector<std::pair<std::string, ZOL_VPTR>> kws = {}) {
        const zol::SysRoutine* r = zol::find_routine(name, function);
        if (!r) throw std::runtime_error(std::string("no routine ") + name);
        zol::KeywordList kl;
        for (auto& [n, v] : kws) kl.items.push_back({n, v, false});
        return zol::call_routine(*r, int(args.size()), args.data(), &kl);
    }

    // Runs f and returns the core error it raised (fails the test if none).
    template <class F>
    zol::Error expect_error(F&& f) {
        try {
            f();
        } catch (const zol::Error& e) {
            return e;
        }
        ADD_FAILURE() << "no error raised";
        return {};
    }

    long temps_before_ = 0;
};

}  // namespace zoltest
