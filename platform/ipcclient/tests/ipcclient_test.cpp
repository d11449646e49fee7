#include "ipcclient/ipcclient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string unique_name(const char *tag) {
    static int n = 0;
    return std::string("ipcclient_test_") + tag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++n);
}

struct Segment {
    ZOL_IPCCLIENT_SHM_HANDLE h{};
    ZOL_IPCCLIENT_ERRSTATE err{};
    std::string name;
    explicit Segment(std::string n) : name(std::move(n)) {}
    ~Segment() {
        if (h.data) ZOL_IPCClientShmFreeSegment(&h, 1, &err);
        std::string path = "/dev/shm/" + name;
        unlink(path.c_str());
    }
};

TEST(IpcClientShm, CreateThenAttachSeesSameBytesAndPrivateMode) {
    Segment a(unique_name("share"));
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 4096, 1, &a.h, &a.err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_NONE, a.err.errcode);
    ASSERT_NE(nullptr, a.h.data);
    EXPECT_EQ(4096u, a.h.size);
    // A fresh segment is zero-filled.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(0, static_cast<unsigned char *>(a.h.data)[i]);

    struct stat st;
    ASSERT_EQ(0, stat(("/dev/shm/" + a.name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    ZOL_IPCCLIENT_SHM_HANDLE b{};
    ZOL_IPCCLIENT_ERRSTATE err{};
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 1000, 0, &b, &err));
    EXPECT_EQ(1000u, b.size);
    std::memcpy(a.h.data, "hello", 6);
    EXPECT_STREQ("hello", static_cast<char *>(b.data));
    EXPECT_NE(0, ZOL_IPCClientShmFreeSegment(&b, 0, &err));
    EXPECT_EQ(nullptr, b.data);
}

TEST(IpcClientShm, ChildProcessWritesParentReads) {
    Segment a(unique_name("fork"));
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 64, 1, &a.h, &a.err));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ZOL_IPCCLIENT_SHM_HANDLE h{};
        ZOL_IPCCLIENT_ERRSTATE e{};
        if (!ZOL_IPCClientShmGetSegment(a.name.c_str(), 64, 0, &h, &e)) _exit(1);
        std::strcpy(static_cast<char *>(h.data), "from child");
        _exit(ZOL_IPCClientShmFreeSegment(&h, 0, &e) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_STREQ("from child", static_cast<char *>(a.h.data));
}

TEST(IpcClientShm, FailuresCarryCodeAndErrno) {
    Segment a(unique_name("errors"));
    ZOL_IPCCLIENT_SHM_HANDLE h{};
    ZOL_IPCCLIENT_ERRSTATE err{};

    // Attaching to a name nobody created.
    EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 100, 0, &h, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_MAP, err.errcode);
    EXPECT_EQ(ENOENT, err.syscode);
    EXPECT_EQ(nullptr, h.data);

    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 100, 1, &a.h, &a.err));

    // Exclusive create of a taken name.
    EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 100, 1, &h, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_CREATE, err.errcode);
    EXPECT_EQ(EEXIST, err.syscode);
    // The failed create must not have removed the owner's segment.
    struct stat st;
    EXPECT_EQ(0, stat(("/dev/shm/" + a.name).c_str(), &st));

    // Attaching with a larger size than the segment really has.
    EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 101, 0, &h, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_MAP, err.errcode);
    EXPECT_EQ(ERANGE, err.syscode);

    struct Bad {
        const char *name;
        uint64_t size;
    } bad[] = {{nullptr, 10}, {"", 10}, {"a/b", 10}, {"ok_name", 0}};
    for (const Bad &b : bad) {
        for (int create = 0; create <= 1; ++create) {
            EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(b.name, b.size, create, &h, &err));
            EXPECT_EQ(create ? ZOL_IPCCLIENT_ERR_CREATE : ZOL_IPCCLIENT_ERR_MAP, err.errcode);
            EXPECT_EQ(EINVAL, err.syscode);
        }
    }
    std::string too_long(300, 'x');
    EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(too_long.c_str(), 10, 1, &h, &err));

    // Freeing a handle that maps nothing.
    ZOL_IPCCLIENT_SHM_HANDLE empty{};
    EXPECT_EQ(0, ZOL_IPCClientShmFreeSegment(&empty, 1, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_UNMAP, err.errcode);
    EXPECT_EQ(0, ZOL_IPCClientShmFreeSegment(nullptr, 1, &err));
}

TEST(IpcClientShm, DestroyRemovesKeepLeaves) {
    Segment a(unique_name("destroy"));
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 32, 1, &a.h, &a.err));
    static_cast<char *>(a.h.data)[0] = 'k';
    ASSERT_NE(0, ZOL_IPCClientShmFreeSegment(&a.h, 0, &a.err));

    ZOL_IPCCLIENT_SHM_HANDLE h{};
    ZOL_IPCCLIENT_ERRSTATE err{};
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 32, 0, &h, &err));
    EXPECT_EQ('k', static_cast<char *>(h.data)[0]);
    ASSERT_NE(0, ZOL_IPCClientShmFreeSegment(&h, 1, &err));

    EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 32, 0, &h, &err));
    EXPECT_EQ(ENOENT, err.syscode);

    // Destroying a second time: unmapped fine, unlink fails.
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 32, 1, &h, &err));
    ZOL_IPCCLIENT_SHM_HANDLE copy = h;
    ASSERT_NE(0, ZOL_IPCClientShmFreeSegment(&h, 1, &err));
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(("other_" + a.name).c_str(), 32, 1, &h, &err));
    copy.data = h.data;  // a valid mapping, but its name is already gone
    copy.size = h.size;
    EXPECT_EQ(0, ZOL_IPCClientShmFreeSegment(&copy, 1, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_UNLINK, err.errcode);
    EXPECT_EQ(ENOENT, err.syscode);
    shm_unlink(h.name);
}

TEST(IpcClientShm, SegmentOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a segment to another user";
    Segment a(unique_name("owner"));
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 32, 1, &a.h, &a.err));
    ASSERT_EQ(0, chown(("/dev/shm/" + a.name).c_str(), 65534, 65534));
    ZOL_IPCCLIENT_SHM_HANDLE h{};
    ZOL_IPCCLIENT_ERRSTATE err{};
    EXPECT_EQ(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), 32, 0, &h, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_MAP, err.errcode);
    EXPECT_EQ(EACCES, err.syscode);
}

}  // namespace

// Writes through the file land in every mapping of the segment, and only in
// the file that was mapped.
TEST(IpcClientShm, WriteThroughTheFileReachesTheMappingsOfThatSegmentOnly) {
    Segment a(unique_name("write"));
    const uint64_t size = 3 * 4096 + 100;
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), size, 1, &a.h, &a.err));
    ZOL_IPCCLIENT_SHM_HANDLE b{};
    ZOL_IPCCLIENT_ERRSTATE err{};
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), size, 0, &b, &err));
    std::string bytes(2 * 4096 + 7, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    ASSERT_NE(0, ZOL_IPCClientShmWrite(&a.h, 176, bytes.data(), bytes.size(), &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_NONE, err.errcode);
    for (void *m : {a.h.data, b.data}) {
        const auto *p = static_cast<const unsigned char *>(m);
        EXPECT_EQ(0, std::memcmp(p + 176, bytes.data(), bytes.size()));
        EXPECT_EQ(0, p[175]);
        EXPECT_EQ(0, p[176 + bytes.size()]);
    }
    // Up to the end of the mapping, and not a byte beyond.
    EXPECT_NE(0, ZOL_IPCClientShmWrite(&a.h, size - 5, "tail!", 5, &err));
    EXPECT_EQ(0, std::memcmp(static_cast<char *>(b.data) + size - 5, "tail!", 5));
    EXPECT_EQ(0, ZOL_IPCClientShmWrite(&a.h, size - 4, "tail!", 5, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_MAP, err.errcode);
    EXPECT_EQ(EINVAL, err.syscode);

    // The name now leads to another segment: that one is not written.
    ASSERT_EQ(0, shm_unlink(("/" + a.name).c_str()));
    Segment c(a.name);
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(c.name.c_str(), size, 1, &c.h, &c.err));
    EXPECT_EQ(0, ZOL_IPCClientShmWrite(&a.h, 176, "x", 1, &err));
    EXPECT_EQ(ESTALE, err.syscode);
    EXPECT_EQ(0, static_cast<unsigned char *>(c.h.data)[176]);
    EXPECT_EQ(bytes[0], static_cast<char *>(b.data)[176]);
    // An unmapped handle writes nothing.
    EXPECT_NE(0, ZOL_IPCClientShmFreeSegment(&b, 0, &err));
    EXPECT_EQ(0, ZOL_IPCClientShmWrite(&b, 0, "x", 1, &err));
}

// A large mapping is taken down behind the caller's back: the name goes at
// once, the mapping soon after.
TEST(IpcClientShm, LargeSegmentsAreRemovedAtOnceAndUnmappedSoonAfter) {
    const uint64_t size = 32u << 20;
    Segment a(unique_name("large"));
    ASSERT_NE(0, ZOL_IPCClientShmGetSegment(a.name.c_str(), size, 1, &a.h, &a.err));
    static_cast<char *>(a.h.data)[size - 1] = 'x';
    const auto mapped = [](const void *p) {
        return msync(const_cast<void *>(p), 4096, MS_ASYNC) == 0;  // ENOMEM once unmapped
    };
    void *at = a.h.data;
    ASSERT_NE(0, ZOL_IPCClientShmFreeSegment(&a.h, 1, &a.err));
    EXPECT_EQ(nullptr, a.h.data);
    struct stat st;
    EXPECT_NE(0, stat(("/dev/shm/" + a.name).c_str(), &st));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !mapped(at);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);

    // A handle that does not hold a mapping's start is refused, large or not.
    ZOL_IPCCLIENT_SHM_HANDLE bad{};
    bad.data = static_cast<char *>(at) + 1;
    bad.size = size;
    ZOL_IPCCLIENT_ERRSTATE err{};
    EXPECT_EQ(0, ZOL_IPCClientShmFreeSegment(&bad, 0, &err));
    EXPECT_EQ(ZOL_IPCCLIENT_ERR_UNMAP, err.errcode);
    EXPECT_EQ(EINVAL, err.syscode);
}
