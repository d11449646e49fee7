package com.kem.jdml;

/** Receives the last error of an instance. */
public interface IErrorInfo {
    void setErrorMessage(String message);
    void setErrorCode(int code);
}
