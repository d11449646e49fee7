/* Reference: the sum of n doubles 0, 1, 2, ... in a plain C loop. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    long n = argc > 1 ? atol(argv[1]) : 10000000;
    double* a = malloc(sizeof(double) * (size_t)n);
    if (!a) return 1;
    for (long i = 0; i < n; ++i) a[i] = (double)i;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    double s = 0;
    for (long i = 0; i < n; ++i) s += a[i];
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.17g %.9f\n", s, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
    free(a);
    return 0;
}
