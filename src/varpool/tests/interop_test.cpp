// The codec against an independent reader and writer (gmem_peer.py), through real segments.
#include "memvar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ipcclient/ipcclient.h"
#include "test_vars.h"

namespace {

// Room for data in bytes, on top of the 192-byte template. The largest variable below is the 2x3
// string array: six 16-byte descriptors plus 28 bytes of terminated text, 124 bytes.
constexpr uint64_t kRequested = 512;

// Owns one shared memory mapping for the length of a loop pass. The peer opens the same memory as
// a file through path(), so the segment has to outlive the RunPeer call.
struct ShmSegment {
    std::string name;
    ZOL_IPCCLIENT_SHM_HANDLE h{};
    explicit ShmSegment(const std::string &tag) {
        static int n = 0;
        // The process id keeps parallel test runs apart and the counter keeps loop passes apart; a
        // reused name could attach to a segment that still holds earlier bytes.
        name = "varpool_interop_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
        ZOL_IPCCLIENT_ERRSTATE err{};
        // EXPECT, because a gtest ASSERT returns a void expression and cannot be used in a
        // constructor. On failure the test goes on until an ASSERT in its own body stops it.
        EXPECT_NE(0, ZOL_IPCClientShmGetSegment(name.c_str(), kRequested + GMEM_TEMPLATE_SIZE, 1, &h, &err));
    }
    ~ShmSegment() {
        ZOL_IPCCLIENT_ERRSTATE err{};
        if (h.data) ZOL_IPCClientShmFreeSegment(&h, 1, &err);
    }
    std::string path() const { return "/dev/shm/" + name; }
    const unsigned char *bytes() const { return static_cast<const unsigned char *>(h.data); }
};

std::string RunPeer(const std::string &args) {
    // The shell parses this line, so arguments with spaces must arrive already quoted.
    const std::string cmd = std::string("python3 ") + GMEM_PEER_SCRIPT + " " + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    // pclose gives a wait status, not an exit code: on Linux a script that exits with 1 shows here
    // as 256. Failures are returned as text, so the caller's comparison fails and prints the
    // reason.
    if (rc != 0) return "<peer failed " + std::to_string(rc) + ">" + out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<TestVarPtr> Variables() {
    std::vector<TestVarPtr> v;
    v.push_back(MakeScalar<uint8_t>(1, 0xAB));
    v.push_back(MakeScalar<int16_t>(2, -2));
    v.push_back(MakeScalar<int32_t>(3, 123456789));
    v.push_back(MakeScalar<float>(4, -0.5f));
    v.push_back(MakeScalar<double>(5, 6.02214076e23));
    v.push_back(MakeScalar<std::array<float, 2>>(6, {1.5f, -2.5f}));
    v.push_back(MakeScalar<std::array<double, 2>>(9, {-1e-300, 1e300}));
    v.push_back(MakeScalar<uint32_t>(11, 42));
    v.push_back(MakeScalar<uint16_t>(12, 40000));
    v.push_back(MakeScalar<uint32_t>(13, 3000000000u));
    v.push_back(MakeScalar<int64_t>(14, INT64_MIN));
    v.push_back(MakeScalar<uint64_t>(15, UINT64_MAX));
    v.push_back(MakeString("shared text"));
    v.push_back(MakeString(""));
    v.push_back(MakeTypedArray<uint8_t>(1, {5}, {1, 2, 3, 4, 5}));
    v.push_back(MakeTypedArray<int16_t>(2, {2, 2}, {-1, 2, -3, 4}));
    v.push_back(MakeTypedArray<int32_t>(3, {1, 1, 3}, {7, 8, 9}));
    v.push_back(MakeTypedArray<float>(4, {3}, {0.25f, 0.5f, 0.75f}));
    // Eight dimensions, 2 at both ends and 1 between, make 2 * 2 = 4 elements.
    v.push_back(MakeTypedArray<double>(5, {2, 1, 1, 1, 1, 1, 1, 2}, {1, 2, 3, 4}));
    // Types 6 and 9 hold pairs: four floats over dimension 2 give two elements of 8 bytes.
    v.push_back(MakeTypedArray<float>(6, {2}, {1, 2, 3, 4}));
    v.push_back(MakeTypedArray<double>(9, {1}, {5, 6}));
    v.push_back(MakeTypedArray<uint32_t>(11, {2}, {1, 2}));
    v.push_back(MakeTypedArray<uint16_t>(12, {2}, {65535, 1}));
    v.push_back(MakeTypedArray<uint32_t>(13, {2}, {4294967295u, 0}));
    v.push_back(MakeTypedArray<int64_t>(14, {3}, {-1, 0, 1}));
    v.push_back(MakeTypedArray<uint64_t>(15, {1}, {1ull << 63}));
    v.push_back(MakeStringArray({3}, {"ab", "", "c"}));
    v.push_back(MakeStringArray({2, 3}, {"one", "two", "", "", "five", "six and more"}));
    return v;
}

TEST(VarpoolInterop, CodecWritesPeerReads) {
    for (const auto &v : Variables()) {
        ShmSegment seg("cpp2py");
        CMemVar codec;
        ASSERT_EQ(1, codec.Initialize(seg.h.data, seg.h.size));
        ASSERT_EQ(0, codec.WriteVar(&v->v, 0, 0, nullptr)) << Canonical(&v->v) << codec.GetLastError();
        EXPECT_EQ(Canonical(&v->v), RunPeer("read " + seg.path()));
    }
}

TEST(VarpoolInterop, PeerWritesCodecReadsAndBytesAgree) {
    for (const auto &v : Variables()) {
        const std::string canonical = Canonical(&v->v);
        ShmSegment fromPeer("py2cpp");
        // Empty output means the peer's write succeeded. The single quotes keep the canonical
        // text, which contains spaces, one shell argument.
        ASSERT_EQ("", RunPeer("write " + fromPeer.path() + " '" + canonical + "'"));
        CMemVar reader;
        ASSERT_EQ(1, reader.Initialize(fromPeer.h.data, fromPeer.h.size));
        for (int noCopy = 0; noCopy <= 1; ++noCopy) {
            ZOL_GMEM_ERROR_STATE err{};
            ZOL_VARIABLE *r = reader.ReadVar(noCopy, &err);
            ASSERT_NE(nullptr, r) << canonical << ": " << reader.GetLastError();
            EXPECT_EQ(canonical, Canonical(r));
        }

        // The same variable written by the codec gives the same segment, byte for byte
        // (the reader above stamped its signature, which a write clears again).
        ShmSegment fromCodec("cmp");
        CMemVar writer;
        ASSERT_EQ(1, writer.Initialize(fromCodec.h.data, fromCodec.h.size));
        ASSERT_EQ(0, writer.WriteVar(&v->v, 0, 0, nullptr));
        // Whole segments are compared, header and unused tail included, so a stray byte past the
        // data fails too.
        ASSERT_EQ("", RunPeer("write " + fromPeer.path() + " '" + canonical + "'"));
        EXPECT_EQ(Hex(fromPeer.bytes(), fromPeer.h.size), Hex(fromCodec.bytes(), fromCodec.h.size)) << canonical;
    }
}

}  // namespace
