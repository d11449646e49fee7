/* A test-only entry of the library: raises one chosen error. */
#ifndef NUMLIB_TEST_ENTRY_H
#define NUMLIB_TEST_ENTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raises (type, code, text) on the half inside the entry's own level
 * ("imsl_test_raise" / "imsls_test_raise"); type 0 raises nothing. Returns 1 when the entry ran to
 * its end, 0 when an error ended it. */
int numlib_test_raise(int half, int type, int64_t code, const char *text);
/* 1 while the entry's body runs: tells errors delivered when raised from
 * errors delivered at the outermost return. */
extern int numlib_test_inside;

/* Calls back: fcn(call, n, x, m, y) for call = 0 .. calls-1, through the
 * library's callback path inside the entry's own level
 * ("imsl_test_callback"). x holds n values call + 1, call + 2, ... and y m
 * zeros, in library memory of the precision (4 float, 5 double) allocated
 * for each call and freed after it. *sum (may be null) receives the sum of
 * every y the callbacks filled. Returns the number of calls that returned
 * before the entry ended. */
typedef void (*numlib_test_fcn)(int64_t call, int64_t n, void *x, int64_t m, void *y);
int64_t numlib_test_callback(int precision, int64_t calls, int64_t n, int64_t m, numlib_test_fcn fcn, double *sum);

#ifdef __cplusplus
}
#endif

#endif
