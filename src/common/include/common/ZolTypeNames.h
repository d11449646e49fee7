// Names of the interpreter's type codes ("ZOL_TYP_LONG" ...) as the bridge
// libraries print them in error texts and traces.
#pragma once

// The name of a type code 0 to 15, or null for any other code.
inline const char* ZolTypeCodeName(long long type) {
    static const char* const names[] = {
        "ZOL_TYP_UNDEF",  "ZOL_TYP_BYTE",     "ZOL_TYP_INT",     "ZOL_TYP_LONG",
        "ZOL_TYP_FLOAT",  "ZOL_TYP_DOUBLE",   "ZOL_TYP_COMPLEX", "ZOL_TYP_STRING",
        "ZOL_TYP_STRUCT", "ZOL_TYP_DCOMPLEX", "ZOL_TYP_PTR",     "ZOL_TYP_OBJREF",
        "ZOL_TYP_UINT",   "ZOL_TYP_ULONG",    "ZOL_TYP_LONG64",  "ZOL_TYP_ULONG64"};
    return type >= 0 && type < 16 ? names[type] : nullptr;
}
