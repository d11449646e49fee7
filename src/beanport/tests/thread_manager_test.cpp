// The thread manager and the virtual machine pointer against fake JNI tables,
// for the paths a real virtual machine does not take on demand.
#include <gtest/gtest.h>

#include "beanport/VMThreadManager.h"

namespace {

// Never dereferenced; it only has to differ from null, so that a pointer kept after a failed
// lookup shows up in the comparison with nullptr.
JavaVM* const kGarbage = reinterpret_cast<JavaVM*>(0x1234);

// Writes a pointer and still reports failure, so code that judged the lookup by the pointer alone,
// without the return code, would be caught.
jint JNICALL failingGetJavaVM(JNIEnv*, JavaVM** vm)
{
    *vm = kGarbage;
    return JNI_ERR;
}

// Rows fill this by position as FakeVM{getEnv, attach, 0, 0}, so the field order matters.
struct FakeVM {
    jint getEnvResult = JNI_EDETACHED;
    jint attachResult = JNI_OK;
    int attaches = 0;
    int detaches = 0;
};
FakeVM g_fake;
JNIEnv_ g_fakeEnv{};

jint JNICALL fakeGetEnv(JavaVM*, void** env, jint version)
{
    EXPECT_EQ(JNI_VERSION_1_2, version);
    *env = g_fake.getEnvResult == JNI_OK ? &g_fakeEnv : nullptr;
    return g_fake.getEnvResult;
}

jint JNICALL fakeAttach(JavaVM*, void** env, void* args)
{
    EXPECT_EQ(nullptr, args);
    ++g_fake.attaches;
    *env = g_fake.attachResult == JNI_OK ? &g_fakeEnv : nullptr;
    return g_fake.attachResult;
}

jint JNICALL fakeDetach(JavaVM*)
{
    ++g_fake.detaches;
    return JNI_OK;
}

class ThreadManager : public ::testing::Test {
protected:
    // g_pJVM and g_fake outlive a single test, so the pointer is saved for TearDown and the
    // counters start again from zero.
    void SetUp() override
    {
        saved_ = VMThreadManager::g_pJVM;
        table_.GetEnv = fakeGetEnv;
        table_.AttachCurrentThread = fakeAttach;
        table_.DetachCurrentThread = fakeDetach;
        vm_.functions = &table_;
        g_fake = FakeVM{};
    }
    void TearDown() override { VMThreadManager::g_pJVM = saved_; }

    JavaVM* saved_ = nullptr;
    JNIInvokeInterface_ table_{};
    JavaVM vm_{};
};

}  // namespace

TEST_F(ThreadManager, FailedLookupOfTheVirtualMachineLeavesTheBinderEmpty)
{
    VMThreadManager::g_pJVM = nullptr;
    JNINativeInterface_ functions{};
    functions.GetJavaVM = failingGetJavaVM;
    JNIEnv_ env{};
    env.functions = &functions;

    testing::internal::CaptureStdout();
    VMThreadManager::initJVMPointer(&env);
    EXPECT_EQ("TODO: Fatal exception initializing the JVM pointer", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, VMThreadManager::getJVMPointer());

    // Without a pointer a manager makes no call and yields no environment.
    VMThreadManager manager;
    EXPECT_EQ(nullptr, manager.getJNIEnv());
}

TEST_F(ThreadManager, AttachesAndDetachesOnlyWhatItAttachedItself)
{
    struct Row {
        const char* what;
        jint getEnv;
        jint attach;
        bool envExpected;
        int attaches;
        int detaches;
    };
    const Row rows[] = {
        {"thread already attached", JNI_OK, JNI_OK, true, 0, 0},
        {"unknown thread", JNI_EDETACHED, JNI_OK, true, 1, 1},
        {"attachment refused", JNI_EDETACHED, JNI_ERR, false, 1, 0},
    };
    VMThreadManager::g_pJVM = &vm_;
    for (const Row& r : rows) {
        // Each row starts with fresh counters; otherwise the attach of one row would be counted in
        // the next.
        g_fake = FakeVM{r.getEnv, r.attach, 0, 0};
        {
            // The manager lives only in this inner block. Its destructor has run by the time the
            // totals are compared, while the check inside the block shows that nothing is detached
            // earlier. For the refused row GetEnv gives JNI_EDETACHED and the attach gives
            // JNI_ERR: one attach is counted, no environment comes back and no detach may follow.
            VMThreadManager manager;
            EXPECT_EQ(r.envExpected, manager.getJNIEnv() != nullptr) << r.what;
            EXPECT_EQ(r.getEnv == JNI_OK, manager.wasAlreadyAttached()) << r.what;
            EXPECT_EQ(0, g_fake.detaches) << r.what;
        }
        EXPECT_EQ(r.attaches, g_fake.attaches) << r.what;
        EXPECT_EQ(r.detaches, g_fake.detaches) << r.what;
    }
}
