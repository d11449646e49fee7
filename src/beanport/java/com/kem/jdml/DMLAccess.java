package com.kem.jdml;

import com.kem.jdml.internal.ZOLCookie;

/**
 * Entry to the development layer through the native library "beanport".
 * Call {@link #nInitializeJDML} before any other native. The static callbacks
 * below are called by the library, on the thread that delivers the notice, and
 * forward to the registered {@link IDMLNoticeListener}.
 */
public final class DMLAccess {
    /** System property naming the library file; otherwise "beanport" is looked up on java.library.path. */
    public static final String LIBRARY_PROPERTY = "com.kem.jdml.library";

    /** Output context kinds of {@link IDMLNoticeListener#setZOLOutputContext}. */
    public static final int OUTPUT_NORMAL = 0;
    public static final int OUTPUT_COMPILE_ERROR = 1;
    public static final int OUTPUT_RUNTIME_ERROR = 2;

    private static final IDMLNoticeListener NO_LISTENER = new IDMLNoticeListener() {};
    private static volatile IDMLNoticeListener listener = NO_LISTENER;

    static {
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("beanport");
        }
    }

    private DMLAccess() {
    }

    public static void setNoticeListener(IDMLNoticeListener l) {
        listener = l != null ? l : NO_LISTENER;
    }

    public static IDMLNoticeListener getNoticeListener() {
        return listener;
    }

    // ------------------------------------------------------------------ natives

    public static native int nInitializeJDML(int logLevel);
    public static native int nInitializeDML(IDMLInitializer init);
    public static native long nCreateZOLInstance(ZOLCookie cookie, IDMLInitializer init);
    public static native long nStartZOLInstance(long handle);
    public static native long nDestroyZOLInstance(long handle);
    public static native void nSetTTYSize(long handle, int rows, int cols);
    public static native int nAnswerGetKeyboard(long handle, String key);
    public static native int nAnswerResetSessionConfirm(long handle, boolean answer);
    public static native int nAnswerModalMessage(long handle, boolean answer);
    public static native int nAnswerExitConfirm(long handle, boolean answer);
    public static native int nAnswerReadIOLine(long handle, String line);
    public static native void nAnswerReadProgramLine(long handle, String line);
    public static native int nExecuteString(long handle, String command);
    public static native int nSilentExecuteString(long handle, String command);
    public static native int nRequestAbort(long handle);
    public static native void nGetRecallHistory(long handle, RecallHistoryList list);
    public static native void nClearRecallHistory(long handle);
    public static native void nSetPreferences(long handle, ZOLPreferencesDTO prefs);
    public static native void nGetPreferences(long handle, ZOLPreferencesDTO prefs);
    public static native void nGetDefaultPreferences(long handle, ZOLPreferencesDTO prefs);
    public static native void nGetChromoIdentifiers(long handle, ChromoCollection collection);
    public static native int nGetZOLVariable(long handle, String name, ZOLVariable var);
    public static native int nGetLastError(long handle, IErrorInfo info);
    public static native void nGetSystemHeapVariableInformation(long handle, int heapFlag,
            IZOLVariableContainer container);
    public static native void nGetStackFrameInformation(long handle, StackFramesDTO frames);
    public static native void nUpdateBreakpoint(long handle, int op, BreakpointDTO breakpoint);
    public static native void nUpdateVariableValue(long handle, long varCookie, String value);

    // ------------------------------------------------------------------ called by the library

    static void reportJNIExceptionInfo(Object throwable) {
        listener.reportJNIException(throwable);
    }

    static void setZOLOutputContext(long h, int kind, CompileErrorContext context) {
        listener.setZOLOutputContext(h, kind, context);
    }

    static void routeOutput(long h, String text) {
        listener.routeOutput(h, text);
    }

    static void routeCommandStarted(long h) {
        listener.routeCommandStarted(h);
    }

    static void routeCommandFinished(long h, int errcode, String error, String timestamp) {
        listener.routeCommandFinished(h, errcode, error, timestamp);
    }

    static void routeNewZOLRoutine(long h, String routine, boolean isSysFunc, boolean isFunc) {
        listener.routeNewZOLRoutine(h, routine, isSysFunc, isFunc);
    }

    static void routePromptChanged(long h, String prompt) {
        listener.routePromptChanged(h, prompt);
    }

    static void routePathChanged(long h, String path) {
        listener.routePathChanged(h, path);
    }

    static void routeWorkingDirChanged(long h, String dir) {
        listener.routeWorkingDirChanged(h, dir);
    }

    static void routeDelvar(long h, String text) {
        listener.routeDelvar(h, text);
    }

    static void requestGetKeyboard(long h, int shouldWait) {
        listener.requestGetKeyboard(h, shouldWait);
    }

    static void requestProgramLine(long h) {
        listener.requestProgramLine(h);
    }

    static void requestIOLine(long h, String prompt) {
        listener.requestIOLine(h, prompt);
    }

    static void requestExitConfirm(long h) {
        listener.requestExitConfirm(h);
    }

    static void exitDone(long h) {
        listener.exitDone(h);
    }

    static void requestResetConfirm(long h) {
        listener.requestResetConfirm(h);
    }

    static void resetDone(long h) {
        listener.resetDone(h);
    }

    static void deathHint(long h) {
        listener.deathHint(h);
    }

    static void processGone(long h) {
        listener.processGone(h);
    }

    static void requestModalResponse(long h, boolean isInfo, String title, String text) {
        listener.requestModalResponse(h, isInfo, title, text);
    }

    static void alertCompileFile(long h, String fname) {
        listener.alertCompileFile(h, fname);
    }

    static void requestOpenFile(long h, String fname) {
        listener.requestOpenFile(h, fname);
    }

    static CompileErrorContext createCompileErrorContext(int lineno, int charno, String fname) {
        return new CompileErrorContext(lineno, charno, fname);
    }

    static void interpreterStopped(long h, String fname, String module, int lineno, int errcode) {
        listener.interpreterStopped(h, fname, module, lineno, errcode);
    }

    static void routeShowBreakpoint(long h, DebugInfoDTO info) {
        listener.routeShowBreakpoint(h, info);
    }

    static void routeBreakpointMoved(long h, DebugInfoDTO info) {
        listener.routeBreakpointMoved(h, info);
    }

    static void routeHelpTopic(long h, String topic) {
        listener.routeHelpTopic(h, topic);
    }
}
