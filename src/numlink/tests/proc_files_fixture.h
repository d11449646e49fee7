// A suite whose functions are written to a fresh folder put on !PATH; every
// test must leave the name ring, the temporaries and the call context as it
// found them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "callbacks.h"
#include "core/value.hpp"
#include "frame_fixture.h"
#include "numlink_int.h"

class ProcFilesSuite : public ::testing::Test {
protected:
    // Writes the (name, text) pairs to numlink_<tag>_<pid> and puts it on !PATH.
    template <std::size_t N>
    static void WriteProcFiles(const char *tag, const char *const (&files)[N][2]) {
        dir_ = std::filesystem::temp_directory_path() / (std::string("numlink_") + tag + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        for (auto &f : files) std::ofstream(dir_ / f[0]) << f[1];
        ASSERT_EQ(0, Exec("!PATH = '" + dir_.string() + "'").rc);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    void SetUp() override {
        ring_ = curr_fcn_idx;
        temps_ = zol::live_temps();
    }
    void TearDown() override {
        EXPECT_EQ(ring_, curr_fcn_idx) << "the name ring moved";
        EXPECT_EQ(temps_, zol::live_temps()) << "temporaries leaked";
        EXPECT_EQ(nullptr, numlink_ctx_current());
    }

    static inline std::filesystem::path dir_;
    int64_t ring_;
    long temps_;
};
