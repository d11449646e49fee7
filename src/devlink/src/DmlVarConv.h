// Conversions between the development layer's IZOLVar and the interpreter's
// ZOL_VARIABLE, and the type-name tables.
#pragma once

#include <zol/types.h>

#include "devlink/dml.h"

const char* DML_VARTYPEToTYPESting(int vt);  // "" for an unknown code
const char* ZOLTypeToTYPEString(int type);   // "ZOL_TYP_UNDEF" for an unknown code, as the bridge names it
int DMLVarTypeToZolType(int vt);             // the ten exchanged codes map to themselves, others to 0
DML_ZOL_VARTYPES_E ZolTypeToDMLVarType(int type);

// Both conversions keep their result in a holder the caller owns; a text the
// holder held from the previous conversion is freed first. On failure they
// return null, store -1 through perrno and an error text (at most
// MAX_ERR_SIZE-1 characters, terminated) into szErr.
ZOL_VPTR DmlIZOLVarToZol(IZOLVar* src, ZOL_VARIABLE* holder, int* perrno, char* szErr);
IZOLVar* DmlZolToIZOLVar(ZOL_VARIABLE* src, IZOLVar* holder, int* perrno, char* szErr);
// Frees the text a holder owns (holders are freed with their owner).
void DmlFreeZolHolder(ZOL_VARIABLE* holder);
void DmlFreeIZOLVarHolder(IZOLVar* holder);
