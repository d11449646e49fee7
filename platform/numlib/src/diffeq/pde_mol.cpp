// Method of lines for one-dimensional systems: three-point differences on
// the break points, the boundary conditions as algebraic rows, the
// resulting DAE (ordered point by point, banded) integrated by SUNDIALS IDA.
#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include <numlib/pde.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib::mol {

namespace {

const Half H = Half::Math;

// Ends an integration after its condition is raised.
struct Halt {};

// The letter beside each code matches the member manager reads from the option's value: d for a
// number, a for an address.
const OptionRule kOptions[] = {
    {NUMLIB_OPT_PDE_TOL, "d"}, {NUMLIB_OPT_PDE_HINIT, "d"}, {NUMLIB_OPT_PDE_DERIV, "a"}};

// Turns a negative IDA flag into its symbolic name for the messages raised below; a flag not
// listed gets the default text.
const char *flag_name(int flag) {
    switch (flag) {
    case IDA_TOO_MUCH_WORK: return "IDA_TOO_MUCH_WORK";
    case IDA_TOO_MUCH_ACC: return "IDA_TOO_MUCH_ACC";
    case IDA_ERR_FAIL: return "IDA_ERR_FAIL";
    case IDA_CONV_FAIL: return "IDA_CONV_FAIL";
    case IDA_LINIT_FAIL: return "IDA_LINIT_FAIL";
    case IDA_LSETUP_FAIL: return "IDA_LSETUP_FAIL";
    case IDA_LSOLVE_FAIL: return "IDA_LSOLVE_FAIL";
    case IDA_RES_FAIL: return "IDA_RES_FAIL";
    case IDA_REP_RES_ERR: return "IDA_REP_RES_ERR";
    case IDA_CONSTR_FAIL: return "IDA_CONSTR_FAIL";
    case IDA_FIRST_RES_FAIL: return "IDA_FIRST_RES_FAIL";
    case IDA_LINESEARCH_FAIL: return "IDA_LINESEARCH_FAIL";
    case IDA_NO_RECOVERY: return "IDA_NO_RECOVERY";
    case IDA_NLS_INIT_FAIL: return "IDA_NLS_INIT_FAIL";
    case IDA_NLS_SETUP_FAIL: return "IDA_NLS_SETUP_FAIL";
    case IDA_NLS_FAIL: return "IDA_NLS_FAIL";
    case IDA_MEM_FAIL: return "IDA_MEM_FAIL";
    case IDA_ILL_INPUT: return "IDA_ILL_INPUT";
    case IDA_BAD_EWT: return "IDA_BAD_EWT";
    case IDA_BAD_T: return "IDA_BAD_T";
    default: return "IDA_UNRECOGNIZED_ERROR";
    }
}

// Replaces IDA's own error printing. Failures still come back as return flags, which check, start
// and advance turn into conditions.
void quiet(int, const char *, const char *, char *, void *) {}

// Steps taken by one step call at most.
constexpr long kMaxSteps = 50000;

// One integration behind the opaque handle. The constructor only stores the settings; start builds
// the IDA objects at the first step call that has a distance to cover, and advance continues from
// there. IDA holds this object's address as user data, so it can be neither copied nor moved.
class State {
public:
    State(bool dbl, double tol, double h0, void *deriv) : dbl(dbl), tol_(tol), h0_(h0), deriv_(deriv) {}
    // Frees in reverse order of dependence: the integrator, then the solver and matrix it uses,
    // then the vectors, and last the context they were all created in. The null tests cover a
    // state whose start was never run or stopped half way.
    ~State() {
        if (mem_) IDAFree(&mem_);
        if (ls_) SUNLinSolFree(ls_);
        if (a_) SUNMatDestroy(a_);
        if (id_) N_VDestroy(id_);
        if (yp_) N_VDestroy(yp_);
        if (y_) N_VDestroy(y_);
        if (ctx_) SUNContext_Free(&ctx_);
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Precision of the manager that made the state. It tells which element type deriv_ points to,
    // so find refuses a handle used with the other precision.
    const bool dbl;
    bool started = false;
    int64_t np = 0, nx = 0;
    // Time reached so far, in double for both precisions. The caller's *t is a copy rounded to its
    // own type.
    double t = 0;

    // The running step call's callbacks (one pair of the two).
    imsl_d_pde_ut_fcn ut_d = nullptr;
    imsl_d_pde_bc_fcn bc_d = nullptr;
    imsl_f_pde_ut_fcn ut_f = nullptr;
    imsl_f_pde_bc_fcn bc_f = nullptr;

    // First step: sizes, break points, the block-layout values y and the
    // starting u_t from option 11151 (zeros without it).
    template <class T>
    void start(const T *xb, const T *block, double tend) {
        const auto n = static_cast<std::size_t>(np * nx);
        x_.assign(xb, xb + nx);
        // Three-point weights of u_x and u_xx at each interior point.
        coef_.assign(static_cast<std::size_t>(6 * nx), 0.0);
        // The two end points have no neighbour on one side; their weights stay zero and are not
        // read, because eval uses one-sided formulas there.
        for (int64_t j = 1; j < nx - 1; ++j) {
            const double h1 = x_[static_cast<std::size_t>(j)] - x_[static_cast<std::size_t>(j - 1)];
            const double h2 = x_[static_cast<std::size_t>(j + 1)] - x_[static_cast<std::size_t>(j)];
            double *c = &coef_[static_cast<std::size_t>(6 * j)];
            // With h1 = 1 and h2 = 2 the u_x weights are -2/3, 1/2, 1/6 and the u_xx weights 2/3,
            // -1, 1/3. Each set sums to zero, so a constant has no derivative. Equal spacing 0.1
            // gives -5, 0, 5 and 100, -200, 100.
            c[0] = -h2 / (h1 * (h1 + h2)), c[1] = (h2 - h1) / (h1 * h2), c[2] = h1 / (h2 * (h1 + h2));
            c[3] = 2 / (h1 * (h1 + h2)), c[4] = -2 / (h1 * h2), c[5] = 2 / (h2 * (h1 + h2));
        }
        if (SUNContext_Create(nullptr, &ctx_) != 0) throw std::bad_alloc();
        y_ = N_VNew_Serial(static_cast<sunindextype>(n), ctx_);
        yp_ = N_VNew_Serial(static_cast<sunindextype>(n), ctx_);
        id_ = N_VNew_Serial(static_cast<sunindextype>(n), ctx_);
        if (!y_ || !yp_ || !id_) throw std::bad_alloc();
        double *y = N_VGetArrayPointer(y_), *yp = N_VGetArrayPointer(yp_), *id = N_VGetArrayPointer(id_);
        const T *d = static_cast<const T *>(deriv_);
        for (int64_t i = 0; i < np; ++i)
            for (int64_t j = 0; j < nx; ++j) {
                // The caller stores component after component, the solver point after point, which
                // keeps the Jacobian banded. With np = 2 and nx = 5, component 1 at point 3 is
                // solver entry 7 and caller entry 8.
                const auto p = static_cast<std::size_t>(j * np + i), b = static_cast<std::size_t>(i * nx + j);
                y[p] = static_cast<double>(block[b]);
                yp[p] = d ? static_cast<double>(d[b]) : 0.0;
                // IDA reads 1 as a differential unknown and 0 as an algebraic one. The end points
                // are algebraic, since their rows hold boundary conditions without u_t.
                id[p] = j == 0 || j == nx - 1 ? 0.0 : 1.0;
            }
        // Room for u, u_x, u_xx and the result of one point, np values each, as ut divides it.
        work_.assign(static_cast<std::size_t>(4 * np), 0.0);
        fwork_.assign(static_cast<std::size_t>(7 * np), 0.0f);
        // Coefficients kept from another time or set of break points must not be taken for current
        // ones.
        for (auto &c : cache_) c.valid = false;
        mem_ = IDACreate(ctx_);
        if (!mem_) throw std::bad_alloc();
        check(IDASetErrHandlerFn(mem_, quiet, nullptr));
        check(IDAInit(mem_, residual, t, y_, yp_));
        // residual casts this pointer back to State, so it has to be set before IDACalcIC makes
        // the first residual call.
        check(IDASetUserData(mem_, this));
        // The one tolerance serves as both the relative and the absolute one, for all unknowns
        // alike.
        check(IDASStolerances(mem_, tol_, tol_));
        // IDACalcIC needs the marks in id_ to know which values it may change and which
        // derivatives it has to find.
        check(IDASetId(mem_, id_));
        check(IDASetMaxNumSteps(mem_, kMaxSteps));
        // A step size of zero means none was given, and IDA then picks its own first step.
        if (h0_ > 0) check(IDASetInitStep(mem_, h0_));
        // Half-bandwidth on each side of the diagonal. A boundary row reaches the same component
        // two points away, an offset of 2 np; an interior row reaches any component of the
        // neighbouring points, at most 2 np - 1. For np = 2 the band is 4 each way.
        const sunindextype band = static_cast<sunindextype>(2 * np);
        a_ = SUNBandMatrix(static_cast<sunindextype>(n), band, band, ctx_);
        if (!a_) throw std::bad_alloc();
        ls_ = SUNLinSol_Band(y_, a_, ctx_);
        if (!ls_) throw std::bad_alloc();
        check(IDASetLinearSolver(mem_, ls_, a_));
        // Consistent values: the boundary values and every u_t from the
        // interior values, u_t's given values the starting guess.
        const int flag = IDACalcIC(mem_, IDA_YA_YDP_INIT, tend);
        // An exception kept by residual is the real cause and goes first. The general message is
        // for failures found by IDA itself.
        if (flag < 0) {
            rethrow_pending();
            raise(H, NUMLIB_FATAL, NUMLIB_MATH_INTEGRATION_HALTED_3,
                  "No consistent initial values were found at t = %.17g (%s).", t, flag_name(flag));
            throw Halt{};
        }
        // IDACalcIC keeps its corrected values inside the integrator; this copies them out so that
        // write can return them.
        check(IDAGetConsistentIC(mem_, y_, yp_));
    }

    // Advances to tend; t, y and u_t as reached also when it throws.
    void advance(double tend) {
        // Keeps the integrator from stepping past tend, where the callbacks might not be defined.
        // It is set in each call because tend changes.
        check(IDASetStopTime(mem_, tend));
        double tret = t;
        const int flag = IDASolve(mem_, tend, &tret, y_, yp_, IDA_NORMAL);
        // On success t becomes exactly tend, so the next call's comparison with the caller's time
        // holds. On failure it is the time IDA reported.
        t = flag >= 0 ? tend : tret;
        if (flag >= 0) return;
        rethrow_pending();
        raise(H, NUMLIB_FATAL, NUMLIB_MATH_INTEGRATION_HALTED_3, "The integration halted at t = %.17g (%s).", t,
              flag_name(flag));
        throw Halt{};
    }

    // Values and u_t into the caller's block layout.
    template <class T>
    void write(T *block) const {
        // If start failed before the vectors were made there is nothing to copy, and the caller's
        // block stays as it was.
        if (!y_) return;
        const double *y = N_VGetArrayPointer(y_), *yp = N_VGetArrayPointer(yp_);
        // The derivative array belongs to the caller. start reads it and each write stores into
        // it, so it must stay valid as long as step calls are made with this handle.
        T *d = static_cast<T *>(deriv_);
        for (int64_t i = 0; i < np; ++i)
            for (int64_t j = 0; j < nx; ++j) {
                const auto p = static_cast<std::size_t>(j * np + i), b = static_cast<std::size_t>(i * nx + j);
                block[b] = static_cast<T>(y[p]);
                if (d) d[b] = static_cast<T>(yp[p]);
            }
    }

    bool same_breaks(const double *xb) const {
        for (int64_t j = 0; j < nx; ++j)
            if (xb[j] != x_[static_cast<std::size_t>(j)]) return false;
        return true;
    }

private:
    // The boundary coefficients of one end at the last time asked for. They depend on x and t but
    // not on u, so one set serves all residuals at the same time.
    struct Cache {
        bool valid;
        double t;
        std::vector<double> abg;  // alpha, beta, gamma
    };

    // Passes zero and positive flags, which are success or warnings in IDA, and turns a lack of
    // memory into bad_alloc so that it is not reported as a bad setting.
    void check(int flag) {
        if (flag >= 0) return;
        if (flag == IDA_MEM_FAIL) throw std::bad_alloc();
        terminal(H, NUMLIB_MATH_MAJOR_VIOLATION, "The integrator refused its set-up (%s).", flag_name(flag));
    }

    // Hands on the exception that residual stored while IDA's frames were on the stack, and does
    // nothing if there is none. The member is cleared first, so a later call cannot throw it
    // again.
    void rethrow_pending() {
        if (!pending_) return;
        std::exception_ptr e = pending_;
        pending_ = nullptr;
        std::rethrow_exception(e);
    }

    // alpha, beta, gamma at one end (0: the first break point, 1: the last).
    const double *boundary(int end, double at) {
        Cache &c = cache_[end];
        // Difference quotients for the Jacobian call the residual many times at one t. The exact
        // comparison lets those calls share a single call of the user's function per end.
        if (c.valid && c.t == at) return c.abg.data();
        // Marked invalid until the end of the method: if the user's function throws or the check
        // below fails, half-filled coefficients are not reused.
        c.valid = false;
        // Zeros first, so a component the callback leaves unset reaches the alpha and beta check
        // as zero instead of as an old value.
        c.abg.assign(static_cast<std::size_t>(3 * np), 0.0);
        const double x = x_[end == 0 ? 0 : static_cast<std::size_t>(nx - 1)];
        double *a = c.abg.data(), *b = a + np, *g = b + np;
        if (bc_d) {
            call_user([&] { bc_d(np, a, b, g, x, at); });
        } else {
            // The float callback writes to fwork_, and the results are widened into the cache. ut
            // uses the same buffer from its start, so nothing in it may be expected to outlast a
            // call.
            float *fa = fwork_.data(), *fb = fa + np, *fg = fb + np;
            std::fill(fa, fa + 3 * np, 0.0f);
            call_user([&] { bc_f(np, fa, fb, fg, static_cast<float>(x), static_cast<float>(at)); });
            for (int64_t k = 0; k < 3 * np; ++k) a[k] = static_cast<double>(fa[k]);
        }
        // With both coefficients zero the row would not contain u at all, and the system matrix
        // would be singular. The condition is raised here, and Halt ends the integration through
        // pending_.
        for (int64_t i = 0; i < np; ++i)
            if (a[i] == 0 && b[i] == 0) {
                raise(H, NUMLIB_FATAL, NUMLIB_MATH_BOUNDARY_COND_ERROR,
                      "At x = %.17g, t = %.17g the boundary coefficients alpha and beta of component %lld are both "
                      "zero.",
                      x, at, static_cast<long long>(i));
                throw Halt{};
            }
        c.t = at;
        c.valid = true;
        return c.abg.data();
    }

    // u_t at interior point j into ut (np values).
    void ut(int64_t j, double at, const double *y, double *out) {
        const double *c = &coef_[static_cast<std::size_t>(6 * j)];
        const double a1 = c[0], a2 = c[1], a3 = c[2], b1 = c[3], b2 = c[4], b3 = c[5];
        // Points j - 1, j and j + 1, each a run of np values. j must therefore be an interior
        // point, which the loop in eval ensures.
        const double *um = y + (j - 1) * np, *u0 = y + j * np, *up = y + (j + 1) * np;
        double *u = work_.data(), *ux = u + np, *uxx = ux + np, *res = uxx + np;
        for (int64_t i = 0; i < np; ++i) {
            // The callback gets a copy of u, so writing to its arguments cannot change IDA's
            // vector. The result starts at zero for components it does not set.
            u[i] = u0[i];
            ux[i] = a1 * um[i] + a2 * u0[i] + a3 * up[i];
            uxx[i] = b1 * um[i] + b2 * u0[i] + b3 * up[i];
            res[i] = 0;
        }
        const double x = x_[static_cast<std::size_t>(j)];
        // The pair that is not null decides the precision; step sets one pair and clears the other
        // before any integration.
        if (ut_d) {
            call_user([&] { ut_d(np, x, at, u, ux, uxx, res); });
            std::memcpy(out, res, static_cast<std::size_t>(np) * sizeof(double));
            return;
        }
        // Same layout as work_, narrowed for the float callback. Differences were formed in double
        // first, so float rounding does not enter the subtraction of neighbouring values.
        float *fu = fwork_.data(), *fux = fu + np, *fuxx = fux + np, *fres = fuxx + np;
        for (int64_t i = 0; i < np; ++i)
            fu[i] = static_cast<float>(u[i]), fux[i] = static_cast<float>(ux[i]),
            fuxx[i] = static_cast<float>(uxx[i]), fres[i] = 0;
        call_user([&] { ut_f(np, static_cast<float>(x), static_cast<float>(at), fu, fux, fuxx, fres); });
        for (int64_t i = 0; i < np; ++i) out[i] = static_cast<double>(fres[i]);
    }

    // Fills the residual r that IDA drives to zero: algebraic rows for the first and last point,
    // then u_t minus the user's right-hand side at each interior point.
    void eval(double at, const double *y, const double *yp, double *r) {
        // Boundary rows: alpha u + beta u_x - gamma, u_x one-sided.
        for (int end = 0; end < 2; ++end) {
            const double *abg = boundary(end, at);
            const int64_t n = nx;
            double c0, c1, c2;
            int64_t j0, j1, j2;
            if (end == 0) {
                const double h1 = x_[1] - x_[0], h2 = x_[2] - x_[1];
                // Second-order one-sided weights from the three nearest points. With both spacings
                // 1 they are -3/2, 2 and -1/2; the other end has the mirror image 3/2, -2 and 1/2.
                c0 = -(2 * h1 + h2) / (h1 * (h1 + h2)), c1 = (h1 + h2) / (h1 * h2), c2 = -h1 / (h2 * (h1 + h2));
                j0 = 0, j1 = 1, j2 = 2;
            } else {
                const double h1 = x_[static_cast<std::size_t>(n - 2)] - x_[static_cast<std::size_t>(n - 3)];
                const double h2 = x_[static_cast<std::size_t>(n - 1)] - x_[static_cast<std::size_t>(n - 2)];
                c0 = (2 * h2 + h1) / (h2 * (h1 + h2)), c1 = -(h1 + h2) / (h1 * h2), c2 = h2 / (h1 * (h1 + h2));
                j0 = n - 1, j1 = n - 2, j2 = n - 3;
            }
            for (int64_t i = 0; i < np; ++i) {
                const double u = y[j0 * np + i];
                const double ux = c0 * u + c1 * y[j1 * np + i] + c2 * y[j2 * np + i];
                // A fixed value u = 3 is alpha = 1, beta = 0, gamma = 3, which leaves the row u -
                // 3. yp does not occur here, in line with the zeros in id_.
                r[j0 * np + i] = abg[i] * u + abg[np + i] * ux - abg[2 * np + i];
            }
        }
        for (int64_t j = 1; j < nx - 1; ++j) {
            double *rj = r + j * np;
            // ut first stores the right-hand side in the residual's own row; the loop after it
            // replaces that by yp minus the stored value.
            ut(j, at, y, rj);
            for (int64_t i = 0; i < np; ++i) rj[i] = yp[j * np + i] - rj[i];
        }
    }

    // The plain function IDA calls. A C++ exception must not pass through C frames, so it is
    // parked in pending_ and -1, an unrecoverable failure to IDA, is returned. start and advance
    // rethrow it once IDA has come back.
    static int residual(double at, N_Vector yy, N_Vector yp, N_Vector rr, void *user) {
        auto *s = static_cast<State *>(user);
        try {
            s->eval(at, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), N_VGetArrayPointer(rr));
            return 0;
        } catch (...) {
            // A stop request, a raised condition or an error: IDA ends.
            s->pending_ = std::current_exception();
            return -1;
        }
    }

    double tol_, h0_;
    void *deriv_;
    std::vector<double> x_, coef_, work_;
    std::vector<float> fwork_;
    Cache cache_[2] = {{false, 0, {}}, {false, 0, {}}};
    SUNContext ctx_ = nullptr;
    N_Vector y_ = nullptr, yp_ = nullptr, id_ = nullptr;
    SUNMatrix a_ = nullptr;
    SUNLinearSolver ls_ = nullptr;
    void *mem_ = nullptr;
    // Empty except between a failed residual call and the rethrow_pending that follows it.
    std::exception_ptr pending_;
};

// The states set up and not yet released, in both precisions. A handle is looked up here by its
// address, so a stale pointer is recognised without being read.
std::unordered_set<State *> &live() {
    static std::unordered_set<State *> set;
    return set;
}

// The membership test has to come before s->dbl, because an unknown or released handle may not be
// dereferenced. Null, unknown and wrong-precision handles all give null.
State *find(void *handle, bool dbl) {
    auto *s = static_cast<State *>(handle);
    if (!handle || !live().count(s) || s->dbl != dbl) return nullptr;
    return s;
}

void manager(bool dbl, const char *entry, int64_t task, va_list ap) {
    if (task == NUMLIB_PDE_RELEASE) {
        // No level: the held error of the last call stays as it was.
        void **handle = va_arg(ap, void **);
        // Release accepts a null address, a null handle and a handle that is not live, and does
        // nothing for them. Releasing a second copy of the same handle therefore ends here too.
        if (!handle || !*handle) return;
        State *s = find(*handle, dbl);
        if (!s) return;
        // Removed from the set before it is deleted, so the set holds no address of a destroyed
        // state.
        live().erase(s);
        delete s;
        *handle = nullptr;
        return;
    }
    run_entry_void(H, entry, [&] {
        if (task != NUMLIB_PDE_SET_UP)
            terminal(H, NUMLIB_MATH_IDO_OUT_OF_RANGE, "The task is %lld; it must be 1 (set up) or 3 (release).",
                     static_cast<long long>(task));
        // The caller's handle is set to null before the options are read. If a later check fails
        // it stays null and does not keep an old or undefined address.
        void **handle = va_arg(ap, void **);
        if (!handle) terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The address of the state handle is null.");
        *handle = nullptr;
        OptionList list;
        list.read(H, entry, 2, std::nullopt, ap, kOptions);
        // Values used when the option is absent. An h0 of 0 leaves the first step to IDA.
        double tol = 1e-5, h0 = 0;
        void *deriv = nullptr;
        for (const Option &o : list) {
            switch (o.code) {
            case NUMLIB_OPT_PDE_TOL: tol = o.v[0].d; break;
            case NUMLIB_OPT_PDE_HINIT: h0 = o.v[0].d; break;
            case NUMLIB_OPT_PDE_DERIV:
                if (!o.v[0].a)
                    terminal(H, NUMLIB_MATH_OPTIONAL_ARG_NULL_1, "The derivative array of option 11151 is null.");
                deriv = o.v[0].a;
                break;
            }
        }
        // Written as !(tol > 0) so that NaN, which fails every comparison, is refused along with
        // zero and negative values.
        if (!(tol > 0) || !std::isfinite(tol))
            terminal(H, NUMLIB_MATH_TOL_GT_ZERO, "The tolerance is %g; it must be positive.", tol);
        if (!(h0 >= 0) || !std::isfinite(h0))
            terminal(H, NUMLIB_MATH_HINIT_NON_NEG, "The initial step size is %g; it must not be negative.", h0);
        auto state = std::make_unique<State>(dbl, tol, h0, deriv);
        // Inserted while the unique_ptr still owns the state: if the insertion throws, the state
        // is freed and the caller gets no handle. Ownership passes to the handle only after that.
        live().insert(state.get());
        *handle = state.release();
    });
}

// One step call for either precision: check the arguments, start the state if needed, advance to
// tend, and write the values and time back. Checks that fail leave y and *t untouched; a failure
// during integration writes back what was reached.
template <class T, class Ut, class Bc>
void step(const char *entry, int64_t npdes, T *t, int64_t nx, T *xbreak, T *y, void *handle, T tend, Ut ut, Bc bc) {
    constexpr bool dbl = std::is_same_v<T, double>;
    run_entry_void(H, entry, [&] {
        State *s = find(handle, dbl);
        if (!s)
            terminal(H, NUMLIB_MATH_MAJOR_VIOLATION,
                     "The state handle was not set up by the manager of %s, or it has been released.", entry);
        if (!t || !y || !xbreak || !ut || !bc)
            terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "t, the break points, y or a function is null.");
        if (!std::isfinite(static_cast<double>(*t)) || !std::isfinite(static_cast<double>(tend)))
            terminal(H, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The times %g and %g must be finite.",
                     static_cast<double>(*t), static_cast<double>(tend));
        // Until start has succeeded the sizes, break points and time are taken from the arguments
        // and checked in full. Afterwards the state's own copies count and the arguments only have
        // to agree with them.
        if (!s->started) {
            if (npdes < 1)
                terminal(H, NUMLIB_MATH_NPDES_GTE_ONE, "npdes is %lld; it must be at least 1.",
                         static_cast<long long>(npdes));
            if (nx < 1)
                terminal(H, NUMLIB_MATH_NX_GTE_ONE, "nx is %lld; it must be at least 1.", static_cast<long long>(nx));
            if (nx < 3)
                terminal(H, NUMLIB_MATH_GRID_SIZE_ERROR,
                         "nx is %lld; the three-point differences need at least 3 break points.",
                         static_cast<long long>(nx));
            int64_t n = 0;
            // The product is formed with an overflow test and limited to 2^31 - 1 unknowns. 50000
            // x 50000 = 2500000000 exceeds 2147483647 and is refused.
            if (__builtin_mul_overflow(npdes, nx, &n) || n > (int64_t{1} << 31) - 1)
                terminal(H, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "npdes x nx = %lld x %lld is too large.",
                         static_cast<long long>(npdes), static_cast<long long>(nx));
            // Strict increase keeps the spacings positive, and they are divisors in all difference
            // weights. The negated comparison also catches equal neighbours.
            for (int64_t j = 0; j < nx; ++j)
                if (!std::isfinite(static_cast<double>(xbreak[j])) || (j > 0 && !(xbreak[j] > xbreak[j - 1])))
                    terminal(H, NUMLIB_MATH_XBREAK_INCREASING,
                             "The break points must be finite and strictly increasing; break point %lld is %g after "
                             "%g.",
                             static_cast<long long>(j), static_cast<double>(xbreak[j]),
                             static_cast<double>(j > 0 ? xbreak[j - 1] : xbreak[j]));
            s->np = npdes, s->nx = nx, s->t = static_cast<double>(*t);
        } else {
            if (npdes != s->np || nx != s->nx)
                terminal(H, NUMLIB_MATH_MAJOR_ERROR,
                         "npdes and nx are %lld and %lld; the integration started with %lld and %lld.",
                         static_cast<long long>(npdes), static_cast<long long>(nx), static_cast<long long>(s->np),
                         static_cast<long long>(s->nx));
            // Compared in the caller's type: a float caller holds the rounded time, which may
            // differ from the double in the state after an integration stopped between two
            // representable floats.
            if (*t != static_cast<T>(s->t))
                terminal(H, NUMLIB_MATH_T_CHANGED, "The time %.17g differs from %.17g, where the integration stands.",
                         static_cast<double>(*t), s->t);
        }
        // Callbacks are taken anew in each call. The other precision's pair is cleared because ut
        // and boundary choose by testing the double pointers for null.
        if constexpr (dbl)
            s->ut_d = ut, s->bc_d = bc, s->ut_f = nullptr, s->bc_f = nullptr;
        else
            s->ut_f = ut, s->bc_f = bc, s->ut_d = nullptr, s->bc_d = nullptr;
        const double te = static_cast<double>(tend);
        auto write = [&] {
            s->write(y);
            *t = static_cast<T>(s->t);
        };
        try {
            if (!s->started) {
                // The state stays unstarted, so the next call may still bring other sizes, break
                // points or starting values.
                if (te == s->t) return;  // nothing to integrate: y stays as given
                s->start(xbreak, y, te);
                s->started = true;
            }
            // When the call asks for the time already reached, no step is taken and the stored
            // values are written out again.
            if (te != s->t) s->advance(te);
        } catch (const Halt &) {
            // The condition was raised before Halt was thrown, so the call ends normally here,
            // with the values and time reached.
            write();
            return;
        } catch (...) {
            // Other exceptions, such as a stop request from a callback, also leave the caller with
            // the values reached, and then go on to run_entry_void.
            write();
            throw;
        }
        write();
    });
}

}  // namespace

}  // namespace numlib::mol

extern "C" {

// Float manager. A handle made here works with the float step function and the float release
// alone, since find compares the precision.
void imsl_f_pde_method_of_lines_mgr(int64_t task, ...) {
    va_list ap;
    va_start(ap, task);
    numlib::mol::manager(false, "imsl_f_pde_method_of_lines_mgr", task, ap);
    va_end(ap);
}

// Double counterpart; the va_list is opened and closed here, while manager reads from it according
// to the task.
void imsl_d_pde_method_of_lines_mgr(int64_t task, ...) {
    va_list ap;
    va_start(ap, task);
    numlib::mol::manager(true, "imsl_d_pde_method_of_lines_mgr", task, ap);
    va_end(ap);
}

// The element type of t, y and tend selects the template instance, which in turn looks for a
// handle of the same precision.
void imsl_f_pde_method_of_lines(int64_t npdes, float *t, int64_t nx, float *xbreak, float *y, void *state, float tend,
                                imsl_f_pde_ut_fcn fcn_ut, imsl_f_pde_bc_fcn fcn_bc) {
    numlib::mol::step("imsl_f_pde_method_of_lines", npdes, t, nx, xbreak, y, state, tend, fcn_ut, fcn_bc);
}

void imsl_d_pde_method_of_lines(int64_t npdes, double *t, int64_t nx, double *xbreak, double *y, void *state,
                                double tend, imsl_d_pde_ut_fcn fcn_ut, imsl_d_pde_bc_fcn fcn_bc) {
    numlib::mol::step("imsl_d_pde_method_of_lines", npdes, t, nx, xbreak, y, state, tend, fcn_ut, fcn_bc);
}

// Number of states set up and not yet released, float and double together; it returns to zero when
// each handle has been released.
int64_t numlib_pde_live_states(void) { return static_cast<int64_t>(numlib::mol::live().size()); }

}  // extern "C"
