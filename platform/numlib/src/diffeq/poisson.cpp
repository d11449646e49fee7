// Fast Poisson solver on a rectangle: the five-point scheme diagonalised
// along x by the sine, cosine or Fourier transform that fits the x-sides,
// tridiagonal solves along y (cyclic when periodic), and one deferred
// correction step for order 4.
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <numlib/pde.h>
#include <numlib/transforms.h>

#include "errors.hpp"
#include "fft.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib::poisson {

namespace {

const Half H = Half::Math;
using fft::Kind;

// Option 10260 carries the address of the caller's solution array, the other one an integer order;
// the letters match the members run reads.
const OptionRule kOptions[] = {{NUMLIB_OPT_POISSON_ORDER, "i"}, {NUMLIB_OPT_POISSON_RETURN_USER, "a"}};

// One direction: its points, the unknowns among them and the transform
// that diagonalises the second difference on them.
struct Axis {
    // Type 1 fixes the value, type 2 the derivative, and type 3 joins the two ends periodically.
    int lo = 1, hi = 1;  // types at the low and the high end
    int64_t n = 0;       // grid points
    // Unknown number q of the axis is grid point i0 + q; this shift is applied wherever the grid
    // and the solver's arrays meet.
    int64_t i0 = 0, m = 0;  // first unknown, number of unknowns
    double h = 0;
    bool periodic = false;
    Kind fwd = Kind::Dst1, inv = Kind::Dst1;
    std::vector<double> lambda;  // eigenvalues of the second difference times h^2, by mode

    // Derives everything else from the two end types. With 5 points, two fixed ends leave points 1
    // to 3 (m = 3), two derivative ends keep all 5, and a periodic axis keeps points 0 to 3, since
    // the last point repeats the first. The caller must have checked the types and points >= 4.
    void set(int lo_type, int hi_type, int64_t points, double a, double b) {
        lo = lo_type, hi = hi_type, n = points;
        h = (b - a) / static_cast<double>(n - 1);
        periodic = lo == NUMLIB_POISSON_PERIODIC;
        i0 = lo == NUMLIB_POISSON_DIRICHLET ? 1 : 0;
        const int64_t last = periodic ? n - 2 : (hi == NUMLIB_POISSON_DIRICHLET ? n - 2 : n - 1);
        m = last - i0 + 1;
        lambda.resize(static_cast<std::size_t>(m));
        const double pi = 3.14159265358979323846;
        // The order of the eigenvalues must match the order in which the chosen transform stores
        // its modes. Real periodic transforms store cosine and sine pairs, hence (k + 1) / 2: for
        // m = 4 the frequencies are 0, 1, 1, 2 and the eigenvalues 0, -2, -2, -4.
        for (int64_t k = 0; k < m; ++k) {
            double th;
            if (periodic)
                th = 2 * pi * static_cast<double>((k + 1) / 2) / static_cast<double>(m);
            else if (lo == 1 && hi == 1)
                th = pi * static_cast<double>(k + 1) / static_cast<double>(m + 1);
            else if (lo == 2 && hi == 2)
                th = pi * static_cast<double>(k) / static_cast<double>(m - 1);
            else
                th = pi * static_cast<double>(2 * k + 1) / static_cast<double>(2 * m);
            // Equal to 2 cos(th) - 2, but the half-angle form does not lose digits by cancellation
            // when th is small.
            const double s = std::sin(th / 2);
            lambda[static_cast<std::size_t>(k)] = -4 * s * s;
        }
        // The forward kind takes grid values to mode coefficients and the inverse takes them back,
        // up to the factor given by scale(). Mixed ends need a type 3 and type 2 pair, since their
        // transform is not its own inverse.
        if (periodic)
            fwd = Kind::RealForward, inv = Kind::RealBackward;
        else if (lo == 1 && hi == 1)
            fwd = inv = Kind::Dst1;
        else if (lo == 2 && hi == 2)
            fwd = inv = Kind::Dct1;
        else if (lo == 1)
            fwd = Kind::Dst3, inv = Kind::Dst2;  // modes sin((2k+1)(j+1) pi / 2m)
        else
            fwd = Kind::Dct3, inv = Kind::Dct2;  // modes cos((2k+1) j pi / 2m)
    }
    // Weight of point i in the zero mode (Neumann ends count half).
    double weight(int64_t i) const {
        // With derivative conditions at both ends the matrix is not symmetric, as the end rows
        // have a doubled neighbour. Halving the end points gives the left null vector, which the
        // compatibility sum in solve needs.
        if (!periodic && lo == 2 && hi == 2 && (i == 0 || i == n - 1)) return 0.5;
        return 1;
    }
};

// A transform along grid lines. DST-I and DCT-I run two lines at once as
// one complex transform of the odd or even extensions (the first line in
// the real part, the second in the imaginary part); the other kinds apply
// their plan line by line.
class LineTransform {
public:
    // For DST-I of 3 points the extended length is 8, for DCT-I of 5 points it is also 8. Applying
    // either one twice multiplies by that length, so it is the scale.
    LineTransform(Kind kind, int64_t n) : kind_(kind), n_(n) {
        if (kind == Kind::Dst1 || kind == Kind::Dct1) {
            N_ = kind == Kind::Dst1 ? 2 * (n + 1) : 2 * (n - 1);
            scale_ = static_cast<double>(N_);
            work_ = imsl_z_fft_complex_init(N_);
            if (!work_) throw std::bad_alloc();
            z_.resize(static_cast<std::size_t>(2 * N_));
        } else {
            plan_.emplace(kind, n);
            scale_ = plan_->scale();
        }
    }
    // The work array comes from the C transform interface and is returned through its own free
    // function. Copying is disabled because two objects would free the same array.
    ~LineTransform() { imsl_free_allocated_memory(work_); }
    LineTransform(const LineTransform &) = delete;
    LineTransform &operator=(const LineTransform &) = delete;

    // Factor by which a forward and inverse pair enlarges the data. The users of this class divide
    // by it once, after the inverse.
    double scale() const { return scale_; }

    // Lines a and b (b may be null).
    void apply(double *a, double *b) {
        // Overwrites the lines with their transforms. Kinds with a plan handle a and b one after
        // the other; for the rest both go into one complex array of interleaved real and imaginary
        // parts.
        if (plan_) {
            plan_->apply(a);
            if (b) plan_->apply(b);
            return;
        }
        const int64_t n = n_, N = N_;
        double *z = z_.data();
        auto put = [&](int64_t p, double re, double im) { z[2 * p] = re, z[2 * p + 1] = im; };
        auto bv = [&](int64_t j) { return b ? b[j] : 0.0; };
        if (kind_ == Kind::Dst1) {
            // [0, x, 0, -reversed x]: the transform is -i y at k + 1
            put(0, 0, 0), put(n + 1, 0, 0);
            // For n = 3 the line a, b, c becomes 0, a, b, c, 0, -c, -b, -a. Each value and its
            // mirror image are stored in the same pass.
            for (int64_t j = 0; j < n; ++j) put(j + 1, a[j], bv(j)), put(N - 1 - j, -a[j], -bv(j));
        } else {
            // [x, reversed inner x]: the transform is y
            for (int64_t j = 0; j < n; ++j) put(j, a[j], bv(j));
            // The two end values are not repeated: for n = 5 the extension is x0 x1 x2 x3 x4 x3 x2
            // x1, of length 8.
            for (int64_t j = 1; j < n - 1; ++j) put(N - j, a[j], bv(j));
        }
        if (!imsl_z_fft_complex(N, z, int64_t{NUMLIB_OPT_RETURN_USER}, z, int64_t{NUMLIB_OPT_PARAMS}, work_,
                                NUMLIB_END))
            terminal(H, NUMLIB_MATH_MAJOR_VIOLATION, "A transform of length %lld failed.", static_cast<long long>(N));
        // Both lines come out of one transform. In the sine case the first line's result is -i y,
        // found in the imaginary part with its sign changed; the second was entered multiplied by
        // i, so its result is real. In the cosine case the parts stay where they were put.
        for (int64_t k = 0; k < n; ++k) {
            if (kind_ == Kind::Dst1) {
                a[k] = -z[2 * (k + 1) + 1];
                if (b) b[k] = z[2 * (k + 1)];
            } else {
                a[k] = z[2 * k];
                if (b) b[k] = z[2 * k + 1];
            }
        }
    }

private:
    Kind kind_;
    int64_t n_, N_ = 0;
    double scale_ = 1;
    std::optional<fft::Plan> plan_;
    double *work_ = nullptr;
    std::vector<double> z_;
};

// Finite-difference weights of the derivative `order` at 0 from points at
// the offsets z[0..k-1] (Fornberg's recursion).
void fd_weights(const double *z, int k, int order, double *w) {
    // c[j][s] is the weight of point j for derivative s, built up one point at a time. The fixed
    // size limits k to 8 and order to 7. Offsets -1, 0, 1 with order 2 give the weights 1, -2, 1.
    double c[8][8] = {};
    double c1 = 1, c4 = z[0];
    c[0][0] = 1;
    for (int i = 1; i < k; ++i) {
        const int mn = std::min(i, order);
        double c2 = 1;
        const double c5 = c4;
        c4 = z[i];
        for (int j = 0; j < i; ++j) {
            const double c3 = z[i] - z[j];
            c2 *= c3;
            if (j == i - 1) {
                // The new point's weights are formed from those of the point before it, so this
                // has to run before the lines below update that point.
                for (int s = mn; s >= 1; --s) c[i][s] = c1 * (s * c[i - 1][s - 1] - c5 * c[i - 1][s]) / c2;
                c[i][0] = -c1 * c5 * c[i - 1][0] / c2;
            }
            // s runs downwards because each entry needs the old value of the entry for the
            // derivative one lower.
            for (int s = mn; s >= 1; --s) c[j][s] = (c4 * c[j][s] - s * c[j][s - 1]) / c3;
            c[j][0] = c4 * c[j][0] / c3;
        }
        c1 = c2;
    }
    for (int i = 0; i < k; ++i) w[i] = c[i][order];
}

// The order of a derivative along a line of n values (stride s) at point i,
// from the nearest window of `width` points; 0 when the line is too short.
double line_derivative(const double *v, int64_t s, int64_t n, int64_t i, int order, int width) {
    // A derivative of some order needs at least one point more than that order. A fourth
    // derivative on a line of 4 points is therefore returned as 0, and the order-4 correction
    // along such an axis vanishes.
    if (n < order + 1) return 0;
    const int w = static_cast<int>(std::min<int64_t>(width, n));
    // Centred on i where possible, else shifted to stay on the line. With 10 values and width 5, i
    // = 0 uses points 0 to 4 and i = 9 uses points 5 to 9.
    int64_t first = i - w / 2;
    first = std::max<int64_t>(0, std::min(first, n - w));
    double z[8], c[8];
    // Offsets are counted in grid steps, so the result belongs to spacing 1. Callers divide by h
    // to the power of the order.
    for (int q = 0; q < w; ++q) z[q] = static_cast<double>(first + q - i);
    fd_weights(z, w, order, c);
    double sum = 0;
    for (int q = 0; q < w; ++q) sum += c[q] * v[(first + q) * s];
    return sum;
}

// Direct solver for the five-point operator plus c on the unknowns of two axes. The transform
// along x turns it into one tridiagonal system along y per x-mode. It keeps references to both
// axes, which have to outlive it.
class Solver {
public:
    Solver(const Axis &x, const Axis &y, double c, double eps) : x_(x), y_(y), c_(c), eps_(eps) {}

    // With c = 0 and no fixed value on any side, adding a constant to u changes no equation. The
    // system is then singular by nature and is solved up to that constant.
    bool free_constant() const {
        return c_ == 0 && x_.lo != 1 && x_.hi != 1 && y_.lo != 1 && y_.hi != 1;
    }

    // A mode pair at an eigenvalue of the discrete operator: fatal.
    void check_singular() const {
        // Eigenvalues of the second differences are at most zero, so a positive c is needed for a
        // further mode sum to cancel.
        if (c_ <= 0) return;  // every mode pair below zero but the free constant's
        const double hx2 = x_.h * x_.h, hy2 = y_.h * y_.h;
        const bool skip00 = free_constant();
        for (int64_t k = 0; k < x_.m; ++k) {
            const double lk = x_.lambda[static_cast<std::size_t>(k)] / hx2;
            for (int64_t l = 0; l < y_.m; ++l) {
                if (skip00 && k == 0 && l == 0) continue;
                const double ml = y_.lambda[static_cast<std::size_t>(l)] / hy2;
                const double s = lk + ml + c_;
                // The sum counts as zero when it is within rounding of its own terms. eps_ belongs
                // to the caller's type, so a float coefficient is judged by float precision
                // although the arithmetic is in double.
                if (std::fabs(s) <= 64 * eps_ * (std::fabs(lk) + std::fabs(ml) + std::fabs(c_)))
                    raise(H, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX,
                          "The coefficient %.17g of u is an eigenvalue of the discrete operator (modes %lld and "
                          "%lld); the system is singular.",
                          c_, static_cast<long long>(k), static_cast<long long>(l));
                if (failed(H)) return;
            }
        }
    }

    // Solves for the unknowns: b (x-unknowns fastest, y_.m lines of
    // x_.m) in, the solution in its place. Returns the zero mode of the
    // right-hand side and the same sum over magnitudes when the constant
    // is free.
    void solve(std::vector<double> &b, double *zero_mode, double *magnitude) {
        // Transforms each line along x, solves along y for each x-mode, and transforms back. On a
        // raised condition b holds intermediate values and must not be used.
        const int64_t mx = x_.m, my = y_.m;
        // The compatibility sum has to be taken from the data before the transform overwrites b.
        // The sum over magnitudes gives the caller a scale against which to judge it.
        if (free_constant()) {
            double s = 0, a = 0;
            for (int64_t j = 0; j < my; ++j)
                for (int64_t i = 0; i < mx; ++i) {
                    const double w = x_.weight(i) * y_.weight(j);
                    s += w * b[static_cast<std::size_t>(j * mx + i)];
                    a += w * std::fabs(b[static_cast<std::size_t>(j * mx + i)]);
                }
            *zero_mode = s, *magnitude = a;
        }
        LineTransform fx(x_.fwd, mx), ix(x_.inv, mx);
        auto lines = [&](LineTransform &t) {
            // Lines go in pairs because one complex transform handles two. For my = 5 the calls
            // are (0, 1), (2, 3) and (4, null).
            for (int64_t j = 0; j < my; j += 2)
                t.apply(&b[static_cast<std::size_t>(j * mx)], j + 1 < my ? &b[static_cast<std::size_t>((j + 1) * mx)] : nullptr);
        };
        lines(fx);
        // The plain elimination needs pivots that cannot vanish. A positive c, the free constant
        // or the corner entries of a periodic y-axis send the work to modes instead.
        if (!y_.periodic && c_ <= 0 && !free_constant()) {
            // Every mode's system is diagonally dominant: elimination
            // without pivoting, all modes together along the rows.
            rows(b);
        } else {
            modes(b);
            if (failed(H)) return;
        }
        lines(ix);
        // The factor of the round trip is removed in one pass at the end, since the solves in
        // between are linear.
        const double scale = 1 / fx.scale();
        for (double &v : b) v *= scale;
    }

private:
    // Elimination and back substitution for all x-modes side by side. Row j holds the modes next
    // to each other, so the inner loops run through contiguous memory; cp keeps the reduced upper
    // diagonal for the way back.
    void rows(std::vector<double> &b) {
        const int64_t mx = x_.m, my = y_.m;
        const double hx2 = x_.h * x_.h, hy2 = y_.h * y_.h, off = 1 / hy2;
        std::vector<double> d(static_cast<std::size_t>(mx)), cp(b.size());
        for (int64_t k = 0; k < mx; ++k) d[static_cast<std::size_t>(k)] = -2 / hy2 + x_.lambda[static_cast<std::size_t>(k)] / hx2 + c_;
        // At a derivative side the point outside the grid is replaced by its mirror image, so the
        // one inner neighbour counts twice. The last row does the same for its lower entry.
        const double up0 = y_.lo == 2 ? 2 * off : off;
        for (int64_t k = 0; k < mx; ++k) {
            cp[static_cast<std::size_t>(k)] = up0 / d[static_cast<std::size_t>(k)];
            b[static_cast<std::size_t>(k)] /= d[static_cast<std::size_t>(k)];
        }
        for (int64_t j = 1; j < my; ++j) {
            const double lo = j == my - 1 && y_.hi == 2 ? 2 * off : off;
            const double *cq = &cp[static_cast<std::size_t>((j - 1) * mx)], *bq = &b[static_cast<std::size_t>((j - 1) * mx)];
            double *cj = &cp[static_cast<std::size_t>(j * mx)], *bj = &b[static_cast<std::size_t>(j * mx)];
            for (int64_t k = 0; k < mx; ++k) {
                // The reduced pivot. With hy = 1, no shift and a fixed low end, d = -2 gives cp =
                // -0.5 in the first row and a pivot of -2 + 0.5 = -1.5 in the second.
                const double m = d[static_cast<std::size_t>(k)] - lo * cq[k];
                cj[k] = off / m;
                bj[k] = (bj[k] - lo * bq[k]) / m;
            }
        }
        // The last row is already solved by the forward pass, so the way back starts one row above
        // it.
        for (int64_t j = my - 2; j >= 0; --j) {
            const double *cj = &cp[static_cast<std::size_t>(j * mx)], *bn = &b[static_cast<std::size_t>((j + 1) * mx)];
            double *bj = &b[static_cast<std::size_t>(j * mx)];
            for (int64_t k = 0; k < mx; ++k) bj[k] -= cj[k] * bn[k];
        }
    }

    // Takes one x-mode at a time out of b, solves its system along y and puts it back. Used where
    // pivoting, cyclic corners or the free constant rule out rows.
    void modes(std::vector<double> &b) {
        const int64_t mx = x_.m, my = y_.m;
        const double hx2 = x_.h * x_.h, hy2 = y_.h * y_.h;
        std::vector<double> col(static_cast<std::size_t>(my)), dl(col.size()), d(col.size()), du(col.size()),
            z(col.size());
        for (int64_t k = 0; k < mx; ++k) {
            for (int64_t j = 0; j < my; ++j) col[static_cast<std::size_t>(j)] = b[static_cast<std::size_t>(j * mx + k)];
            const double shift = x_.lambda[static_cast<std::size_t>(k)] / hx2 + c_;
            // When the constant is free, x-mode 0 has eigenvalue 0 and c = 0, so its system along
            // y is itself singular. The other modes have a negative shift and go through line.
            if (k == 0 && free_constant())
                zero_mode_line(col);
            else
                line(col, shift, hy2, dl, d, du, z);
            if (failed(H)) return;
            for (int64_t j = 0; j < my; ++j) b[static_cast<std::size_t>(j * mx + k)] = col[static_cast<std::size_t>(j)];
        }
    }

    // (T_y / hy^2 + shift) u = r along y, in place.
    void line(std::vector<double> &r, double shift, double hy2, std::vector<double> &dl, std::vector<double> &d,
              std::vector<double> &du, std::vector<double> &z) {
        const int64_t n = y_.m;
        const double off = 1 / hy2, diag = -2 / hy2 + shift;
        // LAPACK's solver destroys all three diagonals, so they are filled again for each mode.
        std::fill(d.begin(), d.end(), diag);
        std::fill(dl.begin(), dl.end(), off);
        std::fill(du.begin(), du.end(), off);
        if (!y_.periodic) {
            if (y_.lo == 2) du[0] = 2 * off;
            // dl has n entries, of which the solver uses n - 1; index n - 2 is the lower neighbour
            // in the last row.
            if (y_.hi == 2) dl[static_cast<std::size_t>(n - 2)] = 2 * off;
            tridiagonal(n, dl.data(), d.data(), du.data(), r.data());
            return;
        }
        // Cyclic: Sherman-Morrison over the system with the corners folded
        // into the first and last diagonal elements.
        const double gamma = -diag, alpha = off, beta = off;
        // The corners are written as a rank-one term, leaving a plain tridiagonal matrix. With
        // diag = -2 and off = 1, gamma is 2, the first diagonal element becomes -4 and the last -2
        // - 1/2 = -2.5.
        d[0] = diag - gamma;
        d[static_cast<std::size_t>(n - 1)] = diag - alpha * beta / gamma;
        // Copies for the second solve have to be taken now, because the first one overwrites the
        // diagonals.
        std::vector<double> dl2(dl), d2(d), du2(du);
        std::fill(z.begin(), z.end(), 0.0);
        z[0] = gamma;
        z[static_cast<std::size_t>(n - 1)] = alpha;
        if (!tridiagonal(n, dl.data(), d.data(), du.data(), r.data())) return;
        if (!tridiagonal(n, dl2.data(), d2.data(), du2.data(), z.data())) return;
        // The corner term's row vector is 1 in the first place and beta / gamma in the last, so
        // only the two end values of each solution enter. Subtracting f times z then restores the
        // cyclic solution.
        const double vx = r[0] + beta / gamma * r[static_cast<std::size_t>(n - 1)];
        const double vz = z[0] + beta / gamma * z[static_cast<std::size_t>(n - 1)];
        const double f = vx / (1 + vz);
        for (int64_t j = 0; j < n; ++j) r[static_cast<std::size_t>(j)] -= f * z[static_cast<std::size_t>(j)];
    }

    bool tridiagonal(int64_t n, double *dl, double *d, double *du, double *r) {
        // One right-hand side, overwritten by the solution. A positive info is the position of a
        // zero pivot, which means no solution was formed; false tells the caller to stop.
        const lapack_int info = LAPACKE_dgtsv_work(LAPACK_COL_MAJOR, static_cast<lapack_int>(n), 1, dl, d, du, r,
                                                   static_cast<lapack_int>(n));
        if (info == 0) return true;
        raise(H, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX,
              "A tridiagonal system along y is singular (pivot %d); the coefficient %.17g of u is an eigenvalue of "
              "the discrete operator.",
              static_cast<int>(info), c_);
        return false;
    }

    // The zero x-mode when the constant is free: the y-transform, its zero
    // mode dropped (the least-squares solution when the data are
    // inconsistent).
    void zero_mode_line(std::vector<double> &r) {
        const int64_t n = y_.m;
        // With the constant free, y is periodic or has derivative conditions at both ends, so the
        // transform has a constant mode and stores it first.
        LineTransform fy(y_.fwd, n), iy(y_.inv, n);
        fy.apply(r.data(), nullptr);
        const double hy2 = y_.h * y_.h;
        // The constant mode has eigenvalue 0 and cannot be divided. Setting it to zero selects one
        // solution; run later shifts the result to mean zero. The loop therefore starts at 1.
        r[0] = 0;
        for (int64_t l = 1; l < n; ++l) r[static_cast<std::size_t>(l)] /= y_.lambda[static_cast<std::size_t>(l)] / hy2;
        iy.apply(r.data(), nullptr);
        const double s = 1 / fy.scale();
        for (double &v : r) v *= s;
    }

    const Axis &x_, &y_;
    double c_, eps_;
};

// The whole computation for one precision: check the arguments, sample f and g, solve once for
// order 2 or twice for order 4, and copy the result out. All arithmetic is in double; T matters
// for the callbacks, the tolerances and the result.
template <class T>
T *run(const char *entry, T (*f)(T, T), T (*g)(int32_t, T, T), T coef, int64_t nx, int64_t ny, T ax, T bx, T ay,
       T by, const int32_t *bc, va_list ap) {
    OptionList opts;
    opts.read(H, entry, 10, std::nullopt, ap, kOptions);
    int64_t order = 4;
    T *user = nullptr;
    bool have_user = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_POISSON_ORDER) order = o.v[0].i;
        if (o.code == NUMLIB_OPT_POISSON_RETURN_USER) {
            user = static_cast<T *>(o.v[0].a);
            have_user = true;
        }
    }
    if (!f || !g) terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "A right-hand-side function is null.");
    if (!bc) terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The boundary-condition types are null.");
    if (have_user && !user) terminal(H, NUMLIB_MATH_OPTIONAL_ARG_NULL_1, "The solution array of option 10260 is null.");
    if (nx < 4) terminal(H, NUMLIB_MATH_NX_GTE_FOUR, "nx is %lld; it must be at least 4.", static_cast<long long>(nx));
    if (ny < 4) terminal(H, NUMLIB_MATH_NY_GTE_FOUR, "ny is %lld; it must be at least 4.", static_cast<long long>(ny));
    if (order != 2 && order != 4)
        terminal(H, NUMLIB_MATH_IORDER_TWO_OR_FOUR, "The order is %lld; it must be 2 or 4.",
                 static_cast<long long>(order));
    // Sides are numbered 0 for x = bx, 1 for y = ay, 2 for x = ax and 3 for y = by, so s and s + 2
    // face each other.
    for (int s = 0; s < 4; ++s)
        if (bc[s] < 1 || bc[s] > 3)
            terminal(H, NUMLIB_MATH_BOUNDARY_COND_ERROR, "The boundary-condition type of side %d is %d; it must be 1, 2 or 3.",
                     s, static_cast<int>(bc[s]));
    for (int s = 0; s < 2; ++s)
        if ((bc[s] == 3) != (bc[s + 2] == 3))
            terminal(H, NUMLIB_MATH_BOUNDARY_COND_ERROR,
                     "Side %d is periodic and side %d is not; periodic conditions stand on both opposite sides.",
                     bc[s] == 3 ? s : s + 2, bc[s] == 3 ? s + 2 : s);
    const double dax = ax, dbx = bx, day = ay, dby = by, c = coef;
    // The negated comparison refuses NaN bounds too; infinite ones are left to the finiteness
    // check below.
    if (!(dbx > dax)) terminal(H, NUMLIB_MATH_BX_GT_AX, "bx = %g must exceed ax = %g.", dbx, dax);
    if (!(dby > day)) terminal(H, NUMLIB_MATH_BY_GT_AY, "by = %g must exceed ay = %g.", dby, day);
    if (!std::isfinite(dax) || !std::isfinite(dbx) || !std::isfinite(day) || !std::isfinite(dby) || !std::isfinite(c))
        terminal(H, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The rectangle and the coefficient must be finite.");
    int64_t total = 0;
    // Guards the product before anything is allocated; 65536 x 32768 = 2^31 is the first such size
    // refused.
    if (__builtin_mul_overflow(nx, ny, &total) || total > (int64_t{1} << 31) - 1)
        terminal(H, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The grid of %lld x %lld points is too large.",
                 static_cast<long long>(nx), static_cast<long long>(ny));

    Axis xa, ya;
    xa.set(bc[2], bc[0], nx, dax, dbx);
    ya.set(bc[1], bc[3], ny, day, dby);
    const double eps = std::numeric_limits<T>::epsilon();
    Solver solver(xa, ya, c, eps);
    // Done before f or g is called, so a singular coefficient costs no evaluations of the user's
    // functions.
    solver.check_singular();
    if (failed(H)) return nullptr;

    const auto N = static_cast<std::size_t>(total);
    // The grid arrays and the returned solution have y running fastest, while the solver's b has x
    // fastest. The copies in solve below transpose between the two.
    auto at = [ny](int64_t i, int64_t j) { return static_cast<std::size_t>(i * ny + j); };
    // The last point is the given bound itself, so that rounding in ax + i h does not put boundary
    // samples outside the rectangle.
    auto xv = [&](int64_t i) { return i == nx - 1 ? dbx : dax + static_cast<double>(i) * xa.h; };
    auto yv = [&](int64_t j) { return j == ny - 1 ? dby : day + static_cast<double>(j) * ya.h; };
    // Right-hand side at the unknowns.
    std::vector<double> rhs(N, 0.0), u(N, 0.0);
    // f is sampled only where there is an equation. Entries at fixed sides and at repeated
    // periodic points stay zero and are not used.
    for (int64_t i = xa.i0; i < xa.i0 + xa.m; ++i)
        for (int64_t j = ya.i0; j < ya.i0 + ya.m; ++j) {
            const T xi = static_cast<T>(xv(i)), yj = static_cast<T>(yv(j));
            rhs[at(i, j)] = static_cast<double>(call_user([&] { return f(xi, yj); }));
        }
    // Boundary data of the type 1 and 2 sides, at every point of the side.
    std::vector<double> side[4];
    for (int s = 0; s < 4; ++s) {
        if (bc[s] == 3) continue;
        const bool vertical = s == 0 || s == 2;
        const int64_t n = vertical ? ny : nx;
        side[s].resize(static_cast<std::size_t>(n));
        for (int64_t p = 0; p < n; ++p) {
            const T px = static_cast<T>(vertical ? (s == 0 ? dbx : dax) : xv(p));
            const T py = static_cast<T>(vertical ? yv(p) : (s == 1 ? day : dby));
            side[s][static_cast<std::size_t>(p)] = static_cast<double>(call_user([&] { return g(s, px, py); }));
        }
    }
    // Known values: the type-1 sides; a corner of two takes the x-side's.
    if (bc[1] == 1)
        for (int64_t i = 0; i < nx; ++i) u[at(i, 0)] = side[1][static_cast<std::size_t>(i)];
    if (bc[3] == 1)
        for (int64_t i = 0; i < nx; ++i) u[at(i, ny - 1)] = side[3][static_cast<std::size_t>(i)];
    // These assignments have to follow those for the y-sides, since they overwrite the shared
    // corners.
    if (bc[2] == 1)
        for (int64_t j = 0; j < ny; ++j) u[at(0, j)] = side[2][static_cast<std::size_t>(j)];
    if (bc[0] == 1)
        for (int64_t j = 0; j < ny; ++j) u[at(nx - 1, j)] = side[0][static_cast<std::size_t>(j)];

    const double hx2 = xa.h * xa.h, hy2 = ya.h * ya.h;
    const int64_t mx = xa.m, my = ya.m;
    std::vector<double> b(static_cast<std::size_t>(mx * my));
    // One solve: right-hand side r (grid layout) with the boundary data
    // moved over, into u's unknowns.
    auto solve = [&](const std::vector<double> &r, bool first) {
        // Reads the boundary values stored in u and overwrites only its unknowns, and the repeated
        // periodic points, so it can be called again with another right-hand side.
        for (int64_t jj = 0; jj < my; ++jj)
            for (int64_t ii = 0; ii < mx; ++ii) {
                const int64_t i = xa.i0 + ii, j = ya.i0 + jj;
                double v = r[at(i, j)];
                if (!xa.periodic) {
                    // A fixed neighbour is a known term of the second difference and moves to the
                    // right side.
                    if (i == 1 && bc[2] == 1) v -= u[at(0, j)] / hx2;
                    // The outside point is u1 - 2 h g, which leaves -2 g / h on the left side.
                    // With g = 3 and h = 0.1 the right side gains 60. g is the derivative in the
                    // direction of increasing x, not outwards, hence the opposite sign at the high
                    // end.
                    if (i == 0 && bc[2] == 2) v += 2 * side[2][static_cast<std::size_t>(j)] / xa.h;
                    if (i == nx - 2 && bc[0] == 1) v -= u[at(nx - 1, j)] / hx2;
                    if (i == nx - 1 && bc[0] == 2) v -= 2 * side[0][static_cast<std::size_t>(j)] / xa.h;
                }
                if (!ya.periodic) {
                    if (j == 1 && bc[1] == 1) v -= u[at(i, 0)] / hy2;
                    if (j == 0 && bc[1] == 2) v += 2 * side[1][static_cast<std::size_t>(i)] / ya.h;
                    if (j == ny - 2 && bc[3] == 1) v -= u[at(i, ny - 1)] / hy2;
                    if (j == ny - 1 && bc[3] == 2) v -= 2 * side[3][static_cast<std::size_t>(i)] / ya.h;
                }
                b[static_cast<std::size_t>(jj * mx + ii)] = v;
            }
        double zero = 0, mag = 0;
        solver.solve(b, &zero, &mag);
        if (failed(H)) return;
        // Compatible data leave a sum at rounding level. The warning is tied to the first solve,
        // so the correction solve does not repeat it.
        if (first && solver.free_constant() && std::fabs(zero) > 100 * eps * mag)
            raise(H, NUMLIB_WARNING, NUMLIB_MATH_INCONSISTENT_EQUATIONS,
                  "With c = 0 and no side of type 1 the data break the compatibility condition (weighted sum %g "
                  "against %g); the least-squares solution is returned.",
                  zero, mag);
        for (int64_t jj = 0; jj < my; ++jj)
            for (int64_t ii = 0; ii < mx; ++ii) u[at(xa.i0 + ii, ya.i0 + jj)] = b[static_cast<std::size_t>(jj * mx + ii)];
        // The last point of a periodic axis is not an unknown and gets the first one's value.
        // Doing y after x also gives the far corner the value of point (0, 0) when both are
        // periodic.
        if (xa.periodic)
            for (int64_t j = 0; j < ny; ++j) u[at(nx - 1, j)] = u[at(0, j)];
        if (ya.periodic)
            for (int64_t i = 0; i < nx; ++i) u[at(i, ny - 1)] = u[at(i, 0)];
    };
    if (order == 2) {
        solve(rhs, true);
        if (failed(H)) return nullptr;
    } else {
        // The Neumann rows' leading truncation term +-h/3 u''' from the data:
        // on x = const, u_xxx = f_x - c g - g_yy with g the side's u_x (and
        // alike on y = const). In both solves it leaves the second-order
        // error smooth up to the corners.
        std::vector<double> r(rhs);
        // Adds the term to the rows on type 2 sides. It works from rhs and the sampled g, not from
        // u, so it is the same in both solves.
        auto add_third = [&](std::vector<double> &v) {
            for (int s = 0; s < 4; ++s) {
                if (bc[s] != 2) continue;
                const bool vertical = s == 0 || s == 2;
                const Axis &along = vertical ? ya : xa, &normal = vertical ? xa : ya;
                const bool high = s == 0 || s == 3;
                const int64_t fixed = high ? normal.n - 1 : 0;
                const double *g = side[s].data();
                // Only unknowns along the side: these have rows to correct, and f was sampled
                // there.
                for (int64_t p = along.i0; p < along.i0 + along.m; ++p) {
                    const int64_t i = vertical ? fixed : p, j = vertical ? p : fixed;
                    // f along the normal from the three rows next to the side
                    const std::size_t first = high ? (vertical ? at(i - 2, j) : at(i, j - 2)) : at(i, j);
                    // The three samples run towards increasing coordinate on either side, so the
                    // boundary point is the first of them at a low side and the last at a high
                    // one.
                    const double fn =
                        line_derivative(&rhs[first], vertical ? ny : 1, 3, high ? 2 : 0, 1, 3) / normal.h;
                    // A centred second difference needs 3 points; at the ends of the side a
                    // one-sided one needs 4 for the same order of accuracy.
                    const int w = p >= 1 && p <= along.n - 2 ? 3 : 4;
                    const double gpp = line_derivative(g, 1, along.n, p, 2, w) / (along.h * along.h);
                    const double third = fn - c * g[p] - gpp;
                    // The mirrored difference exceeds u'' by h/3 u''' at a low side and falls
                    // short by that much at a high one. For h = 0.1 and a third derivative of 6
                    // the row gets +0.2 or -0.2.
                    v[at(i, j)] += (high ? -1 : 1) * normal.h / 3 * third;
                }
            }
        };
        add_third(r);
        solve(r, true);
        if (failed(H)) return nullptr;
        // Deferred correction: h^2/12 u'''' of that solution in every row.
        r = rhs;
        // The right-hand side is rebuilt from rhs, and the correction is computed completely into
        // r while u still holds the first solution; the solve after the loop replaces u.
        add_third(r);
        for (int64_t i = xa.i0; i < xa.i0 + xa.m; ++i)
            for (int64_t j = ya.i0; j < ya.i0 + ya.m; ++j) {
                double add = 0;
                for (int dir = 0; dir < 2; ++dir) {
                    const Axis &a = dir == 0 ? xa : ya;
                    const int64_t p = dir == 0 ? i : j;
                    const int64_t stride = dir == 0 ? ny : 1;
                    const double *line0 = dir == 0 ? &u[at(0, j)] : &u[at(i, 0)];
                    double d4;
                    if (a.periodic) {
                        const int64_t m = a.n - 1;
                        // Wraps over the n - 1 distinct points. In C++ the remainder of a negative
                        // number is negative, hence the second step: for m = 4, q = -2 gives -2,
                        // then 2.
                        auto v = [&](int64_t q) { return line0[((q % m + m) % m) * stride]; };
                        d4 = v(p - 2) - 4 * v(p - 1) + 6 * v(p) - 4 * v(p + 1) + v(p + 2);
                    } else {
                        // Five points where a centred window fits, six next to the ends, where the
                        // one-sided formula needs one more for its accuracy.
                        d4 = line_derivative(line0, stride, a.n, p, 4, p >= 2 && p <= a.n - 3 ? 5 : 6);
                    }
                    add += d4 / 12 / a.h / a.h;  // h^2/12 times d4 / h^4
                }
                r[at(i, j)] += add;
            }
        solve(r, false);
        if (failed(H)) return nullptr;
    }
    // The solution is fixed only up to a constant here, so the one with mean zero over all grid
    // points is returned. Each stored point counts once, repeated periodic ends included.
    if (solver.free_constant()) {
        double mean = 0;
        for (double v : u) mean += v;
        mean /= static_cast<double>(N);
        for (double &v : u) v -= mean;
    }
    // The caller's array is written, or new memory obtained, only after all steps have succeeded;
    // a failure leaves the caller's array unchanged.
    T *out = have_user ? user : static_cast<T *>(hand_out(N * sizeof(T)));
    for (std::size_t k = 0; k < N; ++k) out[k] = static_cast<T>(u[k]);
    return out;
}

// The entry's body at its boundary: null when it fails.
template <class T>
T *entry(const char *name, T (*f)(T, T), T (*g)(int32_t, T, T), T coef, int64_t nx, int64_t ny, T ax, T bx, T ay,
         T by, const int32_t *bc, va_list ap) {
    // The conditions raised in run are handled at this boundary, so the C functions below just
    // pass on the pointer or null.
    return run_entry(H, name, static_cast<T *>(nullptr),
                     [&] { return run<T>(name, f, g, coef, nx, ny, ax, bx, ay, by, bc, ap); });
}

}  // namespace

}  // namespace numlib::poisson

extern "C" {

// Float entry. The options follow bc_type in the variable arguments and are read by run, so
// bc_type must stay the last named parameter.
float *imsl_f_fast_poisson_2d(imsl_f_poisson_fcn rhs_pde, imsl_f_poisson_bc_fcn rhs_bc, float coef_u, int64_t nx,
                              int64_t ny, float ax, float bx, float ay, float by, const int32_t *bc_type, ...) {
    va_list ap;
    va_start(ap, bc_type);
    float *r = numlib::poisson::entry("imsl_f_fast_poisson_2d", rhs_pde, rhs_bc, coef_u, nx, ny, ax, bx, ay, by,
                                      bc_type, ap);
    va_end(ap);
    return r;
}

double *imsl_d_fast_poisson_2d(imsl_d_poisson_fcn rhs_pde, imsl_d_poisson_bc_fcn rhs_bc, double coef_u, int64_t nx,
                               int64_t ny, double ax, double bx, double ay, double by, const int32_t *bc_type, ...) {
    va_list ap;
    va_start(ap, bc_type);
    // The types of the callbacks and bounds select the double instance; the list is closed after
    // the call even when the result is null.
    double *r = numlib::poisson::entry("imsl_d_fast_poisson_2d", rhs_pde, rhs_bc, coef_u, nx, ny, ax, bx, ay, by,
                                       bc_type, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
