// NIST's one-way analysis-of-variance sets of the fixtures: the groups in
// file order and the certified between and within sums of squares.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct StrdAnova {
    std::map<int, std::vector<double>> groups;
    std::vector<double> all;
    double between = 0, within = 0;
    double f = 0, r2 = 0, sd = 0;  // certified F, R-squared, residual standard deviation
};

inline StrdAnova ReadStrdAnova(const std::string &dir, const std::string &name) {
    std::ifstream in(dir + "/" + name + ".dat");
    EXPECT_TRUE(in) << name;
    StrdAnova a;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t data = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream s(lines[i]);
        std::string w1, w2;
        s >> w1 >> w2;
        double df, ss, ms, f;
        if (w1 == "Between" && s >> df >> ss >> ms >> f) {
            a.between = ss;
            a.f = f;
        }
        if (w1 == "Within" && s >> df >> ss) a.within = ss;
        if (w1 == "Certified" && w2 == "R-Squared") s >> a.r2;
        if (w1 == "Standard" && w2 == "Deviation") s >> a.sd;
        if (lines[i].rfind("Data:", 0) == 0) data = i + 1;
    }
    for (std::size_t i = data; i < lines.size(); ++i) {
        std::istringstream s(lines[i]);
        int g;
        double y;
        if (s >> g >> y) {
            a.groups[g].push_back(y);
            a.all.push_back(y);
        }
    }
    return a;
}
