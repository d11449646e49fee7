// Adams-Gear: SUNDIALS CVODE (Adams or BDF) with fixed-point iteration, a
// dense Newton iteration (the user's Jacobian or difference quotients) or
// the diagonal approximation.
#include <cvode/cvode.h>
#include <cvode/cvode_diag.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

#include <cmath>
#include <cstring>
#include <new>

#include "ode.hpp"

namespace numlib::ode {

namespace {

const Half H = Half::Math;

const char *flag_name(int flag) {
    switch (flag) {
    case CV_TOO_MUCH_WORK: return "CV_TOO_MUCH_WORK";
    case CV_TOO_MUCH_ACC: return "CV_TOO_MUCH_ACC";
    case CV_ERR_FAILURE: return "CV_ERR_FAILURE";
    case CV_CONV_FAILURE: return "CV_CONV_FAILURE";
    case CV_LINIT_FAIL: return "CV_LINIT_FAIL";
    case CV_LSETUP_FAIL: return "CV_LSETUP_FAIL";
    case CV_LSOLVE_FAIL: return "CV_LSOLVE_FAIL";
    case CV_RHSFUNC_FAIL: return "CV_RHSFUNC_FAIL";
    case CV_FIRST_RHSFUNC_ERR: return "CV_FIRST_RHSFUNC_ERR";
    case CV_REPTD_RHSFUNC_ERR: return "CV_REPTD_RHSFUNC_ERR";
    case CV_UNREC_RHSFUNC_ERR: return "CV_UNREC_RHSFUNC_ERR";
    case CV_NLS_INIT_FAIL: return "CV_NLS_INIT_FAIL";
    case CV_NLS_SETUP_FAIL: return "CV_NLS_SETUP_FAIL";
    case CV_NLS_FAIL: return "CV_NLS_FAIL";
    case CV_MEM_FAIL: return "CV_MEM_FAIL";
    case CV_MEM_NULL: return "CV_MEM_NULL";
    case CV_ILL_INPUT: return "CV_ILL_INPUT";
    case CV_NO_MALLOC: return "CV_NO_MALLOC";
    case CV_TOO_CLOSE: return "CV_TOO_CLOSE";
    case CV_VECTOROP_ERR: return "CV_VECTOROP_ERR";
    default: return "CV_UNRECOGNIZED_ERR";
    }
}

// CVODE prints nothing; its return flags are reported by name.
void quiet(int, const char *, const char *, char *, void *) {}

class AdamsGear final : public State {
public:
    AdamsGear(bool dbl, const Settings &s) : State(Method::AdamsGear, dbl, s) {}

    ~AdamsGear() override {
        if (mem_) CVodeFree(&mem_);
        if (nls_) SUNNonlinSolFree(nls_);
        if (ls_) SUNLinSolFree(ls_);
        if (a_) SUNMatDestroy(a_);
        if (v_) N_VDestroy(v_);
        if (ctx_) SUNContext_Free(&ctx_);
    }

    void start() override {
        const sunindextype n = static_cast<sunindextype>(neq);
        if (SUNContext_Create(nullptr, &ctx_) != 0) throw std::bad_alloc();
        v_ = N_VNew_Serial(n, ctx_);
        if (!v_) throw std::bad_alloc();
        std::memcpy(N_VGetArrayPointer(v_), y.data(), y.size() * sizeof(double));
        mem_ = CVodeCreate(set.method == 1 ? CV_ADAMS : CV_BDF, ctx_);
        if (!mem_) throw std::bad_alloc();
        check(CVodeSetErrHandlerFn(mem_, quiet, nullptr));
        check(CVodeInit(mem_, rhs, t, v_));
        check(CVodeSetUserData(mem_, this));
        check(CVodeWFtolerances(mem_, weights));
        check(CVodeSetMaxNumSteps(mem_, static_cast<long>(set.max_steps)));
        check(CVodeSetMaxOrd(mem_, set.max_order));
        check(CVodeSetMinStep(mem_, set.hmin));
        check(CVodeSetMaxStep(mem_, set.hmax));
        switch (set.iteration) {
        case 1:
            nls_ = SUNNonlinSol_FixedPoint(v_, 0, ctx_);
            if (!nls_) throw std::bad_alloc();
            check(CVodeSetNonlinearSolver(mem_, nls_));
            break;
        case 2:
        case 3: {
            std::size_t bytes;
            if (__builtin_mul_overflow(static_cast<std::size_t>(n), static_cast<std::size_t>(n), &bytes) ||
                __builtin_mul_overflow(bytes, sizeof(double), &bytes) || bytes > (std::size_t{1} << 40))
                terminal(H, NUMLIB_MATH_OUT_OF_MEMORY,
                         "A dense iteration matrix of %lld equations does not fit in memory.",
                         static_cast<long long>(neq));
            a_ = SUNDenseMatrix(n, n, ctx_);
            if (!a_) throw std::bad_alloc();
            ls_ = SUNLinSol_Dense(v_, a_, ctx_);
            if (!ls_) throw std::bad_alloc();
            check(CVodeSetLinearSolver(mem_, ls_, a_));
            if (set.iteration == 2) check(CVodeSetJacFn(mem_, jac));
            break;
        }
        default:
            check(CVDiag(mem_));
            break;
        }
        dir_ = 0;
    }

    void advance() override {
        const int dir = call_dir;
        bool fresh = dir_ == 0;
        if (dir_ != 0 && dir != dir_) {
            // A new direction restarts the history from where it stands.
            std::memcpy(N_VGetArrayPointer(v_), y.data(), y.size() * sizeof(double));
            check(CVodeReInit(mem_, t, v_));
            fresh = true;
        }
        dir_ = dir;
        if (fresh) check(CVodeSetInitStep(mem_, set.h0 > 0 ? dir * std::min(set.h0, std::fabs(tend - t)) : 0.0));
        check(CVodeSetStopTime(mem_, tend));
        long nst0 = 0, nje0 = 0;
        CVodeGetNumSteps(mem_, &nst0);
        jacobian_count(&nje0);
        double tret = t;
        const int flag = CVode(mem_, tend, v_, &tret, CV_NORMAL);
        long nst1 = 0, nje1 = 0;
        CVodeGetNumSteps(mem_, &nst1);
        jacobian_count(&nje1);
        steps += nst1 - nst0;
        jacobians += nje1 - nje0;
        if (flag == CV_TOO_CLOSE) {
            // tend lies within rounding of t: nothing to integrate.
            t = tend;
            return;
        }
        t = tret;
        std::memcpy(y.data(), N_VGetArrayPointer(v_), y.size() * sizeof(double));
        if (flag >= 0) {
            t = tend;
            return;
        }
        if (pending_) {
            std::exception_ptr e = pending_;
            pending_ = nullptr;
            std::rethrow_exception(e);
        }
        report(flag);
    }

private:
    void jacobian_count(long *n) {
        if (set.iteration == 2 || set.iteration == 3)
            CVodeGetNumJacEvals(mem_, n);
        else if (set.iteration == 4)
            CVodeGetNumLinSolvSetups(mem_, n);
    }

    void check(int flag) {
        if (flag == CV_SUCCESS) return;
        if (flag == CV_MEM_FAIL) throw std::bad_alloc();
        terminal(H, NUMLIB_MATH_MAJOR_VIOLATION, "The integrator refused its set-up (%s).", flag_name(flag));
    }

    void report(int flag) {
        switch (flag) {
        case CV_TOO_MUCH_WORK:
            raise(H, NUMLIB_FATAL, NUMLIB_MATH_ODE_TOO_MANY_STEPS,
                  "%lld steps were taken in this step call, the largest number allowed, reaching t = %.17g.",
                  static_cast<long long>(set.max_steps), t);
            return;
        case CV_TOO_MUCH_ACC:
            raise(H, NUMLIB_FATAL, NUMLIB_MATH_TOL_TOO_SMALL_OR_STIFF,
                  "At t = %.17g the tolerance %g asks for more accuracy than the precision allows.", t, set.tol);
            return;
        case CV_ERR_FAILURE:
            raise(H, NUMLIB_FATAL, NUMLIB_MATH_REPEATED_ERR_TEST_FAILURE,
                  "At t = %.17g the error test failed repeatedly, or at the smallest step size.", t);
            return;
        case CV_MEM_FAIL:
            throw std::bad_alloc();
        default:
            raise(H, NUMLIB_FATAL, NUMLIB_MATH_ODE_FAIL, "The integration failed at t = %.17g (%s).", t,
                  flag_name(flag));
            return;
        }
    }

    static int rhs(double at, N_Vector yy, N_Vector yp, void *user) {
        auto *s = static_cast<AdamsGear *>(user);
        try {
            s->eval(at, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp));
            return 0;
        } catch (...) {
            // A stop request, the evaluation limit or an error: CVODE ends.
            s->pending_ = std::current_exception();
            return -1;
        }
    }

    static int jac(double at, N_Vector yy, N_Vector fy, SUNMatrix j, void *user, N_Vector, N_Vector, N_Vector) {
        auto *s = static_cast<AdamsGear *>(user);
        try {
            s->jacobian_dense(at, N_VGetArrayPointer(yy), N_VGetArrayPointer(fy), SUNDenseMatrix_Data(j));
            return 0;
        } catch (...) {
            s->pending_ = std::current_exception();
            return -1;
        }
    }

    // Weights 1 / (tol s_i) of CVODE's weighted RMS norm.
    static int weights(N_Vector yy, N_Vector w, void *user) {
        auto *s = static_cast<AdamsGear *>(user);
        const double *v = N_VGetArrayPointer(yy);
        double *out = N_VGetArrayPointer(w);
        s->tolerances(v, nullptr, out);
        for (int64_t i = 0; i < s->neq; ++i) {
            if (!(out[i] > 0) || !std::isfinite(out[i])) return -1;
            out[i] = 1 / out[i];
        }
        return 0;
    }

    SUNContext ctx_ = nullptr;
    N_Vector v_ = nullptr;
    void *mem_ = nullptr;
    SUNMatrix a_ = nullptr;
    SUNLinearSolver ls_ = nullptr;
    SUNNonlinearSolver nls_ = nullptr;
    std::exception_ptr pending_;
    int dir_ = 0;
};

}  // namespace

std::unique_ptr<State> make_adams_gear(bool dbl, const Settings &s) { return std::make_unique<AdamsGear>(dbl, s); }

}  // namespace numlib::ode
