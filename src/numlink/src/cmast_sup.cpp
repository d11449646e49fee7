// The library call vector and the calls through it.
#include "cmast_sup.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "numlink_int.h"

void numlink_internal_error(const char *what) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: internal error: %s", curr_fcn_name[curr_fcn_idx], what);
    cmast_pop_fcn_name();
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

void CallVector::push(int64_t v) {
    if (n >= NUMLINK_CALL_WORDS) numlink_internal_error("more than 61 words for the library call");
    w[n++] = v;
}

extern "C" void cmast_call_void_fcn(cmast_vfcn entry, const int64_t w[NUMLINK_CALL_WORDS]) { entry(NUMLINK_WORDS_0_TO_60(w)); }

extern "C" int64_t cmast_call_mem32bit_fcn(cmast_vfcn entry, const int64_t w[NUMLINK_CALL_WORDS]) {
    // The entry returns a pointer or an int64_t: one integer register either way.
    auto f = reinterpret_cast<int64_t (*)(int64_t, ...)>(reinterpret_cast<void (*)()>(entry));
    return f(NUMLINK_WORDS_0_TO_60(w));
}

namespace {

// Index of the first of n values (each `per` reals of type T, `stride`
// bytes apart) holding a NaN (`bounds`) or a NaN or an infinity, or -1;
// the offending real in *bad.
template <class T>
int64_t first_non_finite(const char *data, int64_t n, std::size_t stride, int per, bool bounds, double *bad) {
    for (int64_t i = 0; i < n; ++i) {
        const T *v = reinterpret_cast<const T *>(data + static_cast<std::size_t>(i) * stride);
        for (int k = 0; k < per; ++k)
            if (bounds ? std::isnan(v[k]) : !std::isfinite(v[k])) {
                *bad = static_cast<double>(v[k]);
                return i;
            }
    }
    return -1;
}

void require_finite_values(const Args &a, int pos, const void *data, int64_t count, std::size_t stride, bool dbl,
                           int per, const char *what, bool bounds) {
    if (!data || count <= 0) return;
    double bad = 0;
    const char *p = static_cast<const char *>(data);
    const int64_t i = dbl ? first_non_finite<double>(p, count, stride, per, bounds, &bad)
                          : first_non_finite<float>(p, count, stride, per, bounds, &bad);
    if (i < 0) return;
    numlink_refuse(a, pos, what, "%s; element %lld is %s", bounds ? "must not hold a NaN" : "must hold finite values",
                   static_cast<long long>(i), std::isnan(bad) ? "NaN" : (bad > 0 ? "Infinity" : "-Infinity"));
}

}  // namespace

void numlink_require_finite(const Args &a, int pos, Elt elt, int64_t count, const char *what, bool bounds) {
    const ArgSlot &s = a.slot[pos];
    if (!s.given || elt == Elt::I32 || elt == Elt::I64) return;
    const bool dbl = elt == Elt::F64 || (elt != Elt::F32 && a.entry.dbl);
    const int per = elt == Elt::Work && a.entry.cplx ? 2 : 1;
    require_finite_values(a, pos, s.data, count, per * (dbl ? sizeof(double) : sizeof(float)), dbl, per, what, bounds);
}

void numlink_require_finite_elems(const Args &a, int pos, const void *elems, int64_t nz, const char *what) {
    // {row, col: int64_t; value} of the working type: 24 bytes, 32 for
    // double complex; the value after the two indices.
    const std::size_t stride = a.entry.cplx && a.entry.dbl ? 32 : 24;
    if (elems)
        require_finite_values(a, pos, static_cast<const char *>(elems) + 2 * sizeof(int64_t), nz, stride,
                              a.entry.dbl, a.entry.cplx ? 2 : 1, what, false);
}

namespace {

// Elements the row's position holds for this call (its count rule); 0 when
// the row does not apply.
int64_t row_count(const Args &a, const ArgRow &r) {
    if (r.codes && (a.type_code < 0 || a.type_code > 31 || !(r.codes & NUMLINK_CODE(a.type_code)))) return 0;
    if (r.when >= 0 && !a.slot[r.when].given) return 0;
    if (r.count.fn) return r.count.fn(a);
    int64_t n = r.count.k;
    for (int8_t p : {r.count.a, r.count.b}) {
        if (p < 0) continue;
        const int64_t s = a.slot[p].given && a.slot[p].i > 0 ? a.slot[p].i : 0;
        if (__builtin_mul_overflow(n, s, &n)) return 0;
    }
    return n;
}

}  // namespace

void numlink_require_finite_rows(const Args &a, const ArgRow *rows, int n_rows, int procedure,
                                 std::initializer_list<int> positions, std::initializer_list<int> bounds) {
    if (!a.entry.call) return;
    for (int i = 0; i < n_rows; ++i) {
        const ArgRow &r = rows[i];
        if (r.procedure != procedure || r.kind != ArgKind::Array) continue;
        bool finite = false, bound = false;
        for (int p : positions) finite |= p == r.pos;
        for (int p : bounds) bound |= p == r.pos;
        if (!finite && !bound) continue;
        const int64_t n = row_count(a, r);
        if (n > 0) numlink_require_finite(a, r.pos, r.elt, n, r.what, bound);
    }
}
