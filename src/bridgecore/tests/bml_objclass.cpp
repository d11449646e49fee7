// The language class the object tests drive, written once per process to a
// folder of its own that is removed at exit.
#include "bml_objclass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Supplies the object tests with a language class on disk and with helpers that build and read
// value records. ClassDir writes this source on its first successful call and returns the same
// folder later, and a static object removes both at exit. The small methods each change their
// argument in one way, in place, by a new value or to another type, so a test can tell how the
// bridge treats the result. The event methods append to one log through note, so a mouse-up with
// -1, 2 and 4 leaves "up -1 2 4;".
static const char kClass[] =
    "function exchobj::init, a, b, EXTERNAL_WINDOW=ew, COLOR=color\n"
    "  if size(b, /type) eq 7 then if b eq 'decline' then return, 0\n"
    "  self.val = n_elements(a) ? a : 0L\n"
    "  if n_elements(b) then self.label = b\n"
    "  if n_elements(ew) then self.label = self.label + ' window ' + strtrim(ew, 2)\n"
    "  if n_elements(color) then self.label = self.label + ' ' + color\n"
    "  return, 1\n"
    "end\n"
    "function exchobj::echo, x\n"
    "  return, x\n"
    "end\n"
    "pro exchobj::twice, x\n"
    "  x = x * 2\n"
    "end\n"
    "pro exchobj::poke, x\n"
    "  x[0] = 99\n"
    "end\n"
    "pro exchobj::suffix, s\n"
    "  s = s + '!'\n"
    "end\n"
    "pro exchobj::become, x, v\n"
    "  x = v\n"
    "end\n"
    "pro exchobj::makeptr, x\n"
    "  x = ptr_new(1)\n"
    "end\n"
    "pro exchobj::makeobj, x\n"
    "  x = self\n"
    "end\n"
    "pro exchobj::makestruct, x\n"
    "  x = {a:1}\n"
    "end\n"
    "function exchobj::getlabel\n"
    "  return, self.label\n"
    "end\n"
    "function exchobj::getlog\n"
    "  return, self.log\n"
    "end\n"
    "pro exchobj::setproperty, VAL=val, LABEL=label\n"
    "  if n_elements(val) then self.val = val\n"
    "  if n_elements(label) then self.label = label\n"
    "end\n"
    "pro exchobj::getproperty, VAL=val, LABEL=label\n"
    "  val = self.val\n"
    "  label = self.label\n"
    "end\n"
    "pro exchobj::note, t, v\n"
    "  self.log = self.log + t\n"
    "  for i = 0, n_elements(v) - 1 do self.log = self.log + ' ' + strtrim(v[i], 2)\n"
    "  self.log = self.log + ';'\n"
    "end\n"
    "pro exchobj::onmousedown, x, y, b, k, n\n"
    "  self->note, 'down', [x, y, b, k, n]\n"
    "end\n"
    "pro exchobj::onmouseup, x, y, b\n"
    "  self->note, 'up', [x, y, b]\n"
    "end\n"
    "pro exchobj::onmousemotion, x, y, k\n"
    "  self->note, 'motion', [x, y, k]\n"
    "end\n"
    "pro exchobj::onkeyboard, a, c, kv, x, y, p, r, k\n"
    "  self->note, 'key', [a, c, kv, x, y, p, r, k]\n"
    "end\n"
    "pro exchobj::onexpose, x, y, w, h\n"
    "  self->note, 'expose', [x, y, w, h]\n"
    "end\n"
    "pro exchobj::onresize, w, h\n"
    "  self->note, 'resize', [w, h]\n"
    "end\n"
    "pro exchobj::onenter\n"
    "  self->note, 'enter', [0]\n"
    "end\n"
    "pro exchobj::onexit\n"
    "  self->note, 'exit', [0]\n"
    "end\n"
    "pro exchobj::onscroll, a, b\n"
    "  self->note, 'scroll', [a, b]\n"
    "end\n"
    "pro exchobj::onwheel, x, y, d, k\n"
    "  self->note, 'wheel', [x, y, d, k]\n"
    "end\n"
    "pro exchobj::setcursor, name\n"
    "  BRIDGE_NOTIFY, 'SetCurrentCursor', name\n"
    "end\n"
    "pro exchobj__define\n"
    "  s = {exchobj, val:0L, label:'', log:''}\n"
    "end\n";

namespace {
// Empty until the folder exists. It is declared before the cleanup object because statics are
// destroyed in reverse order, and the cleanup still reads it.
std::string g_dir;

// Removes the file first, since rmdir fails on a folder that is not empty. Nothing is touched when
// no folder was made.
struct DirCleanup {
    ~DirCleanup() {
        if (g_dir.empty()) return;
        unlink((g_dir + "/exchobj__define.pro").c_str());
        rmdir(g_dir.c_str());
    }
} g_cleanup;
}  // namespace

std::string ClassDir() {
    if (!g_dir.empty()) return g_dir;
    // Must be a writable array: mkdtemp replaces the X characters in place with the name it
    // picked.
    char tmpl[] = "/tmp/bmlobjXXXXXX";
    if (!mkdtemp(tmpl)) return "";
    g_dir = tmpl;
    FILE* f = fopen((g_dir + "/exchobj__define.pro").c_str(), "w");
    if (!f) return "";
    fputs(kClass, f);
    fclose(f);
    return g_dir;
}

// The record starts zeroed, so its flags are clear and it is not marked dynamic.
ZOL_VARIABLE Long(int32_t l) {
    ZOL_VARIABLE v{};
    v.type = ZOL_TYP_LONG;
    v.value.l = l;
    return v;
}

// The record borrows the text and does not copy it, so the caller's text must outlive it. A null
// text gives a null pointer with length 0, and the flags stay clear.
ZOL_VARIABLE Str(const char* s) {
    ZOL_VARIABLE v{};
    v.type = ZOL_TYP_STRING;
    v.value.str.s = const_cast<char*>(s);
    v.value.str.slen = s ? static_cast<ZOL_STRING_SLEN_T>(strlen(s)) : 0;
    return v;
}

// Copies by the stored length, not up to a terminator. Null, a non-string and a string without
// text all give an empty result.
std::string TextOf(const ZOL_VARIABLE* v) {
    if (!v || v->type != ZOL_TYP_STRING || !v->value.str.s) return "";
    return std::string(v->value.str.s, static_cast<size_t>(v->value.str.slen));
}

