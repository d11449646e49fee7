// The seam between the core and the language (parser, evaluator, built-ins).
//
// The language registers one Language object at load time (a static object in
// src/lang/ calling set_language). The C entry points that need the language
// (ZOL_ExecuteStr, ZOL_ExecuteStr2, ZOL_Executive, ZOL_InterpCallFromSysproc,
// ZOL_GetVarAddr1 of frames, the debugger queries) forward through it. Without
// a language the core still works for native code; those entry points then
// report kMsgNoLanguage.
#pragma once

#include <zol/types.h>

#include "keywords.hpp"

#include <string_view>

namespace zol {

class Language {
public:
    virtual ~Language() = default;

    // ZOL_Initialize, after the core set itself up (every call, also on a
    // running core and after cleanup). Returns false to fail start-up.
    virtual bool initialize(const ZOL_INIT_DATA* init) = 0;
    // ZOL_Cleanup, before the core frees its session state.
    virtual void cleanup(int abort_flag) = 0;

    // Runs one statement line at the current level. Handles and reports its
    // own errors; returns 0 or the error code. exit_flag (may be null) is set
    // when an EXIT ran.
    virtual int execute_line(std::string_view line, int* exit_flag) = 0;
    // Not called by the core: ZOL_Executive is the core's own
    // (executive.cpp) and runs lines through execute_line.
    virtual int executive(int mode, int argc, char** argv) = 0;

    // Calls a compiled user routine or a built-in of that name with argv
    // borrowed, as call_routine does, and returns true; returns false,
    // calling nothing, when neither exists (the routine search path is not
    // looked at: call_routine compiles from it when nothing else has the
    // name). *result: a function's temporary or variable.
    virtual bool call_known(const ZOL_IDENT* name, bool function, int argc, ZOL_VPTR* argv, ZOL_VPTR* result) = 0;
    // Calls a language routine (user routine, or a system routine of the
    // language) by name. Throws Error (or the language's own unwinding
    // exceptions) on failure; a function returns a temporary or a variable.
    virtual ZOL_VPTR call_routine(const ZOL_IDENT* name, bool function, int argc, ZOL_VPTR* argv,
                                  KeywordList* kw) = 0;

    // Calls a method of an object (language methods and native ones, along
    // the class chain); argv[0] is the object reference. The core uses it
    // for CLEANUP when it destroys objects at a session reset or cleanup.
    virtual ZOL_VPTR call_method(ZOL_HEAPVPTR obj, std::string_view method, bool function, int argc,
                                 ZOL_VPTR* argv, KeywordList* kw) = 0;

    // Follows a routine typed line by line, its first line included: depth
    // carries the blocks open so far (0 before the first line). True when
    // the line holds the routine's END, by the language's block rules.
    virtual bool routine_line_ends(std::string_view line, int& depth) = 0;

    // A session reset: drop compiled user routines, main-level variables and
    // the like. full = .FULL_RESET_SESSION. The core then resets heap,
    // classes' hooks and modules.
    virtual void reset_session(bool full) = 0;
};

void set_language(Language* lang);
Language* language();

}  // namespace zol
