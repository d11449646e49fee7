/* numlib: the numerical library's C interface, error machinery and memory.
 * Two halves, mathematical (imsl_) and statistical (imsls_), each with its
 * own error state. Option lists are zero-ended; every code and integer in a
 * list is a 64-bit word (cast ints: an int through "..." leaves the upper
 * half of its slot undefined), every real by value a double. See API.md. */
#ifndef NUMLIB_NUMLIB_H
#define NUMLIB_NUMLIB_H

#include <stdint.h>

#include <numlib/numlib_codes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Closes every option list. */
#define NUMLIB_END ((int64_t)0)

/* The two halves. */
#define NUMLIB_HALF_MATH 0
#define NUMLIB_HALF_STAT 1

/* Error types. */
#define NUMLIB_NOTE 1
#define NUMLIB_ALERT 2
#define NUMLIB_WARNING 3
#define NUMLIB_FATAL 4
#define NUMLIB_TERMINAL 5
#define NUMLIB_WARNING_IMMEDIATE 6
#define NUMLIB_FATAL_IMMEDIATE 7

/* The most words a call (required arguments and option list) may use. */
#define NUMLIB_MAX_CALL_WORDS 61

/* Receives each delivered error: type 1 to 7, library code, the routine
 * where it was raised, the library's text. */
typedef void (*numlib_error_printer)(int type, int64_t code, const char *routine, const char *text);

/* Option codes of the error-options entries. */
#define NUMLIB_OPT_MATH_PRINT 10188   /* (type, 1 or 0) */
#define NUMLIB_OPT_MATH_STOP 10190    /* (type, 1 or 0) */
#define NUMLIB_OPT_MATH_PRINTER 10195 /* (procedure; null: the library's own) */
#define NUMLIB_OPT_STAT_PRINT 14520
#define NUMLIB_OPT_STAT_STOP 14530
#define NUMLIB_OPT_STAT_PRINTER 11420

void imsl_error_options(int64_t code, ...);
void imsls_error_options(int64_t code, ...);

/* Level 1: the type of the error held by the last outermost call, 0 for
 * none. Other levels: 0. */
int imsl_n1rty(int level);
int imsls_n1rty(int level);

/* Entered levels: entering at depth 0 starts an outermost call and clears
 * the held error; leaving the outermost level delivers it. */
void numlib_level_enter(int half, const char *name);
void numlib_level_leave(int half, const char *name);

/* Current settings of a half: print[t], stop[t] for t = 1..7 (index 0
 * unused), the installed printer (null: the library's own). */
typedef struct {
    int print[8];
    int stop[8];
    numlib_error_printer printer;
} numlib_error_settings;
void numlib_error_query(int half, numlib_error_settings *out);

/* Asks the running entry to end: called from inside a user callback, the
 * entry that called it ends as soon as the callback returns (no error
 * recorded, its held error dropped, an outer call's state as it was). */
void numlib_request_stop(void);

/* Frees what the library handed out; null is a no-op. */
void imsl_free_allocated_memory(void *p);

/* Name of a library code of a half ("" when the catalogue has none). */
const char *numlib_error_name(int half, int64_t code);

#ifdef __cplusplus
}
#endif

#endif
