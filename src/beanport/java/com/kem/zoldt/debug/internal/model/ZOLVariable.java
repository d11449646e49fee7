package com.kem.zoldt.debug.internal.model;

import com.kem.jdml.IZOLVariableContainer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** A variable of the debugger view; structured variables hold their children. */
public class ZOLVariable implements IZOLVariableContainer {
    public static final int PARAM = 1;
    public static final int READ_ONLY = 2;
    public static final int INDEXABLE = 4;
    public static final int COMMON_BLOCK = 8;
    public static final int CHANGED_SELF = 16;
    public static final int CHANGED_CHILD = 32;
    public static final int REDO_CHILDREN = 64;

    private final long handle;
    private final int zolType;
    private final String name;
    private final String value;
    private final int flags;
    private final long cookie;
    private final int numDims;
    private final String dispIndex;
    private final String valueAtDispIndex;
    private final String commonBlock;
    private final List<ZOLVariable> children = new ArrayList<>();

    public ZOLVariable(long handle, int zolType, String name, String value, int flags, long cookie, int numDims,
            String dispIndex, String valueAtDispIndex, String commonBlock) {
        this.handle = handle;
        this.zolType = zolType;
        this.name = name;
        this.value = value;
        this.flags = flags;
        this.cookie = cookie;
        this.numDims = numDims;
        this.dispIndex = dispIndex;
        this.valueAtDispIndex = valueAtDispIndex;
        this.commonBlock = commonBlock;
    }

    @Override
    public void addVariable(ZOLVariable child) {
        children.add(child);
    }

    public long getHandle() { return handle; }
    public int getZolType() { return zolType; }
    public String getName() { return name; }
    public String getValue() { return value; }
    public int getFlags() { return flags; }
    public long getCookie() { return cookie; }
    public int getNumDims() { return numDims; }
    public String getDisplayIndex() { return dispIndex; }
    public String getValueAtDisplayIndex() { return valueAtDispIndex; }
    public String getCommonBlockName() { return commonBlock; }
    public List<ZOLVariable> getChildren() { return Collections.unmodifiableList(children); }
}
