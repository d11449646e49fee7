// A model function of one observation, f(x_i, theta), seen as the n
// residuals f(x_i, theta) - y_i: the shared part of the nonlinear regression
// and the constrained nonlinear fit. Every callback gets fresh copies of its
// observation and of theta, so nothing it writes reaches the data or the
// iteration; each call goes through call_user.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "errors.hpp"
#include "optim_core.hpp"

namespace numlib::reg {

template <class T>
using Model = T (*)(int64_t, T *, int64_t, T *);
template <class T>
using ModelJac = void (*)(int64_t, T *, int64_t, T *, T *);

template <class T>
class ObservationModel {
public:
    ObservationModel(Model<T> fcn, ModelJac<T> jac, int n, int k, int p, const T *x, const T *y)
        : fcn_(fcn), jac_(jac), n_(n), k_(k), p_(p), x_(x), y_(y), xrow_(static_cast<size_t>(std::max(k, 1))),
          th_(static_cast<size_t>(p)), jrow_(static_cast<size_t>(p)), fp_(static_cast<size_t>(n)),
          fm_(static_cast<size_t>(n)) {}

    bool has_jacobian() const { return jac_ != nullptr; }

    // f_i = model_i - y_i.
    void residuals(const double *theta, double *f) {
        for (int i = 0; i < n_; ++i) {
            load(i, theta);
            const T v = call_user([&] { return fcn_(k_, xrow_.data(), p_, th_.data()); });
            f[i] = static_cast<double>(v) - static_cast<double>(y_[i]);
        }
    }

    // The caller's Jacobian, n x p by rows.
    void jacobian(const double *theta, double *J) {
        for (int i = 0; i < n_; ++i) {
            load(i, theta);
            call_user([&] { jac_(k_, xrow_.data(), p_, th_.data(), jrow_.data()); });
            for (int j = 0; j < p_; ++j) J[static_cast<size_t>(i) * p_ + j] = jrow_[j];
        }
    }

    // The size of theta_j a difference step is relative to: max(|t|, 1/s_j)
    // with scales, else |t| (1 at 0), so parameters of very different sizes
    // each get a relative step.
    static double size(double t, const std::vector<double> &scale, int j) {
        return scale.empty() ? (t != 0 ? std::fabs(t) : 1.0) : optim::typical(t, scale[static_cast<size_t>(j)]);
    }

    // Forward (f0 the residuals at theta) or central differences into J
    // (n x p by rows), steps root[j]·size(theta_j). A forward step that
    // would cross upper[j] is taken backwards. theta is restored.
    void differences(double *theta, const double *f0, double *J, const std::vector<double> &root,
                     const std::vector<double> &scale, bool central, const double *upper = nullptr) {
        for (int j = 0; j < p_; ++j) {
            const double t0 = theta[j];
            double hj = root[static_cast<size_t>(j)] * size(t0, scale, j);
            if (!central && upper && t0 + hj > upper[j]) hj = -hj;
            volatile double up = t0 + hj, down = central ? t0 - hj : t0;
            theta[j] = up;
            residuals(theta, fp_.data());
            if (central) {
                theta[j] = down;
                residuals(theta, fm_.data());
            }
            theta[j] = t0;
            const double width = up - down;
            for (int i = 0; i < n_; ++i)
                J[static_cast<size_t>(i) * p_ + j] = (fp_[i] - (central ? fm_[i] : f0[i])) / width;
        }
    }

private:
    void load(int i, const double *theta) {
        for (int j = 0; j < k_; ++j) xrow_[j] = x_[static_cast<size_t>(i) * k_ + j];
        for (int j = 0; j < p_; ++j) th_[j] = static_cast<T>(theta[j]);
    }

    Model<T> fcn_;
    ModelJac<T> jac_;
    int n_, k_, p_;
    const T *x_, *y_;
    std::vector<T> xrow_, th_, jrow_;
    std::vector<double> fp_, fm_;
};

// The fitted values y_i + f_i and the residuals -f_i (y - predicted) from
// f = model - y, into the caller's arrays where given.
template <class T>
void write_fitted(int n, const T *y, const std::vector<double> &f, T *pred, T *res) {
    for (int i = 0; i < n; ++i) {
        if (pred) pred[i] = static_cast<T>(static_cast<double>(y[i]) + f[i]);
        if (res) res[i] = static_cast<T>(-f[i]);
    }
}

// R (p x p by rows, zeros below the diagonal, non-negative diagonal) of the
// QR factorisation of the n x p matrix J (by rows): R'R = J'J.
void r_factor(int n, int p, const std::vector<double> &J, std::vector<double> &R);

}  // namespace numlib::reg
