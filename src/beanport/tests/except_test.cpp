/*
 * Checks the exception classes and the parts of the JNI layer that work without a virtual machine,
 * from message ownership and formatting to type names, class names, memory hooks and handler
 * registration. Tests that change process-wide state for good run inside EXPECT_EXIT, so the
 * change ends with the child process. There REQUIRE ends the child with status 1 on failure, and
 * the parent accepts only status 0. The handler test runs in the parent and puts the earlier
 * handler back itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "beanport/Logger.h"
#include "beanport/cJBExcept.h"
#include "beanport/cJBJNI.h"

namespace {
std::vector<std::string> g_lines;
void collect(char* line) { g_lines.emplace_back(line); }

int g_allocated;
int g_freed;
char* countingAllocate(int size)
{
    ++g_allocated;
    return new char[size];
}
void countingFree(char* block)
{
    // Null is not counted, so g_freed can be compared directly with g_allocated.
    if (block != nullptr)
        ++g_freed;
    delete[] block;
}

// A failed gtest assertion inside the child would not reach the parent, so the exit status carries
// the verdict instead.
#define REQUIRE(cond)                                                  \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "failed: %s line %d\n", #cond, __LINE__); \
            _exit(1);                                                  \
        }                                                              \
    } while (0)
}  // namespace

// Every exception logs one SEVERE line naming its most derived class; copies made
// while throwing do not log again. Runs in a child: the Logger stays for the process.
TEST(JBExcept, EachFailureLogsOneLineNamingItsClass)
{
    EXPECT_EXIT(
        {
            Logger::Instance(collect, Logger::SEVERE);
            {
                cJBExceptJNIFailure failure("%s", "NewStringUTF");
                REQUIRE(strcmp(failure.getErrorMessage(), "NewStringUTF") == 0);
                REQUIRE(strcmp(failure.getExceptionType(), "cJBExceptJNIFailure") == 0);
            }
            REQUIRE(g_lines.size() == 1 && g_lines[0] == "EXCEPTION cJBExceptJNIFailure : NewStringUTF\n");

            try {
                cJBExceptJavaException local("%s", "FindClass");
                throw local;
            } catch (const cJBExcept& e) {
                // The catch is by base reference, yet the name must still be that of the derived
                // class after the throw has copied the object.
                REQUIRE(strcmp(e.getExceptionType(), "cJBExceptJavaException") == 0);
                REQUIRE(strcmp(e.getErrorMessage(), "FindClass") == 0);
            }
            REQUIRE(g_lines.size() == 2 && g_lines[1] == "EXCEPTION cJBExceptJavaException : FindClass\n");

            assertEnv(nullptr, "FindClass");
            REQUIRE(g_lines.size() == 3 && g_lines[2] == "FindClass Error: env=(nil)\n");
            g_lines.pop_back();

            cJBExcept plain;
            REQUIRE(plain.getErrorMessage() == nullptr);
            plain.printException();
            REQUIRE(g_lines.size() == 3 && g_lines[2] == "EXCEPTION cJBExcept : <null>\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JBExcept, CopiesOwnTheirMessage)
{
    cJBExcept* source = new cJBExceptJNIFailure("%s", "GetFieldID");
    // The source is deleted before the copy is read, so the copy must hold its own text and not a
    // pointer into the source.
    cJBExcept copy(*source);
    delete source;
    ASSERT_NE(nullptr, copy.getErrorMessage());
    EXPECT_STREQ("GetFieldID", copy.getErrorMessage());

    cJBExcept assigned;
    assigned = copy;
    EXPECT_STREQ("GetFieldID", assigned.getErrorMessage());
    // Equal text at different addresses shows that assignment duplicated the buffer.
    EXPECT_NE(copy.getErrorMessage(), assigned.getErrorMessage());

    // The reference makes this a self-assignment; an operator that released its text before
    // copying would lose the message here.
    cJBExcept& self = assigned;
    assigned = self;
    EXPECT_STREQ("GetFieldID", assigned.getErrorMessage());

    // Assigning from an exception without a message must also drop the old text.
    cJBExcept empty;
    assigned = empty;
    EXPECT_EQ(nullptr, assigned.getErrorMessage());
    cJBExcept emptyCopy(empty);
    EXPECT_EQ(nullptr, emptyCopy.getErrorMessage());
}

TEST(JBExcept, FormatsArgumentsAndCutsLongMessages)
{
    // Only %s is replaced; the "=s" has no percent sign and stays as it is.
    cJBExceptJNIFailure field("%s objectID=s NULL", "getFieldID");
    EXPECT_STREQ("getFieldID objectID=s NULL", field.getErrorMessage());

    // Of 5000 characters 1023 remain, which with the terminator makes 1024 bytes.
    std::string big(5000, 'z');
    cJBExceptJavaException cut("%s", big.c_str());
    EXPECT_EQ(1023u, strlen(cut.getErrorMessage()));
}

TEST(JBJNI, TypeNames)
{
    // The index is the kind, so 1 to 7 have names while 0 and 8 fall just outside the range.
    const char* expected[] = {"*** unknown", "local", "global", "weakGlobal", "string",
                              "array",       "memory", "client", "*** unknown"};
    for (int kind = 0; kind <= 8; ++kind)
        EXPECT_STREQ(expected[kind], cJBJNI::getTypeName(kind)) << kind;
    EXPECT_STREQ("*** unknown", cJBJNI::getTypeName(-1));
}

TEST(JBJNI, QualifiedClassNames)
{
    struct Row {
        const char* in;
        const char* out;
    };
    // Dots become slashes while slashes and dollar signs stay, so "a.b/c.D$E" turns into
    // "a/b/c/D$E".
    for (Row r : {Row{"java.lang.Object", "java/lang/Object"}, Row{"java/lang/Object", "java/lang/Object"},
                  Row{"", ""}, Row{"a.b/c.D$E", "a/b/c/D$E"}}) {
        char buffer[64];
        cJBJNI::createFullyQualifiedClassname(r.in, buffer);
        EXPECT_STREQ(r.out, buffer);
    }
}

// Memory hooks cannot be removed once set, so this runs in a child.
TEST(JBJNI, MemoryHooksStayOnceSet)
{
    // Registering null after the counting hooks must leave them in place. The exception and its
    // copy then allocate and free one block each, which gives 2 and 2.
    EXPECT_EXIT(
        {
            cJBJNI::freeMemory(nullptr);
            char* plain = cJBJNI::allocateMemory(8);
            REQUIRE(plain != nullptr);
            cJBJNI::freeMemory(plain);

            cJBJNI::registerAllocateMemoryCB(countingAllocate);
            cJBJNI::registerFreeMemoryCB(countingFree);
            cJBJNI::registerAllocateMemoryCB(nullptr);
            cJBJNI::registerFreeMemoryCB(nullptr);
            {
                cJBExceptJNIFailure failure("%s", "Throw");
                cJBExceptJNIFailure copy(failure);
            }
            REQUIRE(g_allocated == 2 && g_freed == 2);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JBJNI, HandlerRegistration)
{
    struct Handler : cJBExceptionHandler {
        void handleException(void*) override {}
    } handler;
    cJBExceptionHandler* before = cJBJNI::m_exceptionHandler;
    // Registration returns the handler now in force, not the one it replaced, so passing null
    // returns null.
    EXPECT_EQ(&handler, cJBJNI::registerExceptionHandler(&handler));
    EXPECT_EQ(&handler, cJBJNI::m_exceptionHandler);
    EXPECT_EQ(nullptr, cJBJNI::registerExceptionHandler(nullptr));
    cJBJNI::registerExceptionHandler(before);
}
