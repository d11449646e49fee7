/*
 * Carries a formatted failure message in a C++ exception and logs it as soon as it is built. The
 * formatting constructors go through init, which fills a fixed buffer, stores an owned copy of it
 * and prints that with the type name. Copies duplicate the message, and its memory comes from and
 * returns to cJBJNI, so the hooks registered there serve exceptions too.
 */
#include "beanport/cJBExcept.h"

#include <cstdio>
#include <cstring>

#include "beanport/Logger.h"
#include "beanport/cJBJNI.h"

namespace {
char* copyMessage(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t len = strlen(text);
    // One extra byte holds the terminator: a text of 5 characters asks for 6.
    char* copy = cJBJNI::allocateMemory(static_cast<int>(len + 1));
    if (copy == nullptr)
        return nullptr;
    copy[0] = '\0';
    strcat(copy, text);
    return copy;
}
}  // namespace

cJBExcept::cJBExcept() : m_message(nullptr) {}

cJBExcept::cJBExcept(const char* format, ...) : m_message(nullptr)
{
    va_list args;
    va_start(args, format);
    init(format, args);
    va_end(args);
}

cJBExcept::cJBExcept(const cJBExcept& other) : m_message(copyMessage(other.m_message)) {}

cJBExcept& cJBExcept::operator=(const cJBExcept& other)
{
    // Without this test, self-assignment would free the message and then copy from the freed
    // block.
    if (this == &other)
        return *this;
    if (m_message != nullptr) {
        cJBJNI::freeMemory(m_message);
        m_message = nullptr;
    }
    m_message = copyMessage(other.m_message);
    return *this;
}

cJBExcept::~cJBExcept()
{
    if (m_message != nullptr)
        cJBJNI::freeMemory(m_message);
}

const char* cJBExcept::getExceptionType() const { return "cJBExcept"; }

void cJBExcept::printException() const
{
    const char* type = getExceptionType();
    Logger::severe("EXCEPTION %s : %s\n", type ? type : "<null>", m_message ? m_message : "<null>");
}

void cJBExcept::init(const char* format, va_list args)
{
    char buffer[1024];
    buffer[0] = '\0';
    // A longer message is cut to the buffer.
    if (format != nullptr)
        vsnprintf(buffer, sizeof buffer, format, args);
    if (m_message != nullptr)
        cJBJNI::freeMemory(m_message);
    // If no memory is obtained this is null, which printException and the copying members accept.
    m_message = copyMessage(buffer);
    printException();
}

cJBExceptJavaException::cJBExceptJavaException(const char* format, ...) : cJBExcept()
{
    va_list args;
    va_start(args, format);
    // The base's variadic constructor cannot take a va_list, so the base starts empty and the
    // message is set here.
    init(format, args);
    va_end(args);
}

cJBExceptJavaException::cJBExceptJavaException(const cJBExceptJavaException& other) : cJBExcept(other) {}

cJBExceptJavaException::~cJBExceptJavaException() = default;

const char* cJBExceptJavaException::getExceptionType() const { return "cJBExceptJavaException"; }

cJBExceptJNIFailure::cJBExceptJNIFailure(const char* format, ...) : cJBExcept()
{
    va_list args;
    va_start(args, format);
    init(format, args);
    va_end(args);
}

cJBExceptJNIFailure::cJBExceptJNIFailure(const cJBExceptJNIFailure& other) : cJBExcept(other) {}

cJBExceptJNIFailure::~cJBExceptJNIFailure() = default;

const char* cJBExceptJNIFailure::getExceptionType() const { return "cJBExceptJNIFailure"; }
