// Reads a linear program written by bench_lp.py (m, n, then A by rows, the
// row limits bl and bu, the costs, the row kinds, the variable bounds, all
// as doubles), solves it `runs` times with imsl_d_lin_prog and prints the
// median time in seconds and the optimal value.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s problem-file runs\n", argv[0]);
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    double head[2];
    if (std::fread(head, sizeof(double), 2, f) != 2) return 1;
    const int m = static_cast<int>(head[0]), n = static_cast<int>(head[1]);
    std::vector<double> a(static_cast<size_t>(m) * n), bl(m), bu(m), c(n), kd(m), xl(n), xu(n);
    for (std::vector<double> *v : {&a, &bl, &bu, &c, &kd, &xl, &xu})
        if (std::fread(v->data(), sizeof(double), v->size(), f) != v->size()) return 1;
    std::fclose(f);
    std::vector<int64_t> kinds(kd.begin(), kd.end());
    const int runs = std::atoi(argv[2]);
    std::vector<double> times, x(n);
    double obj = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        double *res = imsl_d_lin_prog(m, n, a.data(), bl.data(), c.data(), int64_t{NUMLIB_OPT_RETURN_USER}, x.data(),
                                      int64_t{NUMLIB_OPT_UPPER_LIMIT}, bu.data(), int64_t{NUMLIB_OPT_CONSTR_TYPE},
                                      kinds.data(), int64_t{NUMLIB_OPT_LOWER_BOUND}, xl.data(),
                                      int64_t{NUMLIB_OPT_UPPER_BOUND}, xu.data(), int64_t{NUMLIB_OPT_OBJ}, &obj,
                                      int64_t{0});
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!res) return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("%.17g %.17g\n", times[times.size() / 2], obj);
    return 0;
}
