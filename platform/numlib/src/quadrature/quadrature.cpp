// Adaptive quadrature after QUADPACK (Piessens, de Doncker-Kapenga, Überhuber
// and Kahaner, 1983): Gauss-Kronrod rules on bisected subintervals, the
// subinterval list ordered by error estimate, and Wynn's epsilon algorithm
// for end-point singularities. The steps and tests follow the published
// algorithms so that evaluation and subinterval counts agree with them.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <functional>
#include <utility>
#include <limits>
#include <vector>

#include <numlib/quadrature.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

#include "kronrod_table.inc"
#include "qng_table.inc"

// The float entries also compute in double and narrow only where values cross to the caller's
// types, so double's limits set the roundoff thresholds for both precisions. kOflow doubles as a
// marker: an abserr equal to it means that no extrapolated value has been accepted yet.
constexpr double kEps = DBL_EPSILON;
constexpr double kUflow = DBL_MIN;
constexpr double kOflow = DBL_MAX;

// Tables for the 2n + 1 point rule on [-1, 1], one side only: an index j below n stands for the
// pair at plus and minus xgk[j], index n for the centre. The Gauss abscissas sit at the odd
// indices; wg has one weight per Gauss pair and, for odd n, the centre's at n / 2.
struct KronrodRule {
    int n;  // Gauss points
    const double *xgk, *wgk, *wg;
};

const KronrodRule kRules[] = {
    {7, kXgk15, kWgk15, kWg15},   {10, kXgk21, kWgk21, kWg21}, {15, kXgk31, kWgk31, kWg31},
    {20, kXgk41, kWgk41, kWg41}, {25, kXgk51, kWgk51, kWg51}, {30, kXgk61, kWgk61, kWg61},
};

using Fn = double (*)(void *, double);

// ctx is borrowed: what it points to must outlive every call. The entries and the weighted rules
// keep it in a local variable and pass the Integrand only downwards.
struct Integrand {
    Fn f;
    void *ctx;
    double operator()(double x) const { return f(ctx, x); }
};

// For the Gauss-Kronrod rules resabs approximates the integral of |f| and resasc that of |f -
// mean|. An abserr equal to resasc is a capped error, see scaled_error, which the roundoff tallies
// refuse as evidence. The 25-point rules put fixed or differently derived values in these two
// fields.
struct Estimate {
    double result, abserr, resabs, resasc;
};

// Turns the raw difference of two rules into an error estimate. With resasc 1, a difference of
// 1e-6 gives (2e-4)^1.5, about 2.8e-6; from a difference of resasc / 200 upwards the factor is
// capped at 1 and the estimate is resasc itself, which callers recognise by comparing the two for
// equality.
double scaled_error(double abserr, double resabs, double resasc) {
    if (resasc != 0 && abserr != 0) abserr = resasc * std::min(1.0, std::pow(200 * abserr / resasc, 1.5));
    // No estimate may claim more than about 50 roundings of the integral of |f|. The floor is left
    // out when resabs is so small that the product would drop below the normal range.
    if (resabs > kUflow / (50 * kEps)) abserr = std::max(kEps * 50 * resabs, abserr);
    return abserr;
}

// One Gauss-Kronrod rule over [a, b]; f is any callable of one double.
template <class F>
Estimate kronrod(const KronrodRule &r, const F &f, double a, double b) {
    // hlgth keeps its sign, so b < a gives the negated integral, while dhlgth keeps resabs and
    // resasc non-negative. QAG and QAGS need no swap of their limits because of this.
    const double centr = 0.5 * (a + b), hlgth = 0.5 * (b - a), dhlgth = std::fabs(hlgth);
    // Sized for the largest rule, n = 30; a larger rule in kRules would need longer arrays. The
    // values are kept for the second pass that computes resasc.
    double fv1[31], fv2[31];
    const double fc = f(centr);
    // The centre is a Gauss point only for odd n: with n = 7 its weight is wg[3], with n = 10 the
    // Gauss sum starts at 0.
    double resg = r.n % 2 ? fc * r.wg[r.n / 2] : 0.0;
    double resk = r.wgk[r.n] * fc;
    double resabs = std::fabs(resk);
    // The pairs shared by both rules. For n = 7 these are the indices 1, 3 and 5; the next loop
    // adds 0, 2, 4 and 6 for the Kronrod sum alone, which makes 1 + 2 * 7 = 15 evaluations.
    for (int j = 1; j <= r.n / 2; ++j) {
        const int jtw = 2 * j - 1;  // 0-based position of the j-th Gauss abscissa
        const double absc = hlgth * r.xgk[jtw];
        const double f1 = f(centr - absc), f2 = f(centr + absc);
        fv1[jtw] = f1;
        fv2[jtw] = f2;
        const double fsum = f1 + f2;
        resg += r.wg[j - 1] * fsum;
        resk += r.wgk[jtw] * fsum;
        resabs += r.wgk[jtw] * (std::fabs(f1) + std::fabs(f2));
    }
    for (int j = 1; j <= (r.n + 1) / 2; ++j) {
        const int jtwm1 = 2 * j - 2;
        const double absc = hlgth * r.xgk[jtwm1];
        const double f1 = f(centr - absc), f2 = f(centr + absc);
        fv1[jtwm1] = f1;
        fv2[jtwm1] = f2;
        const double fsum = f1 + f2;
        resk += r.wgk[jtwm1] * fsum;
        resabs += r.wgk[jtwm1] * (std::fabs(f1) + std::fabs(f2));
    }
    // [-1, 1] has length 2, so half the Kronrod sum is the mean of f there. It is known only after
    // all points are in, hence the separate pass over the stored values.
    const double reskh = resk * 0.5;
    double resasc = r.wgk[r.n] * std::fabs(fc - reskh);
    for (int j = 0; j < r.n; ++j) resasc += r.wgk[j] * (std::fabs(fv1[j] - reskh) + std::fabs(fv2[j] - reskh));
    Estimate e;
    e.result = resk * hlgth;
    e.resabs = resabs * dhlgth;
    e.resasc = resasc * dhlgth;
    e.abserr = scaled_error(std::fabs((resk - resg) * hlgth), e.resabs, e.resasc);
    return e;
}

// The 15-point rule over (a, b] within (0, 1] of the range mapped by
// x = bound + s (1 - t) / t (inf 1 or -1 as s; 2: the whole line, folded).
Estimate kronrod_inf(const Integrand &f, double boun, int inf, double a, double b) {
    const double *xgk = kXgk15, *wgk = kWgk15;
    // Gauss weights at the Kronrod positions, 0 between.
    const double wg[8] = {0, kWg15[0], 0, kWg15[1], 0, kWg15[2], 0, kWg15[3]};
    // Reduces inf to the direction of the map: 1 and 2 both give 1, -1 stays -1. For inf 2 the
    // negative half comes from adding f(-x) at each point, which needs boun to be 0.
    const double dinf = std::min(1, inf);
    const double centr = 0.5 * (a + b), hlgth = 0.5 * (b - a);
    // t = 1 maps to the bound and t towards 0 to infinity: with boun 0 and s 1, t = 0.5 gives x =
    // 1 and t = 0.25 gives x = 3. The rule's points lie strictly inside (a, b), so t = 0 is not
    // evaluated.
    const double tabsc1 = boun + dinf * (1 - centr) / centr;
    double fval1 = f(tabsc1);
    if (inf == 2) fval1 += f(-tabsc1);
    // The factor 1 / t^2 comes from dx. Dividing twice avoids forming t^2, which would underflow
    // for very small t before the quotient does any harm.
    const double fc = (fval1 / centr) / centr;
    double resg = wg[7] * fc, resk = wgk[7] * fc, resabs = std::fabs(resk);
    double fv1[7], fv2[7];
    for (int j = 0; j < 7; ++j) {
        const double absc = hlgth * xgk[j];
        const double absc1 = centr - absc, absc2 = centr + absc;
        const double t1 = boun + dinf * (1 - absc1) / absc1, t2 = boun + dinf * (1 - absc2) / absc2;
        double f1 = f(t1), f2 = f(t2);
        if (inf == 2) f1 += f(-t1);
        if (inf == 2) f2 += f(-t2);
        f1 = (f1 / absc1) / absc1;
        f2 = (f2 / absc2) / absc2;
        fv1[j] = f1;
        fv2[j] = f2;
        const double fsum = f1 + f2;
        resg += wg[j] * fsum;
        resk += wgk[j] * fsum;
        resabs += wgk[j] * (std::fabs(f1) + std::fabs(f2));
    }
    const double reskh = resk * 0.5;
    double resasc = wgk[7] * std::fabs(fc - reskh);
    for (int j = 0; j < 7; ++j) resasc += wgk[j] * (std::fabs(fv1[j] - reskh) + std::fabs(fv2[j] - reskh));
    Estimate e;
    // No absolute value is taken here as in kronrod: the mapped range runs from 0 up to 1, so a <
    // b and hlgth is positive.
    e.result = resk * hlgth;
    e.resasc = resasc * hlgth;
    e.resabs = resabs * hlgth;
    e.abserr = scaled_error(std::fabs((resk - resg) * hlgth), e.resabs, e.resasc);
    return e;
}

// The subintervals, 1-based as the published algorithms index them; grown
// as they are made, so a large limit reserves nothing.
struct Pieces {
    // Parallel arrays: slot k holds the ends, integral and error of subinterval k, slot 0 is a
    // filler. iord holds slot numbers, not errors, so the slots themselves stay where they are
    // while the order changes.
    std::vector<double> alist{0.0}, blist{0.0}, rlist{0.0}, elist{0.0};
    std::vector<int64_t> iord{0};
    // The halves [a1, b1] and [b1, b2] of subinterval maxerr: the one with
    // the larger error keeps its place, the other becomes subinterval last.
    // rlist already holds e1 at maxerr and e2 at last.
    void place(int64_t maxerr, int64_t last, double a1, double b1, double b2, const Estimate &e1,
               const Estimate &e2) {
        // Example: [0, 1] in slot 1 is halved at 0.5 with errors 0.1 and 0.3. Slot 1 becomes [0.5,
        // 1] with 0.3, the new slot gets [0, 0.5] with 0.1. sort_errors relies on this: it takes
        // elist[maxerr] as the larger of the two new errors and elist[last] as the smaller.
        if (e2.abserr <= e1.abserr) {
            alist[last] = b1;
            blist[maxerr] = b1;
            blist[last] = b2;
            elist[maxerr] = e1.abserr;
            elist[last] = e2.abserr;
        } else {
            // blist[maxerr] is b2 already and needs no write. The two integrals must trade slots,
            // since the caller stored them in left-to-right order.
            alist[maxerr] = b1;
            alist[last] = a1;
            blist[last] = b1;
            rlist[maxerr] = e2.result;
            rlist[last] = e1.result;
            elist[maxerr] = e2.abserr;
            elist[last] = e1.abserr;
        }
    }
    // Must run before slot last is written in a pass. It does not shrink the arrays, and new slots
    // are zero until place and the caller fill them.
    void grow(int64_t last) {
        const auto n = static_cast<size_t>(last + 1);
        if (alist.size() < n) {
            alist.resize(n);
            blist.resize(n);
            rlist.resize(n);
            elist.resize(n);
            iord.resize(n);
        }
    }
};

// Keeps iord ordered by decreasing error estimate (the nrmax largest first);
// maxerr and ermax name the subinterval to bisect next.
void sort_errors(int64_t limit, int64_t last, int64_t &maxerr, double &ermax, Pieces &p, int64_t &nrmax) {
    std::vector<double> &elist = p.elist;
    std::vector<int64_t> &iord = p.iord;
    // With two subintervals place has already put the larger error in slot 1, so the order is
    // known without a comparison.
    if (last <= 2) {
        iord[1] = 1;
        iord[2] = 2;
    } else {
        const double errmax = elist[maxerr];
        // nrmax is above 1 only while extrapolation works on errors further down the list. If
        // bisection made the error grow, the entry has to climb past smaller predecessors first,
        // and nrmax follows it.
        if (nrmax != 1) {
            const int64_t ido = nrmax - 1;
            for (int64_t i = 1; i <= ido; ++i) {
                const int64_t isucc = iord[nrmax - 1];
                if (errmax <= elist[isucc]) break;
                iord[nrmax] = isucc;
                --nrmax;
            }
        }
        // Only as many entries are kept sorted as the remaining bisections can use. With limit 10
        // and last 8, 8 > 7 holds and the order covers 10 + 3 - 8 = 5 entries; larger_remains uses
        // the same bound and must change with this one.
        int64_t jupbn = last;
        if (last > limit / 2 + 2) jupbn = limit + 3 - last;
        const double errmin = elist[last];
        const int64_t jbnd = jupbn - 1, ibeg = nrmax + 1;
        int64_t i = ibeg;
        bool placed = false;
        // The larger half is inserted from the top. Example: slots 1, 2, 3 have errors 0.9, 0.5,
        // 0.2 and slot 1 splits into 0.4 and 0.3 (slot 4). Slot 2 moves up one, and slot 1 lands
        // before slot 3.
        for (; i <= jbnd; ++i) {
            const int64_t isucc = iord[i];
            if (errmax >= elist[isucc]) {
                placed = true;
                break;
            }
            iord[i - 1] = isucc;
        }
        if (!placed) {
            iord[jbnd] = maxerr;
            iord[jupbn] = last;
        } else {
            iord[i - 1] = maxerr;
            int64_t k = jbnd;
            bool done = false;
            // The smaller half is inserted from the bottom, moving entries down one. In the same
            // example 0.3 is not below 0.2, so slot 3 moves to the fourth place and slot 4 takes
            // the third: the order becomes 2, 1, 4, 3 with errors 0.5, 0.4, 0.3, 0.2.
            for (int64_t j = i; j <= jbnd; ++j) {
                const int64_t isucc = iord[k];
                if (errmin < elist[isucc]) {
                    iord[k + 1] = last;
                    done = true;
                    break;
                }
                iord[k + 1] = isucc;
                --k;
            }
            if (!done) iord[i] = last;
        }
    }
    // Read through nrmax rather than from the top, so that a caller that set nrmax to 2 is given
    // the second largest error.
    maxerr = iord[nrmax];
    ermax = elist[maxerr];
}

// Wynn's epsilon algorithm on the table epstab[1..n] (n updated).
struct EpsilonTable {
    // 1-based, at most 50 entries in use. extrapolate writes up to n + 2 = 52, which is the last
    // index of the array.
    double epstab[53] = {};
    // The results of the last three extrapolations, in 1 to 3 with the newest at 3; nres counts
    // the calls and tells when all three are filled.
    double res3la[4] = {};
    int n = 0;
    int nres = 0;
};

void extrapolate(EpsilonTable &t, double &result, double &abserr) {
    double *epstab = t.epstab;
    int &n = t.n;
    constexpr int limexp = 50;
    ++t.nres;
    abserr = kOflow;
    result = epstab[n];
    // An epsilon step needs three entries. With fewer, the newest entry is returned with an error
    // of kOflow, which no caller can take for an improvement.
    if (n < 3) {
        abserr = std::max(abserr, 5 * kEps * std::fabs(result));
        return;
    }
    // The new entry moves two places up and leaves kOflow behind. On the first pass below that
    // value becomes e3, so 1 / delta1 practically vanishes and the step reduces to three
    // neighbouring entries.
    epstab[n + 2] = epstab[n];
    // The number of new elements in the lowest diagonal: 1 for n = 3 or 4, 2 for n = 5. Each step
    // works two places further down the table.
    const int newelm = (n - 1) / 2;
    epstab[n] = kOflow;
    const int num = n;
    int k1 = n;
    for (int i = 1; i <= newelm; ++i) {
        const int k2 = k1 - 1, k3 = k1 - 2;
        double res = epstab[k1 + 2];
        const double e0 = epstab[k3], e1 = epstab[k2], e2 = res;
        const double e1abs = std::fabs(e1), delta2 = e2 - e1, err2 = std::fabs(delta2);
        const double tol2 = std::max(std::fabs(e2), e1abs) * kEps;
        const double delta3 = e1 - e0, err3 = std::fabs(delta3);
        const double tol3 = std::max(e1abs, std::fabs(e0)) * kEps;
        if (err2 <= tol2 && err3 <= tol3) {
            // e0, e1 and e2 agree to machine accuracy: convergence.
            result = res;
            abserr = err2 + err3;
            abserr = std::max(abserr, 5 * kEps * std::fabs(result));
            return;
        }
        const double e3 = epstab[k1];
        epstab[k1] = e1;
        const double delta1 = e1 - e3, err1 = std::fabs(delta1);
        const double tol1 = std::max(e1abs, std::fabs(e3)) * kEps;
        double ss = 0;
        bool irregular = err1 <= tol1 || err2 <= tol2 || err3 <= tol3;
        if (!irregular) {
            // Example with the sums 1, 1.5, 1.75 of a halving series: delta2 = 0.25, delta3 = 0.5
            // and 1 / delta1 is about 0, so ss = 4 - 2 = 2 and the new element is 1.5 + 1 / 2 = 2,
            // the limit of the series.
            ss = 1 / delta1 + 1 / delta2 - 1 / delta3;
            irregular = std::fabs(ss * e1) <= 1e-4;
        }
        // Two neighbours nearly coincide, or ss is too small to divide by safely. The older part
        // of the table is dropped: at i = 1 only n = 1 entry survives, which Extrapolation::step
        // reads as a sign to stop extrapolating.
        if (irregular) {
            n = i + i - 1;
            break;
        }
        res = e1 + 1 / ss;
        epstab[k1] = res;
        k1 -= 2;
        const double error = err2 + std::fabs(res - e2) + err3;
        // Of the new elements the one with the smallest local error becomes the result; the
        // comparison starts from kOflow, and on ties the later element wins.
        if (error <= abserr) {
            abserr = error;
            result = res;
        }
    }
    // A full table gives up its oldest entry: 50 becomes 49, so that the caller's next increment
    // stays within the array.
    if (n == limexp) n = 2 * (limexp / 2) - 1;
    // Moves the new diagonal down by two places, into the positions the next call expects. The
    // start follows the parity of num, because even and odd places hold different columns.
    int ib = num % 2 == 0 ? 2 : 1;
    const int ie = newelm + 1;
    for (int i = 1; i <= ie; ++i) {
        const int ib2 = ib + 2;
        epstab[ib] = epstab[ib2];
        ib = ib2;
    }
    // After a cut the newest n entries move to the front. The last partial sum therefore stays at
    // epstab[n], which adapt_fourier depends on when it adds the next cycle.
    if (num != n) {
        int indx = num - n + 1;
        for (int i = 1; i <= n; ++i) {
            epstab[i] = epstab[indx];
            ++indx;
        }
    }
    // The first three results have too little history to be judged, so their error is kOflow. From
    // the fourth on the error is the sum of the distances to the three results before, whatever
    // the local error found above was.
    if (t.nres < 4) {
        t.res3la[t.nres] = result;
        abserr = kOflow;
    } else {
        abserr = std::fabs(result - t.res3la[3]) + std::fabs(result - t.res3la[2]) + std::fabs(result - t.res3la[1]);
        t.res3la[1] = t.res3la[2];
        t.res3la[2] = t.res3la[3];
        t.res3la[3] = result;
    }
    abserr = std::max(abserr, 5 * kEps * std::fabs(result));
}

// One extrapolation of the extrapolating integrators: area joins the table;
// a better extrapolated value replaces result and abserr (from min_n
// entries on; QAGS extrapolates from the first). True when the
// loop ends: the extrapolated value meets the tolerance (strictly below it
// for QAGP) or extrapolation stalls (ier 5).
struct Extrapolation {
    // Shared state between step and the bisection loops: ktmin counts extrapolations in a row
    // without a better value, noext ends extrapolation while bisection goes on, correc is the
    // error of the larger subintervals when the accepted value was made, and ertest is the
    // tolerance that goes with it.
    EpsilonTable t;
    int ktmin = 0;
    bool noext = false;
    double correc = 0, ertest = 0;
    bool step(double area, double errsum, double erlarg, double epsabs, double epsrel, bool strict, int min_n,
              double &result, double &abserr, int &ier) {
        ++t.n;
        t.epstab[t.n] = area;
        if (t.n < min_n) return false;  // too few entries to extrapolate
        double reseps, abseps;
        extrapolate(t, reseps, abseps);
        ++ktmin;
        // More than five attempts without progress count as a stall only if the accepted error is
        // already far below the error sum; otherwise the sum over the subintervals may still catch
        // up.
        if (ktmin > 5 && abserr < 1e-3 * errsum) ier = 5;
        // abserr starts at kOflow in the callers, so the first three extrapolations, which return
        // kOflow themselves, do not replace anything.
        if (abseps < abserr) {
            ktmin = 0;
            abserr = abseps;
            result = reseps;
            correc = erlarg;
            ertest = std::max(epsabs, epsrel * std::fabs(reseps));
            if (strict ? abserr < ertest : abserr <= ertest) return true;
        }
        // The table was cut down to one entry. The return value does not report this: callers look
        // at noext and from then on only bisect.
        if (t.n == 1) noext = true;
        return ier >= 5;
    }
};

// Before extrapolating again, the larger subintervals are bisected: from
// the nrmax-th largest error on, the first subinterval still large
// (big(index)) becomes the one to bisect. True when there is one.
template <class Big>
bool larger_remains(const Pieces &p, int64_t last, int64_t limit, int64_t &nrmax, int64_t &maxerr, double &errmax,
                    Big big) {
    // The same bound as in sort_errors. Beyond it iord is not kept in order, so the search must
    // not go further.
    int64_t jupbnd = last;
    if (last > 2 + limit / 2) jupbnd = limit + 3 - last;
    // nrmax moves along with the search and stays at the entry found, so the next sort_errors
    // continues from there. When nothing is found, maxerr, errmax and nrmax are left at the end of
    // the list, and the caller resets them to the top after extrapolating.
    for (int64_t k = nrmax; k <= jupbnd; ++k) {
        maxerr = p.iord[nrmax];
        errmax = p.elist[maxerr];
        if (big(maxerr)) return true;
        ++nrmax;
    }
    return false;
}

// The roundoff tallies of the extrapolating integrators (QAGS, QAGP, QAWO)
// after a bisection: signs of roundoff counted and ier set to 2 (roundoff),
// 1 (the limit reached) or 4 (halves too small).
struct Roundoff {
    int iroff1 = 0, iroff2 = 0, iroff3 = 0, ierro = 0;
    void after(const Estimate &e1, const Estimate &e2, double rold, double area12, double erro12, double errmax,
               bool extrap, int64_t last, int64_t limit, double a1, double a2, double b2, int &ier) {
        // Where a half's error equals its resasc the estimate was capped, so a lack of progress
        // there says nothing about roundoff.
        if (e1.resasc != e1.abserr && e2.resasc != e2.abserr) {
            // The halves repeat the old integral to five digits and yet the error fell by less
            // than 1 percent: bisection no longer gains anything. Cases met during extrapolation
            // are counted apart, since five of them set ierro.
            if (std::fabs(rold - area12) <= 1e-5 * std::fabs(area12) && erro12 >= 0.99 * errmax) {
                if (extrap)
                    ++iroff2;
                else
                    ++iroff1;
            }
            // After the first ten subintervals an error that grows on bisection counts as well;
            // twenty of these set ier to 2.
            if (last > 10 && erro12 > errmax) ++iroff3;
        }
        if (iroff1 + iroff2 >= 10 || iroff3 >= 20) ier = 2;
        // ierro 3 is no error code of its own. It makes the callers extrapolate without first
        // bisecting the larger subintervals, and makes settle add correc to the error.
        if (iroff2 >= 5) ierro = 3;
        // The order of these tests decides which code remains: the limit replaces roundoff, and
        // too small a subinterval replaces both.
        if (last == limit) ier = 1;
        // True when the subinterval is only about 2e-14 of its distance from 0 wide, or lies
        // within a tiny range around 0; its midpoint can then hardly be told from its ends.
        if (std::max(std::fabs(a1), std::fabs(b2)) <= (1 + 100 * kEps) * (std::fabs(a2) + 1000 * kUflow)) ier = 4;
    }
};

// What an integrator hands to finish. ier is 0 for a met tolerance; 1 to 5 pick the warning there,
// 7 occurs only for the Fourier integral. last is the number of subintervals, or of cycles for the
// Fourier integral.
struct Outcome {
    double result = 0, abserr = 0;
    int64_t neval = 0, last = 0;
    int ier = 0;
};

// The end of the extrapolating integrators: the extrapolated value or the
// sum over the subintervals, whichever the published tests trust, and the
// divergence test. QAWO also sums when it never extrapolated and tests
// divergence with >=.
struct Tally {
    // Passed to settle by value, so the corrections made there do not reach the caller's
    // variables. ksgn is 1 when |integral| practically equals the integral of |f|, that is, when
    // the integrand hardly changes sign, and -1 otherwise.
    double result, abserr, area, errsum, correc, defabs;
    int ksgn, ier, ierro;
};

Outcome settle(const Pieces &p, int64_t last, int64_t limit, bool summed, Tally t, bool never_extrapolated = false,
               bool divergent_at_equal = false) {
    // A loop that ran to its end leaves last at limit + 1; without this the sum would read a slot
    // that does not exist.
    if (last > limit) last = limit;
    if (!summed) {
        bool use_sum = t.abserr == kOflow || never_extrapolated;
        bool checked = false;
        // With a warning pending, the extrapolated value has to prove itself: the candidate with
        // the smaller relative error wins. If result or area is 0 no ratio can be formed and the
        // absolute errors are compared instead.
        if (!use_sum && t.ier + t.ierro != 0) {
            if (t.ierro == 3) t.abserr += t.correc;
            if (t.ier == 0) t.ier = 3;
            if (t.result != 0 && t.area != 0) {
                use_sum = t.abserr / std::fabs(t.result) > t.errsum / std::fabs(t.area);
            } else if (t.abserr > t.errsum) {
                use_sum = true;
            } else if (t.area == 0) {
                // Sum and extrapolation are no basis for a ratio when the area is 0, so the
                // divergence test is skipped.
                checked = true;
            }
        }
        if (!use_sum && !checked) {
            // Strong cancellation, both values within 1 percent of the integral of |f| for an
            // integrand of changing sign, makes the ratio below meaningless, so it is not applied.
            if (!(t.ksgn == -1 && std::max(std::fabs(t.result), std::fabs(t.area)) <= t.defabs * 0.01)) {
                // Extrapolation and sum should agree in size. A ratio outside 0.01 to 100, for
                // instance 250 from result 5 and area 0.02, or an error sum above the area itself,
                // marks the integral as probably divergent.
                const double ratio = t.result / t.area;
                const bool big = divergent_at_equal ? t.errsum >= std::fabs(t.area) : t.errsum > std::fabs(t.area);
                if (0.01 > ratio || ratio > 100 || big) t.ier = 6;
            }
        }
        summed = use_sum;
    }
    // Added up again from the pieces instead of using area, which has collected rounding from an
    // addition and a subtraction in every pass.
    if (summed) {
        t.result = 0;
        for (int64_t k = 1; k <= last; ++k) t.result += p.rlist[k];
        t.abserr = t.errsum;
    }
    // Closes the gap in the codes: inside, 3 stood for roundoff in the extrapolation table, 4 for
    // small halves, 5 for a stall and 6 for divergence; finish expects 2, 3, 4 and 5. Codes 1 and
    // 2 stay.
    if (t.ier > 2) --t.ier;
    Outcome o;
    o.result = t.result;
    o.abserr = t.abserr;
    o.last = last;
    o.ier = t.ier;
    return o;
}

// The bisection loop of the integrators without extrapolation (QAG, QAWS,
// QAWC), from subinterval `first` + 1 on: the subinterval with the largest
// error is split at split(a, b) and its halves estimated by halves(a1, b1,
// a2, b2) until the error sum meets the tolerance, the limit is reached
// (ier 1), roundoff shows (count tallies iroff1 and iroff2, roundoff judges
// them: ier 2) or the halves get too small (ier 3). Sets result (the sum
// over the subintervals), abserr, last and ier.
template <class Split, class Halves, class Count, class Roundoff>
void bisect(Pieces &p, int64_t first, int64_t limit, double epsabs, double epsrel, Split split, Halves halves,
            Count count, Roundoff roundoff, double &result, double &abserr, int64_t &last, int &ier) {
    // On entry result and abserr must be the sums over the first subintervals, slot 1 must hold
    // the largest error, and iord must be set for them.
    double errmax = p.elist[1], area = result, errsum = abserr;
    int64_t maxerr = 1, nrmax = 1;
    int iroff1 = 0, iroff2 = 0;
    for (last = first + 1; last <= limit; ++last) {
        p.grow(last);
        const double a1 = p.alist[maxerr], b2 = p.blist[maxerr];
        const double b1 = split(a1, b2), a2 = b1;
        const std::pair<Estimate, Estimate> e = halves(a1, b1, a2, b2);
        const double area12 = e.first.result + e.second.result, erro12 = e.first.abserr + e.second.abserr;
        // Running totals: the parent's share leaves, the halves' shares enter. errmax is still the
        // parent's error here, because sort_errors replaces it only at the end of the pass.
        errsum = errsum + erro12 - errmax;
        area = area + area12 - p.rlist[maxerr];
        // Must come before the two writes to rlist below, as the tally compares the halves with
        // the parent's old integral.
        count(e.first, e.second, a1, b2, p.rlist[maxerr], area12, erro12, errmax, last, iroff1, iroff2);
        p.rlist[maxerr] = e.first.result;
        p.rlist[last] = e.second.result;
        const double errbnd = std::max(epsabs, epsrel * std::fabs(area));
        // Codes are set only while the tolerance is missed, so reaching it with the very last
        // subinterval still returns ier 0. Among the codes the later tests replace the earlier
        // ones.
        if (errsum > errbnd) {
            if (roundoff(iroff1, iroff2)) ier = 2;
            if (last == limit) ier = 1;
            if (std::max(std::fabs(a1), std::fabs(b2)) <= (1 + 100 * kEps) * (std::fabs(a2) + 1000 * kUflow)) ier = 3;
        }
        p.place(maxerr, last, a1, b1, b2, e.first, e.second);
        sort_errors(limit, last, maxerr, errmax, p, nrmax);
        if (ier != 0 || errsum <= errbnd) break;
    }
    // break leaves last at the number of subintervals in use; only a loop that ran out is one too
    // far.
    if (last > limit) last = limit;
    result = 0;
    for (int64_t k = 1; k <= last; ++k) result += p.rlist[k];
    abserr = errsum;
}

double midpoint(double a, double b) { return 0.5 * (a + b); }

// Bisection without extrapolation (QAG).
Outcome adapt_plain(const Integrand &f, const KronrodRule &rule, double a, double b, double epsabs, double epsrel,
                    int64_t limit) {
    Outcome o;
    Pieces p;
    p.grow(1);
    p.alist[1] = a;
    p.blist[1] = b;
    Estimate e0 = kronrod(rule, f, a, b);
    // Counts bisections, not evaluations, in this function; it is turned into evaluations at the
    // end.
    int64_t neval = 0;
    int64_t last = 1;
    p.rlist[1] = e0.result;
    p.elist[1] = e0.abserr;
    p.iord[1] = 1;
    double result = e0.result, abserr = e0.abserr;
    double errbnd = std::max(epsabs, epsrel * std::fabs(result));
    int ier = 0;
    // scaled_error does not go below 50 eps times resabs, so an error at that floor which still
    // misses the tolerance cannot be improved by bisecting. The integral is then returned with ier
    // 2 at once.
    if (abserr <= 50 * kEps * e0.resabs && abserr > errbnd) ier = 2;
    // With room for one subinterval the first estimate is returned with ier 1, whatever its error
    // is.
    if (limit == 1) ier = 1;
    // Three ways to stop here: a code was set, the tolerance is met by an error that was not
    // capped at resasc, or the error is exactly 0. A capped error within the tolerance is not
    // believed, and bisection starts.
    if (!(ier != 0 || (abserr <= errbnd && abserr != e0.resasc) || abserr == 0))
        bisect(
            p, 1, limit, epsabs, epsrel, midpoint,
            [&](double a1, double b1, double a2, double b2) {
                ++neval;
                return std::make_pair(kronrod(rule, f, a1, b1), kronrod(rule, f, a2, b2));
            },
            [](const Estimate &e1, const Estimate &e2, double, double, double rold, double area12, double erro12,
               double errmax, int64_t last, int &iroff1, int &iroff2) {
                if (e1.resasc != e1.abserr && e2.resasc != e2.abserr) {
                    if (std::fabs(rold - area12) <= 1e-5 * std::fabs(area12) && erro12 >= 0.99 * errmax) ++iroff1;
                    if (last > 10 && erro12 > errmax) ++iroff2;
                }
            },
            [](int iroff1, int iroff2) { return iroff1 >= 6 || iroff2 >= 20; }, result, abserr, last, ier);
    o.result = result;
    o.abserr = abserr;
    o.last = last;
    // The first estimate plus two per bisection: the 21-point rule after 3 bisections has used 21
    // * 7 = 147 evaluations.
    o.neval = (2 * rule.n + 1) * (2 * neval + 1);
    o.ier = ier;
    return o;
}

// Bisection with extrapolation (QAGS; QAGI over the mapped range).
template <class Rule>
Outcome adapt_extrapolated(const Rule &rule, double a, double b, double epsabs, double epsrel, int64_t limit,
                           double small0) {
    Outcome o;
    Pieces p;
    p.grow(1);
    p.alist[1] = a;
    p.blist[1] = b;
    const Estimate first = rule(a, b);
    double result = first.result, abserr = first.abserr;
    const double defabs = first.resabs;
    double dres = std::fabs(result);
    double errbnd = std::max(epsabs, epsrel * dres);
    int64_t last = 1;
    p.rlist[1] = result;
    p.elist[1] = abserr;
    p.iord[1] = 1;
    int ier = 0;
    if (abserr <= 100 * kEps * defabs && abserr > errbnd) ier = 2;
    if (limit == 1) ier = 1;
    // Leaves neval at 0, as does the normal end through settle; the entries derive it from last.
    // The conditions are those of adapt_plain, except for the 100 in the roundoff test.
    if (ier != 0 || (abserr <= errbnd && abserr != first.resasc) || abserr == 0) {
        o.result = result;
        o.abserr = abserr;
        o.last = last;
        o.ier = ier;
        return o;
    }
    Extrapolation x;
    // The table starts with the whole-range estimate and keeps place 2 for the sum after the first
    // bisection, which is stored when last is 2. The first call of step thus adds entry 3, the
    // smallest count that can be extrapolated.
    x.t.epstab[1] = result;
    double errmax = abserr, area = result, errsum = abserr;
    int64_t maxerr = 1, nrmax = 1;
    // The first estimate's error lives on in errsum. From here abserr belongs to the extrapolated
    // value, and settle takes kOflow as a sign that there is none.
    abserr = kOflow;
    x.t.n = 2;
    bool extrap = false;
    Roundoff ro;
    const int ksgn = dres >= (1 - 50 * kEps) * defabs ? 1 : -1;
    double small = 0, erlarg = 0;
    bool summed = false;  // leave with the sum over the subintervals
    for (last = 2; last <= limit; ++last) {
        p.grow(last);
        const double a1 = p.alist[maxerr], b1 = 0.5 * (p.alist[maxerr] + p.blist[maxerr]);
        const double a2 = b1, b2 = p.blist[maxerr];
        const double erlast = errmax;
        // Callers supply the rule, so the same loop serves a finite range and the mapped one; only
        // an object callable as rule(a, b) that returns an Estimate is needed.
        const Estimate e1 = rule(a1, b1), e2 = rule(a2, b2);
        const double area12 = e1.result + e2.result, erro12 = e1.abserr + e2.abserr;
        errsum = errsum + erro12 - errmax;
        area = area + area12 - p.rlist[maxerr];
        // Needs the parent's values in rlist and errmax, hence its place before the updates. A
        // code set here stays even if the tolerance turns out to be met just below.
        ro.after(e1, e2, p.rlist[maxerr], area12, erro12, errmax, extrap, last, limit, a1, a2, b2, ier);
        p.rlist[maxerr] = e1.result;
        p.rlist[last] = e2.result;
        errbnd = std::max(epsabs, epsrel * std::fabs(area));
        p.place(maxerr, last, a1, b1, b2, e1, e2);
        sort_errors(limit, last, maxerr, errmax, p, nrmax);
        if (errsum <= errbnd) {
            summed = true;
            break;
        }
        if (ier != 0) break;
        // small lies between two generations of lengths. With 0.375 and a range of 1, the halves
        // (0.5) count as large and the quarters (0.25) as small; each halving of small moves the
        // border on by one generation.
        if (last == 2) {
            small = small0 * std::fabs(b - a);
            erlarg = errsum;
            x.ertest = errbnd;
            x.t.epstab[2] = area;
            continue;
        }
        if (x.noext) continue;
        // erlarg is the error of the subintervals longer than small. The parent's part goes out,
        // and the halves' part comes back only if they are still long enough.
        erlarg -= erlast;
        if (std::fabs(b1 - a1) > small) erlarg += erro12;
        if (!extrap) {
            // Test whether the interval to be bisected next is the smallest.
            if (std::fabs(p.blist[maxerr] - p.alist[maxerr]) > small) continue;
            // nrmax 2 leaves the smallest subinterval, which has the largest error, alone for now
            // and turns to the next in the list.
            extrap = true;
            nrmax = 2;
        }
        // The extrapolated sequence is useful only if its terms differ by the singular part alone,
        // so the larger subintervals are refined until their error falls below ertest. After ierro
        // 3 this is given up because roundoff dominates.
        if (ro.ierro != 3 && erlarg > x.ertest && larger_remains(p, last, limit, nrmax, maxerr, errmax, [&](int64_t i) {
                return std::fabs(p.blist[i] - p.alist[i]) > small;
            }))
            continue;
        if (x.step(area, errsum, erlarg, epsabs, epsrel, false, 0, result, abserr, ier)) break;
        // Back to the worst subinterval for the next generation. As small shrinks, all present
        // subintervals count as large again, so erlarg restarts from the full error sum.
        maxerr = p.iord[1];
        errmax = p.elist[maxerr];
        nrmax = 1;
        extrap = false;
        small *= 0.5;
        erlarg = errsum;
    }
    return settle(p, last, limit, summed, {result, abserr, area, errsum, x.correc, defabs, ksgn, ier, ro.ierro});
}

// Bisection with extrapolation over the subintervals the break points make
// (QAGP): subintervals are bisected level by level, the deepest level taking
// the place of QAGS's smallest length. pts holds a, the sorted break points
// and b (a < b).
Outcome adapt_points(const Integrand &f, const std::vector<double> &pts, double epsabs, double epsrel,
                     int64_t limit) {
    const KronrodRule &rule = kRules[1];
    // nint subintervals come from nint + 1 points; the first bisection therefore creates
    // subinterval number npts2.
    const int64_t nint = static_cast<int64_t>(pts.size()) - 1, npts2 = nint + 1;
    Outcome o;
    Pieces p;
    p.grow(nint);
    // How often each subinterval's piece was bisected. The break points make pieces of different
    // lengths, so generations are counted here instead of being compared by length with small.
    std::vector<int64_t> level(static_cast<size_t>(nint + 1), 0);
    std::vector<char> ndin(static_cast<size_t>(nint + 1), 0);
    double result = 0, abserr = 0, resabs = 0;
    for (int64_t i = 1; i <= nint; ++i) {
        const Estimate e = kronrod(rule, f, pts[i - 1], pts[i]);
        abserr += e.abserr;
        result += e.result;
        // Marks pieces whose error was capped at resasc. Their true error is unknown, so they are
        // given the total error below, which puts them at the front of the order to be bisected
        // first.
        if (e.abserr == e.resasc && e.abserr != 0) ndin[i] = 1;
        resabs += e.resabs;
        p.elist[i] = e.abserr;
        p.alist[i] = pts[i - 1];
        p.blist[i] = pts[i];
        p.rlist[i] = e.result;
        p.iord[i] = i;
    }
    double errsum = 0;
    for (int64_t i = 1; i <= nint; ++i) {
        // abserr must be complete before this, which is why it is a second loop. errsum adds up
        // the raised values and can exceed abserr.
        if (ndin[i]) p.elist[i] = abserr;
        errsum += p.elist[i];
    }
    int64_t last = nint, bisections = 0;
    const double dres = std::fabs(result);
    double errbnd = std::max(epsabs, epsrel * dres);
    int ier = 0;
    if (abserr <= 100 * kEps * resabs && abserr > errbnd) ier = 2;
    if (nint != 1) {
        // Selection sort of the slot numbers by decreasing error. sort_errors later only inserts
        // the two changed entries and needs a list that is already in order.
        for (int64_t i = 1; i <= nint - 1; ++i) {
            int64_t ind1 = p.iord[i], k = i;
            for (int64_t j = i + 1; j <= nint; ++j) {
                const int64_t ind2 = p.iord[j];
                if (p.elist[ind1] <= p.elist[ind2]) {
                    ind1 = ind2;
                    k = j;
                }
            }
            if (ind1 != p.iord[i]) {
                p.iord[k] = p.iord[i];
                p.iord[i] = ind1;
            }
        }
        // Without room for one more subinterval beyond the given pieces no bisection is possible.
        if (limit < npts2) ier = 1;
    }
    if (ier != 0 || abserr <= errbnd) {
        o.result = result;
        o.abserr = abserr;
        o.last = last;
        o.neval = 21 * nint;
        o.ier = ier;
        return o;
    }
    Extrapolation x;
    // Only one entry, unlike in adapt_extrapolated: the first call of step just stores the second
    // sum and returns because min_n is 3.
    x.t.n = 1;
    x.t.epstab[1] = result;
    int64_t maxerr = p.iord[1];
    double errmax = p.elist[maxerr], area = result;
    int64_t nrmax = 1, levmax = 1;
    Roundoff ro;
    bool extrap = false;
    double erlarg = errsum;
    x.ertest = errbnd;
    abserr = kOflow;
    const int ksgn = dres >= (1 - 50 * kEps) * resabs ? 1 : -1;
    bool summed = false;
    for (last = npts2; last <= limit; ++last) {
        p.grow(last);
        level.resize(p.alist.size());
        const int64_t levcur = level[maxerr] + 1;
        const double a1 = p.alist[maxerr], b1 = 0.5 * (p.alist[maxerr] + p.blist[maxerr]);
        const double a2 = b1, b2 = p.blist[maxerr];
        const double erlast = errmax;
        const Estimate e1 = kronrod(rule, f, a1, b1), e2 = kronrod(rule, f, a2, b2);
        ++bisections;
        const double area12 = e1.result + e2.result, erro12 = e1.abserr + e2.abserr;
        errsum = errsum + erro12 - errmax;
        area = area + area12 - p.rlist[maxerr];
        ro.after(e1, e2, p.rlist[maxerr], area12, erro12, errmax, extrap, last, limit, a1, a2, b2, ier);
        level[maxerr] = levcur;
        level[last] = levcur;
        p.rlist[maxerr] = e1.result;
        p.rlist[last] = e2.result;
        errbnd = std::max(epsabs, epsrel * std::fabs(area));
        p.place(maxerr, last, a1, b1, b2, e1, e2);
        sort_errors(limit, last, maxerr, errmax, p, nrmax);
        if (errsum <= errbnd) {
            summed = true;
            break;
        }
        if (ier != 0) break;
        if (x.noext) continue;
        erlarg -= erlast;
        // A subinterval is large while its level is below levmax. With levmax 1 only the
        // unbisected pieces, level 0, are large, and the first halves no longer add to erlarg.
        if (levcur + 1 <= levmax) erlarg += erro12;
        if (!extrap) {
            // Test whether the interval to be bisected next is of the deepest level.
            if (level[maxerr] + 1 <= levmax) continue;
            extrap = true;
            nrmax = 2;
        }
        if (ro.ierro != 3 && erlarg > x.ertest && larger_remains(p, last, limit, nrmax, maxerr, errmax, [&](int64_t i) {
                return level[i] + 1 <= levmax;
            }))
            continue;
        if (x.step(area, errsum, erlarg, epsabs, epsrel, true, 3, result, abserr, ier)) break;
        maxerr = p.iord[1];
        errmax = p.elist[maxerr];
        nrmax = 1;
        extrap = false;
        // The next generation becomes the small one, the counterpart of halving small in
        // adapt_extrapolated.
        ++levmax;
        erlarg = errsum;
    }
    o = settle(p, last, limit, summed, {result, abserr, area, errsum, x.correc, resabs, ksgn, ier, ro.ierro});
    // Bisections are counted separately since the loop's last depends on how it ended and also
    // includes the nint pieces of the start.
    o.neval = 21 * nint + 42 * bisections;
    return o;
}

// ---- weighted integrals: Clenshaw-Curtis on 25 points with modified
// Chebyshev moments, the 15-point rule on the product elsewhere ----

// cos(k pi / 24), k = 1 to 11.
struct ChebNodes {
    double x[12];
    ChebNodes() {
        for (int k = 1; k <= 11; ++k) x[k] = std::cos(k * M_PI / 24);
    }
};
const ChebNodes kCheb;

// The coefficients of the Chebyshev series of degrees 12 and 24 (1-based,
// the first and last halved) interpolating fval[1..25] at the points
// cos((j-1) pi / 24), fval[1] and fval[25] already halved.
void chebyshev(const double fval[26], double cheb12[14], double cheb24[26]) {
    // Both series use the same 25 values, so the difference between them gives an error estimate
    // without further evaluations. For f = 1 the sum at k = 0 is 0.5 + 23 + 0.5 = 24, so the
    // coefficient is 24 / 12 = 2, halved to 1.
    for (int k = 0; k <= 24; ++k) {
        double s = 0;
        // Taking k * j modulo 48 keeps the cosine's argument below one full turn, and the value
        // unchanged since cos has that period.
        for (int j = 0; j <= 24; ++j) s += fval[j + 1] * std::cos(M_PI * ((k * j) % 48) / 24);
        cheb24[k + 1] = s / 12;
    }
    cheb24[1] *= 0.5;
    cheb24[25] *= 0.5;
    // The points of the degree 12 series are every second one of the 25: j = 1 reads fval[3]. The
    // end values were halved by the caller and serve both series.
    for (int k = 0; k <= 12; ++k) {
        double s = 0;
        for (int j = 0; j <= 12; ++j) {
            const double v = (j == 0 || j == 12) ? fval[2 * j + 1] : fval[2 * j + 1];
            s += v * std::cos(M_PI * ((k * j) % 24) / 12);
        }
        cheb12[k + 1] = s / 6;
    }
    cheb12[1] *= 0.5;
    cheb12[13] *= 0.5;
}

// The 25 values f(centr + hlgth x) at the Chebyshev points times g of the
// offset u (x = u / hlgth), the ends halved.
template <class G>
void cheb_values(const Integrand &f, double centr, double hlgth, G g, double fval[26]) {
    // fval runs from the right end to the left: index 1 is centr + hlgth, 13 the centre, 25 the
    // left end. Unlike the Gauss-Kronrod rules this evaluates f at both ends, so f must be finite
    // there.
    fval[1] = 0.5 * f(hlgth + centr) * g(hlgth);
    fval[13] = f(centr) * g(0.0);
    fval[25] = 0.5 * f(centr - hlgth) * g(-hlgth);
    for (int i = 2; i <= 12; ++i) {
        const double u = hlgth * kCheb.x[i - 1];
        fval[i] = f(u + centr) * g(u);
        // 26 - i is the mirror point: i = 2 at +u pairs with 24 at -u. g receives the signed
        // offset, not x, so that a caller can form distances to an end without first adding the
        // centre.
        fval[26 - i] = f(centr - u) * g(-u);
    }
}

// Sums of the series against moments: degree 12 and 24.
void cheb_sums(const double cheb12[14], const double cheb24[26], const double *mom, double &res12, double &res24) {
    res12 = res24 = 0;
    for (int i = 1; i <= 13; ++i) {
        res12 += cheb12[i] * mom[i];
        res24 += cheb24[i] * mom[i];
    }
    for (int i = 14; i <= 25; ++i) res24 += cheb24[i] * mom[i];
}

// f times a weight, for the 15-point rule.
struct Weighted {
    // Carries f and the weight through the plain function pointer of Integrand. It lives on the
    // stack of the rule that builds it, for the length of one kronrod call.
    const Integrand *f;
    std::function<double(double)> w;
    static double call(void *p, double x) {
        auto *g = static_cast<Weighted *>(p);
        return (*g->f)(x) * g->w(x);
    }
};

// The Cauchy principal value over [a, b] of f/(x - c) (QC25C); krul drops by
// one when the 15-point rule was used without its error being its resasc.
Estimate cauchy_rule(const Integrand &f, double a, double b, double c, int &krul, int64_t &neval) {
    // The position of c on the scale where [a, b] is [-1, 1]. For [0, 1], c = 1.04 gives 1.08 and
    // the moments are used; c = 1.06 gives 1.12 and the 15-point rule takes the quotient as an
    // ordinary integrand.
    const double cc = (2 * c - b - a) / (b - a);
    if (std::fabs(cc) >= 1.1) {
        // Taken back below if the error was capped. Starting from 2 for a pair of halves, krul
        // reaches 0 only if both used the 15-point rule with a meaningful error, and only then
        // does adapt_cauchy count roundoff.
        --krul;
        Weighted w{&f, [c](double x) { return 1 / (x - c); }};
        const Estimate e = kronrod(kRules[0], Integrand{Weighted::call, &w}, a, b);
        neval += 15;
        if (e.resasc == e.abserr) ++krul;
        return e;
    }
    const double hlgth = 0.5 * (b - a), centr = 0.5 * (b + a);
    neval += 25;
    double fval[26], cheb12[14], cheb24[26];
    cheb_values(f, centr, hlgth, [](double) { return 1.0; }, fval);
    chebyshev(fval, cheb12, cheb24);
    // The integral of 1 / (x - cc) over [-1, 1] as a principal value: 0 for c in the middle,
    // infinite for c at an end. Hence the rule that a subinterval must not end at c.
    double amom0 = std::log(std::fabs((1 - cc) / (1 + cc)));
    double amom1 = 2 + cc * amom0;
    double res12 = cheb12[1] * amom0 + cheb12[2] * amom1;
    double res24 = cheb24[1] * amom0 + cheb24[2] * amom1;
    for (int k = 3; k <= 25; ++k) {
        // Three-term recurrence for the moments of T(k-1); the extra term occurs at even k, that
        // is, for the odd degrees. The first 13 moments also feed the degree 12 sum.
        double amom2 = 2 * cc * amom1 - amom0;
        const double ak22 = static_cast<double>((k - 2) * (k - 2));
        if (k % 2 == 0) amom2 -= 4 / (ak22 - 1);
        if (k <= 13) res12 += cheb12[k] * amom2;
        res24 += cheb24[k] * amom2;
        amom0 = amom1;
        amom1 = amom2;
    }
    Estimate e;
    // No factor hlgth is needed: the one from dx cancels against the one in x - c.
    e.result = res24;
    e.abserr = std::fabs(res24 - res12);
    e.resabs = e.resasc = 0;
    return e;
}

// QAWC over [a, b] (a < b or a > b), c inside.
Outcome adapt_cauchy(const Integrand &f, double a, double b, double c, double epsabs, double epsrel, int64_t limit) {
    Outcome o;
    double aa = a, bb = b;
    // The rule works on an ascending range; a > b is remembered through aa == b and turned into a
    // change of sign at the end.
    if (a > b) std::swap(aa, bb);
    int krule = 2;
    int64_t neval = 0;
    const Estimate e0 = cauchy_rule(f, aa, bb, c, krule, neval);
    double result = e0.result, abserr = e0.abserr;
    int64_t last = 1;
    double errbnd = std::max(epsabs, epsrel * std::fabs(result));
    int ier = 0;
    if (limit == 1) ier = 1;
    // Stricter than the other integrators' start: the error must also be below 1 percent of the
    // result before the first estimate is accepted.
    if (!(abserr < std::min(0.01 * std::fabs(result), errbnd) || ier == 1)) {
        Pieces p;
        p.grow(1);
        p.alist[1] = aa;
        p.blist[1] = bb;
        p.rlist[1] = result;
        p.elist[1] = abserr;
        p.iord[1] = 1;
        bisect(
            p, 1, limit, epsabs, epsrel,
            [c](double a1, double b2) {
                // c is never a subinterval's end
                double b1 = 0.5 * (a1 + b2);
                // When c falls in the left half the cut moves to the middle between c and the
                // right end, otherwise to the middle between the left end and c. On [0, 1], c =
                // 0.5 gives the cut 0.75, c = 0.75 gives 0.375. The second test cannot undo the
                // first, since the new cut lies right of c.
                if (c <= b1 && c > a1) b1 = 0.5 * (c + b2);
                if (c > b1 && c < b2) b1 = 0.5 * (a1 + c);
                return b1;
            },
            [&](double a1, double b1, double a2, double b2) {
                // Reset for each pair, because count reads krule right after both halves are done.
                // The roundoff verdict of this integrator needs both tallies to be high, where
                // adapt_plain and adapt_alg are content with one.
                krule = 2;
                const Estimate e1 = cauchy_rule(f, a1, b1, c, krule, neval);
                return std::make_pair(e1, cauchy_rule(f, a2, b2, c, krule, neval));
            },
            [&krule](const Estimate &, const Estimate &, double, double, double rold, double area12, double erro12,
                     double errmax, int64_t last, int &iroff1, int &iroff2) {
                if (std::fabs(rold - area12) < 1e-5 * std::fabs(area12) && erro12 >= 0.99 * errmax && krule == 0)
                    ++iroff1;
                if (last > 10 && erro12 > errmax && krule == 0) ++iroff2;
            },
            [](int iroff1, int iroff2) { return iroff1 >= 6 && iroff2 > 20; }, result, abserr, last, ier);
    }
    if (aa == b) result = -result;
    o.result = result;
    o.abserr = abserr;
    o.last = last;
    o.neval = neval;
    o.ier = ier;
    return o;
}

// Modified Chebyshev moments of the algebraico-logarithmic weights (QMOMO):
// ri, rj of (1+x)^alpha, (1-x)^beta; rg, rh with log((1+x)/2), log((1-x)/2).
struct AlgMoments {
    // Index i belongs to the polynomial of degree i - 1, as in cheb12 and cheb24; index 0 stays
    // unused.
    double ri[26], rj[26], rg[26], rh[26];
};

// The moments with the logarithm from those without: r of (1 + x)^(p1 - 1)
// into g; p2 = p1 + 1, two = 2^p1.
void log_moments(const double *r, double *g, double p1, double p2, double two) {
    g[1] = -r[1] / p1;
    g[2] = -(two + two) / (p2 * p2) - g[1];
    double an = 2, anm1 = 1;
    for (int i = 3; i <= 25; ++i) {
        g[i] = -(an * (an - p2) * g[i - 1] - an * r[i - 1] + anm1 * r[i]) / (anm1 * (an + p1));
        anm1 = an;
        an += 1;
    }
}

// Depends only on the exponents and the kind, not on the subinterval, so one set serves the whole
// integration. integr 1 has no logarithm, 2 has log(x - a), 3 has log(b - x) and 4 has both.
AlgMoments alg_moments(double alfa, double beta, int integr) {
    AlgMoments m{};
    const double alfp1 = alfa + 1, betp1 = beta + 1, alfp2 = alfa + 2, betp2 = beta + 2;
    const double ralf = std::pow(2.0, alfp1), rbet = std::pow(2.0, betp1);
    m.ri[1] = ralf / alfp1;
    m.rj[1] = rbet / betp1;
    m.ri[2] = m.ri[1] * alfa / alfp2;
    m.rj[2] = m.rj[1] * beta / betp2;
    double an = 2, anm1 = 1;
    for (int i = 3; i <= 25; ++i) {
        // Check with alfa 0, a weight of 1: ri[1] = 2, ri[2] = 0 and ri[3] = -(2 + 0) / 3 = -2/3,
        // the integrals of 1, x and 2x^2 - 1 over [-1, 1].
        m.ri[i] = -(ralf + an * (an - alfp2) * m.ri[i - 1]) / (anm1 * (an + alfp1));
        m.rj[i] = -(rbet + an * (an - betp2) * m.rj[i - 1]) / (anm1 * (an + betp1));
        anm1 = an;
        an += 1;
    }
    if (integr == 2 || integr == 4) log_moments(m.ri, m.rg, alfp1, alfp2, ralf);
    if (integr == 3 || integr == 4) {
        // Must run before rj changes sign below: the recurrence is the one for (1 + x), and
        // mirroring to (1 - x) is done on the finished values.
        log_moments(m.rj, m.rh, betp1, betp2, rbet);
        for (int i = 2; i <= 25; i += 2) m.rh[i] = -m.rh[i];
    }
    // Mirroring x changes the sign of the polynomials of odd degree, which sit at the even
    // indices.
    for (int i = 2; i <= 25; i += 2) m.rj[i] = -m.rj[i];
    return m;
}

struct AlgProblem {
    double a, b, alfa, beta;
    int integr;
    AlgMoments mom;
    // Used only on subintervals away from the singular ends, or at an end where the weight is
    // harmless, through the 15-point rule, whose points lie strictly inside.
    double weight(double x) const {
        const double xma = x - a, bmx = b - x;
        double w = std::pow(xma, alfa) * std::pow(bmx, beta);
        if (integr == 2 || integr == 4) w *= std::log(xma);
        if (integr == 3 || integr == 4) w *= std::log(bmx);
        return w;
    }
};

// The integral over [bl, br] within [a, b] of f times the weight (QC25S):
// Clenshaw-Curtis with the moments on a subinterval touching a singular end,
// the 15-point rule on the product elsewhere.
Estimate alg_rule(const Integrand &f, const AlgProblem &q, double bl, double br, int64_t &neval) {
    const int integr = q.integr;
    Estimate e{};
    // Exact comparison works because the outermost subintervals carry a and b on unchanged. An end
    // counts as singular only if its exponent is not 0 or its logarithm is present.
    const bool left = bl == q.a && (q.alfa != 0 || integr == 2 || integr == 4);
    // A subinterval must not touch both singular ends, since only one end is covered by the
    // moments; adapt_alg sees to that by starting from two halves.
    const bool right = !left && br == q.b && (q.beta != 0 || integr == 3 || integr == 4);
    if (!left && !right) {
        Weighted w{&f, [&q](double x) { return q.weight(x); }};
        e = kronrod(kRules[0], Integrand{Weighted::call, &w}, bl, br);
        neval += 15;
        return e;
    }
    neval += 25;
    const double hlgth = 0.5 * (br - bl), centr = 0.5 * (br + bl);
    double fval[26], cheb12[14], cheb24[26];
    // The smooth factor of the far end, and its log where the kind has one.
    const bool far_log = left ? (integr == 3 || integr == 4) : (integr == 2 || integr == 4);
    const bool near_log = left ? (integr == 2 || integr == 4) : (integr == 3 || integr == 4);
    const double *mom = left ? q.mom.ri : q.mom.rj;
    const double *lmom = left ? q.mom.rg : q.mom.rh;
    if (left) {
        // x = centr + u, so b - x = fix - u. This part of the weight is smooth here and goes into
        // the values of f, while the singular part is left to the moments.
        const double fix = q.b - centr;
        cheb_values(f, centr, hlgth,
                    [&](double u) {
                        const double d = fix - u;
                        return std::pow(d, q.beta) * (far_log ? std::log(d) : 1.0);
                    },
                    fval);
    } else {
        const double fix = centr - q.a;
        cheb_values(f, centr, hlgth,
                    [&](double u) {
                        const double d = fix + u;
                        return std::pow(d, q.alfa) * (far_log ? std::log(d) : 1.0);
                    },
                    fval);
    }
    // (x - a)^alfa dx scaled to [-1, 1] gives hlgth to the power alfa + 1; at the right end beta
    // takes its place.
    const double factor = std::pow(hlgth, (left ? q.alfa : q.beta) + 1);
    chebyshev(fval, cheb12, cheb24);
    double res12, res24, result = 0, abserr = 0;
    cheb_sums(cheb12, cheb24, mom, res12, res24);
    // The logarithm splits: x - a = (br - bl) (1 + t) / 2, so log(x - a) = log(br - bl) + log((1 +
    // t) / 2). The first part uses the plain moments, the second lmom, and the errors of both are
    // added.
    if (near_log) {
        const double dc = std::log(br - bl);
        result = res24 * dc;
        abserr = std::fabs((res24 - res12) * dc);
        cheb_sums(cheb12, cheb24, lmom, res12, res24);
    }
    e.result = (result + res24) * factor;
    e.abserr = (abserr + std::fabs(res24 - res12)) * factor;
    return e;
}

// QAWS over [a, b], a < b, limit >= 2.
Outcome adapt_alg(const Integrand &f, const AlgProblem &q, double epsabs, double epsrel, int64_t limit) {
    Outcome o;
    const double a = q.a, b = q.b;
    int64_t neval = 0;
    const double centre = 0.5 * (b + a);
    const Estimate e1 = alg_rule(f, q, a, centre, neval), e2 = alg_rule(f, q, centre, b, neval);
    int64_t last = 2;
    double result = e1.result + e2.result, abserr = e1.abserr + e2.abserr;
    double errbnd = std::max(epsabs, epsrel * std::fabs(result));
    Pieces p;
    p.grow(2);
    // bisect takes slot 1 as the largest error, so the worse half goes there; the order list is
    // then simply 1, 2.
    if (e2.abserr > e1.abserr) {
        p.alist[1] = centre;
        p.alist[2] = a;
        p.blist[1] = b;
        p.blist[2] = centre;
        p.rlist[1] = e2.result;
        p.rlist[2] = e1.result;
        p.elist[1] = e2.abserr;
        p.elist[2] = e1.abserr;
    } else {
        p.alist[1] = a;
        p.alist[2] = centre;
        p.blist[1] = centre;
        p.blist[2] = b;
        p.rlist[1] = e1.result;
        p.rlist[2] = e2.result;
        p.elist[1] = e1.abserr;
        p.elist[2] = e2.abserr;
    }
    p.iord[1] = 1;
    p.iord[2] = 2;
    int ier = 0;
    if (limit == 2) ier = 1;
    if (!(abserr <= errbnd || ier == 1))
        bisect(
            p, 2, limit, epsabs, epsrel, midpoint,
            [&](double a1, double b1, double a2, double b2) {
                const Estimate f1 = alg_rule(f, q, a1, b1, neval);
                return std::make_pair(f1, alg_rule(f, q, a2, b2, neval));
            },
            [a, b](const Estimate &f1, const Estimate &f2, double a1, double b2, double rold, double area12,
                   double erro12, double errmax, int64_t last, int &iroff1, int &iroff2) {
                // Subintervals at a or b are left out of the tallies: there the error comes from
                // the moment rule, which sets resasc to 0, so it could not show a capped error.
                if (a != a1 && b != b2 && f1.resasc != f1.abserr && f2.resasc != f2.abserr) {
                    if (std::fabs(rold - area12) < 1e-5 * std::fabs(area12) && erro12 >= 0.99 * errmax) ++iroff1;
                    if (last > 10 && erro12 > errmax) ++iroff2;
                }
            },
            [](int iroff1, int iroff2) { return iroff1 >= 6 || iroff2 >= 20; }, result, abserr, last, ier);
    o.result = result;
    o.abserr = abserr;
    o.last = last;
    o.neval = neval;
    o.ier = ier;
    return o;
}

// LINPACK's tridiagonal solver with partial pivoting (DGTSL), 1-based:
// c sub-, d main, e super-diagonal; b right side, overwritten by the solution.
void tridiagonal(int n, double *c, double *d, double *e, double *b) {
    // The arrays are reused for the factor: afterwards c holds the diagonal, d the first and e the
    // second super-diagonal, which row swaps can fill. All four arrays are overwritten; c[1] and
    // e[n] are not read as input.
    c[1] = d[1];
    const int nm1 = n - 1;
    if (nm1 >= 1) {
        d[1] = e[1];
        e[1] = 0;
        e[n] = 0;
        for (int k = 1; k <= nm1; ++k) {
            const int kp1 = k + 1;
            // Partial pivoting: the row with the larger leading element moves up together with its
            // right side. Equal sizes are swapped too.
            if (std::fabs(c[kp1]) >= std::fabs(c[k])) {
                std::swap(c[kp1], c[k]);
                std::swap(d[kp1], d[k]);
                std::swap(e[kp1], e[k]);
                std::swap(b[kp1], b[k]);
            }
            // A zero pivot after the swap means a singular matrix. The function returns without a
            // report, and b is then no solution.
            if (c[k] == 0) return;
            const double t = -c[kp1] / c[k];
            c[kp1] = d[kp1] + t * d[k];
            d[kp1] = e[kp1] + t * e[k];
            e[kp1] = 0;
            b[kp1] = b[kp1] + t * b[k];
        }
    }
    if (c[n] == 0) return;
    b[n] = b[n] / c[n];
    if (n == 1) return;
    // Back substitution. Row n - 1 has just one element to the right of the diagonal and is
    // handled apart; the loop above it uses two.
    b[nm1] = (b[nm1] - d[nm1] * b[n]) / c[nm1];
    for (int k = n - 2; k >= 1; --k) b[k] = (b[k] - d[k] * b[k + 1] - e[k] * b[k + 2]) / c[k];
}

// The Chebyshev moments of cos and sin on the bisection levels (QAWO's
// chebmo), kept as they are computed: rows grow up to maxp1.
struct TrigMoments {
    // Row level + 1 holds the moments of a bisection level; momcom is the number of levels kept so
    // far. All subintervals of a level have the same width and therefore the same parint, which is
    // all the moments depend on.
    int64_t maxp1 = 21;
    int64_t momcom = 0;
    int64_t last_row = 0;  // the row computed last
    std::vector<std::array<double, 26>> rows;
};

// The integral over [a, b] of f times cos(omega x) (integr 1) or sin (2),
// QC25F; nrmom is the bisection level of the interval, ksave 1 when the
// moments of the level were just computed for its other half.
Estimate trig_rule(const Integrand &f, double a, double b, double omega, int integr, int64_t nrmom, int ksave,
                   TrigMoments &tm, int64_t &neval) {
    const double centr = 0.5 * (b + a), hlgth = 0.5 * (b - a), parint = omega * hlgth;
    Estimate e{};
    // At most 2 radians either side of the centre: the oscillation is slow enough for the 15-point
    // rule on the product, and the moment formulas, which divide by powers of parint, are avoided.
    if (std::fabs(parint) <= 2) {
        Weighted w{&f, [omega, integr](double x) { return integr == 1 ? std::cos(omega * x) : std::sin(omega * x); }};
        e = kronrod(kRules[0], Integrand{Weighted::call, &w}, a, b);
        neval += 15;
        return e;
    }
    // cos(omega x) with x = centr + hlgth t splits into cos and sin of the centre times cos and
    // sin of parint t. These two factors carry the centre's part, so the moments do not depend on
    // where the interval lies.
    const double conc = hlgth * std::cos(centr * omega), cons = hlgth * std::sin(centr * omega);
    // The moment rule has no resasc. kOflow keeps the comparison with abserr in Roundoff::after
    // unequal, so these subintervals take part in the tallies.
    e.resasc = kOflow;
    neval += 25;
    int64_t m = 0;
    // New moments only for a level not yet kept, and not for the second half of a pair, which can
    // use what the first half left.
    if (!(nrmom < tm.momcom || ksave == 1)) {
        m = tm.momcom + 1;
        if (static_cast<int64_t>(tm.rows.size()) < m + 1) tm.rows.resize(static_cast<size_t>(m + 1));
        std::array<double, 26> &row = tm.rows[static_cast<size_t>(m)];
        tm.last_row = m;
        const double par2 = parint * parint, par22 = par2 + 2;
        const double sinpar = std::sin(parint), cospar = std::cos(parint);
        double v[29] = {}, d[26] = {}, d1[26] = {}, d2[26] = {};
        constexpr int noequ = 25, noeq1 = noequ - 1;
        // moments of the cosine
        v[1] = 2 * sinpar / parint;
        v[2] = (8 * cospar + (par2 + par2 - 8) * sinpar / parint) / par2;
        v[3] = (32 * (par2 - 12) * cospar + (2 * ((par2 - 80) * par2 + 192) * sinpar) / parint) / (par2 * par2);
        double ac = 8 * cospar, as = 24 * parint * sinpar;
        // Up to 24 forward recursion would amplify rounding, so the moments are solved for
        // together as a tridiagonal system with known values at both ends. Above 24 the forward
        // recursion is used directly.
        if (std::fabs(parint) <= 24) {
            double an = 6;
            for (int k = 1; k <= noeq1; ++k) {
                const double an2 = an * an;
                d[k] = -2 * (an2 - 4) * (par22 - an2 - an2);
                d2[k] = (an - 1) * (an - 2) * par2;
                d1[k + 1] = (an + 3) * (an + 4) * par2;
                v[k + 3] = as - (an2 - 4) * ac;
                an += 2;
            }
            const double an2 = an * an;
            d[noequ] = -2 * (an2 - 4) * (par22 - an2 - an2);
            v[noequ + 3] = as - (an2 - 4) * ac;
            // The first equation contains the known v[3]; its term, (an + 1)(an + 2) = 7 * 8 = 56
            // times par2, moves to the right side.
            v[4] = v[4] - 56 * par2 * v[3];
            const double ass = parint * sinpar;
            // An asymptotic value, in powers of 1 / an^2, for the moment just beyond the last
            // unknown. It closes the system at the upper end, where its term is likewise moved to
            // the right side.
            const double asap =
                (((((210 * par2 - 1) * cospar - (105 * par2 - 63) * ass) / an2 - (1 - 15 * par2) * cospar + 15 * ass) /
                      an2 -
                  cospar + 3 * ass) /
                     an2 -
                 cospar) /
                an2;
            v[noequ + 3] = v[noequ + 3] - 2 * asap * par2 * (an - 1) * (an - 2);
            // The unknowns start at v[4], so v + 3 gives the solver its 1-based array. 25 unknowns
            // are solved for but only those up to v[13] are stored: the distance keeps the error
            // of the end value away from them.
            tridiagonal(noequ, d1, d, d2, v + 3);
        } else {
            double an = 4;
            for (int i = 4; i <= 13; ++i) {
                const double an2 = an * an;
                v[i] = ((an2 - 4) * (2 * (par22 - an2 - an2) * v[i - 1] - ac) + as -
                        par2 * (an + 1) * (an + 2) * v[i - 2]) /
                       (par2 * (an - 1) * (an - 2));
                an += 2;
            }
        }
        // Cosine moments go to the odd indices, sine moments further down to the even ones. One
        // row thus serves both weights, and index i again matches coefficient i of the series.
        for (int j = 1; j <= 13; ++j) row[2 * j - 1] = v[j];
        // moments of the sine
        v[1] = 2 * (sinpar - parint * cospar) / par2;
        v[2] = (18 - 48 / par2) * sinpar / par2 + (-2 + 48 / par2) * cospar / parint;
        ac = -24 * parint * cospar;
        as = -8 * sinpar;
        if (std::fabs(parint) <= 24) {
            double an = 5;
            for (int k = 1; k <= noeq1; ++k) {
                const double an2 = an * an;
                d[k] = -2 * (an2 - 4) * (par22 - an2 - an2);
                d2[k] = (an - 1) * (an - 2) * par2;
                d1[k + 1] = (an + 3) * (an + 4) * par2;
                v[k + 2] = ac + (an2 - 4) * as;
                an += 2;
            }
            const double an2 = an * an;
            d[noequ] = -2 * (an2 - 4) * (par22 - an2 - an2);
            v[noequ + 2] = ac + (an2 - 4) * as;
            v[3] = v[3] - 42 * par2 * v[2];
            const double ass = parint * cospar;
            const double asap =
                (((((105 * par2 - 63) * ass + (210 * par2 - 1) * sinpar) / an2 + (15 * par2 - 1) * sinpar - 15 * ass) /
                      an2 -
                  3 * ass - sinpar) /
                     an2 -
                 sinpar) /
                an2;
            v[noequ + 2] = v[noequ + 2] - 2 * asap * par2 * (an - 1) * (an - 2);
            tridiagonal(noequ, d1, d, d2, v + 2);
        } else {
            double an = 3;
            for (int i = 3; i <= 12; ++i) {
                const double an2 = an * an;
                v[i] = ((an2 - 4) * (2 * (par22 - an2 - an2) * v[i - 1] + as) + ac -
                        par2 * (an + 1) * (an + 2) * v[i - 2]) /
                       (par2 * (an - 1) * (an - 2));
                an += 2;
            }
        }
        for (int j = 1; j <= 12; ++j) row[2 * j] = v[j];
    }
    // Order matters: m is taken from the count before it grows. A level just computed keeps the m
    // set above and is then counted as kept.
    if (nrmom < tm.momcom) m = nrmom + 1;
    // The count stops at maxp1 - 1. With maxp1 21 the levels 0 to 19 keep rows 1 to 20, and all
    // deeper levels share row 21, which is computed anew for each pair.
    if (tm.momcom < tm.maxp1 - 1 && nrmom >= tm.momcom) ++tm.momcom;
    if (m == 0) m = tm.last_row;  // ksave 1: the row its other half made
    const std::array<double, 26> &mo = tm.rows[static_cast<size_t>(m)];
    double fval[26], cheb12[14], cheb24[26];
    cheb_values(f, centr, hlgth, [](double) { return 1.0; }, fval);
    chebyshev(fval, cheb12, cheb24);
    // Odd indices collect the cosine part, even ones the sine part, from the highest degree down,
    // so that the usually small terms are added first.
    double resc12 = cheb12[13] * mo[13], ress12 = 0;
    for (int j = 1, k = 11; j <= 6; ++j, k -= 2) {
        resc12 += cheb12[k] * mo[k];
        ress12 += cheb12[k + 1] * mo[k + 1];
    }
    double resc24 = cheb24[25] * mo[25], ress24 = 0, resabs = std::fabs(cheb24[25]);
    for (int j = 1, k = 23; j <= 12; ++j, k -= 2) {
        resc24 += cheb24[k] * mo[k];
        ress24 += cheb24[k + 1] * mo[k + 1];
        resabs = std::fabs(cheb24[k]) + std::fabs(cheb24[k + 1]);  // as published: the last pair
    }
    const double estc = std::fabs(resc24 - resc12), ests = std::fabs(ress24 - ress12);
    e.resabs = resabs * std::fabs(hlgth);
    if (integr == 2) {
        // sin(omega x) = cos(centre) sin + sin(centre) cos, and for the cosine below the
        // difference of the other two products; the error bounds add up in both cases.
        e.result = conc * ress24 + cons * resc24;
        e.abserr = std::fabs(conc * ests) + std::fabs(cons * estc);
    } else {
        e.result = conc * resc24 - cons * ress24;
        e.abserr = std::fabs(conc * estc) + std::fabs(cons * ests);
    }
    return e;
}

// QAWO over [a, b] (QAWOE); omega's sign is taken out for the sine.
Outcome adapt_trig(const Integrand &f, double a, double b, double omega, int integr, double epsabs, double epsrel,
                   int64_t limit, TrigMoments &tm, bool first_call) {
    Outcome o;
    // cos does not change with the sign of omega. For the sine the integral is computed with
    // |omega| and negated at both returns.
    const double domega = std::fabs(omega);
    // Moments kept from an earlier call are valid only for the same omega and interval length.
    // adapt_fourier passes false from its second cycle on, as its cycles are equally long.
    if (first_call) tm.momcom = 0;
    int64_t neval = 0;
    Pieces p;
    p.grow(1);
    std::vector<int64_t> nnlog(2, 0);
    p.alist[1] = a;
    p.blist[1] = b;
    const Estimate e0 = trig_rule(f, a, b, domega, integr, 0, 0, tm, neval);
    double result = e0.result, abserr = e0.abserr;
    const double defabs = e0.resabs, dres = std::fabs(result);
    double errbnd = std::max(epsabs, epsrel * dres);
    p.rlist[1] = result;
    p.elist[1] = abserr;
    p.iord[1] = 1;
    int ier = 0;
    int64_t last = 0;
    if (abserr <= 100 * kEps * defabs && abserr > errbnd) ier = 2;
    if (limit == 1) ier = 1;
    if (ier != 0 || abserr <= errbnd) {
        if (integr == 2 && omega < 0) result = -result;
        o.result = result;
        o.abserr = abserr;
        o.last = last;
        o.neval = neval;
        o.ier = ier;
        return o;
    }
    double errmax = abserr, area = result, errsum = abserr;
    int64_t maxerr = 1, nrmax = 1;
    abserr = kOflow;
    bool extrap = false;
    Roundoff ro;
    // One generation coarser than in adapt_extrapolated: the halves, at 0.5 of the range, already
    // count as small until small is halved for the first time.
    double small = std::fabs(b - a) * 0.75, erlarg = 0;
    Extrapolation x;
    x.t.n = 0;
    bool extall = false;
    // The whole range was already done with the 15-point rule, so its estimate is a fit first
    // entry for the table. extall tells that sums may be extrapolated: they must come from
    // subintervals where the oscillation no longer matters.
    if (!(0.5 * std::fabs(b - a) * domega > 2)) {
        x.t.n = 1;
        extall = true;
        x.t.epstab[1] = result;
    }
    // The halves will use the 15-point rule even though the whole range did not. With |omega| 10
    // and length 0.6, parint is 3 for the range and 1.5 for a half; the table then starts with the
    // sum after the first bisection.
    if (0.25 * std::fabs(b - a) * domega <= 2) extall = true;
    const int ksgn = dres >= (1 - 50 * kEps) * defabs ? 1 : -1;
    bool summed = false;
    for (last = 2; last <= limit; ++last) {
        p.grow(last);
        nnlog.resize(p.alist.size());
        const int64_t nrmom = nnlog[maxerr] + 1;
        const double a1 = p.alist[maxerr], b1 = 0.5 * (p.alist[maxerr] + p.blist[maxerr]);
        const double a2 = b1, b2 = p.blist[maxerr];
        const double erlast = errmax;
        // Both halves have level nrmom. The first call makes the moments if they are missing, and
        // the second passes ksave 1 to share them, so the order of the calls must stay.
        const Estimate e1 = trig_rule(f, a1, b1, domega, integr, nrmom, 0, tm, neval);
        const Estimate e2 = trig_rule(f, a2, b2, domega, integr, nrmom, 1, tm, neval);
        const double area12 = e1.result + e2.result, erro12 = e1.abserr + e2.abserr;
        errsum = errsum + erro12 - errmax;
        area = area + area12 - p.rlist[maxerr];
        ro.after(e1, e2, p.rlist[maxerr], area12, erro12, errmax, extrap, last, limit, a1, a2, b2, ier);
        p.rlist[maxerr] = e1.result;
        p.rlist[last] = e2.result;
        nnlog[maxerr] = nrmom;
        nnlog[last] = nrmom;
        errbnd = std::max(epsabs, epsrel * std::fabs(area));
        p.place(maxerr, last, a1, b1, b2, e1, e2);
        sort_errors(limit, last, maxerr, errmax, p, nrmax);
        if (errsum <= errbnd) {
            summed = true;
            break;
        }
        if (ier != 0) break;
        if (last == 2 && extall) {
            small *= 0.5;
            ++x.t.n;
            x.t.epstab[x.t.n] = area;
            x.ertest = errbnd;
            erlarg = errsum;
            continue;
        }
        if (x.noext) continue;
        // While extrapolation is under way the width test is skipped, because maxerr then points
        // at a larger subinterval on purpose; control goes straight to the search for the next
        // one.
        bool at_70 = false;
        if (extall) {
            erlarg -= erlast;
            if (std::fabs(b1 - a1) > small) erlarg += erro12;
            at_70 = extrap;
        }
        if (!at_70) {
            const double width = std::fabs(p.blist[maxerr] - p.alist[maxerr]);
            if (width > small) continue;
            if (!extall) {
                // Start extrapolating once the next interval is integrated
                // with the 15-point rule.
                small *= 0.5;
                // Looks at the halves of the next subinterval. With |omega| 10 and width 0.5 the
                // value is 1.25, so its halves will take the 15-point rule and extrapolation is
                // opened; at width 1 it is 2.5 and bisection goes on.
                if (0.25 * width * domega > 2) continue;
                extall = true;
                x.ertest = errbnd;
                erlarg = errsum;
                continue;
            }
            extrap = true;
            nrmax = 2;
        }
        if (ro.ierro != 3 && erlarg > x.ertest && larger_remains(p, last, limit, nrmax, maxerr, errmax, [&](int64_t i) {
                return std::fabs(p.blist[i] - p.alist[i]) > small;
            }))
            continue;
        if (x.step(area, errsum, erlarg, epsabs, epsrel, false, 3, result, abserr, ier)) break;
        maxerr = p.iord[1];
        errmax = p.elist[maxerr];
        nrmax = 1;
        extrap = false;
        small *= 0.5;
        erlarg = errsum;
    }
    // nres 0 means that no extrapolation took place, whether for want of entries or because extall
    // stayed false; the sum over the subintervals is then the only candidate.
    o = settle(p, last, limit, summed, {result, abserr, area, errsum, x.correc, defabs, ksgn, ier, ro.ierro}, x.t.nres == 0,
               true);
    if (integr == 2 && omega < 0) o.result = -o.result;
    o.neval = neval;
    return o;
}

// QAWF from a to +infinity (QAWFE): QAWO over cycles of (2l + 1) pi /
// |omega| and extrapolation of the partial sums. ier 7: a cycle did not
// reach its tolerance.
Outcome adapt_fourier(const Integrand &f, double a, double omega, int integr, double epsabs, int64_t limlst,
                      int64_t limit, int64_t maxp1, int64_t &lst_used) {
    Outcome o;
    constexpr double p = 0.9;
    int64_t neval = 0;
    lst_used = 0;
    // Without oscillation the cosine weight is 1 and the integral is an ordinary one over [a,
    // infinity). The sine weight is 0 and so is the result, without any evaluation.
    if (omega == 0) {
        if (integr == 1) {
            o = adapt_extrapolated(
                [&](double x, double y) {
                    return kronrod_inf(f, a, 1, x, y);
                },
                0.0, 1.0, epsabs, 0.0, limit, 0.375);
            o.neval = 30 * o.last - 15;
        }
        return o;
    }
    const double l = std::fabs(omega);
    // An odd number of half periods: |omega| = 2.5 gives dl = 5 and a cycle of 2 pi. The weight
    // changes sign from one cycle to the next, so for a slowly falling f the contributions
    // alternate, which the epsilon algorithm handles well.
    const double dl = 2 * std::floor(l) + 1;
    const double cycle = dl * M_PI / std::fabs(omega);
    int ier = 0, ktmin = 0;
    double c1 = a, c2 = cycle + a;
    const double p1 = 1 - p;
    double eps = epsabs;
    // Cycle k gets the tolerance epsabs * 0.1 * 0.9^(k-1); the geometric series adds up to epsabs.
    // For a tolerance next to the underflow limit the factor is left out.
    if (epsabs > kUflow / p1) eps = epsabs * p1;
    const double ep = eps;
    double fact = 1, correc = 0, abserr = 0, errsum = 0, result = 0, drl = 0;
    EpsilonTable t;
    t.n = 0;
    TrigMoments tm;
    tm.maxp1 = maxp1;
    // The partial sums are the epsilon table's entries.
    double *psum = t.epstab;
    int64_t ll = 0;
    bool partial = false;  // leave with the partial sum of the earlier cycles
    for (int64_t lst = 1; lst <= limlst; ++lst) {
        const double epsa = eps * fact;
        // The relative tolerance is 0, so each cycle works to its absolute share alone. tm is
        // shared by all cycles, which saves computing the same moments again.
        const Outcome c = adapt_trig(f, c1, c2, omega, integr, epsa, 0.0, limit, tm, lst == 1);
        neval += c.neval;
        lst_used = lst;
        fact *= p;
        errsum += c.abserr;
        // Fifty times the last contribution stands for what the cut-off rest may still add, and
        // enters the error of a plain partial sum.
        drl = 50 * std::fabs(c.result);
        if (errsum + drl <= epsabs && lst >= 6) {
            partial = true;
            break;
        }
        correc = std::max(correc, c.abserr);
        if (c.ier != 0) {
            // After a cycle that missed its tolerance, later cycles are not asked for much more
            // accuracy than the worst one reached. ier 7 does not end the loop.
            eps = std::max(ep, correc * p1);
            ier = 7;
        }
        if (ier == 7 && errsum + drl <= correc * 10 && lst > 5) {
            partial = true;
            break;
        }
        ++t.n;
        // ll is the table's last place after the previous extrapolation. extrapolate may shorten
        // and shift the table but keeps the newest partial sum at its end, so the addition starts
        // from the right value.
        psum[t.n] = lst == 1 ? c.result : psum[ll] + c.result;
        if (lst > 2) {
            if (lst == limlst) ier = 1;
            double reseps, abseps;
            extrapolate(t, reseps, abseps);
            ++ktmin;
            if (ktmin >= 15 && abserr <= 1e-3 * (errsum + drl)) ier = 4;
            // At the third cycle the value is accepted without comparison, as abserr is still 0
            // from the start and nothing could be smaller. After that only an error that is no
            // larger replaces it.
            if (!(abseps > abserr && lst != 3)) {
                abserr = abseps;
                result = reseps;
                ktmin = 0;
                // Accepted when the extrapolation error and ten times the worst cycle error fit
                // into the tolerance, or when the former fits and the latter is itself too large
                // for more cycles to help.
                if (abserr + 10 * correc <= epsabs || (abserr <= epsabs && 10 * correc >= epsabs)) break;
            }
            if (ier != 0 && ier != 7) break;
        }
        ll = t.n;
        c1 = c2;
        c2 = c2 + cycle;
    }
    if (!partial) {
        abserr = abserr + 10 * correc;
        if (ier != 0) {
            const double ps = psum[t.n];
            bool keep = false;
            // One of the two values is 0, so relative errors cannot be compared: the partial sum
            // wins if its absolute error is smaller, and otherwise the extrapolated value stays
            // when the sum is 0.
            if (!(result != 0 && ps != 0)) {
                if (abserr > errsum)
                    partial = true;
                else if (ps == 0)
                    keep = true;
            }
            if (!partial && !keep) {
                if (abserr / std::fabs(result) > (errsum + drl) / std::fabs(ps))
                    partial = true;
                else if (ier >= 1 && ier != 7)
                    abserr += drl;
            }
        }
    }
    // After an early exit the cycle just computed is not in the sum; its size is part of drl, and
    // its evaluations are counted.
    if (partial) {
        result = psum[t.n];
        abserr = errsum + drl;
    }
    o.result = result;
    o.abserr = abserr;
    o.neval = neval;
    o.last = lst_used;
    o.ier = ier;
    return o;
}

// The nested 21-, 43- and 87-point rules without subdivision (QNG); ier 1
// when the 87-point rule misses the tolerance.
Outcome smooth(const Integrand &f, double a, double b, double epsabs, double epsrel) {
    Outcome o;
    const double hlgth = 0.5 * (b - a), dhlgth = std::fabs(hlgth), centr = 0.5 * (b + a);
    const double fcentr = f(centr);
    // The sums f(x) + f(-x) about the centre are saved for the longer rules: 5 + 5 from the first
    // stage and 11 from the second. The fv arrays are needed only for resasc.
    double savfun[22], fv1[5], fv2[5], fv3[5], fv4[5];
    double res10 = 0, res21 = kQngW21b[5] * fcentr, resabs = kQngW21b[5] * std::fabs(fcentr);
    for (int k = 0; k < 5; ++k) {
        const double absc = hlgth * kQngX1[k];
        const double f1 = f(centr + absc), f2 = f(centr - absc), fv = f1 + f2;
        res10 += kQngW10[k] * fv;
        res21 += kQngW21a[k] * fv;
        resabs += kQngW21a[k] * (std::fabs(f1) + std::fabs(f2));
        savfun[k] = fv;
        fv1[k] = f1;
        fv2[k] = f2;
    }
    for (int k = 0; k < 5; ++k) {
        const double absc = hlgth * kQngX2[k];
        const double f1 = f(centr + absc), f2 = f(centr - absc), fv = f1 + f2;
        res21 += kQngW21b[k] * fv;
        resabs += kQngW21b[k] * (std::fabs(f1) + std::fabs(f2));
        savfun[5 + k] = fv;
        fv3[k] = f1;
        fv4[k] = f2;
    }
    double result = res21 * hlgth;
    resabs *= dhlgth;
    const double reskh = 0.5 * res21;
    double resasc = kQngW21b[5] * std::fabs(fcentr - reskh);
    for (int k = 0; k < 5; ++k)
        resasc += kQngW21a[k] * (std::fabs(fv1[k] - reskh) + std::fabs(fv2[k] - reskh)) +
                  kQngW21b[k] * (std::fabs(fv3[k] - reskh) + std::fabs(fv4[k] - reskh));
    double abserr = std::fabs((res21 - res10) * hlgth);
    resasc *= dhlgth;
    int64_t neval = 21;
    double res43 = 0;
    // Pass 1 only judges the 21-point result against the 10-point one. Pass 2 adds 11 pairs (21 +
    // 22 = 43 points), pass 3 adds 22 pairs (43 + 44 = 87); each compares itself with the rule
    // before.
    for (int l = 1; l <= 3; ++l) {
        if (l == 2) {
            res43 = kQngW43b[11] * fcentr;
            neval = 43;
            for (int k = 0; k < 10; ++k) res43 += savfun[k] * kQngW43a[k];
            for (int k = 0; k < 11; ++k) {
                const double absc = hlgth * kQngX3[k];
                const double fv = f(absc + centr) + f(centr - absc);
                res43 += fv * kQngW43b[k];
                savfun[10 + k] = fv;
            }
            result = res43 * hlgth;
            abserr = std::fabs((res43 - res21) * hlgth);
        } else if (l == 3) {
            double res87 = kQngW87b[22] * fcentr;
            neval = 87;
            for (int k = 0; k < 21; ++k) res87 += savfun[k] * kQngW87a[k];
            for (int k = 0; k < 22; ++k) {
                const double absc = hlgth * kQngX4[k];
                res87 += kQngW87b[k] * (f(absc + centr) + f(centr - absc));
            }
            result = res87 * hlgth;
            abserr = std::fabs((res87 - res43) * hlgth);
        }
        // resabs and resasc stay those of the 21-point rule for all three passes.
        abserr = scaled_error(abserr, resabs, resasc);
        if (abserr <= std::max(epsabs, epsrel * std::fabs(result))) {
            o.result = result;
            o.abserr = abserr;
            o.neval = neval;
            return o;
        }
    }
    o.result = result;
    o.abserr = abserr;
    o.neval = neval;
    o.ier = 1;
    return o;
}

// ---- the entries ----

const OptionRule kIntOptions[] = {
    {NUMLIB_OPT_ERR_ABS, "d"},       {NUMLIB_OPT_ERR_REL, "d"},      {NUMLIB_OPT_RULE, "i"},
    {NUMLIB_OPT_ERR_EST, "a"},       {NUMLIB_OPT_MAX_SUBINTER, "i"}, {NUMLIB_OPT_N_SUBINTER, "a"},
    {NUMLIB_OPT_N_EVALS, "a"},       {NUMLIB_OPT_MAX_MOMENTS, "i"},  {NUMLIB_OPT_MAX_CYCLES, "i"},
    {NUMLIB_OPT_N_CYCLES, "a"},
};

// The options an entry takes beyond the tolerances and the error estimate.
enum : unsigned {
    kTakesRel = 1,       // relative tolerance
    kTakesRule = 2,      // Gauss-Kronrod rule
    kTakesLimit = 4,     // subinterval limit and the evaluation counter
    kTakesMoments = 8,   // largest number of moments
    kTakesCycles = 16,   // cycles: largest number and number used
    kTakesSubOut = 32,   // subintervals used
    kAdaptive = kTakesRel | kTakesLimit | kTakesSubOut,
};

// Defaults before the options are read; rule 2 is kRules[1], the 21-point rule. The output
// pointers are borrowed from the caller, and a null one means that the output was not asked for.
struct Settings {
    double epsabs, epsrel;
    int64_t rule = 2, limit = 500, maxp1 = 21, limlst = 50;
    // Untyped because it points to the entry's own type, float or double; finish casts it back
    // with the same T.
    void *err_est = nullptr;
    int64_t *n_subinter = nullptr, *n_evals = nullptr, *n_cycles = nullptr;
};

// Decides whether an option belongs to the entry, given its kTakes bits. The tolerance and the
// error estimate that every entry accepts fall under default, so a new option restricted to some
// entries needs its own case here.
bool option_taken(int64_t code, unsigned takes) {
    switch (code) {
    case NUMLIB_OPT_ERR_REL: return takes & kTakesRel;
    case NUMLIB_OPT_RULE: return takes & kTakesRule;
    case NUMLIB_OPT_MAX_SUBINTER:
    case NUMLIB_OPT_N_EVALS: return takes & kTakesLimit;
    case NUMLIB_OPT_N_SUBINTER: return takes & kTakesSubOut;
    case NUMLIB_OPT_MAX_MOMENTS: return takes & kTakesMoments;
    case NUMLIB_OPT_MAX_CYCLES:
    case NUMLIB_OPT_N_CYCLES: return takes & kTakesCycles;
    default: return true;
    }
}

template <class T>
Settings read_settings(const char *entry, int used, va_list ap, unsigned takes) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, used, std::nullopt, ap, kIntOptions);
    Settings s;
    // The square root of the precision: about 3.5e-4 for float and 1.5e-8 for double.
    s.epsabs = s.epsrel = std::sqrt(static_cast<double>(std::numeric_limits<T>::epsilon()));
    // An entry without a relative tolerance works with 0, and so is required further down to have
    // a positive absolute one.
    if (!(takes & kTakesRel)) s.epsrel = 0;
    for (const Option &o : opts) {
        if (!option_taken(o.code, takes))
            terminal(h, NUMLIB_MATH_UNKNOWN_OPTION, "%s: the option %lld is not one of this entry's.", entry,
                     static_cast<long long>(o.code));
        switch (o.code) {
        case NUMLIB_OPT_ERR_ABS: s.epsabs = o.v[0].d; break;
        case NUMLIB_OPT_ERR_REL: s.epsrel = o.v[0].d; break;
        case NUMLIB_OPT_RULE: s.rule = o.v[0].i; break;
        case NUMLIB_OPT_ERR_EST: s.err_est = o.v[0].a; break;
        case NUMLIB_OPT_MAX_SUBINTER: s.limit = o.v[0].i; break;
        case NUMLIB_OPT_N_SUBINTER: s.n_subinter = static_cast<int64_t *>(o.v[0].a); break;
        case NUMLIB_OPT_N_EVALS: s.n_evals = static_cast<int64_t *>(o.v[0].a); break;
        case NUMLIB_OPT_MAX_MOMENTS: s.maxp1 = o.v[0].i; break;
        case NUMLIB_OPT_MAX_CYCLES: s.limlst = o.v[0].i; break;
        case NUMLIB_OPT_N_CYCLES: s.n_cycles = static_cast<int64_t *>(o.v[0].a); break;
        }
    }
    // The tests are written as negated conditions so that NaN fails them as well.
    if (!(s.epsabs >= 0))
        terminal(h, NUMLIB_MATH_ERR_ABS_SMALL, "The absolute tolerance is %g; it must not be negative.", s.epsabs);
    if (!(takes & kTakesRel) && !(s.epsabs > 0))
        terminal(h, NUMLIB_MATH_ERR_ABS_SMALL, "The absolute tolerance is %g; it must be positive.", s.epsabs);
    if (!(s.epsrel >= 0))
        terminal(h, NUMLIB_MATH_ERR_REL_SMALL, "The relative tolerance is %g; it must not be negative.", s.epsrel);
    if (s.epsabs == 0 && s.epsrel == 0)
        terminal(h, NUMLIB_MATH_ERR_TOL_ZERO, "The absolute and the relative tolerance are both 0.");
    if (!(s.epsrel < 1))
        terminal(h, NUMLIB_MATH_ERR_REL_BIG, "The relative tolerance is %g; it must be below 1.", s.epsrel);
    // With a purely relative tolerance, anything below about 1.1e-14 could not be met in double;
    // this bound holds for the float entries too.
    if (s.epsabs == 0 && s.epsrel < std::max(50 * kEps, 0.5e-28))
        terminal(h, NUMLIB_MATH_ERR_REL_SMALL,
                 "The relative tolerance is %g; with an absolute tolerance of 0 it must be at least %g.", s.epsrel,
                 50 * kEps);
    if (s.limit < 1)
        terminal(h, NUMLIB_MATH_MAX_SUBINTER_SMALL, "The largest number of subintervals is %lld; it must be at least 1.",
                 static_cast<long long>(s.limit));
    if (s.rule < 1 || s.rule > 6)
        terminal(h, NUMLIB_MATH_RULE_SMALL, "The Gauss-Kronrod rule is %lld; it must be 1 to 6.",
                 static_cast<long long>(s.rule));
    if (s.maxp1 < 1)
        terminal(h, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The largest number of moments is %lld; it must be at least 1.",
                 static_cast<long long>(s.maxp1));
    if (s.limlst < 3)
        terminal(h, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The largest number of cycles is %lld; it must be at least 3.",
                 static_cast<long long>(s.limlst));
    return s;
}

// Stores the outputs, then reports an unmet accuracy as a warning with the
// estimate returned.
enum class Family { Adaptive, Fourier, Smooth };

// The outputs are written before any warning is raised, so they are in place when the warning is
// handled. The estimate is returned in every case.
template <class T>
double finish(const Settings &s, const Outcome &o, Family family = Family::Adaptive) {
    const Half h = Half::Math;
    if (s.err_est) *static_cast<T *>(s.err_est) = static_cast<T>(o.abserr);
    // Both counters read last; an entry takes only one of the two options, since last means cycles
    // for the Fourier integral and subintervals otherwise.
    if (s.n_subinter) *s.n_subinter = o.last;
    if (s.n_cycles) *s.n_cycles = o.last;
    if (s.n_evals) *s.n_evals = o.neval;
    // Code 1 has a different meaning for each family, so Fourier and Smooth are handled before the
    // shared switch. Code 4 of the Fourier integral, a stalled extrapolation, goes on to the
    // switch.
    if (family == Family::Fourier && (o.ier == 1 || o.ier == 7)) {
        if (o.ier == 1)
            raise(h, NUMLIB_WARNING, NUMLIB_MATH_MAX_CYCLES_REACHED,
                  "The largest number of cycles, %lld, was reached; the estimate %.17g has an estimated error of %g.",
                  static_cast<long long>(s.limlst), o.result, o.abserr);
        else
            raise(h, NUMLIB_WARNING, NUMLIB_MATH_BAD_INTEGRAND_BEHAVIOR,
                  "The tolerance was not reached within one or more cycles; the estimate %.17g has an estimated "
                  "error of %g.",
                  o.result, o.abserr);
        return o.result;
    }
    if (family == Family::Smooth && o.ier == 1) {
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_MAX_STEPS_ALLOWED,
              "The 87-point rule does not reach the tolerance; the estimate %.17g has an estimated error of %g.",
              o.result, o.abserr);
        return o.result;
    }
    switch (o.ier) {
    case 0: break;
    case 1:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_MAX_SUBINTERVALS,
              "The largest number of subintervals, %lld, was reached; the estimate %.17g has an estimated error of "
              "%g.",
              static_cast<long long>(s.limit), o.result, o.abserr);
        break;
    case 2:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_ROUNDOFF_CONTAMINATION,
              "Roundoff error keeps the requested tolerance from being reached; the estimate %.17g has an "
              "estimated error of %g.",
              o.result, o.abserr);
        break;
    case 3:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_PRECISION_DEGRADATION,
              "The integrand behaves too badly at some point of the range for the requested tolerance; the "
              "estimate %.17g has an estimated error of %g.",
              o.result, o.abserr);
        break;
    case 4:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_EXTRAPOLATION_ROUNDOFF,
              "Roundoff error in the extrapolation keeps the requested tolerance from being reached; the estimate "
              "%.17g has an estimated error of %g.",
              o.result, o.abserr);
        break;
    default:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_DIVERGENT,
              "The integral is probably divergent or converges too slowly; the estimate %.17g has an estimated "
              "error of %g.",
              o.result, o.abserr);
        break;
    }
    return o.result;
}

// Adapts the user's function to Integrand: x is narrowed to T before the call and the value
// widened after it. The object must stay alive as long as the Integrand that points to it.
template <class T>
struct UserFn {
    T (*fcn)(T);
    static double call(void *p, double x) {
        auto *u = static_cast<UserFn *>(p);
        return static_cast<double>(call_user([&] { return u->fcn(static_cast<T>(x)); }));
    }
};

template <class T>
void require_fcn(T (*fcn)(T)) {
    if (!fcn) terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The integrand is a null pointer.");
}

template <class T>
double int_fcn_sing(const char *entry, T (*fcn)(T), double a, double b, va_list ap) {
    const Settings s = read_settings<T>(entry, 3, ap, kAdaptive);
    require_fcn(fcn);
    // The integrand called in place, the commonest path.
    const auto f = [fcn](double x) { return static_cast<double>(call_user([&] { return fcn(static_cast<T>(x)); })); };
    Outcome o = adapt_extrapolated([&](double x, double y) { return kronrod(kRules[1], f, x, y); }, a, b, s.epsabs,
                                   s.epsrel, s.limit, 0.375);
    // One call for the whole range and two per bisection, with last - 1 bisections: 21 + 42 (last
    // - 1). For last = 3 that is 105.
    o.neval = 42 * o.last - 21;
    return finish<T>(s, o);
}

template <class T>
double int_fcn(const char *entry, T (*fcn)(T), double a, double b, va_list ap) {
    const Settings s = read_settings<T>(entry, 3, ap, kAdaptive | kTakesRule);
    require_fcn(fcn);
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    const Outcome o = adapt_plain(f, kRules[s.rule - 1], a, b, s.epsabs, s.epsrel, s.limit);
    return finish<T>(s, o);
}

template <class T>
double int_fcn_inf(const char *entry, T (*fcn)(T), double bound, int64_t interval, va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 3, ap, kAdaptive);
    require_fcn(fcn);
    // Gets no value on the default path, so the code below relies on terminal not returning.
    int inf;
    switch (interval) {
    case NUMLIB_INF_BELOW: inf = -1; break;
    case NUMLIB_INF_ABOVE: inf = 1; break;
    case NUMLIB_INF_BOTH: inf = 2; break;
    default:
        terminal(h, NUMLIB_MATH_INTERVAL_BOUNDS, "The interval kind is %lld; it must be 5, 6 or 7.",
                 static_cast<long long>(interval));
    }
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    // For the whole line the caller's bound is ignored; kronrod_inf folds at 0.
    const double boun = inf == 2 ? 0.0 : bound;
    Outcome o = adapt_extrapolated([&](double x, double y) { return kronrod_inf(f, boun, inf, x, y); }, 0.0, 1.0,
                                   s.epsabs, s.epsrel, s.limit, 0.375);
    o.neval = 30 * o.last - 15;
    // Folding evaluates f at x and at -x for every point of the rule.
    if (inf == 2) o.neval *= 2;
    return finish<T>(s, o);
}

template <class T>
double int_fcn_sing_pts(const char *entry, T (*fcn)(T), double a, double b, int64_t npts, const T *points,
                        va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 5, ap, kAdaptive);
    require_fcn(fcn);
    // The pieces must ascend, so reversed limits are put in order here and the sign is changed
    // after the integration.
    const double lo = std::min(a, b), hi = std::max(a, b);
    if (npts < 0)
        terminal(h, NUMLIB_MATH_NUM_BREAK_POINTS, "The number of break points is %lld; it must not be negative.",
                 static_cast<long long>(npts));
    if (npts > 0 && !points) terminal(h, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The break points are a null pointer.");
    // npts points make npts + 1 pieces, which all need a slot before any bisection.
    if (s.limit <= npts)
        terminal(h, NUMLIB_MATH_MAX_SUBINTER_SMALL,
                 "The largest number of subintervals is %lld; with %lld break points it must be at least %lld.",
                 static_cast<long long>(s.limit), static_cast<long long>(npts), static_cast<long long>(npts + 1));
    std::vector<double> pts;
    pts.reserve(static_cast<size_t>(npts) + 2);
    pts.push_back(lo);
    for (int64_t i = 0; i < npts; ++i) {
        const double x = points[i];
        // The ends themselves are refused, and so is NaN. Equal break points pass and give a piece
        // of length 0, which adds nothing as long as f is finite there.
        if (!(x > lo && x < hi))
            terminal(h, NUMLIB_MATH_NUM_BREAK_POINTS, "Break point %lld is %g; it must lie inside (%g, %g).",
                     static_cast<long long>(i + 1), x, lo, hi);
        pts.push_back(x);
    }
    // lo stays in front and hi is appended afterwards; only the points between them are sorted, so
    // the caller may pass them in any order.
    std::sort(pts.begin() + 1, pts.end());
    pts.push_back(hi);
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    Outcome o = adapt_points(f, pts, s.epsabs, s.epsrel, s.limit);
    if (a > b) o.result = -o.result;
    return finish<T>(s, o);
}

template <class T>
double int_fcn_alg_log(const char *entry, T (*fcn)(T), double a, double b, double alfa, double beta, int64_t kind,
                       va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 6, ap, kAdaptive);
    require_fcn(fcn);
    // At -1 or below the weight has no finite integral at that end, and the moments would divide
    // by alfa + 1 = 0.
    if (!(alfa > -1)) terminal(h, NUMLIB_MATH_ALPHA_ARGUMENT, "Alpha is %g; it must be greater than -1.", alfa);
    if (!(beta > -1)) terminal(h, NUMLIB_MATH_BETA_ARGUMENT, "Beta is %g; it must be greater than -1.", beta);
    // Reversed or equal limits are refused instead of being swapped, because alfa belongs to a and
    // beta to b.
    if (!(b > a))
        terminal(h, NUMLIB_MATH_INTEGRATION_LIMITS, "The upper limit %g must be greater than the lower limit %g.", b,
                 a);
    if (kind < 1 || kind > 4)
        terminal(h, NUMLIB_MATH_BAD_WEIGHT_CHOICE, "The weight kind is %lld; it must be 1 to 4.",
                 static_cast<long long>(kind));
    // The integration begins with two halves, so one subinterval is not enough.
    if (s.limit < 2)
        terminal(h, NUMLIB_MATH_MAX_SUBINTER_SMALL, "The largest number of subintervals is %lld; it must be at least 2.",
                 static_cast<long long>(s.limit));
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    const AlgProblem q{a, b, alfa, beta, static_cast<int>(kind), alg_moments(alfa, beta, static_cast<int>(kind))};
    return finish<T>(s, adapt_alg(f, q, s.epsabs, s.epsrel, s.limit));
}

template <class T>
double int_fcn_trig(const char *entry, T (*fcn)(T), double a, double b, double omega, int64_t kind, va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 5, ap, kAdaptive | kTakesMoments);
    require_fcn(fcn);
    if (kind != 8 && kind != 9)
        terminal(h, NUMLIB_MATH_BAD_WEIGHT_CHOICE, "The weight kind is %lld; it must be 8 (cosine) or 9 (sine).",
                 static_cast<long long>(kind));
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    TrigMoments tm;
    tm.maxp1 = s.maxp1;
    // Maps the public kinds 8 and 9 to integr 1 (cosine) and 2 (sine). The moments live for this
    // call only.
    return finish<T>(s, adapt_trig(f, a, b, omega, static_cast<int>(kind) - 7, s.epsabs, s.epsrel, s.limit, tm, true));
}

template <class T>
double int_fcn_fourier(const char *entry, T (*fcn)(T), double a, double omega, int64_t kind, va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 4, ap, kTakesLimit | kTakesMoments | kTakesCycles);
    require_fcn(fcn);
    if (kind != 8 && kind != 9)
        terminal(h, NUMLIB_MATH_BAD_WEIGHT_CHOICE, "The weight kind is %lld; it must be 8 (cosine) or 9 (sine).",
                 static_cast<long long>(kind));
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    int64_t cycles = 0;
    Outcome o = adapt_fourier(f, a, omega, static_cast<int>(kind) - 7, s.epsabs, s.limlst, s.limit, s.maxp1, cycles);
    // Needed for omega 0, where last comes back as a number of subintervals; cycles is 0 then.
    o.last = cycles;
    return finish<T>(s, o, Family::Fourier);
}

template <class T>
double int_fcn_cauchy(const char *entry, T (*fcn)(T), double a, double b, double c, va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 4, ap, kAdaptive);
    require_fcn(fcn);
    // With c at a limit the integral has no principal value, and the first moment would be
    // infinite. The split keeps c away from the inner ends, so these two tests cover the rest.
    if (c == a) terminal(h, NUMLIB_MATH_C_AND_A_DIFFERENT, "The point c is %g, equal to the lower limit.", c);
    if (c == b) terminal(h, NUMLIB_MATH_C_AND_B_DIFFERENT, "The point c is %g, equal to the upper limit.", c);
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    return finish<T>(s, adapt_cauchy(f, a, b, c, s.epsabs, s.epsrel, s.limit));
}

template <class T>
double int_fcn_smooth(const char *entry, T (*fcn)(T), double a, double b, va_list ap) {
    const Settings s = read_settings<T>(entry, 3, ap, kTakesRel);
    require_fcn(fcn);
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    return finish<T>(s, smooth(f, a, b, s.epsabs, s.epsrel), Family::Smooth);
}

// The iterated integral over x in [a, b] of the integral over y in
// [g(x), h(x)]: QAG with the 21-point rule both ways, the inner integrals to
// the same tolerances and subinterval limit. Evaluations count f; the
// subintervals and the error estimate are the outer integral's. An inner
// integral that misses its tolerance is reported as the outer's warning
// when the outer one succeeds.
template <class T>
double int_fcn_2d(const char *entry, T (*fcn)(T, T), double a, double b, T (*g)(T), T (*hfn)(T), va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 5, ap, kAdaptive);
    if (!fcn) terminal(h, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The integrand is a null pointer.");
    if (!g) terminal(h, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The lower limit function is a null pointer.");
    if (!hfn) terminal(h, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The upper limit function is a null pointer.");
    // Fixes x for one inner integral; y is the variable the rule moves.
    struct Inner {
        T (*fcn)(T, T);
        T x;
        static double call(void *p, double y) {
            auto *in = static_cast<Inner *>(p);
            return static_cast<double>(call_user([&] { return in->fcn(in->x, static_cast<T>(y)); }));
        }
    };
    // Serves as the outer integrand: each call evaluates both limits at x and runs a complete
    // inner integration. lo > hi is fine, as adapt_plain then returns the negated integral.
    struct Outer {
        const Settings *s;
        T (*fcn)(T, T);
        T (*g)(T);
        T (*hfn)(T);
        int64_t evals = 0;
        int inner_ier = 0;
        static double call(void *p, double x) {
            auto *o = static_cast<Outer *>(p);
            const T tx = static_cast<T>(x);
            const double lo = static_cast<double>(call_user([&] { return o->g(tx); }));
            const double hi = static_cast<double>(call_user([&] { return o->hfn(tx); }));
            Inner in{o->fcn, tx};
            const Outcome r =
                adapt_plain(Integrand{Inner::call, &in}, kRules[1], lo, hi, o->s->epsabs, o->s->epsrel, o->s->limit);
            o->evals += r.neval;
            // Only the first inner code is kept; later failures do not replace it, and the outer
            // integration goes on with the inner estimate.
            if (r.ier != 0 && o->inner_ier == 0) o->inner_ier = r.ier;
            return r.result;
        }
    };
    Outer out{&s, fcn, g, hfn};
    Outcome o = adapt_plain(Integrand{Outer::call, &out}, kRules[1], a, b, s.epsabs, s.epsrel, s.limit);
    // Replaces the count of outer points by the evaluations of f. Calls of g and hfn are not
    // included.
    o.neval = out.evals;
    if (o.ier == 0) o.ier = out.inner_ier;
    return finish<T>(s, o);
}

}  // namespace

}  // namespace numlib

// Makes one exported variadic entry. The path is the same for all: the options become a va_list,
// the implementation reads and checks them, integrates in double and passes through finish, and
// result_in_precision brings the result to T. b must be the last named parameter, since va_start
// builds on it; va_end follows in the same function.
#define NUMLIB_QUAD_ENTRY(name, impl, T, A, B, BT)                                                             \
    extern "C" T name(T (*fcn)(T), T a, BT b, ...) {                                                          \
        va_list ap;                                                                                           \
        va_start(ap, b);                                                                                      \
        const T r = numlib::run_entry(numlib::Half::Math, #name, std::numeric_limits<T>::quiet_NaN(), [&] {   \
            return numlib::result_in_precision<T>(numlib::Half::Math, "integral",                              \
                                                  numlib::impl<T>(#name, fcn, A, B, ap));                         \
        });                                                                                                   \
        va_end(ap);                                                                                           \
        return r;                                                                                             \
    }

// BT exists for the half-infinite entries, where b is not a limit but the integer kind of the
// interval.
NUMLIB_QUAD_ENTRY(imsl_f_int_fcn_sing, int_fcn_sing, float, a, b, float)
NUMLIB_QUAD_ENTRY(imsl_d_int_fcn_sing, int_fcn_sing, double, a, b, double)
NUMLIB_QUAD_ENTRY(imsl_f_int_fcn, int_fcn, float, a, b, float)
NUMLIB_QUAD_ENTRY(imsl_d_int_fcn, int_fcn, double, a, b, double)
NUMLIB_QUAD_ENTRY(imsl_f_int_fcn_inf, int_fcn_inf, float, a, b, int64_t)
NUMLIB_QUAD_ENTRY(imsl_d_int_fcn_inf, int_fcn_inf, double, a, b, int64_t)

#define NUMLIB_QUAD_PTS_ENTRY(name, T)                                                                        \
    extern "C" T name(T (*fcn)(T), T a, T b, int64_t npts, const T points[], ...) {                           \
        va_list ap;                                                                                           \
        va_start(ap, points);                                                                                 \
        const T r = numlib::run_entry(numlib::Half::Math, #name, std::numeric_limits<T>::quiet_NaN(), [&] {   \
            return numlib::result_in_precision<T>(numlib::Half::Math, "integral",                              \
                                                  numlib::int_fcn_sing_pts<T>(#name, fcn, a, b, npts, points, ap)); \
        });                                                                                                   \
        va_end(ap);                                                                                           \
        return r;                                                                                             \
    }

NUMLIB_QUAD_PTS_ENTRY(imsl_f_int_fcn_sing_pts, float)
NUMLIB_QUAD_PTS_ENTRY(imsl_d_int_fcn_sing_pts, double)

#define NUMLIB_QUAD_CALL(name, T, call)                                                                       \
    va_list ap;                                                                                               \
    va_start(ap, LAST);                                                                                       \
    const T r = numlib::run_entry(numlib::Half::Math, #name, std::numeric_limits<T>::quiet_NaN(),             \
                                  [&] { return numlib::result_in_precision<T>(numlib::Half::Math, "integral", call); }); \
    va_end(ap);                                                                                               \
    return r;

#define LAST kind
extern "C" float imsl_f_int_fcn_alg_log(float (*fcn)(float), float a, float b, float alpha, float beta, int64_t kind,
                                        ...) {
    // NUMLIB_QUAD_CALL is the whole function body and declares ap itself, which the call argument
    // then uses. It expands LAST at this point, so LAST must name the function's last named
    // parameter.
    NUMLIB_QUAD_CALL(imsl_f_int_fcn_alg_log, float,
                     numlib::int_fcn_alg_log<float>("imsl_f_int_fcn_alg_log", fcn, a, b, alpha, beta, kind, ap))
}
extern "C" double imsl_d_int_fcn_alg_log(double (*fcn)(double), double a, double b, double alpha, double beta,
                                         int64_t kind, ...) {
    NUMLIB_QUAD_CALL(imsl_d_int_fcn_alg_log, double,
                     numlib::int_fcn_alg_log<double>("imsl_d_int_fcn_alg_log", fcn, a, b, alpha, beta, kind, ap))
}
extern "C" float imsl_f_int_fcn_trig(float (*fcn)(float), float a, float b, float omega, int64_t kind, ...) {
    NUMLIB_QUAD_CALL(imsl_f_int_fcn_trig, float,
                     numlib::int_fcn_trig<float>("imsl_f_int_fcn_trig", fcn, a, b, omega, kind, ap))
}
extern "C" double imsl_d_int_fcn_trig(double (*fcn)(double), double a, double b, double omega, int64_t kind, ...) {
    NUMLIB_QUAD_CALL(imsl_d_int_fcn_trig, double,
                     numlib::int_fcn_trig<double>("imsl_d_int_fcn_trig", fcn, a, b, omega, kind, ap))
}
extern "C" float imsl_f_int_fcn_fourier(float (*fcn)(float), float a, float omega, int64_t kind, ...) {
    NUMLIB_QUAD_CALL(imsl_f_int_fcn_fourier, float,
                     numlib::int_fcn_fourier<float>("imsl_f_int_fcn_fourier", fcn, a, omega, kind, ap))
}
extern "C" double imsl_d_int_fcn_fourier(double (*fcn)(double), double a, double omega, int64_t kind, ...) {
    NUMLIB_QUAD_CALL(imsl_d_int_fcn_fourier, double,
                     numlib::int_fcn_fourier<double>("imsl_d_int_fcn_fourier", fcn, a, omega, kind, ap))
}
#undef LAST
// Here the singular point is the last named parameter; a stale definition of LAST would start the
// option list in the wrong place.
#define LAST c
extern "C" float imsl_f_int_fcn_cauchy(float (*fcn)(float), float a, float b, float c, ...) {
    NUMLIB_QUAD_CALL(imsl_f_int_fcn_cauchy, float, numlib::int_fcn_cauchy<float>("imsl_f_int_fcn_cauchy", fcn, a, b, c, ap))
}
extern "C" double imsl_d_int_fcn_cauchy(double (*fcn)(double), double a, double b, double c, ...) {
    NUMLIB_QUAD_CALL(imsl_d_int_fcn_cauchy, double,
                     numlib::int_fcn_cauchy<double>("imsl_d_int_fcn_cauchy", fcn, a, b, c, ap))
}
#undef LAST

extern "C" float imsl_f_int_fcn_smooth(float (*fcn)(float), float a, float b, ...) {
#define LAST b
    NUMLIB_QUAD_CALL(imsl_f_int_fcn_smooth, float, numlib::int_fcn_smooth<float>("imsl_f_int_fcn_smooth", fcn, a, b, ap))
}
extern "C" double imsl_d_int_fcn_smooth(double (*fcn)(double), double a, double b, ...) {
    NUMLIB_QUAD_CALL(imsl_d_int_fcn_smooth, double,
                     numlib::int_fcn_smooth<double>("imsl_d_int_fcn_smooth", fcn, a, b, ap))
#undef LAST
}
// For the double integral the options follow the upper limit function.
#define LAST hfn
extern "C" float imsl_f_int_fcn_2d(float (*fcn)(float, float), float a, float b, float (*g)(float),
                                   float (*hfn)(float), ...) {
    NUMLIB_QUAD_CALL(imsl_f_int_fcn_2d, float, numlib::int_fcn_2d<float>("imsl_f_int_fcn_2d", fcn, a, b, g, hfn, ap))
}
extern "C" double imsl_d_int_fcn_2d(double (*fcn)(double, double), double a, double b, double (*g)(double),
                                    double (*hfn)(double), ...) {
    NUMLIB_QUAD_CALL(imsl_d_int_fcn_2d, double,
                     numlib::int_fcn_2d<double>("imsl_d_int_fcn_2d", fcn, a, b, g, hfn, ap))
}
#undef LAST
