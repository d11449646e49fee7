// The NIST StRD nonlinear regression sets: the files beside the tests, and
// each model written once over a small forward-mode dual number, so the
// Jacobians are exact.
#pragma once

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

constexpr int kMaxParams = 9;

struct Dual {
    double v = 0;
    double d[kMaxParams] = {};
    Dual() = default;
    Dual(double c) : v(c) {}  // NOLINT: constants mix freely
};

inline Dual operator+(const Dual &a, const Dual &b) {
    Dual r(a.v + b.v);
    for (int i = 0; i < kMaxParams; ++i) r.d[i] = a.d[i] + b.d[i];
    return r;
}
inline Dual operator-(const Dual &a, const Dual &b) {
    Dual r(a.v - b.v);
    for (int i = 0; i < kMaxParams; ++i) r.d[i] = a.d[i] - b.d[i];
    return r;
}
inline Dual operator-(const Dual &a) { return Dual(0.0) - a; }
inline Dual operator*(const Dual &a, const Dual &b) {
    Dual r(a.v * b.v);
    for (int i = 0; i < kMaxParams; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
    return r;
}
inline Dual operator/(const Dual &a, const Dual &b) {
    Dual r(a.v / b.v);
    for (int i = 0; i < kMaxParams; ++i) r.d[i] = (a.d[i] * b.v - a.v * b.d[i]) / (b.v * b.v);
    return r;
}
inline Dual chain(const Dual &a, double v, double dv) {
    Dual r(v);
    for (int i = 0; i < kMaxParams; ++i) r.d[i] = dv * a.d[i];
    return r;
}
inline Dual exp(const Dual &a) {
    const double e = std::exp(a.v);
    return chain(a, e, e);
}
inline Dual cos(const Dual &a) { return chain(a, std::cos(a.v), -std::sin(a.v)); }
inline Dual sin(const Dual &a) { return chain(a, std::sin(a.v), std::cos(a.v)); }
inline Dual atan(const Dual &a) { return chain(a, std::atan(a.v), 1 / (1 + a.v * a.v)); }
// a^p for a constant p, and a^b in general (a > 0).
inline Dual pow(const Dual &a, double p) { return chain(a, std::pow(a.v, p), p * std::pow(a.v, p - 1)); }
inline Dual pow(const Dual &a, const Dual &b) { return exp(b * chain(a, std::log(a.v), 1 / a.v)); }
using std::cos;
using std::exp;
using std::pow;
using std::sin;
using std::atan;

// y = model(b, x) for each set.
template <class T>
T nist_model(const std::string &name, const T *b, double x) {
    const double pi = 3.14159265358979323846;
    if (name == "Misra1a" || name == "BoxBOD") return b[0] * (T(1.0) - exp(-b[1] * x));
    if (name == "Chwirut1" || name == "Chwirut2") return exp(-b[0] * x) / (b[1] + b[2] * x);
    if (name == "Lanczos1" || name == "Lanczos2" || name == "Lanczos3")
        return b[0] * exp(-b[1] * x) + b[2] * exp(-b[3] * x) + b[4] * exp(-b[5] * x);
    if (name == "Gauss1" || name == "Gauss2" || name == "Gauss3")
        return b[0] * exp(-b[1] * x) + b[2] * exp(-(T(x) - b[3]) * (T(x) - b[3]) / (b[4] * b[4])) +
               b[5] * exp(-(T(x) - b[6]) * (T(x) - b[6]) / (b[7] * b[7]));
    if (name == "DanWood") return b[0] * pow(T(x), b[1]);
    if (name == "Misra1b") return b[0] * (T(1.0) - pow(T(1.0) + b[1] * x / 2.0, -2.0));
    if (name == "Kirby2") return (b[0] + b[1] * x + b[2] * x * x) / (T(1.0) + b[3] * x + b[4] * x * x);
    if (name == "Hahn1" || name == "Thurber")
        return (b[0] + b[1] * x + b[2] * x * x + b[3] * x * x * x) /
               (T(1.0) + b[4] * x + b[5] * x * x + b[6] * x * x * x);
    if (name == "Misra1c") return b[0] * (T(1.0) - pow(T(1.0) + T(2.0) * b[1] * x, -0.5));
    if (name == "Misra1d") return b[0] * b[1] * x / (T(1.0) + b[1] * x);
    if (name == "MGH17") return b[0] + b[1] * exp(-b[3] * x) + b[2] * exp(-b[4] * x);
    if (name == "ENSO")
        return b[0] + b[1] * cos(T(2 * pi * x / 12)) + b[2] * sin(T(2 * pi * x / 12)) +
               b[4] * cos(T(2 * pi * x) / b[3]) + b[5] * sin(T(2 * pi * x) / b[3]) +
               b[7] * cos(T(2 * pi * x) / b[6]) + b[8] * sin(T(2 * pi * x) / b[6]);
    if (name == "MGH09") return b[0] * (T(x * x) + b[1] * x) / (T(x * x) + b[2] * x + b[3]);
    if (name == "MGH10") return b[0] * exp(b[1] / (b[2] + x));
    if (name == "Eckerle4") return (b[0] / b[1]) * exp(T(-0.5) * ((T(x) - b[2]) / b[1]) * ((T(x) - b[2]) / b[1]));
    if (name == "Rat42") return b[0] / (T(1.0) + exp(b[1] - b[2] * x));
    if (name == "Rat43") return b[0] / pow(T(1.0) + exp(b[1] - b[2] * x), T(1.0) / b[3]);
    if (name == "Bennett5") return b[0] * pow(b[1] + x, T(-1.0) / b[2]);
    return T(NAN);
}

struct NistSet {
    std::string name;
    int n = 0;
    std::vector<double> start1, start2, cert, sd, x, y;
    double rss = 0;
    std::string difficulty;  // Lower, Average, Higher
};

inline NistSet load_nist(const std::string &dir, const std::string &name) {
    NistSet s;
    s.name = name;
    std::ifstream in(dir + "/" + name + ".dat");
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string first;
        ls >> first;
        if (data) {
            double yv, xv;
            std::istringstream ds(line);
            if (ds >> yv >> xv) {
                s.y.push_back(yv);
                s.x.push_back(xv);
            }
            continue;
        }
        if (first.size() >= 2 && first[0] == 'b' && std::isdigit(static_cast<unsigned char>(first[1]))) {
            std::string eq;
            double a, b, c, d;
            if (ls >> eq >> a >> b >> c >> d) {
                s.start1.push_back(a);
                s.start2.push_back(b);
                s.cert.push_back(c);
                s.sd.push_back(d);
            }
        } else if (line.rfind("Residual Sum of Squares:", 0) == 0) {
            s.rss = std::stod(line.substr(line.find(':') + 1));
        } else if (line.find("Level of Difficulty") != std::string::npos) {
            std::istringstream ds(line);
            ds >> s.difficulty;
        } else if (first == "Data:") {
            std::string a, b, c;
            data = (ls >> a >> b) && a == "y" && b == "x" && !(ls >> c);
        }
    }
    s.n = static_cast<int>(s.cert.size());
    return s;
}

// Number of agreeing digits (log relative error), capped at 15.
inline double lre(double got, double want) {
    if (got == want) return 15;
    const double e = want != 0 ? std::fabs(got - want) / std::fabs(want) : std::fabs(got);
    return std::min(15.0, -std::log10(e));
}
