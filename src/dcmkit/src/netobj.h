// What the query object and the storage sender share: their string and
// callback-data properties and the progress callback.
#pragma once

#include "dcmkit/dcmkit.h"

// Stores a scalar as text (numbers without their leading blanks); an array
// is refused and nothing is stored.
void netSetString(ZOL_STRING *dst, ZOL_VPTR v);
void netGetString(const ZOL_STRING &src, ZOL_VPTR out);
// Replaces the held callback data by a copy of `v` (none when undefined).
void netSetCallbackData(ZOL_HVID *held, ZOL_VPTR v);
void netGetCallbackData(ZOL_HVID held, ZOL_VPTR out);
void netDeleteCallbackData(ZOL_HVID *held);
// Calls the language function named `fn` with the text and a copy of the
// callback data: its answer as a 16-bit integer, 1 when no function is named.
int netExecCallback(const ZOL_STRING &fn, ZOL_HVID data, const char *text);
const char *netText(const ZOL_STRING &s);
// INIT's keywords: SYSTEM is accepted and has no effect.
void netInitKeywords(int argc, ZOL_VPTR argv[], char *argk);
