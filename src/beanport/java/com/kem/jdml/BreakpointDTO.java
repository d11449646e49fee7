package com.kem.jdml;

/** A breakpoint to set, change or clear through {@link DMLAccess#nUpdateBreakpoint}. */
public class BreakpointDTO {
    private final String filePath;
    private final int line;
    private final boolean breakOnce;
    private final boolean onRecompile;
    private final int breakAfter;
    private final String breakCondition;

    public BreakpointDTO(String filePath, int line, boolean breakOnce, boolean onRecompile, int breakAfter,
            String breakCondition) {
        this.filePath = filePath;
        this.line = line;
        this.breakOnce = breakOnce;
        this.onRecompile = onRecompile;
        this.breakAfter = breakAfter;
        this.breakCondition = breakCondition;
    }

    public String getFilePath() { return filePath; }
    public int getLine() { return line; }
    public boolean getBreakOnce() { return breakOnce; }
    public boolean getOnRecompile() { return onRecompile; }
    public int getBreakAfter() { return breakAfter; }
    public String getBreakCondition() { return breakCondition; }
}
