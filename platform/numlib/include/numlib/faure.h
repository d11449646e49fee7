/* numlib Faure sequences: low-discrepancy points in [0, 1)^d. See API.md. */
#ifndef NUMLIB_FAURE_H
#define NUMLIB_FAURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_FAURE_BASE 40016   /* int64_t: a prime base >= d (default the smallest such prime) */
#define NUMLIB_OPT_FAURE_SKIP 40017   /* int64_t: points skipped, 1 to b^k - 1 (default b^(k div 2 - 1)) */
#define NUMLIB_OPT_FAURE_SKIP_OUT 40018 /* int64_t *: receives the skip member */
#define NUMLIB_OPT_RETURN_USER 14280  /* float * / double *: the point is written there */

/* The state of a sequence: nine members in this order. digits holds k x d
 * base-b digits (digit m of coordinate j at j + d m, weighing b^-(m+1)),
 * counter the index of the current point (k digits, least significant
 * first), binomial C(i, j) at i k + j, powers j^m mod b at m d + j and its
 * inverse modulo b at k d + m d + j; scale is b^k. */
typedef struct {
    int64_t skip;
    int64_t *digits;
    int64_t dimension;
    int64_t ndigits;
    int64_t base;
    int64_t *counter;
    int64_t *binomial;
    int64_t *powers;
    double scale;
} Imsls_faure;

/* A sequence of dimension d advanced past the skipped points (one block,
 * released by imsls_faure_sequence_free or imsl_free_allocated_memory). */
Imsls_faure *imsls_faure_sequence_init(int64_t dimension, ...);
void imsls_faure_sequence_free(Imsls_faure *state);

/* Advances the sequence by one point and reports it: into the array of
 * NUMLIB_OPT_RETURN_USER, else into a block handed out. */
float *imsls_f_faure_next_point(Imsls_faure *state, ...);
double *imsls_d_faure_next_point(Imsls_faure *state, ...);

/* 1 when every member of a state handed back by a caller is what its
 * dimension, digits and base imply; else 0 after the terminal error
 * STAT_ARG_OUT_OF_RANGE. */
int numlib_faure_state_check(const Imsls_faure *state);

#ifdef __cplusplus
}
#endif

#endif
