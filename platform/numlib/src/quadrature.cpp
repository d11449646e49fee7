// Adaptive quadrature after QUADPACK (Piessens, de Doncker-Kapenga, Überhuber
// and Kahaner, 1983): Gauss-Kronrod rules on bisected subintervals, the
// subinterval list ordered by error estimate, and Wynn's epsilon algorithm
// for end-point singularities. The steps and tests follow the published
// algorithms so that evaluation and subinterval counts agree with them.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <numlib/quadrature.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

#include "kronrod_table.inc"

// kEps and kUflow set the roundoff and underflow thresholds. kOflow also serves as a marker: an
// abserr equal to it in adapt_extrapolated means that no extrapolated result has been accepted
// yet.
constexpr double kEps = DBL_EPSILON;
constexpr double kUflow = DBL_MIN;
constexpr double kOflow = DBL_MAX;

// A rule of 2n + 1 points: n pairs placed symmetrically about the centre, and the centre itself at
// index n. The odd 0-based positions of xgk are the Gauss abscissae; wg has just their weights,
// while wgk has one for each Kronrod position.
struct KronrodRule {
    int n;  // Gauss points
    const double *xgk, *wgk, *wg;
};

// Indexed by the rule option less 1: the default rule 2 picks n = 10, which evaluates 21 points.
const KronrodRule kRules[] = {
    {7, kXgk15, kWgk15, kWg15},   {10, kXgk21, kWgk21, kWg21}, {15, kXgk31, kWgk31, kWg31},
    {20, kXgk41, kWgk41, kWg41}, {25, kXgk51, kWgk51, kWg51}, {30, kXgk61, kWgk61, kWg61},
};

using Fn = double (*)(void *, double);

// Holds ctx without owning it; the entries point it at a UserFn on their own stack, which outlives
// the integration.
struct Integrand {
    Fn f;
    void *ctx;
    double operator()(double x) const { return f(ctx, x); }
};

// resabs approximates the integral of |f| and resasc that of |f - mean|. Both serve to judge
// abserr: the first sets its roundoff floor, the second its scale.
struct Estimate {
    double result, abserr, resabs, resasc;
};

double scaled_error(double abserr, double resabs, double resasc) {
    // The raw difference of the two rules is made smaller when it is small against resasc and is
    // capped at resasc. With resasc 1, a difference of 1e-6 becomes 0.0002^1.5, about 2.8e-6,
    // while 0.01 becomes 1. The adaptive loops therefore read abserr equal to resasc as an
    // estimate that says little.
    if (resasc != 0 && abserr != 0) abserr = resasc * std::min(1.0, std::pow(200 * abserr / resasc, 1.5));
    // No error below 50 kEps times resabs is claimed. The guard skips this floor where the product
    // would underflow.
    if (resabs > kUflow / (50 * kEps)) abserr = std::max(kEps * 50 * resabs, abserr);
    return abserr;
}

// One Gauss-Kronrod rule over [a, b].
Estimate kronrod(const KronrodRule &r, const Integrand &f, double a, double b) {
    const double centr = 0.5 * (a + b), hlgth = 0.5 * (b - a), dhlgth = std::fabs(hlgth);
    // Room for the largest rule in kRules, n = 30; a larger rule needs longer arrays.
    double fv1[31], fv2[31];
    const double fc = f(centr);
    // For odd n the centre is also a Gauss point, with the last Gauss weight: wg[3] for n = 7. For
    // even n it belongs to the Kronrod rule alone.
    double resg = r.n % 2 ? fc * r.wg[r.n / 2] : 0.0;
    double resk = r.wgk[r.n] * fc;
    double resabs = std::fabs(resk);
    // The points shared by both rules: positions 1, 3 and 5 for n = 7. Each value enters both
    // sums, so the Gauss result costs no extra evaluations.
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
    // The points the Kronrod rule adds: positions 0, 2, 4 and 6 for n = 7. With the three shared
    // pairs and the centre that makes 15 evaluations.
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
    // The weights on [-1, 1] add up to 2, so half of resk is the mean of f over the interval.
    const double reskh = resk * 0.5;
    double resasc = r.wgk[r.n] * std::fabs(fc - reskh);
    for (int j = 0; j < r.n; ++j) resasc += r.wgk[j] * (std::fabs(fv1[j] - reskh) + std::fabs(fv2[j] - reskh));
    Estimate e;
    e.result = resk * hlgth;
    // The absolute half-length keeps resabs and resasc from going negative when b < a, while
    // result keeps the sign that the reversed range gives it.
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
    // Turns the kind into a direction: 1 and 2 both give 1, and -1 stays -1.
    const double dinf = std::min(1, inf);
    const double centr = 0.5 * (a + b), hlgth = 0.5 * (b - a);
    const double tabsc1 = boun + dinf * (1 - centr) / centr;
    double fval1 = f(tabsc1);
    // On the whole line boun is 0, so adding f(-x) to f(x) folds the negative half onto the
    // positive one. Each point then costs two calls of f.
    if (inf == 2) fval1 += f(-tabsc1);
    // Dividing twice by t applies the factor 1/t^2 of the change of variable. A single division by
    // t * t could meet an underflowed zero for very small t. The points lie inside the interval,
    // so t = 0 itself is not evaluated.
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
        // One loop serves both rules, as the zeros in wg drop the points that only the Kronrod
        // rule uses.
        resg += wg[j] * fsum;
        resk += wgk[j] * fsum;
        resabs += wgk[j] * (std::fabs(f1) + std::fabs(f2));
    }
    const double reskh = resk * 0.5;
    double resasc = wgk[7] * std::fabs(fc - reskh);
    for (int j = 0; j < 7; ++j) resasc += wgk[j] * (std::fabs(fv1[j] - reskh) + std::fabs(fv2[j] - reskh));
    Estimate e;
    // The mapped range runs upward from 0 to 1, so hlgth is positive and needs no absolute value.
    e.result = resk * hlgth;
    e.resasc = resasc * hlgth;
    e.resabs = resabs * hlgth;
    e.abserr = scaled_error(std::fabs((resk - resg) * hlgth), e.resabs, e.resasc);
    return e;
}

// The subintervals, 1-based as the published algorithms index them; grown
// as they are made, so a large limit reserves nothing.
struct Pieces {
    // Slot 0 is a filler that makes the indices start at 1. The vectors run in parallel and must
    // keep the same length; subinterval k is [alist[k], blist[k]] with integral rlist[k] and error
    // elist[k].
    std::vector<double> alist{0.0}, blist{0.0}, rlist{0.0}, elist{0.0};
    // Subinterval numbers by decreasing error; in the second half of a long run only its leading
    // part is kept in order.
    std::vector<int64_t> iord{0};
    // The halves [a1, b1] and [b1, b2] of subinterval maxerr: the one with
    // the larger error keeps its place, the other becomes subinterval last.
    // rlist already holds e1 at maxerr and e2 at last.
    void place(int64_t maxerr, int64_t last, double a1, double b1, double b2, const Estimate &e1,
               const Estimate &e2) {
        // alist[maxerr] is already a1 and both rlist entries already fit, so this branch leaves
        // them alone.
        if (e2.abserr <= e1.abserr) {
            alist[last] = b1;
            blist[maxerr] = b1;
            blist[last] = b2;
            elist[maxerr] = e1.abserr;
            elist[last] = e2.abserr;
        } else {
            // blist[maxerr] is already b2. When [0, 1] is halved and the right half has the larger
            // error, maxerr becomes [0.5, 1] and last becomes [0, 0.5].
            alist[maxerr] = b1;
            alist[last] = a1;
            blist[last] = b1;
            rlist[maxerr] = e2.result;
            rlist[last] = e1.result;
            elist[maxerr] = e2.abserr;
            elist[last] = e1.abserr;
        }
    }
    // Has to run before anything is stored at index last; the extra element accounts for slot 0.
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
    // place has already put the larger error at subinterval 1, so the order of two is known.
    if (last <= 2) {
        iord[1] = 1;
        iord[2] = 2;
    } else {
        const double errmax = elist[maxerr];
        // nrmax exceeds 1 only while the extrapolating loop works further down the list. Halving a
        // difficult subinterval can raise its error, so it may first have to move up past its
        // predecessors.
        if (nrmax != 1) {
            const int64_t ido = nrmax - 1;
            for (int64_t i = 1; i <= ido; ++i) {
                const int64_t isucc = iord[nrmax - 1];
                if (errmax <= elist[isucc]) break;
                iord[nrmax] = isucc;
                --nrmax;
            }
        }
        int64_t jupbn = last;
        // Late in the run only as many entries are kept in order as the remaining bisections can
        // use. With limit 500, last = 252 still orders all 252 entries, last = 253 orders 250 and
        // last = 500 orders 3.
        if (last > limit / 2 + 2) jupbn = limit + 3 - last;
        const double errmin = elist[last];
        const int64_t jbnd = jupbn - 1, ibeg = nrmax + 1;
        int64_t i = ibeg;
        bool placed = false;
        // Finds the place of errmax from the top, moving each larger entry up into the slot that
        // maxerr left.
        for (; i <= jbnd; ++i) {
            const int64_t isucc = iord[i];
            if (errmax >= elist[isucc]) {
                placed = true;
                break;
            }
            iord[i - 1] = isucc;
        }
        // maxerr has the smallest error of the ordered entries but last, so the two close the
        // list. If subinterval 1 was just halved and the errors of 1 to 3 are 0.4, 0.5 and 0.3,
        // iord becomes 2, 1, 3.
        if (!placed) {
            iord[jbnd] = maxerr;
            iord[jupbn] = last;
        } else {
            iord[i - 1] = maxerr;
            // errmin is placed from the bottom, where it is likelier to belong; smaller entries
            // move down one slot to make room.
            int64_t k = jbnd;
            bool done = false;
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
            // No entry below maxerr has a larger error than last, so last follows it directly.
            if (!done) iord[i] = last;
        }
    }
    // Taken at nrmax and not at the top, so that a caller working on the larger subintervals keeps
    // its place in the list.
    maxerr = iord[nrmax];
    ermax = elist[maxerr];
}

// Wynn's epsilon algorithm on the table epstab[1..n] (n updated).
struct EpsilonTable {
    // Index 0 is unused and extrapolate writes up to n + 2, which is 52 when n is at its limit of
    // 50.
    double epstab[53] = {};
    // Elements 1 to 3 keep the latest results, oldest first, for the error estimate.
    double res3la[4] = {};
    int n = 0;
    int nres = 0;
};

// The caller stores the newest area at epstab[n] before the call. On return n may be smaller, and
// the next area goes after it.
void extrapolate(EpsilonTable &t, double &result, double &abserr) {
    double *epstab = t.epstab;
    int &n = t.n;
    constexpr int limexp = 50;
    ++t.nres;
    abserr = kOflow;
    result = epstab[n];
    // Two elements are too few to extrapolate: the newest one is returned with an error so large
    // that it cannot be accepted.
    if (n < 3) {
        abserr = std::max(abserr, 5 * kEps * std::fabs(result));
        return;
    }
    // The newest element moves two places up, and kOflow takes its place as the e3 of the first
    // pass, which makes 1 / delta1 there practically zero.
    epstab[n + 2] = epstab[n];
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
        // Nearly equal neighbours would make a reciprocal blow up, and a tiny ss would throw the
        // new element far off. The table is cut to 2i - 1 elements instead; a cut at i = 1 leaves
        // n at 1, which adapt_extrapolated takes as the signal to stop extrapolating.
        bool irregular = err1 <= tol1 || err2 <= tol2 || err3 <= tol3;
        if (!irregular) {
            ss = 1 / delta1 + 1 / delta2 - 1 / delta3;
            irregular = std::fabs(ss * e1) <= 1e-4;
        }
        if (irregular) {
            n = i + i - 1;
            break;
        }
        // For the areas 1, 1.5 and 1.75, delta2 is 0.25 and delta3 is 0.5, so ss = 4 - 2 = 2 and
        // res = 1.5 + 0.5 = 2, the limit of that geometric sequence. The error is 0.25 + 0.25 +
        // 0.5 = 1.
        res = e1 + 1 / ss;
        epstab[k1] = res;
        k1 -= 2;
        const double error = err2 + std::fabs(res - e2) + err3;
        if (error <= abserr) {
            abserr = error;
            result = res;
        }
    }
    // A full table drops to 49 elements, so that the caller's next increment stays within the
    // limit.
    if (n == limexp) n = 2 * (limexp / 2) - 1;
    // Slides every second element down by two, starting at the parity of num. For num = 5,
    // elements 3, 5 and 7 move to 1, 3 and 5, which brings the saved newest element back into
    // range.
    int ib = num % 2 == 0 ? 2 : 1;
    const int ie = newelm + 1;
    for (int i = 1; i <= ie; ++i) {
        const int ib2 = ib + 2;
        epstab[ib] = epstab[ib2];
        ib = ib2;
    }
    // After a cut the latest n elements are the ones kept: with num = 9 and n = 5, elements 5 to 9
    // move to 1 to 5.
    if (num != n) {
        int indx = num - n + 1;
        for (int i = 1; i <= n; ++i) {
            epstab[i] = epstab[indx];
            ++indx;
        }
    }
    // The error is judged by the distance to the three preceding results. Until three are stored
    // it stays at kOflow, so the caller cannot accept the extrapolated value yet.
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

struct Outcome {
    double result = 0, abserr = 0;
    // adapt_extrapolated leaves neval at 0, as it does not know how many points its rule uses; the
    // entries fill it in from last.
    int64_t neval = 0, last = 0;
    int ier = 0;
};

// Bisection without extrapolation (QAG).
Outcome adapt_plain(const Integrand &f, const KronrodRule &rule, double a, double b, double epsabs, double epsrel,
                    int64_t limit) {
    Outcome o;
    Pieces p;
    p.grow(1);
    p.alist[1] = a;
    p.blist[1] = b;
    Estimate e0 = kronrod(rule, f, a, b);
    int64_t neval = 0;
    int64_t last = 1;
    p.rlist[1] = e0.result;
    p.elist[1] = e0.abserr;
    p.iord[1] = 1;
    double result = e0.result, abserr = e0.abserr;
    double errbnd = std::max(epsabs, epsrel * std::fabs(result));
    int ier = 0;
    // The error is already at its roundoff floor and still too large, so bisection would not help.
    if (abserr <= 50 * kEps * e0.resabs && abserr > errbnd) ier = 2;
    if (limit == 1) ier = 1;
    // An abserr equal to resasc may just be the cap in scaled_error, so it is not accepted even
    // when it meets the bound.
    if (!(ier != 0 || (abserr <= errbnd && abserr != e0.resasc) || abserr == 0)) {
        double errmax = abserr, area = result, errsum = abserr;
        int64_t maxerr = 1, nrmax = 1;
        int iroff1 = 0, iroff2 = 0;
        for (last = 2; last <= limit; ++last) {
            p.grow(last);
            const double a1 = p.alist[maxerr], b1 = 0.5 * (p.alist[maxerr] + p.blist[maxerr]);
            const double a2 = b1, b2 = p.blist[maxerr];
            const Estimate e1 = kronrod(rule, f, a1, b1), e2 = kronrod(rule, f, a2, b2);
            ++neval;
            const double area12 = e1.result + e2.result, erro12 = e1.abserr + e2.abserr;
            // Totals are updated by the change alone: the two halves come in and the old
            // subinterval goes out. This needs the old rlist[maxerr], so it comes before the
            // halves are stored.
            errsum = errsum + erro12 - errmax;
            area = area + area12 - p.rlist[maxerr];
            if (e1.resasc != e1.abserr && e2.resasc != e2.abserr) {
                // The halves add up to the old value within 1e-5, yet the error fell by less than
                // 1 percent: a sign of roundoff. Halves whose error equals resasc are left out, as
                // their estimates prove nothing.
                if (std::fabs(p.rlist[maxerr] - area12) <= 1e-5 * std::fabs(area12) && erro12 >= 0.99 * errmax)
                    ++iroff1;
                if (last > 10 && erro12 > errmax) ++iroff2;
            }
            p.rlist[maxerr] = e1.result;
            p.rlist[last] = e2.result;
            errbnd = std::max(epsabs, epsrel * std::fabs(area));
            if (errsum > errbnd) {
                // Later tests overwrite earlier ones, so a subinterval too narrow to split (3)
                // wins over the limit (1), and the limit over roundoff (2).
                if (iroff1 >= 6 || iroff2 >= 20) ier = 2;
                if (last == limit) ier = 1;
                if (std::max(std::fabs(a1), std::fabs(b2)) <= (1 + 100 * kEps) * (std::fabs(a2) + 1000 * kUflow))
                    ier = 3;
            }
            p.place(maxerr, last, a1, b1, b2, e1, e2);
            // Has to follow place, since it reads the new errors at both maxerr and last.
            sort_errors(limit, last, maxerr, errmax, p, nrmax);
            if (ier != 0 || errsum <= errbnd) break;
        }
        // With a NaN error sum both comparisons fail, no code is set, and the loop can run out
        // with last at limit + 1.
        if (last > limit) last = limit;
        // Added up afresh, which sheds the rounding that the running area gathered.
        result = 0;
        for (int64_t k = 1; k <= last; ++k) result += p.rlist[k];
        abserr = errsum;
    }
    o.result = result;
    o.abserr = abserr;
    o.last = last;
    // neval counts bisections here, each running the rule twice after the first whole-range pass:
    // 3 bisections with the 21-point rule make 21 * 7 = 147.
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
    if (ier != 0 || (abserr <= errbnd && abserr != first.resasc) || abserr == 0) {
        o.result = result;
        o.abserr = abserr;
        o.last = last;
        o.ier = ier;
        return o;
    }
    EpsilonTable t;
    t.epstab[1] = result;
    double errmax = abserr, area = result, errsum = abserr;
    int64_t maxerr = 1, nrmax = 1;
    // From here on abserr belongs to the extrapolated result, while errsum carries the error of
    // the plain sum.
    abserr = kOflow;
    // Elements 1 and 2 are the whole-range estimate and the area after the first bisection, so the
    // first extrapolation already has three elements.
    t.n = 2;
    int ktmin = 0;
    bool extrap = false, noext = false;
    int ierro = 0, iroff1 = 0, iroff2 = 0, iroff3 = 0;
    // 1 when |result| nearly equals the integral of |f|, so that f hardly changes sign; the
    // divergence test at the end uses it.
    const int ksgn = dres >= (1 - 50 * kEps) * defabs ? 1 : -1;
    double small = 0, erlarg = 0, ertest = 0, correc = 0;
    bool summed = false;  // leave with the sum over the subintervals
    for (last = 2; last <= limit; ++last) {
        p.grow(last);
        const double a1 = p.alist[maxerr], b1 = 0.5 * (p.alist[maxerr] + p.blist[maxerr]);
        const double a2 = b1, b2 = p.blist[maxerr];
        const double erlast = errmax;
        const Estimate e1 = rule(a1, b1), e2 = rule(a2, b2);
        const double area12 = e1.result + e2.result, erro12 = e1.abserr + e2.abserr;
        errsum = errsum + erro12 - errmax;
        area = area + area12 - p.rlist[maxerr];
        if (e1.resasc != e1.abserr && e2.resasc != e2.abserr) {
            // Roundoff signs are counted separately before and during extrapolation. Five in the
            // second count set ierro, which ends the work on larger subintervals and later adds
            // correc to the error.
            if (!(std::fabs(p.rlist[maxerr] - area12) > 1e-5 * std::fabs(area12) || erro12 < 0.99 * errmax)) {
                if (extrap)
                    ++iroff2;
                else
                    ++iroff1;
            }
            if (last > 10 && erro12 > errmax) ++iroff3;
        }
        p.rlist[maxerr] = e1.result;
        p.rlist[last] = e2.result;
        errbnd = std::max(epsabs, epsrel * std::fabs(area));
        if (iroff1 + iroff2 >= 10 || iroff3 >= 20) ier = 2;
        if (iroff2 >= 5) ierro = 3;
        if (last == limit) ier = 1;
        if (std::max(std::fabs(a1), std::fabs(b2)) <= (1 + 100 * kEps) * (std::fabs(a2) + 1000 * kUflow)) ier = 4;
        p.place(maxerr, last, a1, b1, b2, e1, e2);
        sort_errors(limit, last, maxerr, errmax, p, nrmax);
        if (errsum <= errbnd) {
            summed = true;
            break;
        }
        if (ier != 0) break;
        if (last == 2) {
            // small is the length up to which a subinterval counts as smallest. For a range of
            // length 1 and small0 0.375, a half (0.5) is still large and a quarter (0.25) is
            // small; the next level, 0.1875, admits eighths.
            small = small0 * std::fabs(b - a);
            erlarg = errsum;
            ertest = errbnd;
            t.epstab[2] = area;
            continue;
        }
        if (noext) continue;
        // erlarg is the error over the subintervals longer than small. The bisected one leaves it,
        // and its halves return only if they are still longer than small.
        erlarg -= erlast;
        if (std::fabs(b1 - a1) > small) erlarg += erro12;
        if (!extrap) {
            // Test whether the interval to be bisected next is the smallest.
            if (std::fabs(p.blist[maxerr] - p.alist[maxerr]) > small) continue;
            extrap = true;
            // The subinterval at the top of the list is now a smallest one, most likely at the
            // singularity. Starting at the second entry lets the larger ones be refined first.
            nrmax = 2;
        }
        bool go_on = false;
        if (ierro != 3 && erlarg > ertest) {
            // Bisect the larger intervals before extrapolating again.
            const int64_t id = nrmax;
            int64_t jupbnd = last;
            if (last > 2 + limit / 2) jupbnd = limit + 3 - last;
            // Walks down the ordered part of the list to the first subinterval longer than small.
            // nrmax stays there, so sort_errors carries on from the same place.
            for (int64_t k = id; k <= jupbnd; ++k) {
                maxerr = p.iord[nrmax];
                errmax = p.elist[maxerr];
                if (std::fabs(p.blist[maxerr] - p.alist[maxerr]) > small) {
                    go_on = true;
                    break;
                }
                ++nrmax;
            }
        }
        if (go_on) continue;
        ++t.n;
        t.epstab[t.n] = area;
        double reseps, abseps;
        extrapolate(t, reseps, abseps);
        ++ktmin;
        // More than five extrapolations in a row without a better error, though the best is far
        // below that of the sum: the table has stopped improving.
        if (ktmin > 5 && abserr < 1e-3 * errsum) ier = 5;
        if (abseps < abserr) {
            ktmin = 0;
            abserr = abseps;
            result = reseps;
            // Keeps the error of the larger subintervals that belongs to this result; it is added
            // to abserr if roundoff was found during extrapolation.
            correc = erlarg;
            ertest = std::max(epsabs, epsrel * std::fabs(reseps));
            if (abserr <= ertest) break;
        }
        if (t.n == 1) noext = true;
        if (ier == 5) break;
        // Goes back to the largest error overall and halves the length that counts as small, so
        // the next table element comes from one level deeper.
        maxerr = p.iord[1];
        errmax = p.elist[maxerr];
        nrmax = 1;
        extrap = false;
        small *= 0.5;
        erlarg = errsum;
    }
    if (last > limit) last = limit;
    if (!summed) {
        // Extrapolated result or the sum, whichever the tests trust.
        bool use_sum = abserr == kOflow;
        bool checked = false;
        if (!use_sum && ier + ierro != 0) {
            if (ierro == 3) abserr += correc;
            if (ier == 0) ier = 3;
            if (result != 0 && area != 0) {
                // Compares relative errors, as the two values can differ in size.
                use_sum = abserr / std::fabs(result) > errsum / std::fabs(area);
            } else if (abserr > errsum) {
                use_sum = true;
            } else if (area == 0) {
                checked = true;
            }
        }
        if (!use_sum && !checked) {
            // Divergence is suspected when the extrapolated value and the sum disagree by more
            // than a factor of 100, or when the error exceeds the sum. A result of 5 against an
            // area of 0.02 gives 250 and sets 6. An integrand that changes sign and nearly cancels
            // is exempt, since its ratio means little.
            if (!(ksgn == -1 && std::max(std::fabs(result), std::fabs(area)) <= defabs * 0.01)) {
                if (0.01 > result / area || result / area > 100 || errsum > std::fabs(area)) ier = 6;
            }
        }
        summed = use_sum;
    }
    if (summed) {
        result = 0;
        for (int64_t k = 1; k <= last; ++k) result += p.rlist[k];
        abserr = errsum;
    }
    // The codes inside this function leave a gap that is closed here: 3 becomes 2 (roundoff), 4
    // becomes 3 (bad point), 5 becomes 4 and 6 becomes 5, as finish expects.
    if (ier > 2) --ier;
    o.result = result;
    o.abserr = abserr;
    o.last = last;
    o.ier = ier;
    return o;
}

// ---- the entries ----

const OptionSpec kIntOptions[] = {
    {NUMLIB_OPT_ERR_ABS, "d"},       {NUMLIB_OPT_ERR_REL, "d"},      {NUMLIB_OPT_RULE, "i"},
    {NUMLIB_OPT_ERR_EST, "a"},       {NUMLIB_OPT_MAX_SUBINTER, "i"}, {NUMLIB_OPT_N_SUBINTER, "a"},
    {NUMLIB_OPT_N_EVALS, "a"},
};

struct Settings {
    double epsabs, epsrel;
    // Rule 2 is the 21-point rule. The output pointers stay null unless asked for, and finish
    // skips null ones.
    int64_t rule = 2, limit = 500;
    void *err_est = nullptr;
    int64_t *n_subinter = nullptr, *n_evals = nullptr;
};

template <class T>
Settings read_settings(const char *entry, int used, va_list ap, bool takes_rule) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, used, std::nullopt, ap, kIntOptions);
    Settings s;
    // The default follows the caller's type: about 3.5e-4 for float and 1.5e-8 for double.
    s.epsabs = s.epsrel = std::sqrt(static_cast<double>(std::numeric_limits<T>::epsilon()));
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_ERR_ABS: s.epsabs = o.v[0].d; break;
        case NUMLIB_OPT_ERR_REL: s.epsrel = o.v[0].d; break;
        case NUMLIB_OPT_RULE:
            // The option table is shared by the entries, so one with a fixed rule has to refuse
            // the choice here.
            if (!takes_rule)
                terminal(h, NUMLIB_MATH_UNKNOWN_OPTION, "%s: the option %lld is not one of this entry's.", entry,
                         static_cast<long long>(o.code));
            s.rule = o.v[0].i;
            break;
        case NUMLIB_OPT_ERR_EST: s.err_est = o.v[0].a; break;
        case NUMLIB_OPT_MAX_SUBINTER: s.limit = o.v[0].i; break;
        case NUMLIB_OPT_N_SUBINTER: s.n_subinter = static_cast<int64_t *>(o.v[0].a); break;
        case NUMLIB_OPT_N_EVALS: s.n_evals = static_cast<int64_t *>(o.v[0].a); break;
        }
    }
    // The negated form also catches NaN, here and in the relative tests below.
    if (!(s.epsabs >= 0))
        terminal(h, NUMLIB_MATH_ERR_ABS_SMALL, "The absolute tolerance is %g; it must not be negative.", s.epsabs);
    if (!(s.epsrel >= 0))
        terminal(h, NUMLIB_MATH_ERR_REL_SMALL, "The relative tolerance is %g; it must not be negative.", s.epsrel);
    if (s.epsabs == 0 && s.epsrel == 0)
        terminal(h, NUMLIB_MATH_ERR_TOL_ZERO, "The absolute and the relative tolerance are both 0.");
    if (!(s.epsrel < 1))
        terminal(h, NUMLIB_MATH_ERR_REL_BIG, "The relative tolerance is %g; it must be below 1.", s.epsrel);
    // scaled_error does not go below 50 kEps of the integral of |f|, about 1.1e-14 relative, so
    // with no absolute tolerance a smaller request, such as 1e-15, could not be met.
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
    return s;
}

// Stores the outputs, then reports an unmet accuracy as a warning with the
// estimate returned.
template <class T>
double finish(const Settings &s, const Outcome &o, bool extrapolating) {
    const Half h = Half::Math;
    // The address has to point at the entry's own type, float or double, while both counts are
    // int64_t for either.
    if (s.err_est) *static_cast<T *>(s.err_est) = static_cast<T>(o.abserr);
    if (s.n_subinter) *s.n_subinter = o.last;
    if (s.n_evals) *s.n_evals = o.neval;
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
    // Code 5 arrives here; like code 4 it comes only from adapt_extrapolated.
    default:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_DIVERGENT,
              "The integral is probably divergent or converges too slowly; the estimate %.17g has an estimated "
              "error of %g.",
              o.result, o.abserr);
        break;
    }
    (void)extrapolating;
    return o.result;
}

// Adapts a procedure of type T to the double-valued Fn: call finds the object through ctx, rounds
// the abscissa to T and widens the value.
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
    const Settings s = read_settings<T>(entry, 3, ap, false);
    require_fcn(fcn);
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    // The rule is fixed at 21 points, and the evaluation count below depends on that.
    Outcome o = adapt_extrapolated([&](double x, double y) { return kronrod(kRules[1], f, x, y); }, a, b, s.epsabs,
                                   s.epsrel, s.limit, 0.375);
    // last subintervals come from 2 * last - 1 runs of the rule: last = 3 gives 5 * 21 = 105.
    o.neval = 42 * o.last - 21;
    return finish<T>(s, o, true);
}

template <class T>
double int_fcn(const char *entry, T (*fcn)(T), double a, double b, va_list ap) {
    const Settings s = read_settings<T>(entry, 3, ap, true);
    require_fcn(fcn);
    UserFn<T> u{fcn};
    const Integrand f{UserFn<T>::call, &u};
    const Outcome o = adapt_plain(f, kRules[s.rule - 1], a, b, s.epsabs, s.epsrel, s.limit);
    return finish<T>(s, o, false);
}

template <class T>
double int_fcn_inf(const char *entry, T (*fcn)(T), double bound, int64_t interval, va_list ap) {
    const Half h = Half::Math;
    const Settings s = read_settings<T>(entry, 3, ap, false);
    require_fcn(fcn);
    // The default branch gives inf no value, so the code below relies on terminal not returning.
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
    // The bound is ignored for the whole line, because the fold in kronrod_inf needs 0 as its
    // centre.
    const double boun = inf == 2 ? 0.0 : bound;
    Outcome o = adapt_extrapolated([&](double x, double y) { return kronrod_inf(f, boun, inf, x, y); }, 0.0, 1.0,
                                   s.epsabs, s.epsrel, s.limit, 0.375);
    // The same count with 15 points, doubled for the whole line where each point calls the
    // integrand twice: last = 2 gives 45, or 90.
    o.neval = 30 * o.last - 15;
    if (inf == 2) o.neval *= 2;
    return finish<T>(s, o, true);
}

}  // namespace

}  // namespace numlib

// BT is the type of the last named argument, a bound for the finite ranges and the int64_t
// interval kind for the infinite ones. The work is done in double and narrowed to T on the way
// out.
#define NUMLIB_QUAD_ENTRY(name, impl, T, A, B, BT)                                                             \
    extern "C" T name(T (*fcn)(T), T a, BT b, ...) {                                                          \
        va_list ap;                                                                                           \
        va_start(ap, b);                                                                                      \
        const T r = numlib::run_entry(numlib::Half::Math, #name, std::numeric_limits<T>::quiet_NaN(), [&] {   \
            return static_cast<T>(numlib::impl<T>(#name, fcn, A, B, ap));                                     \
        });                                                                                                   \
        va_end(ap);                                                                                           \
        return r;                                                                                             \
    }

NUMLIB_QUAD_ENTRY(imsl_f_int_fcn_sing, int_fcn_sing, float, a, b, float)
NUMLIB_QUAD_ENTRY(imsl_d_int_fcn_sing, int_fcn_sing, double, a, b, double)
NUMLIB_QUAD_ENTRY(imsl_f_int_fcn, int_fcn, float, a, b, float)
NUMLIB_QUAD_ENTRY(imsl_d_int_fcn, int_fcn, double, a, b, double)
NUMLIB_QUAD_ENTRY(imsl_f_int_fcn_inf, int_fcn_inf, float, a, b, int64_t)
NUMLIB_QUAD_ENTRY(imsl_d_int_fcn_inf, int_fcn_inf, double, a, b, int64_t)
