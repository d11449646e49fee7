package com.kem.jdml.internal;

/** Names one interpreter instance: the process handle and the development layer's cookie. */
public class ZOLCookie {
    private long handle;
    private int debugID;

    public void setCookieHandle(long handle) { this.handle = handle; }
    public void setDebugID(int id) { this.debugID = id; }

    public long getCookieHandle() { return handle; }
    public int getDebugID() { return debugID; }
}
