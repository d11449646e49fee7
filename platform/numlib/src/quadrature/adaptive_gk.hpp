// Globally adaptive Gauss-Kronrod with errors scaled to the piece.
#pragma once

#include <queue>

#include <boost/math/quadrature/gauss_kronrod.hpp>

namespace numlib {

// The integral of f over [a, b]: the piece with the largest error estimate is
// split first, until done(value, error) holds or `pieces` pieces are in use
// (so the time is bounded also where rounding keeps the estimate up). Boost
// gives a single rule's error as on [-1, 1]; it is scaled by the piece's
// half-width here. Boost's own adaptive rule compares it unscaled, so it stops
// early on a piece wider than 2 and splits narrow ones to its depth limit.
template <unsigned Points, class F, class Done>
double adaptive_gauss_kronrod(F f, double a, double b, Done done, int pieces) {
    using GK = boost::math::quadrature::gauss_kronrod<double, Points>;
    struct Piece {
        double a, b, v, e;
        bool operator<(const Piece &o) const { return e < o.e; }
    };
    auto rule = [&](double x, double y) {
        double e = 0;
        const double v = GK::integrate(f, x, y, 0, 0.0, &e);
        return Piece{x, y, v, e * 0.5 * (y - x)};
    };
    std::priority_queue<Piece> queue;
    queue.push(rule(a, b));
    double v = queue.top().v, e = queue.top().e;
    for (int n = 1; !done(v, e) && n < pieces; ++n) {
        const Piece p = queue.top();
        queue.pop();
        const double mid = 0.5 * (p.a + p.b);
        const Piece l = rule(p.a, mid), r = rule(mid, p.b);
        v += l.v + r.v - p.v;
        e += l.e + r.e - p.e;
        queue.push(l);
        queue.push(r);
    }
    return v;
}

}  // namespace numlib
