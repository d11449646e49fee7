// The natives of com.kem.jdml.DMLAccess that forward to devlink's start-up,
// statements, answers, history, preferences, identifiers, variables and errors.
// Each converts its arguments, makes its devlink call, converts the result and
// returns; nothing is kept between calls except the table of live handles.
#include <new>

#include "JDMLNativeSupport.h"
#include "beanport/JDMLAccess.h"
#include "beanport/JDMLCache.h"

#include "com_kem_jdml_DMLAccess.h"

using jdml::CallEnv;
using jdml::hexOf;
using jdml::LocalRef;
using jdml::InDevlink;
using jdml::ProcUse;
using jdml::textLength;
using jdml::UTFChars;

namespace {

// Entries of a devlink text list, in order, each to one call of a list method.
void deliverList(JNIEnv* env, char** entries, int count, jobject list, jmethodID add, const char* trace)
{
    // The callers pass on what devlink returned without checking it. Their count starts at 0 and
    // their entries at null, so a call that yields no list ends here and the Java list is left
    // untouched.
    if (entries == nullptr || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        // Null and empty entries are dropped without leaving a gap: for "a", "", "b" with count 3
        // the add method is called twice, first with "a" and then with "b". Positions on the Java
        // side can therefore differ from devlink's indexes.
        if (entries[i] == nullptr || entries[i][0] == '\0')
            continue;
        // The reference is scoped to one pass of the loop, so a long list does not pile up local
        // references until the native returns to Java.
        LocalRef<jstring> entry(env, jdml::newString(env, entries[i]), trace);
        jvalue arg;
        arg.l = entry.get();
        cJBJNI::CallVoidMethodA(env, list, add, trace, &arg);
    }
}

// The devlink call of a native that forwards one request on a process
// handle: made under the handle's use, a failure traced as caught in that call
// and answered 0, the result traced on the way out.
template <class Call>
jint forwardCall(JNIEnv* env, jlong handle, const char* trace, const char* callName, Call call)
{
    jint result = 0;
    try {
        // The order of these three objects matters. They are destroyed in reverse, so the thread
        // leaves devlink first, then gives up its use of the handle, and lets go of the
        // environment last. The lambda gets the process pointer from the use and must not keep it
        // beyond the call.
        CallEnv jenv(env);
        ProcUse use(handle, trace);
        InDevlink in(use);
        result = call(use.procid());
    } catch (...) {
        // Nothing may be thrown past this point: a C++ exception that leaves a native method has
        // no defined path through the Java VM. The handler therefore swallows whatever arrives and
        // leaves only a trace line, printed through the overload that takes no level.
        JDMLDebug::printDebug("  -%s caught ... %s\n", trace, callName);
        // Java cannot tell this 0 from a 0 that devlink itself returned; only the trace line above
        // separates the two.
        result = 0;
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", trace, result);
    return result;
}

// A typed line answering a question: its length traced, never its text.
jint answerLine(JNIEnv* env, jlong handle, jstring line, const char* trace, const char* callName,
                int (*answer)(ZOL_DML_PROCID*, const char*))
{
    // Shared by the two natives that answer with a line of text. They differ in the devlink
    // function passed as answer and in the two names used for tracing, so a change here affects
    // both.
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, line=%p)\n", trace, hexOf(handle), static_cast<void*>(line));
    jint result = 0;
    try {
        CallEnv jenv(env);
        ProcUse use(handle, trace);
        // The text is converted before the thread enters devlink and is declared outside the inner
        // block, so the pointer given to answer stays valid for the whole call.
        UTFChars text(jenv.get(), line, trace);
        JDMLDebug::printDebug(2, "  -%s line=<%lld characters>\n", trace, textLength(text.get()));
        {
            // The inner block ends the stay in devlink as soon as the answer is delivered, so the
            // result is traced after the thread has left it.
            InDevlink in(use);
            result = answer(use.procid(), text.get());
        }
        JDMLDebug::printDebug(2, "  -%s retVal=%d\n", trace, result);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... %s\n", trace, callName);
        result = 0;
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", trace, result);
    return result;
}

}  // namespace

extern "C" {

// Runs two steps and returns the status of the last one reached. If ZOL_DML_Initialize gives 7,
// Java gets 7 and no callback is registered; if it gives 0, Java gets whatever registering the
// notice callback returned. Only 0 therefore means that both steps succeeded.
JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nInitializeDML(JNIEnv* env, jclass, jobject initializer)
{
    static const char TRACE[] = "DMLAccess::nInitializeDML";
    JDMLDebug::printDebug(1, "  >%s\n", TRACE);
    // This value reaches Java only when something throws before ZOL_DML_Initialize has returned a
    // status, for example while the initializer object is being converted.
    jint result = -999;
    // The block is zeroed and declared outside the try because the handler releases it too. If the
    // conversion stops halfway, the fields not yet filled hold zero or null instead of garbage.
    ZOL_DML_INIT_DATA block{};
    try {
        CallEnv jenv(env);
        createInitializerStructure(jenv.get(), initializer, &block);
        result = ZOL_DML_Initialize(&block);
        releaseInitializerStructure(&block);
        JDMLDebug::printDebug(2, "  -%s init status=%d\n", TRACE, result);
        if (result == 0) {
            result = ZOL_DML_RegisterNoticeCallback(ZOLNoticeCallback);
            JDMLDebug::printDebug(2, "  -%s register CB status=%d\n", TRACE, result);
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... (ZOL_DML_Initialize)\n", TRACE);
        // This also runs when the throw came after the release in the try block, so
        // releaseInitializerStructure has to accept a block that it has already released.
        releaseInitializerStructure(&block);
    }
    JDMLDebug::printDebug(1, "  <%s return %d\n", TRACE, result);
    return result;
}

// Creates an instance, enters it in the handle table and then tells the Java cookie its handle and
// debug ID. Java gets the handle twice, through setCookieHandle and as the return value. A null
// process pointer from devlink skips all of that and returns 0.
JNIEXPORT jlong JNICALL Java_com_kem_jdml_DMLAccess_nCreateZOLInstance(JNIEnv* env, jclass, jobject cookie,
                                                                        jobject initializer)
{
    static const char TRACE[] = "DMLAccess::nCreateZOLInstance";
    JDMLDebug::printDebug(1, "  >%s\n", TRACE);
    // The handler does not reset this. If a cookie call throws after the table entry was made,
    // Java still receives the live handle and can destroy the instance with it; 0 comes back only
    // when no entry was made.
    jlong handle = 0;
    ZOL_DML_INIT_DATA block{};
    try {
        CallEnv jenv(env);
        createInitializerStructure(jenv.get(), initializer, &block);
        ZOL_DML_PROCID* procid = ZOL_DML_CreateZOLInstance(&block);
        releaseInitializerStructure(&block);
        JDMLDebug::printDebug(2, "  -%s id=%p\n", TRACE, static_cast<void*>(procid));
        if (procid != nullptr) {
            JDMLDebug::printDebug(2, "  -%s id.cookie=%d\n", TRACE, procid->dmlcookie);
            JDMLDebug::printDebug(2, "  -%s id.bmlcookie=%d\n", TRACE, procid->bmlcookie);
            JDMLDebug::printDebug(2, "  -%s id.pidOPS=%d\n", TRACE, static_cast<int>(procid->pidOPS));
            JDMLDebug::printDebug(2, "  -%s id.ver=%d.%d.%d.%d\n", TRACE, procid->ver.major, procid->ver.minor,
                                  procid->ver.subminor, procid->ver.tiny);
            // Read before the handle exists: once entered, a notice may hand it
            // to Java and another thread destroy the instance.
            const jint debugID = procid->dmlcookie;
            // Java never sees the process pointer, only this table handle. The other natives turn
            // it back into the pointer for the length of one call.
            handle = JDMLHandles::add(procid);
            jmethodID setHandle = cJBJNI::GetMethodID(jenv.get(), g_clazz_ZOLCookie, "setCookieHandle", "(J)V");
            jvalue arg;
            // The setters take their argument through a jvalue union, so the member filled must
            // match the signature: j for "(J)V" here, i for "(I)V" below. The union can be reused
            // because the first call has finished before it is overwritten.
            arg.j = handle;
            cJBJNI::CallVoidMethodA(jenv.get(), cookie, setHandle, TRACE, &arg);
            jmethodID setDebugID = cJBJNI::GetMethodID(jenv.get(), g_clazz_ZOLCookie, "setDebugID", "(I)V");
            arg.i = debugID;
            cJBJNI::CallVoidMethodA(jenv.get(), cookie, setDebugID, TRACE, &arg);
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... calling ZOLCookie object.\n", TRACE);
        releaseInitializerStructure(&block);
    }
    JDMLDebug::printDebug(1, "  <%s returns %lld\n", TRACE, static_cast<long long>(handle));
    return handle;
}

// Returns devlink's int status widened to a jlong. A throw gives 0, and in that case the closing
// trace line is missing as well, because it is printed inside the try block.
JNIEXPORT jlong JNICALL Java_com_kem_jdml_DMLAccess_nStartZOLInstance(JNIEnv* env, jclass, jlong handle)
{
    static const char TRACE[] = "DMLAccess::nStartZOLInstance";
    JDMLDebug::printDebug(1, "  >%s id=0x%llx\n", TRACE, hexOf(handle));
    jlong result = 0;
    try {
        CallEnv jenv(env);
        ProcUse use(handle, TRACE);
        InDevlink in(use);
        int rc = ZOL_DML_StartZOLInstance(use.procid());
        JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, rc);
        result = rc;
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... calling ZOL_DML_StartZOLInstance.\n", TRACE);
    }
    return result;
}

// Unlike its neighbours, this native takes no ProcUse of its own: retire() waits for uses of the
// handle to end and would wait for that one too. The order is to check for a use on this thread,
// retire the handle, destroy the instance and then forget the handle. It returns devlink's status,
// -1 when the handle is in use on this thread, or 0 after a throw.
JNIEXPORT jlong JNICALL Java_com_kem_jdml_DMLAccess_nDestroyZOLInstance(JNIEnv* env, jclass, jlong handle)
{
    static const char TRACE[] = "DMLAccess::nDestroyZOLInstance";
    JDMLDebug::printDebug(1, "      >%s id=0x%llx\n", TRACE, hexOf(handle));
    jlong result = 0;
    try {
        CallEnv jenv(env);
        // A native further up this thread (a callback inside it) would go on
        // with a freed record, and retire() would wait for it forever.
        if (JDMLHandles::usedOnThisThread(handle)) {
            JDMLDebug::printDebug("  -%s process handle 0x%llx is in use on this thread\n", TRACE, hexOf(handle));
            return -1;
        }
        // Other threads stop finding the handle, and finish what they read from
        // the record, before devlink frees it (whatever the bridge answers);
        // notices sent while devlink tears the instance down still translate
        // to the handle until it is forgotten.
        ZOL_DML_PROCID* procid = JDMLHandles::retire(handle);
        // An unknown handle is traced but not refused: the null pointer still goes to
        // ZOL_DML_DestroyZOLInstance, and Java gets the status which that call returns.
        if (procid == nullptr)
            JDMLDebug::printDebug("  -%s unknown process handle 0x%llx\n", TRACE, hexOf(handle));
        // Removes the handle from the table when the try block is left, whether devlink returns or
        // throws. Doing it in a destructor keeps the handle translatable for the whole of the
        // destroy call. The live flag is false for an unknown handle, which has no entry to
        // forget.
        struct Forget {
            jlong handle;
            bool live;
            ~Forget()
            {
                if (live)
                    JDMLHandles::forget(handle);
            }
        } forget{handle, procid != nullptr};
        int rc = ZOL_DML_DestroyZOLInstance(procid);
        JDMLDebug::printDebug(1, "      <%s retVal=%d\n", TRACE, rc);
        result = rc;
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... calling ZOL_DML_DestroyZOLInstance.\n", TRACE);
    }
    return result;
}

// There is no result to hand back, so Java learns nothing of a failure: devlink's answer is not
// looked at, and a throw shows only in the trace. Rows and columns are passed on without a range
// check.
JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nSetTTYSize(JNIEnv* env, jclass, jlong handle, jint rows,
                                                                jint cols)
{
    static const char TRACE[] = "DMLAccess::nSetTTYSize";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, rows=%d cols=%d)\n", TRACE, hexOf(handle), rows, cols);
    try {
        CallEnv jenv(env);
        ProcUse use(handle, TRACE);
        InDevlink in(use);
        ZOL_DML_SetTTYDims(use.procid(), rows, cols);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_SetTTYDims\n", TRACE);
    }
    JDMLDebug::printDebug(1, "  <%s \n", TRACE);
}

JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nAnswerGetKeyboard(JNIEnv* env, jclass, jlong handle,
                                                                       jstring key)
{
    static const char TRACE[] = "DMLAccess::nAnswerGetKeyboard";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, jsKey=%p)\n", TRACE, hexOf(handle), static_cast<void*>(key));
    jint result = 0;
    try {
        CallEnv jenv(env);
        ProcUse use(handle, TRACE);
        // The bridge takes one byte: the low 8 bits of the first UTF-16 unit.
        char text[2] = {0, 0};
        // Null and empty stay distinct. A null key leaves this pointer null, while an empty string
        // makes it point at a buffer whose first byte is 0.
        const char* answer = nullptr;
        if (key != nullptr) {
            jsize length = cJBJNI::GetStringLength(jenv.get(), key);
            const jchar* chars = cJBJNI::GetStringChars(jenv.get(), key, nullptr, TRACE);
            // Reading chars[0] is valid only when the string has at least one unit. With "A"
            // (U+0041) the buffer gets 0x41; with U+20AC only 0xAC remains; with U+0100 the low
            // byte is 0, so devlink sees an empty string.
            if (length > 0 && chars != nullptr)
                text[0] = static_cast<char>(chars[0] & 0xFF);
            // The characters go back to the VM before devlink is entered. That is possible because
            // the byte needed has already been copied into text.
            cJBJNI::ReleaseStringChars(jenv.get(), key, chars, TRACE);
            answer = text;
        }
        // Only the length is traced, so that typed keys, which may belong to a password, do not
        // end up in the log.
        JDMLDebug::printDebug(2, "  -%s key=<%lld bytes>\n", TRACE, textLength(answer));
        InDevlink in(use);
        result = ZOL_DML_AnswerGetKeyboard(use.procid(), answer);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_AnswerGetKeyboard\n", TRACE);
        result = 0;
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, result);
    return result;
}

// The jboolean is reduced to exactly 1 or 0 before it reaches devlink. The capture by reference is
// sound because forwardCall runs the lambda before it returns.
JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nAnswerResetSessionConfirm(JNIEnv* env, jclass, jlong handle,
                                                                               jboolean answer)
{
    static const char TRACE[] = "DMLAccess::nAnswerResetSessionConfirm";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, answer=%d)\n", TRACE, hexOf(handle), answer ? 1 : 0);
    return forwardCall(env, handle, TRACE, "ZOL_DML_AnswerResetSessionConfirm",
                       [&](ZOL_DML_PROCID* procid) {
                           return ZOL_DML_AnswerResetSessionConfirm(procid, answer ? 1 : 0);
                       });
}

// The answer appears in the trace only. ZOL_DML_AnswerModalMessage takes nothing but the process
// pointer, so true and false have the same effect on devlink.
JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nAnswerModalMessage(JNIEnv* env, jclass, jlong handle,
                                                                        jboolean answer)
{
    static const char TRACE[] = "DMLAccess::nAnswerModalMessage";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, answer=%d)\n", TRACE, hexOf(handle), answer ? 1 : 0);
    return forwardCall(env, handle, TRACE, "ZOL_DML_AnswerModalMessage",
                       [&](ZOL_DML_PROCID* procid) { return ZOL_DML_AnswerModalMessage(procid); });
}

JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nAnswerExitConfirm(JNIEnv* env, jclass, jlong handle,
                                                                       jboolean answer)
{
    static const char TRACE[] = "DMLAccess::nAnswerExitConfirm";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, answer=%d)\n", TRACE, hexOf(handle), answer ? 1 : 0);
    return forwardCall(env, handle, TRACE, "ZOL_DML_AnswerExitConfirm",
                       [&](ZOL_DML_PROCID* procid) {
                           return ZOL_DML_AnswerExitConfirm(procid, answer ? 1 : 0);
                       });
}

JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nAnswerReadIOLine(JNIEnv* env, jclass, jlong handle,
                                                                      jstring line)
{
    return answerLine(env, handle, line, "DMLAccess::nAnswerReadIOLine", "ZOL_DML_AnswerReadIOLine",
                      ZOL_DML_AnswerReadIOLine);
}

// The Java method is declared void, so the status from answerLine is dropped here; it can still be
// seen in the trace.
JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nAnswerReadProgramLine(JNIEnv* env, jclass, jlong handle,
                                                                           jstring line)
{
    answerLine(env, handle, line, "DMLAccess::nAnswerReadProgramLine", "ZOL_DML_AnswerReadProgramLine",
               ZOL_DML_AnswerReadProgramLine);
}

namespace {

// Common body of the plain and the silent native. The silent flag picks the devlink function and
// the names in the trace; conversion, locking order and error handling are the same for both.
jint executeString(JNIEnv* env, jlong handle, jstring command, bool silent)
{
    const char* trace = silent ? "DMLAccess::nSilentExecuteString" : "DMLAccess::nExecuteString";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, ...)\n", trace, hexOf(handle));
    jint result = 0;
    try {
        CallEnv jenv(env);
        ProcUse use(handle, trace);
        UTFChars text(jenv.get(), command, trace);
        // Commands may contain user data, so the trace gives their length and not their text.
        JDMLDebug::printDebug(2, "  -%s cmd=<%lld characters>\n", trace, textLength(text.get()));
        InDevlink in(use);
        result = silent ? ZOL_DML_SilentExecuteString(use.procid(), text.get())
                        : ZOL_DML_ExecuteString(use.procid(), text.get());
    } catch (...) {
        // Both alternatives must keep exactly one %s, since the same single argument is passed
        // whichever is chosen.
        JDMLDebug::printDebug(silent ? "  -%s caught ... ZOL_DML_SilentExecuteString\n"
                                     : "  -%s caught ... ZOL_DML_ExecuteString\n",
                              trace);
        result = 0;
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", trace, result);
    return result;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nExecuteString(JNIEnv* env, jclass, jlong handle,
                                                                   jstring command)
{
    return executeString(env, handle, command, false);
}

JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nSilentExecuteString(JNIEnv* env, jclass, jlong handle,
                                                                         jstring command)
{
    return executeString(env, handle, command, true);
}

// Makes the same handle lookup and devlink entry as the other forwarded requests, so an abort gets
// no special path on this side.
JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nRequestAbort(JNIEnv* env, jclass, jlong handle)
{
    static const char TRACE[] = "DMLAccess::nRequestAbort";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, ...)\n", TRACE, hexOf(handle));
    return forwardCall(env, handle, TRACE, "ZOL_DML_Abort",
                       [&](ZOL_DML_PROCID* procid) { return ZOL_DML_Abort(procid); });
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nGetRecallHistory(JNIEnv* env, jclass, jlong handle,
                                                                      jobject list)
{
    static const char TRACE[] = "DMLAccess::nGetRecallHistory";
    try {
        CallEnv jenv(env);
        // Devlink writes the number of entries here. The 0 it starts with makes deliverList do
        // nothing if the call leaves it alone.
        int count = 0;
        ProcUse use(handle, TRACE);
        // Declared before the devlink call and outside its block, so it spans both the fetch and
        // the delivery. The entries are devlink's memory and are still being read after the thread
        // has left devlink.
        jdml::ResultHold hold;
        char** entries = nullptr;
        {
            // The block closes before deliverList runs, so the Java add method is not called while
            // this thread is still marked as inside devlink.
            InDevlink in(use);
            entries = ZOL_DML_GetRecallHistory(use.procid(), 1, &count);
        }
        // The list belongs to the record: gone if the instance was destroyed meanwhile.
        if (use.procid() != nullptr)
            deliverList(jenv.get(), entries, count, list, g_mID_RecallHistoryList_addRBuf, TRACE);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_GetRecallHistory\n", TRACE);
    }
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nClearRecallHistory(JNIEnv* env, jclass, jlong handle)
{
    static const char TRACE[] = "DMLAccess::nClearRecallHistory";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, ...)\n", TRACE, hexOf(handle));
    forwardCall(env, handle, TRACE, "ZOL_DML_ClearRecallHistory",
                [&](ZOL_DML_PROCID* procid) { return ZOL_DML_ClearRecallHistory(procid); });
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nSetPreferences(JNIEnv* env, jclass, jlong handle,
                                                                    jobject prefs)
{
    static const char TRACE[] = "DMLAccess::nSetPreferences";
    // The array and its count live outside the try so that the cleanup after the handler can reach
    // them on success and on failure alike.
    char** texts = nullptr;
    jint count = 0;
    try {
        CallEnv jenv(env);
        ProcUse use(handle, TRACE);
        count = cJBJNI::CallIntMethodA(jenv.get(), prefs, g_mID_ZOLPreferencesDTO_getNumPrefs, TRACE, nullptr);
        if (count >= 1) {
            // The trailing parentheses set the slots to null, and the cleanup relies on that. If
            // preference 1 of 3 fails, slot 0 holds a copy and slots 1 and 2 are null, which
            // delete[] accepts. If this allocation fails, nothing is sent to devlink.
            texts = new (std::nothrow) char*[count]();
            if (texts != nullptr) {
                for (jint i = 0; i < count; ++i) {
                    jvalue index;
                    index.i = i;
                    LocalRef<jstring> pref(jenv.get(),
                                           static_cast<jstring>(cJBJNI::CallObjectMethodA(
                                               jenv.get(), prefs, g_mID_ZOLPreferencesDTO_getPref, cJBJNI::LOCAL_REF,
                                               TRACE, &index)),
                                           TRACE);
                    UTFChars chars(jenv.get(), pref.get(), TRACE);
                    // One unusable preference abandons the whole call: a partial set is not what was asked.
                    if (chars.get() == nullptr)
                        throw cJBExcept("%s: preference %d is null", TRACE, static_cast<int>(i));
                    size_t length = strlen(chars.get());
                    // A copy is needed because the converted characters last for one pass of the
                    // loop, while devlink wants the whole set at once. The extra byte holds the
                    // terminating zero, which the memcpy below brings along: "abc" takes 4 bytes.
                    texts[i] = new (std::nothrow) char[length + 1];
                    if (texts[i] == nullptr)
                        throw cJBExcept("%s: no memory for preference %d", TRACE, static_cast<int>(i));
                    memcpy(texts[i], chars.get(), length + 1);
                }
                // Devlink is entered only once the whole set has been collected, so the Java
                // getters above run outside it.
                InDevlink in(use);
                ZOL_DML_SetZOLPreferences(use.procid(), count, texts);
            }
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_SetZOLPreferences\n", TRACE);
    }
    // Reached after success and after a caught failure. The copies are freed right after the
    // devlink call, so devlink must not hold on to these pointers once ZOL_DML_SetZOLPreferences
    // has returned.
    if (texts != nullptr) {
        for (jint i = 0; i < count; ++i)
            delete[] texts[i];
        delete[] texts;
    }
}

namespace {

// Common body for the current and the default preferences; the defaults flag selects the devlink
// function and the trace names. The list is fetched inside devlink and delivered outside it, one
// addPref call for each entry that is not empty.
void getPreferences(JNIEnv* env, jlong handle, jobject prefs, bool defaults)
{
    const char* trace = defaults ? "DMLAccess::nGetDefaultPreferences" : "DMLAccess::nGetPreferences";
    try {
        CallEnv jenv(env);
        ProcUse use(handle, trace);
        jdml::ResultHold hold;
        int count = 0;
        char** entries = nullptr;
        {
            InDevlink in(use);
            entries = defaults ? ZOL_DML_GetDefaultZOLPreferences(use.procid(), &count)
                               : ZOL_DML_GetZOLPreferences(use.procid(), &count);
        }
        // The pointer is asked for again because the instance may have been destroyed during the
        // call, which would take the entries with it.
        if (use.procid() != nullptr)
            deliverList(jenv.get(), entries, count, prefs, g_mID_ZOLPreferencesDTO_addPref, trace);
    } catch (...) {
        JDMLDebug::printDebug(defaults ? "  -%s caught ... ZOL_DML_GetDefaultZOLPreferences\n"
                                       : "  -%s caught ... ZOL_DML_GetZOLPreferences\n",
                              trace);
    }
}

}  // namespace

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nGetPreferences(JNIEnv* env, jclass, jlong handle,
                                                                    jobject prefs)
{
    getPreferences(env, handle, prefs, false);
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nGetDefaultPreferences(JNIEnv* env, jclass, jlong handle,
                                                                           jobject prefs)
{
    getPreferences(env, handle, prefs, true);
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nGetChromoIdentifiers(JNIEnv* env, jclass, jlong handle,
                                                                          jobject collection)
{
    static const char TRACE[] = "DMLAccess::nGetChromoIdentifiers";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, joColl=%p)\n", TRACE, hexOf(handle), static_cast<void*>(collection));
    try {
        CallEnv jenv(env);
        ProcUse use(handle, TRACE);
        jdml::ResultHold hold;
        ZOL_DML_CHROMO_IDS* ids = nullptr;
        {
            InDevlink in(use);
            ids = ZOL_DML_GetChromoIdentifiers(use.procid(), DML_CHROMOIDS_RESERVEDWORDS);
        }
        JDMLDebug::printDebug(2, "  -%s pids=%p\n", TRACE, static_cast<void*>(ids));
        // Both conditions are needed: devlink may return no structure at all, or it may return one
        // whose instance has since been destroyed.
        if (ids != nullptr && use.procid() != nullptr) {
            // The order of this table is a contract with Java, because the row index is passed on
            // as the kind of identifier: 0 reserved words, 1 user uncompiled, 2 user procedures, 3
            // user functions, 4 system procedures, 5 system functions. The trace lines below use
            // the same indexes, so reordering the rows means changing them too.
            const struct {
                int count;
                char** names;
            } lists[6] = {{ids->nReservedWords, ids->ppReservedWords}, {ids->nUserUncompiled, ids->ppUserUncompiled},
                          {ids->nUserProc, ids->ppUserProc},           {ids->nUserFunc, ids->ppUserFunc},
                          {ids->nSystemProc, ids->ppSystemProc},       {ids->nSystemFunc, ids->ppSystemFunc}};
            JDMLDebug::printDebug(2, "  -%s nReserved      =%d\n", TRACE, lists[0].count);
            JDMLDebug::printDebug(2, "  -%s nUserUncompiled=%d\n", TRACE, lists[1].count);
            JDMLDebug::printDebug(2, "  -%s nUserProc      =%d\n", TRACE, lists[2].count);
            JDMLDebug::printDebug(2, "  -%s nUserFunc      =%d\n", TRACE, lists[3].count);
            JDMLDebug::printDebug(2, "  -%s nSystemProc    =%d\n", TRACE, lists[4].count);
            JDMLDebug::printDebug(2, "  -%s nSystemFunc    =%d\n", TRACE, lists[5].count);
            for (int c = 0; c < 6; ++c) {
                char** names = lists[c].names;
                JDMLDebug::printDebug(2, "  -%s i=%d pch=%p nids=%d pp=%p\n", TRACE, c,
                                      static_cast<void*>(names ? names[0] : nullptr), lists[c].count,
                                      static_cast<void*>(names));
                if (names == nullptr)
                    continue;
                // A count of 0 or less delivers nothing. Only null names are skipped here; an
                // empty name is passed on, unlike in deliverList.
                for (int i = 0; i < lists[c].count; ++i) {
                    if (names[i] == nullptr)
                        continue;
                    LocalRef<jstring> name(jenv.get(), jdml::newString(jenv.get(), names[i]), TRACE);
                    jvalue args[2];
                    args[0].l = name.get();
                    args[1].i = c;
                    // The new Java object is not used on this side. It is wrapped only so that its
                    // local reference goes at the end of each pass, which matters with thousands
                    // of names.
                    LocalRef<jobject> id(jenv.get(),
                                         cJBJNI::CallObjectMethodA(jenv.get(), collection,
                                                                   g_mID_ChromoCollection_createChromoIdentifier,
                                                                   cJBJNI::LOCAL_REF, TRACE, args),
                                         TRACE);
                }
            }
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_GetChromoIdentifiers\n", TRACE);
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, 0);
}

// Looks the variable up in devlink, then hands its value to the Java object through the setter for
// its type. Java gets 0 after delivery, DML_ZOL_BUSY when devlink refused because the process was
// busy, and -1 when the name is null, no variable was found or the instance has gone. A caught
// exception also gives 0.
JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nGetZOLVariable(JNIEnv* env, jclass, jlong handle, jstring name,
                                                                    jobject variable)
{
    static const char TRACE[] = "DMLAccess::nGetZOLVariable";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, varObj=%p)\n", TRACE, hexOf(handle), static_cast<void*>(variable));
    jint result = 0;
    try {
        CallEnv jenv(env);
        JNIEnv* e = jenv.get();
        ProcUse use(handle, TRACE);
        // The variable is devlink's object and is read after the thread has left devlink, so the
        // hold has to last until the value has been converted.
        jdml::ResultHold hold;
        UTFChars chars(e, name, TRACE);
        if (chars.get() == nullptr)
            return -1;
        IZOLVar* var = nullptr;
        {
            InDevlink in(use);
            var = ZOL_DML_GetZOLVariable(use.procid(), chars.get());
        }
        // A process another thread's call holds is busy, not short of the variable.
        if (var == nullptr)
            return DmlLastRefusal() == DML_ZOL_BUSY ? DML_ZOL_BUSY : -1;
        if (use.procid() == nullptr)
            return -1;
        DML_ZOL_VARTYPES_E type = var->GetType();
        JDMLDebug::printDebug(2, "  -%s pVar=%p\n", TRACE, static_cast<void*>(var));
        JDMLDebug::printDebug(2, "  -%s ty=%d\n", TRACE, static_cast<int>(type));
        // Values are user data: the trace names the type only.
        jvalue arg;
        // Each case must fill the jvalue member that matches its setter's parameter type. The
        // union is not checked, so a wrong member would pass the wrong bits to Java.
        jmethodID setter = nullptr;
        const char* typeName = nullptr;
        jstring textRef = nullptr;
        switch (type) {
        case DML_VARTYPE_BYTE:
            arg.b = static_cast<jbyte>(var->GetByte());
            setter = g_mID_ZOLVariable_setByte;
            typeName = "DML_VARTYPE_BYTE";
            break;
        case DML_VARTYPE_INT:
            // This type is 16 bits wide here and travels as a Java short; DML_VARTYPE_LONG is the
            // 32-bit one and travels as a Java int.
            arg.s = var->GetInt();
            setter = g_mID_ZOLVariable_setInt;
            typeName = "DML_VARTYPE_INT";
            break;
        case DML_VARTYPE_LONG:
            arg.i = var->GetLong();
            setter = g_mID_ZOLVariable_setLong;
            typeName = "DML_VARTYPE_LONG";
            break;
        case DML_VARTYPE_FLOAT:
            arg.f = var->GetFloat();
            setter = g_mID_ZOLVariable_setFloat;
            typeName = "DML_VARTYPE_FLOAT";
            break;
        case DML_VARTYPE_DOUBLE:
            arg.d = var->GetDouble();
            setter = g_mID_ZOLVariable_setDouble;
            typeName = "DML_VARTYPE_DOUBLE";
            break;
        case DML_VARTYPE_UINT:
            // Java has no unsigned short, so the bits are kept and the sign changes: 40000 arrives
            // as -25536. The setter has to undo this, for instance by masking with 0xFFFF. The two
            // larger unsigned types below work the same way, so 4294967295 arrives as -1.
            arg.s = static_cast<jshort>(var->GetUInt());
            setter = g_mID_ZOLVariable_setUint;
            typeName = "DML_VARTYPE_UINT";
            break;
        case DML_VARTYPE_ULONG:
            arg.i = static_cast<jint>(var->GetULong());
            setter = g_mID_ZOLVariable_setUlong;
            typeName = "DML_VARTYPE_ULONG";
            break;
        case DML_VARTYPE_LONG64:
            arg.j = var->GetLong64();
            setter = g_mID_ZOLVariable_setLong64;
            typeName = "DML_VARTYPE_LONG64";
            break;
        case DML_VARTYPE_ULONG64:
            arg.j = static_cast<jlong>(var->GetULong64());
            setter = g_mID_ZOLVariable_setUlong64;
            typeName = "DML_VARTYPE_ULONG64";
            break;
        case DML_VARTYPE_STRING:
            JDMLDebug::printDebug(2, "  -%s DML_VARTYPE_STRING length=%lld\n", TRACE, textLength(var->GetString()));
            // Only the raw reference is kept here. A LocalRef declared inside the case would end
            // at its closing break, before the setter is called.
            textRef = jdml::newString(e, var->GetString());
            arg.l = textRef;
            setter = g_mID_ZOLVariable_setString;
            break;
        default:
            JDMLDebug::printDebug(2, "  -%s unhandled type\n", TRACE);
            // For a type without a case, Java gets the type number in place of a value, so the
            // caller can report what it could not read.
            arg.i = static_cast<jint>(type);
            setter = g_mID_ZOLVariable_setUnsupportedType;
            break;
        }
        // Takes charge of the string only after the switch, so the reference is still valid during
        // the setter call. For the other types it wraps null.
        LocalRef<jstring> text(e, textRef, TRACE);
        // The name is null for strings, which have already traced their length, and for unhandled
        // types, which have traced their own line.
        if (typeName != nullptr)
            JDMLDebug::printDebug(2, "  -%s %s\n", TRACE, typeName);
        cJBJNI::CallVoidMethodA(e, variable, setter, TRACE, &arg);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_GetZOLVariable\n", TRACE);
        result = 0;
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, result);
    return result;
}

// Returns the error code and, if an info object was passed, also stores the text and the code in
// it. A caller that needs only the code may pass null. A 0 can be devlink's code or the sign of an
// exception caught here.
JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nGetLastError(JNIEnv* env, jclass, jlong handle, jobject info)
{
    static const char TRACE[] = "DMLAccess::nGetLastError";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, errObj=%p)\n", TRACE, hexOf(handle), static_cast<void*>(info));
    jint result = 0;
    try {
        CallEnv jenv(env);
        int code = 0;
        // An unknown handle reads the library's own error, which says so; so
        // does one destroyed during the call, whose text went with its record.
        JDMLHandles::Use use(handle);
        const char* text = nullptr;
        {
            InDevlink in(use);
            text = ZOL_DML_GetLastError(use.procid(), &code);
        }
        // This replaces both the text and the code, so the two still belong to the same error.
        if (use.procid() == nullptr)
            text = ZOL_DML_GetLastError(nullptr, &code);
        result = code;
        // A null text is replaced by an empty one, because passing null for %s is undefined.
        JDMLDebug::printDebug(2, "  -%s code=%d msg=%s\n", TRACE, code, text ? text : "");
        if (info != nullptr) {
            LocalRef<jstring> message(jenv.get(), jdml::newString(jenv.get(), text), TRACE);
            jvalue arg;
            arg.l = message.get();
            cJBJNI::CallVoidMethodA(jenv.get(), info, g_mID_IErrorInfo_setErrorMessage, TRACE, &arg);
            // The union member is overwritten only after the message has been delivered; message
            // itself still owns the string reference.
            arg.i = code;
            cJBJNI::CallVoidMethodA(jenv.get(), info, g_mID_IErrorInfo_setErrorCode, TRACE, &arg);
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_GetLastError\n", TRACE);
        result = 0;
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, result);
    return result;
}

}  // extern "C"
