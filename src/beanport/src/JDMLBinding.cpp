// Library start: trace level, virtual machine pointer, exception handler and the
// cache of Java classes and method identifiers.
#include "beanport/JDMLCache.h"
#include "beanport/JDMLDebug.h"
#include "beanport/JNIExceptHandler.h"
#include "beanport/VMThreadManager.h"
#include "beanport/cJBJNI.h"

#include "com_kem_jdml_DMLAccess.h"

// Each list is expanded twice, here into the null-initialised globals and further down into table
// rows. A name added to JDML_CLASSES or JDML_METHODS thus gets its variable and its lookup row
// together.
#define JDML_DEFINE_CLASS(name, jniName) jclass g_clazz_##name = nullptr;
#define JDML_DEFINE_IMID(cls, method, sig) jmethodID g_mID_##cls##_##method = nullptr;
#define JDML_DEFINE_SMID(cls, method, sig) jmethodID g_smID_##cls##_##method = nullptr;
JDML_CLASSES(JDML_DEFINE_CLASS)
JDML_METHODS(JDML_DEFINE_IMID, JDML_DEFINE_SMID)

#define JDML_CLASS_ROW(name, jniName) {"g_clazz_" #name, jniName, &g_clazz_##name},
#define JDML_IMID_ROW(cls, method, sig) \
    {"g_mID_" #cls "_" #method, &g_clazz_##cls, #method, sig, false, &g_mID_##cls##_##method},
#define JDML_SMID_ROW(cls, method, sig) \
    {"g_smID_" #cls "_" #method, &g_clazz_##cls, #method, sig, true, &g_smID_##cls##_##method},

const JDMLClassEntry g_jdmlClassTable[] = {JDML_CLASSES(JDML_CLASS_ROW)};
const int g_jdmlClassCount = sizeof g_jdmlClassTable / sizeof g_jdmlClassTable[0];
const JDMLMethodEntry g_jdmlMethodTable[] = {JDML_METHODS(JDML_IMID_ROW, JDML_SMID_ROW)};
const int g_jdmlMethodCount = sizeof g_jdmlMethodTable / sizeof g_jdmlMethodTable[0];

// The two counts are pinned on purpose: adding or dropping a list entry stops the build until the
// number here is changed as well.
static_assert(sizeof g_jdmlClassTable / sizeof g_jdmlClassTable[0] == 12);
static_assert(sizeof g_jdmlMethodTable / sizeof g_jdmlMethodTable[0] == 54);

JNIEXPORT jint JNICALL Java_com_kem_jdml_DMLAccess_nInitializeJDML(JNIEnv* env, jclass, jint logLevel)
{
    static const char TRACE[] = "DMLAccess::nInitializeJDML";
    // Traced before the new level is set, so the old threshold decides: at the initial 0, a level
    // 1 line is dropped, while the exit line already follows logLevel.
    JDMLDebug::printDebug(1, "  >%s\n", TRACE);
    JDMLDebug::setLogLevel(logLevel);
    try {
        VMThreadManager::initJVMPointer(env);
        VMThreadManager threadManager;
        JNIEnv* jenv = threadManager.getJNIEnv();
        if (jenv == nullptr)
            jenv = env;

        JDMLDebug::printDebug(3, "  -%s g_excHandler=%p\n", TRACE, static_cast<void*>(g_excHandler));
        if (g_excHandler != nullptr)
            cJBJNI::registerExceptionHandler(g_excHandler);

        // The first failing lookup ends the cache fill; later entries keep what they held.
        for (const JDMLClassEntry& entry : g_jdmlClassTable) {
            // A global reference is needed because the cached class is used by later native calls,
            // when a local one would be gone.
            jclass clazz = cJBJNI::FindClass(jenv, entry.jniName, cJBJNI::GLOBAL_REF, TRACE);
            *entry.slot = clazz;
            JDMLDebug::printDebug(3, "  -%s %s=%p\n", TRACE, entry.globalName, static_cast<void*>(clazz));
        }
        // Must run after the class loop: entry.clazz points at the class global, and its value is
        // read only here.
        for (const JDMLMethodEntry& entry : g_jdmlMethodTable) {
            jmethodID mid = entry.isStatic
                                ? cJBJNI::GetStaticMethodID(jenv, *entry.clazz, entry.method, entry.signature)
                                : cJBJNI::GetMethodID(jenv, *entry.clazz, entry.method, entry.signature);
            *entry.slot = mid;
            JDMLDebug::printDebug(3, " %s=%p\n", entry.globalName, static_cast<void*>(mid));
        }
    } catch (...) {
        // This overload takes no level, so the line appears even at level 0. Control then goes on
        // to the normal exit and returns 0.
        JDMLDebug::printDebug("  -%s caught ... (cleanup)\n", TRACE);
    }
    JDMLDebug::printDebug(1, "  <%s return %d\n", TRACE, 0);
    return 0;
}
