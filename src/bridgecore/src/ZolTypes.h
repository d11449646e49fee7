// Names of the interpreter's type codes, for messages.
#pragma once

// "ZOL_TYP_..." names.
const char* ZOLTypeToTYPEString(int type);
// Plain names ("long", "string", ...).
const char* ZOLTypeToString(int type);
