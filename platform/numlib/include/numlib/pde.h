/* numlib partial differential equations: the method of lines for
 * one-dimensional systems (manager and step) and the fast Poisson solver
 * on a rectangle. See API.md. */
#ifndef NUMLIB_PDE_H
#define NUMLIB_PDE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- method of lines ---- */

/* Manager tasks. */
#define NUMLIB_PDE_SET_UP 1
#define NUMLIB_PDE_RELEASE 3

/* Options of the manager (task 1). */
#define NUMLIB_OPT_PDE_TOL 10072   /* double by value: relative and absolute tolerance, > 0 (default 1e-5) */
#define NUMLIB_OPT_PDE_HINIT 10073 /* double by value: initial step, >= 0 (0: chosen, the default) */
#define NUMLIB_OPT_PDE_DERIV 11151 /* address of npdes * nx values of the entry's precision: u_t at the
                                      start (read at the first step), written with u_t at the end of
                                      every step */

/* u_t = f(x, t, u, u_x, u_xx): npdes values of each in, npdes into ut. */
typedef void (*imsl_f_pde_ut_fcn)(int64_t npdes, float x, float t, float *u, float *ux, float *uxx, float *ut);
typedef void (*imsl_d_pde_ut_fcn)(int64_t npdes, double x, double t, double *u, double *ux, double *uxx,
                                  double *ut);
/* The boundary conditions alpha_i u_i + beta_i du_i/dx = gamma_i at x (the
 * first or the last break point) and t: npdes values into each array. */
typedef void (*imsl_f_pde_bc_fcn)(int64_t npdes, float *alpha, float *beta, float *gamma, float x, float t);
typedef void (*imsl_d_pde_bc_fcn)(int64_t npdes, double *alpha, double *beta, double *gamma, double x, double t);

/* Manager: (task, void **handle, options..., 0). Task 1 sets up a state
 * and stores its handle; task 3 releases it (never raises, keeps the held
 * error, ignores a handle it did not make). */
void imsl_f_pde_method_of_lines_mgr(int64_t task, ...);
void imsl_d_pde_method_of_lines_mgr(int64_t task, ...);

/* One step from *t to tend. y: npdes * nx values, component i at break
 * point j at i * nx + j; the first call starts from y, later calls continue
 * from the state (y's input is not read). y and *t are written at the end,
 * also when the call fails. */
void imsl_f_pde_method_of_lines(int64_t npdes, float *t, int64_t nx, float *xbreak, float *y, void *state, float tend,
                                imsl_f_pde_ut_fcn fcn_ut, imsl_f_pde_bc_fcn fcn_bc);
void imsl_d_pde_method_of_lines(int64_t npdes, double *t, int64_t nx, double *xbreak, double *y, void *state,
                                double tend, imsl_d_pde_ut_fcn fcn_ut, imsl_d_pde_bc_fcn fcn_bc);

/* States set up and not yet released. */
int64_t numlib_pde_live_states(void);

/* ---- fast Poisson solver ---- */

/* Options. */
#define NUMLIB_OPT_POISSON_ORDER 10036       /* integer: 2 or 4 (default 4) */
#define NUMLIB_OPT_POISSON_RETURN_USER 10260 /* address: the solution into the caller's nx * ny array */

/* Boundary-condition types of a side. */
#define NUMLIB_POISSON_DIRICHLET 1
#define NUMLIB_POISSON_NEUMANN 2
#define NUMLIB_POISSON_PERIODIC 3

/* The right-hand side f(x, y) and the boundary data g(side, x, y); sides
 * 0: x = bx, 1: y = ay, 2: x = ax, 3: y = by. */
typedef float (*imsl_f_poisson_fcn)(float x, float y);
typedef double (*imsl_d_poisson_fcn)(double x, double y);
typedef float (*imsl_f_poisson_bc_fcn)(int32_t side, float x, float y);
typedef double (*imsl_d_poisson_bc_fcn)(int32_t side, double x, double y);

/* u_xx + u_yy + coef_u u = f on [ax, bx] x [ay, by], nx x ny points with
 * the sides; bc_type: four types in side order. Returns the solution,
 * element i * ny + j at (x_i, y_j): the caller's array (10260) or a block
 * freed with imsl_free_allocated_memory; null when the call fails. */
float *imsl_f_fast_poisson_2d(imsl_f_poisson_fcn rhs_pde, imsl_f_poisson_bc_fcn rhs_bc, float coef_u, int64_t nx,
                              int64_t ny, float ax, float bx, float ay, float by, const int32_t *bc_type, ...);
double *imsl_d_fast_poisson_2d(imsl_d_poisson_fcn rhs_pde, imsl_d_poisson_bc_fcn rhs_bc, double coef_u, int64_t nx,
                               int64_t ny, double ax, double bx, double ay, double by, const int32_t *bc_type, ...);

#ifdef __cplusplus
}
#endif

#endif
