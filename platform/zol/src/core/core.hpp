// Life of the core: start-up, cleanup, session resets, interrupts, exit
// handlers and the installation root.
#pragma once

#include <zol/types.h>

#include "errors.hpp"

#include <string>

namespace zol {

bool initialized();
// ZOL_Initialize: works on a fresh core, on a running core and after cleanup.
bool initialize(const ZOL_INIT_DATA* init);
// ZOL_Cleanup: runs exit handlers, frees the session (variables, heap); the
// registries of modules, routines, structures and classes stay, since the
// loaded modules stay in the process.
void cleanup(int abort_flag);
// Session reset: language, main-level variables, heap objects' class hooks
// then heap, each loaded module's ZOL_ResetSession, then notice 29.
void session_reset(bool full);

// Destroys an object: CLEANUP (through the language when present, else a
// native CLEANUP), then the heap variable. Errors in CLEANUP are reported.
void destroy_object(ZOL_HVID id);

// ZOL_BailOut sets it from any thread; the evaluator polls and clears it.
void request_interrupt();
bool interrupt_requested();
void clear_interrupt();

void add_exit_handler(void (*fn)());
void run_exit_handlers();

// Installation root: $ZOL_DIR, else the directory above bin/ of libzol.
const std::string& install_root();
ZOL_ULONG init_options();

// Interpreter file units (files.cpp); closed at cleanup. Returns the
// failures to write a unit's last data.
std::vector<Error> close_all_units();
// .EDIT: raises the open-file notice for each file (found as given, with
// ".pro" added, or on !PATH).
void edit_files(const std::vector<std::string>& names);

}  // namespace zol
