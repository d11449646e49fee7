/* The benchmark's integrand as a C function for scipy's LowLevelCallable. */
#include <math.h>

double integrand(double x) { return x > 0 ? log(x) * cos(200 * x) / sqrt(x) : 0.0; }
