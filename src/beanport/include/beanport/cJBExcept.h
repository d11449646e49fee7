// Exceptions of the checked JNI layer. Every one logs a SEVERE line when it is made;
// copies made while throwing do not log again.
#pragma once

#include <cstdarg>

class cJBExcept {
public:
    cJBExcept();
    cJBExcept(const char* format, ...) __attribute__((format(printf, 2, 3)));
    cJBExcept(const cJBExcept& other);
    cJBExcept& operator=(const cJBExcept& other);
    virtual ~cJBExcept();
    virtual const char* getExceptionType() const;

    const char* getErrorMessage() const { return m_message; }
    void printException() const;

protected:
    void init(const char* format, va_list args);

private:
    char* m_message;
};

// A Java exception was pending after a JNI call.
class cJBExceptJavaException : public virtual cJBExcept {
public:
    cJBExceptJavaException(const char* format, ...);
    cJBExceptJavaException(const cJBExceptJavaException& other);
    ~cJBExceptJavaException() override;
    const char* getExceptionType() const override;
};

// A JNI call failed without a Java exception.
class cJBExceptJNIFailure : public virtual cJBExcept {
public:
    cJBExceptJNIFailure(const char* format, ...);
    cJBExceptJNIFailure(const cJBExceptJNIFailure& other);
    ~cJBExceptJNIFailure() override;
    const char* getExceptionType() const override;
};

// Receives the throwable of each Java exception the layer meets, before it throws.
class cJBExceptionHandler {
public:
    virtual ~cJBExceptionHandler() = default;
    virtual void handleException(void* throwable) = 0;
};
