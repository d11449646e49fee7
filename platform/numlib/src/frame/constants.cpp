// Named mathematical and physical constants, in SI units or in units the
// caller names: products and quotients of unit names with SI prefixes and
// integer powers ("km/hour", "g*cm^2", "J/mol/K").
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <numlib/utilities.h>

#include "errors.hpp"

namespace numlib {

namespace {

// Exponents of m, kg, s, A, K, mol, cd.
using Dims = std::array<int, 7>;

// A row of the constants table: `value` is in SI units, and `dims` must equal the dimensions of
// the caller's units before a conversion is allowed.
struct Constant {
    const char *name;
    double value;
    Dims dims;
};

// Searched from the top with letter case ignored, so of two names that differ only in case the
// earlier row would be the one found.
const Constant kConstants[] = {
#include "constants_table.inc"
};

// `scale` times a number of units gives SI: 2 "ft" are 2 * 0.3048 = 0.6096 m. Mass is based on the
// kilogram, which is why "g" carries 1e-3 and "kg" comes out as 1e3 * 1e-3.
struct Unit {
    const char *name;
    double scale;  // of one unit, in SI
    Dims dims;
    bool prefixes;  // takes SI prefixes
};

constexpr Dims kNone{0, 0, 0, 0, 0, 0, 0};
constexpr Dims kLength{1, 0, 0, 0, 0, 0, 0};
constexpr Dims kMass{0, 1, 0, 0, 0, 0, 0};
constexpr Dims kTime{0, 0, 1, 0, 0, 0, 0};
constexpr Dims kEnergy{2, 1, -2, 0, 0, 0, 0};
constexpr Dims kPressure{-1, 1, -2, 0, 0, 0, 0};
constexpr Dims kVolume{3, 0, 0, 0, 0, 0, 0};

// Names are matched exactly (prefixes make case matter); a whole name is
// tried before a prefix is split off, so "min" is a minute and "cd" a candela.
const Unit kUnits[] = {
    {"m", 1, kLength, true},
    {"g", 1e-3, kMass, true},
    {"s", 1, kTime, true},
    {"A", 1, {0, 0, 0, 1, 0, 0, 0}, true},
    {"K", 1, {0, 0, 0, 0, 1, 0, 0}, true},
    {"mol", 1, {0, 0, 0, 0, 0, 1, 0}, true},
    {"cd", 1, {0, 0, 0, 0, 0, 0, 1}, true},
    {"rad", 1, kNone, true},
    {"sr", 1, kNone, true},
    {"Hz", 1, {0, 0, -1, 0, 0, 0, 0}, true},
    {"N", 1, {1, 1, -2, 0, 0, 0, 0}, true},
    {"Pa", 1, kPressure, true},
    {"J", 1, kEnergy, true},
    {"W", 1, {2, 1, -3, 0, 0, 0, 0}, true},
    {"C", 1, {0, 0, 1, 1, 0, 0, 0}, true},
    {"V", 1, {2, 1, -3, -1, 0, 0, 0}, true},
    {"F", 1, {-2, -1, 4, 2, 0, 0, 0}, true},
    {"ohm", 1, {2, 1, -3, -2, 0, 0, 0}, true},
    {"S", 1, {-2, -1, 3, 2, 0, 0, 0}, true},
    {"Wb", 1, {2, 1, -2, -1, 0, 0, 0}, true},
    {"T", 1, {0, 1, -2, -1, 0, 0, 0}, true},
    {"H", 1, {2, 1, -2, -2, 0, 0, 0}, true},
    {"lm", 1, {0, 0, 0, 0, 0, 0, 1}, true},
    {"lx", 1, {-2, 0, 0, 0, 0, 0, 1}, true},
    {"Bq", 1, {0, 0, -1, 0, 0, 0, 0}, true},
    {"Gy", 1, {2, 0, -2, 0, 0, 0, 0}, true},
    {"Sv", 1, {2, 0, -2, 0, 0, 0, 0}, true},
    {"kat", 1, {0, 0, -1, 0, 0, 1, 0}, true},
    {"min", 60, kTime, false},
    {"minute", 60, kTime, false},
    {"h", 3600, kTime, false},
    {"hour", 3600, kTime, false},
    {"d", 86400, kTime, false},
    {"day", 86400, kTime, false},
    {"in", 0.0254, kLength, false},
    {"inch", 0.0254, kLength, false},
    {"ft", 0.3048, kLength, false},
    {"foot", 0.3048, kLength, false},
    {"mi", 1609.344, kLength, false},
    {"mile", 1609.344, kLength, false},
    {"lb", 0.45359237, kMass, false},
    {"pound", 0.45359237, kMass, false},
    {"eV", 1.602176634e-19, kEnergy, true},
    {"electronvolt", 1.602176634e-19, kEnergy, true},
    {"cal", 4.184, kEnergy, true},
    {"calorie", 4.184, kEnergy, true},
    {"atm", 101325, kPressure, false},
    {"atmosphere", 101325, kPressure, false},
    {"L", 1e-3, kVolume, true},
    {"l", 1e-3, kVolume, true},
    {"litre", 1e-3, kVolume, true},
    {"liter", 1e-3, kVolume, true},
};

struct Prefix {
    const char *name;
    double scale;
};

// At most one prefix is taken off a name: "kkm" fails because its rest, "km", is not a row of
// kUnits.
const Prefix kPrefixes[] = {
    {"Y", 1e24}, {"Z", 1e21}, {"E", 1e18}, {"P", 1e15},  {"T", 1e12},  {"G", 1e9},  {"M", 1e6},
    {"k", 1e3},  {"h", 1e2},  {"da", 1e1}, {"d", 1e-1},  {"c", 1e-2},  {"m", 1e-3}, {"u", 1e-6},
    {"n", 1e-9}, {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21}, {"y", 1e-24},
};

const Unit *find_unit(std::string_view name) {
    for (const Unit &u : kUnits)
        if (name == u.name) return &u;
    return nullptr;
}

// Folds only the ASCII letters A to Z, so the result does not depend on the locale.
bool equal_nocase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // The loop also ends when just one text runs out; this comparison then sets '\0' against a
    // character, so "pi" does not match "pix".
    return *a == *b;
}

// Caller texts appear in messages cut to this many characters.
constexpr int kShown = 64;

// A unit's size in SI as num / den, kept apart so that exact conversions
// ("km/hour") stay exact.
struct Quantity {
    // For "km/hour" num becomes 1000 and den 3600; their quotient, 0.2777..., would already be
    // rounded.
    double num = 1;
    double den = 1;
    Dims dims = kNone;
};

// One factor: a unit name with an optional prefix and power.
bool parse_factor(std::string_view text, Quantity &q, int sign) {
    std::string_view name = text;
    long power = 1;
    if (std::size_t caret = text.find('^'); caret != std::string_view::npos) {
        name = text.substr(0, caret);
        std::string_view p = text.substr(caret + 1);
        bool neg = !p.empty() && (p[0] == '-' || p[0] == '+');
        bool minus = neg && p[0] == '-';
        if (neg) p.remove_prefix(1);
        // Three digits at most keep the power within 999, so the sum below cannot overflow. "m^"
        // and "m^-" fail here for want of digits.
        if (p.empty() || p.size() > 3) return false;
        power = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            power = power * 10 + (c - '0');
        }
        if (minus) power = -power;
    }
    double scale = 1;
    const Unit *u = find_unit(name);
    if (!u) {
        // The length test stops a bare prefix such as "k" from leaving an empty unit name. A rest
        // that takes no prefixes does not end the search: "kmin" runs through the whole list and
        // fails.
        for (const Prefix &p : kPrefixes) {
            std::size_t len = std::strlen(p.name);
            if (name.size() > len && name.substr(0, len) == p.name) {
                const Unit *v = find_unit(name.substr(len));
                if (v && v->prefixes) {
                    u = v;
                    scale = p.scale;
                    break;
                }
            }
        }
    }
    if (!u) return false;
    // A negative power under a division cancels out: "/s^-2" gives e = 2 and multiplies.
    const int e = static_cast<int>(power) * sign;
    // The prefix is raised along with the unit, so "cm^2" is (0.01)^2 = 1e-4. The exponent passed
    // is never negative; e < 0 puts the size in den instead, which keeps 3600 whole rather than
    // 1/3600.
    const double size = std::pow(scale * u->scale, e < 0 ? -e : e);
    (e < 0 ? q.den : q.num) *= size;
    for (int i = 0; i < 7; ++i) q.dims[i] += u->dims[i] * e;
    return true;
}

// "a*b/c^2" (spaces allowed around the operators); false on any unknown or
// malformed factor. `bad` receives the offending factor.
bool parse_units(std::string_view text, Quantity &q, std::string_view &bad) {
    // `sign` covers the one factor that follows an operator: "J/mol/K" divides by both, whereas
    // "J/mol*K" multiplies by K.
    int sign = 1;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != '*' && text[j] != '/' && text[j] != ' ') ++j;
        std::string_view factor = text.substr(i, j - i);
        if (factor.empty() || !parse_factor(factor, q, sign)) {
            // An empty factor, as from "m/" or "m**s", has no text to show, so the whole text is
            // reported.
            bad = factor.empty() ? text : factor;
            return false;
        }
        while (j < text.size() && text[j] == ' ') ++j;
        if (j == text.size()) return true;
        sign = text[j] == '/' ? -1 : 1;
        i = j + 1;
    }
}

double constant(const char *name, const char *units) {
    if (!name) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the constant's name is null");
    const Constant *c = nullptr;
    for (const Constant &k : kConstants)
        if (equal_nocase(k.name, name)) {
            c = &k;
            break;
        }
    if (!c) terminal(Half::Math, NUMLIB_MATH_BAD_CONST_NAME, "no constant is named \"%.*s\"", kShown, name);
    // Null or empty units ask for the SI value, so no dimensions are compared.
    if (!units || !*units) return c->value;
    Quantity q;
    std::string_view bad;
    // `bad` is a view into `units` without a terminator of its own, so its length bounds the
    // printed text as well as kShown.
    if (!parse_units(units, q, bad))
        terminal(Half::Math, NUMLIB_MATH_ILLEGAL_UNIT, "\"%.*s\" in \"%.*s\" is not a unit",
                 bad.size() > static_cast<std::size_t>(kShown) ? kShown : static_cast<int>(bad.size()), bad.data(),
                 kShown, units);
    // Catches sizes that overflowed to infinity or sank to zero or below the normal range: "Ym^20"
    // would be 1e480.
    if (!std::isnormal(q.num) || !std::isnormal(q.den))
        terminal(Half::Math, NUMLIB_MATH_ILLEGAL_UNIT, "the size of \"%.*s\" is out of range", kShown, units);
    // Only exponents count, not names: "J" and "N*m" are interchangeable, and so are "Hz" and
    // "Bq".
    if (q.dims != c->dims)
        terminal(Half::Math, NUMLIB_MATH_INCOMPATIBLE_UNITS, "\"%.*s\" cannot be expressed in \"%.*s\"", kShown,
                 c->name, kShown, units);
    // One caller unit is num / den in SI, so the value is divided by that: 10 m/s in "km/hour" is
    // 10 * 3600 / 1000 = 36.
    return c->value * q.den / q.num;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" float imsl_f_constant(const char *name, const char *units) {
    return run_entry<float>(Half::Math, "imsl_f_constant", 0.0f,
                            [&] { return static_cast<float>(constant(name, units)); });
}

extern "C" double imsl_d_constant(const char *name, const char *units) {
    return run_entry<double>(Half::Math, "imsl_d_constant", 0.0, [&] { return constant(name, units); });
}
