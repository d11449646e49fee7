// Elementwise evaluation of special functions: the loops and the stop test
// every elementwise procedure shares.
#pragma once

#include <cstdint>

extern "C" {

typedef float (*cmast_spcl_f1)(float);
typedef float (*cmast_spcl_f2)(float, float);
typedef float (*cmast_spcl_f3)(float, float, float);
typedef double (*cmast_spcl_d1)(double);
typedef double (*cmast_spcl_d2)(double, double);
typedef double (*cmast_spcl_d3)(double, double, double);

// True when the last library call of the half ended with a fatal or
// terminal error (types 4, 5, 7): the loop stops there, so the check
// after it throws that error.
int cmast_spcl_element_failed(int is_math);

// output[i] = entry(x1[i], ...) for i < count, every address advancing by
// stride bytes; stops after the first element whose call failed on the half.
void cmast_call_spcl_fcn1_f(cmast_spcl_f1 entry, const char *x1, int64_t stride, int64_t count, char *out,
                            int is_math);
void cmast_call_spcl_fcn2_f(cmast_spcl_f2 entry, const char *x1, const char *x2, int64_t stride, int64_t count,
                            char *out, int is_math);
void cmast_call_spcl_fcn3_f(cmast_spcl_f3 entry, const char *x1, const char *x2, const char *x3, int64_t stride,
                            int64_t count, char *out, int is_math);
void cmast_call_spcl_fcn1_d(cmast_spcl_d1 entry, const char *x1, int64_t stride, int64_t count, char *out,
                            int is_math);
void cmast_call_spcl_fcn2_d(cmast_spcl_d2 entry, const char *x1, const char *x2, int64_t stride, int64_t count,
                            char *out, int is_math);
void cmast_call_spcl_fcn3_d(cmast_spcl_d3 entry, const char *x1, const char *x2, const char *x3, int64_t stride,
                            int64_t count, char *out, int is_math);
}
