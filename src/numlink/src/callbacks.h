// Calls back into language code: the call context a procedure pushes around
// its library call, the jump bracket, and the helpers every callback uses to
// call a language routine and hand its result to the library.
//
// No longjmp crosses the library's frames: each callback installs its own
// jump environment for its whole body. A jump arriving there (an error in the
// routine, message -2, an undefined output, an interrupt, RETALL) is recorded
// in the innermost context, the library is asked to stop and the callback
// returns a neutral value; the bracket then sends the jump on from the
// procedure's frame.
#pragma once

#include <csetjmp>
#include <cstdint>

#include <zol/zol.h>

struct Args;

// Identifier slots of a context: the main routine, a second one (Jacobian,
// gradient, preconditioner, boundary conditions), and the lower and upper
// limit functions of an iterated integral.
enum : int { NUMLINK_ID_MAIN = 0, NUMLINK_ID_2 = 1, NUMLINK_ID_G = 2, NUMLINK_ID_H = 3, NUMLINK_N_IDS = 4 };

// One procedure call that passes callbacks. Lives in the procedure's frame
// (trivially destructible); callbacks read the innermost one.
struct CallContext {
    void *id[NUMLINK_N_IDS];  // routine identifiers its callbacks call
    int64_t n;                // element count of array results (such as lv_n)
    int64_t n2;               // a second count where a procedure needs one
    void *data;               // the procedure's own data for its callbacks
    jmp_buf *saved;           // the environment outside the procedure
    int jumped;               // a jump arrived; sent on by the bracket
    int jump_value;
    CallContext *outer;
    Args *args;               // the procedure's guarded arguments
    bool library_judges;      // the library takes values that are not finite itself (a rejected trial
                              // point, else its own failure); otherwise the callback refuses them
    bool library_judges_main; // the same for the main routine's values only (a minimiser's line search
                              // steps back from them); derivatives are still refused
    bool minimum_of_main;     // the main routine's value is minimised: -Infinity is refused even so
                              // (it would be taken for the minimum)
    jmp_buf local;
};

// A context with no identifiers, counts or jump.
void numlink_ctx_init(CallContext &ctx);
// The innermost context (null outside any bracket).
CallContext *numlink_ctx_current();

// Refuses the call (message -1, key popped) when the identifier in slot
// `which` is null: a callback never calls a null identifier. `pos` and
// `what` name the routine-name argument.
void numlink_ctx_require(const Args &a, const CallContext &ctx, int which, int pos, const char *what);

// The jump bracket around a library call: saves the current environment,
// installs the procedure's own, pushes ctx, runs call(arg), pops ctx and
// restores the environment. When a callback recorded a jump (or one reached
// the procedure itself): pops the routine key, runs release(arg) (may be
// null; it must call nothing that raises) and longjmps to the saved
// environment, so the error reaches the interpreter and the status is not
// written. Returns true when no jump arrived; false only when a jump arrived
// with no environment to send it to (the core then reports the pending
// error), and the procedure returns at once.
// The procedure's arguments (its numlink_args_begin since cmast_init) must be
// guarded, else the call is an internal error: the library works on the
// frame's copies, and once it returned without a jump the bracket settles
// them (results into the variables, or the call refused, after release(arg),
// when a callback changed an argument variable); after a jump it writes back
// what still fits (cmast_sup.h).
bool numlink_cb_library_call(CallContext &ctx, void (*call)(void *), void *arg, void (*release)(void *));

// ---- one call of a language routine ----

enum class CbIn : uint8_t {
    Real,     // scalar of type 4 / 5
    Index,    // 64-bit integer scalar (type 14)
    Complex,  // scalar of type 6 / 9
    Array,    // the library's buffer of n elements of type 4 / 5, not copied
};

struct CbArg {
    CbIn kind;
    int64_t n;     // Array: element count
    void *data;    // Array: the library's buffer
    double re, im; // Real, Complex
    int64_t i;     // Index
};

enum class CbOut : uint8_t {
    Real,     // scalar read with ZOL_DoubleScalar into *(double *)dest
    Int,      // scalar read with ZOL_MEMINTScalar into *(int64_t *)dest
    Complex,  // one element of type 6 / 9 into ((double *)dest)[0..1]
    Array,    // exactly n elements of type 4 / 5 copied into the library's buffer
};

struct CbResult {
    CbOut kind;
    int64_t n;   // Array: the count the library expects
    void *dest;
};

struct CbRequest {
    int which;        // identifier slot of the innermost context
    bool dbl;         // type codes 5 / 9 (else 4 / 6)
    bool function;    // function style: out[0] is the result; else outputs follow the inputs
    bool temp_args;   // scalar arguments as temporaries (ZOL_Gettmp) instead of stack variables
    int n_in;
    const CbArg *in;
    int n_out;
    const CbResult *out;
};

#define NUMLINK_CB_MAX_ARGS 12

// Calls the routine. Returns true when every result was stored; false when
// the call jumped (recorded in the context, the library asked to stop) or
// an earlier callback of the same library call had jumped.
bool numlink_cb_call(const CbRequest &rule);

// Shorthands for the common kinds; a failed call gives 0.
inline CbArg numlink_cb_real_arg(double x) { return CbArg{CbIn::Real, 0, nullptr, x, 0, 0}; }
inline CbArg numlink_cb_index_arg(int64_t i) { return CbArg{CbIn::Index, 0, nullptr, 0, 0, i}; }
inline CbArg numlink_cb_complex_arg(double re, double im) { return CbArg{CbIn::Complex, 0, nullptr, re, im, 0}; }
inline CbArg numlink_cb_array_arg(int64_t n, void *data) { return CbArg{CbIn::Array, n, data, 0, 0, 0}; }

// Function style, real scalar result.
double numlink_cb_real(int which, bool dbl, int n_in, const CbArg *in, bool temp_args = false);
// Function style, complex scalar result into out[0..1].
void numlink_cb_complex(int which, bool dbl, int n_in, const CbArg *in, double out[2]);
// Function style, array result of exactly n elements into the library's buffer.
void numlink_cb_array(int which, bool dbl, int n_in, const CbArg *in, int64_t n, void *out);

// Sets a unit's identifier static from a routine-name argument given as a
// non-empty string (Args slot `pos`); otherwise the last one set stays.
void numlink_set_identifier(const Args &a, int pos, void *&id);
