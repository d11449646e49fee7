package com.kem.jdml.test;

/** Test-only natives that drive the JNI library's internals. */
final class JniProbe {
    static int counter;
    static String label = "set";

    static {
        System.load(System.getProperty("com.kem.jdml.probe"));
    }

    private JniProbe() {
    }

    /** Runs one named case of the checked call layer; null when it passed, else what failed. */
    static native String layerCase(String name);

    /** Looks a static method up on a class that is not initialised yet; null when the layer behaved. */
    static native String lookupOnUninitialised(Class<?> c);

    /** "1"/"0" per cached class, a bar, then "1"/"0" per cached method identifier, in lookup order. */
    static native String cacheState();

    static native String methodName(int index);

    static native boolean handlerRegistered();

    /** Calls a cached static callback of DMLAccess; "ok" or the exception type caught. */
    static native String callCallback(String method, long handle);

    static native String callFromNativeThread(String method, long handle);

    static native String javaThreadManager();

    /** A trace line at the given level; a negative level writes it unconditionally. */
    static native void trace(int level, String text);

    static native boolean captureStdout(String path);

    /** One made-up devlink notice for a record address through the library's callback; "ok" or what went wrong. */
    static native String fireNotice(int code, long record, String text, boolean onNativeThread);

    /** The library's handle table, driven with made-up record addresses; records come back as longs, 0 for none. */
    static native long enterRecord(long record);

    static native long retireHandle(long handle);

    static native void forgetHandle(long handle);

    static native long findHandle(long handle);

    /** Opens a use of a handle on a native thread, inside a devlink call or outside; held until finishUse. */
    static native void startUse(long handle, boolean inDevlink);

    /** Ends the held use: "kept" when it still has its record, "dropped" when the instance went meanwhile. */
    static native String finishUse();

    /** The initialisation block made from an initialiser, described in one line. */
    static native String initializerBlock(com.kem.jdml.IDMLInitializer init);

    /** Builds the debugger model of a hand-made stack view into frames, then dumps the view. */
    static native String buildFakeStack(com.kem.jdml.StackFramesDTO frames, long handle);

    /** Builds a chain of variables nested depth levels deep into container. */
    static native String buildDeepVariable(com.kem.jdml.IZOLVariableContainer container, int depth);

    /** Sets the trace threshold alone, leaving the binding cache as it is. */
    static native void setTraceLevel(int level);

    /** The trace text of a flag word: kind 0 breakpoint, 1 frame, 2 stack. */
    static native String flagText(int kind, int flags);

    static native void restoreStdout();

    static void thrower() {
        throw new IllegalStateException("thrower");
    }

    static int intThrower(int v) {
        if (v < 0) {
            throw new IllegalArgumentException("negative");
        }
        return v + 1;
    }

    static Object returnsNull() {
        return null;
    }
}
