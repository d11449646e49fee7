// Fast Fourier transforms: the transform (MATHSTAT_140) and its work array
// (MATHSTAT_141).
#include <cstdint>
#include <cstring>

#include <numlib/numlib.h>
#include <numlib/transforms.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

bool complex_code(int64_t code) { return code == ZOL_TYP_COMPLEX || code == ZOL_TYP_DCOMPLEX; }
bool real_code(int64_t code) { return code == ZOL_TYP_FLOAT || code == ZOL_TYP_DOUBLE; }

// The work-array kind of (transform kind, type code); -1: no entry.
int fft_kind(int64_t kind, int64_t code) {
    if (kind == 1) return real_code(code) ? NUMLIB_FFT_SINE : -1;
    if (kind == 2) return real_code(code) ? NUMLIB_FFT_COSINE : -1;
    if (real_code(code)) return NUMLIB_FFT_REAL;
    if (complex_code(code)) return NUMLIB_FFT_COMPLEX;
    return -1;
}

int64_t work_140(const Args &a) {
    const int64_t len = numlib_fft_work_length(fft_kind(a.slot[8].i, a.type_code), a.slot[3].i);
    return len > 0 ? len : 0;
}

constexpr ArgCount kN3{1, 3, -1, nullptr};
constexpr ArgCount kN34{1, 3, 4, nullptr};

// 140 the frame of MATHSTAT_140, 1401 one dimension, 1402 two; 141 the
// frame of MATHSTAT_141, 1411 its result.
const ArgRow kRows[] = {
    {140, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "transform kind"},
    {140, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {140, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of dimensions"},
    {1401, 2, ArgKind::Array, false, Elt::Work, kN3, 0, -1, "sequence"},
    {1401, 9, ArgKind::Array, false, Elt::Work, kN3, 0, -1, "result"},
    {1401, 6, ArgKind::Array, true, Elt::Real, {0, -1, -1, work_140}, 0, -1, "work array"},
    {1401, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "backward"},
    {1402, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {1402, 2, ArgKind::Array, false, Elt::Work, kN34, 0, -1, "sequence"},
    {1402, 9, ArgKind::Array, false, Elt::Work, kN34, 0, -1, "result"},
    {1402, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "backward"},
    {141, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {141, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "count"},
    {141, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "transform kind"},
    {1411, 5, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "work array"},
};

typedef void (*vfn)();
#define NUMLINK_FN(f) reinterpret_cast<vfn>(f)

// Entries by work-array kind: float, double; the two-dimensional ones last.
const vfn kTransform[4][2] = {
    {NUMLINK_FN(imsl_f_fft_real), NUMLINK_FN(imsl_d_fft_real)},
    {NUMLINK_FN(imsl_c_fft_complex), NUMLINK_FN(imsl_z_fft_complex)},
    {NUMLINK_FN(imsl_f_fft_sine), NUMLINK_FN(imsl_d_fft_sine)},
    {NUMLINK_FN(imsl_f_fft_cosine), NUMLINK_FN(imsl_d_fft_cosine)},
};
typedef void *(*init_fn)(int64_t);
const init_fn kInit[4][2] = {
    {reinterpret_cast<init_fn>(imsl_f_fft_real_init), reinterpret_cast<init_fn>(imsl_d_fft_real_init)},
    {reinterpret_cast<init_fn>(imsl_c_fft_complex_init), reinterpret_cast<init_fn>(imsl_z_fft_complex_init)},
    {reinterpret_cast<init_fn>(imsl_f_fft_sine_init), reinterpret_cast<init_fn>(imsl_d_fft_sine_init)},
    {reinterpret_cast<init_fn>(imsl_f_fft_cosine_init), reinterpret_cast<init_fn>(imsl_d_fft_cosine_init)},
};

}  // namespace

extern "C" void MATHSTAT_140(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FFTCOMP")) return;
    Args a;
    numlink_args_begin(a, argv, "FFTCOMP", true);
    numlink_args_check(a, kRows, 140);
    const int kind = fft_kind(a.slot[8].i, a.type_code);
    if (kind < 0) {  // no entry for this kind and type: nothing is called
        numlink_check_math(a);
        return;
    }
    a.entry.dbl = a.type_code == ZOL_TYP_DOUBLE || a.type_code == ZOL_TYP_DCOMPLEX;
    a.entry.cplx = kind == NUMLIB_FFT_COMPLEX;
    const int64_t dims = a.slot[5].i;
    const bool two_d = dims == 2 && kind == NUMLIB_FFT_COMPLEX;
    if (dims != 1 && !two_d)
        numlink_refuse(a, 5, "number of dimensions", "must be 1, or 2 for a complex Fourier transform; it is %lld",
                       static_cast<long long>(dims));
    if (two_d && numlink_given(argv[6]))
        numlink_refuse(a, 6, "work array", "is for one-dimensional transforms only");
    numlink_args_check(a, kRows, two_d ? 1402 : 1401);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    if (two_d) v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[9].data);
    if (!two_d && a.slot[6].given) {
        v.push(int64_t{NUMLIB_OPT_PARAMS});
        v.push(a.slot[6].data);
    }
    if (a.slot[7].given) v.push(int64_t{NUMLIB_OPT_BACKWARD});
    v.end();
    const vfn entry = two_d ? (a.entry.dbl ? NUMLINK_FN(imsl_z_fft_2d_complex) : NUMLINK_FN(imsl_c_fft_2d_complex))
                            : kTransform[kind][a.entry.dbl ? 1 : 0];
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(entry), v.w);
    numlink_check_math(a);
}

extern "C" void MATHSTAT_141(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FFTINIT")) return;
    Args a;
    numlink_args_begin(a, argv, "FFTINIT", true);
    numlink_args_check(a, kRows, 141);
    const int kind = fft_kind(a.slot[4].i, a.type_code);
    if (kind < 0) {  // nothing made, nothing copied
        numlink_check_math(a);
        return;
    }
    a.entry.dbl = a.type_code == ZOL_TYP_DOUBLE || a.type_code == ZOL_TYP_DCOMPLEX;
    const int64_t n = a.slot[2].i, count = a.slot[3].i;
    const int64_t len = numlib_fft_work_length(kind, n);
    if (count < 0 || (len >= 0 && count > len))
        numlink_refuse(a, 3, "count", "must be from 0 to the work-array length %lld; it is %lld",
                       static_cast<long long>(len > 0 ? len : 0), static_cast<long long>(count));
    numlink_args_check(a, kRows, 1411);
    void *made = kInit[kind][a.entry.dbl ? 1 : 0](n);
    // The check below throws on an error: the library's array goes first.
    const int64_t type = imsl_n1rty(1);
    if (made && (type == 4 || type == 5 || type == 7)) {
        imsl_free_allocated_memory(made);
        made = nullptr;
    }
    numlink_check_math(a);
    if (made) {
        std::memcpy(a.slot[5].data, made, static_cast<std::size_t>(count) * (a.entry.dbl ? 8 : 4));
        imsl_free_allocated_memory(made);
    }
}
