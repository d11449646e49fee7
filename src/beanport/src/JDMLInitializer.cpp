// The Java initialiser turned into devlink's initialisation block.
#include <new>

#include "JDMLNativeSupport.h"
#include "beanport/JDMLAccess.h"
#include "beanport/JDMLCache.h"

namespace {

const char TRACE[] = "DMLAccess::createInitializerStructure";

// The copy comes from new[], so whoever takes it must release it with delete[]. The text must not
// be null, as strlen reads it; "abc" takes 4 bytes with its terminator. Running out of memory
// gives null, not an exception.
char* copyText(const char* text)
{
    size_t length = strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr)
        memcpy(copy, text, length + 1);
    return copy;
}

// The text a getter returns, copied; null when it returned null.
char* callTextGetter(JNIEnv* env, jobject initializer, const char* name)
{
    jmethodID mid = cJBJNI::GetMethodID(env, g_clazz_IDMLInitializer, name, "()Ljava/lang/String;");
    jdml::LocalRef<jstring> str(
        env, static_cast<jstring>(cJBJNI::CallObjectMethodA(env, initializer, mid, cJBJNI::LOCAL_REF, TRACE, nullptr)),
        TRACE);
    // Destroyed before str, in reverse order of declaration, so the characters are given back
    // while the string reference is still valid.
    jdml::UTFChars chars(env, str.get(), TRACE);
    if (chars.get() == nullptr)
        return nullptr;
    char* copy = copyText(chars.get());
    // Returning null here would look like a getter that returned null, so a failed allocation
    // throws instead.
    if (copy == nullptr)
        throw cJBExcept("%s: no memory for %s", TRACE, name);
    return copy;
}

// The count is the number of slots filled, which may be smaller than the array; a null array is
// accepted.
void freeArguments(char** argv, int count)
{
    if (argv == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        delete[] argv[i];
    delete[] argv;
}

// The array is built locally and handed to the block only when complete, so the block gets the
// whole argument list or none of it.
void copyArguments(JNIEnv* env, jobject initializer, ZOL_DML_INIT_DATA* block)
{
    jmethodID numArgs = cJBJNI::GetMethodID(env, g_clazz_IDMLInitializer, "getNumArgs", "()I");
    jint count = cJBJNI::CallIntMethodA(env, initializer, numArgs, TRACE, nullptr);
    if (count <= 0)
        return;
    char** argv = new (std::nothrow) char*[count]();
    if (argv == nullptr)
        return;
    int stored = 0;
    try {
        jmethodID getArg = cJBJNI::GetMethodID(env, g_clazz_IDMLInitializer, "getArg", "(I)Ljava/lang/String;");
        for (jint i = 0; i < count; ++i) {
            jvalue index;
            index.i = i;
            jobject value = cJBJNI::CallObjectMethodA(env, initializer, getArg, cJBJNI::LOCAL_REF, TRACE, &index);
            jdml::LocalRef<jstring> arg(env, static_cast<jstring>(value), TRACE);
            jdml::UTFChars chars(env, arg.get(), TRACE);
            if (chars.get() == nullptr)
                continue;
            char* copy = copyText(chars.get());
            if (copy == nullptr)
                throw cJBExcept("%s: no memory for an argument", TRACE);
            // Null arguments are skipped without leaving a gap: "-a", null, "-b" ends with stored
            // 2 and "-b" in argv[1].
            argv[stored++] = copy;
        }
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... (arguments dropped)\n", TRACE);
        freeArguments(argv, stored);
        return;
    }
    block->zol_argc = stored;
    block->zol_argv = argv;
    block->options |= DML_INIT_OPT_CLARGS;
}

}  // namespace

// Each option bit is set together with its field, and a getter that returns null leaves both
// untouched. An exception skips the remaining steps but keeps the fields already filled. The block
// owns the copies until releaseInitializerStructure.
void createInitializerStructure(JNIEnv* env, jobject initializer, ZOL_DML_INIT_DATA* block)
{
    try {
        if (char* arch = callTextGetter(env, initializer, "getArch")) {
            block->ops_arch = arch;
            block->options |= DML_INIT_OPT_OPS_ARCH;
            JDMLDebug::printDebug(2, "  -%s init->ops_arch=%s\n", TRACE, arch);
        }
        if (char* client = callTextGetter(env, initializer, "getZOLBinDirectory")) {
            block->szPathZOLClient = client;
            block->options |= DML_INIT_OPT_PATH_ZOLCLIENT;
            JDMLDebug::printDebug(2, "  -%s int->szPathZOLClient=%s\n", TRACE, client);
        }
        if (char* ops = callTextGetter(env, initializer, "getZOLOPSDirectory")) {
            block->szPathZOLOPS = ops;
            block->options |= DML_INIT_OPT_PATH_ZOLOPS;
            JDMLDebug::printDebug(2, "  -%s int->szPathOPS=%s\n", TRACE, ops);
        }
        if (char* bml = callTextGetter(env, initializer, "getBMLBinDirectory")) {
            block->szPathBML = bml;
            block->options |= DML_INIT_OPT_PATH_BML;
            JDMLDebug::printDebug(2, "  -%s int->szPathBML=%s\n", TRACE, bml);
        }
        copyArguments(env, initializer, block);
    } catch (...) {
        JDMLDebug::printDebug("  -%s caught ... (DML Create setup)\n", TRACE);
    }
}

// Fields never filled must be null, which delete[] ignores. Clearing the block at the end makes a
// second call free nothing.
void releaseInitializerStructure(ZOL_DML_INIT_DATA* block)
{
    delete[] static_cast<char*>(block->ops_arch);
    delete[] block->szPathZOLClient;
    delete[] block->szPathZOLOPS;
    delete[] block->szPathBML;
    freeArguments(block->zol_argv, block->zol_argc);
    *block = ZOL_DML_INIT_DATA{};
}
