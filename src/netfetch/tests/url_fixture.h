// The URL object from language code: an in-process interpreter core loading
// the netfetch module from the runtime tree (ZOL_DIR), statements run with
// ZOL_ExecuteStr, output captured. Each test runs in a fresh working
// directory, where the default response files land.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zol/zol.h>

#include <string>

#include "servers.h"

namespace nftest {

struct Outcome {
    int rc;
    std::string out, err;
};

class UrlLang : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs one statement (or a routine definition with newlines).
    static Outcome Exec(const std::string& stmt);
    // The statement succeeds; returns its output.
    std::string Ok(const std::string& stmt);
    // The statement fails and its error output holds `text`.
    void Fails(const std::string& stmt, const std::string& text);
    // A language string literal of text.
    static std::string Q(const std::string& text);
    // Defines the status functions the tests use (see the .cpp).
    void DefineCallbacks();
    std::string Cwd(const std::string& name) const { return work.File(name); }

    TempDir work;
    std::string oldCwd;
};

}  // namespace nftest
