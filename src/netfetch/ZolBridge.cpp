// Status function calls, the request guard and the CA bundle of the modules
// built on the transfer engine.
#include "netfetch/ZolBridge.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nfbridge {

const char* const kBusyText =
    "Error: Another request is in progress; this method cannot be called from the callback function.";

namespace {

// Plain data: touched on both sides of a longjmp.
int g_busy = 0;
// Set when a status function raised an error. It stays set until Claim or Release, and meanwhile
// CallStatusFunction answers 0 without running language code.
int g_unwound = 0;
std::vector<CCurl*>* g_deferred = nullptr;
// Blocks that Release gives to free(), so they must come from malloc. Like g_deferred, the list is
// created on first use.
std::vector<void*>* g_scratch = nullptr;

ZOL_LONG64 CutTowardZero(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<ZOL_LONG64>(v);
}

// First element of a converted result as a 16-bit integer.
int ShortOf(ZOL_VPTR v) {
    // No result and an empty array both count as 0, which is the answer for cancel.
    if (!v) return 0;
    if (v->flags & ZOL_V_ARR) {
        ZOL_ARRAY* a = v->value.arr;
        return a && a->n_elts > 0 ? *reinterpret_cast<ZOL_INT*>(a->data) : 0;
    }
    return v->value.i;
}

}  // namespace

// Has to be asked before Release, which clears the flag.
bool CallbackUnwound() { return g_unwound != 0; }

// Calls the language function with the masked text, a five-element progress vector and, if
// present, the callback data. Returns its answer as an integer, where 0 means cancel. With no
// function name, or no memory for the text, it returns 1 so that the transfer goes on.
int CallStatusFunction(const char* name, unsigned long data, const char* text, xProgressValues* progress) {
    if (!name || !*name) return 1;
    if (g_unwound) return 0;  // no language code after an unwinding
    size_t len = text ? strlen(text) : 0;
    size_t cap = len * 2 + 16;  // "****" may be longer than the password it hides
    // This and the locals below are volatile because they change after setjmp; without it their
    // values would be indeterminate once a longjmp lands, and the cleanup would free the wrong
    // things.
    char* volatile masked = static_cast<char*>(malloc(cap));
    if (!masked) return 1;
    CCurl::CurlMaskUrlUserInfo(text, masked, cap);

    ZOL_VPTR volatile arg0 = nullptr;
    ZOL_VPTR volatile arg1 = nullptr;
    ZOL_VPTR volatile arg2 = nullptr;
    ZOL_VPTR volatile result = nullptr;
    ZOL_VPTR volatile fixed = nullptr;
    jmp_buf local;
    // The caller's jump target, which has to be put back on both ways out, since local dies with
    // this frame.
    jmp_buf* volatile saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        // The function (or calling it) raised: keep the error for the method
        // and answer "cancel"; the transfer unwinds through the engine normally.
        ZOL_MessageSJE(saved);
        g_unwound = 1;
        free(masked);
        // a result the conversion refused is still ours
        if (result != arg0 && result != arg1 && result != arg2) ZOL_Deltmp(result);
        ZOL_Deltmp(arg0);
        ZOL_Deltmp(arg1);
        ZOL_Deltmp(arg2);
        return 0;
    }
    ZOL_MessageSJE(&local);
    arg0 = ZOL_StrToSTRING(masked);
    free(masked);
    // Keeps the error branch from freeing the buffer a second time if a later step raises.
    masked = nullptr;
    ZOL_VPTR vec = nullptr;
    auto* pv = reinterpret_cast<ZOL_LONG64*>(ZOL_MakeTempVector(ZOL_TYP_LONG64, 5, 0, &vec));
    arg1 = vec;
    if (progress && pv) {
        // The order is part of what the status function sees: valid flag, download total and
        // current, upload total and current.
        pv[0] = progress->valid;
        pv[1] = CutTowardZero(progress->dltotal);
        pv[2] = CutTowardZero(progress->dlnow);
        pv[3] = CutTowardZero(progress->ultotal);
        pv[4] = CutTowardZero(progress->ulnow);
    }
    int argc = 2;
    // If the heap variable is gone, the function is simply called with two arguments instead of
    // three.
    ZOL_HEAPVPTR hv = data ? ZOL_HeapVarHashFind(static_cast<ZOL_HVID>(data)) : nullptr;
    if (hv) {
        arg2 = ZOL_Gettmp();
        ZOL_VarCopy(&hv->var, arg2);
        argc = 3;
    }
    ZOL_VPTR argv[3] = {arg0, arg1, arg2};
    ZOL_INTERP_CALL rec;
    memset(&rec, 0, sizeof rec);
    rec.is_function = 1;
    rec.argc = static_cast<UCHAR>(argc);
    rec.routine = ZOL_IdentHash(name, 0, 1, 2, 0);
    rec.argv = argv;
    ZOL_InterpCallFromSysproc(&rec);
    // Stored before the conversion below, which may raise, so that the error branch can find and
    // release it.
    result = rec.result;
    ZOL_VPTR one[1] = {result};
    fixed = ZOL_CvtFix(1, one, nullptr);
    int answer = ShortOf(fixed);
    // From here on an error must go to the caller's target again, not back into this function's
    // error branch.
    ZOL_MessageSJE(saved);
    // The conversion may return its input, and the function may return one of its own arguments;
    // these tests keep a shared variable from being released twice.
    if (fixed != result) ZOL_Deltmp(fixed);
    if (result != arg0 && result != arg1 && result != arg2) ZOL_Deltmp(result);
    ZOL_Deltmp(arg0);
    ZOL_Deltmp(arg1);
    ZOL_Deltmp(arg2);
    return answer;
}

// Joins both texts, null counting as empty, and sends them to the status function without progress
// figures. The answer is ignored, but an error raised there leaves by longjmp. That runs no
// destructors, so callers must hold no C++ objects that need them and should leave malloc blocks
// to AdoptScratch.
void Announce(CCurl* eng, const char* text, const char* text2) {
    if (!eng || !eng->CurlGetCallback()) return;
    size_t n1 = text ? strlen(text) : 0, n2 = text2 ? strlen(text2) : 0;
    char* msg = static_cast<char*>(malloc(n1 + n2 + 1));
    if (!msg) return;
    memcpy(msg, text ? text : "", n1);
    memcpy(msg + n1, text2 ? text2 : "", n2);
    msg[n1 + n2] = 0;
    CallStatusFunction(eng->CurlGetCallback(), eng->CurlGetCallbackData(), msg, nullptr);
    free(msg);
    // The entry's own environment releases the request and raises the held error.
    if (g_unwound) longjmp(*ZOL_MessageGJE(), 1);
}

bool RequestBusy() { return g_busy != 0; }

// A status function can destroy an object while a transfer is still running on its engine. During
// a request the engine is therefore put aside, and Release deletes it.
void DeleteEngine(CCurl* eng) {
    if (!eng) return;
    if (!g_busy) {
        delete eng;
        return;
    }
    if (!g_deferred) g_deferred = new std::vector<CCurl*>;
    g_deferred->push_back(eng);
}

// Takes ownership of a malloc block until Release, so it is freed even if the request ends by a
// jump. The caller must not free it as well.
void AdoptScratch(void* p) {
    if (!p) return;
    if (!g_scratch) g_scratch = new std::vector<void*>;
    g_scratch->push_back(p);
}

// An id of 0, or one whose variable is already gone, is ignored.
void DeleteCallbackData(unsigned long id) {
    if (id && ZOL_HeapVarHashFind(static_cast<ZOL_HVID>(id))) ZOL_HeapVarDelete(static_cast<ZOL_HVID>(id), 0, 0);
}

// Builds the path without checking that the file exists. On failure it returns false and leaves
// out empty, provided there is a buffer at all.
bool DefaultCaBundle(char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    ZOL_STRING* root = ZOL_SysvDirFunc();
    const char* rootText = root && root->slen > 0 && root->s ? root->s : "";
    const char* subdirs[2] = {"bin", "bin.linux.x86_64"};
    char dir[1025];
    dir[0] = 0;
    ZOL_FilePathFromRoot(ZOL_FILEPATH_TERM_SEP, dir, rootText, "", "", 2, subdirs);
    char cwd[4096];
    const char* prefix = "";
    if (dir[0] != '/') {
        // The engine takes absolute CA files only: a relative installation
        // root is taken where the interpreter stands now.
        if (!getcwd(cwd, sizeof cwd)) return false;
        prefix = cwd;
    }
    // With dir "zol/bin/" and a working directory of "/home/u" this gives
    // "/home/u/zol/bin/ca-bundle.crt"; an absolute dir is used without a prefix. A path that would
    // be cut short is refused, since it would name another file.
    int n = snprintf(out, size, "%s%s%sca-bundle.crt", prefix, *prefix ? "/" : "", dir);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

ZOL_LONG ScalarLong(ZOL_VPTR v) {
    if (v->flags & ZOL_V_NOT_SCALAR) ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_LONG);
    ZOL_LONG n = c->value.l;
    if (c != v) ZOL_Deltmp(c);
    return n;
}

void SetHeaders(CCurl* eng, ZOL_VPTR v) {
    ZOL_VPTR arg[1] = {v};
    ZOL_VPTR c = ZOL_CvtString(1, arg, nullptr);
    ZOL_MEMINT n = 0;
    char* data = nullptr;
    ZOL_VarGetData(c, &n, &data, 0);
    auto* lines = reinterpret_cast<ZOL_STRING*>(data);
    try {
        // An empty first element clears the list and the rest is ignored; otherwise the elements
        // are added in order.
        if (n < 1 || lines[0].slen == 0) {
            eng->CurlResetHeaders();
        } else {
            for (ZOL_MEMINT i = 0; i < n; ++i) {
                const char* text = lines[i].slen > 0 && lines[i].s ? lines[i].s : "";
                // Numbers converted to text carry leading blanks.
                if (v->type != ZOL_TYP_STRING) text += CCurl::CurlCountLeadingSpaces(text);
                eng->CurlAddHeader(text);
            }
        }
    } catch (...) {
        if (c != v) ZOL_Deltmp(c);
        throw;
    }
    if (c != v) ZOL_Deltmp(c);
}

void SetCallbackData(CCurl* eng, ZOL_VPTR v) {
    DeleteCallbackData(eng->CurlGetCallbackData());
    // Drops the id of the variable just deleted, in case no new one takes its place.
    eng->CurlSetCallbackData(0);
    if (v->type != ZOL_TYP_UNDEF) {
        ZOL_HEAPVPTR hv = ZOL_HeapVarNew(ZOL_TYP_PTR, v, 0, 0);
        if (hv) eng->CurlSetCallbackData(hv->hash_id);
    }
}

void OutString(ZOL_VPTR out, const char* text) { ZOL_VarCopy(ZOL_StrToSTRING(text ? text : ""), out); }

void OutLong(ZOL_VPTR out, ZOL_LONG n) {
    ZOL_ALLTYPES a;
    memset(&a, 0, sizeof a);
    a.l = n;
    ZOL_StoreScalar(out, ZOL_TYP_LONG, &a);
}

void OutHeaders(CCurl* eng, ZOL_VPTR out) {
    int count = eng->CurlGetHeaderCount();
    // No headers gives a scalar empty string rather than an array.
    if (count < 1) {
        OutString(out, "");
        return;
    }
    ZOL_VPTR t = nullptr;
    auto* lines = reinterpret_cast<ZOL_STRING*>(ZOL_MakeTempVector(ZOL_TYP_STRING, count, 0, &t));
    // one walk along the list, not one from its head per header
    xNodeStr_t* node = eng->CurlGetHeaderNode(0);
    for (int i = 0; i < count; ++i, node = node ? node->next : nullptr)
        ZOL_StrStore(&lines[i], node && node->text ? node->text : "");
    ZOL_VarCopy(t, out);
}

// With zeroWhenNone, an engine that has no data set gives integer 0. If an id is set but its
// variable has been deleted, out stays unchanged whatever the flag says.
void OutCallbackData(CCurl* eng, ZOL_VPTR out, int zeroWhenNone) {
    unsigned long id = eng->CurlGetCallbackData();
    if (!id && zeroWhenNone) {
        ZOL_VarCopy(ZOL_GettmpInt(0), out);
        return;
    }
    ZOL_HEAPVPTR hv = id ? ZOL_HeapVarHashFind(static_cast<ZOL_HVID>(id)) : nullptr;
    if (hv) ZOL_VarCopy(&hv->var, out);
}

namespace detail {

// An interrupt cancels the transfer under way; RunEntry then ends the
// statement as an interrupted one.
int InterruptPending() { return ZOL_InterruptCheck(0); }

// Marks the start of a request and forgets an unwinding left from an earlier one. Must be paired
// with Release, or later engine deletions would stay deferred.
void Claim() {
    g_busy = 1;
    g_unwound = 0;
    CCurl::CurlSetInterruptPoll(InterruptPending);
}

// The busy flag is cleared first, so a DeleteEngine call from here on deletes at once instead of
// adding to the list being emptied.
void Release() {
    g_busy = 0;
    g_unwound = 0;
    if (g_scratch) {
        for (void* p : *g_scratch) free(p);
        g_scratch->clear();
    }
    if (g_deferred) {
        std::vector<CCurl*> gone;
        // The list is emptied before the engines are deleted, so none stays listed after its
        // deletion.
        gone.swap(*g_deferred);
        for (CCurl* e : gone) delete e;
    }
}

// Kind -1 is an engine exception with its own text and uses the two-text message; any other kind
// gets the fixed text, and the text argument is ignored.
void Report(ZOL_MSG_BLOCK block, int action, int kind, const char* text) {
    if (kind == -1)
        ZOL_MessageFromBlock(block, -1, action, "CCurlException: ", text);
    else
        ZOL_MessageFromBlock(block, 0, action, "Error: Unknown Exception caught.");
}

}  // namespace detail

}  // namespace nfbridge
