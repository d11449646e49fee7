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

#ifdef __cplusplus
}
#endif

#endif
