package com.kem.zoldt.debug.internal.model;

import com.kem.jdml.IZOLVariableContainer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** A frame of the debugger's call stack with its variables. */
public class ZOLStackFrame implements IZOLVariableContainer {
    public static final int CHANGED_ROUTINE = 1;
    public static final int CHANGED_FILE = 2;
    public static final int CHANGED_LINE = 4;
    public static final int CHANGED_VARIABLES = 8;

    private final long handle;
    private final String routine;
    private final String file;
    private final int line;
    private final int level;
    private final int flags;
    private final List<ZOLVariable> variables = new ArrayList<>();

    public ZOLStackFrame(long handle, String routine, String file, int line, int level, int flags) {
        this.handle = handle;
        this.routine = routine;
        this.file = file;
        this.line = line;
        this.level = level;
        this.flags = flags;
    }

    @Override
    public void addVariable(ZOLVariable variable) {
        variables.add(variable);
    }

    public long getHandle() { return handle; }
    public String getRoutineName() { return routine; }
    public String getFileName() { return file; }
    public int getLine() { return line; }
    public int getLevel() { return level; }
    public int getFlags() { return flags; }
    public List<ZOLVariable> getVariables() { return Collections.unmodifiableList(variables); }
}
