package com.kem.jdml;

import com.kem.zoldt.debug.internal.model.ZOLStackFrame;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** The call stack delivered by {@link DMLAccess#nGetStackFrameInformation}. */
public class StackFramesDTO implements IZOLStackFrameContainer {
    public static final int CHANGED = 1;
    public static final int CLIPPED = 2;
    public static final int MEMORY_ERROR = 4;

    private int totalFrames;
    private int deliveredFrames;
    private int flags;
    private boolean filled;
    private final List<ZOLStackFrame> frames = new ArrayList<>();

    public void setSizes(int total, int delivered, int flags) {
        this.totalFrames = total;
        this.deliveredFrames = delivered;
        this.flags = flags;
        this.filled = true;
        frames.clear();
    }

    @Override
    public void addStackFrame(ZOLStackFrame frame) {
        frames.add(frame);
    }

    /** False when the stack had not changed since the last request: nothing was delivered. */
    public boolean isFilled() { return filled; }
    public int getTotalFrames() { return totalFrames; }
    public int getDeliveredFrames() { return deliveredFrames; }
    public int getFlags() { return flags; }
    public List<ZOLStackFrame> getFrames() { return Collections.unmodifiableList(frames); }
}
