// Terminal output and user-interface callbacks. Registrations survive
// ZOL_Initialize and ZOL_Cleanup.
#pragma once

#include <zol/exec.h>

#include <string>
#include <string_view>

namespace zol {

// Sends text to the innermost pushed output function (stdout/stderr when
// none). ZOL_TOUT_NEWLINE ends the line; ZOL_TOUT_FLUSH with no text flushes.
void tout(int flags, std::string_view text);
void tout_line(std::string_view text, bool error = false);
// tout of a text the caller lends for the call, saving the output function's
// copy: text[len] is '\0', and the function may change text[0, len).
void tout_lent(int flags, char* text, size_t len);
// Standard output and error written directly (no output function): the
// first write or flush that failed, kept until the process ends. flush_std
// flushes both and records a failure; std_failure tells which stream failed
// ("standard output" or "standard error") and its errno, false when none.
void flush_std();
bool std_failure(std::string& stream, int& err);
long tout_push(ZOL_TOUT_OUTF fn);
ZOL_TOUT_OUTF tout_pop();

// Text storage built again and again (a line, PRINT's buffer) and kept
// between uses, so a use costs no allocation. One owner thread (or lock).
struct KeptText {
    std::string text;
    bool lent = false;
};

// Lends the kept text, emptied, for a scope; a use that begins while it is
// lent (an output function that prints in turn) gets a string of its own.
class KeptTextLease {
public:
    explicit KeptTextLease(KeptText& k) : k_(k), mine_(!k.lent) {
        if (!mine_) return;
        k_.lent = true;
        k_.text.clear();
    }
    ~KeptTextLease() {
        if (!mine_) return;
        k_.lent = false;
        if (k_.text.capacity() > (size_t(1) << 20)) std::string().swap(k_.text);  // keep no huge storage
    }
    KeptTextLease(const KeptTextLease&) = delete;
    KeptTextLease& operator=(const KeptTextLease&) = delete;
    std::string& str() { return mine_ ? k_.text : own_; }

private:
    KeptText& k_;
    bool mine_;
    std::string own_;
};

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
