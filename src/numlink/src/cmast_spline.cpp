// The spline conversions: export of a library spline into seven language
// values, and a spline structure back to a new library spline.
#include "cmast_spline.h"

#include <cstring>

#include <numlib/numlib.h>
#include <numlib/splines.h>

#include "numlink_int.h"

namespace {

// Flattens a library spline into plain vectors and scalars, and rebuilds a spline from a structure
// holding the same data. Both export entries go through export_form and differ only in how it
// gathers the knots. In the other direction cmast_wsdh_to_Cstruct fetches the tags through
// tag_data, works out how many elements its copies can read, and only then has the library create
// a spline to fill. Both directions reach the library's memory through SplineHead and take a real
// as 4 bytes for the float type code and 8 for any other.
int64_t elt_size(int64_t type_code) { return type_code == ZOL_TYP_FLOAT ? 4 : 8; }

// The caller's counts are used as given: dd must match the length of the three count arrays,
// total_knots the sum of num_knots, and coef_count the coefficients stored from coef[0] on. A
// larger value would read past the spline's data, a smaller total_knots would overrun the
// temporary in the per-dimension copy.
int64_t export_form(ZOL_VPTR out[7], const void *spline, int64_t dd, int64_t td, int64_t total_knots,
                    int64_t coef_count, int64_t type_code, int64_t release, bool ppoly) {
    const SplineHead *sp = static_cast<const SplineHead *>(spline);
    const int64_t e = elt_size(type_code);
    ZOL_VPTR tmp[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int64_t *const *counts[3] = {&sp->order, &sp->num_coef, &sp->num_knots};
    for (int i = 0; i < 3; ++i) {
        char *p = ZOL_MakeTempVector(ZOL_TYP_LONG64, dd, 1, &tmp[i]);
        std::memcpy(p, *counts[i], static_cast<std::size_t>(dd) * sizeof(int64_t));
    }
    char *k = ZOL_MakeTempVector(static_cast<int>(type_code), total_knots, 1, &tmp[3]);
    if (ppoly) {
        // Breakpoints are taken as one block starting at knots[0].
        std::memcpy(k, sp->knots[0], static_cast<std::size_t>(total_knots * e));
    } else {
        // Each dimension has its own knot pointer, so the sequences are packed end to end in
        // dimension order. With 10 and 9 float knots, the second sequence starts at byte 40 of the
        // 76.
        for (int64_t i = 0; i < dd; ++i) {
            const std::size_t bytes = static_cast<std::size_t>(sp->num_knots[i] * e);
            std::memcpy(k, sp->knots[i], bytes);
            k += bytes;
        }
    }
    char *c = ZOL_MakeTempVector(static_cast<int>(type_code), coef_count, 1, &tmp[4]);
    std::memcpy(c, sp->coef[0], static_cast<std::size_t>(coef_count * e));
    // Nothing below may read the spline or sp; only dd, td and the temporaries are used from here.
    if (release) imsl_free_allocated_memory(const_cast<void *>(spline));
    ZOL_ALLTYPES v{};
    v.l64 = dd;
    ZOL_StoreScalar(out[0], ZOL_TYP_LONG64, &v);
    v.l64 = td;
    ZOL_StoreScalar(out[1], ZOL_TYP_LONG64, &v);
    for (int i = 0; i < 5; ++i) ZOL_VarCopy(tmp[i], out[i + 2]);
    return 1;
}

// A tag of the structure: its data when it is an array (or scalar) of the
// given type with at least `need` elements, else refused.
char *tag_data(const Args &a, int pos, ZOL_VPTR sv, const char *tag, int type, int64_t need) {
    ZOL_TAG_DEF *def = nullptr;
    char *p = ZOL_StructGetTagAddress(sv, tag, &def, 0, 0);
    // The checks below dereference def, so a missing tag has to be refused first.
    if (!p || !def) numlink_refuse(a, pos, "spline", "has no tag %s", tag);
    if (def->type != type)
        numlink_refuse(a, pos, "spline", "tag %s must be %s with at least %lld elements; it is %s", tag,
                       ZOL_TypeNameFunc(type), static_cast<long long>(need), ZOL_TypeNameFunc(def->type));
    // The counts come from the user's structure, so this comparison is what keeps the later copies
    // inside the tag's data.
    if (def->n_elts < need)
        numlink_refuse(a, pos, "spline", "tag %s must be %s with at least %lld elements; it has %lld", tag,
                       ZOL_TypeNameFunc(type), static_cast<long long>(need), static_cast<long long>(def->n_elts));
    return p;
}

}  // namespace

extern "C" int64_t cmast_bspline_to_WVH(ZOL_VPTR out[7], const void *spline, int64_t dd, int64_t td,
                                        int64_t total_knots, int64_t coef_count, int64_t type_code, int64_t release) {
    return export_form(out, spline, dd, td, total_knots, coef_count, type_code, release, false);
}

extern "C" int64_t cmast_ppoly_to_WVH(ZOL_VPTR out[7], const void *spline, int64_t dd, int64_t td,
                                      int64_t total_breakpoints, int64_t coef_count, int64_t type_code,
                                      int64_t release) {
    return export_form(out, spline, dd, td, total_breakpoints, coef_count, type_code, release, true);
}

int64_t cmast_wsdh_to_Cstruct(ZOL_VPTR sv, int64_t dd, int64_t td, int64_t type_code, bool ppoly, void **out,
                              const Args &a, int pos) {
    *out = nullptr;
    // The given test comes first so that flags and type are read only from a variable that was
    // supplied.
    if (!numlink_given(sv) || !(sv->flags & ZOL_V_STRUCT))
        numlink_refuse(a, pos, "spline", "must be a spline structure; it is %s",
                       numlink_given(sv) ? ZOL_TypeNameFunc(sv->type) : "undefined");
    const int real = type_code == ZOL_TYP_FLOAT ? ZOL_TYP_FLOAT : ZOL_TYP_DOUBLE;
    const int64_t e = elt_size(type_code);
    const char *count_tag = ppoly ? "NUM_BREAKPOINTS" : "NUM_KNOTS";
    const char *seq_tag = ppoly ? "BREAKPOINTS" : "KNOTS";
    const int64_t *order = reinterpret_cast<const int64_t *>(tag_data(a, pos, sv, "ORDER", ZOL_TYP_LONG64, dd));
    const int64_t *ncoef = reinterpret_cast<const int64_t *>(tag_data(a, pos, sv, "NUM_COEF", ZOL_TYP_LONG64, dd));
    const int64_t *nknots = reinterpret_cast<const int64_t *>(tag_data(a, pos, sv, count_tag, ZOL_TYP_LONG64, dd));
    // Elements the copies read; negative counts read nothing and are left to
    // the library.
    auto nonneg = [](int64_t v) { return v > 0 ? v : int64_t{0}; };
    int64_t seq_need = 0, coef_need = 1;
    bool overflow = false;
    if (ppoly) {
        seq_need = nonneg(nknots[0]);
        // Order times intervals: order 4 with 6 breakpoints needs 4 * 5 = 20 coefficients. With no
        // breakpoints, seq_need - 1 is -1, which nonneg turns into 0.
        overflow = __builtin_mul_overflow(nonneg(order[0]), nonneg(seq_need - 1), &coef_need);
    } else {
        int64_t offset = 0;
        for (int64_t i = 0; i < dd && !overflow; ++i) {
            int64_t copy = 0;
            // The fill loop reads ncoef + order knots from this dimension's offset, whatever the
            // knot count says. Orders 4 and 4, coefficients 6 and 5 and knot counts 10 and 9 give
            // 10, then 10 + 9 = 19 knots, and 6 * 5 = 30 coefficients.
            overflow = __builtin_add_overflow(nonneg(ncoef[i]), nonneg(order[i]), &copy) ||
                       __builtin_add_overflow(offset, copy, &copy) ||
                       __builtin_mul_overflow(coef_need, nonneg(ncoef[i]), &coef_need);
            if (copy > seq_need) seq_need = copy;
            overflow = overflow || __builtin_add_overflow(offset, nonneg(nknots[i]), &offset);
            // Both ends count: with 6 coefficients, order 4 and a knot count of 8, the copy still
            // reads 10 elements, while a count of 12 raises the need to 12.
            if (offset > seq_need) seq_need = offset;
        }
    }
    if (overflow) numlink_refuse(a, pos, "spline", "has counts too large to hold");
    const char *seq = tag_data(a, pos, sv, seq_tag, real, seq_need);
    const char *coef = tag_data(a, pos, sv, "COEF", real, coef_need);
    const bool single = type_code == ZOL_TYP_FLOAT;
    void *sp = nullptr;
    // From here on nothing refuses: the library level stays open until the
    // caller has used and released the spline (numlib_level_leave), so
    // releasing it does not clear an error the creation or the use raised.
    numlib_level_enter(NUMLIB_HALF_MATH, a.key);
    if (ppoly)
        sp = single ? static_cast<void *>(imsl_f_ppoly_create(dd, td, order, nknots, NUMLIB_END))
                    : static_cast<void *>(imsl_d_ppoly_create(dd, td, order, nknots, NUMLIB_END));
    else
        sp = single ? static_cast<void *>(imsl_f_spline_create(dd, td, order, ncoef, NUMLIB_END))
                    : static_cast<void *>(imsl_d_spline_create(dd, td, order, ncoef, NUMLIB_END));
    // *out is still null and the library level stays open, so the caller must leave it on this
    // path too.
    if (!sp) return 1;
    SplineHead *h = static_cast<SplineHead *>(sp);
    if (ppoly) {
        std::memcpy(h->knots[0], seq, static_cast<std::size_t>(nknots[0] * e));
        // The length is the count the library set at creation, so this copy must come before
        // num_coef[0] is overwritten with the structure's value.
        std::memcpy(h->coef[0], coef, static_cast<std::size_t>(h->num_coef[0] * e));
        h->num_coef[0] = ncoef[0];  // the library checks it against the breakpoints
    } else {
        int64_t offset = 0;
        int64_t total = 1;
        for (int64_t i = 0; i < dd; ++i) {
            std::memcpy(h->knots[i], seq + offset * e, static_cast<std::size_t>((ncoef[i] + order[i]) * e));
            h->num_knots[i] = nknots[i];  // the library checks it against the coefficients
            // Advances by the structure's own knot count, as the sizing loop did; the two must
            // stay in step or the reads could pass the length checked for the tag.
            offset += nknots[i] > 0 ? nknots[i] : 0;
            total *= ncoef[i];
        }
        std::memcpy(h->coef[0], coef, static_cast<std::size_t>(total * e));
    }
    *out = sp;
    return 1;
}
