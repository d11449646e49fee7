// The debugger natives: the bridge's stack, frame and variable views turned into
// Java model objects through the static factories of DebugElementFactory,
// breakpoints and value changes, and the flag texts and dumps of the traces.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "JDMLNativeSupport.h"
#include "beanport/JDMLAccess.h"
#include "beanport/JDMLCache.h"
#include "bridgecore/BmlDbg.h"

#include "com_kem_jdml_DMLAccess.h"

using jdml::CallEnv;
using jdml::hexOf;
using jdml::LocalRef;
using jdml::InDevlink;
using jdml::ProcUse;
using jdml::textLength;
using jdml::UTFChars;

namespace {

// Appends to a flag text without running past its buffer.
struct FlagText {
    // Owned by the caller and written up to JDML_FLAG_TEXT_SIZE bytes, so a smaller buffer must
    // not be passed in.
    char* buffer;
    // Counts the characters the text asked for, not those stored, so it can exceed the buffer size
    // once a word was cut.
    size_t used;
    FlagText(char* b, const char* head, int flags) : buffer(b), used(0)
    {
        // Makes the buffer a valid empty string even if the first formatting fails.
        buffer[0] = '\0';
        add(head, flags);
    }
    // The word is used as the format itself, so it must not hold a stray percent sign. Only a head
    // with %x consumes value; the plain words ignore it.
    void add(const char* word, int value = 0)
    {
        // Both operands below are unsigned: without this test, a used count above the size would
        // wrap to a huge remaining length and snprintf would write past the end.
        if (used >= static_cast<size_t>(JDML_FLAG_TEXT_SIZE))
            return;
        int n = snprintf(buffer + used, JDML_FLAG_TEXT_SIZE - used, word, value);
        // snprintf returns the full length even when it cuts the text, and a negative number on
        // error, which leaves the position where it was.
        if (n > 0)
            used += static_cast<size_t>(n);
    }
    // Returns the caller's own buffer, so the text can be used directly as a trace argument but
    // lives no longer than that buffer.
    const char* done()
    {
        add(")");
        return buffer;
    }
};

// The bridge's pointer travels through Java as a plain number; nUpdateVariableValue casts it back
// the same way.
jlong cookieToJava(ZOL_BML_VARCOOKIE_T cookie) { return static_cast<jlong>(reinterpret_cast<std::intptr_t>(cookie)); }

// Packs the answers into one int for Java. A read-only, indexable variable whose own value changed
// gives 2 + 4 + 16 = 22. createVariable also tests bits 4 and 8 to decide which extra texts to
// fetch, so the numbers must change in both places.
int variableFlags(IDMLDbgVarInfo* var)
{
    int flags = 0;
    if (var->IsVarParam())
        flags |= 1;
    if (var->IsVarReadOnly())
        flags |= 2;
    if (var->IsVarIndexable())
        flags |= 4;
    if (var->IsVarCommonBlock())
        flags |= 8;
    if (var->IsChangedSelf())
        flags |= 16;
    if (var->IsChangedChild())
        flags |= 32;
    if (var->IsChangedRedoChildren())
        flags |= 64;
    return flags;
}

// The bits are those generateStackFrameFlagDiagnostic spells out: a new file and a new line number
// give 2 + 4 = 6.
int frameFlags(IDMLDbgFrame* frame)
{
    int flags = 0;
    if (frame->IsChangedRoutineName())
        flags |= 1;
    if (frame->IsChangedFileName())
        flags |= 2;
    if (frame->IsChangedLineNum())
        flags |= 4;
    if (frame->IsChangedVarInfo())
        flags |= 8;
    return flags;
}

// A changed and clipped stack gives 1 + 2 = 3. The value goes to setSizes and to
// generateStackFramesFlagDiagnostic, which must agree on the bits.
int stackFlags(IDMLDbgStack* stack)
{
    int flags = 0;
    if (stack->IsChanged())
        flags |= 1;
    if (stack->IsClipped())
        flags |= 2;
    if (stack->IsMemoryError())
        flags |= 4;
    return flags;
}

}  // namespace

// ---------------------------------------------------------------- flag texts

const char* generateBreakFlagDiagnostic(int flags, char* buffer)
{
    // Flags 5 become "0x5 (enable clear )"; bits without a word still show in the hexadecimal
    // number.
    FlagText t(buffer, "0x%x (", flags);
    if (flags & 1)
        t.add("enable ");
    if (flags & 2)
        t.add("disable ");
    if (flags & 4)
        t.add("clear ");
    if (flags & 8)
        t.add("ERROR ");
    return t.done();
}

const char* generateStackFrameFlagDiagnostic(int flags, char* buffer)
{
    // Flags 6 become "0x6 (changed: file linenum )".
    FlagText t(buffer, "0x%x (changed: ", flags);
    if (flags & 1)
        t.add("routine ");
    if (flags & 2)
        t.add("file ");
    if (flags & 4)
        t.add("linenum ");
    if (flags & 8)
        t.add("varinfo ");
    return t.done();
}

const char* generateStackFramesFlagDiagnostic(int flags, char* buffer)
{
    FlagText t(buffer, "0x%x ( ", flags);
    if (flags & 1)
        t.add("has changed, ");
    if (flags & 2)
        t.add("is clipped, ");
    if (flags & 4)
        t.add("MEMORY ERROR, ");
    return t.done();
}

const char* generateVariableFlagDiagnostic(IDMLDbgVarInfo* var, char* buffer)
{
    // Asks the variable directly instead of taking a flag number, so the head has no conversion
    // and the 0 goes unused.
    FlagText t(buffer, "flags=(", 0);
    // A null variable still yields a closed text, "flags=()".
    if (var == nullptr)
        return t.done();
    if (var->IsChangedSelf())
        t.add("self changed, ");
    if (var->IsChangedChild())
        t.add("child changed, ");
    if (var->IsChangedRedoChildren())
        t.add("redo children, ");
    if (var->IsVarParam())
        t.add("param, ");
    if (var->IsVarReadOnly())
        t.add("read-only, ");
    if (var->IsVarCommonBlock())
        t.add("common block, ");
    return t.done();
}

// ---------------------------------------------------------------- factories

namespace {

// One Java variable, child of parent; a local reference in the current frame.
jobject createVariable(JNIEnv* env, jlong handle, jmethodID method, jobject parent, IDMLDbgVarInfo* var)
{
    static const char TRACE[] = "DMLAccess::VariableFactory";
    char flagText[JDML_FLAG_TEXT_SIZE];
    ZOL_BML_VARCOOKIE_T cookie = var->GetVarCookie();
    // Names and values are what the user's program holds: neither is traced.
    JDMLDebug::printDebug(2, "=%s ty=%d nchild=%d cookie=0x%llx %s\n", TRACE, var->GetZolType(), var->GetNumChildren(),
                          hexOf(cookieToJava(cookie)), generateVariableFlagDiagnostic(var, flagText));

    LocalRef<jstring> name(env, jdml::newString(env, var->GetName()), TRACE);
    LocalRef<jstring> value(env, jdml::newString(env, var->GetValue()), TRACE);
    int flags = variableFlags(var);
    // These defaults are what Java receives when the variable is neither indexable nor in a common
    // block: zero dimensions and null strings.
    jint numDims = 0;
    jstring commonRef = nullptr;
    jstring dispIndexRef = nullptr;
    jstring valueAtIndexRef = nullptr;
    if (flags & 8)
        commonRef = jdml::newString(env, var->GetCommonBlockName());
    // Each new string goes into a holder before the next one is created, so an exception in a
    // later step still releases it. This is also why bit 4 is tested twice below.
    LocalRef<jstring> commonHolder(env, commonRef, TRACE);
    if (flags & 4) {
        numDims = var->GetNumDims();
        dispIndexRef = jdml::newString(env, var->GetDispIndex());
    }
    LocalRef<jstring> dispIndexHolder(env, dispIndexRef, TRACE);
    if (flags & 4)
        valueAtIndexRef = jdml::newString(env, var->GetValueAtDispIndex());
    LocalRef<jstring> valueAtIndexHolder(env, valueAtIndexRef, TRACE);

    // JNI does not check this array against the method: order and union member must match the Java
    // signature of createVariable, with j for long, i for int and l for references. The common
    // block name comes last although it is fetched first.
    jvalue args[11];
    args[0].j = handle;
    args[1].l = parent;
    args[2].i = var->GetZolType();
    args[3].l = name.get();
    args[4].l = value.get();
    args[5].i = flags;
    args[6].j = cookieToJava(cookie);
    args[7].i = numDims;
    args[8].l = dispIndexRef;
    args[9].l = valueAtIndexRef;
    args[10].l = commonRef;
    // The new object is a local reference in the frame VariableFactory pushed for this level, so
    // it is valid only until that frame is popped.
    return cJBJNI::CallStaticObjectMethodA(env, g_clazz_DebugElementFactory, method, cJBJNI::LOCAL_REF, TRACE, args);
}

}  // namespace

// Depth first, parent before children, without recursion: a list linked
// through pointers can be thousands of levels deep. Each level has a local
// reference frame of its own, popped when its subtree is done.
void VariableFactory(JNIEnv* env, jlong handle, jmethodID method, jobject parent, IDMLDbgVarInfo* var)
{
    if (var == nullptr)
        return;
    struct Level {
        // One entry per open level, from the root down to the current variable. Outside the push
        // and pop steps, the number of entries equals the number of local frames pushed here,
        // which the cleanup relies on.
        IDMLDbgVarInfo* var;
        jobject javaVar;
    };
    std::vector<Level> path;
    try {
        // A non-null next is a variable still to be created; null means the current level has no
        // more children. For A with children B and C, the loop opens A, opens and closes B, opens
        // and closes C, then closes A and stops.
        IDMLDbgVarInfo* next = var;
        while (true) {
            if (next != nullptr) {
                // The root hangs below the caller's parent, a deeper variable below the Java
                // object of the level that encloses it.
                jobject javaParent = path.empty() ? parent : path.back().javaVar;
                // Entered before the frame is pushed: if the vector cannot grow, no local frame is
                // left without an entry.
                path.push_back({next, nullptr});
                try {
                    cJBJNI::PushLocalFrame(env, 16);
                } catch (...) {
                    // No frame was pushed for this entry, so it is taken off again; otherwise the
                    // outer handler would pop one frame too many, belonging to the caller.
                    path.pop_back();
                    throw;
                }
                path.back().javaVar = createVariable(env, handle, method, javaParent, next);
                // Starts the child walk of the variable just created. The position is kept inside
                // that variable, and the GetNext call further down continues it.
                next = next->GetFirst();
            } else {
                // Releases this level's Java object and any other local references made in it. The
                // parent's object lies in an outer frame and stays valid.
                cJBJNI::PopLocalFrame(env);
                path.pop_back();
                // The root is done. Its siblings are not visited here; the callers loop over them.
                if (path.empty())
                    break;
                // After the pop, back() is the parent, and it is the parent that is asked for its
                // next child.
                next = path.back().var->GetNext();
            }
        }
    } catch (...) {
        // Unwinds exactly the frames pushed here, so the caller's own local references survive.
        // JNI allows PopLocalFrame while a Java exception is pending.
        for (size_t i = 0; i < path.size(); ++i)
            cJBJNI::PopLocalFrame(env);
        throw;
    }
}

// Creates the Java frame first and then hangs the variable trees below it, since every variable
// needs its Java parent at creation. A null frame is skipped.
void StackFrameFactory(JNIEnv* env, jlong handle, jmethodID frameMethod, jmethodID variableMethod,
                       jobject container, IDMLDbgFrame* frame)
{
    static const char TRACE[] = "DMLAccess::StackFrameFactory";
    if (frame == nullptr)
        return;
    const char* file = frame->GetFileName();
    const char* routine = frame->GetRoutineName();
    int level = frame->GetFrameLevel();
    int line = frame->GetLineNum();
    int flags = frameFlags(frame);
    char flagText[JDML_FLAG_TEXT_SIZE];
    JDMLDebug::printDebug(2, "  Frame level=%d lineno=%d routine=%s file=%s flags=%s\n", level, line,
                          routine ? routine : "", file ? file : "", generateStackFrameFlagDiagnostic(flags, flagText));

    LocalRef<jstring> jsFile(env, jdml::newString(env, file), TRACE);
    LocalRef<jstring> jsRoutine(env, jdml::newString(env, routine), TRACE);
    JDMLDebug::printDebug(2, "  jsFile=%p jsRoutine=%p\n", static_cast<void*>(jsFile.get()),
                          static_cast<void*>(jsRoutine.get()));
    // The order is that of the Java factory, not of the reads above: routine before file, and line
    // before level. Swapping two members of the same type would go unnoticed by the compiler.
    jvalue args[7];
    args[0].j = handle;
    args[1].l = container;
    args[2].l = jsRoutine.get();
    args[3].l = jsFile.get();
    args[4].i = line;
    args[5].i = level;
    args[6].i = flags;
    // Held until the function ends, because the loop below passes it as parent for each top-level
    // variable.
    LocalRef<jobject> javaFrame(env,
                                cJBJNI::CallStaticObjectMethodA(env, g_clazz_DebugElementFactory, frameMethod,
                                                                cJBJNI::LOCAL_REF, TRACE, args),
                                TRACE);
    JDMLDebug::printDebug(2, "  joFrame=%p\n", static_cast<void*>(javaFrame.get()));
    // The strings are no longer needed once the Java frame exists. Releasing them here keeps them
    // from taking up local references during the variable walk, which can be long.
    jsFile.reset();
    jsRoutine.reset();
    // Covers only the top-level variables of the frame; VariableFactory goes through everything
    // below each one.
    for (IDMLDbgVarInfo* var = frame->GetFirst(); var != nullptr; var = frame->GetNext())
        VariableFactory(env, handle, variableMethod, javaFrame.get(), var);
}

// ---------------------------------------------------------------- dumps

void DumpVar(int indent, IDMLDbgVarInfo* var)
{
    // Tested before anything is read, so a call below trace level 3 costs no walk. The walk uses
    // the same GetFirst and GetNext position as VariableFactory, so a dump must not be placed
    // inside a running loop over the same view.
    if (var == nullptr || !JDMLDebug::enabled(3))
        return;
    const char* name = var->GetName();
    // The value is what the program holds: it is left out.
    JDMLDebug::printDebug(3,
                          "%*sVar %s ty=%d nchild=%d cookie=0x%llx param=%d readOnly=%d indexable=%d commonBlock=%d\n",
                          indent, "", name ? name : "", var->GetZolType(), var->GetNumChildren(),
                          hexOf(cookieToJava(var->GetVarCookie())), var->IsVarParam() ? 1 : 0,
                          var->IsVarReadOnly() ? 1 : 0, var->IsVarIndexable() ? 1 : 0, var->IsVarCommonBlock() ? 1 : 0);
    // Four more columns per level: variables of a frame start at 4, their children at 8, the next
    // level at 12.
    for (IDMLDbgVarInfo* child = var->GetFirst(); child != nullptr; child = var->GetNext())
        DumpVar(indent + 4, child);
}

void DumpFrame(IDMLDbgFrame* frame)
{
    if (frame == nullptr || !JDMLDebug::enabled(3))
        return;
    const char* routine = frame->GetRoutineName();
    const char* file = frame->GetFileName();
    JDMLDebug::printDebug(3, "  Frame level=%d num=%d name=%s file=%s\n", frame->GetFrameLevel(), frame->GetLineNum(),
                          routine ? routine : "", file ? file : "");
    for (IDMLDbgVarInfo* var = frame->GetFirst(); var != nullptr; var = frame->GetNext())
        DumpVar(4, var);
}

void DumpStack(IDMLDbgStack* stack)
{
    // An unchanged stack is not dumped, just as nGetStackFrameInformation does not deliver it.
    if (stack == nullptr || !stack->IsChanged() || !JDMLDebug::enabled(3))
        return;
    JDMLDebug::printDebug(3, "Stack frames=%d totalFrames=%d\n", stack->GetNumFrames(), stack->GetNumTotalFrames());
    for (IDMLDbgFrame* frame = stack->GetFirst(); frame != nullptr; frame = stack->GetNext())
        DumpFrame(frame);
}

void DumpHeapSysvars(IDMLDbgHeapSysvars* vars)
{
    if (vars == nullptr || !JDMLDebug::enabled(3))
        return;
    if (vars->IsHeapVars())
        JDMLDebug::printDebug(3, "processing heap variables...\n");
    else
        JDMLDebug::printDebug(3, "processing system variables...\n");
    for (IDMLDbgVarInfo* var = vars->GetFirst(); var != nullptr; var = vars->GetNext())
        DumpVar(4, var);
}

// ---------------------------------------------------------------- natives

extern "C" {

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nGetSystemHeapVariableInformation(JNIEnv* env, jclass,
                                                                                      jlong handle, jint heapFlag,
                                                                                      jobject container)
{
    static const char TRACE[] = "DMLAccess::nGetSystemHeapVariableInformation";
    try {
        // Inside the try block, as in the other natives here, because a C++ exception must not run
        // out of a native method into the virtual machine.
        CallEnv jenv(env);
        JDMLDebug::printDebug(1, "  >%s(id=0x%llx, joContainer=%p)\n", TRACE, hexOf(handle),
                              static_cast<void*>(container));
        ProcUse use(handle, TRACE);
        jdml::ResultHold hold;
        IDMLDbgHeapSysvars* vars = nullptr;
        {
            // The braces end this scope before the views are read, so the procid() test below sees
            // whether the instance outlived the call.
            InDevlink in(use);
            // Either call fills the same kind of view, so one loop serves both: heap variables for
            // a nonzero flag, system variables for 0.
            if (heapFlag != 0)
                ZOL_DML_DbgGetVarInfoHeap(use.procid(), &vars, 0);
            else
                ZOL_DML_DbgGetVarInfoSysvars(use.procid(), &vars, 0);
        }
        JDMLDebug::printDebug(2, "  -%s id=0x%llx pVars=%p\n", TRACE, hexOf(handle), static_cast<void*>(vars));
        // The views belong to the record: gone if the instance was destroyed meanwhile.
        if (vars != nullptr && use.procid() != nullptr) {
            // The container itself is the Java parent of each top-level variable here; no stack
            // frame object lies between them.
            for (IDMLDbgVarInfo* var = vars->GetFirst(); var != nullptr; var = vars->GetNext())
                VariableFactory(jenv.get(), handle, g_smID_DebugElementFactory_createVariable, container, var);
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_DbgGetVarInfoSysvars\n", TRACE);
    }
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nGetStackFrameInformation(JNIEnv* env, jclass, jlong handle,
                                                                              jobject frames)
{
    static const char TRACE[] = "DMLAccess::nGetStackFrameInformation";
    try {
        CallEnv jenv(env);
        JDMLDebug::printDebug(1, "  >%s(id=0x%llx, joFrames=%p)\n", TRACE, hexOf(handle), static_cast<void*>(frames));
        ProcUse use(handle, TRACE);
        jdml::ResultHold hold;
        IDMLDbgStack* stack = nullptr;
        {
            InDevlink in(use);
            // The result arrives through the pointer, which stays null if the call sets nothing;
            // that case ends in the early return below.
            ZOL_DML_DbgGetStackInfo(use.procid(), &stack, -1, 0);
        }
        JDMLDebug::printDebug(2, "  -%s id=0x%llx pStack=%p\n", TRACE, hexOf(handle), static_cast<void*>(stack));
        // An unchanged stack leaves the Java side with what it shows; a stack
        // whose instance was destroyed meanwhile is gone.
        if (stack == nullptr || use.procid() == nullptr || !stack->IsChanged())
            return;
        int delivered = stack->GetNumFrames();
        int total = stack->GetNumTotalFrames();
        int flags = stackFlags(stack);
        char flagText[JDML_FLAG_TEXT_SIZE];
        JDMLDebug::printDebug(2, "Stack frames=%d totalFrames=%d flags=%s\n", delivered, total,
                              generateStackFramesFlagDiagnostic(flags, flagText));
        // The total comes first, then the number delivered; both are ints, so only the order tells
        // them apart.
        jvalue args[3];
        args[0].i = total;
        args[1].i = delivered;
        args[2].i = flags;
        // Sent before the first frame, so the Java container has its sizes and flags when the
        // frames start to arrive.
        cJBJNI::CallVoidMethodA(jenv.get(), frames, g_mID_StackFramesDTO_setSizes, TRACE, args);
        for (IDMLDbgFrame* frame = stack->GetFirst(); frame != nullptr; frame = stack->GetNext())
            StackFrameFactory(jenv.get(), handle, g_smID_DebugElementFactory_createStackFrame,
                              g_smID_DebugElementFactory_createVariable, frames, frame);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_DbgGetStackInfo\n", TRACE);
    }
    // Also reached after a caught exception, but not after the early return, which leaves no exit
    // line in the trace.
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, 0);
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nUpdateBreakpoint(JNIEnv* env, jclass, jlong handle, jint op,
                                                                      jobject breakpoint)
{
    static const char TRACE[] = "DMLAccess::nUpdateBreakpoint";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, op=%d bkpt=%p)\n", TRACE, hexOf(handle), op,
                          static_cast<void*>(breakpoint));
    // Java gets no return value: this number only goes to the exit trace and stays 0 if an
    // exception comes before the bridge answers.
    int result = 0;
    try {
        CallEnv jenv(env);
        JNIEnv* e = jenv.get();
        ProcUse use(handle, TRACE);
        // The string reference and the characters taken from it must live until the bridge call is
        // over, since the record below only points at them.
        LocalRef<jstring> path(e,
                               static_cast<jstring>(cJBJNI::CallObjectMethodA(
                                   e, breakpoint, g_mID_BreakpointDTO_getFilePath, cJBJNI::LOCAL_REF, TRACE, nullptr)),
                               TRACE);
        JDMLDebug::printDebug(2, "  -%s jsFilePath=%p\n", TRACE, static_cast<void*>(path.get()));
        UTFChars pathChars(e, path.get(), TRACE);
        JDMLDebug::printDebug(2, "  -%s sFilePath=%s\n", TRACE, pathChars.get() ? pathChars.get() : "");
        // All questions to the Java object are asked before InDevlink begins, so no Java code is
        // called from within that scope.
        jint line = cJBJNI::CallIntMethodA(e, breakpoint, g_mID_BreakpointDTO_getLine, TRACE, nullptr);
        jboolean once = cJBJNI::CallBooleanMethodA(e, breakpoint, g_mID_BreakpointDTO_getBreakOnce, TRACE, nullptr);
        jboolean onRecompile =
            cJBJNI::CallBooleanMethodA(e, breakpoint, g_mID_BreakpointDTO_getOnRecompile, TRACE, nullptr);
        jint after = cJBJNI::CallIntMethodA(e, breakpoint, g_mID_BreakpointDTO_getBreakAfter, TRACE, nullptr);
        LocalRef<jstring> cond(e,
                               static_cast<jstring>(cJBJNI::CallObjectMethodA(e, breakpoint,
                                                                              g_mID_BreakpointDTO_getBreakCondition,
                                                                              cJBJNI::LOCAL_REF, TRACE, nullptr)),
                               TRACE);
        UTFChars condChars(e, cond.get(), TRACE);
        JDMLDebug::printDebug(2, "  -%s line_num=%d\n", TRACE, line);

        // The empty braces zero the whole record, so a field not assigned below does not carry
        // stack garbage into the bridge.
        ZOL_DML_BREAKPOINT_INFO record{};
        // The cast only satisfies the field's type. The memory still belongs to pathChars and must
        // not be freed through the record.
        record.fname = const_cast<char*>(pathChars.get());
        record.lineno = line;
        record.bkptflags = op;
        record.break_once = once ? 1 : 0;
        record.break_after = after;
        record.break_cond = const_cast<char*>(condChars.get());
        record.on_recompile = onRecompile ? 1 : 0;
        // Declared last and therefore destroyed first: the scope closes before the characters and
        // string references are released.
        InDevlink in(use);
        // Passes the address of a single record with a count of 1; several breakpoints take
        // several calls from Java.
        result = ZOL_DML_DbgUpdateBreakpoints(use.procid(), nullptr, &record, 1, 0);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_DbgUpdateBreakpoints\n", TRACE);
    }
    JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, result);
}

JNIEXPORT void JNICALL Java_com_kem_jdml_DMLAccess_nUpdateVariableValue(JNIEnv* env, jclass, jlong handle,
                                                                         jlong varCookie, jstring value)
{
    static const char TRACE[] = "DMLAccess::nUpdateVariableValue";
    JDMLDebug::printDebug(1, "  >%s(id=0x%llx, varID=0x%llx jsValue=%p)\n", TRACE, hexOf(handle), hexOf(varCookie),
                          static_cast<void*>(value));
    try {
        CallEnv jenv(env);
        ProcUse use(handle, TRACE);
        UTFChars chars(jenv.get(), value, TRACE);
        // Only the length is traced, because the text is data of the user's program.
        JDMLDebug::printDebug(2, "  -%s sValue=<%lld characters>\n", TRACE, textLength(chars.get()));
        // No value, no change: devlink is not asked to set a variable to nothing.
        int result = -1;
        // Without characters the bridge is not called, and the exit line shows the -1 set above.
        if (chars.get() != nullptr) {
            InDevlink in(use);
            // Reverses cookieToJava, so varCookie must be a number that createVariable handed to
            // Java; it is used as a pointer without a lookup.
            result = ZOL_DML_DbgSetValue(use.procid(), reinterpret_cast<void*>(static_cast<std::intptr_t>(varCookie)),
                                         chars.get());
        }
        JDMLDebug::printDebug(1, "  <%s retVal=%d\n", TRACE, result);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... ZOL_DML_DbgSetValue\n", TRACE);
    }
}

}  // extern "C"
