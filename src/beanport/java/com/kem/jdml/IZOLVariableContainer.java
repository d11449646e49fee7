package com.kem.jdml;

import com.kem.zoldt.debug.internal.model.ZOLVariable;

/** Holds debugger variables: a frame, a structured variable, or a system or heap list. */
public interface IZOLVariableContainer {
    void addVariable(ZOLVariable variable);
}
