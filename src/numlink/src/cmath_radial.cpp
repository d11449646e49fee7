// Scattered-data unit: least squares with language basis functions
// (FCNLSQ), radial-basis fits and their evaluation (RADBF, RADBE) and
// surfaces over scattered points (SCAT2DINTERP). The unit's routine
// identifier holds the last routine named by one of its procedures.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <numlib/numlib.h>
#include <numlib/scattered.h>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
// The numerical library calls these six through plain C function pointers, so they have C linkage.
// They come in float and double pairs because the library has a separate entry for each precision.
float f_fcnlsq_fcn(int64_t k, float x);
double d_fcnlsq_fcn(int64_t k, double x);
float f_radbf_fcn(float r);
double d_radbf_fcn(double r);
float f_local_radbf_fcn(float r);
double d_local_radbf_fcn(double r);
}

namespace {

// Static, so the identifier outlives a call. Each call that uses it works from the copy placed in
// its own CallContext. SCAT2DINTERP has no callback and never touches it.
void *s_idUserRoutine = nullptr;

// An ArgCount is a factor and up to two argument positions whose values are multiplied, with -1
// for a position not used. This one reads position 6, which holds the number of data points in
// RADBF, FCNLSQ and SCAT2DINTERP alike.
constexpr ArgCount kN6{1, 6, -1, nullptr};
// FCNLSQ's coefficient count: one for each basis function, from position 3. The constant term is
// not counted here, as it has its own output at position 8.
constexpr ArgCount kNb3{1, 3, -1, nullptr};

// A fit's dimension for the evaluation's point count, set from the
// checked structure into the unused position 4.
constexpr ArgCount kDN{1, 4, 5, nullptr};
// One value for each evaluation point, used for RADBE's result array.
constexpr ArgCount kN5{1, 5, -1, nullptr};

// Each row starts with the routine number passed to numlink_args_check and the position in argv.
// Within a routine the size rows stand before the arrays whose counts read them. For example,
// SCAT2DINTERP's data points count as 2 times position 6, so n = 10 asks for 20 elements. RADBE is
// split under 179 and 1790 because its point array depends on a dimension known only once the fit
// structure has been read.
const ArgRow kRows[] = {
    // RADBF
    {180, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of centers"},
    {180, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "dimension"},
    {180, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of points"},
    {180, 2, ArgKind::Array, false, Elt::Real, ArgCount{1, 5, 6, nullptr}, 0, -1, "abscissae"},
    {180, 3, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "function values"},
    {180, 7, ArgKind::Array, true, Elt::Real, ArgCount{1, 5, 4, nullptr}, 0, -1, "centers"},
    {180, 8, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "grid fraction"},
    {180, 9, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "seed"},
    {180, 10, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {180, 11, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "delta"},
    {180, 12, ArgKind::Array, true, Elt::Real, kN6, 0, -1, "weights"},
    {180, 13, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "QR"},
    {180, 14, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "fit"},  // the output
    // SCAT2DINTERP
    {185, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {185, 7, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {185, 8, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ny"},
    {185, 2, ArgKind::Array, false, Elt::Real, ArgCount{2, 6, -1, nullptr}, 0, -1, "data points"},
    {185, 3, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "function values"},
    {185, 4, ArgKind::Array, false, Elt::Real, ArgCount{1, 7, -1, nullptr}, 0, -1, "x grid"},
    {185, 5, ArgKind::Array, false, Elt::Real, ArgCount{1, 8, -1, nullptr}, 0, -1, "y grid"},
    {185, 9, ArgKind::Array, false, Elt::Real, ArgCount{1, 7, 8, nullptr}, 0, -1, "surface"},
    // RADBE, before the structure
    {179, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of points"},
    {179, 6, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    // RADBE, after it
    {1790, 2, ArgKind::Array, false, Elt::Real, kDN, 0, -1, "points"},
    {1790, 7, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    // FCNLSQ
    {139, 2, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "function name"},
    {139, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of basis functions"},
    {139, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {139, 4, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "abscissae"},
    {139, 5, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "function values"},
    {139, 7, ArgKind::Array, true, Elt::Real, kN6, 0, -1, "weights"},
    {139, 8, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "constant term"},
    {139, 9, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of squared errors"},
    {139, 10, ArgKind::Array, false, Elt::Real, kNb3, 0, -1, "coefficients"},
};

}  // namespace

// ---- FCNLSQ ----

extern "C" float f_fcnlsq_fcn(int64_t k, float x) {
    // The basis index goes first and the abscissa second, which is the order the language routine
    // receives them in. The routine itself is not named here: NUMLINK_ID_MAIN selects it from the
    // call's identifiers.
    const CbArg in[2] = {numlink_cb_index_arg(k), numlink_cb_real_arg(x)};
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 2, in));
}
extern "C" double d_fcnlsq_fcn(int64_t k, double x) {
    const CbArg in[2] = {numlink_cb_index_arg(k), numlink_cb_real_arg(x)};
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 2, in);
}

extern "C" void MATHSTAT_139(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FCNLSQ")) return;
    Args a;
    numlink_args_begin(a, argv, "FCNLSQ", true);
    // The precision is settled before the table check and used again below to choose both the
    // callback and the library entry. Those two must agree, since the library calls the callback
    // with its own real type.
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 139);
    // The name is required: a non-empty string, hashed on every call.
    if (static_cast<const char *>(a.slot[2].data)[0] == '\0')
        numlink_refuse(a, 2, "function name", "must be a non-empty string");
    CallContext ctx;
    void *no_second = nullptr;
    // Only one routine is involved, so the second identifier is a local null and its position is
    // -1.
    numlink_ctx_routines(a, ctx, s_idUserRoutine, no_second, -1, "function name");
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    // The two callbacks have different types, so both are cast to void (*)() to give the
    // conditional expression a common type.
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_fcnlsq_fcn)
                                              : reinterpret_cast<void (*)()>(f_fcnlsq_fcn)));
    // The positional arguments follow the library's order, counts before arrays. From
    // NUMLIB_OPT_RETURN_USER on, the list is made of option keys each followed by its value, and
    // v.end() must close it.
    v.push(a.slot[3].i);
    v.push(a.slot[6].i);
    v.push(a.slot[4].data);
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    // The coefficients are written straight into the caller's array, so there is no library result
    // to copy or free afterwards.
    v.push(a.slot[10].data);
    numlink_push_given(a, v, NUMLIB_OPT_WEIGHTS, 7);
    numlink_push_given(a, v, NUMLIB_OPT_INTERCEPT, 8);
    numlink_push_given(a, v, NUMLIB_OPT_SSE, 9);
    v.end();
    numlink_run_vector(a, ctx, v, dbl ? reinterpret_cast<void (*)()>(imsl_d_user_fcn_least_squares)
                                      : reinterpret_cast<void (*)()>(imsl_f_user_fcn_least_squares));
}

// ---- radial-basis fits ----

namespace {

// The delta of a fit or evaluation lives in its own call context, so a
// language radial function that runs another fit leaves it alone.
struct RadialData {
    // Kept as double for both precisions; the float fit widens its value on the way in.
    double delta;
};

// Falls back to 1.0 when no call is running or the running call has set no data. The cast is
// unchecked, so a context that can reach the built-in radial functions must have either null data
// or a RadialData there.
double context_delta() {
    const CallContext *ctx = numlink_ctx_current();
    return ctx && ctx->data ? static_cast<const RadialData *>(ctx->data)->delta : 1.0;
}

// The radial routines accept exactly float or double, because later code picks record layouts and
// element sizes from a two-way test on this code.
void require_radial_code(const Args &a) {
    if (a.type_code != ZOL_TYP_FLOAT && a.type_code != ZOL_TYP_DOUBLE)
        numlink_refuse(a, 0, "type code", "must be 4 or 5; it is %lld", static_cast<long long>(a.type_code));
}

const char *const radial_tags[] = {"DIMENSION", "NUM_CENTERS", "EXTRA_TERMS", "CENTERS",
                                   "COEFFICIENTS", "RADIAL_FCN", "DELTA"};

// Carries the entry and its argument vector through the void pointer that numlink_cb_library_call
// hands to its callbacks. The result is the library's fit pointer held as an integer, and 0 means
// there is none.
struct FitCall {
    cmast_vfcn entry;
    const CallVector *v;
    int64_t result;
};

void fit_call(void *p) {
    FitCall &c = *static_cast<FitCall *>(p);
    c.result = cmast_call_mem32bit_fcn(c.entry, c.v->w);
}

// A fit the library handed out to a call that does not go on.
void fit_release(void *p) {
    FitCall &c = *static_cast<FitCall *>(p);
    // Zeroing the result after the release makes a second call do nothing. On the normal path this
    // function is not needed, since cmast_radial_struct frees the fit.
    if (c.result) imsl_free_allocated_memory(reinterpret_cast<void *>(static_cast<intptr_t>(c.result)));
    c.result = 0;
}

// The fit as an anonymous structure into `out`. The library fit is
// released before anything is stored into the output.
void cmast_radial_struct(void *fit, ZOL_VPTR out, const char *name, int64_t type_code, double delta) {
    const bool single = type_code == ZOL_TYP_FLOAT;
    // Both views of the pointer are formed, but only the one matching `single` may be read: the
    // record types differ in their real fields.
    const Imsl_d_radial_basis_fit *fd = static_cast<const Imsl_d_radial_basis_fit *>(fit);
    const Imsl_f_radial_basis_fit *ff = static_cast<const Imsl_f_radial_basis_fit *>(fit);
    const int64_t d = single ? ff->dimension : fd->dimension;
    const int64_t nc = single ? ff->num_centers : fd->num_centers;
    const int64_t extra = single ? ff->extra_terms : fd->extra_terms;
    const std::size_t e = single ? 4 : 8;
    void *real = reinterpret_cast<void *>(static_cast<intptr_t>(single ? ZOL_TYP_FLOAT : ZOL_TYP_DOUBLE));
    // The first entry is the number of dimensions and the extents follow. With d = 2 and nc = 5,
    // CENTERS becomes a 2 by 5 array of 10 elements and COEFFICIENTS a vector of 5.
    ZOL_MEMINT dim_centers[3] = {2, d, nc}, dim_coef[2] = {1, nc};
    // A null dimension pointer makes the tag a scalar, and the all-null row ends the list. The
    // order here must match radial_tags and the t[0] to t[6] indices used below.
    ZOL_STRUCT_TAG_DEF rows[8] = {
        {radial_tags[0], nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(ZOL_TYP_LONG64)), 0},
        {radial_tags[1], nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(ZOL_TYP_LONG64)), 0},
        {radial_tags[2], nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(ZOL_TYP_LONG64)), 0},
        {radial_tags[3], dim_centers, real, 0},
        {radial_tags[4], dim_coef, real, 0},
        {radial_tags[5], nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(ZOL_TYP_STRING)), 0},
        {radial_tags[6], nullptr, real, 0},
        {nullptr, nullptr, nullptr, 0},
    };
    ZOL_SREF def = ZOL_MakeStruct(nullptr, rows);
    ZOL_VPTR tmp = nullptr;
    char *elt = ZOL_MakeTempStructVector(def, 1, &tmp, 1);
    // Offsets are taken from the finished definition, because the padding between tags is decided
    // there and differs between the float and double layouts.
    const ZOL_TAG_DEF *t = def->tags;
    *reinterpret_cast<int64_t *>(elt + t[0].offset) = d;
    *reinterpret_cast<int64_t *>(elt + t[1].offset) = nc;
    *reinterpret_cast<int64_t *>(elt + t[2].offset) = extra;
    // An empty name is meaningful: RADBE takes it as a sign that the fit used the built-in radial
    // function.
    ZOL_StrStore(reinterpret_cast<ZOL_STRING *>(elt + t[5].offset), name);
    if (single)
        *reinterpret_cast<float *>(elt + t[6].offset) = static_cast<float>(delta);
    else
        *reinterpret_cast<double *>(elt + t[6].offset) = delta;
    // The arrays belong to the library's fit, so they have to be copied in full before it is
    // freed. For d = 2 and nc = 5 in double precision this moves 10 * 8 = 80 bytes.
    std::memcpy(elt + t[3].offset, single ? static_cast<const void *>(ff->centers) : fd->centers,
                static_cast<std::size_t>(d * nc) * e);
    std::memcpy(elt + t[4].offset, single ? static_cast<const void *>(ff->coefficients) : fd->coefficients,
                static_cast<std::size_t>(nc) * e);
    // Past this point `fit`, `fd` and `ff` are dangling. The structure in tmp holds its own data,
    // so the copy to the output no longer depends on them.
    imsl_free_allocated_memory(fit);
    ZOL_VarCopy(tmp, out);
}

}  // namespace

extern "C" float f_radbf_fcn(float r) {
    // Calls the user's radial function with the distance as its single argument, in the precision
    // given by the second parameter of numlink_cb_real.
    const CbArg arg = numlink_cb_real_arg(r);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}
extern "C" double d_radbf_fcn(double r) {
    const CbArg arg = numlink_cb_real_arg(r);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}
extern "C" float f_local_radbf_fcn(float r) {
    // The multiquadric sqrt(r^2 + delta^2): r = 3 with delta = 4 gives 5, and r = 0 gives the
    // magnitude of delta. The float version works in double, so squaring a large float cannot
    // overflow before the root is taken.
    const double d = context_delta(), x = r;
    return static_cast<float>(std::sqrt(x * x + d * d));
}
extern "C" double d_local_radbf_fcn(double r) {
    // Delta is read afresh on each evaluation, because a C function pointer leaves no room to pass
    // it along.
    const double d = context_delta();
    return std::sqrt(r * r + d * d);
}

extern "C" void MATHSTAT_180(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RADBF")) return;
    numlib_radial_declare_multiquadric(f_local_radbf_fcn, d_local_radbf_fcn);
    Args a;
    numlink_args_begin(a, argv, "RADBF", true);
    require_radial_code(a);
    const bool dbl = a.type_code == ZOL_TYP_DOUBLE;
    a.entry.dbl = dbl;
    numlink_args_check(a, kRows, 180);
    // This one flag decides three things that must stay in step: the identifier in the context,
    // the callback given to the library, and the name stored in RADIAL_FCN.
    const bool named = a.slot[10].given;
    CallContext ctx;
    numlink_ctx_init(ctx);
    if (named) {
        numlink_set_identifier(a, 10, s_idUserRoutine);
        ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    }
    // a.real holds the value in the member for the call's precision, so only the matching one is
    // read. The record is on the stack and must stay alive until the library call is over, as the
    // context keeps its address.
    RadialData data{dbl ? a.real[11].d : static_cast<double>(a.real[11].f)};
    ctx.data = &data;
    CallVector v;
    v.clear();
    // The library wants dimension, number of points, abscissae, values and number of centers,
    // which is not the order of the language arguments.
    v.push(a.slot[5].i);
    v.push(a.slot[6].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(a.slot[4].i);
    v.push(int64_t{NUMLIB_OPT_RANDOM_FRACTION});
    // Real options such as the fraction and delta are pushed by address, while the integer seed is
    // pushed by value. One vector layout therefore serves both precisions.
    v.push(a.slot[8].data);
    v.push(int64_t{NUMLIB_OPT_RADIAL_DELTA});
    v.push(a.slot[11].data);
    v.push(int64_t{NUMLIB_OPT_RANDOM_SEED});
    v.push(a.slot[9].i);
    numlink_push_given(a, v, NUMLIB_OPT_WEIGHTS, 12);
    numlink_push_given(a, v, NUMLIB_OPT_CENTERS, 7);
    // The QR key stands alone, with no value after it. Pushing one would shift every option that
    // follows.
    if (a.slot[13].given) v.push(int64_t{NUMLIB_OPT_RADIAL_QR});
    // A radial function is supplied in every case, so the library always evaluates either the
    // language routine or the local multiquadric that reads this call's delta.
    v.push(int64_t{NUMLIB_OPT_SUPPLY_BASIS});
    void (*fcn)() = named ? (dbl ? reinterpret_cast<void (*)()>(d_radbf_fcn) : reinterpret_cast<void (*)()>(f_radbf_fcn))
                          : (dbl ? reinterpret_cast<void (*)()>(d_local_radbf_fcn)
                                 : reinterpret_cast<void (*)()>(f_local_radbf_fcn));
    v.push(reinterpret_cast<const void *>(fcn));
    v.end();
    FitCall call{dbl ? NUMLINK_VFCN(imsl_d_radial_scattered_fit)
                     : NUMLINK_VFCN(imsl_f_radial_scattered_fit),
                 &v, 0};
    // On a false return the output variable is left as it was; fit_release is passed along so that
    // a fit already handed out can be freed.
    if (!numlink_cb_library_call(ctx, fit_call, &call, fit_release)) return;
    numlink_check_math(a);
    void *fit = reinterpret_cast<void *>(static_cast<intptr_t>(call.result));
    // Takes over the fit and frees it. With a null fit nothing is stored in argv[14].
    if (fit) cmast_radial_struct(fit, argv[14], named ? static_cast<const char *>(a.slot[10].data) : "", a.type_code,
                                 data.delta);
}

// ---- evaluation ----

namespace {

bool is_integer_type(int t) {
    return t == ZOL_TYP_BYTE || t == ZOL_TYP_INT || t == ZOL_TYP_LONG || t == ZOL_TYP_UINT || t == ZOL_TYP_ULONG ||
           t == ZOL_TYP_LONG64 || t == ZOL_TYP_ULONG64;
}
bool is_numeric_type(int t) {
    // Complex types count as numeric here; the DELTA reader then takes their real part, which is
    // stored first.
    return is_integer_type(t) || t == ZOL_TYP_FLOAT || t == ZOL_TYP_DOUBLE || t == ZOL_TYP_COMPLEX ||
           t == ZOL_TYP_DCOMPLEX;
}

// Looks up a tag and refuses the fit if it is absent. The definition is cleared first so that a
// failed lookup shows up as null. Callers dereference it without a test, so they rely on
// numlink_refuse not returning.
const char *tag_of(const Args &a, ZOL_VPTR sv, const char *tag, ZOL_TAG_DEF **def) {
    *def = nullptr;
    const char *p = ZOL_StructGetTagAddress(sv, tag, def, 0, 0);
    if (!p || !*def) numlink_refuse(a, 3, "fit", "has no tag %s", tag);
    return p;
}

// Accepts any integer type and widens it to 64 bits, so a structure built by hand with short or
// unsigned counts works as well as one from RADBF.
int64_t int_tag(const Args &a, ZOL_VPTR sv, const char *tag) {
    ZOL_TAG_DEF *def = nullptr;
    const char *p = tag_of(a, sv, tag, &def);
    if (def->n_dim != 0 || !is_integer_type(def->type))
        numlink_refuse(a, 3, "fit", "tag %s must be an integer scalar; it is %s", tag, ZOL_TypeNameFunc(def->type));
    switch (def->type) {
    case ZOL_TYP_BYTE: return *reinterpret_cast<const uint8_t *>(p);
    case ZOL_TYP_INT: return *reinterpret_cast<const int16_t *>(p);
    case ZOL_TYP_UINT: return *reinterpret_cast<const uint16_t *>(p);
    case ZOL_TYP_LONG: return *reinterpret_cast<const int32_t *>(p);
    case ZOL_TYP_ULONG: return *reinterpret_cast<const uint32_t *>(p);
    case ZOL_TYP_ULONG64: {
        const uint64_t u = *reinterpret_cast<const uint64_t *>(p);
        // Values above INT64_MAX are clamped instead of wrapping to a negative number: 2^63
        // becomes 9223372036854775807. A count that large then fails as too big or as needing more
        // elements than the array has.
        return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    default: return *reinterpret_cast<const int64_t *>(p);
    }
}

// The element type must match exactly, as the address is later read as that type with no
// conversion. Only the total number of elements is compared: extra elements are allowed and the
// array's shape is not looked at.
const char *array_tag(const Args &a, ZOL_VPTR sv, const char *tag, int type, int64_t need) {
    ZOL_TAG_DEF *def = nullptr;
    const char *p = tag_of(a, sv, tag, &def);
    if (def->type != type)
        numlink_refuse(a, 3, "fit", "tag %s must be %s with at least %lld elements; it is %s", tag,
                       ZOL_TypeNameFunc(type), static_cast<long long>(need), ZOL_TypeNameFunc(def->type));
    if (def->n_elts < need)
        numlink_refuse(a, 3, "fit", "tag %s must be %s with at least %lld elements; it has %lld", tag,
                       ZOL_TypeNameFunc(type), static_cast<long long>(need), static_cast<long long>(def->n_elts));
    return p;
}

// The record of a checked structure. Its arrays point into the variable's
// data; `named` says whether RADIAL_FCN names a language routine.
struct Checked {
    // These counts have passed the range and overflow tests, and both arrays have been found long
    // enough for them.
    int64_t d, nc, extra;
    const char *centers, *coef;
    double delta;
    bool named;
};

// Everything the evaluation reads, checked before any address is used.
Checked cmast_chk_radial_struct(const Args &a, ZOL_VPTR sv) {
    if (!numlink_given(sv) || !(sv->flags & ZOL_V_STRUCT))
        numlink_refuse(a, 3, "fit", "must be a radial-basis structure; it is %s",
                       numlink_given(sv) ? ZOL_TypeNameFunc(sv->type) : "undefined");
    Checked c{};
    c.d = int_tag(a, sv, "DIMENSION");
    c.nc = int_tag(a, sv, "NUM_CENTERS");
    c.extra = int_tag(a, sv, "EXTRA_TERMS");
    if (c.d < 1) numlink_refuse(a, 3, "fit", "tag DIMENSION must be at least 1; it is %lld", static_cast<long long>(c.d));
    if (c.nc < 1)
        numlink_refuse(a, 3, "fit", "tag NUM_CENTERS must be at least 1; it is %lld", static_cast<long long>(c.nc));
    // The terms added to the radial sum may be none, one, or one more than the dimension. For d =
    // 2 that means 0, 1 or 3.
    if (c.extra != 0 && c.extra != 1 && c.extra != c.d + 1)
        numlink_refuse(a, 3, "fit", "tag EXTRA_TERMS must be 0, 1 or %lld; it is %lld", static_cast<long long>(c.d + 1),
                       static_cast<long long>(c.extra));
    // The products are tested before they serve as required lengths, since a wrapped value could
    // let a short array pass. With d = 3, nc = 4 and extra = 1 the needs are 12 center values and
    // 5 coefficients.
    int64_t dnc = 0, ncx = 0;
    if (__builtin_mul_overflow(c.d, c.nc, &dnc) || __builtin_add_overflow(c.nc, c.extra, &ncx))
        numlink_refuse(a, 3, "fit", "has counts too large to hold");
    const int real = a.type_code == ZOL_TYP_FLOAT ? ZOL_TYP_FLOAT : ZOL_TYP_DOUBLE;
    c.centers = array_tag(a, sv, "CENTERS", real, dnc);
    c.coef = array_tag(a, sv, "COEFFICIENTS", real, ncx);
    ZOL_TAG_DEF *def = nullptr;
    const char *p = tag_of(a, sv, "RADIAL_FCN", &def);
    if (def->n_dim != 0 || def->type != ZOL_TYP_STRING)
        numlink_refuse(a, 3, "fit", "tag RADIAL_FCN must be a string; it is %s", ZOL_TypeNameFunc(def->type));
    // Only the presence of a name matters here. The routine that will be called comes from the
    // identifier, not from this text.
    c.named = reinterpret_cast<const ZOL_STRING *>(p)->slen > 0;
    p = tag_of(a, sv, "DELTA", &def);
    if (def->n_dim != 0 || !is_numeric_type(def->type))
        numlink_refuse(a, 3, "fit", "tag DELTA must be a number; it is %s", ZOL_TypeNameFunc(def->type));
    // For complex types the pointer is read as a single real, which gives the real part. Integer
    // types go through int_tag, which looks the tag up again and widens it.
    switch (def->type) {
    case ZOL_TYP_FLOAT:
    case ZOL_TYP_COMPLEX: c.delta = *reinterpret_cast<const float *>(p); break;
    case ZOL_TYP_DOUBLE:
    case ZOL_TYP_DCOMPLEX: c.delta = *reinterpret_cast<const double *>(p); break;
    default: c.delta = static_cast<double>(int_tag(a, sv, "DELTA")); break;
    }
    // Rounds delta to float for a float evaluation, so the value in the context and the one in the
    // library record are the same. A double 0.1, for instance, becomes about 0.10000000149.
    if (real == ZOL_TYP_FLOAT) c.delta = static_cast<float>(c.delta);
    return c;
}

// The evaluation's own copies of the arrays (a language radial function
// could reassign the variable they came from), freed on every way out.
struct EvalCall {
    cmast_vfcn entry;
    const CallVector *v;
    void *copies;
};

void eval_call(void *p) {
    EvalCall &c = *static_cast<EvalCall *>(p);
    cmast_call_void_fcn(c.entry, c.v->w);
}

void eval_release(void *p) {
    EvalCall &c = *static_cast<EvalCall *>(p);
    // Freeing null is harmless, so this also serves an evaluation that made no copies, and
    // clearing the pointer allows it to run twice.
    std::free(c.copies);
    c.copies = nullptr;
}

}  // namespace

extern "C" void MATHSTAT_179(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RADBE")) return;
    numlib_radial_declare_multiquadric(f_local_radbf_fcn, d_local_radbf_fcn);
    Args a;
    numlink_args_begin(a, argv, "RADBE", true);
    require_radial_code(a);
    const bool dbl = a.type_code == ZOL_TYP_DOUBLE;
    a.entry.dbl = dbl;
    numlink_args_check(a, kRows, 179);
    // Has to run between the two table checks: it needs the type code from the first and yields
    // the dimension the second depends on.
    const Checked c = cmast_chk_radial_struct(a, argv[3]);
    // Position 4 is filled in by hand so that the 1790 rows can use it as a count. A fit with d =
    // 2 and 5 points then requires 10 values in the point array.
    a.slot[4].given = true;
    a.slot[4].i = c.d;
    numlink_args_check(a, kRows, 1790);
    CallContext ctx;
    numlink_ctx_init(ctx);
    numlink_set_identifier(a, 6, s_idUserRoutine);
    // Only a fit made with a language function needs a routine to call, so its absence is an error
    // in this case alone.
    if (c.named) {
        ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
        numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 6, "function name");
    }
    RadialData data{c.delta};
    ctx.data = &data;
    const std::size_t e = dbl ? 8 : 4;
    // With d = 2, nc = 3 and no extra terms in double precision, this is 48 bytes of centers and
    // 24 of coefficients.
    const std::size_t centers_bytes = static_cast<std::size_t>(c.d * c.nc) * e;
    const std::size_t coef_bytes = static_cast<std::size_t>(c.nc + c.extra) * e;
    EvalCall call{dbl ? NUMLINK_VFCN(imsl_d_radial_evaluate)
                      : NUMLINK_VFCN(imsl_f_radial_evaluate),
                  nullptr, nullptr};
    const char *centers = c.centers, *coef = c.coef;
    // The built-in function runs no language code, so in that case the record can point straight
    // into the variable's data and no copy is made.
    if (c.named) {
        // One block holds both arrays, centers first. centers_bytes is a multiple of the element
        // size, so the coefficients behind them are correctly aligned.
        char *copies = static_cast<char *>(std::malloc(centers_bytes + coef_bytes));
        if (!copies) numlink_refuse(a, 3, "fit", "is too large to copy");
        std::memcpy(copies, c.centers, centers_bytes);
        std::memcpy(copies + centers_bytes, c.coef, coef_bytes);
        call.copies = copies;
        centers = copies;
        coef = copies + centers_bytes;
    }
    Imsl_f_radial_basis_fit ffit;
    Imsl_d_radial_basis_fit dfit;
    // Clears the fields that are not set below, so the library never reads indeterminate values
    // from the record.
    std::memset(static_cast<void *>(&ffit), 0, sizeof ffit);
    std::memset(static_cast<void *>(&dfit), 0, sizeof dfit);
    void *record;
    if (dbl) {
        dfit.dimension = c.d;
        dfit.num_centers = c.nc;
        dfit.extra_terms = c.extra;
        dfit.centers = reinterpret_cast<double *>(const_cast<char *>(centers));
        dfit.coefficients = reinterpret_cast<double *>(const_cast<char *>(coef));
        // The function pointer is chosen again from `named` and never read from the structure,
        // which stores just a name.
        dfit.radial_function = c.named ? d_radbf_fcn : d_local_radbf_fcn;
        dfit.delta = c.delta;
        record = &dfit;
    } else {
        ffit.dimension = c.d;
        ffit.num_centers = c.nc;
        ffit.extra_terms = c.extra;
        ffit.centers = reinterpret_cast<float *>(const_cast<char *>(centers));
        ffit.coefficients = reinterpret_cast<float *>(const_cast<char *>(coef));
        ffit.radial_function = c.named ? f_radbf_fcn : f_local_radbf_fcn;
        ffit.delta = static_cast<float>(c.delta);
        record = &ffit;
    }
    CallVector v;
    v.clear();
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    // The library receives the address of a local record, so ffit and dfit have to stay in scope
    // until the call has finished.
    v.push(record);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[7].data);
    v.end();
    // `call` was built before the vector existed, so the pointer must be set here, ahead of
    // eval_call.
    call.v = &v;
    if (!numlink_cb_library_call(ctx, eval_call, &call, eval_release)) return;
    // After a successful call the copies are released here, before numlink_check_math, so that an
    // error raised there cannot leave them allocated.
    eval_release(&call);
    numlink_check_math(a);
}

// ---- SCAT2DINTERP ----

extern "C" void MATHSTAT_185(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SCAT2DINTERP")) return;
    Args a;
    numlink_args_begin(a, argv, "SCAT2DINTERP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 185);
    // No language routine takes part, so there is no CallContext and the library entry is called
    // directly, without numlink_cb_library_call.
    CallVector v;
    v.clear();
    v.push(a.slot[6].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    // Both grid sizes come before both grid vectors. The surface holds nx * ny values, so a 4 by 5
    // grid needs 20 elements in position 9.
    v.push(a.slot[7].i);
    v.push(a.slot[8].i);
    v.push(a.slot[4].data);
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[9].data);
    v.end();
    // The surface is written into the caller's array through NUMLIB_OPT_RETURN_USER, so the void
    // call form is enough and nothing has to be freed.
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsl_d_scattered_2d_interp)
                                    : NUMLINK_VFCN(imsl_f_scattered_2d_interp),
                        v.w);
    numlink_check_math(a);
}
