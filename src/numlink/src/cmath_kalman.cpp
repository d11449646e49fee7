// One Kalman filter step (KALMAN) on a state the caller keeps: the five
// state positions are handed to the library in place, so they must already
// have the working type (a LONG64 count). Double for type code 5, float for
// every other code.
#include <numlib/kalman.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kCount2(int a, int b) { return {1, static_cast<int8_t>(a), static_cast<int8_t>(b), nullptr}; }

const ArgRow kRows[] = {
    {312, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nb"},
    {312, 3, ArgKind::Array, false, Elt::Real, kCount(2), 0, -1, "state vector"},
    {312, 4, ArgKind::Array, false, Elt::Real, kCount2(2, 2), 0, -1, "state covariance"},
    {312, 5, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "running count"},
    {312, 6, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "running sum of squares"},
    {312, 7, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "running log determinant"},
    // Whether 8 is given decides the observation group; 11 sizes 8 itself.
    {312, 8, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "observations"},
    {312, 11, ArgKind::Size, false, Elt::I64, kNone, 0, 8, "ny"},
    {312, 8, ArgKind::Array, true, Elt::Real, kCount(11), 0, -1, "observations"},
    {312, 9, ArgKind::Array, false, Elt::Real, kCount2(11, 2), 0, 8, "observation matrix"},
    {312, 10, ArgKind::Array, false, Elt::Real, kCount2(11, 11), 0, 8, "observation error matrix"},
    {312, 12, ArgKind::Array, true, Elt::Real, kCount2(2, 2), 0, -1, "transition matrix"},
    {312, 13, ArgKind::Array, true, Elt::Real, kCount2(2, 2), 0, -1, "state noise matrix"},
    {312, 14, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {312, 15, ArgKind::Array, true, Elt::Real, kCount(11), 0, -1, "innovations"},
    {312, 16, ArgKind::Array, true, Elt::Real, kCount2(11, 11), 0, -1, "innovation covariance"},
};

}  // namespace

extern "C" void MATHSTAT_312(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("KALMAN")) return;
    Args a;
    numlink_args_begin(a, argv, "KALMAN", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 312);
    // The filter's state is the caller's: non-finite input is refused before
    // the step, so the state and the counters stay as they were.
    {
        const int64_t nb = a.slot[2].i > 0 ? a.slot[2].i : 0, ny = a.slot[11].i > 0 ? a.slot[11].i : 0;
        const struct {
            int pos;
            int64_t count;
            const char *what;
        } inputs[] = {{3, nb, "state vector"},
                      {4, nb * nb, "state covariance"},
                      {6, 1, "running sum of squares"},
                      {7, 1, "running log determinant"},
                      {8, ny, "observations"},
                      {9, ny * nb, "observation matrix"},
                      {10, ny * ny, "observation error matrix"},
                      {12, nb * nb, "transition matrix"},
                      {13, nb * nb, "state noise matrix"}};
        for (const auto &in : inputs) numlink_require_finite(a, in.pos, Elt::Real, in.count, in.what);
    }
    // The option words after the tolerance, zero-filled: at most 14 and the
    // closing 0.
    int64_t w[16] = {};
    int k = 0;
    auto word = [&](int64_t x) { w[k++] = x; };
    auto addr = [&](const void *p) { word(static_cast<int64_t>(reinterpret_cast<intptr_t>(p))); };
    if (a.slot[8].given) {
        word(NUMLIB_KALMAN_UPDATE);
        word(a.slot[11].i);
        addr(a.slot[8].data);
        addr(a.slot[9].data);
        addr(a.slot[10].data);
    }
    const struct {
        int pos;
        int64_t code;
    } groups[] = {{12, NUMLIB_KALMAN_T}, {13, NUMLIB_KALMAN_Q}, {15, NUMLIB_KALMAN_V}, {16, NUMLIB_KALMAN_COVV}};
    for (const auto &g : groups)
        if (a.slot[g.pos].given) {
            word(g.code);
            addr(a.slot[g.pos].data);
        }
    const int64_t nb = a.slot[2].i;
    if (a.entry.dbl)
        imsls_d_kalman(nb, static_cast<double *>(a.slot[3].data), static_cast<double *>(a.slot[4].data),
                       static_cast<int64_t *>(a.slot[5].data), static_cast<double *>(a.slot[6].data),
                       static_cast<double *>(a.slot[7].data), int64_t{NUMLIB_KALMAN_TOLERANCE}, a.real[14].d, w[0],
                       w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14]);
    else
        imsls_f_kalman(nb, static_cast<float *>(a.slot[3].data), static_cast<float *>(a.slot[4].data),
                       static_cast<int64_t *>(a.slot[5].data), static_cast<float *>(a.slot[6].data),
                       static_cast<float *>(a.slot[7].data), int64_t{NUMLIB_KALMAN_TOLERANCE},
                       static_cast<double>(a.real[14].f), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                       w[10], w[11], w[12], w[13], w[14]);
    numlink_check_stat(a);
}
