package com.kem.jdml;

import com.kem.zoldt.debug.internal.model.ZOLStackFrame;

/** Holds the frames of a call stack. */
public interface IZOLStackFrameContainer {
    void addStackFrame(ZOLStackFrame frame);
}
