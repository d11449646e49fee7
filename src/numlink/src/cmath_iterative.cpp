// Iterative solvers with language operators: conjugate gradients (SP_CG)
// and restarted GMRES (SP_GMRES). The operator and preconditioner routines'
// identifiers are shared by both procedures and stay set until the next
// given name; each call pushes n and its identifiers in its call context.
#include <numlib/iterative.h>
#include <numlib/numlib.h>

#include "callbacks.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// The eight callbacks: an input vector of n elements in, n out.
extern "C" void f_cg_fcn(float *p, float *z);
extern "C" void d_cg_fcn(double *p, double *z);
extern "C" void f_cg_precond(float *r, float *z);
extern "C" void d_cg_precond(double *r, double *z);
extern "C" void f_gmres_fcn(float *p, float *z);
extern "C" void d_gmres_fcn(double *p, double *z);
extern "C" void f_gmres_precond(float *r, float *z);
extern "C" void d_gmres_precond(double *r, double *z);

namespace {

void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

constexpr ArgCount kN{1, 4, -1, nullptr};

const ArgRow kRows[] = {
    // SP_CG: n first, since the vectors' counts come from it.
    {205, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {205, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "operator name"},
    {205, 3, ArgKind::Array, false, Elt::Real, kN, 0, -1, "right-hand side"},
    {205, 5, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "iterations"},
    {205, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "tolerance"},
    {205, 7, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "preconditioner name"},
    {205, 8, ArgKind::Array, true, Elt::Real, kN, 0, -1, "Jacobi diagonal"},
    {205, 9, ArgKind::Array, false, Elt::Real, kN, 0, -1, "solution"},
    // SP_GMRES
    {206, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {206, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "operator name"},
    {206, 3, ArgKind::Array, false, Elt::Real, kN, 0, -1, "right-hand side"},
    {206, 5, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "iterations"},
    {206, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "tolerance"},
    {206, 7, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "preconditioner name"},
    {206, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "Krylov subspace dimension"},
    {206, 9, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "Householder"},
    {206, 10, ArgKind::Array, false, Elt::Real, kN, 0, -1, "solution"},
};

struct SolveCall {
    cmast_vfcn entry;
    CallVector *v;
};

void solve_call(void *p) {
    const SolveCall &c = *static_cast<SolveCall *>(p);
    cmast_call_void_fcn(c.entry, c.v->w);
}

// One callback: the innermost context's routine in slot `which` applied to
// the library's vector.
void apply(int which, bool dbl, void *in, void *out) {
    const CallContext *ctx = numlink_ctx_current();
    const int64_t n = ctx ? ctx->n : 0;
    const CbArg arg = numlink_cb_array_arg(n, in);
    numlink_cb_array(which, dbl, 1, &arg, n, out);
}

template <class F>
cmast_vfcn as_vfcn(F *f) {
    return reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(f));
}

// Both procedures: `out` is the solution's position, `gmres` selects the
// method and its options.
void solve(ZOL_VPTR argv[], int procedure, const char *key, bool gmres) {
    if (cmast_init(key)) return;
    Args a;
    numlink_args_begin(a, argv, key, true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, procedure);
    numlink_require_finite_rows(a, kRows, procedure, {3, 8});
    const bool dbl = a.entry.dbl;
    const int out = gmres ? 10 : 9;
    const bool pre = a.slot[7].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, 7, "operator name");
    // The library refuses an operator's value that is not finite, naming the routine.
    ctx.library_judges = true;
    ctx.n = a.slot[4].i;

    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    if (gmres)
        v.push(dbl ? reinterpret_cast<const void *>(d_gmres_fcn) : reinterpret_cast<const void *>(f_gmres_fcn));
    else
        v.push(dbl ? reinterpret_cast<const void *>(d_cg_fcn) : reinterpret_cast<const void *>(f_cg_fcn));
    v.push(a.slot[3].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[out].data);
    // The tolerance by address, in the entry's precision.
    if (a.slot[6].given) v.push(int64_t{gmres ? NUMLIB_OPT_GMRES_TOL : NUMLIB_OPT_REL_ERR}), v.push(a.slot[6].data);
    if (a.slot[5].given) v.push(int64_t{NUMLIB_OPT_MAX_ITER}), v.push(a.slot[5].data);
    if (gmres) {
        if (a.slot[9].given) v.push(int64_t{NUMLIB_OPT_HOUSEHOLDER});
        if (a.slot[8].given) v.push(int64_t{NUMLIB_OPT_KDMAX}), v.push(a.slot[8].i);
    } else if (a.slot[8].given) {
        v.push(int64_t{NUMLIB_OPT_JACOBI}), v.push(a.slot[8].data);
    }
    if (pre) {
        v.push(int64_t{NUMLIB_OPT_PRECOND});
        if (gmres)
            v.push(dbl ? reinterpret_cast<const void *>(d_gmres_precond) : reinterpret_cast<const void *>(f_gmres_precond));
        else
            v.push(dbl ? reinterpret_cast<const void *>(d_cg_precond) : reinterpret_cast<const void *>(f_cg_precond));
    }
    v.end();
    SolveCall call{};
    if (gmres)
        call.entry = dbl ? as_vfcn(imsl_d_lin_sol_gen_min_residual) : as_vfcn(imsl_f_lin_sol_gen_min_residual);
    else
        call.entry = dbl ? as_vfcn(imsl_d_lin_sol_def_cg) : as_vfcn(imsl_f_lin_sol_def_cg);
    call.v = &v;
    if (!numlink_cb_library_call(ctx, solve_call, &call, nullptr)) return;
    numlink_check_math(a);
}

}  // namespace

extern "C" void f_cg_fcn(float *p, float *z) { apply(NUMLINK_ID_MAIN, false, p, z); }
extern "C" void d_cg_fcn(double *p, double *z) { apply(NUMLINK_ID_MAIN, true, p, z); }
extern "C" void f_cg_precond(float *r, float *z) { apply(NUMLINK_ID_2, false, r, z); }
extern "C" void d_cg_precond(double *r, double *z) { apply(NUMLINK_ID_2, true, r, z); }
extern "C" void f_gmres_fcn(float *p, float *z) { apply(NUMLINK_ID_MAIN, false, p, z); }
extern "C" void d_gmres_fcn(double *p, double *z) { apply(NUMLINK_ID_MAIN, true, p, z); }
extern "C" void f_gmres_precond(float *r, float *z) { apply(NUMLINK_ID_2, false, r, z); }
extern "C" void d_gmres_precond(double *r, double *z) { apply(NUMLINK_ID_2, true, r, z); }

extern "C" void MATHSTAT_205(int, ZOL_VPTR argv[], char *) { solve(argv, 205, "SP_CG", false); }
extern "C" void MATHSTAT_206(int, ZOL_VPTR argv[], char *) { solve(argv, 206, "SP_GMRES", true); }
