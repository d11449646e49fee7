// Linear regression: the information array's checks (MATHSTAT_272), the
// record rebuilt from it, and the fit MULTIREGRESS (MATHSTAT_162).
#include "cmath_regress.h"

#include <numlib/numlib.h>
#include <numlib/regression.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <initializer_list>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

const char kInfoInvalid[] = "PREDICT_INFO is not valid, it must be exactly as returned by MULTIREGRESS";

// Raises the error and does not come back. The name pushed by cmast_init has to come off first,
// because the long jump skips the caller's own pop; pushed tells whether there is one to take off.
[[noreturn]] void info_invalid(bool pushed) {
    if (pushed) cmast_pop_fcn_name();
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, kInfoInvalid);
    __builtin_unreachable();
}

// Copies through memcpy because off is a plain byte offset and the byte array promises no
// alignment for a float.
float float_at(const unsigned char *b, int off) {
    float f;
    std::memcpy(&f, b + off, 4);
    return f;
}
// n counts 8-byte words from byte 16, where the record starts behind the header: word 2 is read
// from bytes 32 to 39.
int64_t word_at(const unsigned char *b, int n) {
    int64_t w;
    std::memcpy(&w, b + 16 + 8 * n, 8);
    return w;
}

// A header float as an integer by truncation: only when finite and in range.
bool truncated(float f, int64_t &out) {
    // The bound 9.0e18 lies just under 2^63 (about 9.22e18), so the cast below stays defined. A
    // NaN or an infinity fails isfinite and leaves out untouched.
    if (!std::isfinite(f) || std::fabs(f) >= 9.0e18f) return false;
    out = static_cast<int64_t>(f);
    return true;
}

// Saturating product for element counts.
int64_t times(int64_t x, int64_t y, int64_t z = 1) {
    int64_t r = 0;
    // A negative factor makes the count 0 instead of a negative or wrapped size. Overflow goes the
    // other way, to INT64_MAX, so an impossible size cannot come out looking small.
    if (x < 0 || y < 0 || z < 0) return 0;
    if (__builtin_mul_overflow(x, y, &r) || __builtin_mul_overflow(r, z, &r)) return INT64_MAX;
    return r;
}

}  // namespace

namespace {

// Signed bytes from..count-1 added in single precision.
float byte_sum(const unsigned char *bytes, int64_t from, int64_t count) {
    // The sum is kept in a float on purpose: writer and checker must round alike. A byte counts
    // from -128 to 127, so up to 131072 bytes (2^24 / 128) the sum is exact; beyond that it can
    // depend on the order of adding, so keep the loop running upwards.
    float s = 0;
    for (int64_t i = from; i < count; ++i) s += static_cast<float>(static_cast<signed char>(bytes[i]));
    return s;
}

}  // namespace

// Starts at byte 16, so the header, which holds the checksum itself, is not part of the sum.
// Changing any header field therefore leaves the checksum as it was.
float numlink_reginfo_checksum(const unsigned char *bytes, int64_t count) { return byte_sum(bytes, 16, count); }

// Runs the checks from the cheapest outwards: kind of variable, length, type code, checksum, then
// the sizes inside the record. Each failure raises the same message. An own_type of 4 or 5 demands
// that precision, and a negative one takes either. The RegInfo returned points into the variable's
// own data, so it must not outlive that data or be written through.
RegInfo numlink_reginfo_check(ZOL_VPTR array, int64_t count, int64_t own_type, bool pushed) {
    if (!numlink_given(array) || (array->flags & ZOL_V_STRUCT) || array->type != ZOL_TYP_BYTE) info_invalid(pushed);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(array, &n, &data, 0);
    const auto *b = reinterpret_cast<const unsigned char *>(data);
    // Nothing is read from an array shorter than its header or its count.
    if (n < 16 || count < 16 || count > static_cast<int64_t>(n)) info_invalid(pushed);
    int64_t stored = 0, type = 0;
    // The length is stored as a float, so above 2^24 it may be rounded. A count of 16777217 is
    // stored as 16777216; the integers differ, but the count turned into a float gives the same
    // value and passes.
    const float fl = float_at(b, 4);
    // Check 1: exact up to 2^24 bytes, the float comparison above.
    if (!truncated(fl, stored) || (stored != count && static_cast<float>(count) != fl)) info_invalid(pushed);
    // The type code sits at byte 0 and must be 4 (single) or 5 (double). The element size used
    // further down is taken from it, so it has to be settled before the sizes are worked out.
    if (!truncated(float_at(b, 0), type) || (type != 4 && type != 5) || (own_type >= 0 && type != own_type))
        info_invalid(pushed);
    // Exact comparison of floats is right here, as both sides come from the same additions in the
    // same order. A stored NaN compares unequal and is refused too.
    if (numlink_reginfo_checksum(b, count) != float_at(b, 8)) info_invalid(pushed);
    // Consistency: the header's sizes give exactly this many bytes.
    if (count < 160) info_invalid(pushed);
    // The 160 bytes required above are the 16 header bytes plus 18 words of 8 bytes, so each word
    // read here lies inside the array.
    RegInfo r{word_at(b, 2), word_at(b, 3), word_at(b, 4), type, b, count};
    const int64_t rank = word_at(b, 5);
    // The expected size is worked out again from q, p, the intercept flag and the precision, and
    // must equal the count less the 16 header bytes. This ties the sizes to the data really
    // present, which rebuild relies on when it lays out addresses from q and p. A result of 0 is
    // treated as sizes that cannot be.
    const int64_t bytes = numlib_regression_record_bytes(r.q, r.p, r.icpt, type == 5 ? 8 : 4);
    if (bytes == 0 || rank < 0 || rank > r.p || bytes + 16 != count) info_invalid(pushed);
    return r;
}

// Turns a record that was moved or copied back into a usable one. Words 7 to 17 hold absolute
// addresses of arrays lying back to back behind the 144-byte fixed part, so they must be worked
// out anew for each buffer. Just one of *frec and *drec is set, by dbl; the other is left alone.
// buf is written as 8-byte words and must be aligned for them.
extern "C" void l_copy_multiregress_struct(int64_t q, int64_t k, int64_t p, void **frec, void **drec, void *buf,
                                           int64_t dbl) {
    (dbl ? *drec : *frec) = buf;
    // The element size has to match the precision the record was made in, or each address after
    // the first would be off.
    const int64_t e = dbl ? 8 : 4;
    // Sizes of the first ten arrays, in elements and in storage order; the order is part of the
    // record's layout. The eleventh array needs no entry, since no address follows it.
    const int64_t sizes[10] = {p * q, q * q, p * p, p, p * q, k, k, k, q, q};
    auto *w = static_cast<int64_t *>(buf);
    w[7] = static_cast<int64_t>(reinterpret_cast<intptr_t>(static_cast<char *>(buf) + 144));
    // Each address is the one before plus that array's length. With q = 1, k = 2, p = 3 in single
    // precision the first four addresses are buf + 144, + 156, + 160 and + 196.
    for (int i = 0; i < 10; ++i) w[8 + i] = w[7 + i] + sizes[i] * e;
}

// The row is picked by a literal index at each call (0 for the fit, 1 for the summary, 2 for the
// regressors, 3 for the polynomial fit) and the column by entry.dbl, so neither rows nor columns
// can be reordered alone.
cmast_vfcn numlink_regress_fcn[4][2] = {
    {NUMLINK_VFCN(imsls_f_regression), NUMLINK_VFCN(imsls_d_regression)},
    {NUMLINK_VFCN(imsls_f_regression_summary), NUMLINK_VFCN(imsls_d_regression_summary)},
    {NUMLINK_VFCN(imsls_f_regressors_for_glm), NUMLINK_VFCN(imsls_d_regressors_for_glm)},
    {NUMLINK_VFCN(imsls_f_poly_regression), NUMLINK_VFCN(imsls_d_poly_regression)},
};

// ---- MATHSTAT_272 ----

extern "C" void MATHSTAT_272(int, ZOL_VPTR argv[], char *) {
    // Position 4 decides the name used in messages: when it is given the call reports as
    // HYPOTH_SCPH, otherwise as HYPOTH_TEST.
    const bool want_p = numlink_given(argv[4]);
    const char *key = want_p ? "HYPOTH_SCPH" : "HYPOTH_TEST";
    if (cmast_init(key)) return;
    Args a;
    // No row table is run here, so the slots stay zero and the few fields needed are filled in by
    // hand.
    std::memset(&a, 0, sizeof a);
    a.argv = argv;
    a.key = key;
    a.pushed = true;
    a.entry = {false, false, false};
    const int64_t count = numlink_read_whole(a, 2, "number of bytes");
    // The -1 lets an array of either precision through, because the type is one of the things this
    // call reports.
    const RegInfo r = numlink_reginfo_check(argv[1], count, -1, true);
    // All outputs are examined before the first store, so a refused one leaves the others
    // unwritten. Position 4 is skipped when absent, while 3 and 5 are required.
    for (int pos : {3, 5, 4}) {
        if (pos == 4 && !want_p) continue;
        ZOL_VPTR v = argv[pos];
        if (!v || (v->flags & (ZOL_V_STRUCT | ZOL_V_NOT_SCALAR)) || v->type == ZOL_TYP_STRING)
            numlink_refuse(a, pos, "output", "must be a scalar variable");
    }
    ZOL_ALLTYPES t;
    t.l64 = r.q;
    ZOL_StoreScalar(argv[3], ZOL_TYP_LONG64, &t);
    t.l64 = r.type;
    ZOL_StoreScalar(argv[5], ZOL_TYP_LONG64, &t);
    if (want_p) {
        t.l64 = r.p;
        ZOL_StoreScalar(argv[4], ZOL_TYP_LONG64, &t);
    }
    // The error paths above leave by a jump; this pop balances cmast_init on the normal way out.
    cmast_pop_fcn_name();
}

// ---- MATHSTAT_162 ----

namespace {

// The number of dependent variables is optional and counts as 1 when absent.
int64_t q_of(const Args &a) { return a.slot[6].given ? a.slot[6].i : 1; }
// p is the number of coefficients per dependent variable: k = 3 gives 4 with the intercept and 3
// when position 10 turns it off.
int64_t p_of(const Args &a) { return a.slot[5].i + (a.slot[10].given ? 0 : 1); }
int64_t count_nq(const Args &a) { return times(a.slot[4].i, q_of(a)); }
int64_t count_15q(const Args &a) { return times(15, q_of(a)); }
// One p x p covariance matrix for each dependent variable: q = 2 and p = 4 ask for 32 elements.
int64_t count_qpp(const Args &a) { return times(q_of(a), p_of(a), p_of(a)); }
// Clamped by hand because this count does not pass through times, which turns negative factors
// into 0 for the others.
int64_t count_p(const Args &a) { return p_of(a) < 0 ? 0 : p_of(a); }
int64_t count_4p(const Args &a) { return times(4, p_of(a)); }
int64_t count_pq(const Args &a) { return times(p_of(a), q_of(a)); }

// Elt::Real stands for float or double according to the precision of the call, so one row serves
// both entries.
#define R162(pos, kind, opt, count, what) \
    { 162, pos, ArgKind::kind, opt, Elt::Real, count, 0, -1, what }

// The scalar rows stand first because the array counts are worked out from their slots. A count is
// either a factor times the values at up to two positions, so {1, 4, 5} is n * k, or a function,
// as for Y with n * q. Position 13 has no row; MATHSTAT_162 looks at it itself.
const ArgRow kRows[] = {
    {162, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {162, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "k"},
    {162, 6, ArgKind::Size, true, Elt::I64, kNone, 0, -1, "number of dependent variables"},
    {162, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "no intercept"},
    R162(2, Array, false, (ArgCount{1, 4, 5, nullptr}), "X"),
    R162(3, Array, false, (ArgCount{0, -1, -1, count_nq}), "Y"),
    R162(7, Array, true, (ArgCount{1, 4, -1, nullptr}), "weights"),
    R162(8, Real, true, kNone, "tolerance"),
    R162(9, Array, true, (ArgCount{1, 4, -1, nullptr}), "frequencies"),
    R162(11, Array, true, (ArgCount{0, -1, -1, count_nq}), "residuals"),
    R162(12, Array, true, (ArgCount{0, -1, -1, count_15q}), "analysis of variance"),
    R162(14, Array, true, (ArgCount{1, 5, -1, nullptr}), "means of X"),
    R162(15, Array, true, (ArgCount{0, -1, -1, count_qpp}), "coefficient covariances"),
    R162(16, Array, true, (ArgCount{0, -1, -1, count_p}), "variance inflation factors"),
    {162, 17, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "rank"},
    R162(18, Array, true, (ArgCount{0, -1, -1, count_4p}), "coefficient tests"),
    R162(19, Array, false, (ArgCount{0, -1, -1, count_pq}), "coefficients"),
};

// Only the three fatal kinds count as failure; a warning leaves the results standing. Callers ask
// this before numlink_check_stat, while they can still free what the library handed out.
bool stat_failed() {
    const int t = imsls_n1rty(1);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

// A temporary byte vector of len zeroed bytes; a failed make frees the
// library's record first, then the error travels on.
unsigned char *temp_bytes(int64_t len, void *rec_in, ZOL_VPTR *t) {
    // Both values are needed across setjmp, so they are volatile: after a longjmp they are read
    // from memory and not from a register the jump may have changed.
    void *volatile rec = rec_in;
    volatile int64_t n = len;
    jmp_buf local;
    jmp_buf *saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        // The outer handler goes back first, so that an error from here on, and the jump below,
        // reach the caller's handler and not this one again.
        ZOL_MessageSJE(saved);
        imsl_free_allocated_memory(rec);
        longjmp(*saved, 1);
    }
    // The local handler is in place just for the one call that may fail. It must be taken out
    // before the return, since local dies with this frame and a later error would jump into a
    // stack frame that is gone.
    ZOL_MessageSJE(&local);
    auto *b = reinterpret_cast<unsigned char *>(ZOL_MakeTempVector(ZOL_TYP_BYTE, n, 1, t));
    ZOL_MessageSJE(saved);
    return b;
}

// Stage 3: the information array, made from the record and copied into
// position 13. A failed make frees the record before the error travels on.
void info_out(const Args &a, void *rec) {
    const int64_t q = q_of(a), p = p_of(a), e = a.entry.dbl ? 8 : 4;
    // This must be the same size formula as in numlink_reginfo_check, or the array made here would
    // be refused when it is used again.
    const int64_t rec_bytes = numlib_regression_record_bytes(q, p, a.slot[10].given ? 0 : 1, e);
    ZOL_VPTR t = nullptr;
    unsigned char *b = temp_bytes(rec_bytes + 16, rec, &t);
    std::memcpy(b + 16, rec, static_cast<std::size_t>(rec_bytes));
    // Freed as soon as the bytes are copied, so an error in ZOL_VarCopy at the end has no record
    // left to lose.
    imsl_free_allocated_memory(rec);
    // The record's addresses mean nothing outside this call.
    std::memset(b + 16 + 8 * 7, 0, 8 * 11);
    // The header is three floats: type code at byte 0, total length at byte 4, checksum at byte 8.
    // Bytes 12 to 15 keep the zero they were made with.
    const float type = a.entry.dbl ? 5.0f : 4.0f, len = static_cast<float>(rec_bytes + 16);
    std::memcpy(b, &type, 4);
    std::memcpy(b + 4, &len, 4);
    // The sum has to follow the clearing of the eleven address words (bytes 72 to 159), because it
    // covers them. Clearing them also makes the array independent of where the library happened to
    // place its record.
    const float sum = numlink_reginfo_checksum(b, rec_bytes + 16);
    std::memcpy(b + 8, &sum, 4);
    ZOL_VarCopy(t, a.argv[13]);
}

}  // namespace

// Runs the fit in up to three stages: the regression itself, a summary for positions 16 and 18,
// and the information array for position 13. The record the library allocates ties them together;
// it belongs to this function until it is freed or passed to info_out, and each path that stops in
// between has to free it first.
extern "C" void MATHSTAT_162(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MULTIREGRESS")) return;
    Args a;
    numlink_args_begin(a, argv, "MULTIREGRESS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 162);
    const bool want_info = numlink_given(argv[13]);
    // Refused before the fit, when there is no library record to free yet.
    if (want_info && (argv[13]->flags & ZOL_V_STRUCT))
        numlink_refuse(a, 13, "PREDICT_INFO", "must not be a structure");
    // The summary outputs are computed from the record, so it is asked for even when the caller
    // does not want the information array.
    const bool want_rec = want_info || a.slot[16].given || a.slot[18].given;
    int64_t rank = 0;
    void *volatile rec = nullptr;
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    // The coefficients go straight into the caller's array at position 19, so the library
    // allocates none that would need freeing.
    v.push(int64_t{NUMLIB_OPT_REG_RETURN_USER});
    v.push(a.slot[19].data);
    // The option list is a run of codes, each followed by its values. This code stands alone, so
    // nothing may be pushed after it but the next code.
    if (a.slot[10].given) v.push(int64_t{NUMLIB_OPT_REG_NO_INTERCEPT});
    numlink_push_given_int(a, v, NUMLIB_OPT_REG_N_DEPENDENT, 6);
    numlink_push_given(a, v, NUMLIB_OPT_REG_TOLERANCE, 8);
    numlink_push_given(a, v, NUMLIB_OPT_REG_WEIGHTS, 7);
    numlink_push_given(a, v, NUMLIB_OPT_REG_FREQUENCIES, 9);
    numlink_push_given(a, v, NUMLIB_OPT_REG_ANOVA_TABLE, 12);
    numlink_push_given(a, v, NUMLIB_OPT_REG_RESIDUAL, 11);
    numlink_push_given(a, v, NUMLIB_OPT_REG_X_MEAN, 14);
    numlink_push_given(a, v, NUMLIB_OPT_REG_COEF_COVARIANCES, 15);
    if (a.slot[17].given) {
        v.push(int64_t{NUMLIB_OPT_REG_RANK});
        // The library writes the rank into a local; it reaches the caller's variable after the
        // status check, so a failed fit does not store a rank.
        v.push(&rank);
    }
    void *rec_slot = nullptr;
    if (want_rec) {
        v.push(int64_t{NUMLIB_OPT_REG_INFO});
        // The library puts the address of a record it allocates into rec_slot, which therefore has
        // to stay alive until the call is over.
        v.push(&rec_slot);
    }
    v.end();
    cmast_call_void_fcn(numlink_regress_fcn[0][a.entry.dbl], v.w);
    rec = rec_slot;
    if (stat_failed()) imsl_free_allocated_memory(rec);  // the entry hands out none; nothing to keep
    // May leave by a jump, which is why the record was freed on the line before in the failing
    // case. The outputs below are stored once this has passed.
    numlink_check_stat(a);
    if (a.slot[17].given) numlink_store_int(a, 17, rank);
    if (a.slot[16].given || a.slot[18].given) {
        // The first numlink_check_stat closed the first call, so the name is pushed again for the
        // second one, which ends in a check of its own.
        cmast_push_fcn_name("MULTIREGRESS");
        // The vector is used again from empty; left-over words from the fit would be read as
        // arguments of the summary.
        v.clear();
        v.push(static_cast<void *>(rec));
        numlink_push_given(a, v, NUMLIB_OPT_REG_COEF_T_TESTS, 18);
        numlink_push_given(a, v, NUMLIB_OPT_REG_COEF_VIF, 16);
        v.end();
        cmast_call_void_fcn(numlink_regress_fcn[1][a.entry.dbl], v.w);
        if (stat_failed()) imsl_free_allocated_memory(rec);
        numlink_check_stat(a);
    }
    // info_out takes over the record and frees it whether it succeeds or not, so it must not be
    // freed here as well.
    if (want_info)
        info_out(a, rec);
    else
        imsl_free_allocated_memory(rec);
}

// ---- using an array again ----

namespace {

// A scratch copy of the array's bytes 16 on, its address words rebuilt for
// the call's precision. The holder is freed with ZOL_Deltmp.
void *rebuild(const RegInfo &r, bool dbl, ZOL_VPTR *holder) {
    // Works on a copy because the address words are about to be filled in. Writing them into the
    // caller's array would change bytes under its checksum, and the array would be refused the
    // next time.
    void *buf = ZOL_GetScratch(holder, static_cast<ZOL_MEMINT>(r.count - 16), 1);
    std::memcpy(buf, r.bytes + 16, static_cast<std::size_t>(r.count - 16));
    void *frec = nullptr, *drec = nullptr;
    // The number of independent variables is not kept in RegInfo; it is p less the intercept
    // column, so p = 4 with an intercept gives k = 3.
    l_copy_multiregress_struct(r.q, r.p - r.icpt, r.p, &frec, &drec, buf, dbl ? 1 : 0);
    return dbl ? drec : frec;
}

// A null holder means no scratch was taken, and then there is nothing to give back.
void free_holder(ZOL_VPTR holder) {
    if (holder) ZOL_Deltmp(holder);
}

// ---- MATHSTAT_161 ----

int64_t count_mk(const Args &a) { return times(a.slot[6].i, a.slot[5].i); }
// Two values for each of the m rows, stored as m first values followed by m second ones; push_pair
// hands the halves over separately.
int64_t count_2m(const Args &a) { return times(2, a.slot[6].i); }

#define R161(pos, opt, count, what) \
    { 161, pos, ArgKind::Array, opt, Elt::Real, count, 0, -1, what }
constexpr ArgCount kM{1, 6, -1, nullptr};
constexpr ArgCount k2M{0, -1, -1, count_2m};

// Positions 3 and 5 are listed although MATHSTAT_161 has already read them: the table run fills
// their slots, and the count of X needs slot 5.
const ArgRow kPredictRows[] = {
    {161, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of bytes"},
    {161, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "k"},
    {161, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    R161(4, false, (ArgCount{0, -1, -1, count_mk}), "X"),
    R161(7, true, kM, "weights"),
    {161, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level"},
    R161(9, true, kM, "observed values"),
    R161(10, true, k2M, "confidence limits"),
    R161(11, true, k2M, "prediction limits"),
    R161(12, true, k2M, "simultaneous limits"),
    R161(13, true, kM, "leverages"),
    R161(14, true, kM, "residuals"),
    R161(15, true, kM, "standardized residuals"),
    R161(16, true, kM, "deleted residuals"),
    R161(17, true, kM, "Cook's distances"),
    R161(18, true, kM, "DFFITS"),
    R161(19, false, kM, "predicted values"),
};

// The library takes the two halves as separate arrays, while the caller supplies one of 2m
// elements. For m = 10 in double precision the second address is 80 bytes past the first.
void push_pair(CallVector &v, const Args &a, int pos, int64_t code) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].data);
    v.push(static_cast<char *>(a.slot[pos].data) + a.slot[6].i * (a.entry.dbl ? 8 : 4));
}

}  // namespace

// The record is checked before the other arguments because the precision and k it holds decide
// what they must look like. A negative type code is passed on as 0, which matches neither 4 nor 5,
// so it ends in a refusal and not in the meaning "either precision".
extern "C" void MATHSTAT_161(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MULTIPREDICT")) return;
    Args a;
    numlink_args_begin(a, argv, "MULTIPREDICT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    // The array first: its checks, then k against position 5.
    const RegInfo r = numlink_reginfo_check(argv[2], numlink_read_whole(a, 3, "number of bytes"),
                                            a.type_code < 0 ? 0 : a.type_code, true);
    // The count of X is m * k, so a k that disagrees with the fit would let the library read rows
    // of the wrong length. It is compared before the table is run.
    if (numlink_read_whole(a, 5, "k") != r.p - r.icpt) {
        // The message below jumps out, so the name has to be popped by hand first.
        cmast_pop_fcn_name();
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP,
                             "The number of independent variables, as determined by X, does not match what is "
                             "contained in PREDICT_INFO");
    }
    numlink_args_check(a, kPredictRows, 161);
    ZOL_VPTR holder = nullptr;
    // Taken after the last argument check, so a refusal above has no scratch to release.
    void *rec = rebuild(r, a.entry.dbl, &holder);
    CallVector v;
    v.clear();
    v.push(rec);
    v.push(a.slot[6].i);
    v.push(a.slot[4].data);
    v.push(int64_t{NUMLIB_OPT_REG_RETURN_USER});
    v.push(a.slot[19].data);
    numlink_push_given(a, v, NUMLIB_OPT_REG_WEIGHTS, 7);
    numlink_push_given(a, v, NUMLIB_OPT_REG_CONFIDENCE, 8);
    numlink_push_given(a, v, NUMLIB_OPT_REG_Y, 9);
    push_pair(v, a, 10, NUMLIB_OPT_REG_CI_MEAN);
    push_pair(v, a, 11, NUMLIB_OPT_REG_PI_NEW);
    push_pair(v, a, 12, NUMLIB_OPT_REG_CI_SIMULTANEOUS);
    numlink_push_given(a, v, NUMLIB_OPT_REG_LEVERAGE, 13);
    numlink_push_given(a, v, NUMLIB_OPT_REG_RESIDUAL, 14);
    numlink_push_given(a, v, NUMLIB_OPT_REG_STANDARDIZED_RESIDUAL, 15);
    numlink_push_given(a, v, NUMLIB_OPT_REG_DELETED_RESIDUAL, 16);
    numlink_push_given(a, v, NUMLIB_OPT_REG_COOKSD, 17);
    numlink_push_given(a, v, NUMLIB_OPT_REG_DFFITS, 18);
    v.end();
    // The prediction entries are cast to the common function type, and the argument vector carries
    // their parameters word by word. Its order (record, m, X, then the options) has to follow the
    // library's parameter list.
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(
                            a.entry.dbl ? reinterpret_cast<void (*)()>(imsls_d_regression_prediction)
                                        : reinterpret_cast<void (*)()>(imsls_f_regression_prediction)),
                        v.w);
    // The scratch copy goes before a check that throws.
    free_holder(holder);
    numlink_check_stat(a);
}

// ---- HYPOTH_PARTIAL (278), HYPOTH_SCPH (274), HYPOTH_TEST (273) ----

namespace {

// q and p of the array being used, for the row tables' counts; set after
// the array passed its checks, before the table is read.
struct {
    // A count function receives nothing but Args, which has no place for the sizes from the
    // record, so they travel through this shared variable. Each hyp_begin overwrites it; the
    // values belong to the call in progress.
    int64_t q, p;
} s_dims;

// An absent position counts as 0, so a size that depends on it becomes 0 as well.
int64_t pos_value(const Args &a, int pos) { return a.slot[pos].given ? a.slot[pos].i : 0; }
// The tested combinations number u when a U matrix is given at position when, and otherwise one
// for each dependent variable. With q = 3 and a U of u = 2 the answer is 2; without U it is 3.
int64_t u_or_q(const Args &a, int upos, int when) { return a.slot[when].given ? pos_value(a, upos) : s_dims.q; }

int64_t c278_hp(const Args &a) { return times(pos_value(a, 5), s_dims.p); }
int64_t c278_hq(const Args &a) { return times(pos_value(a, 5), s_dims.q); }
int64_t c274_hp(const Args &a) { return times(pos_value(a, 9), s_dims.p); }
int64_t c274_hu(const Args &a) { return times(pos_value(a, 9), u_or_q(a, 8, 12)); }
int64_t c274_qu(const Args &a) { return times(s_dims.q, pos_value(a, 8)); }
// SSPH is square in the transformed variables: u x u with U, q x q without.
int64_t c274_uu(const Args &a) { return times(u_or_q(a, 8, 12), u_or_q(a, 8, 12)); }
// The same size as for 274, but in this procedure U stands at position 9 instead of 12.
int64_t c273_uu(const Args &a) { return times(u_or_q(a, 8, 9), u_or_q(a, 8, 9)); }
int64_t c273_qu(const Args &a) { return times(s_dims.q, pos_value(a, 8)); }

#define RH(proc, pos, opt, fn, what) \
    { proc, pos, ArgKind::Array, opt, Elt::Real, ArgCount{0, -1, -1, fn}, 0, -1, what }
constexpr ArgCount kTwo{2, -1, -1, nullptr};

// One table for three procedures; the first field picks the rows. U is listed twice, first as a
// flag and later as an array, because u is needed only when U is present and the array's count q *
// u can be worked out only once u is known.
const ArgRow kHypRows[] = {
    {278, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "h"},
    RH(278, 6, false, c278_hp, "hypothesis matrix"),
    RH(278, 7, true, c278_hq, "G"),
    {278, 8, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "rank of H"},
    RH(278, 9, true, c278_hp, "testable hypothesis matrix"),
    RH(278, 10, true, c278_hq, "testable G"),
    {278, 11, ArgKind::Store, false, Elt::I64, kNone, 0, -1, "result"},

    {274, 9, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "h"},
    {274, 12, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "U"},
    {274, 8, ArgKind::Size, false, Elt::I64, kNone, 0, 12, "u"},
    {274, 5, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "degrees of freedom"},
    RH(274, 6, false, c274_hp, "hypothesis matrix"),
    RH(274, 11, true, c274_hu, "G"),
    RH(274, 12, true, c274_qu, "U"),
    RH(274, 13, false, c274_uu, "SSPH"),

    {273, 9, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "U"},
    {273, 8, ArgKind::Size, false, Elt::I64, kNone, 0, 9, "u"},
    {273, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "hypothesis degrees of freedom"},
    RH(273, 6, false, c273_uu, "SSPH"),
    RH(273, 9, true, c273_qu, "U"),
    {273, 10, ArgKind::Array, true, Elt::Real, kTwo, 0, -1, "Wilks' lambda"},
    {273, 11, ArgKind::Array, true, Elt::Real, kTwo, 0, -1, "Roy's largest root"},
    {273, 12, ArgKind::Array, true, Elt::Real, kTwo, 0, -1, "Hotelling-Lawley trace"},
    {273, 13, ArgKind::Array, true, Elt::Real, kTwo, 0, -1, "Pillai's trace"},
    {273, 14, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// The common start of the three: key, arguments, the array's checks against
// this call's type code, the table, the scratch record.
void *hyp_begin(Args &a, ZOL_VPTR argv[], const char *key, int proc, ZOL_VPTR *holder) {
    numlink_args_begin(a, argv, key, true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    // As in MATHSTAT_161, a negative type code becomes 0 so that it cannot be taken for "either
    // precision". The array must have the precision of this call, because its values are used as
    // they lie, without conversion.
    const RegInfo r = numlink_reginfo_check(argv[2], numlink_read_whole(a, 3, "number of bytes"),
                                            a.type_code < 0 ? 0 : a.type_code, true);
    // Must come before the table is run, whose count functions read it; otherwise they would work
    // with the sizes of an earlier call.
    s_dims = {r.q, r.p};
    numlink_args_check(a, kHypRows, proc);
    // The matrices a hypothesis is read from: a NaN or an infinity is refused
    // (the rank of H and the test rest on them).
    const struct {
        int proc, pos;
        ArgCountFn count;
        const char *what;
    } inputs[] = {{278, 6, c278_hp, "hypothesis matrix"}, {278, 7, c278_hq, "G"},
                  {274, 6, c274_hp, "hypothesis matrix"}, {274, 11, c274_hu, "G"},
                  {274, 12, c274_qu, "U"},               {273, 6, c273_uu, "SSPH"},
                  {273, 9, c273_qu, "U"}};
    // Runs after the table because the slots and the sizes behind each count must be filled in by
    // then. Just the rows for this procedure are looked at.
    for (const auto &in : inputs)
        if (in.proc == proc) numlink_require_finite(a, in.pos, Elt::Real, in.count(a), in.what);
    // The scratch copy comes last, so none of the refusals above leaves one behind. The caller
    // owns the holder and must free it.
    return rebuild(r, a.entry.dbl, holder);
}

}  // namespace

extern "C" void MATHSTAT_278(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("HYPOTH_PARTIAL")) return;
    Args a;
    ZOL_VPTR holder = nullptr;
    void *rec = hyp_begin(a, argv, "HYPOTH_PARTIAL", 278, &holder);
    // Zeroed because a zero word ends the option list. At most eight words are filled, three pairs
    // and the rank pair, so w[8], the last one passed, stays zero. A further option needs more
    // words in the array and in both calls.
    int64_t w[12] = {};
    int n = 0;
    const struct {
        int pos;
        int64_t code;
    } opts[] = {{9, NUMLIB_OPT_HYP_HP}, {10, NUMLIB_OPT_HYP_GP}, {7, NUMLIB_OPT_HYP_G}};
    for (const auto &o : opts)
        if (a.slot[o.pos].given) {
            w[n++] = o.code;
            w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(a.slot[o.pos].data));
        }
    // Filled by the library through its address and stored after the status check, like the
    // function's result t.
    int64_t rank_h = 0;
    if (a.slot[8].given) {
        w[n++] = NUMLIB_OPT_HYP_RANK_H;
        w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(&rank_h));
    }
    const int64_t h = a.slot[5].i;
    const int64_t t = a.entry.dbl ? imsls_d_hypothesis_partial(rec, h, static_cast<double *>(a.slot[6].data), w[0], w[1],
                                                               w[2], w[3], w[4], w[5], w[6], w[7], w[8])
                                  : imsls_f_hypothesis_partial(rec, h, static_cast<float *>(a.slot[6].data), w[0], w[1],
                                                               w[2], w[3], w[4], w[5], w[6], w[7], w[8]);
    // Freed before numlink_check_stat, which may jump out and would then leave the scratch copy
    // behind.
    free_holder(holder);
    numlink_check_stat(a);
    numlink_store_int(a, 11, t);
    if (a.slot[8].given) numlink_store_int(a, 8, rank_h);
}

extern "C" void MATHSTAT_274(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("HYPOTH_SCPH")) return;
    Args a;
    ZOL_VPTR holder = nullptr;
    void *rec = hyp_begin(a, argv, "HYPOTH_SCPH", 274, &holder);
    // The first two words direct the result matrix into the caller's array at position 13. With U
    // (three words) and G (two words) the list reaches seven, so w[7] remains as the closing zero.
    int64_t w[8] = {NUMLIB_OPT_REG_RETURN_USER, static_cast<int64_t>(reinterpret_cast<intptr_t>(a.slot[13].data))};
    int n = 2;
    if (a.slot[12].given) {
        w[n++] = NUMLIB_OPT_HYP_U;
        // The option for U takes two values, the number of columns and then the matrix; swapping
        // them would make the library read an address as a count.
        w[n++] = a.slot[8].i;
        w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(a.slot[12].data));
    }
    if (a.slot[11].given) {
        w[n++] = NUMLIB_OPT_HYP_G_SCPH;
        w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(a.slot[11].data));
    }
    const int64_t h = a.slot[9].i;
    // Each entry writes the degrees of freedom through a pointer of its own type, so there is one
    // variable for each, and the one in use is chosen again when storing.
    double dfd = 0;
    float dff = 0;
    if (a.entry.dbl)
        imsls_d_hypothesis_scph(rec, h, static_cast<double *>(a.slot[6].data), &dfd, w[0], w[1], w[2], w[3], w[4], w[5],
                                w[6], w[7]);
    else
        imsls_f_hypothesis_scph(rec, h, static_cast<float *>(a.slot[6].data), &dff, w[0], w[1], w[2], w[3], w[4], w[5],
                                w[6], w[7]);
    free_holder(holder);
    numlink_check_stat(a);
    if (a.slot[5].given) numlink_store_real(a, 5, a.entry.dbl ? dfd : static_cast<double>(dff));
}

extern "C" void MATHSTAT_273(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("HYPOTH_TEST")) return;
    Args a;
    ZOL_VPTR holder = nullptr;
    void *rec = hyp_begin(a, argv, "HYPOTH_TEST", 273, &holder);
    // U takes three words and each of the four statistics three more, 15 at most, which leaves
    // w[15] as the closing zero.
    int64_t w[16] = {};
    int n = 0;
    if (a.slot[9].given) {
        w[n++] = NUMLIB_OPT_HYP_U;
        w[n++] = a.slot[8].i;
        w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(a.slot[9].data));
    }
    for (int i = 0; i < 4; ++i)
        if (a.slot[10 + i].given) {
            char *p = static_cast<char *>(a.slot[10 + i].data);
            // The option code is counted up along with the position, so this rests on the four
            // codes being consecutive and in the order of positions 10 to 13: Wilks, Roy,
            // Hotelling-Lawley, Pillai.
            w[n++] = NUMLIB_OPT_HYP_WILKS + i;
            w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
            // Each statistic's array holds two elements, and the library wants an address for
            // each; the second lies one element further on, 4 or 8 bytes.
            w[n++] = static_cast<int64_t>(reinterpret_cast<intptr_t>(p + (a.entry.dbl ? 8 : 4)));
        }
    double r = 0;
    if (a.entry.dbl)
        r = imsls_d_hypothesis_test(rec, static_cast<double *>(a.slot[6].data), a.real[5].d, w[0], w[1], w[2], w[3], w[4],
                                    w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
    else
        r = imsls_f_hypothesis_test(rec, static_cast<float *>(a.slot[6].data), a.real[5].f, w[0], w[1], w[2], w[3], w[4],
                                    w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
    free_holder(holder);
    numlink_check_stat(a);
    // A single-precision result was widened to double on assignment, so one store serves both
    // entries.
    numlink_store_real(a, 14, r);
}

// ---- REGRESSORS (184) ----

namespace {

// Observations x variables; a negative count of either kind (the library
// refuses it before reading the data) counts for nothing, and may be -2^63.
int64_t c184_data(const Args &a) {
    // With 2 classification and 1 continuous variable and 10 observations the data has 30
    // elements.
    const int64_t cls = pos_value(a, 3), cont = pos_value(a, 4);
    return cls < 0 || cont < 0 ? 0 : times(pos_value(a, 5), cls + cont);
}
// The effects' variable indices: the sum of position 11's counts.
int64_t c184_indices(const Args &a) {
    // Without position 11 there is no list of counts and the sum is 0. Counts that are zero or
    // negative add nothing: 1, 1, 2 gives 4 indices, and so does 1, -3, 1, 2.
    const auto *k = static_cast<const int64_t *>(a.slot[11].data);
    int64_t s = 0;
    for (int64_t e = 0; k && e < a.slot[6].i; ++e)
        if (k[e] > 0 && __builtin_add_overflow(s, k[e], &s)) return INT64_MAX;
    return s;
}

// The order matters: position 11 is first seen as a flag, which makes position 6 count, then read
// as an array of that many elements, and then summed for the length of position 9. c184_indices
// reads the data of slot 11, so that row has to come before the one for 9.
const ArgRow kRegressorRows[] = {
    {184, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of classification variables"},
    {184, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of continuous variables"},
    {184, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {184, 11, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "variables per effect"},
    {184, 6, ArgKind::Size, false, Elt::I64, kNone, 0, 11, "number of effects"},
    {184, 11, ArgKind::Array, true, Elt::I64, ArgCount{1, 6, -1, nullptr}, 0, -1, "variables per effect"},
    {184, 9, ArgKind::Array, false, Elt::I64, ArgCount{0, -1, -1, c184_indices}, 0, 11, "effect variable indices"},
    {184, 2, ArgKind::Array, false, Elt::Real, ArgCount{0, -1, -1, c184_data}, 0, -1, "data"},
    {184, 7, ArgKind::Array, true, Elt::I64, ArgCount{1, 3, -1, nullptr}, 0, -1, "classification columns"},
    {184, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "coding method"},
    {184, 10, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "model order"},
};

// The library's matrix (n x r by rows) into position 12 as an r x n array;
// a failed make frees the matrix before the error travels on.
void regressors_out(const Args &a, void *m_in, int64_t r, int64_t n) {
    // The same guard as in temp_bytes: m is volatile to survive the jump, and the handler is
    // replaced just around the one call that may fail.
    void *volatile m = m_in;
    jmp_buf local;
    jmp_buf *saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        imsl_free_allocated_memory(m);
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    ZOL_VPTR t = nullptr;
    // The first dimension varies fastest in the new array, so r x n has the same memory order as
    // the library's n rows of r values. Element j of row i is at i * r + j in both, and a plain
    // copy is enough.
    ZOL_MEMINT dims[2] = {static_cast<ZOL_MEMINT>(r), static_cast<ZOL_MEMINT>(n)};
    const int type = a.entry.dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT;
    char *d = ZOL_MakeTempArray(type, 2, dims, 0, &t);
    ZOL_MessageSJE(saved);
    if (m) std::memcpy(d, m, static_cast<std::size_t>(r * n * (a.entry.dbl ? 8 : 4)));
    // Freed before ZOL_VarCopy, so an error there cannot lose the matrix.
    imsl_free_allocated_memory(m);
    ZOL_VarCopy(t, a.argv[12]);
}

}  // namespace

// Here the library allocates its result, because the number of columns is not known until the
// effects are worked out. It comes back as the return value, while the matrix comes through
// m_slot.
extern "C" void MATHSTAT_184(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("REGRESSORS")) return;
    Args a;
    numlink_args_begin(a, argv, "REGRESSORS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRegressorRows, 184);
    // The output has no row in the table, so it is looked at here, before the library has
    // allocated anything.
    if (!argv[12] || (argv[12]->flags & ZOL_V_STRUCT)) numlink_refuse(a, 12, "regressors", "must be a variable");
    void *m_slot = nullptr;
    CallVector v;
    v.clear();
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(int64_t{NUMLIB_OPT_GLM_REGRESSORS});
    v.push(&m_slot);
    numlink_push_given(a, v, NUMLIB_OPT_GLM_CLASS_COLUMNS, 7);
    // The effects option takes three values in a row: the number of effects, the variables in
    // each, and the flat list of their indices.
    if (a.slot[11].given) {
        v.push(int64_t{NUMLIB_OPT_GLM_EFFECTS});
        v.push(a.slot[6].i);
        v.push(a.slot[11].data);
        v.push(a.slot[9].data);
    }
    numlink_push_given_int(a, v, NUMLIB_OPT_GLM_MODEL_ORDER, 10);
    // Methods 1 and 2 are passed on as 2 and 3. For any other value, 0 included, the option is
    // left out and the library's default applies.
    if (a.slot[8].given && (a.slot[8].i == 1 || a.slot[8].i == 2)) {
        v.push(int64_t{NUMLIB_OPT_GLM_DUMMY_METHOD});
        v.push(a.slot[8].i + 1);
    }
    v.end();
    // The return value is the number of regressors, which becomes the first dimension of the
    // result.
    const int64_t r = cmast_call_mem32bit_fcn(numlink_regress_fcn[2][a.entry.dbl], v.w);
    void *m = m_slot;
    if (stat_failed()) imsl_free_allocated_memory(m);
    numlink_check_stat(a);
    regressors_out(a, m, r, a.slot[5].i);
}

// ---- POLYREGRESS (174), POLYPREDICT (173) ----

namespace {

const char kPolyInvalid[] = "PREDICT_INFO is not valid, it must be exactly as returned by POLYREGRESS";

// A polynomial of degree 3 has 4 coefficients, the constant included. A negative degree asks for
// no elements instead of a negative count.
int64_t c174_deg1(const Args &a) { return a.slot[4].i >= 0 ? a.slot[4].i + 1 : 0; }

// Degree and n come first because the array counts use them. Positions 11 and 12 hold four values
// per degree, so degree 3 needs 12 elements in each.
const ArgRow kPolyRows[] = {
    {174, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "degree"},
    {174, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {174, 2, ArgKind::Array, false, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "x"},
    {174, 3, ArgKind::Array, false, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "y"},
    {174, 6, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "weights"},
    {174, 7, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "residuals"},
    {174, 8, ArgKind::Array, true, Elt::Real, ArgCount{15, -1, -1, nullptr}, 0, -1, "analysis of variance"},
    {174, 9, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "pure-error degrees of freedom"},
    {174, 11, ArgKind::Array, true, Elt::Real, ArgCount{4, 4, -1, nullptr}, 0, -1, "lack-of-fit sums of squares"},
    {174, 12, ArgKind::Array, true, Elt::Real, ArgCount{4, 4, -1, nullptr}, 0, -1, "sequential sums of squares"},
    {174, 13, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "pure-error sum of squares"},
    {174, 14, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "mean of x"},
    {174, 15, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "variance of x"},
    {174, 16, ArgKind::Array, false, Elt::Real, ArgCount{0, -1, -1, c174_deg1}, 0, -1, "coefficients"},
};

// Total bytes for degree d: a 12-byte header, a fixed part of 72 bytes (104 in double) and arrays
// that grow by four elements per degree. Degree 3 gives 148 bytes in single and 236 in double
// precision. Writer and checker share this formula, so a change makes arrays from earlier fits
// unusable.
int64_t poly_bytes_of(int64_t d, bool dbl) { return dbl ? 32 * d + 140 : 16 * d + 100; }

// The polynomial array from the record, into position 10; a failed make
// frees the record before the error travels on.
void poly_info_out(const Args &a, void *rec) {
    const bool dbl = a.entry.dbl;
    int64_t d = 0;
    // The degree is read from the library's own record, at the end of its fixed part, and the
    // length of the copy follows from it.
    std::memcpy(&d, static_cast<const char *>(rec) + (dbl ? 96 : 64), 8);
    const int64_t len = poly_bytes_of(d, dbl);
    ZOL_VPTR t = nullptr;
    unsigned char *b = temp_bytes(len, rec, &t);
    std::memcpy(b + 12, rec, static_cast<std::size_t>(len - 12));
    imsl_free_allocated_memory(rec);
    // The four addresses lie at bytes 32 to 63 of the record, or 64 to 95 in double, just ahead of
    // the degree. They are cleared before the checksum is taken, as it covers them.
    std::memset(b + 12 + (dbl ? 64 : 32), 0, 32);  // the record's addresses
    // This header is not laid out like the one of MULTIREGRESS: checksum at byte 0, length at 4,
    // type at 8, and the record follows at byte 12 instead of 16.
    const float type = dbl ? 5.0f : 4.0f, fl = static_cast<float>(len);
    std::memcpy(b + 8, &type, 4);
    std::memcpy(b + 4, &fl, 4);
    const float sum = byte_sum(b, 12, len);
    std::memcpy(b, &sum, 4);
    ZOL_VarCopy(t, a.argv[10]);
}

void store_local(const Args &a, int pos, double v) {
    if (a.slot[pos].given) numlink_store_real(a, pos, v);
}

}  // namespace

// Follows the pattern of MATHSTAT_162 with a single library call. Scalar results land in locals
// and are stored after the status check, and the record is asked for just when position 10 is
// given.
extern "C" void MATHSTAT_174(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("POLYREGRESS")) return;
    Args a;
    numlink_args_begin(a, argv, "POLYREGRESS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kPolyRows, 174);
    const bool want_info = numlink_given(argv[10]);
    if (want_info && (argv[10]->flags & ZOL_V_STRUCT)) numlink_refuse(a, 10, "PREDICT_INFO", "must not be a structure");
    // The library writes a float or a double through the same address, depending on the entry
    // called. The member read afterwards must be chosen by the same flag.
    union {
        float f;
        double d;
    } sspe{}, xmean{}, xvar{};
    int64_t dfpe = 0;
    void *rec_slot = nullptr;
    CallVector v;
    v.clear();
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(a.slot[4].i);
    v.push(int64_t{NUMLIB_OPT_REG_RETURN_USER});
    v.push(a.slot[16].data);
    numlink_push_given(a, v, NUMLIB_OPT_REG_WEIGHTS, 6);
    numlink_push_given(a, v, NUMLIB_OPT_POLY_SSQ_POLY, 12);
    numlink_push_given(a, v, NUMLIB_OPT_POLY_SSQ_LOF, 11);
    numlink_push_given(a, v, NUMLIB_OPT_REG_ANOVA_TABLE, 8);
    numlink_push_given(a, v, NUMLIB_OPT_REG_RESIDUAL, 7);
    const struct {
        int pos;
        int64_t code;
        void *local;
    } locals[] = {{14, NUMLIB_OPT_POLY_X_MEAN, &xmean},
                  {15, NUMLIB_OPT_POLY_X_VARIANCE, &xvar},
                  {9, NUMLIB_OPT_POLY_DF_PURE_ERROR, &dfpe},
                  {13, NUMLIB_OPT_POLY_SS_PURE_ERROR, &sspe}};
    for (const auto &l : locals)
        if (a.slot[l.pos].given) {
            v.push(l.code);
            v.push(l.local);
        }
    if (want_info) {
        v.push(int64_t{NUMLIB_OPT_POLY_INFO});
        v.push(&rec_slot);
    }
    v.end();
    cmast_call_void_fcn(numlink_regress_fcn[3][a.entry.dbl], v.w);
    void *rec = rec_slot;
    // On failure the record goes before numlink_check_stat, which may not return.
    if (stat_failed()) imsl_free_allocated_memory(rec);
    numlink_check_stat(a);
    const bool d = a.entry.dbl;
    store_local(a, 14, d ? xmean.d : xmean.f);
    store_local(a, 15, d ? xvar.d : xvar.f);
    store_local(a, 13, d ? sspe.d : sspe.f);
    if (a.slot[9].given) numlink_store_int(a, 9, dfpe);
    // poly_info_out frees the record. No other branch is needed, since without want_info the
    // option was not pushed and rec_slot is still null.
    if (want_info) poly_info_out(a, rec);
}

namespace {

// Pops without asking, unlike info_invalid, because poly_check is called with the name already
// pushed by MATHSTAT_173.
[[noreturn]] void poly_invalid(const char *text) {
    cmast_pop_fcn_name();
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

// The four checks in order, then the header's: d >= 0 and the count exactly
// what d gives. Returns d.
int64_t poly_check(ZOL_VPTR array, int64_t count, int64_t own_type, const unsigned char **bytes) {
    if (!numlink_given(array) || (array->flags & ZOL_V_STRUCT) || array->type != ZOL_TYP_BYTE) poly_invalid(kPolyInvalid);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(array, &n, &data, 0);
    const auto *b = reinterpret_cast<const unsigned char *>(data);
    if (n < 12 || count < 12 || count > static_cast<int64_t>(n)) poly_invalid(kPolyInvalid);
    int64_t stored = 0, type = 0;
    // Same rule as for the other array: a length above 2^24 may have been rounded when stored, so
    // the count is also compared as a float.
    const float fl = float_at(b, 4);
    if (!truncated(fl, stored) || (stored != count && static_cast<float>(count) != fl)) poly_invalid(kPolyInvalid);
    if (!truncated(float_at(b, 8), type) || (type != 4 && type != 5)) poly_invalid(kPolyInvalid);
    // A precision mismatch gets its own message, naming the precision the array was made in. It
    // comes before the checksum, so the caller hears of the wrong precision first.
    if (type != own_type)
        poly_invalid(type == 4 ? "Single precision must be used for the with the input PREDICT_INFO array"
                               : "Double precision must be used for the with the input PREDICT_INFO array");
    if (byte_sum(b, 12, count) != float_at(b, 0)) poly_invalid(kPolyInvalid);
    const bool dbl = type == 5;
    // 12 header bytes and the fixed part, 104 or 72 bytes, must be present before the degree at
    // its end can be read.
    if (count < (dbl ? 116 : 84)) poly_invalid(kPolyInvalid);
    int64_t d = 0;
    std::memcpy(&d, b + 12 + (dbl ? 96 : 64), 8);
    // The limit of 2^40 keeps 32 * d + 140 far from overflow, so a wild degree cannot wrap round
    // to a matching count.
    if (d < 0 || d > (int64_t{1} << 40) || poly_bytes_of(d, dbl) != count) poly_invalid(kPolyInvalid);
    *bytes = b;
    return d;
}

// Position 3 has no row here, because the byte count is read and used before the table is run.
const ArgRow kPolyPredictRows[] = {
    {173, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {173, 4, ArgKind::Array, false, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "x"},
    {173, 6, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "weights"},
    {173, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level"},
    {173, 8, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "observed values"},
    {173, 9, ArgKind::Array, true, Elt::Real, ArgCount{2, 5, -1, nullptr}, 0, -1, "confidence limits"},
    {173, 10, ArgKind::Array, true, Elt::Real, ArgCount{2, 5, -1, nullptr}, 0, -1, "prediction limits"},
    {173, 11, ArgKind::Array, true, Elt::Real, ArgCount{2, 5, -1, nullptr}, 0, -1, "simultaneous limits"},
    {173, 12, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "leverages"},
    {173, 13, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "residuals"},
    {173, 14, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "standardized residuals"},
    {173, 15, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "deleted residuals"},
    {173, 16, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "Cook's distances"},
    {173, 17, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "DFFITS"},
    {173, 18, ArgKind::Array, false, Elt::Real, ArgCount{1, 5, -1, nullptr}, 0, -1, "predicted values"},
};

// Like push_pair, but m is passed in, since it stands at position 5 here and not at 6.
void push_pair_m(CallVector &v, const Args &a, int pos, int64_t code, int64_t m) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].data);
    v.push(static_cast<char *>(a.slot[pos].data) + m * (a.entry.dbl ? 8 : 4));
}

}  // namespace

extern "C" void MATHSTAT_173(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("POLYPREDICT")) return;
    Args a;
    numlink_args_begin(a, argv, "POLYPREDICT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    const unsigned char *bytes = nullptr;
    const int64_t count = numlink_read_whole(a, 3, "number of bytes");
    // The type code is passed as it is. poly_check compares it directly and gives no special
    // meaning to a negative value, which therefore ends in a refusal.
    const int64_t d = poly_check(argv[2], count, a.type_code, &bytes);
    numlink_args_check(a, kPolyPredictRows, 173);
    // The scratch copy with its four addresses rebuilt.
    ZOL_VPTR holder = nullptr;
    // Taken after the arguments have passed, and a copy for the same reason as in rebuild: the
    // caller's array must keep its cleared addresses to match its checksum.
    char *rec = static_cast<char *>(ZOL_GetScratch(&holder, static_cast<ZOL_MEMINT>(count - 12), 1));
    std::memcpy(rec, bytes + 12, static_cast<std::size_t>(count - 12));
    const int64_t e = a.entry.dbl ? 8 : 4, h = a.entry.dbl ? 32 : 16;
    // Distances between the four arrays, in elements: the first starts right behind the fixed
    // part, and the next three follow after d, d and d + 1 elements.
    const int64_t sizes[4] = {0, d, d, d + 1};
    int64_t addr = static_cast<int64_t>(reinterpret_cast<intptr_t>(rec + (a.entry.dbl ? 104 : 72)));
    for (int i = 0; i < 4; ++i) {
        // For degree 3 in single precision the addresses are rec + 72, + 84, + 96 and + 112. They
        // are written to the same 32 bytes that poly_info_out cleared, h + 4 * e being 32 or 64.
        addr += sizes[i] * e;
        std::memcpy(rec + h + 4 * e + 8 * i, &addr, 8);
    }
    const int64_t m = a.slot[5].i;
    CallVector v;
    v.clear();
    v.push(static_cast<void *>(rec));
    v.push(m);
    v.push(a.slot[4].data);
    v.push(int64_t{NUMLIB_OPT_REG_RETURN_USER});
    v.push(a.slot[18].data);
    numlink_push_given(a, v, NUMLIB_OPT_REG_WEIGHTS, 6);
    numlink_push_given(a, v, NUMLIB_OPT_REG_CONFIDENCE, 7);
    numlink_push_given(a, v, NUMLIB_OPT_REG_Y, 8);
    push_pair_m(v, a, 9, NUMLIB_OPT_REG_CI_MEAN, m);
    push_pair_m(v, a, 10, NUMLIB_OPT_REG_PI_NEW, m);
    push_pair_m(v, a, 11, NUMLIB_OPT_REG_CI_SIMULTANEOUS, m);
    numlink_push_given(a, v, NUMLIB_OPT_REG_LEVERAGE, 12);
    numlink_push_given(a, v, NUMLIB_OPT_REG_RESIDUAL, 13);
    numlink_push_given(a, v, NUMLIB_OPT_REG_STANDARDIZED_RESIDUAL, 14);
    numlink_push_given(a, v, NUMLIB_OPT_REG_DELETED_RESIDUAL, 15);
    numlink_push_given(a, v, NUMLIB_OPT_REG_COOKSD, 16);
    numlink_push_given(a, v, NUMLIB_OPT_REG_DFFITS, 17);
    v.end();
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(a.entry.dbl ? reinterpret_cast<void (*)()>(imsls_d_poly_prediction)
                                                                 : reinterpret_cast<void (*)()>(imsls_f_poly_prediction)),
                        v.w);
    // The scratch copy is released before the status check, which may jump out.
    free_holder(holder);
    numlink_check_stat(a);
}
