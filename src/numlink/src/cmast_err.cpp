// The library error bridge: name ring, first-call set-up, print procedures,
// the check after each library call, and the error-table lookups.
#include <string_view>
#include <unordered_map>

#include <numlib/numlib.h>

#include "cmast_sup.h"
#include "numlink_int.h"

extern "C" {

int64_t cmath_continue_on_error = 0;
int64_t cmath_print_level = 0;
int64_t cmast_opi_err_code = 0;

char curr_fcn_name[NUMLINK_RING_SLOTS][NUMLINK_KEY_SIZE];
int64_t curr_fcn_idx = 0;
int64_t cmast_initialized = 0;
ZOL_SYS_ERROR_STATE errState;

const char *const err_name[8] = {"", "Note", "Alert", "Warning", "Fatal error", "Terminal error", "Warning",
                                 "Fatal error"};

void cmast_push_fcn_name(const char *key) {
    curr_fcn_idx = curr_fcn_idx + 1;
    if (curr_fcn_idx >= NUMLINK_RING_SLOTS || curr_fcn_idx < 0) curr_fcn_idx = 0;
    ZOL_StrBase_strlcpy(curr_fcn_name[curr_fcn_idx], key ? key : "", NUMLINK_KEY_SIZE);
}

void cmast_pop_fcn_name(void) {
    curr_fcn_idx = curr_fcn_idx - 1;
    if (curr_fcn_idx < 0 || curr_fcn_idx >= NUMLINK_RING_SLOTS) curr_fcn_idx = NUMLINK_RING_SLOTS - 1;
}

int cmast_init(const char *key) {
    cmast_push_fcn_name(key);
    numlink_args_forget_pending();
    if (!cmast_initialized) {
        cmath_continue_on_error = 0;
        cmath_print_level = 2;
        cmast_opi_err_code = 0;
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{1}, int64_t{1},  //
                           int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{2}, int64_t{1},   //
                           int64_t{NUMLIB_OPT_MATH_STOP}, int64_t{4}, int64_t{0},    //
                           int64_t{NUMLIB_OPT_MATH_STOP}, int64_t{5}, int64_t{0},    //
                           int64_t{NUMLIB_OPT_MATH_PRINTER}, &cmath_err_print_proc, NUMLIB_END);
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINT}, int64_t{1}, int64_t{1},  //
                            int64_t{NUMLIB_OPT_STAT_PRINT}, int64_t{2}, int64_t{1},   //
                            int64_t{NUMLIB_OPT_STAT_STOP}, int64_t{4}, int64_t{0},    //
                            int64_t{NUMLIB_OPT_STAT_STOP}, int64_t{5}, int64_t{0},    //
                            int64_t{NUMLIB_OPT_STAT_PRINTER}, &cstat_err_print_proc, NUMLIB_END);
        cmast_initialized = 1;
    }
    return 0;
}

void cmath_err_print_proc(int type, int64_t code, const char *routine, const char *text) {
    NUMLINK_err_print_proc(static_cast<uint32_t>(type), code, routine, text, 0);
}

void cstat_err_print_proc(int type, int64_t code, const char *routine, const char *text) {
    NUMLINK_err_print_proc(static_cast<uint32_t>(type), code, routine, text, 1);
}

// Runs inside the library's frames: only services that return are called.
void NUMLINK_err_print_proc(uint32_t type, int64_t code, const char *, const char *text, int is_stat) {
    const int which = is_stat ? 0 : 1;
    const char *name = cmast_err_name_from_number(code, which, 1);
    const char *key = curr_fcn_name[curr_fcn_idx];
    const char *word = type < 8 ? err_name[type] : "";
    if (!text) text = "";
    switch (type) {
    case 4:
    case 5:
    case 7:
        ZOL_MessageSyscode2FromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_LIBRARYERROR, 1, 0, ZOL_MSG_SUPPRESS,
                                     &errState, key, word, name, text);
        break;
    case 1:
    case 2:
    case 3:
    case 6:
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_LIBRARYERROR, ZOL_MSG_INFO | ZOL_MSG_ATTR_QUIET, key,
                             word, name, text);
        break;
    default:
        break;
    }
    cmast_opi_err_code = cmast_imsl_num_wave_num(code, which, 1);
}

void numlink_throw_library_error(int type, int64_t code, int is_stat, const char *text) {
    const int which = is_stat ? 0 : 1;
    const char *name = cmast_err_name_from_number(code, which, 1);
    const char *word = type >= 0 && type < 8 ? err_name[type] : "";
    ZOL_MessageSyscode2FromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_LIBRARYERROR, 1, 0, ZOL_MSG_SUPPRESS, &errState,
                                 curr_fcn_name[curr_fcn_idx], word, name, text ? text : "");
    cmast_opi_err_code = cmast_imsl_num_wave_num(code, which, 1);
    ZOL_MessageThrowErrstate(ZOL_MSG_LONGJMP, &errState);
    __builtin_unreachable();
}

int64_t cmast_opi_clear_errors(int is_math, int64_t *code, int32_t *status, int64_t pop) {
    const int t = is_math ? imsl_n1rty(1) : imsls_n1rty(1);
    int64_t r = 0;
    switch (t) {
    case 1:
    case 2:
    case 3:
    case 6:
        r = 0;
        break;
    case 4:
    case 5:
    case 7: {
        const int half = is_math ? NUMLIB_HALF_MATH : NUMLIB_HALF_STAT;
        numlib_level_enter(half, " ");
        numlib_level_leave(half, " ");
        // Always thrown: a value other than 1 set from outside must not
        // turn the error into success.
        r = cmath_continue_on_error == 1 ? 2 : 1;
        break;
    }
    default:
        cmast_opi_err_code = 0;
        r = 0;
        break;
    }
    if (code) *code = cmast_opi_err_code;
    if (status) *status = r == 2 ? 1 : 0;
    if (pop) cmast_pop_fcn_name();
    if (r) ZOL_MessageThrowErrstate(ZOL_MSG_LONGJMP, &errState);
    return r;
}

}  // extern "C"

namespace {

// The first row of each key, so a lookup finds what a scan in table order
// finds, without the scan.
struct Index {
    std::unordered_map<int64_t, const cmast_err_entry *> by_library, by_second;
    std::unordered_map<std::string_view, const cmast_err_entry *> by_name;

    template <std::size_t N>
    explicit Index(const cmast_err_entry (&rows)[N]) {
        for (const cmast_err_entry &r : rows) {
            by_library.emplace(r.library_code, &r);
            by_second.emplace(r.second_code, &r);
            by_name.emplace(r.name, &r);
        }
    }
};

const Index &index(int which) {
    static const Index math(cmath_err_table), stat(cstat_err_table);
    return which == 1 ? math : stat;
}

template <class Map, class Key>
const cmast_err_entry *find(const Map &map, const Key &key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

const char *cmast_err_name_from_number(int64_t value, int which, int by_library_code) {
    const Index &ix = index(which);
    const cmast_err_entry *r = find(by_library_code ? ix.by_library : ix.by_second, value);
    return r ? r->name : "<unknown error>";
}

int64_t cmast_imsl_num_wave_num(int64_t value, int which, int from_library_code) {
    const Index &ix = index(which);
    if (from_library_code) {
        const cmast_err_entry *r = find(ix.by_library, value);
        return r ? r->second_code : -1;
    }
    const cmast_err_entry *r = find(ix.by_second, value);
    return r ? r->library_code : -1;
}

int64_t cmast_err_number_from_name(const char *name, int which, int want_library_code) {
    if (!name) return -1;
    const cmast_err_entry *r = find(index(which).by_name, std::string_view(name));
    if (!r) return -1;
    return want_library_code ? r->library_code : r->second_code;
}

}  // extern "C"
