package com.kem.jdml;

/** Where a compile error lies; accompanies output that belongs to it. */
public class CompileErrorContext {
    private final int lineno;
    private final int charno;
    private final String fname;

    public CompileErrorContext(int lineno, int charno, String fname) {
        this.lineno = lineno;
        this.charno = charno;
        this.fname = fname;
    }

    public int getLineNumber() { return lineno; }
    public int getCharNumber() { return charno; }
    public String getFileName() { return fname; }
}
