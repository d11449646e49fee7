package com.kem.jdml;

/** A breakpoint as the interpreter reports it (shown or moved). */
public class DebugInfoDTO {
    public static final int BREAK_ENABLE = 1;
    public static final int BREAK_DISABLE = 2;
    public static final int BREAK_CLEAR = 4;

    private final int lineno;
    private final int oldLineno;
    private final int newLineno;
    private final int breakFlags;
    private final int breakAfter;
    private final boolean onRecompile;
    private final boolean breakOnce;
    private final String fname;
    private final String breakCondition;

    public DebugInfoDTO(int lineno, int oldLineno, int newLineno, int breakFlags, int breakAfter,
            boolean onRecompile, boolean breakOnce, String fname, String breakCondition) {
        this.lineno = lineno;
        this.oldLineno = oldLineno;
        this.newLineno = newLineno;
        this.breakFlags = breakFlags;
        this.breakAfter = breakAfter;
        this.onRecompile = onRecompile;
        this.breakOnce = breakOnce;
        this.fname = fname;
        this.breakCondition = breakCondition;
    }

    static DebugInfoDTO createDebugInfoDTO(int lineno, int oldLineno, int newLineno, int breakFlags,
            int breakAfter, boolean onRecompile, boolean breakOnce, String fname, String breakCondition) {
        return new DebugInfoDTO(lineno, oldLineno, newLineno, breakFlags, breakAfter, onRecompile, breakOnce,
                fname, breakCondition);
    }

    public int getLineNumber() { return lineno; }
    public int getOldLineNumber() { return oldLineno; }
    public int getNewLineNumber() { return newLineno; }
    public int getBreakFlags() { return breakFlags; }
    public int getBreakAfter() { return breakAfter; }
    public boolean isOnRecompile() { return onRecompile; }
    public boolean isBreakOnce() { return breakOnce; }
    public String getFileName() { return fname; }
    public String getBreakCondition() { return breakCondition; }
}
