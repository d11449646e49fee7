package com.kem.jdml;

import com.kem.zoldt.debug.internal.model.ZOLStackFrame;
import com.kem.zoldt.debug.internal.model.ZOLVariable;

/** Builds the debugger model for the native library; each new element joins its container. */
public final class DebugElementFactory {
    private DebugElementFactory() {
    }

    static ZOLVariable createVariable(long handle, IZOLVariableContainer parent, int zolType, String name,
            String value, int flags, long cookie, int numDims, String dispIndex, String valueAtDispIndex,
            String commonBlock) {
        ZOLVariable v = new ZOLVariable(handle, zolType, name, value, flags, cookie, numDims, dispIndex,
                valueAtDispIndex, commonBlock);
        if (parent != null) {
            parent.addVariable(v);
        }
        return v;
    }

    static ZOLStackFrame createStackFrame(long handle, IZOLStackFrameContainer container, String routine,
            String file, int line, int level, int flags) {
        ZOLStackFrame f = new ZOLStackFrame(handle, routine, file, line, level, flags);
        if (container != null) {
            container.addStackFrame(f);
        }
        return f;
    }
}
