// The C interface of the client build, across processes.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "globalmem.h"
#include "test_vars.h"
#include "varpool/gmem.h"

namespace {

// Drives the ZOL_GMEM calls from the parent, from forked children and from threads, and checks the
// values, statuses, error texts and shared-memory objects they leave. The fixture initialises the
// registry, notes the names a test creates and unlinks them at the end. InChild gives a forked
// process an empty registry, so what it reads has to come through the segment; a few tests ask the
// registry object directly for its listing or a reset. Names combine the process id with an atomic
// counter, which keeps processes and threads apart even when they pass the same tag.
std::string UniqueName(const char *tag) {
    static std::atomic<int> n{0};
    return std::string("_GMEM$") + tag + "$" + std::to_string(getpid()) + "$" + std::to_string(++n);
}

// Linux shows POSIX shared memory as files under /dev/shm, so stat tests the name alone. A segment
// that is unlinked but still mapped counts as gone.
bool ShmExists(const std::string &name) {
    struct stat st;
    return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// Runs fn in a child process with a registry of its own; the child's exit code is fn's result.
int InChild(const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
        // fork copies the parent's registry, so it is dropped and a new one started; fn must map a
        // segment itself before using it. Release leaves the shared-memory names in place, so the
        // parent's segments survive this.
        ZOL_GMEM_Release();
        ZOL_GMEM_Initialize(nullptr);
        int rc = fn();
        ZOL_GMEM_Release();
        // _exit skips the exit handlers and the stdio buffers copied from the parent, and keeps
        // the child from going on with the rest of the test run.
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal becomes 100 plus its number, so signal 11 gives 111, well clear of the
    // small step codes the callbacks return. A failed EXPECT inside the child would be recorded in
    // the child's memory and lost, which is why callbacks report through this number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class GmemApi : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_EQ(0, ZOL_GMEM_Initialize(nullptr)); }
    // Unmapping has to come before Release, which forgets the segments without destroying them.
    // The extra shm_unlink catches names that are no longer registered or were made with shm_open;
    // both results are ignored because many tests have removed the name already.
    void TearDown() override {
        for (const std::string &n : created_) {
            ZOL_GMEM_UnmapSegment(n.c_str(), 1);
            shm_unlink(("/" + n).c_str());
        }
        ZOL_GMEM_Release();
    }
    // size counts the data area without the 192-byte header. The name is recorded before the
    // mapping is tried, so teardown also covers a failed attempt. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value.
    std::string Map(const char *tag, uint64_t size, int lock = 0, int hidden = 0) {
        std::string n = UniqueName(tag);
        created_.push_back(n);
        EXPECT_EQ(0, ZOL_GMEM_MapSegment(n.c_str(), size, lock, hidden)) << ZOL_GMEM_GetLastError();
        return n;
    }
    std::vector<std::string> created_;
};

std::vector<std::string> InfoLines(int verbose);

TEST_F(GmemApi, ChildWritesEveryKindParentReads) {
    std::vector<TestVarPtr> vars;
    vars.push_back(MakeScalar<int16_t>(2, -5));
    vars.push_back(MakeScalar<std::array<double, 2>>(9, {1.0, -1.0}));
    vars.push_back(MakeString("across processes"));
    vars.push_back(MakeTypedArray<float>(4, {2, 3}, {1, 2, 3, 4, 5, 6}));
    vars.push_back(MakeStringArray({3}, {"ab", "", "c"}));
    ZOL_VARIABLE undef{};
    const std::string name = Map("xchg", 1024);
    // The same segment takes each value in turn, so a write also has to replace whatever a
    // different kind left in the header and the data area.
    for (const auto &v : vars) {
        ASSERT_EQ(0, InChild([&] {
            // A distinct code for each step tells from the exit status whether mapping, writing or
            // unmapping failed.
            if (ZOL_GMEM_MapSegment(name.c_str(), 1024, 0, 0) != 0) return 1;
            if (ZOL_GMEM_WriteVar(name.c_str(), &v->v, 0, 0, nullptr) != 0) return 2;
            return ZOL_GMEM_UnmapSegment(name.c_str(), 0) == 0 ? 0 : 3;
        }));
        ZOL_GMEM_ERROR_STATE err{};
        ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
        ASSERT_NE(nullptr, r) << ZOL_GMEM_GetLastError();
        EXPECT_EQ(0, err.status);
        EXPECT_EQ(Canonical(&v->v), Canonical(r));
    }
    // And the other way: the parent writes, the child checks what it reads.
    auto v = MakeStringArray({2}, {"to", "child"});
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &v->v, 0, 0, nullptr));
    const std::string expected = Canonical(&v->v);
    // expected is computed before the fork, so the child compares its own read with a copy of the
    // parent's text.
    EXPECT_EQ(0, InChild([&] {
        if (ZOL_GMEM_MapSegment(name.c_str(), 1024, 0, 0) != 0) return 1;
        ZOL_GMEM_ERROR_STATE err{};
        ZOL_VARIABLE *r = ZOL_GMEM_GetTempVar(name.c_str(), &err);
        return r && Canonical(r) == expected ? 0 : 2;
    }));
    // The zeroed variable has type 0. Writing it succeeds and replaces the string array, and the
    // read returns a real variable of type 0, not null.
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &undef, 0, 0, nullptr));
    ZOL_GMEM_ERROR_STATE err{};
    ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 1, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->type);
}

// Arrays of a megabyte and more go into the segment through its file, the
// largest through the mapping in parallel parts; when the name is gone or leads
// to another segment, they still land in the mapped one, byte for byte.
TEST_F(GmemApi, LargeArraysLandInTheMappedSegmentWhateverItsNameNowLeadsTo) {
    // The sizes are 2097155 and 17825797 bytes. The odd tails of 3 and 5 bytes keep the copies
    // from ending on a page or word boundary.
    for (const size_t n : {(2u << 20) + 3, (17u << 20) + 5}) {
        SCOPED_TRACE(n);
        // One byte in front: the source is not aligned.
        std::vector<unsigned char> buffer(n + 1);
        const auto fill = [&](unsigned salt) {
            // 131 is odd, so i * 131 repeats every 256 bytes and would make every page alike;
            // adding i / 4096 makes neighbouring pages differ, so a part copied to the next page's
            // place is noticed. A new salt changes every byte, so data left from the previous
            // write cannot pass.
            for (size_t i = 0; i < n; ++i) buffer[i + 1] = static_cast<unsigned char>(i * 131 + i / 4096 + salt);
            auto v = MakeArray(1, {static_cast<int64_t>(n)}, {}, 1);
            // The descriptor points into buffer, which must therefore outlive v. A later fill
            // rewrites the same bytes and so also changes what an earlier v describes.
            v->arr.data = buffer.data() + 1;
            return v;
        };
        const std::string name = Map("large", n + 100);
        // Reads without a copy, so the bytes compared are those in the mapping. The length is
        // checked before memcmp, which would otherwise run past a shorter array.
        const auto readsBack = [&] {
            ZOL_GMEM_ERROR_STATE err{};
            ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 1, &err);
            return r && err.status == 0 && r->value.arr && static_cast<size_t>(r->value.arr->arr_len) == n &&
                   std::memcmp(r->value.arr->data, buffer.data() + 1, n) == 0;
        };
        auto big = fill(0);
        ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &big->v, 0, 0, nullptr)) << ZOL_GMEM_GetLastError();
        EXPECT_TRUE(readsBack());
        // The child attaches by name and compares with its forked copy of buffer, which shows that
        // the bytes reached the shared object and not just the parent's view.
        EXPECT_EQ(0, InChild([&] {
            if (ZOL_GMEM_MapSegment(name.c_str(), n + 100, 0, 0) != 0) return 1;
            ZOL_GMEM_ERROR_STATE err{};
            ZOL_VARIABLE *r = ZOL_GMEM_GetTempVar(name.c_str(), &err);
            return r && std::memcmp(r->value.arr->data, buffer.data() + 1, n) == 0 ? 0 : 2;
        }));

        // The name is gone: written through the mapping.
        ASSERT_EQ(0, shm_unlink(("/" + name).c_str()));
        // Unlinking removes the name, while the parent's mapping stays valid; the write has to
        // succeed without a file to open.
        big = fill(1);
        ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &big->v, 0, 0, nullptr)) << ZOL_GMEM_GetLastError();
        EXPECT_TRUE(readsBack());

        // The name leads to another segment now: that one stays untouched.
        const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // n + 292 is the n + 100 bytes of data plus the 192-byte header, the same size as the
        // mapped segment, so size alone cannot tell the two objects apart.
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(n + 292)));
        big = fill(2);
        ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &big->v, 0, 0, nullptr)) << ZOL_GMEM_GetLastError();
        EXPECT_TRUE(readsBack());
        struct stat st;
        ASSERT_EQ(0, fstat(fd, &st));
        // st_blocks counts units of 512 bytes, so 8 allows 4096 bytes. ftruncate reserves no pages
        // by itself, while the smaller array written here by mistake would take over 4000 blocks.
        EXPECT_LE(st.st_blocks, 8);  // nothing was written into it
        close(fd);
    }
}

// The parent creates the segment with lock and hidden set; the child passes 0 for both and must
// still see them, so the flags stored in the header win over the arguments.
TEST_F(GmemApi, SecondProcessAdoptsHiddenAndLockFromHeader) {
    const std::string name = Map("attr", 64, 1, 1);
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(0, InChild([&] {
        if (ZOL_GMEM_MapSegment(name.c_str(), 64, 0, 0) != 0) return 1;
        std::vector<std::string> shortLines = InfoLines(0);
        std::vector<std::string> verbose = InfoLines(1);
        if (!shortLines.empty()) return 2;  // hidden
        if (verbose.size() != 1) return 3;
        std::string upper = name;
        for (char &c : upper) c = static_cast<char>(toupper(c));
        // The dash marks hidden and the x marks lock protection. 64 is the data size and 256 adds
        // the 192-byte header; nothing was written yet, hence the undefined value.
        const std::string want = "0 [-x] " + upper + "   64   256  <0: Success> <Undefined>";
        return verbose[0] == want ? 0 : 4;
    }));
}

// Copies the lines into strings and frees nothing. A null result gives an empty list, whatever
// count says.
std::vector<std::string> InfoLines(int verbose) {
    // The registry's listing, as the interpreter routine prints it.
    int count = 0;
    char **lines = gmem.Info(&count, verbose);
    std::vector<std::string> out;
    for (int i = 0; lines && i < count; ++i) out.push_back(lines[i]);
    return out;
}

TEST_F(GmemApi, StatusesAndTextsThroughTheInterface) {
    const std::string name = Map("status", 16);
    ZOL_GMEM_ERROR_STATE err{};

    // Type 10 is refused with status -2, and the failure is stored in the segment: the read that
    // follows still returns a variable, carrying the refused type, with the status in err and a
    // text of its own.
    auto ptr = MakeScalar<uint32_t>(10, 3);
    EXPECT_EQ(-1, ZOL_GMEM_WriteVar(name.c_str(), &ptr->v, 0, 0, &err));
    EXPECT_EQ(-2, err.status);
    EXPECT_EQ(10, err.zoltype);
    EXPECT_STREQ("Unsupported ZOL data type: ZOL_TYP_PTR.", ZOL_GMEM_GetLastError());
    ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(10, r->type);
    EXPECT_EQ(-2, err.status);
    EXPECT_STREQ("Last global memory write generated an error: Unsupported type", ZOL_GMEM_GetLastError());

    // Sixteen characters need 17 bytes, one more than the segment offers, so this is the smallest
    // string that fails.
    auto big = MakeString(std::string(16, 'x'));
    EXPECT_EQ(-1, ZOL_GMEM_WriteVar(name.c_str(), &big->v, 0, 0, &err));
    EXPECT_EQ(-4, err.status);
    EXPECT_EQ(17u, err.cbNeeded);
    EXPECT_STREQ("Global memory size too small: Current size :16 Needed size: 17", ZOL_GMEM_GetLastError());
    // After a write that was too big, the read returns a variable of type 15 whose ul64 holds the
    // needed size, so a reader learns how large a segment would do.
    r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(15, r->type);
    EXPECT_EQ(17u, r->value.ul64);
    EXPECT_EQ(-4, err.status);
    EXPECT_EQ(17u, err.cbNeeded);
    // Another process sees the same failure in the header.
    EXPECT_EQ(0, InChild([&] {
        // The child shares nothing with the writer but the segment, so type, needed size and
        // status must come from there. Its text is the reader's general one, without the two sizes
        // the writer was told.
        if (ZOL_GMEM_MapSegment(name.c_str(), 16, 0, 0) != 0) return 1;
        ZOL_GMEM_ERROR_STATE e{};
        ZOL_VARIABLE *v = ZOL_GMEM_ReadVar(name.c_str(), 0, &e);
        if (!v || v->type != 15 || v->value.ul64 != 17 || e.status != -4 || e.cbNeeded != 17) return 2;
        return std::string(ZOL_GMEM_GetLastError()) ==
                       "Last global memory write generated an error: Data too big to fit in global memory"
                   ? 0
                   : 3;
    }));

    // One byte would fit, so the refusal comes from the scalarOnly argument alone. Unlike the two
    // failures above, the read now returns null, with -16 in err.
    auto arr = MakeTypedArray<uint8_t>(1, {1}, {9});
    EXPECT_EQ(-1, ZOL_GMEM_WriteVar(name.c_str(), &arr->v, 1, 0, nullptr));
    EXPECT_STREQ("Cannot write array variable when requested to only write scalar values.", ZOL_GMEM_GetLastError());
    EXPECT_EQ(nullptr, ZOL_GMEM_ReadVar(name.c_str(), 0, &err));
    EXPECT_EQ(-16, err.status);
    EXPECT_STREQ("Last global memory write generated an error: Data not scalar", ZOL_GMEM_GetLastError());

    EXPECT_EQ(-1, ZOL_GMEM_WriteVar(name.c_str(), nullptr, 0, 0, nullptr));
    EXPECT_STREQ("ZOL variable reference is NULL.", ZOL_GMEM_GetLastError());

    // A successful call clears the last error.
    EXPECT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &arr->v, 0, 0, nullptr));
    EXPECT_STREQ("", ZOL_GMEM_GetLastError());

    // A name that was never mapped gives -1 from the calls returning int and null from those
    // returning a variable, with the same text for each.
    const std::string unknown = UniqueName("unknown");
    EXPECT_EQ(-1, ZOL_GMEM_WriteVar(unknown.c_str(), &arr->v, 0, 0, nullptr));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
    EXPECT_EQ(nullptr, ZOL_GMEM_ReadVar(unknown.c_str(), 0, &err));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
    EXPECT_EQ(nullptr, ZOL_GMEM_GetTempVar(unknown.c_str(), &err));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
    EXPECT_EQ(-1, ZOL_GMEM_UnmapSegment(unknown.c_str(), 1));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
}

TEST_F(GmemApi, NamesAndSizesAreChecked) {
    // The lower-case tail guarantees that the upper-case spelling differs. The registry treats
    // both as one name, so the second mapping is refused as a duplicate.
    const std::string name = UniqueName("case") + "abc";
    created_.push_back(name);
    ASSERT_EQ(0, ZOL_GMEM_MapSegment(name.c_str(), 10, 0, 0));
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(-1, ZOL_GMEM_MapSegment(upper.c_str(), 10, 0, 0));
    EXPECT_STREQ("Cannot remapped a global memory segment that already exists.", ZOL_GMEM_GetLastError());

    // Pads the name to exactly 128 characters, the longest accepted; one more makes 129 and is
    // refused.
    std::string n128 = UniqueName("long");
    n128 += std::string(128 - n128.size(), 'n');
    created_.push_back(n128);
    EXPECT_EQ(0, ZOL_GMEM_MapSegment(n128.c_str(), 10, 0, 0)) << ZOL_GMEM_GetLastError();
    EXPECT_EQ(-1, ZOL_GMEM_MapSegment((n128 + "x").c_str(), 10, 0, 0));
    EXPECT_STREQ("Length of global memory segment name exceeds maximum length for ZOL variable names.",
                 ZOL_GMEM_GetLastError());

    EXPECT_EQ(-1, ZOL_GMEM_MapSegment("", 10, 0, 0));
    EXPECT_STREQ("Global memory segment name is NULL or empty.", ZOL_GMEM_GetLastError());
    EXPECT_EQ(-1, ZOL_GMEM_MapSegment(nullptr, 10, 0, 0));

    const std::string sized = UniqueName("size");
    EXPECT_EQ(-1, ZOL_GMEM_MapSegment(sized.c_str(), 0, 0, 0));
    EXPECT_STREQ("Global memory size must be greater than zero.", ZOL_GMEM_GetLastError());
    // With the 192-byte header the largest data size is 2147483455, so the first value,
    // 2147483456, is one too many. The last one would wrap to 191 if the header were simply added
    // in 64 bits, so it catches a limit check made on the wrapped sum.
    for (uint64_t size : {2147483647ull - 192 + 1, 1ull << 31, ~0ull}) {
        EXPECT_EQ(-1, ZOL_GMEM_MapSegment(sized.c_str(), size, 0, 0));
        EXPECT_STREQ("Requested global memory size (plus internal overhead of 192 bytes) exceeds maximum size of "
                     "2147483647 for 32-bit machines.",
                     ZOL_GMEM_GetLastError());
    }
    // The largest size passes the check (the system may still refuse that much memory).
    created_.push_back(sized);
    // A refusal for lack of memory is accepted here, as long as the text is not the one of the
    // size limit.
    if (ZOL_GMEM_MapSegment(sized.c_str(), 2147483647ull - 192, 0, 1) != 0) {
        EXPECT_EQ(std::string::npos, std::string(ZOL_GMEM_GetLastError()).find("exceeds maximum size"));
    }
    // If the object exists, unmapping with destroy must succeed. This also fails when a refused
    // mapping leaves an object behind, since the name would then not be registered.
    EXPECT_FALSE(ShmExists(sized) && ZOL_GMEM_UnmapSegment(sized.c_str(), 1) != 0);

    // A failed mapping leaves nothing registered.
    EXPECT_EQ(-1, ZOL_GMEM_UnmapSegment("", 0));
}

// The parent's segment holds 100 bytes and the child asks for 1000. The child reads the error text
// before its next call, which would replace it.
TEST_F(GmemApi, AttachToSmallerSegmentFails) {
    const std::string name = Map("small", 100);
    EXPECT_EQ(0, InChild([&] {
        if (ZOL_GMEM_MapSegment(name.c_str(), 1000, 0, 0) != -1) return 1;
        const std::string want = "Failed to create/attach to global memory segment '" + name +
                                 "'.: Unable to map global memory.";
        if (want != ZOL_GMEM_GetLastError()) return 2;
        // Nothing stays registered: the name is unknown, and a fitting size maps.
        if (ZOL_GMEM_UnmapSegment(name.c_str(), 0) != -1) return 3;
        return ZOL_GMEM_MapSegment(name.c_str(), 100, 0, 0) == 0 ? 0 : 4;
    }));
}

TEST_F(GmemApi, ExclusiveCreateRefusesANameSomebodyHolds) {
    // Another process's segment, in no format of ours: left exactly as it is.
    const std::string held = UniqueName("held");
    // Made with shm_open and unknown to the registry, so it is the shm_unlink in teardown that
    // removes it.
    created_.push_back(held);
    int fd = shm_open(("/" + held).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "theirs", 6), 6);
    EXPECT_EQ(-1, ZOL_GMEM_CreateSegment(held.c_str(), 1024, 0, 1));
    EXPECT_EQ("Global memory segment '" + held + "' already exists.", std::string(ZOL_GMEM_GetLastError()));
    struct stat st;
    // Looks through the descriptor that was open before the call, so it sees the original object
    // even if the name had been replaced. Six bytes means that it was not resized, and the read
    // below that it was not overwritten.
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 6);
    char buf[6] = {};
    EXPECT_EQ(pread(fd, buf, 6, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "theirs");
    close(fd);
    EXPECT_EQ(-1, ZOL_GMEM_UnmapSegment(held.c_str(), 0));  // nothing stayed registered

    // A free name is created and usable; a second exclusive create of it fails,
    // while the attaching entry of the other side still maps it.
    const std::string mine = UniqueName("mine");
    created_.push_back(mine);
    ASSERT_EQ(0, ZOL_GMEM_CreateSegment(mine.c_str(), 1024, 0, 1)) << ZOL_GMEM_GetLastError();
    EXPECT_EQ(0, InChild([&] {
                  // The child's registry is empty, so the refusal must come from the name existing
                  // in the system, not from a registration.
                  if (ZOL_GMEM_CreateSegment(mine.c_str(), 1024, 0, 1) != -1) return 1;
                  return ZOL_GMEM_MapSegment(mine.c_str(), 1024, 0, 1) == 0 ? 0 : 2;
              }));
}

TEST_F(GmemApi, RacingCreatorsAllMapTheSameSegment) {
    const std::string name = UniqueName("race");
    created_.push_back(name);
    // The pipe is a starting gate: no byte is sent, and the children block in read until the last
    // write end is closed.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> kids;
    for (int i = 0; i < 8; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            ZOL_GMEM_Release();
            // Each child has to close its inherited write end; while one stays open, read never
            // sees the end of the pipe and the children would wait for ever.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(9);
            // Whichever child comes first creates the segment and the others attach. Each must
            // succeed, even when it finds the name before its creator has finished.
            int rc = ZOL_GMEM_MapSegment(name.c_str(), 4096, 0, 0) == 0 ? 0 : 1;
            ZOL_GMEM_Release();
            _exit(rc);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // releases every child at once
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST_F(GmemApi, AnotherProcessKeepsOrDestroys) {
    const std::string name = Map("peer", 32);
    auto v = MakeScalar<int32_t>(3, 11);
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &v->v, 0, 0, nullptr));
    // Keeping comes first, since the second child still needs the name to attach. The name must
    // exist after round 0 and be gone after round 1.
    for (int destroy = 0; destroy <= 1; ++destroy) {
        EXPECT_EQ(0, InChild([&] {
            if (ZOL_GMEM_MapSegment(name.c_str(), 32, 0, 0) != 0) return 1;
            return ZOL_GMEM_UnmapSegment(name.c_str(), destroy) == 0 ? 0 : 2;
        }));
        EXPECT_EQ(destroy == 0, ShmExists(name));
    }
    // The parent's mapping outlives the name.
    ZOL_GMEM_ERROR_STATE err{};
    ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(11, r->value.l);
    // The child already removed the name, so the destroy part fails and gives -1, although the
    // parent's mapping is released.
    EXPECT_EQ(-1, ZOL_GMEM_UnmapSegment(name.c_str(), 1));
    EXPECT_EQ("Failed to unmap/destroy global memory segment '" + name + "'.: Unable to unlink/destroy global memory.",
              std::string(ZOL_GMEM_GetLastError()));
    // Unmapped all the same: the name is no longer registered.
    EXPECT_EQ(nullptr, ZOL_GMEM_ReadVar(name.c_str(), 0, &err));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
}

TEST_F(GmemApi, DestroyOrKeepAndRelease) {
    const std::string kept = Map("keep", 32);
    ASSERT_EQ(0, ZOL_GMEM_UnmapSegment(kept.c_str(), 0));
    EXPECT_TRUE(ShmExists(kept));
    // Mapping a kept segment again attaches to it; the second unmap passes 1, and the name
    // disappears.
    ASSERT_EQ(0, ZOL_GMEM_MapSegment(kept.c_str(), 32, 0, 0));
    ASSERT_EQ(0, ZOL_GMEM_UnmapSegment(kept.c_str(), 1));
    EXPECT_FALSE(ShmExists(kept));

    const std::string a = Map("rel", 32);
    const std::string b = Map("rel", 32, 0, 1);
    // Release drops both mappings but destroys neither object, hidden or not. The segments are
    // unknown afterwards although their names still exist.
    ZOL_GMEM_Release();
    EXPECT_TRUE(ShmExists(a));
    EXPECT_TRUE(ShmExists(b));
    ZOL_GMEM_ERROR_STATE err{};
    EXPECT_EQ(nullptr, ZOL_GMEM_ReadVar(a.c_str(), 0, &err));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
    // Gives teardown an initialised registry again. Its unmap calls fail for these names, and
    // shm_unlink removes them.
    ZOL_GMEM_Initialize(nullptr);
}

TEST_F(GmemApi, SessionResetUnmapsButStaysInitialised) {
    const std::string a = Map("reset", 32);
    auto v = MakeScalar<int32_t>(3, 5);
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(a.c_str(), &v->v, 0, 0, nullptr));
    ZOL_GMEM_ERROR_STATE err{};
    // Leaves a temporary copy outstanding, so the reset runs with one still held.
    ASSERT_NE(nullptr, ZOL_GMEM_GetTempVar(a.c_str(), &err));
    gmem.ExternalReset();
    EXPECT_EQ(1, gmem.IsInitialized());
    EXPECT_TRUE(ShmExists(a));
    EXPECT_EQ(-1, ZOL_GMEM_WriteVar(a.c_str(), &v->v, 0, 0, nullptr));
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
    // Mapping again finds the value the segment kept.
    ASSERT_EQ(0, ZOL_GMEM_MapSegment(a.c_str(), 32, 0, 0));
    ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(a.c_str(), 0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(5, r->value.l);
    // In contrast to the reset above, this also ends the initialised state.
    gmem.ExternalRelease();
    EXPECT_EQ(0, gmem.IsInitialized());
    EXPECT_EQ(nullptr, ZOL_GMEM_ReadVar(a.c_str(), 0, &err));
}

TEST_F(GmemApi, TemporaryReadsSurviveLaterWrites) {
    const std::string name = Map("temp", 256);
    auto first = MakeStringArray({2}, {"first", "value"});
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &first->v, 0, 0, nullptr));
    ZOL_GMEM_ERROR_STATE err{};
    // t1 must be a copy of its own: it is compared only after another write to the same segment, a
    // second temporary and a read without a copy.
    ZOL_VARIABLE *t1 = ZOL_GMEM_GetTempVar(name.c_str(), &err);
    ASSERT_NE(nullptr, t1);
    auto second = MakeScalar<int32_t>(3, 77);
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &second->v, 0, 0, nullptr));
    ZOL_VARIABLE *t2 = ZOL_GMEM_GetTempVar(name.c_str(), &err);
    ASSERT_NE(nullptr, t2);
    ZOL_VARIABLE *view = ZOL_GMEM_ReadVar(name.c_str(), 1, &err);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(Canonical(&first->v), Canonical(t1));
    EXPECT_EQ(Canonical(&second->v), Canonical(t2));
    // Comes after the comparisons, since t1 and t2 must not be used once the temporaries are
    // cleaned up. The outcome is checked through the last error, which stays empty here.
    ZOL_GMEM_CleanupTempVars(name.c_str());
    EXPECT_STREQ("", ZOL_GMEM_GetLastError());
    ZOL_GMEM_CleanupTempVars("never mapped");
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
}

// A client reads segments of several servers from several threads: each
// thread reads the error its own last call left, and segments mapped, read and
// dropped at once keep the registry whole (run under ThreadSanitizer too).
TEST_F(GmemApi, ThreadsKeepTheirOwnErrorsAndShareTheRegistry) {
    const std::string mine = Map("thr", 256);
    // Plants an error in the main thread, which the work done in the other thread below must
    // neither clear nor replace.
    ZOL_GMEM_CleanupTempVars("never mapped");
    ASSERT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
    // Another thread's successful call clears only that thread's error.
    std::async(std::launch::async, [&] {
        auto v = MakeScalar<int32_t>(3, 5);
        EXPECT_EQ(0, ZOL_GMEM_WriteVar(mine.c_str(), &v->v, 0, 0, nullptr));
        EXPECT_STREQ("", ZOL_GMEM_GetLastError());
        EXPECT_EQ(nullptr, ZOL_GMEM_ReadVar("other unknown", 1, nullptr));
        EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());
        EXPECT_EQ(-1, ZOL_GMEM_MapSegment("", 8, 0, 0));
        EXPECT_STREQ("Global memory segment name is NULL or empty.", ZOL_GMEM_GetLastError());
    }).get();
    // get() has waited for the other thread, so its successes and failures are over, and the main
    // thread still reads its own text.
    EXPECT_STREQ("Unknown global memory segment.", ZOL_GMEM_GetLastError());

    std::atomic<int> bad{0};
    // Each round maps, writes, reads, cleans up and destroys a segment of its own. Failures go to
    // an atomic counter, and the names stay out of created_, a plain vector that threads must not
    // change at once.
    auto work = [&](int t) {
        for (int i = 0; i < 40; ++i) {
            const std::string n = UniqueName(("t" + std::to_string(t)).c_str());
            if (ZOL_GMEM_MapSegment(n.c_str(), 128, 0, 1) != 0) {
                ++bad;
                continue;
            }
            // i stays below 40, so the threads' values never overlap: thread 1 writes 100 to 139,
            // thread 2 writes 200 to 239. A read that returned another thread's value would be
            // noticed.
            auto v = MakeScalar<int32_t>(3, 100 * t + i);
            ZOL_GMEM_ERROR_STATE err{};
            if (ZOL_GMEM_WriteVar(n.c_str(), &v->v, 0, 0, nullptr) != 0) ++bad;
            ZOL_VARIABLE *got = ZOL_GMEM_GetTempVar(n.c_str(), &err);
            // A text that is not empty after a successful read counts as bad; it would be an error
            // left over or one from another thread.
            if (!got || Canonical(got) != Canonical(&v->v) || ZOL_GMEM_GetLastError()[0]) ++bad;
            ZOL_GMEM_CleanupTempVars(n.c_str());
            // Fails on purpose, so the thread's next successful call starts with an error to
            // clear.
            if (ZOL_GMEM_GetTempVar("not there", &err) != nullptr ||
                std::string(ZOL_GMEM_GetLastError()) != "Unknown global memory segment.")
                ++bad;
            if (ZOL_GMEM_UnmapSegment(n.c_str(), 1) != 0) ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(0, bad.load());
}

TEST_F(GmemApi, InfoListsShortAndVerbose) {
    const std::string plain = Map("info", 40);
    const std::string hidden = Map("info", 50, 0, 1);
    const std::string locked = Map("info", 60, 1, 0);
    auto f = MakeTypedArray<float>(4, {5}, {1, 2, 3, 4, 5});
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(plain.c_str(), &f->v, 0, 0, nullptr));
    auto s = MakeString("hello");
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(locked.c_str(), &s->v, 0, 0, nullptr));
    auto up = [](std::string n) {
        for (char &c : n) c = static_cast<char>(toupper(c));
        return n;
    };
    std::vector<std::string> shortLines = InfoLines(0);
    ASSERT_EQ(2u, shortLines.size());
    EXPECT_EQ("[ ] " + up(plain) + "   40   1 5 4 5 ", shortLines[0]);
    EXPECT_EQ("[x] " + up(locked) + "   60   7  'hello'", shortLines[1]);
    // The verbose listing includes the hidden segment and adds an index, the total size and the
    // status. Totals are the data size plus 192, so 40 gives 232, 50 gives 242 and 60 gives 252.
    std::vector<std::string> verbose = InfoLines(1);
    ASSERT_EQ(3u, verbose.size());
    EXPECT_EQ("0 [  ] " + up(plain) + "   40   232  <0: Success> 1 5 4 5 ", verbose[0]);
    EXPECT_EQ("1 [- ] " + up(hidden) + "   50   242  <0: Success> <Undefined>", verbose[1]);
    EXPECT_EQ("2 [ x] " + up(locked) + "   60   252  <0: Success> 7  'hello'", verbose[2]);
}

}  // namespace

namespace {

// The client build exports the nine functions and a load entry that declines.
TEST(VarpoolClientLibrary, ExportsTheInterfaceAndDeclinesToLoad) {
    // RTLD_NOW resolves the library's functions at once, so a missing dependency fails here and
    // not at a later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded
    // later.
    void *lib = dlopen(VARPOOL_CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char *sym : {"ZOL_GMEM_Initialize", "ZOL_GMEM_Release", "ZOL_GMEM_MapSegment", "ZOL_GMEM_UnmapSegment",
                            "ZOL_GMEM_WriteVar", "ZOL_GMEM_ReadVar", "ZOL_GMEM_GetTempVar",
                            "ZOL_GMEM_CleanupTempVars", "ZOL_GMEM_GetLastError"})
        EXPECT_NE(nullptr, dlsym(lib, sym)) << sym;
    // This is the mangled name of CMemVar::ReadVar; null shows that the C++ method behind the
    // interface is not exported.
    EXPECT_EQ(nullptr, dlsym(lib, "_ZN7CMemVar7ReadVarEiP20ZOL_GMEM_ERROR_STATE"));
    // Declining means that ZOL_Load returns 0 and gmem_msg_init returns null; both must still
    // exist as symbols.
    auto load = reinterpret_cast<int (*)()>(dlsym(lib, "ZOL_Load"));
    ASSERT_NE(nullptr, load);
    EXPECT_EQ(0, load());
    auto init = reinterpret_cast<void *(*)()>(dlsym(lib, "gmem_msg_init"));
    ASSERT_NE(nullptr, init);
    EXPECT_EQ(nullptr, init());
    dlclose(lib);
}

}  // namespace
