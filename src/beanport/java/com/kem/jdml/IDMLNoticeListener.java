package com.kem.jdml;

/**
 * Receives the notices of interpreter instances. Every method has a default that
 * ignores the notice. Methods run on the thread that delivers the notice, which may
 * be a thread the library attached for this call only; they must not wait for
 * another notice or for a native of the same instance to return.
 */
public interface IDMLNoticeListener {
    /** A Java exception met by the native library; it has already been cleared there. */
    default void reportJNIException(Object throwable) {
        if (throwable instanceof Throwable) {
            ((Throwable) throwable).printStackTrace();
        } else {
            System.err.println("JNI exception: " + throwable);
        }
    }

    default void setZOLOutputContext(long h, int kind, CompileErrorContext context) {}
    default void routeOutput(long h, String text) {}
    default void routeCommandStarted(long h) {}
    default void routeCommandFinished(long h, int errcode, String error, String timestamp) {}
    default void routeNewZOLRoutine(long h, String routine, boolean isSysFunc, boolean isFunc) {}
    default void routePromptChanged(long h, String prompt) {}
    default void routePathChanged(long h, String path) {}
    default void routeWorkingDirChanged(long h, String dir) {}
    default void routeDelvar(long h, String text) {}
    default void requestGetKeyboard(long h, int shouldWait) {}
    default void requestProgramLine(long h) {}
    default void requestIOLine(long h, String prompt) {}
    default void requestExitConfirm(long h) {}
    default void exitDone(long h) {}
    default void requestResetConfirm(long h) {}
    default void resetDone(long h) {}
    default void deathHint(long h) {}
    default void processGone(long h) {}
    default void requestModalResponse(long h, boolean isInfo, String title, String text) {}
    default void alertCompileFile(long h, String fname) {}
    default void requestOpenFile(long h, String fname) {}
    default void interpreterStopped(long h, String fname, String module, int lineno, int errcode) {}
    default void routeShowBreakpoint(long h, DebugInfoDTO info) {}
    default void routeBreakpointMoved(long h, DebugInfoDTO info) {}
    default void routeHelpTopic(long h, String topic) {}
}
