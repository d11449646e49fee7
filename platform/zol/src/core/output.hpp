// Terminal output and user-interface callbacks. Registrations survive
// ZOL_Initialize and ZOL_Cleanup.
#pragma once

#include <zol/exec.h>

#include <string_view>

namespace zol {

// Sends text to the innermost pushed output function (stdout/stderr when
// none). ZOL_TOUT_NEWLINE ends the line; ZOL_TOUT_FLUSH with no text flushes.
void tout(int flags, std::string_view text);
void tout_line(std::string_view text, bool error = false);
long tout_push(ZOL_TOUT_OUTF fn);
ZOL_TOUT_OUTF tout_pop();

struct Callbacks {
    ZOL_UICB_RLINE_FROM_KBRD rline_from_kbrd = nullptr;
    ZOL_UICB_RUNTIME_ERROR runtime_error = nullptr;
    ZOL_UICB_EXIT_CONFIRM exit_confirm = nullptr;
    ZOL_UICB_EXIT_DONE exit_done = nullptr;
    ZOL_UICB_PROMPT_CHANGE prompt_change = nullptr;
    ZOL_UICB_GET_KBRD get_kbrd = nullptr;
    ZOL_UICB_NEW_ROUTINE new_routine = nullptr;
    ZOL_UICB_DEATH_HINT death_hint = nullptr;
    ZOL_UICB_RESET_SESSION_DIALOG reset_session_dialog = nullptr;
    ZOL_UICB_RESET_SESSION_DONE reset_session_done = nullptr;
    ZOL_UICB_MODAL_MSG modal_msg = nullptr;
    ZOL_UICB_BML_NOTIFY bml_notify = nullptr;
    ZOL_UICB_TOUT_MORE_QUERY tout_more_query = nullptr;
    ZOL_UICB_WIDGET_PROC_EV widget_proc_ev = nullptr;
    ZOL_UICB_SHOW_BREAKPOINT show_breakpoint = nullptr;
    ZOL_UICB_BREAKPOINT_MOVED breakpoint_moved = nullptr;
    ZOL_UICB_DEBUG_SEND debug_send = nullptr;
    ZOL_UICB_SHOW_COMPILE_ERR show_compile_err = nullptr;
    ZOL_UICB_OPEN_FILE open_file = nullptr;
    ZOL_UICB_COMPILER_OPEN_FILE compiler_open_file = nullptr;
    ZOL_UICB_PATH_CHANGE path_change = nullptr;
    ZOL_UICB_HELP_TOPIC help_topic = nullptr;
    ZOL_UICB_WORKING_DIR_CHANGE working_dir_change = nullptr;
    ZOL_UICB_DELVAR delvar = nullptr;
};

Callbacks& callbacks();

}  // namespace zol
