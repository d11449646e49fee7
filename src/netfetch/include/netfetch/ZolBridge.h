// The language side of the modules built on the transfer engine (URL and
// OGC objects): calling the user's status function from inside a transfer,
// keeping one request of the module at a time, deferring the deletion of an
// engine that is in use, the default CA bundle and the method entry
// convention. Linked as a static library with hidden symbols: each module
// keeps its own state, as it keeps its own libcurl handle.
//
// Rules for method bodies run through RunEntry: interpreter errors are
// longjmps, so a body keeps no object with a non-trivial destructor live
// across a call that may raise; memory that must outlive such a call is
// handed to AdoptScratch.
#pragma once

#include <setjmp.h>
#include <zol/zol.h>

#include <cstddef>
#include <cstdio>

#include "netfetch/CCurl.h"

namespace nfbridge {

// ---- the user's status function ----

// Calls the language function `name` with the status text (every URL user
// information's password masked), a five-element 64-bit progress vector
// (zeros without a progress record) and, when the heap variable `data` still
// exists, a copy of its value. Returns the function's result as a 16-bit
// integer (0 asks to cancel), or 1 without a name.
// An error, interrupt or RETALL inside the call (or in calling it) does not
// unwind through the caller: it is held (the core keeps the error), the
// answer is 0, and no further language code runs until the request that
// claimed the module is released. RunEntry then raises the held error.
int CallStatusFunction(const char* name, unsigned long data, const char* text, xProgressValues* progress);

// A held unwinding of the status function waits to be raised.
bool CallbackUnwound();

// A status report of a method itself: the function's answer is ignored, but
// an unwinding ends the method at once (no request is sent after it).
void Announce(CCurl* eng, const char* text, const char* text2 = nullptr);

// ---- one request of the module at a time ----

// Text of the refusal of a transfer method while a request runs.
extern const char* const kBusyText;

// A request of the module is under way (its status function may be running).
bool RequestBusy();

// Deletes an engine now, or when the running request has been released.
void DeleteEngine(CCurl* eng);

// Memory (malloc) freed when the running request is released, whatever the
// way out.
void AdoptScratch(void* p);

// Heap variable of a status function's data, deleted when it still exists.
void DeleteCallbackData(unsigned long id);

// ---- CA bundle ----

// The installation's CA bundle, <root>/bin/bin.linux.x86_64/ca-bundle.crt,
// as an absolute path (a relative installation root is taken against the
// working directory). False when it does not fit in size.
bool DefaultCaBundle(char* out, size_t size);

// ---- property keywords shared by the objects on the engine ----

// A scalar keyword value as text (the core's not-scalar error otherwise);
// with skipBlanks the leading blanks of a number's text form are skipped.
// f(text) may throw; the converted copy is freed either way.
template <class F>
void WithScalarText(ZOL_VPTR v, int skipBlanks, F&& f) {
    if (v->flags & ZOL_V_NOT_SCALAR) ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_STRING);
    const char* text = c->value.str.slen > 0 && c->value.str.s ? c->value.str.s : "";
    if (skipBlanks) text += CCurl::CurlCountLeadingSpaces(text);
    try {
        f(text);
    } catch (...) {
        if (c != v) ZOL_Deltmp(c);
        throw;
    }
    if (c != v) ZOL_Deltmp(c);
}

// A scalar keyword value as a signed 32-bit integer.
ZOL_LONG ScalarLong(ZOL_VPTR v);

// HEADERS: a first element that is empty clears the request headers, else
// every element is added (numbers without their leading blanks).
void SetHeaders(CCurl* eng, ZOL_VPTR v);

// CALLBACK_DATA: the old data's heap variable goes; a defined value is kept
// as a copy in a new one.
void SetCallbackData(CCurl* eng, ZOL_VPTR v);

// Output keywords: a string scalar, a 32-bit integer, the request headers (a
// string vector, an empty string without any), a copy of the callback data
// (with zeroWhenNone the 16-bit 0 when none is set; unchanged when its heap
// variable is gone).
void OutString(ZOL_VPTR out, const char* text);
void OutLong(ZOL_VPTR out, ZOL_LONG n);
void OutHeaders(CCurl* eng, ZOL_VPTR out);
void OutCallbackData(CCurl* eng, ZOL_VPTR out, int zeroWhenNone);

// ---- method entry ----

enum EntryFlags {
    kFunction = 1,    // returns a value: 16-bit 0 after an informational report
    kClaim = 2,       // performs a request: refused while one runs, claims the module
    kRefuseBusy = 4,  // refused while a request runs, without claiming
};

namespace detail {
void Claim();
void Release();
void Report(ZOL_MSG_BLOCK block, int action, int kind, const char* text);
}  // namespace detail

// Runs a method body under the entry convention: a CCurlException is
// reported as code -1 "CCurlException: " and its text, any other exception as
// code 0 "Error: Unknown Exception caught.", both with `action` (2 error, 4
// information). A claimed request is released on every way out, and a held
// unwinding of the status function is raised in place of the engine's cancel,
// and so is an interrupt that cancelled the transfer.
template <class Body>
ZOL_VPTR RunEntry(ZOL_MSG_BLOCK block, int action, int flags, Body&& body) {
    if ((flags & (kClaim | kRefuseBusy)) && RequestBusy()) ZOL_MessageFromBlock(block, 0, ZOL_MSG_LONGJMP, kBusyText);
    jmp_buf local;
    jmp_buf* volatile saved = ZOL_MessageGJE();
    const bool claim = (flags & kClaim) != 0;
    if (setjmp(local)) {
        // An interpreter error (or a held unwinding) left the body.
        ZOL_MessageSJE(saved);
        if (claim) detail::Release();
        longjmp(*saved, 1);
    }
    if (claim) detail::Claim();
    ZOL_MessageSJE(&local);
    ZOL_VPTR result = nullptr;
    int kind = 1;  // 1 done, -1 engine exception, 0 other exception
    char text[sizeof(CCurlException::m_szErrMsg)];
    text[0] = 0;
    try {
        result = body();
    } catch (const CCurlException& e) {
        snprintf(text, sizeof text, "%s", e.ErrMsg());
        kind = -1;
    } catch (...) {
        kind = 0;
    }
    // Outside every handler: raising from here leaves no exception object behind.
    ZOL_MessageSJE(saved);
    bool unwound = claim && CallbackUnwound();
    if (claim) detail::Release();
    if (unwound) {
        ZOL_Deltmp(result);
        longjmp(*saved, 1);
    }
    // A request that failed while an interrupt waits was cancelled by it.
    if (kind != 1 && claim && ZOL_InterruptCheck(0)) ZOL_InterruptCheck(1);
    if (kind == 1) return result;
    detail::Report(block, action, kind, text);
    return (flags & kFunction) ? ZOL_GettmpInt(0) : nullptr;
}

}  // namespace nfbridge
