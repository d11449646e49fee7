/* numlib band and coordinate matrix-vector products. See API.md. */
#ifndef NUMLIB_PRODUCTS_H
#define NUMLIB_PRODUCTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_A_MATRIX 10181     /* band: nrows, ncols, nlca, nuca, address; coordinate: nrows, ncols, nz, address */
#define NUMLIB_OPT_X_VECTOR 10183     /* length, address */
#define NUMLIB_OPT_RETURN_PRODUCT 11115 /* address: the caller's result array */

/* One element of a coordinate matrix: 0-based row and column. */
typedef struct { int64_t row, col; float val; } numlib_f_sp_elem;
typedef struct { int64_t row, col; double val; } numlib_d_sp_elem;
typedef struct { int64_t row, col; float val[2]; } numlib_c_sp_elem;
typedef struct { int64_t row, col; double val[2]; } numlib_z_sp_elem;

/* y = A x or y = A' x (plain transpose, also for complex data) for
 * expression "A*x" or "trans(A)*x" (spaces allowed); options above, closed
 * by 0. Returns y: the caller's array with 11115, else a block freed by
 * imsl_free_allocated_memory. Complex data are interleaved pairs. */
void *imsl_f_mat_mul_rect_band(const char *expression, ...);
void *imsl_d_mat_mul_rect_band(const char *expression, ...);
void *imsl_c_mat_mul_rect_band(const char *expression, ...);
void *imsl_z_mat_mul_rect_band(const char *expression, ...);
void *imsl_f_mat_mul_rect_coordinate(const char *expression, ...);
void *imsl_d_mat_mul_rect_coordinate(const char *expression, ...);
void *imsl_c_mat_mul_rect_coordinate(const char *expression, ...);
void *imsl_z_mat_mul_rect_coordinate(const char *expression, ...);

#ifdef __cplusplus
}
#endif

#endif
