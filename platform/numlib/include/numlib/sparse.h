/* numlib sparse direct solvers: LU of general and Cholesky of positive
 * definite sparse matrices, in coordinate or compressed-column form, with
 * the factors handed out and taken back. See API.md. */
#ifndef NUMLIB_SPARSE_H
#define NUMLIB_SPARSE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sparse elements: row and column (0-based) at bytes 0 and 8, value at 16;
 * 24 bytes each for float, double and float complex values, 32 for double
 * complex. Complex values are (real, imaginary) pairs. */
typedef struct {
    int64_t row, col;
    float val;
} imsl_f_sparse_elem;
typedef struct {
    int64_t row, col;
    double val;
} imsl_d_sparse_elem;
typedef struct {
    int64_t row, col;
    float val[2];
} imsl_c_sparse_elem;
typedef struct {
    int64_t row, col;
    double val[2];
} imsl_z_sparse_elem;

/* Option codes of the sparse solvers. */
#define NUMLIB_OPT_TRANSPOSE 10001      /* solve A^T x = b */
#define NUMLIB_OPT_FACTOR_ONLY 10006
#define NUMLIB_OPT_SOLVE_ONLY 10007
#define NUMLIB_OPT_RETURN_USER 10260    /* address of the solution */
#define NUMLIB_OPT_CONDITION 10270      /* real *: condition number estimate */
#define NUMLIB_OPT_SYMBOLIC_FACTOR 11083 /* imsl_symbolic_factor *: filled */
#define NUMLIB_OPT_NUMERIC_FACTOR 11086  /* imsl_numeric_factor *: filled */
#define NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR 11087 /* const imsl_supplied_factor * */
#define NUMLIB_OPT_CHOL_FACTOR_ONLY 11088
#define NUMLIB_OPT_MULTIFRONTAL 11089
#define NUMLIB_OPT_SMALLEST_DIAG 11090  /* real * */
#define NUMLIB_OPT_LARGEST_DIAG 11091   /* real * */
#define NUMLIB_OPT_RETURN_NUMNZ 11092   /* int64_t *: nonzeros of the factor */
#define NUMLIB_OPT_PIVOT_SEARCH 11099   /* integer: rows or columns searched */
#define NUMLIB_OPT_REFINEMENT 11100
#define NUMLIB_OPT_GROWTH_FACTOR 11104  /* real * */
#define NUMLIB_OPT_SMALLEST_PIVOT 11105 /* real * */
#define NUMLIB_OPT_BLOCK_SIZE 11106     /* integer */
#define NUMLIB_OPT_CSC_FORMAT 11107     /* int64_t *starts (n + 1), int64_t *rows, values */
#define NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR 11109 /* elem **, int64_t **rows, int64_t **cols */
#define NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR 11110 /* integer count, elem *, int64_t *rows, int64_t *cols */
#define NUMLIB_OPT_PIVOTING_STRATEGY 11111 /* integer 0, 1, 2 */
#define NUMLIB_OPT_DROP_TOLERANCE 11116 /* real * */
#define NUMLIB_OPT_HYBRID_FACTORIZATION 11117 /* real *density, integer order */
#define NUMLIB_OPT_GROWTH_LIMIT 11118   /* real * */
#define NUMLIB_OPT_STABILITY_FACTOR 11123 /* real * */

/* LU: n and nz (at most 2^31 - 1), the elements (or null with the
 * compressed-column form), the right-hand side (null with factor only),
 * then a zero-ended option list. Returns the solution (the caller's array
 * with NUMLIB_OPT_RETURN_USER, else a block freed with
 * imsl_free_allocated_memory), or null. A returned factor: the nonzeros of L
 * (strictly lower, unit diagonal not stored) and U (on and above the
 * diagonal), 0-based in the permuted numbering, sorted by row then column,
 * and pivot sequences p_r, p_c with L U = A(p_r, p_c). */
float *imsl_f_lin_sol_gen_coordinate(int64_t n, int64_t nz, imsl_f_sparse_elem *a, float *b, ...);
double *imsl_d_lin_sol_gen_coordinate(int64_t n, int64_t nz, imsl_d_sparse_elem *a, double *b, ...);
void *imsl_c_lin_sol_gen_coordinate(int64_t n, int64_t nz, imsl_c_sparse_elem *a, void *b, ...);
void *imsl_z_lin_sol_gen_coordinate(int64_t n, int64_t nz, imsl_z_sparse_elem *a, void *b, ...);

/* Cholesky factor records. Indices inside the factor count from 1. */
typedef struct {
    int64_t *nzsub;  /* compressed row subscripts */
    int64_t *xnzsub; /* n + 1 subscript starts */
    int64_t *perm;   /* n: new -> old */
    int64_t *invp;   /* n: old -> new */
    int64_t nzsub_count;
    int64_t offdiag_count;
} imsl_symbolic_factor;

typedef struct {
    int64_t *nzsub;
    int64_t *xnzsub;
    int64_t *xlnz;  /* n + 1 value starts */
    void *alnz;     /* off-diagonal values of L, column by column */
    int64_t *perm;
    void *diag;     /* n: the diagonal of L */
    /* the symbolic record filled in the same call (shares nzsub, xnzsub, perm), or null */
    imsl_symbolic_factor *symbolic;
} imsl_numeric_factor;

/* A factor handed back: six addresses of locations holding the arrays'
 * data addresses, then each array's element count. */
typedef struct {
    int64_t **nzsub;
    int64_t **xnzsub;
    int64_t **xlnz;
    void **alnz;
    int64_t **perm;
    void **diag;
    int64_t nzsub_len, xnzsub_len, xlnz_len, alnz_len, perm_len, diag_len;
} imsl_supplied_factor;

/* Cholesky of the lower triangle: arguments as the LU entries. */
float *imsl_f_lin_sol_posdef_coordinate(int64_t n, int64_t nz, imsl_f_sparse_elem *a, float *b, ...);
double *imsl_d_lin_sol_posdef_coordinate(int64_t n, int64_t nz, imsl_d_sparse_elem *a, double *b, ...);
void *imsl_c_lin_sol_posdef_coordinate(int64_t n, int64_t nz, imsl_c_sparse_elem *a, void *b, ...);
void *imsl_z_lin_sol_posdef_coordinate(int64_t n, int64_t nz, imsl_z_sparse_elem *a, void *b, ...);

/* Free what a record holds and clear its fields (the numeric ones also the
 * shared fields of their symbolic record); null is a no-op. */
void imsl_free_symbolic_factor(imsl_symbolic_factor *s);
void imsl_f_free_numeric_factor(imsl_numeric_factor *f);
void imsl_d_free_numeric_factor(imsl_numeric_factor *f);
void imsl_c_free_numeric_factor(imsl_numeric_factor *f);
void imsl_z_free_numeric_factor(imsl_numeric_factor *f);

/* The sparse LU back-end's abort hook: inside an entry it ends the entry
 * with OUT_OF_MEMORY; elsewhere it prints the text and exits. */
void numlib_sparse_abort(const char *text);

#ifdef __cplusplus
}
#endif

#endif
