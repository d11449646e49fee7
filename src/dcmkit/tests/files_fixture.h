// An installation root of the test's own, already started once, with a
// folder for the files a test makes; and a shell runner.
#pragma once

#include "zol_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace dcmkit_test {

// Runs a shell command; its standard output.
inline std::string sh(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class DcmkitFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<InstallRoot>(DCMKIT_DIST_CFG);
        dir = root->root + "/files";
        std::filesystem::create_directories(dir);
        // The user's copies are made once, here.
        ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')");
        ASSERT_EQ(0, r.rc) << r.err;
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // What pydicom prints for `expr` of the data set `d` read from `file`.
    std::string pydicom(const std::string &file, const std::string &expr)
    {
        std::string script = "import pydicom; d = pydicom.dcmread('" + file + "'); print(" + expr + ")";
        return sh("/usr/bin/python3 -c \"" + script + "\" 2>&1");
    }
    std::unique_ptr<InstallRoot> root;
    std::string dir;
};

} // namespace dcmkit_test
