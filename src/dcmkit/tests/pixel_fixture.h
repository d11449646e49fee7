// The fixture of the pixel-data tests: images pydicom writes and reads,
// zol scripts whose printed values are compared.
#pragma once

#include "files_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace dcmkit_test {

// Whitespace-separated words, joined by one blank.
inline std::string words(const std::string &s)
{
    std::istringstream in(s);
    std::string w, out;
    while (in >> w)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

inline const std::string kPixels = DCMKIT_TEST_SCRIPTS "/pixels.py";

class DcmkitPixel : public DcmkitFiles {
protected:
    // An image of pixels.py's pattern.
    std::string make(const std::string &name, int rows, int cols, int frames, int samples, int bits, int sign,
                     int planar, long long bytes = -1, const std::string &syntax = "-", int stored = 0)
    {
        std::string out = sh("/usr/bin/python3 " + kPixels + " make " + path(name) + " " + std::to_string(rows) +
                             " " + std::to_string(cols) + " " + std::to_string(frames) + " " +
                             std::to_string(samples) + " " + std::to_string(bits) + " " + std::to_string(sign) +
                             " " + std::to_string(planar) + " " + std::to_string(bytes) + " " + syntax + " " +
                             std::to_string(stored) + " 2>&1");
        EXPECT_EQ("", out) << name;
        return path(name);
    }
    // The samples of a file in GETPIXELDATA's order, as pydicom reads them.
    std::string expected(const std::string &file, int order)
    {
        return words(sh("/usr/bin/python3 " + kPixels + " values " + file + " " + std::to_string(order) + " 2>&1"));
    }
    // Runs `lines`, then prints each expression after a marker line; the
    // printed words of each.
    std::vector<std::string> values(const std::string &lines, const std::vector<std::string> &exprs,
                                    ZolRun *run = nullptr)
    {
        std::string script = lines;
        for (size_t i = 0; i < exprs.size(); ++i)
            script += "\nPRINT, 'MARK" + std::to_string(i) + "'\nPRINT, " + exprs[i];
        script += "\nPRINT, 'MARKEND'";
        ZolRun r = runZol(*root, script);
        if (run)
            *run = r;
        std::vector<std::string> out;
        std::string text = r.out;
        for (size_t i = 0; i < exprs.size(); ++i) {
            size_t a = text.find("MARK" + std::to_string(i) + "\n");
            size_t b = text.find("MARK", a == std::string::npos ? 0 : a + 4);
            if (a == std::string::npos || b == std::string::npos) {
                ADD_FAILURE() << "no output for " << exprs[i] << "\n" << r.err;
                out.push_back("");
                continue;
            }
            a += 5 + std::to_string(i).size();
            out.push_back(words(text.substr(a, b - a)));
        }
        return out;
    }
    std::string open(const std::string &file, const std::string &var = "o")
    {
        return var + " = OBJ_NEW('ZOLFFNORLUN', '" + file + "')";
    }
};

} // namespace dcmkit_test
