/* Everything of the Zol interpreter core's C API. */
#ifndef ZOL_ZOL_H
#define ZOL_ZOL_H

#include <zol/types.h>
#include <zol/api.h>
#include <zol/exec.h>

#endif
