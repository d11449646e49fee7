// The approximation and quadrature unit's routine identifiers, shared by its
// source files (numerical differentiation, quadrature).
#pragma once

struct Args;

// The integrand (or differentiated function), a second routine, and the
// lower and upper y limits of a plane region: the last routine named.
extern void *s_idUserRoutine;
extern void *s_idUserRoutine_2;
extern void *s_idUserRoutine_G;
extern void *s_idUserRoutine_H;

