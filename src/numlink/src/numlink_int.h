// The module's frame: load entry pieces, message block, error bridge.
#pragma once

#include <cstdint>

#include <zol/zol.h>

#include "numlink/numlink.h"

// Message codes of the block "ZOL_MBLK_IMSL".
#define ZOL_M_IMSL_LIBRARYERROR 0 /* key, severity word, error name, library text */
#define ZOL_M_IMSL_ERROR (-1)      /* a procedure's own text */
#define ZOL_M_IMSL_WRGNUMELEM (-2) /* a callback returned the wrong number of elements */

#define NUMLINK_RING_SLOTS 10
#define NUMLINK_KEY_SIZE 16

struct cmast_err_entry {
    const char *name;
    int64_t library_code;
    int64_t second_code;
};

extern "C" {

NUMLINK_API int ZOL_Load(void);

extern ZOL_MSG_BLOCK _ZOL_numlink_msg_block;
extern ZOL_MSG_DEF msg_arr[3];
extern ZOL_SYSFUN_DEF2 procedure_addr[149];
ZOL_MSG_BLOCK _ZOL_numlink_msg_init(void);
int _ZOL_numlink_rtn_init(void);

// Name ring and first-call set-up.
extern char curr_fcn_name[NUMLINK_RING_SLOTS][NUMLINK_KEY_SIZE];
extern int64_t curr_fcn_idx;
extern int64_t cmast_initialized;
extern ZOL_SYS_ERROR_STATE errState;
extern const char *const err_name[8];

int cmast_init(const char *key);
void cmast_push_fcn_name(const char *key);
void cmast_pop_fcn_name(void);
// Checks the chosen half after a library call; writes *code and the 32-bit
// *status, pops the ring when pop is nonzero, throws a fatal or terminal
// error. Returns 0 whenever it returns.
int64_t cmast_opi_clear_errors(int is_math, int64_t *code, int32_t *status, int64_t pop);

void cmath_err_print_proc(int type, int64_t code, const char *routine, const char *text);
void cstat_err_print_proc(int type, int64_t code, const char *routine, const char *text);
// Throws an error worded as the library's (type 4, 5 or 7; is_stat picks
// the half's names) from the frame itself, e.g. a callback's value the
// library must not get. No return.
[[noreturn]] void numlink_throw_library_error(int type, int64_t code, int is_stat, const char *text);
void NUMLINK_err_print_proc(uint32_t type, int64_t code, const char *routine, const char *text, int is_stat);

extern const cmast_err_entry cmath_err_table[978];
extern const cmast_err_entry cstat_err_table[1222];

}
