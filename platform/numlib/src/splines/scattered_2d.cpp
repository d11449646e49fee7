// Surfaces through values at scattered points of the plane, after Akima's
// method for irregularly distributed data (1978): a Delaunay triangulation
// (Qhull, reentrant, triangulated output "Qt"), first and second partial
// derivatives estimated at every data point, and on each triangle the
// quintic that matches value, first and second derivatives at its vertices
// and whose derivative normal to each side is cubic along it, so the
// surface is C1. The derivatives at a point come from a weighted least-
// squares quadratic through its neighbours within two edges of the
// triangulation (weights 1/r^6; a plane where fewer than five neighbours
// or a degenerate spread leave the quadratic undetermined), as in the 1996
// revision. Grid points are located by walking from the previous point's
// triangle. Outside the hull the value is the surface's first-order Taylor
// extension from the nearest point of the hull, continuous at the hull.
// Runs in double; the float entry rounds its results.
extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <lapacke.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <numlib/numlib_codes.h>
#include <numlib/scattered.h>

#include "errors.hpp"
#include "optim_entry.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

const OptionRule kOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}};

using Tri = std::array<int, 3>;

// Delaunay triangles of the points (x, y pairs), counter-clockwise, by Qhull;
// Qhull's messages go to a buffer, never to the standard streams.
std::vector<Tri> delaunay(const std::vector<double> &xy, int n, std::string &message) {
    std::vector<coordT> pts(xy.begin(), xy.end());
    char *buf = nullptr;
    size_t len = 0;
    FILE *err = open_memstream(&buf, &len);
    std::vector<Tri> tris;
    qhT qh_qh;
    qhT *qh = &qh_qh;
    qh_zero(qh, err);
    char cmd[] = "qhull d Qt Qbb Qc Qz";
    const int code = qh_new_qhull(qh, 2, n, pts.data(), False, cmd, nullptr, err);
    if (code == 0) {
        facetT *facet;
        vertexT *vertex, **vertexp;
        FORALLfacets {
            if (facet->upperdelaunay) continue;
            Tri t{};
            int k = 0;
            FOREACHvertex_(facet->vertices) {
                if (k < 3) t[static_cast<size_t>(k)] = qh_pointid(qh, vertex->point);
                ++k;
            }
            if (k == 3) tris.push_back(t);
        }
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (err) std::fclose(err);
    if (code != 0 && buf) message.assign(buf, len);
    std::free(buf);
    if (code != 0) tris.clear();
    // Counter-clockwise; triangles of no area (co-circular points) are dropped.
    std::vector<Tri> out;
    for (Tri t : tris) {
        const double *a = &xy[2 * static_cast<size_t>(t[0])], *b = &xy[2 * static_cast<size_t>(t[1])],
                     *c = &xy[2 * static_cast<size_t>(t[2])];
        const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        const double scale = std::max({std::fabs(b[0] - a[0]), std::fabs(c[0] - a[0]), std::fabs(b[1] - a[1]),
                                       std::fabs(c[1] - a[1])});
        if (!(std::fabs(area) > 1e-14 * scale * scale)) continue;
        if (area < 0) std::swap(t[1], t[2]);
        out.push_back(t);
    }
    return out;
}

// First and second partial derivatives at every point: zx, zy, zxx, zxy, zyy.
std::vector<std::array<double, 5>> derivatives(const std::vector<double> &xy, const std::vector<double> &z, int n,
                                               const std::vector<Tri> &tris) {
    std::vector<std::vector<int>> adj(static_cast<size_t>(n));
    for (const Tri &t : tris)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i != j) adj[static_cast<size_t>(t[static_cast<size_t>(i)])].push_back(t[static_cast<size_t>(j)]);
    for (auto &a : adj) {
        std::sort(a.begin(), a.end());
        a.erase(std::unique(a.begin(), a.end()), a.end());
    }
    std::vector<std::array<double, 5>> d(static_cast<size_t>(n), std::array<double, 5>{});
    std::vector<int> near, mark(static_cast<size_t>(n), -1);
    std::vector<double> a, b;
    for (int p = 0; p < n; ++p) {
        near.clear();
        mark[static_cast<size_t>(p)] = p;
        for (int q : adj[static_cast<size_t>(p)])
            if (mark[static_cast<size_t>(q)] != p) mark[static_cast<size_t>(q)] = p, near.push_back(q);
        const size_t first = near.size();
        for (size_t k = 0; k < first; ++k)
            for (int q : adj[static_cast<size_t>(near[k])])
                if (mark[static_cast<size_t>(q)] != p) mark[static_cast<size_t>(q)] = p, near.push_back(q);
        const double px = xy[2 * static_cast<size_t>(p)], py = xy[2 * static_cast<size_t>(p) + 1];
        double h = 0;
        for (int q : near)
            h = std::max(h, std::hypot(xy[2 * static_cast<size_t>(q)] - px, xy[2 * static_cast<size_t>(q) + 1] - py));
        if (near.empty() || !(h > 0)) continue;
        const int m = static_cast<int>(near.size());
        // Columns in local units of h: dx, dy, dx^2/2, dx dy, dy^2/2.
        for (int cols : {5, 2}) {
            if (m < cols) continue;
            a.assign(static_cast<size_t>(m * cols), 0.0);
            b.assign(static_cast<size_t>(std::max(m, cols)), 0.0);
            for (int k = 0; k < m; ++k) {
                const int q = near[static_cast<size_t>(k)];
                const double dx = (xy[2 * static_cast<size_t>(q)] - px) / h, dy = (xy[2 * static_cast<size_t>(q) + 1] - py) / h;
                const double r2 = dx * dx + dy * dy, w = 1.0 / (r2 * std::sqrt(r2));  // rows scaled by 1/r^3
                const double row[5] = {dx, dy, dx * dx / 2, dx * dy, dy * dy / 2};
                for (int c = 0; c < cols; ++c) a[static_cast<size_t>(c * m + k)] = w * row[c];
                b[static_cast<size_t>(k)] = w * (z[static_cast<size_t>(q)] - z[static_cast<size_t>(p)]);
            }
            std::vector<double> sv(static_cast<size_t>(cols));
            lapack_int rank = 0;
            const lapack_int info = LAPACKE_dgelsd(LAPACK_COL_MAJOR, m, cols, 1, a.data(), m, b.data(),
                                                   std::max(m, cols), sv.data(), 1e-8, &rank);
            if (info != 0 || rank < cols) continue;
            std::array<double, 5> &r = d[static_cast<size_t>(p)];
            r[0] = b[0] / h;
            r[1] = b[1] / h;
            if (cols == 5) r[2] = b[2] / (h * h), r[3] = b[3] / (h * h), r[4] = b[4] / (h * h);
            break;
        }
    }
    return d;
}

// The quintic of one triangle in its own coordinates (u, v): P1 + u (P2 - P1)
// + v (P3 - P1). p[j][k] is the coefficient of u^j v^k.
struct Patch {
    double x0, y0, iu[2], iv[2];  // (u, v) = (iu . (x - x0, y - y0), iv . (x - x0, y - y0))
    double p[6][6];
};

double poly(const double (&p)[6][6], double u, double v) {
    double s = 0;
    for (int j = 5; j >= 0; --j) {
        double t = 0;
        for (int k = 5 - j; k >= 0; --k) t = t * v + p[j][k];
        s = s * u + t;
    }
    return s;
}

// Value and gradient in (u, v).
void poly_grad(const double (&p)[6][6], double u, double v, double &f, double &fu, double &fv) {
    double up[6] = {1, 0, 0, 0, 0, 0}, vp[6] = {1, 0, 0, 0, 0, 0};
    for (int i = 1; i < 6; ++i) up[i] = up[i - 1] * u, vp[i] = vp[i - 1] * v;
    f = fu = fv = 0;
    for (int j = 0; j <= 5; ++j)
        for (int k = 0; j + k <= 5; ++k) {
            f += p[j][k] * up[j] * vp[k];
            if (j > 0) fu += j * p[j][k] * up[j - 1] * vp[k];
            if (k > 0) fv += k * p[j][k] * up[j] * vp[k - 1];
        }
}

Patch make_patch(const std::vector<double> &xy, const std::vector<double> &z,
                 const std::vector<std::array<double, 5>> &der, const Tri &t) {
    Patch P{};
    const double *q[3];
    for (int i = 0; i < 3; ++i) q[i] = &xy[2 * static_cast<size_t>(t[static_cast<size_t>(i)])];
    const double a = q[1][0] - q[0][0], b = q[2][0] - q[0][0], c = q[1][1] - q[0][1], d = q[2][1] - q[0][1];
    const double det = a * d - b * c;
    P.x0 = q[0][0];
    P.y0 = q[0][1];
    P.iu[0] = d / det, P.iu[1] = -b / det;
    P.iv[0] = -c / det, P.iv[1] = a / det;
    // Vertex data in (u, v).
    double zz[3], zu[3], zv[3], zuu[3], zuv[3], zvv[3];
    for (int i = 0; i < 3; ++i) {
        const int vtx = t[static_cast<size_t>(i)];
        const auto &r = der[static_cast<size_t>(vtx)];
        zz[i] = z[static_cast<size_t>(vtx)];
        zu[i] = a * r[0] + c * r[1];
        zv[i] = b * r[0] + d * r[1];
        zuu[i] = a * a * r[2] + 2 * a * c * r[3] + c * c * r[4];
        zuv[i] = a * b * r[2] + (a * d + b * c) * r[3] + c * d * r[4];
        zvv[i] = b * b * r[2] + 2 * b * d * r[3] + d * d * r[4];
    }
    double(&p)[6][6] = P.p;
    p[0][0] = zz[0], p[1][0] = zu[0], p[0][1] = zv[0];
    p[2][0] = zuu[0] / 2, p[1][1] = zuv[0], p[0][2] = zvv[0] / 2;
    // Quintic Hermite along v = 0 to P2 and along u = 0 to P3.
    double h1 = zz[1] - p[0][0] - p[1][0] - p[2][0], h2 = zu[1] - p[1][0] - 2 * p[2][0], h3 = zuu[1] - 2 * p[2][0];
    p[3][0] = 10 * h1 - 4 * h2 + h3 / 2, p[4][0] = -15 * h1 + 7 * h2 - h3, p[5][0] = 6 * h1 - 3 * h2 + h3 / 2;
    h1 = zz[2] - p[0][0] - p[0][1] - p[0][2], h2 = zv[2] - p[0][1] - 2 * p[0][2], h3 = zvv[2] - 2 * p[0][2];
    p[0][3] = 10 * h1 - 4 * h2 + h3 / 2, p[0][4] = -15 * h1 + 7 * h2 - h3, p[0][5] = 6 * h1 - 3 * h2 + h3 / 2;
    // Normal derivatives cubic along the sides P1P2 and P1P3.
    const double A = a * a + c * c, B = b * b + d * d, g = a * b + c * d;
    p[4][1] = 5 * (g / A) * p[5][0];
    p[1][4] = 5 * (g / B) * p[0][5];
    // Cross derivatives at P2 and P3.
    double e1 = zv[1] - p[0][1] - p[1][1] - p[4][1], e2 = zuv[1] - p[1][1] - 4 * p[4][1];
    p[3][1] = e2 - 2 * e1, p[2][1] = e1 - p[3][1];
    e1 = zu[2] - p[1][0] - p[1][1] - p[1][4], e2 = zuv[2] - p[1][1] - 4 * p[1][4];
    p[1][3] = e2 - 2 * e1, p[1][2] = e1 - p[1][3];
    const double r1 = zvv[1] / 2 - p[0][2] - p[1][2];  // p22 + p32
    const double r2 = zuu[2] / 2 - p[2][0] - p[2][1];  // p22 + p23
    // Normal derivative cubic along P2P3: (u, v) = (1 - s, s); the fourth
    // difference of alpha p_u + beta p_v in s vanishes. Linear in p22, p32,
    // p23: measured with each set to 1 and the others 0.
    const double alpha = B - g, beta = A - g;
    auto fourth = [&](double (&q)[6][6]) {
        const double w[5] = {1, -4, 6, -4, 1};
        double s4 = 0;
        for (int i = 0; i < 5; ++i) {
            const double s = i - 2.0, u = 1 - s, v = s;
            double f, fu, fv;
            poly_grad(q, u, v, f, fu, fv);
            s4 += w[i] * (alpha * fu + beta * fv);
        }
        return s4;
    };
    p[2][2] = p[3][2] = p[2][3] = 0;
    const double e0 = fourth(p);
    double unit[6][6] = {};
    unit[2][2] = 1;
    const double e22 = fourth(unit);
    unit[2][2] = 0, unit[3][2] = 1;
    const double e32 = fourth(unit);
    unit[3][2] = 0, unit[2][3] = 1;
    const double e23 = fourth(unit);
    const double den = e22 - e32 - e23;
    p[2][2] = den != 0 ? -(e0 + e32 * r1 + e23 * r2) / den : 0;
    p[3][2] = r1 - p[2][2];
    p[2][3] = r2 - p[2][2];
    return P;
}

void to_uv(const Patch &P, double x, double y, double &u, double &v) {
    const double dx = x - P.x0, dy = y - P.y0;
    u = P.iu[0] * dx + P.iu[1] * dy;
    v = P.iv[0] * dx + P.iv[1] * dy;
}

template <class T>
T *scattered_2d(const char *entry, int64_t n, const T *xyd, const T *fd, int64_t nx, int64_t ny, const T *xo,
                const T *yo, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 7, std::nullopt, ap, kOptions);
    T *user = nullptr;
    for (const Option &o : opts)
        if (o.code == NUMLIB_OPT_RETURN_USER) user = static_cast<T *>(optim::option_address(o, "surface"));
    if (n < 4)
        terminal(h, NUMLIB_MATH_NEED_AT_LEAST_4_PTS, "The number of data points is %lld; it must be at least 4.",
                 static_cast<long long>(n));
    if (nx < 1)
        terminal(h, NUMLIB_MATH_NEED_NXOUT_GT_ZERO, "The number of x grid points is %lld; it must be at least 1.",
                 static_cast<long long>(nx));
    if (ny < 1)
        terminal(h, NUMLIB_MATH_NEED_NYOUT_GT_ZERO, "The number of y grid points is %lld; it must be at least 1.",
                 static_cast<long long>(ny));
    if (!xyd || !fd || !xo || !yo) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The arrays must not be null.");
    const int32_t nn = int32_arg(h, n, entry);
    int64_t cells = 0;
    if (__builtin_mul_overflow(nx, ny, &cells) || cells > (int64_t{1} << 40))
        terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The grid of %lld by %lld points is too large.",
                 static_cast<long long>(nx), static_cast<long long>(ny));
    std::vector<double> xy = optim::widen(xyd, 2 * static_cast<int64_t>(nn)), z = optim::widen(fd, nn);
    for (double v : xy)
        if (!std::isfinite(v)) terminal(h, NUMLIB_MATH_REAL_OUT_OF_RANGE, "A data point is not finite.");
    // A repeated point first (Qhull would drop one silently), then a line.
    std::vector<int> order(static_cast<size_t>(nn));
    for (int i = 0; i < nn; ++i) order[static_cast<size_t>(i)] = i;
    auto pt = [&](int i) { return std::make_pair(xy[2 * static_cast<size_t>(i)], xy[2 * static_cast<size_t>(i) + 1]); };
    std::sort(order.begin(), order.end(), [&](int i, int j) { return pt(i) < pt(j); });
    for (int k = 1; k < nn; ++k)
        if (pt(order[static_cast<size_t>(k)]) == pt(order[static_cast<size_t>(k - 1)]))
            terminal(h, NUMLIB_MATH_DUPLICATE_XYDATA_VALUES, "The points %d and %d are both (%g, %g).",
                     std::min(order[static_cast<size_t>(k)], order[static_cast<size_t>(k - 1)]),
                     std::max(order[static_cast<size_t>(k)], order[static_cast<size_t>(k - 1)]),
                     pt(order[static_cast<size_t>(k)]).first, pt(order[static_cast<size_t>(k)]).second);
    {
        // Farthest point from the first, then the largest distance from that line.
        const int i0 = order.front(), i1 = order.back();
        const double ax = xy[2 * static_cast<size_t>(i0)], ay = xy[2 * static_cast<size_t>(i0) + 1];
        const double dx = xy[2 * static_cast<size_t>(i1)] - ax, dy = xy[2 * static_cast<size_t>(i1) + 1] - ay;
        const double len = std::hypot(dx, dy);
        double off = 0;
        for (int i = 0; i < nn; ++i)
            off = std::max(off, std::fabs((xy[2 * static_cast<size_t>(i)] - ax) * dy -
                                          (xy[2 * static_cast<size_t>(i) + 1] - ay) * dx));
        if (!(off > 1e-12 * len * len))
            terminal(h, NUMLIB_MATH_ALL_POINTS_COLLINEAR, "All %d data points lie on one line.", nn);
    }
    std::string qmsg;
    const std::vector<Tri> tris = delaunay(xy, nn, qmsg);
    if (tris.empty())
        terminal(h, NUMLIB_MATH_ALL_POINTS_COLLINEAR, "The points could not be triangulated: %s",
                 qmsg.empty() ? "no triangle" : qmsg.c_str());
    const auto der = derivatives(xy, z, nn, tris);
    std::vector<Patch> patches;
    patches.reserve(tris.size());
    for (const Tri &t : tris) patches.push_back(make_patch(xy, z, der, t));
    // Neighbour across the side opposite vertex i (-1: a hull side).
    const int nt = static_cast<int>(tris.size());
    std::vector<std::array<int, 3>> nb(tris.size(), std::array<int, 3>{-1, -1, -1});
    std::map<std::pair<int, int>, std::pair<int, int>> sides;
    for (int t = 0; t < nt; ++t)
        for (int i = 0; i < 3; ++i) {
            int a = tris[static_cast<size_t>(t)][static_cast<size_t>((i + 1) % 3)],
                b = tris[static_cast<size_t>(t)][static_cast<size_t>((i + 2) % 3)];
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = sides.find(key);
            if (it == sides.end()) {
                sides.emplace(key, std::make_pair(t, i));
            } else {
                nb[static_cast<size_t>(t)][static_cast<size_t>(i)] = it->second.first;
                nb[static_cast<size_t>(it->second.first)][static_cast<size_t>(it->second.second)] = t;
            }
        }
    struct HullSide {
        int tri, a, b;
    };
    std::vector<HullSide> hull;
    for (int t = 0; t < nt; ++t)
        for (int i = 0; i < 3; ++i)
            if (nb[static_cast<size_t>(t)][static_cast<size_t>(i)] < 0)
                hull.push_back({t, tris[static_cast<size_t>(t)][static_cast<size_t>((i + 1) % 3)],
                                tris[static_cast<size_t>(t)][static_cast<size_t>((i + 2) % 3)]});
    auto bary = [&](int t, double x, double y, double l[3]) {
        double u, v;
        to_uv(patches[static_cast<size_t>(t)], x, y, u, v);
        l[0] = 1 - u - v, l[1] = u, l[2] = v;
    };
    // The triangle holding (x, y) by walking from `start`; -1 outside.
    auto locate = [&](int start, double x, double y) {
        int t = start;
        for (int step = 0; step <= nt + 2; ++step) {
            double l[3];
            bary(t, x, y, l);
            int worst = 0;
            for (int i = 1; i < 3; ++i)
                if (l[i] < l[worst]) worst = i;
            if (l[worst] >= -1e-12) return t;
            const int next = nb[static_cast<size_t>(t)][static_cast<size_t>(worst)];
            if (next < 0) return -1;
            t = next;
        }
        for (int s = 0; s < nt; ++s) {  // a walk that cycles: search them all
            double l[3];
            bary(s, x, y, l);
            if (std::min({l[0], l[1], l[2]}) >= -1e-12) return s;
        }
        return -1;
    };
    T *out = optim::result_array(user, cells);
    int cur = 0;
    for (int64_t i = 0; i < nx; ++i)
        for (int64_t j = 0; j < ny; ++j) {
            const double x = static_cast<double>(xo[i]), y = static_cast<double>(yo[j]);
            const int t = locate(cur, x, y);
            double value;
            if (t >= 0) {
                cur = t;
                double u, v;
                to_uv(patches[static_cast<size_t>(t)], x, y, u, v);
                value = poly(patches[static_cast<size_t>(t)].p, u, v);
            } else {
                // Nearest point of the hull, then the first-order extension.
                double best = std::numeric_limits<double>::infinity(), qx = 0, qy = 0;
                int bt = hull.front().tri;
                for (const HullSide &s : hull) {
                    const double ax = xy[2 * static_cast<size_t>(s.a)], ay = xy[2 * static_cast<size_t>(s.a) + 1];
                    const double bx = xy[2 * static_cast<size_t>(s.b)], by = xy[2 * static_cast<size_t>(s.b) + 1];
                    const double ex = bx - ax, ey = by - ay;
                    double w = ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey);
                    w = std::clamp(w, 0.0, 1.0);
                    const double cx = ax + w * ex, cy = ay + w * ey, dd = std::hypot(x - cx, y - cy);
                    if (dd < best) best = dd, qx = cx, qy = cy, bt = s.tri;
                }
                const Patch &P = patches[static_cast<size_t>(bt)];
                double u, v, f, fu, fv;
                to_uv(P, qx, qy, u, v);
                poly_grad(P.p, u, v, f, fu, fv);
                // (u, v) gradient to (x, y): f_x = f_u iu_x + f_v iv_x.
                const double fx = fu * P.iu[0] + fv * P.iv[0], fy = fu * P.iu[1] + fv * P.iv[1];
                value = f + fx * (x - qx) + fy * (y - qy);
            }
            out[i * ny + j] = static_cast<T>(value);
        }
    return out;
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY(
    Math, float *, imsl_f_scattered_2d_interp,
    (int64_t n, float *xydata, float *fdata, int64_t nx, int64_t ny, float *xo, float *yo, ...), yo,
    numlib::scattered_2d<float>("imsl_f_scattered_2d_interp", n, xydata, fdata, nx, ny, xo, yo, ap))

NUMLIB_VARIADIC_ENTRY(
    Math, double *, imsl_d_scattered_2d_interp,
    (int64_t n, double *xydata, double *fdata, int64_t nx, int64_t ny, double *xo, double *yo, ...), yo,
    numlib::scattered_2d<double>("imsl_d_scattered_2d_interp", n, xydata, fdata, nx, ny, xo, yo, ap))
