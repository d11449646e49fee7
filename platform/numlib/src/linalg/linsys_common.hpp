// Shared pieces of the dense linear-system entries: the request read from an
// option list, null checks, handed-out results and the matrix copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include <numlib/linsys.h>

#include "errors.hpp"
#include "linsys_lapack.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib::linsys {

using namespace numlib::lapack;

// What an option list of the factor-and-solve entries asks for.
struct Request {
    bool transpose = false;
    bool factor_only = false;
    bool solve_only = false;
    bool inverse_only = false;
    bool factor = false;  // 10151
    void *aux = nullptr;  // LU pivots, QR auxiliary array
    void *fac = nullptr;
    void *inverse = nullptr;
    void *x = nullptr;
    void *cond = nullptr;
    void *tol = nullptr;
    void *rank = nullptr;
    void *pivot = nullptr;  // QR 10171
    bool pivot_given = false;
    void *residual = nullptr;
    void *q = nullptr;
    void *u = nullptr;
    void *v = nullptr;
    bool rank_given = false;
};

// An address that must not be null: terminal REQ_ARGUMENT_IS_NULL.
inline void need(const void *p, const char *entry, const char *what) {
    if (!p)
        terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "%s: the %s is a null address.", entry, what);
}

inline Request read_request(const OptionList &opts, const char *entry) {
    Request r;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_LS_TRANSPOSE: r.transpose = true; break;
        case NUMLIB_LS_FACTOR_ONLY: r.factor_only = true; break;
        case NUMLIB_LS_SOLVE_ONLY: r.solve_only = true; break;
        case NUMLIB_LS_INVERSE_ONLY: r.inverse_only = true; break;
        case NUMLIB_LS_FACTOR_USER:
            r.factor = true;
            if (o.n == 2) {
                r.aux = o.v[0].a;
                r.fac = o.v[1].a;
                need(r.aux, entry, "first array of the factorization");
            } else {
                r.fac = o.v[0].a;
            }
            need(r.fac, entry, "factor");
            break;
        case NUMLIB_LS_INVERSE_USER: r.inverse = o.v[0].a; need(r.inverse, entry, "inverse's array"); break;
        case NUMLIB_LS_RETURN_USER: r.x = o.v[0].a; need(r.x, entry, "result's array"); break;
        case NUMLIB_LS_CONDITION: r.cond = o.v[0].a; need(r.cond, entry, "condition number's address"); break;
        case NUMLIB_LS_NONNEG_TOL: r.tol = o.v[0].a; break;
        case NUMLIB_LS_QR_RANK:
        case NUMLIB_LS_SVD_RANK:
            r.tol = o.v[0].a;
            r.rank = o.v[1].a;
            r.rank_given = true;
            break;
        case NUMLIB_LS_PIVOT: r.pivot = o.v[0].a; r.pivot_given = true; need(r.pivot, entry, "pivot array"); break;
        case NUMLIB_LS_RESIDUAL: r.residual = o.v[0].a; need(r.residual, entry, "residual's array"); break;
        case NUMLIB_LS_Q_USER: r.q = o.v[0].a; need(r.q, entry, "array of Q"); break;
        case NUMLIB_LS_U_USER: r.u = o.v[0].a; need(r.u, entry, "array of U"); break;
        case NUMLIB_LS_V_USER: r.v = o.v[0].a; need(r.v, entry, "array of V"); break;
        default: break;
        }
    }
    if (r.solve_only && !r.factor)
        terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL,
                 "%s: solving with a given factorization needs the factorization (option 10151).", entry);
    return r;
}

// A result block handed out to the caller, taken back if the entry fails
// before returning it.
template <class T>
class Result {
public:
    Result() = default;
    explicit Result(std::size_t n) : p_(static_cast<T *>(hand_out((n > 0 ? n : 1) * sizeof(T)))) {}
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    Result &operator=(Result &&o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Result() {
        if (p_) take_back(p_);
    }
    T *get() const { return p_; }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T *p_ = nullptr;
};

// The caller's array, or a block handed out.
template <class T>
T *user_or(void *user, Result<T> &own, std::size_t n) {
    if (user) return static_cast<T *>(user);
    own = Result<T>(n);
    return own.get();
}

template <class T>
void assign(T *dst, const T *src, std::size_t n) {
    if (dst != src) std::memmove(dst, src, n * sizeof(T));
}

template <class T>
void conjugate(T *x, std::size_t n) {
    if constexpr (is_complex_v<T>)
        for (std::size_t i = 0; i < n; ++i) x[i] = std::conj(x[i]);
}

template <class R>
constexpr R eps() {
    return std::numeric_limits<R>::epsilon();
}

// Reports the reciprocal condition rc: a warning below the machine epsilon,
// and the condition number into *cond when asked for.
template <class R>
inline void report_condition(R rc, void *cond) {
    if (rc < eps<R>())
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_ILL_CONDITIONED,
              "The matrix is too ill-conditioned for the solution to be accurate: its reciprocal 1-norm condition "
              "number is estimated at %g.",
              static_cast<double>(rc));
    if (cond) *static_cast<R *>(cond) = rc > 0 ? R(1) / rc : std::numeric_limits<R>::infinity();
}

// The tolerance at an address (read in the entry's precision), or a default.
template <class R>
R tolerance(const void *p, R fallback) {
    return p ? *static_cast<const R *>(p) : fallback;
}

}  // namespace numlib::linsys
