// Messages and the error flow.
//
// Inside core frames an error is the C++ exception zol::Error. Native code
// sees the error flow as longjmp: every native routine is entered through
// jump_site(), a small frame without destructors that holds a setjmp; when
// native code raises (ZOL_Message* with ZOL_MSG_LONGJMP) or a C entry point
// catches a core exception, the exception is stashed and the core longjmps to
// the innermost jump environment (the site's, or one a module installed with
// ZOL_MessageSJE). The site then rethrows the stashed exception in core
// frames. A longjmp therefore never crosses a core frame with live
// destructors, and no C++ exception crosses a C entry point.
#pragma once

#include <zol/types.h>

#include <csetjmp>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

struct _zol_msg_block {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;  // {name, format}; row i is code -i
};

namespace zol {

// Core message codes (block "ZOL_MBLK_CORE"; row i has code -i).
enum CoreMsg : int {
    kMsgSuccess = 0,          // "%s" (informational)
    kMsgGeneric = -1,         // "%s"
    kMsgNoMem = -2,           // "Unable to allocate memory: %s."
    kMsgSysErr = -3,          // "%s" (modules' own failures)
    kMsgUndefVar = -4,        // "Variable is undefined: %s."
    kMsgNotScalar = -5,       // "Expression must be a scalar in this context: %s."
    kMsgReqStr = -6,          // "String expression required in this context: %s."
    kMsgReqObjRef = -7,       // "Object reference required in this context: %s."
    kMsgNotNamedVar = -8,     // "Expression must be named variable in this context: %s."
    kMsgConvert = -9,         // "Type conversion error: Unable to convert given STRING to %s."
    kMsgBadType = -10,        // "Illegal type: %s."
    kMsgBadArg = -11,         // "%N%s"
    kMsgKeywordBad = -12,     // "Keyword %s not allowed in call to: %s."
    kMsgKeywordAmbig = -13,   // "Ambiguous keyword abbreviation: %s."
    kMsgArgCount = -14,       // "Incorrect number of arguments."
    kMsgUndefProc = -15,      // "Attempt to call undefined procedure: '%s'."
    kMsgUndefFunc = -16,      // "Attempt to call undefined function: '%s'."
    kMsgModule = -17,         // "Unable to load module %s: %s"
    kMsgTagUndef = -18,       // "Tag name %s is undefined for structure %s."
    kMsgStructDef = -19,      // "Structure definition error: %s"
    kMsgClass = -20,          // "Class error: %s"
    kMsgHeapInvalid = -21,    // "Invalid pointer or object reference: %s."
    kMsgFileOpen = -22,       // "Error opening file: %s: %s."
    kMsgFile = -23,           // "File error: %s: %s."
    kMsgNoLanguage = -24,     // "The language is not available: %s."
    kMsgNativeJump = -25,     // "%s: native code jumped out without a message."
    kMsgInterrupted = -26,    // "Execution interrupted."
    kMsgNotInitialized = -27, // "The interpreter is not initialized."
    kMsgSubscript = -28,      // "Subscript out of range: %s."
    kMsgDims = -29,           // "Array dimensions must be greater than 0: %s."
    kMsgReadOnly = -30,       // "Attempt to store into a read-only variable: %s."
    kMsgCount = 31,           // rows in the core block
    kMsgStopped = -913,       // "Execution halted at: %s" (a stop, not a failure)
};

// The exception that carries an error through core frames.
struct Error {
    int code = kMsgGeneric;
    std::string block = "ZOL_MBLK_CORE";
    std::string name;  // message name, e.g. "ZOL_M_GENERIC"
    std::string text;  // full text as reported
    int sys_code_type = 0;  // 0 none, 1 errno
    int sys_code = 0;
    std::string sys_msg;
    bool shown = false;  // printed where it arose (a compile error): reporting it again only records it
};

// ---- message blocks ----
using MsgBlock = _zol_msg_block;
MsgBlock* define_block(std::string_view name, int n, const ZOL_MSG_DEF* defs);
MsgBlock* core_block();
MsgBlock* find_block(std::string_view name);
// Formats code of block with texts ("%s" in order, "%N" the current routine
// prefix "NAME: "), ready to report.
Error format_message(MsgBlock* block, int code, const std::vector<std::string>& texts);

// ---- raising and reporting ----
// Fills the system error state and throws.
[[noreturn]] void raise(Error e);
[[noreturn]] void raise(int core_code, const std::vector<std::string>& texts = {});
// Prints "% text" on the error output (unless suppressed) and fills the state.
void report_error(const Error& e);
// Prints an informational message; quiet honours !QUIET.
void report_info(const std::string& text, bool quiet);
void set_error_state(const Error& e);
void set_error_state(ZOL_SYS_ERROR_STATE& st, const Error& e);
Error error_from_state(const ZOL_SYS_ERROR_STATE& st);
void clear_error_state(ZOL_SYS_ERROR_STATE& st);
ZOL_SYS_ERROR_STATE& sys_error_state();
ZOL_SYS_ERROR_STATE_EX& sys_error_state_ex();
void reset_error_state();
// Called after every change of the error state (the language's mirror).
void on_error_state_change(void (*fn)());

// ---- routine name for %N ----
const char* current_routine();
void set_current_routine(const char* name);  // the sites save and restore it

// ---- jump environments ----
jmp_buf* current_jump();
void set_current_jump(jmp_buf* env);

// Runs fn(ctx) in a frame with a setjmp. Returns false when native code
// jumped out; the stashed exception is then rethrown by rethrow_pending().
bool jump_site(void (*fn)(void*), void* ctx, const char* routine);
[[noreturn]] void rethrow_pending(const char* routine);

// Stashes the exception being handled; call inside catch, then jump after
// leaving the handler (jump_stashed), so no exception object is live.
void stash_current();
void stash(const Error& e);
// Longjmps to the current jump environment with the stashed exception.
// Call only when have_jump(); the caller's frame must hold nothing that
// needs a destructor.
[[noreturn]] void jump_stashed();
bool have_jump();
// Takes the stashed exception (null when none).
std::exception_ptr take_stashed();

}  // namespace zol
