// Reports each Java exception the checked JNI layer meets to the Java side,
// through the static DMLAccess.reportJNIExceptionInfo.
#pragma once

#include "beanport/cJBExcept.h"

class JNIExceptHandler : public cJBExceptionHandler {
public:
    void handleException(void* throwable) override;
};

// Created when the library is loaded; registered by nInitializeJDML.
extern cJBExceptionHandler* g_excHandler;
