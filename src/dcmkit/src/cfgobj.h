// The configuration object's instance data, shared by its methods in this folder.
#pragma once

#include "dcmkit/dcmkit.h"

// Instance structure ZOLFFNORLUNCFG as laid out by the interpreter.
struct CfgInstance {
    ZOL_LONG64 top;
    ZOL_STRING file;
    ZOL_LONG doc;    // key of the loaded document, 0 when none
    ZOL_LONG parser; // the same key
    ZOL_INT dirty;
    ZOL_LONG64 bottom;
};

CfgInstance *cfgInstance(ZOL_VPTR obj);
// The instance's document; raises when it holds none.
NRLXML_DOC cfgDocument(CfgInstance *inst);
const char *cfgPath(CfgInstance *inst);
// Raises the store's message.
void cfgStoreFailed(const char *msg);
// Digits up to the first other character; 0 when none.
unsigned long long cfgDecimalValue(const char *text);
