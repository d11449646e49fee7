// devlink's notices turned into calls of the static Java methods of DMLAccess.
// The callback runs on whatever thread devlink delivers on; a thread unknown to
// the virtual machine is attached for one notice only.
#include "JDMLNativeSupport.h"
#include "beanport/JDMLAccess.h"
#include "beanport/JDMLCache.h"

namespace {

const char CALLBACK_TRACE[] = "ZOLNoticeCallback";

// Texts reach Java as "" when devlink has none.
jstring noticeString(JNIEnv* env, const char* text)
{
    return cJBJNI::NewStringUTF(env, text ? text : "", cJBJNI::LOCAL_REF);
}

// Keeps a null pointer away from the %s of a trace format, where it would be undefined behaviour.
const char* textOrEmpty(const char* text) { return text ? text : ""; }

// A jvalue carries no type, so the slots of args must follow the parameter order and types of the
// Java method; JNI does not check them.
void callStatic(JNIEnv* env, jmethodID mid, const char* origin, const jvalue* args)
{
    cJBJNI::CallStaticVoidMethodA(env, g_clazz_DMLAccess, mid, origin, args);
}

// Serves the notices whose only argument for Java is the handle; any data that came with them is
// not looked at.
void callHandle(JNIEnv* env, jmethodID mid, jlong h, const char* origin)
{
    jvalue args[1];
    args[0].j = h;
    callStatic(env, mid, origin, args);
}

// The holder keeps the string reference until the Java call has returned and deletes it then, also
// when the call throws. On a thread that does not return to Java soon, undeleted local references
// would pile up.
void callHandleText(JNIEnv* env, jmethodID mid, jlong h, const char* text, const char* origin)
{
    jdml::LocalRef<jstring> str(env, noticeString(env, text), origin);
    jvalue args[2];
    args[0].j = h;
    args[1].l = str.get();
    callStatic(env, mid, origin, args);
}

// A text notice whose text is traced and whose string reference is traced too.
void callHandleNamedText(JNIEnv* env, jmethodID mid, jlong h, const char* text, const char* name,
                         const char* label)
{
    JDMLDebug::printDebug(2, "  -%s %s=%s\n", name, label, textOrEmpty(text));
    jdml::LocalRef<jstring> str(env, noticeString(env, text), name);
    JDMLDebug::printDebug(2, "  -%s js1=%p\n", name, static_cast<void*>(str.get()));
    jvalue args[2];
    args[0].j = h;
    args[1].l = str.get();
    callStatic(env, mid, name, args);
}

// The method ID is looked up at the first output notice and kept for later ones. Two threads may
// both find it null and both look it up, but they store the same ID, so no lock is needed. The
// release store pairs with the acquire load.
jmethodID routeOutputMethod(JNIEnv* env)
{
    jmethodID mid = __atomic_load_n(&g_smID_DMLAccess_routeOutput, __ATOMIC_ACQUIRE);
    if (mid != nullptr)
        return mid;
    mid = cJBJNI::GetStaticMethodID(env, g_clazz_DMLAccess, "routeOutput", "(JLjava/lang/String;)V");
    __atomic_store_n(&g_smID_DMLAccess_routeOutput, mid, __ATOMIC_RELEASE);
    JDMLDebug::printDebug(3, "  -%s g_smID_DMLAccess_routeOutput=%p\n", CALLBACK_TRACE, static_cast<void*>(mid));
    return mid;
}

// createDebugInfoDTO returns a global reference, which the virtual machine does not drop by itself
// when the native code ends. It is therefore deleted on both ways out, after the Java call has
// returned or thrown.
void deliverBreakpoint(JNIEnv* env, jmethodID mid, jlong h, const DML_NOTICE_DATA_DEBUG_INFO* info,
                       const char* name)
{
    jobject dto = createDebugInfoDTO(env, info, name);
    try {
        jvalue args[2];
        args[0].j = h;
        args[1].l = dto;
        callStatic(env, mid, name, args);
    } catch (...) {
        cJBJNI::DeleteGlobalRef(env, dto, name);
        throw;
    }
    cJBJNI::DeleteGlobalRef(env, dto, name);
}

// The notice decides which type data points to, so each cast must agree with its case label.
// Missing data is mostly replaced by empty texts and zeros; the cases that cannot do without it
// throw. Exceptions, from here or from the JNI calls, travel up to ZOLNoticeCallback, which traces
// them and drops the notice.
void handleNotice(JNIEnv* env, jlong h, DML_NOTICES_E notice, void* data, const char* name)
{
    switch (notice) {
    case DML_NOTICE_ZOL_OUTPUT: {
        const char* text = static_cast<const char*>(data);
        JDMLDebug::printDebug(2, "  -%s strlen(data)=%d\n", name, text ? static_cast<int>(strlen(text)) : 0);
        jmethodID mid = routeOutputMethod(env);
        // Made with newString and not noticeString, so a null text reaches routeOutput as null,
        // while the other texts in this switch turn into "".
        jdml::LocalRef<jstring> str(env, jdml::newString(env, text), name);
        jvalue args[2];
        args[0].j = h;
        args[1].l = str.get();
        callStatic(env, mid, name, args);
        break;
    }
    case DML_NOTICE_GET_KEYBOARD: {
        const auto* kb = static_cast<const DML_NOTICE_DATA_GETKEYBOARD*>(data);
        jvalue args[2];
        args[0].j = h;
        // The wait flag is passed as an int with its value unchanged, and missing data counts as
        // 0.
        args[1].i = kb ? kb->shouldWait : 0;
        callStatic(env, g_smID_DMLAccess_requestGetKeyboard, name, args);
        break;
    }
    case DML_NOTICE_READ_IO_LINE: {
        const char* prompt = static_cast<const char*>(data);
        JDMLDebug::printDebug(2, "  -%s prompt=%s\n", name, textOrEmpty(prompt));
        callHandleText(env, g_smID_DMLAccess_requestIOLine, h, prompt, name);
        break;
    }
    case DML_NOTICE_READ_PROGRAM_LINE:
        callHandle(env, g_smID_DMLAccess_requestProgramLine, h, name);
        break;
    case DML_NOTICE_MODAL_MESSAGE: {
        const auto* msg = static_cast<const DML_NOTICE_DATA_MODAL_MESSAGE*>(data);
        const char* title = msg ? msg->title : nullptr;
        const char* text = msg ? msg->text : nullptr;
        // The title is traced in full but the message text only by its length: "hello" shows 5 and
        // a null text shows -1.
        JDMLDebug::printDebug(2, "  -%s isInfo=%d title=%s text=<%lld characters>\n", name, msg ? msg->isInfo : 0,
                              textOrEmpty(title), jdml::textLength(text));
        jdml::LocalRef<jstring> jsTitle(env, noticeString(env, title), name);
        jdml::LocalRef<jstring> jsText(env, noticeString(env, text), name);
        jvalue args[4];
        args[0].j = h;
        // Tested instead of assigned directly, because jboolean has 8 bits: a nonzero value such
        // as 256 would be cut to 0 and reach Java as false.
        args[1].z = (msg && msg->isInfo) ? JNI_TRUE : JNI_FALSE;
        args[2].l = jsTitle.get();
        args[3].l = jsText.get();
        callStatic(env, g_smID_DMLAccess_requestModalResponse, name, args);
        break;
    }
    case DML_NOTICE_PROMPT_CHANGE:
        callHandleNamedText(env, g_smID_DMLAccess_routePromptChanged, h, static_cast<const char*>(data), name,
                            "prompt");
        break;
    case DML_NOTICE_PATH_CHANGE:
        callHandleNamedText(env, g_smID_DMLAccess_routePathChanged, h, static_cast<const char*>(data), name, "path");
        break;
    case DML_NOTICE_NEW_ZOL_ROUTINE: {
        const auto* rtn = static_cast<const DML_NOTICE_DATA_NEW_ZOL_ROUTINE*>(data);
        const char* routine = rtn ? rtn->routine : nullptr;
        JDMLDebug::printDebug(2, "  -%s routine=%s\n", name, textOrEmpty(routine));
        jdml::LocalRef<jstring> str(env, noticeString(env, routine), name);
        // With null data Java still gets the call, with an empty routine name and both flags
        // false.
        jvalue args[4];
        args[0].j = h;
        args[1].l = str.get();
        args[2].z = (rtn && rtn->isSysFunc) ? JNI_TRUE : JNI_FALSE;
        args[3].z = (rtn && rtn->isFunc) ? JNI_TRUE : JNI_FALSE;
        callStatic(env, g_smID_DMLAccess_routeNewZOLRoutine, name, args);
        break;
    }
    case DML_NOTICE_RESET_SESSION_CONFIRM:
        callHandle(env, g_smID_DMLAccess_requestResetConfirm, h, name);
        break;
    case DML_NOTICE_RESET_SESSION_DONE:
        callHandle(env, g_smID_DMLAccess_resetDone, h, name);
        break;
    case DML_NOTICE_DEATH_HINT:
        callHandle(env, g_smID_DMLAccess_deathHint, h, name);
        break;
    case DML_NOTICE_EXIT_CONFIRM:
        callHandle(env, g_smID_DMLAccess_requestExitConfirm, h, name);
        break;
    case DML_NOTICE_EXIT_DONE:
        callHandle(env, g_smID_DMLAccess_exitDone, h, name);
        // Written only when the Java call came back without an exception, so the trace tells a
        // finished exitDone from a failed one.
        JDMLDebug::printDebug(2, "  -%s after exitDone\n", name);
        break;
    case DML_NOTICE_OPEN_FILE: {
        const auto* file = static_cast<const DML_NOTICE_DATA_OPEN_FILE*>(data);
        const char* fname = file ? file->fname : nullptr;
        JDMLDebug::printDebug(2, "  -%s file=%s\n", name, textOrEmpty(fname));
        callHandleText(env, g_smID_DMLAccess_requestOpenFile, h, fname, name);
        break;
    }
    case DML_NOTICE_COMPILE_OPEN_FILE: {
        const auto* file = static_cast<const DML_NOTICE_DATA_COMPILE_OPEN_FILE*>(data);
        const char* fname = file ? file->fname : nullptr;
        JDMLDebug::printDebug(2, "  -%s file=%s\n", name, textOrEmpty(fname));
        callHandleText(env, g_smID_DMLAccess_alertCompileFile, h, fname, name);
        break;
    }
    case DML_NOTICE_HELPTOPIC: {
        const auto* help = static_cast<const DML_NOTICE_DATA_HELPTOPIC*>(data);
        const char* topic = help ? help->topic : nullptr;
        JDMLDebug::printDebug(2, "  -%s topic=%s\n", name, textOrEmpty(topic));
        callHandleText(env, g_smID_DMLAccess_routeHelpTopic, h, topic, name);
        break;
    }
    case DML_NOTICE_WORKINGDIR_CHANGE:
        callHandleNamedText(env, g_smID_DMLAccess_routeWorkingDirChanged, h, static_cast<const char*>(data), name,
                            "workingdir");
        break;
    case DML_NOTICE_DELVAR:
        callHandleNamedText(env, g_smID_DMLAccess_routeDelvar, h, static_cast<const char*>(data), name, "delvar");
        break;
    case DML_NOTICE_DBG_SHOW_BREAKPOINT: {
        const auto* info = static_cast<const DML_NOTICE_DATA_DEBUG_INFO*>(data);
        // The trace below and createDebugInfoDTO both read through info, so a null pointer has to
        // stop here. The exception ends in the catch of ZOLNoticeCallback, and Java is not called
        // for this notice.
        if (info == nullptr)
            throw cJBExcept("%s without data", name);
        // The text buffer is on this call's stack, so callbacks running on different threads do
        // not share it. It must stay in scope until printDebug has used the text.
        char flags[JDML_FLAG_TEXT_SIZE];
        JDMLDebug::printDebug(2, "  -%s flags=%s lineno=%d fname=%s\n", name,
                              generateBreakFlagDiagnostic(info->break_flags, flags), info->lineno,
                              textOrEmpty(info->fname));
        deliverBreakpoint(env, g_smID_DMLAccess_routeShowBreakpoint, h, info, name);
        break;
    }
    case DML_NOTICE_DBG_BREAKPOINT_MOVED: {
        const auto* info = static_cast<const DML_NOTICE_DATA_DEBUG_INFO*>(data);
        // Checked before the trace, which already reads the line numbers through info.
        if (info == nullptr)
            throw cJBExcept("%s without data", name);
        JDMLDebug::printDebug(2, "  -%s fname=%s old_lineno=%d new_lineno=%d \n", name, textOrEmpty(info->fname),
                              info->old_lineno, info->new_lineno);
        deliverBreakpoint(env, g_smID_DMLAccess_routeBreakpointMoved, h, info, name);
        break;
    }
    case DML_NOTICE_DBG_INTERP_STOPPED_AT: {
        const auto* info = static_cast<const DML_NOTICE_DATA_DEBUG_INFO*>(data);
        if (info == nullptr)
            throw cJBExcept("%s without data", name);
        char flags[JDML_FLAG_TEXT_SIZE];
        JDMLDebug::printDebug(
            2, "  -%s fname=%s module=%s errcode=%d lineno=%d old_lineno=%d new_lineno=%d charno=%d\n", name,
            textOrEmpty(info->fname), textOrEmpty(info->module), info->errcode, info->lineno, info->old_lineno,
            info->new_lineno, info->charno);
        JDMLDebug::printDebug(2, "  -%s break_flags=%s break_once=%d break_after=%d break_cond=%s on_recompile=%d\n",
                              name, generateBreakFlagDiagnostic(info->break_flags, flags), info->break_once,
                              info->break_after, textOrEmpty(info->break_cond), info->on_recompile);
        // A stop is reported with plain arguments and no DebugInfoDTO. Java gets the file, module,
        // line and error code; the break settings and the old and new line numbers are only
        // traced.
        jdml::LocalRef<jstring> fname(env, noticeString(env, info->fname), name);
        jdml::LocalRef<jstring> module(env, noticeString(env, info->module), name);
        jvalue args[5];
        args[0].j = h;
        args[1].l = fname.get();
        args[2].l = module.get();
        // Line number and error code are both ints, so swapping these two slots would raise no
        // error and only give Java wrong values.
        args[3].i = info->lineno;
        args[4].i = info->errcode;
        callStatic(env, g_smID_DMLAccess_interpreterStopped, name, args);
        break;
    }
    case DML_NOTICE_DBG_RUNTIME_ERR_BEGIN:
        JDMLDebug::printDebug(2, "  -%s DML_NOTICE_DBG_RUNTIME_ERR_BEGIN\n", name);
        // The kinds sent from this switch are 2 when a run-time error begins, 1 when a compile
        // error begins and 0 when either ends. Only kind 1 comes with a context object; a run-time
        // error sends (h, 2, null) and later (h, 0, null).
        setZOLOutputContext(env, h, 2, nullptr);
        break;
    case DML_NOTICE_DBG_RUNTIME_ERR_END:
        JDMLDebug::printDebug(2, "  -%s DML_NOTICE_DBG_RUNTIME_ERR_END\n", name);
        setZOLOutputContext(env, h, 0, nullptr);
        break;
    case DML_NOTICE_DBG_COMPILE_ERR_BEGIN: {
        const auto* info = static_cast<const DML_NOTICE_DATA_DEBUG_INFO*>(data);
        // The data is required here, unlike at the end notice, because the context object is built
        // from its line, character and file name.
        if (info == nullptr)
            throw cJBExcept("%s without data", name);
        JDMLDebug::printDebug(2, "  -%s fname=%s lineno=%d charno=%d\n", name, textOrEmpty(info->fname), info->lineno,
                              info->charno);
        jdml::LocalRef<jstring> fname(env, noticeString(env, info->fname), name);
        jvalue args[3];
        // This factory method takes no process handle, so the line number is in slot 0. The handle
        // joins the context in the setZOLOutputContext call below.
        args[0].i = info->lineno;
        args[1].i = info->charno;
        args[2].l = fname.get();
        // The holder keeps the new object's local reference alive through the setZOLOutputContext
        // call and deletes it at the end of the case.
        jdml::LocalRef<jobject> context(env,
                                        cJBJNI::CallStaticObjectMethodA(env, g_clazz_DMLAccess,
                                                                        g_smID_DMLAccess_createCompileErrorContext,
                                                                        cJBJNI::LOCAL_REF, name, args),
                                        name);
        JDMLDebug::printDebug(2, "  -%s newObj=%p\n", name, static_cast<void*>(context.get()));
        setZOLOutputContext(env, h, 1, context.get());
        break;
    }
    case DML_NOTICE_DBG_COMPILE_ERR_END: {
        const auto* info = static_cast<const DML_NOTICE_DATA_DEBUG_INFO*>(data);
        // The data serves only the trace here, so null is tolerated and the context is reset
        // regardless. Throwing instead would leave kind 1 set after the compile error had ended.
        if (info != nullptr)
            JDMLDebug::printDebug(2, "  -%s fname=%s lineno=%d charno=%d\n", name, textOrEmpty(info->fname),
                                  info->lineno, info->charno);
        setZOLOutputContext(env, h, 0, nullptr);
        break;
    }
    case DML_INOTICE_COMMAND_START:
        callHandle(env, g_smID_DMLAccess_routeCommandStarted, h, name);
        break;
    case DML_INOTICE_COMMAND_COMPLETE: {
        const auto* done = static_cast<const DML_INOTICE_DATA_COMMAND_COMPLETE*>(data);
        // Without data the command still counts as finished: Java gets routeCommandFinished with
        // error code 0 and two empty strings. This keeps a start notice from being left without
        // its end.
        const char* error = done ? done->szError : nullptr;
        const char* stamp = done ? done->szTimestamp : nullptr;
        JDMLDebug::printDebug(2, "  -%s errcode=%d errorString=%s\n", name, done ? done->errcode : 0,
                              textOrEmpty(error));
        jdml::LocalRef<jstring> jsError(env, noticeString(env, error), name);
        jdml::LocalRef<jstring> jsStamp(env, noticeString(env, stamp), name);
        jvalue args[4];
        args[0].j = h;
        args[1].i = done ? done->errcode : 0;
        args[2].l = jsError.get();
        args[3].l = jsStamp.get();
        callStatic(env, g_smID_DMLAccess_routeCommandFinished, name, args);
        break;
    }
    case DML_NOTICE_ZOL_PROCESS_IS_GONE:
        callHandle(env, g_smID_DMLAccess_processGone, h, name);
        break;
    // isDelivered accepts a whole range of numbers, so one inside it that has no case above ends
    // here without a call to Java or an error trace.
    default:
        break;
    }
}

// The first test is a range and relies on the order of the enumeration. A notice added between its
// two ends passes at once and needs a case in handleNotice; one added outside is traced as
// unhandled until it is named here.
bool isDelivered(int notice)
{
    return (notice >= DML_NOTICE_ZOL_OUTPUT && notice <= DML_NOTICE_DBG_COMPILE_ERR_END) ||
           notice == DML_INOTICE_COMMAND_START || notice == DML_INOTICE_COMMAND_COMPLETE ||
           notice == DML_NOTICE_ZOL_PROCESS_IS_GONE;
}

}  // namespace

// The result is never null and points to a literal, so it stays valid for the whole run. The
// callback uses it before sorting the notices, which is why notices that do not reach Java have a
// name too. A number without a case gives "unknown".
const char* getNoticeString(int notice)
{
    switch (notice) {
    case DML_NOTICE_ZOL_OUTPUT: return "DML_NOTICE_ZOL_OUTPUT";
    case DML_NOTICE_GET_KEYBOARD: return "DML_NOTICE_GET_KEYBOARD";
    case DML_NOTICE_READ_IO_LINE: return "DML_NOTICE_READ_IO_LINE";
    case DML_NOTICE_READ_PROGRAM_LINE: return "DML_NOTICE_READ_PROGRAM_LINE";
    case DML_NOTICE_MODAL_MESSAGE: return "DML_NOTICE_MODAL_MESSAGE";
    case DML_NOTICE_MORE_RESPONSE: return "DML_NOTICE_MORE_RESPONSE";
    case DML_NOTICE_PROMPT_CHANGE: return "DML_NOTICE_PROMPT_CHANGE";
    case DML_NOTICE_PATH_CHANGE: return "DML_NOTICE_PATH_CHANGE";
    case DML_NOTICE_NEW_ZOL_ROUTINE: return "DML_NOTICE_NEW_ZOL_ROUTINE";
    case DML_NOTICE_RESET_SESSION_CONFIRM: return "DML_NOTICE_RESET_SESSION_CONFIRM";
    case DML_NOTICE_RESET_SESSION_DONE: return "DML_NOTICE_RESET_SESSION_DONE";
    case DML_NOTICE_DEATH_HINT: return "DML_NOTICE_DEATH_HINT";
    case DML_NOTICE_EXIT_CONFIRM: return "DML_NOTICE_EXIT_CONFIRM";
    case DML_NOTICE_EXIT_DONE: return "DML_NOTICE_EXIT_DONE";
    case DML_NOTICE_OPEN_FILE: return "DML_NOTICE_OPEN_FILE";
    case DML_NOTICE_COMPILE_OPEN_FILE: return "DML_NOTICE_COMPILE_OPEN_FILE";
    case DML_NOTICE_HELPTOPIC: return "DML_NOTICE_HELPTOPIC";
    case DML_NOTICE_WORKINGDIR_CHANGE: return "DML_NOTICE_WORKINGDIR_CHANGE";
    case DML_NOTICE_DELVAR: return "DML_NOTICE_DELVAR";
    case DML_NOTICE_DBG_SHOW_BREAKPOINT: return "DML_NOTICE_DBG_SHOW_BREAKPOINT";
    case DML_NOTICE_DBG_BREAKPOINT_MOVED: return "DML_NOTICE_DBG_BREAKPOINT_MOVED";
    case DML_NOTICE_DBG_INTERP_STOPPED_AT: return "DML_NOTICE_DBG_INTERP_STOPPED_AT";
    case DML_NOTICE_DBG_RUNTIME_ERR_BEGIN: return "DML_NOTICE_DBG_RUNTIME_ERR_BEGIN";
    case DML_NOTICE_DBG_RUNTIME_ERR_END: return "DML_NOTICE_DBG_RUNTIME_ERR_END";
    case DML_NOTICE_DBG_COMPILE_ERR_BEGIN: return "DML_NOTICE_DBG_COMPILE_ERR_BEGIN";
    case DML_NOTICE_DBG_COMPILE_ERR_END: return "DML_NOTICE_DBG_COMPILE_ERR_END";
    case DML_INOTICE_BEGIN: return "DML_INOTICE_BEGIN";
    case DML_INOTICE_COMMAND_START: return "DML_INOTICE_COMMAND_START";
    case DML_INOTICE_COMMAND_COMPLETE: return "DML_INOTICE_COMMAND_COMPLETE";
    case DML_NOTICE_ZOL_PROCESS_IS_GONE: return "DML_NOTICE_ZOL_PROCESS_IS_GONE";
    default: return "unknown";
    }
}

// The context reference is only borrowed: the caller still owns and deletes it, and null is passed
// where a kind has no context. An exception from the Java call goes on to the caller and skips the
// closing trace line.
void setZOLOutputContext(JNIEnv* env, jlong handle, jint kind, jobject context)
{
    static const char TRACE[] = "setZOLOutputContext";
    JDMLDebug::printDebug(1, "  >%s\n", TRACE);
    jvalue args[3];
    args[0].j = handle;
    args[1].i = kind;
    args[2].l = context;
    cJBJNI::CallStaticVoidMethodA(env, g_clazz_DMLAccess, g_smID_DMLAccess_setZOLOutputContext, TRACE, args);
    JDMLDebug::printDebug(1, "  <%s\n", TRACE);
}

// The caller owns the returned global reference and must delete it, as deliverBreakpoint does. The
// info must not be null, since its fields are read without a test; its null texts become "". The
// two string references are local and go when this function returns.
jobject createDebugInfoDTO(JNIEnv* env, const DML_NOTICE_DATA_DEBUG_INFO* info, const char* origin)
{
    JDMLDebug::printDebug(2, "  -%s call getStaticMethodID\n", origin);
    jdml::LocalRef<jstring> fname(env, noticeString(env, info->fname), origin);
    jdml::LocalRef<jstring> cond(env, noticeString(env, info->break_cond), origin);
    jvalue args[9];
    // The slots follow the parameters of the Java factory method: five ints, two booleans, then
    // two strings. A change of that order has to be made on both sides together, as nothing here
    // would detect a mismatch.
    args[0].i = info->lineno;
    args[1].i = info->old_lineno;
    args[2].i = info->new_lineno;
    args[3].i = info->break_flags;
    args[4].i = info->break_after;
    args[5].z = info->on_recompile ? JNI_TRUE : JNI_FALSE;
    args[6].z = info->break_once ? JNI_TRUE : JNI_FALSE;
    args[7].l = fname.get();
    args[8].l = cond.get();
    return cJBJNI::CallStaticObjectMethodA(env, g_clazz_DebugInfoDTO, g_smID_DebugInfoDTO_createDebugInfoDTO,
                                           cJBJNI::GLOBAL_REF, origin, args);
}

// Entry point for devlink, which calls it through a C interface, so exceptions from answering or
// delivering a notice are caught here and traced. A page-break query is answered at once, a notice
// isDelivered refuses is only traced, and the rest go to handleNotice. The data pointer is passed
// on uncopied and is used only during this call.
extern "C" void ZOLNoticeCallback(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data)
{
    const char* name = getNoticeString(notice);
    JDMLDebug::printDebug(1, "  >%s procID=%p notice=%d(%s) data=%p\n", CALLBACK_TRACE, static_cast<void*>(procid),
                          static_cast<int>(notice), name, data);
    // Tested before isDelivered, so the query is answered wherever its number lies, and it does
    // not depend on a process handle or a Java environment.
    if (notice == DML_NOTICE_MORE_RESPONSE) {
        // Never shown to Java: output is not held at a page break.
        JDMLDebug::printDebug(2, "  -%s should never get here but ... answer DML_MORE_RSP_NEXT_PAGE\n", name);
        try {
            ZOL_DML_AnswerMoreQuery(procid, DML_MORE_RSP_NEXT_PAGE);
        } catch (...) {
            JDMLDebug::printDebug("  -%s caught ... during notice handling \n", CALLBACK_TRACE);
        }
    } else if (!isDelivered(notice)) {
        JDMLDebug::printDebug("->%s procID=%p ERROR unhandled notice %d(%s) \n", CALLBACK_TRACE,
                              static_cast<void*>(procid), static_cast<int>(notice), name);
    } else {
        try {
            // Java knows the instance by its handle, never by devlink's address.
            const jlong handle = JDMLHandles::handleOf(procid);
            // Zero means that no handle belongs to this procid, so Java could not tell which
            // instance is meant. The test comes before the thread manager is created, so such a
            // notice does not attach the thread.
            if (handle == 0) {
                JDMLDebug::printDebug("->%s procID=%p ERROR no process handle for notice %d(%s) \n", CALLBACK_TRACE,
                                      static_cast<void*>(procid), static_cast<int>(notice), name);
            } else {
                // Must outlive handleNotice: the environment belongs to this thread's attachment,
                // and a thread attached for the notice is detached when the manager goes.
                VMThreadManager threadManager;
                JNIEnv* env = threadManager.getJNIEnv();
                // Without an environment Java cannot be called, and the notice is dropped with no
                // trace of its own.
                if (env != nullptr)
                    handleNotice(env, handle, notice, data, name);
            }
        } catch (...) {
            JDMLDebug::printDebug("  -%s caught ... during notice handling \n", CALLBACK_TRACE);
        }
    }
    JDMLDebug::printDebug(1, "  <%s\n", CALLBACK_TRACE);
}
