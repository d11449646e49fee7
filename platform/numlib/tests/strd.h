// The NIST StRD linear least-squares data sets of the fixtures: reading a
// file, the two Wampler sets by formula, the design matrix, and the digits
// of agreement with a certified value.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct StrdSet {
    std::vector<double> y;
    std::vector<std::vector<double>> x;  // predictors by observation
    std::vector<double> certified;
};

// The file dir/name.dat.
inline StrdSet ReadStrd(const std::string &dir, const std::string &name) {
    std::ifstream in(dir + "/" + name + ".dat");
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    StrdSet s;
    std::size_t data = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A certified parameter: "  B<k>  <estimate>  <deviation>".
        std::istringstream f(lines[i]);
        std::string label, value;
        if (lines[i].rfind("  ", 0) == 0 && f >> label >> value && label.size() > 1 && label[0] == 'B' &&
            label.find_first_not_of("0123456789", 1) == std::string::npos)
            s.certified.push_back(std::stod(value));
        if (lines[i].rfind("Data:", 0) == 0) data = i + 1;  // the last such line heads the data
    }
    for (std::size_t i = data; i < lines.size(); ++i) {
        std::istringstream f(lines[i]);
        std::vector<double> v;
        for (double d; f >> d;) v.push_back(d);
        if (v.empty()) continue;
        s.y.push_back(v[0]);
        s.x.emplace_back(v.begin() + 1, v.end());
    }
    return s;
}

// Design matrix (stored by rows) of a data set: a column of ones, then the
// predictors, or the powers 1 to degree of the single predictor.
inline std::vector<double> Design(const StrdSet &s, int degree, std::size_t &cols) {
    cols = degree > 0 ? static_cast<std::size_t>(degree) + 1 : s.x[0].size() + 1;
    std::vector<double> a;
    for (const auto &row : s.x) {
        a.push_back(1.0);
        if (degree > 0)
            for (int p = 1; p <= degree; ++p) a.push_back(std::pow(row[0], p));
        else
            a.insert(a.end(), row.begin(), row.end());
    }
    return a;
}

inline StrdSet Wampler(int which) {
    StrdSet s;
    for (int i = 0; i <= 20; ++i) {
        const double x = i;
        double y = 0, c = 1;
        for (int p = 0; p <= 5; ++p) {
            y += c * std::pow(x, p);
            if (which == 2) c /= 10;
        }
        s.y.push_back(y);
        s.x.push_back({x});
    }
    double c = 1;
    for (int p = 0; p <= 5; ++p) {
        s.certified.push_back(c);
        if (which == 2) c /= 10;
    }
    return s;
}

// Significant digits of agreement (NIST's log relative error).
inline double Digits(double got, double want) {
    if (got == want) return 17;
    return -std::log10(std::fabs(got - want) / std::fabs(want));
}


// Predictors by rows without the column of ones: the set's own, or the
// powers 1 to degree of its single predictor; k receives their number.
inline std::vector<double> Predictors(const StrdSet &s, int degree, int64_t &k) {
    k = degree > 0 ? degree : static_cast<int64_t>(s.x[0].size());
    std::vector<double> x;
    for (const auto &row : s.x)
        if (degree > 0)
            for (int p = 1; p <= degree; ++p) x.push_back(std::pow(row[0], p));
        else
            x.insert(x.end(), row.begin(), row.end());
    return x;
}
