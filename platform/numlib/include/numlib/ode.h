/* numlib ordinary differential equations: Runge-Kutta and Adams-Gear
 * managers and their step entries. See API.md. */
#ifndef NUMLIB_ODE_H
#define NUMLIB_ODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Manager tasks. */
#define NUMLIB_ODE_SET_UP 1
#define NUMLIB_ODE_RELEASE 3

/* Options of the managers (task 1). 110xx: the address of a value of the
 * entry's precision; 10xxx: an integer word; counters: an int64_t address. */
#define NUMLIB_OPT_ODE_TOL 11017         /* tolerance, > 0 (default 1e-5) */
#define NUMLIB_OPT_ODE_H0 11018          /* initial step, 0: chosen (default) */
#define NUMLIB_OPT_ODE_HMIN 11019        /* smallest step, >= 0 (default 0) */
#define NUMLIB_OPT_ODE_HMAX 11020        /* largest step, > 0 (default none) */
#define NUMLIB_OPT_ODE_SCALE 11021       /* problem scale s > 0: steps at most 1/s */
#define NUMLIB_OPT_ODE_FLOOR 11022       /* floor of norm kind 2 (default 1) */
#define NUMLIB_OPT_ODE_MAX_STEPS 10077   /* steps per step call (default 500) */
#define NUMLIB_OPT_ODE_NORM 10071        /* norm kind 0 to 3 (default 0) */
#define NUMLIB_OPT_ODE_METHOD 10309      /* Adams-Gear: 1 Adams, 2 BDF (default) */
#define NUMLIB_OPT_ODE_MAX_ORDER 10310   /* Adams-Gear: 1..12 Adams, 1..5 BDF */
#define NUMLIB_OPT_ODE_MAX_EVALS 10078   /* evaluations per step call, <= 0 none */
#define NUMLIB_OPT_ODE_ITERATION 10311   /* Adams-Gear: 1 to 4 */
#define NUMLIB_OPT_ODE_N_STEPS 10081     /* int64_t *: steps so far */
#define NUMLIB_OPT_ODE_N_EVALS 10082     /* int64_t *: right-hand-side evaluations so far */
#define NUMLIB_OPT_ODE_N_JACOBIANS 10312 /* int64_t *: Jacobian evaluations so far */
#define NUMLIB_OPT_ODE_JACOBIAN 10118    /* Adams-Gear: the Jacobian procedure */

/* The right-hand side: y' = f(t, y) into yprime (neq values). */
typedef void (*imsl_f_ode_fcn)(int64_t neq, float t, float *y, float *yprime);
typedef void (*imsl_d_ode_fcn)(int64_t neq, double t, double *y, double *yprime);
/* The Jacobian: dfdy[i * neq + j] = d f_i / d y_j (row-major) at (t, y),
 * yprime = f(t, y). */
typedef void (*imsl_f_ode_jac)(int64_t neq, float *y, float *yprime, float *dfdy, float t);
typedef void (*imsl_d_ode_jac)(int64_t neq, double *y, double *yprime, double *dfdy, double t);

/* Managers: (task, void **handle, options..., 0). Task 1 sets up a state
 * and stores its handle; task 3 releases it (never raises, keeps the held
 * error, ignores a handle it did not make). */
void imsl_f_ode_runge_kutta_mgr(int64_t task, ...);
void imsl_d_ode_runge_kutta_mgr(int64_t task, ...);
void imsl_f_ode_adams_gear_mgr(int64_t task, ...);
void imsl_d_ode_adams_gear_mgr(int64_t task, ...);

/* One step call: from *t to tend. The first call starts from y; later calls
 * continue from the state (y's input is not read). y, *t and the counters
 * are written at the end, also when the call fails. */
void imsl_f_ode_runge_kutta(int64_t neq, float *t, float tend, float *y, void *state, imsl_f_ode_fcn fcn);
void imsl_d_ode_runge_kutta(int64_t neq, double *t, double tend, double *y, void *state, imsl_d_ode_fcn fcn);
void imsl_f_ode_adams_gear(int64_t neq, float *t, float tend, float *y, void *state, imsl_f_ode_fcn fcn);
void imsl_d_ode_adams_gear(int64_t neq, double *t, double tend, double *y, void *state, imsl_d_ode_fcn fcn);

/* States set up and not yet released (both methods). */
int64_t numlib_ode_live_states(void);

#ifdef __cplusplus
}
#endif

#endif
