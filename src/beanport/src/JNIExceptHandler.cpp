/*
 * Reports a Java throwable by handing it to a static method of DMLAccess. The handler unregisters
 * itself for that time and registers itself again afterwards, even when reporting fails, because
 * the outer catch lets no exception past.
 */
#include "beanport/JNIExceptHandler.h"

#include "beanport/JDMLDebug.h"
#include "beanport/VMThreadManager.h"
#include "beanport/cJBJNI.h"

cJBExceptionHandler* g_excHandler = new JNIExceptHandler();

void JNIExceptHandler::handleException(void* throwable)
{
    // A failure while reporting must not come back here.
    cJBJNI::registerExceptionHandler(nullptr);
    try {
        VMThreadManager threadManager;
        JNIEnv* env = threadManager.getJNIEnv();
        jclass access = cJBJNI::FindClass(env, "com/kem/jdml/DMLAccess", cJBJNI::LOCAL_REF, "handleException");
        try {
            jmethodID report =
                cJBJNI::GetStaticMethodID(env, access, "reportJNIExceptionInfo", "(Ljava/lang/Object;)V");
            jvalue args[1];
            args[0].l = static_cast<jobject>(throwable);
            cJBJNI::CallStaticVoidMethodA(env, access, report, "handleException", args);
        } catch (...) {
            // The class reference is deleted on both paths; the rethrow leaves the tracing to the
            // outer catch.
            cJBJNI::DeleteLocalRef(env, access, "handleException");
            throw;
        }
        cJBJNI::DeleteLocalRef(env, access, "handleException");
    } catch (...) {
        JDMLDebug::printDebug(1, "### caught ... during handleException \n");
    }
    cJBJNI::registerExceptionHandler(this);
}
