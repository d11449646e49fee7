// Properties and the progress callback of the DICOM network objects.
#include "netobj.h"

#include <cstddef>
#include <cstring>

namespace {

struct InitKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG system;
};
ZOL_KW_PAR init_kw[] = {{"SYSTEM", ZOL_TYP_LONG, 0, 0, nullptr, reinterpret_cast<char *>(offsetof(InitKW, system))},
                        ZOL_KW_END_ROW};

} // namespace

void netInitKeywords(int argc, ZOL_VPTR argv[], char *argk)
{
    InitKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, init_kw, nullptr, 1, &kw);
    if (kw._free)
        ZOL_KWFree();
}

const char *netText(const ZOL_STRING &s) { return s.slen > 0 && s.s ? s.s : ""; }

void netSetString(ZOL_STRING *dst, ZOL_VPTR v)
{
    if (v->flags & ZOL_V_NOT_SCALAR)
        ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    if (v->type == ZOL_TYP_UNDEF)
        ZOL_MessageVE_UNDEFVAR(v, ZOL_MSG_LONGJMP);
    if (v->type == ZOL_TYP_STRING) {
        // Copied first: the variable may be the property's own text.
        ZOL_VPTR copy = ZOL_StrToSTRING(netText(v->value.str));
        ZOL_StrDelete(dst, 1);
        ZOL_StrStore(dst, netText(copy->value.str));
        ZOL_Deltmp(copy);
        return;
    }
    ZOL_VPTR arg[1] = {v};
    ZOL_VPTR c = ZOL_CvtString(1, arg, nullptr);
    const char *text = netText(c->value.str);
    text += _ZOL_NRL_CountLeadingSpaces(text);
    ZOL_StrDelete(dst, 1);
    ZOL_StrStore(dst, text);
    if (c != v)
        ZOL_Deltmp(c);
}

void netGetString(const ZOL_STRING &src, ZOL_VPTR out) { ZOL_VarCopy(ZOL_StrToSTRING(netText(src)), out); }

void netDeleteCallbackData(ZOL_HVID *held)
{
    if (*held && ZOL_HeapVarHashFind(*held))
        ZOL_HeapVarDelete(*held, 0, 0);
    *held = 0;
}

void netSetCallbackData(ZOL_HVID *held, ZOL_VPTR v)
{
    netDeleteCallbackData(held);
    if (v->type != ZOL_TYP_UNDEF) {
        ZOL_HEAPVPTR hv = ZOL_HeapVarNew(ZOL_TYP_PTR, v, 0, ZOL_MSG_LONGJMP);
        if (hv)
            *held = hv->hash_id;
    }
}

void netGetCallbackData(ZOL_HVID held, ZOL_VPTR out)
{
    ZOL_HEAPVPTR hv = held ? ZOL_HeapVarHashFind(held) : nullptr;
    if (hv) {
        ZOL_VarCopy(&hv->var, out);
        return;
    }
    if (out->flags & (ZOL_V_TEMP | ZOL_V_CONST))
        ZOL_MessageVE_NOTNAMEDVAR(out, ZOL_MSG_LONGJMP);
    if (out->flags & ZOL_V_DYNAMIC)
        ZOL_Delvar(out);
}

// An error raised by the function passes through: the temporaries made here
// are released by the core with the routine's, and the engine's own jump
// environment releases its network state.
int netExecCallback(const ZOL_STRING &fn, ZOL_HVID data, const char *text)
{
    const char *name = netText(fn);
    if (!*name)
        return 1;
    ZOL_VPTR arg0 = ZOL_StrToSTRING(text);
    ZOL_VPTR arg1 = nullptr;
    int argc = 1;
    ZOL_HEAPVPTR hv = data ? ZOL_HeapVarHashFind(data) : nullptr;
    if (hv) {
        arg1 = ZOL_Gettmp();
        ZOL_VarCopy(&hv->var, arg1);
        argc = 2;
    }
    ZOL_VPTR argv[2] = {arg0, arg1};
    ZOL_INTERP_CALL rec;
    memset(&rec, 0, sizeof rec);
    rec.is_function = 1;
    rec.argc = static_cast<UCHAR>(argc);
    rec.routine = ZOL_IdentHash(name, 0, 1, 2, 0);
    rec.argv = argv;
    ZOL_InterpCallFromSysproc(&rec);
    ZOL_VPTR result = rec.result;
    ZOL_VPTR fixed = ZOL_VarTypeConvert(result, ZOL_TYP_INT);
    ZOL_MEMINT n = 0;
    char *p = nullptr;
    ZOL_VarGetData(fixed, &n, &p, 0);
    int answer = n > 0 && p ? *reinterpret_cast<ZOL_INT *>(p) : 1;
    if (fixed != result)
        ZOL_Deltmp(fixed);
    if (result != arg0 && result != arg1)
        ZOL_Deltmp(result);
    ZOL_Deltmp(arg0);
    ZOL_Deltmp(arg1);
    return answer;
}
