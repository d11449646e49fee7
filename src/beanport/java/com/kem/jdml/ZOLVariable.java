package com.kem.jdml;

/** A variable value read from an interpreter. Unsigned values keep their bits in the signed Java types. */
public class ZOLVariable {
    public static final int TYPE_NONE = 0;
    public static final int TYPE_BYTE = 1;
    public static final int TYPE_INT = 2;
    public static final int TYPE_LONG = 3;
    public static final int TYPE_FLOAT = 4;
    public static final int TYPE_DOUBLE = 5;
    public static final int TYPE_STRING = 7;
    public static final int TYPE_UINT = 12;
    public static final int TYPE_ULONG = 13;
    public static final int TYPE_LONG64 = 14;
    public static final int TYPE_ULONG64 = 15;

    private int type = TYPE_NONE;
    private int unsupportedType = -1;
    private long integral;
    private double floating;
    private String text;

    public void setByte(byte v) { type = TYPE_BYTE; integral = v; }
    public void setInt(short v) { type = TYPE_INT; integral = v; }
    public void setUint(short v) { type = TYPE_UINT; integral = v; }
    public void setLong(int v) { type = TYPE_LONG; integral = v; }
    public void setUlong(int v) { type = TYPE_ULONG; integral = v; }
    public void setLong64(long v) { type = TYPE_LONG64; integral = v; }
    public void setUlong64(long v) { type = TYPE_ULONG64; integral = v; }
    public void setFloat(float v) { type = TYPE_FLOAT; floating = v; }
    public void setDouble(double v) { type = TYPE_DOUBLE; floating = v; }
    public void setString(String v) { type = TYPE_STRING; text = v; }
    public void setUnsupportedType(int zolType) { type = TYPE_NONE; unsupportedType = zolType; }

    public int getType() { return type; }
    /** The interpreter's type code of an unsupported value, -1 otherwise. */
    public int getUnsupportedType() { return unsupportedType; }
    /** The value of an integer type as the setter received it (signed). */
    public long getIntegral() { return integral; }
    public double getFloating() { return floating; }
    public String getString() { return text; }
}
