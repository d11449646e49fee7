// Partial differential equations: the fast Poisson solver on a rectangle
// (POISSON2D) and the method of lines for one-dimensional systems
// (PDE_MOL), both with language callbacks.
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include <numlib/numlib.h>
#include <numlib/pde.h>

#include "callbacks.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// Declared ahead because poisson_call and mol_loop pass these to the library before their
// definitions. C linkage gives them the calling form that the library's function pointers expect.
extern "C" float f_poisson2d_pde_fcn(float x, float y);
extern "C" double d_poisson2d_pde_fcn(double x, double y);
extern "C" float f_poisson2d_bc_fcn(int32_t side, float x, float y);
extern "C" double d_poisson2d_bc_fcn(int32_t side, double x, double y);
extern "C" void f_pde_mol_ut(int64_t npdes, float x, float t, float *u, float *ux, float *uxx, float *ut);
extern "C" void d_pde_mol_ut(int64_t npdes, double x, double t, double *u, double *ux, double *uxx, double *ut);
extern "C" void f_pde_mol_bc(int64_t npdes, float *alpha, float *beta, float *gamma, float x, float t);
extern "C" void d_pde_mol_bc(int64_t npdes, double *alpha, double *beta, double *gamma, double x, double t);

namespace {

// The unit's routines: the right-hand side or u_t, and the boundary data.
void *s_idUserRoutine = nullptr;
// Both identifiers are kept between calls and shared by POISSON2D and PDE_MOL, so a name given to
// one procedure replaces the one the other had set. unit_context copies them into the context of
// each call.
void *s_idUserRoutine_2 = nullptr;

// A fixed count with no slot behind it: one boundary type for each side of the rectangle.
constexpr ArgCount kFour{4, -1, -1, nullptr};
// nx times ny, the size of the solution grid: 20 by 30 points need 600 elements.
constexpr ArgCount kGrid{1, 9, 10, nullptr};
constexpr ArgCount kNx{1, 6, -1, nullptr};
constexpr ArgCount kNt{1, 9, -1, nullptr};
constexpr ArgCount kBlock{1, 2, 6, nullptr};

// Blocks of PDE_MOL's outputs: nt x npdes x nx, each factor checked.
int64_t nt_blocks(const Args &a) {
    // For nt = 5, np = 2 and nx = 100 the count is 1000. A size of zero or less gives no elements.
    // A product too large for int64_t gives INT64_MAX, a count no real array can meet, where a
    // wrapped product could look small enough to pass.
    int64_t n = 0;
    const int64_t nt = a.slot[9].i, np = a.slot[2].i, nx = a.slot[6].i;
    if (nt <= 0 || np <= 0 || nx <= 0) return 0;
    if (__builtin_mul_overflow(nt, np, &n) || __builtin_mul_overflow(n, nx, &n)) return INT64_MAX;
    return n;
}
// The leading members are unused here; the count comes from the function, as three factors do not
// fit the two slots of the plain form.
constexpr ArgCount kBlocks{0, -1, -1, nt_blocks};

// The last number in a row names another position on which the row depends. The derivatives in
// position 13 are asked for only when the initial derivatives in 12 are given, which matches the
// uses of slot 13 further down.
const ArgRow kRows[] = {
    // POISSON2D
    {220, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "right-hand side name"},
    {220, 3, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "boundary function name"},
    {220, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "coefficient of u"},
    {220, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "ax"},
    {220, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "bx"},
    {220, 7, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "ay"},
    {220, 8, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "by"},
    {220, 9, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {220, 10, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ny"},
    {220, 11, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "order"},
    {220, 12, ArgKind::Array, false, Elt::I64, kFour, 0, -1, "boundary types"},
    {220, 13, ArgKind::Array, false, Elt::Real, kGrid, 0, -1, "solution"},
    // PDE_MOL: the sizes first, since the arrays' counts come from them.
    {224, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "npdes"},
    {224, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {224, 9, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nt"},
    {224, 3, ArgKind::Array, false, Elt::Real, kBlock, 0, -1, "initial values"},
    {224, 4, ArgKind::Array, false, Elt::Real, kNt, 0, -1, "time points"},
    {224, 5, ArgKind::Array, false, Elt::Real, kNx, 0, -1, "break points"},
    {224, 7, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "u_t function name"},
    {224, 8, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "boundary procedure name"},
    {224, 10, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "initial step size"},
    {224, 11, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {224, 12, ArgKind::Array, true, Elt::Real, kBlock, 0, -1, "initial derivatives"},
    {224, 13, ArgKind::Array, false, Elt::Real, kBlocks, 0, 12, "derivatives"},
    {224, 14, ArgKind::Array, false, Elt::Real, kBlocks, 0, -1, "solution"},
};

// The unit's two routines from positions p1 and p2 into ctx; a call with
// either unset is refused.
void unit_context(const Args &a, CallContext &ctx, int p1, const char *what1, int p2, const char *what2) {
    // The new names are stored first and the identifiers copied to ctx afterwards; the other way
    // round the call would run with the routines of the previous one. The context is initialised
    // before its ids are filled in.
    numlink_set_identifier(a, p1, s_idUserRoutine);
    numlink_set_identifier(a, p2, s_idUserRoutine_2);
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    ctx.id[NUMLINK_ID_2] = s_idUserRoutine_2;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, p1, what1);
    numlink_ctx_require(a, ctx, NUMLINK_ID_2, p2, what2);
}

// ---- POISSON2D ----

struct PoissonCall {
    // The caller's boundary types are 64-bit integers, while the library reads 32-bit ones, so
    // they are converted into this array before the call.
    const Args *a;
    int32_t types[4];
};

// Body of the library call. The solution is written straight into the caller's array, so nothing
// is left to store afterwards and no test for a jumped callback is needed.
void poisson_call(void *p) {
    PoissonCall &c = *static_cast<PoissonCall *>(p);
    const Args &a = *c.a;
    const int64_t nx = a.slot[9].i, ny = a.slot[10].i, order = a.slot[11].i;
    if (a.entry.dbl) {
        // Reads a real scalar in the entry's own precision from its slot. The library takes the
        // coefficient first, then the grid sizes, then the limits ax, bx, ay, by, which is not the
        // order of the positions.
        auto r = [&](int pos) { return *static_cast<const double *>(a.slot[pos].data); };
        imsl_d_fast_poisson_2d(d_poisson2d_pde_fcn, d_poisson2d_bc_fcn, r(4), nx, ny, r(5), r(6), r(7), r(8),
                               c.types, int64_t{NUMLIB_OPT_POISSON_ORDER}, order,
                               int64_t{NUMLIB_OPT_POISSON_RETURN_USER}, a.slot[13].data, NUMLIB_END);
    } else {
        auto r = [&](int pos) { return *static_cast<const float *>(a.slot[pos].data); };
        imsl_f_fast_poisson_2d(f_poisson2d_pde_fcn, f_poisson2d_bc_fcn, r(4), nx, ny, r(5), r(6), r(7), r(8),
                               c.types, int64_t{NUMLIB_OPT_POISSON_ORDER}, order,
                               int64_t{NUMLIB_OPT_POISSON_RETURN_USER}, a.slot[13].data, NUMLIB_END);
    }
}

}  // namespace

extern "C" float f_poisson2d_pde_fcn(float x, float y) {
    const CbArg in[2] = {numlink_cb_real_arg(x), numlink_cb_real_arg(y)};
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 2, in));
}

extern "C" double d_poisson2d_pde_fcn(double x, double y) {
    const CbArg in[2] = {numlink_cb_real_arg(x), numlink_cb_real_arg(y)};
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 2, in);
}

// The number of the side comes first, so that a single language routine can answer for all four
// sides.
extern "C" float f_poisson2d_bc_fcn(int32_t side, float x, float y) {
    const CbArg in[3] = {numlink_cb_index_arg(side), numlink_cb_real_arg(x), numlink_cb_real_arg(y)};
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_2, false, 3, in));
}

extern "C" double d_poisson2d_bc_fcn(int32_t side, double x, double y) {
    const CbArg in[3] = {numlink_cb_index_arg(side), numlink_cb_real_arg(x), numlink_cb_real_arg(y)};
    return numlink_cb_real(NUMLINK_ID_2, true, 3, in);
}

extern "C" void MATHSTAT_220(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("POISSON2D")) return;
    Args a;
    numlink_args_begin(a, argv, "POISSON2D", true);
    // Code 4 float, 5 double; any other code calls nothing.
    a.entry.call = a.type_code == ZOL_TYP_FLOAT || a.type_code == ZOL_TYP_DOUBLE;
    a.entry.dbl = a.type_code == ZOL_TYP_DOUBLE;
    numlink_args_check(a, kRows, 220);
    // With another type code the arguments are still checked, but no context is built and the
    // library is not called.
    if (a.entry.call) {
        CallContext ctx;
        unit_context(a, ctx, 2, "right-hand side name", 3, "boundary function name");
        PoissonCall c{};
        c.a = &a;
        const auto *types = static_cast<const int64_t *>(a.slot[12].data);
        // The range is tested on the 64-bit value, before narrowing: 4294967297 would become 1
        // when cut to 32 bits and pass as a valid type. A value outside 1 to 3 is handed on as -1.
        for (int s = 0; s < 4; ++s) c.types[s] = types[s] >= 1 && types[s] <= 3 ? static_cast<int32_t>(types[s]) : -1;
        if (!numlink_cb_library_call(ctx, poisson_call, &c, nullptr)) return;
    }
    numlink_check_math(a);
}

// ---- PDE_MOL ----

namespace {

// State of one PDE_MOL call, shared by the loop, the storing of blocks and the release. The handle
// belongs to the library's manager routine, while y and deriv come from malloc and are freed in
// mol_release.
struct MolCall {
    const Args *a;
    CallContext *ctx;
    bool dbl;
    void *handle;
    int64_t np, nx, nt, block;  // block: np * nx elements
    std::size_t elt;
    void *y;       // the library's block: the solution as it advances
    void *deriv;   // option 11151's buffer, position 12 copied in (null without 12)
    // Only the member that matches dbl is used. The loop passes its address at each step and does
    // not set it again, so the current time lives here between steps.
    union {
        float f;
        double d;
    } time;
};

// Copies the library's block (and u_t) into block k of the outputs.
void mol_store(MolCall &c, int64_t k) {
    // With np = 2, nx = 50 and double elements a block takes 800 bytes, and block 3 starts at byte
    // 2400 of the solution.
    const std::size_t bytes = static_cast<std::size_t>(c.block) * c.elt;
    std::memcpy(static_cast<char *>(c.a->slot[14].data) + static_cast<std::size_t>(k) * bytes, c.y, bytes);
    // Without position 12 there is no derivative buffer, and positions 12 and 13 are left alone.
    if (!c.deriv) return;
    // Position 12 is overwritten at each step and ends with the derivatives of the last stored
    // block, while position 13 collects them for all stored times.
    std::memcpy(c.a->slot[12].data, c.deriv, bytes);
    std::memcpy(static_cast<char *>(c.a->slot[13].data) + static_cast<std::size_t>(k) * bytes, c.deriv, bytes);
}

// The loop over the output intervals; ends after a step that raised any
// condition or whose callback jumped.
void mol_loop(void *p) {
    MolCall &c = *static_cast<MolCall *>(p);
    // Block 0 is the initial state, which MATHSTAT_224 writes itself, so the steps start at time
    // point 1. nt = 4 makes three steps and nt = 1 makes none.
    for (int64_t k = 1; k < c.nt; ++k) {
        if (c.dbl)
            imsl_d_pde_method_of_lines(c.np, &c.time.d, c.nx, static_cast<double *>(c.a->slot[5].data),
                                       static_cast<double *>(c.y), c.handle,
                                       static_cast<const double *>(c.a->slot[4].data)[k], d_pde_mol_ut, d_pde_mol_bc);
        else
            imsl_f_pde_method_of_lines(c.np, &c.time.f, c.nx, static_cast<float *>(c.a->slot[5].data),
                                       static_cast<float *>(c.y), c.handle,
                                       static_cast<const float *>(c.a->slot[4].data)[k], f_pde_mol_ut, f_pde_mol_bc);
        // Tested before storing: a step whose callback jumped is incomplete, and its block must
        // not reach the outputs.
        if (c.ctx->jumped) return;
        mol_store(c, k);
        // Tested after storing: the block of a step that raised a condition is still handed out,
        // and the later blocks are left untouched.
        if (imsl_n1rty(1) != 0) return;
    }
}

// Releases the state and the procedure's buffers; raises nothing.
void mol_release(void *p) {
    // Also passed to numlink_cb_library_call, because MATHSTAT_224 returns at once when that call
    // fails and would otherwise leave the state and the buffers behind.
    MolCall &c = *static_cast<MolCall *>(p);
    if (c.dbl)
        imsl_d_pde_method_of_lines_mgr(int64_t{NUMLIB_PDE_RELEASE}, &c.handle, NUMLIB_END);
    else
        imsl_f_pde_method_of_lines_mgr(int64_t{NUMLIB_PDE_RELEASE}, &c.handle, NUMLIB_END);
    // Freed after the library's state, which was given the address of the derivative buffer at
    // set-up.
    std::free(c.y);
    std::free(c.deriv);
    // Cleared so that a second release would free nothing, since free ignores a null pointer.
    c.y = c.deriv = nullptr;
}

// Common body of the two boundary callbacks. x and t arrive as double in both cases, as widening a
// float loses nothing; dbl tells the type of the three output arrays.
void mol_bc(bool dbl, int64_t npdes, void *alpha, void *beta, void *gamma, double x, double t) {
    const CbArg in[3] = {numlink_cb_index_arg(npdes), numlink_cb_real_arg(x), numlink_cb_real_arg(t)};
    // The boundary routine answers with three arrays of npdes values each. The shorter helpers
    // used by the other callbacks return one result, so the request is written out in full.
    const CbResult out[3] = {{CbOut::Array, npdes, alpha}, {CbOut::Array, npdes, beta}, {CbOut::Array, npdes, gamma}};
    const CbRequest rule{NUMLINK_ID_2, dbl, false, false, 3, in, 3, out};
    numlink_cb_call(rule);
}

}  // namespace

// The language function gets the number of equations, the point, the time, and u with its first
// and second derivatives in x, each an array of npdes values. It answers with the npdes time
// derivatives, written straight into ut.
extern "C" void f_pde_mol_ut(int64_t npdes, float x, float t, float *u, float *ux, float *uxx, float *ut) {
    const CbArg in[6] = {numlink_cb_index_arg(npdes),      numlink_cb_real_arg(x),
                         numlink_cb_real_arg(t),           numlink_cb_array_arg(npdes, u),
                         numlink_cb_array_arg(npdes, ux), numlink_cb_array_arg(npdes, uxx)};
    numlink_cb_array(NUMLINK_ID_MAIN, false, 6, in, npdes, ut);
}

extern "C" void d_pde_mol_ut(int64_t npdes, double x, double t, double *u, double *ux, double *uxx, double *ut) {
    const CbArg in[6] = {numlink_cb_index_arg(npdes),      numlink_cb_real_arg(x),
                         numlink_cb_real_arg(t),           numlink_cb_array_arg(npdes, u),
                         numlink_cb_array_arg(npdes, ux), numlink_cb_array_arg(npdes, uxx)};
    numlink_cb_array(NUMLINK_ID_MAIN, true, 6, in, npdes, ut);
}

extern "C" void f_pde_mol_bc(int64_t npdes, float *alpha, float *beta, float *gamma, float x, float t) {
    mol_bc(false, npdes, alpha, beta, gamma, x, t);
}

extern "C" void d_pde_mol_bc(int64_t npdes, double *alpha, double *beta, double *gamma, double x, double t) {
    mol_bc(true, npdes, alpha, beta, gamma, x, t);
}

// Runs in a fixed order: check the arguments, copy the initial values into work blocks, set up the
// library's state, write block 0, step through the time points, release, and look at the errors
// last. The release comes before that check because the check may not return.
extern "C" void MATHSTAT_224(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("PDE_MOL")) return;
    Args a;
    numlink_args_begin(a, argv, "PDE_MOL", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 224);
    const int64_t np = a.slot[2].i, nx = a.slot[6].i, nt = a.slot[9].i;
    // At least one time point is needed, since the first one is read below as the starting time.
    if (nt < 1) numlink_refuse(a, 9, "nt", "must be at least 1; it is %lld", static_cast<long long>(nt));
    CallContext ctx;
    unit_context(a, ctx, 7, "u_t function name", 8, "boundary procedure name");

    const bool dbl = a.entry.dbl;
    // Starts with a null handle and null buffers, so that mol_release can run even when the
    // allocation below has failed halfway.
    MolCall c{};
    c.a = &a;
    c.ctx = &ctx;
    c.dbl = dbl;
    c.np = np;
    c.nx = nx;
    c.nt = nt;
    c.block = np > 0 && nx > 0 ? np * nx : 0;  // bounded: the solution holds nt blocks
    c.elt = dbl ? sizeof(double) : sizeof(float);
    const std::size_t bytes = static_cast<std::size_t>(c.block) * c.elt;
    const bool deriv = a.slot[12].given;
    // The library's own blocks; the time points and break points it reads
    // are the frame's copies.
    c.y = std::malloc(bytes > 0 ? bytes : 1);
    // An empty block still asks for one byte. malloc(0) may return null, which the next test would
    // take for a lack of memory.
    c.deriv = deriv ? std::malloc(bytes > 0 ? bytes : 1) : nullptr;
    if (!c.y || (deriv && !c.deriv)) {
        // The message leaves by longjmp and nothing after it runs, so the buffers are freed and
        // the name entered by cmast_init is taken off first.
        mol_release(&c);
        cmast_pop_fcn_name();
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP,
                             "PDE_MOL: out of memory for the work blocks");
    }
    // The library advances the solution in place; working on a copy keeps the caller's initial
    // values unchanged.
    if (bytes > 0) std::memcpy(c.y, a.slot[3].data, bytes);
    if (deriv && bytes > 0) std::memcpy(c.deriv, a.slot[12].data, bytes);

    // The tolerance and the step size go into a variable argument list, so both precisions pass
    // them as double.
    const double tol = dbl ? *static_cast<const double *>(a.slot[11].data) : *static_cast<const float *>(a.slot[11].data);
    const double h0 = dbl ? *static_cast<const double *>(a.slot[10].data) : *static_cast<const float *>(a.slot[10].data);
    auto mgr = dbl ? imsl_d_pde_method_of_lines_mgr : imsl_f_pde_method_of_lines_mgr;
    // The derivative option is added only with position 12. The library then works with c.deriv,
    // the buffer that mol_store copies out after each step.
    if (deriv)
        mgr(int64_t{NUMLIB_PDE_SET_UP}, &c.handle, int64_t{NUMLIB_OPT_PDE_TOL}, tol, int64_t{NUMLIB_OPT_PDE_HINIT}, h0,
            int64_t{NUMLIB_OPT_PDE_DERIV}, c.deriv, NUMLIB_END);
    else
        mgr(int64_t{NUMLIB_PDE_SET_UP}, &c.handle, int64_t{NUMLIB_OPT_PDE_TOL}, tol, int64_t{NUMLIB_OPT_PDE_HINIT}, h0,
            NUMLIB_END);
    // Read right after the set-up, before another library call can change the error state. Types
    // 4, 5 and 7 or a null handle count as a failed set-up; with other types the steps still run.
    const int setup = imsl_n1rty(1);
    const bool set_up = c.handle && setup != 4 && setup != 5 && setup != 7;

    // The first time point is where the integration starts; the remaining ones are the targets of
    // the loop.
    if (dbl)
        c.time.d = static_cast<const double *>(a.slot[4].data)[0];
    else
        c.time.f = static_cast<const float *>(a.slot[4].data)[0];
    // Block 0 of the outputs is the initial state. It is written even when the set-up has failed,
    // and skipped when the block is empty.
    if (bytes > 0) {
        std::memcpy(a.slot[14].data, c.y, bytes);
        if (deriv) std::memcpy(a.slot[13].data, c.deriv, bytes);
    }

    // A failed set-up runs no step: the check throws its error.
    if (set_up && !numlink_cb_library_call(ctx, mol_loop, &c, mol_release)) return;
    // Released before the check, which throws fatal and terminal errors;
    // the release keeps the held error the check reads.
    mol_release(&c);
    numlink_args_settle(a);  // a failed set-up ran no bracket
    numlink_check_math(a);
}
