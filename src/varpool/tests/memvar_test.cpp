/*
 * Runs the codec over plain heap buffers instead of shared memory and pins down the byte layout,
 * the status codes and messages, and the checks made on read. In the usual path a builder from
 * test_vars.h makes a variable, WriteVar encodes it into header and data area, and the result is
 * checked as raw bytes or through ReadVar and Canonical. A codec must be attached with Initialize
 * before it writes or reads. Tests that need two users of a segment attach a second codec to the
 * same buffer, whose header and data are the shared state.
 */
#include "memvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_vars.h"

namespace {

// A segment of exactly requested + 192 bytes, so any overrun hits the allocator's guard.
struct Seg {
    // Declared before codec, so the buffer outlives the codec that points into it: members are
    // destroyed in reverse order.
    std::vector<unsigned char> bytes;
    CMemVar codec;
    // A fill such as 0xEE makes bytes the codec left alone visible in a comparison. The default of
    // zero stands for a fresh segment without a signature.
    explicit Seg(uint64_t requested, unsigned char fill = 0) : bytes(requested + GMEM_TEMPLATE_SIZE, fill) {
        EXPECT_EQ(1, codec.Initialize(bytes.data(), bytes.size()));
    }
    GMEMVARTEMPLATE *h() { return reinterpret_cast<GMEMVARTEMPLATE *>(bytes.data()); }
    // Data begins at byte 176, 16 bytes before the 192-byte template ends. Even when the requested
    // size is used in full, the last 16 bytes of the buffer therefore stay spare.
    unsigned char *data() { return bytes.data() + GMEM_DATA_OFFSET; }
};

void PutU64(std::vector<unsigned char> &img, size_t at, uint64_t v) { std::memcpy(&img[at], &v, 8); }

TEST(MemVarFormat, StringArrayGoldenBytes) {
    Seg s(64, 0xEE);
    auto v = MakeStringArray({3}, {"ab", "", "c"});
    ZOL_GMEM_ERROR_STATE err{1, 1, 1};
    ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, &err));
    EXPECT_EQ(0, err.status);

    std::vector<unsigned char> img(256, 0xEE);
    // The write leaves zero in template bytes it has no value for. From the end of the data, at
    // 176 + 54 = 230, the fill must survive.
    std::memset(img.data(), 0, 192);
    PutU64(img, 8, 0x1000);  // endian marker only: the write cleared the signature
    PutU64(img, 56, 7);
    PutU64(img, 80, 1);
    PutU64(img, 88, 3);
    PutU64(img, 96, 16);
    // Three descriptors of 16 bytes and the terminated texts of 3, 1 and 2 bytes give 48 + 6 = 54.
    PutU64(img, 104, 54);
    PutU64(img, 112, 3);
    // Each descriptor holds a length at byte 0 and an offset at byte 8, counted from the
    // descriptor itself rather than from the data start. The texts sit at 48, 51 and 52 and the
    // descriptors at 0, 16 and 32, which gives offsets of 48, 51 - 16 = 35 and 52 - 32 = 20.
    const unsigned char descs[48] = {
        2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&img[176], descs, sizeof descs);
    std::memcpy(&img[176 + 48], "ab\0\0c\0", 6);
    EXPECT_EQ(Hex(img.data(), img.size()), Hex(s.bytes.data(), s.bytes.size()));
}

TEST(MemVarFormat, ScalarsGoldenBytes) {
    {
        Seg s(16, 0xEE);
        auto v = MakeScalar<int32_t>(3, -2);
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 1, 1, nullptr));
        std::vector<unsigned char> img(208, 0xEE);
        std::memset(img.data(), 0, 192);  // endian request 1: no marker
        PutU64(img, 56, 3);
        // The int32 takes the low four bytes of the slot and the upper four stay zero: -2 is not
        // sign-extended to 64 bits.
        PutU64(img, 64, 0xFFFFFFFEu);
        EXPECT_EQ(Hex(img.data(), img.size()), Hex(s.bytes.data(), s.bytes.size()));
    }
    {
        Seg s(6, 0xEE);
        auto v = MakeString("hello");
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 1, 0, nullptr));
        std::vector<unsigned char> img(198, 0xEE);
        std::memset(img.data(), 0, 192);
        PutU64(img, 8, 0x1000);
        PutU64(img, 56, 7);
        PutU64(img, 64, 5);
        // Six bytes, terminator included, though the stored length is 5. They end at 182; the
        // template's zeros go on to 192 and the fill follows.
        std::memcpy(&img[176], "hello", 6);
        EXPECT_EQ(Hex(img.data(), img.size()), Hex(s.bytes.data(), s.bytes.size()));
    }
    {
        Seg s(40, 0xEE);
        auto v = MakeTypedArray<float>(4, {5}, {1, 2, 3, 4, 5});
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 2, nullptr));
        std::vector<unsigned char> img(232, 0xEE);
        std::memset(img.data(), 0, 192);
        PutU64(img, 56, 4);
        PutU64(img, 80, 1);
        PutU64(img, 88, 5);
        PutU64(img, 96, 4);
        PutU64(img, 104, 20);
        PutU64(img, 112, 5);
        const float f[5] = {1, 2, 3, 4, 5};
        std::memcpy(&img[176], f, sizeof f);
        EXPECT_EQ(Hex(img.data(), img.size()), Hex(s.bytes.data(), s.bytes.size()));
        EXPECT_STREQ("1 5 4 5 ", s.codec.Info(0));
    }
}

TEST(MemVarFormat, FitsExactlyAndNeverTouchesLastSixteenBytes) {
    // A string of length L needs a requested size of L + 1.
    {
        Seg s(5, 0xEE);
        auto v = MakeString("hello");
        ZOL_GMEM_ERROR_STATE err{};
        EXPECT_EQ(-1, s.codec.WriteVar(&v->v, 0, 0, &err));
        EXPECT_EQ(-4, err.status);
        EXPECT_EQ(6u, err.cbNeeded);
        EXPECT_STREQ("Global memory size too small: Current size :5 Needed size: 6", s.codec.GetLastError());
        // The failure is also recorded in the segment, with the needed size in alltypes, so that a
        // reader attached elsewhere can learn of it through ReadVar.
        EXPECT_EQ(-4, s.h()->status);
        EXPECT_EQ(6u, *reinterpret_cast<uint64_t *>(s.h()->alltypes));
    }
    // An array fits when arrlen equals the requested size.
    {
        Seg s(24, 0xEE);
        auto v = MakeTypedArray<double>(5, {3}, {1.5, 2.5, 3.5});
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr));
        for (size_t i = 176 + 24; i < s.bytes.size(); ++i) EXPECT_EQ(0xEE, s.bytes[i]) << i;
        auto w = MakeTypedArray<double>(5, {4}, {1, 2, 3, 4});
        ZOL_GMEM_ERROR_STATE err{};
        EXPECT_EQ(-1, s.codec.WriteVar(&w->v, 0, 0, &err));
        EXPECT_EQ(32u, err.cbNeeded);
        // The refused write must leave the tail alone as well. The size check has to come before
        // the copy, since 32 bytes would run 8 bytes into it.
        for (size_t i = 176 + 24; i < s.bytes.size(); ++i) EXPECT_EQ(0xEE, s.bytes[i]) << i;
    }
}

TEST(MemVarFormat, NullTextWithLengthIsStoredEmpty) {
    auto arr = MakeStringArray({3}, {"ab", "", "c"});
    arr->strs[1].slen = 7;  // length without a text
    Seg s(64);
    ASSERT_EQ(0, s.codec.WriteVar(&arr->v, 0, 0, nullptr));
    // The claimed 7 bytes are not counted: the size and the offsets below equal those of the same
    // array with a true length of 0.
    EXPECT_EQ(54u, s.h()->arrlen);
    ZOL_STRING_GMEM d[3];
    std::memcpy(d, s.data(), sizeof d);
    EXPECT_EQ(0, d[1].slen);
    EXPECT_EQ(35u, d[1].s);
    EXPECT_EQ(20u, d[2].s);

    auto scalar = MakeString("");
    // MakeString leaves the pointer null for an empty text, so a length of 9 has nothing behind
    // it; the codec must store 0 instead of reading through null.
    scalar->v.value.str.slen = 9;
    ASSERT_EQ(0, s.codec.WriteVar(&scalar->v, 0, 0, nullptr));
    EXPECT_EQ(0u, *reinterpret_cast<uint64_t *>(s.h()->alltypes));
    ZOL_GMEM_ERROR_STATE err{};
    ZOL_VARIABLE *r = s.codec.ReadVar(0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->value.str.slen);
}

TEST(MemVarRoundTrip, EveryTypeAndShape) {
    std::vector<TestVarPtr> vars;
    vars.push_back(MakeScalar<uint8_t>(1, 200));
    vars.push_back(MakeScalar<int16_t>(2, -300));
    vars.push_back(MakeScalar<int32_t>(3, -70000));
    vars.push_back(MakeScalar<float>(4, 1.25f));
    vars.push_back(MakeScalar<double>(5, -2.5e100));
    vars.push_back(MakeScalar<std::array<float, 2>>(6, {1.f, -1.f}));
    vars.push_back(MakeScalar<std::array<double, 2>>(9, {3.0, 4.0}));
    vars.push_back(MakeScalar<uint32_t>(11, 17));
    vars.push_back(MakeScalar<uint16_t>(12, 65535));
    vars.push_back(MakeScalar<uint32_t>(13, 4000000000u));
    vars.push_back(MakeScalar<int64_t>(14, -5000000000LL));
    vars.push_back(MakeScalar<uint64_t>(15, 18446744073709551615ULL));
    vars.push_back(MakeString("a text"));
    vars.push_back(MakeString(""));
    vars.push_back(MakeTypedArray<uint8_t>(1, {2, 3}, {1, 2, 3, 4, 5, 6}));
    vars.push_back(MakeTypedArray<int16_t>(2, {1}, {-1}));
    vars.push_back(MakeTypedArray<int64_t>(14, {1, 1, 1, 1, 1, 1, 1, 2}, {7, 8}));
    vars.push_back(MakeTypedArray<double>(9, {2}, {1, 2, 3, 4}));
    vars.push_back(MakeStringArray({2, 2}, {"x", "", "long text here", "z"}));
    vars.push_back(MakeStringArray({1}, {""}));
    for (const auto &v : vars) {
        // Both read modes must yield the same value, each from a freshly written segment: noCopy 0
        // copies array data out, noCopy 1 may point into the segment.
        for (int noCopy = 0; noCopy <= 1; ++noCopy) {
            Seg s(256);
            ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr)) << Canonical(&v->v) << s.codec.GetLastError();
            ZOL_GMEM_ERROR_STATE err{};
            ZOL_VARIABLE *r = s.codec.ReadVar(noCopy, &err);
            ASSERT_NE(nullptr, r) << s.codec.GetLastError();
            EXPECT_EQ(0, err.status);
            EXPECT_EQ(Canonical(&v->v), Canonical(r));
            if (r->flags & 0x04) {
                EXPECT_EQ(0x14, r->flags);
                const bool inSegment = r->value.arr->data >= s.bytes.data() &&
                                       r->value.arr->data < s.bytes.data() + s.bytes.size();
                // With noCopy a numeric array points straight into the segment. String arrays are
                // rebuilt outside it even then, because the stored descriptors hold offsets where
                // a ZOL_STRING needs pointers.
                EXPECT_EQ(noCopy && v->v.type != 7, inSegment);
                if (v->v.type == 7) {
                    EXPECT_EQ(static_cast<int64_t>(sizeof(ZOL_STRING)), r->value.arr->elt_len);
                    for (int64_t i = 0; i < r->value.arr->n_elts; ++i) {
                        const ZOL_STRING &str = reinterpret_cast<ZOL_STRING *>(r->value.arr->data)[i];
                        EXPECT_EQ(1, str.stype);
                        // An empty string comes back as a null pointer, so callers must look at
                        // slen before they dereference s; other texts carry a terminator at
                        // s[slen].
                        EXPECT_EQ(str.slen == 0, str.s == nullptr);
                        if (str.s) { EXPECT_EQ('\0', str.s[str.slen]); }
                    }
                }
            }
        }
    }
}

// One segment goes through a chain of writes, and each read must report the status it finds in the
// header. A null check does not catch all failures: after -2 and -4 the read still returns a
// variable, with the status in err, while after -16 and -1 it returns null.
TEST(MemVarWrite, StatusesAndTheirReads) {
    Seg s(64);
    ZOL_GMEM_ERROR_STATE err{};

    // Undefined: success, and reads back undefined.
    ZOL_VARIABLE undef{};
    EXPECT_EQ(0, s.codec.WriteVar(&undef, 0, 0, &err));
    ZOL_VARIABLE *r = s.codec.ReadVar(0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->type);
    EXPECT_EQ(0, err.status);

    // Unsupported types: pointer, structure.
    for (int type : {8, 10}) {
        auto v = MakeScalar<uint32_t>(type, 5);
        EXPECT_EQ(-1, s.codec.WriteVar(&v->v, 0, 0, &err));
        EXPECT_EQ(-2, err.status);
        EXPECT_EQ(type, err.zoltype);
        EXPECT_EQ(std::string("Unsupported ZOL data type: ") + (type == 8 ? "ZOL_TYP_STRUCT" : "ZOL_TYP_PTR") + ".",
                  s.codec.GetLastError());
        r = s.codec.ReadVar(0, &err);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(type, r->type);
        EXPECT_EQ(-2, err.status);
        EXPECT_EQ(type, err.zoltype);
        EXPECT_STREQ("Last global memory write generated an error: Unsupported type", s.codec.GetLastError());
        EXPECT_EQ("<-2: Unsupported type : " + std::to_string(type) + "> " + std::to_string(type) + "  ",
                  std::string(s.codec.Info(1)));
    }

    // Too small: the read gives the needed size as an unsigned 64-bit scalar.
    auto big = MakeTypedArray<double>(5, {9}, std::vector<double>(9, 1.0));
    EXPECT_EQ(-1, s.codec.WriteVar(&big->v, 0, 0, &err));
    r = s.codec.ReadVar(0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(15, r->type);
    EXPECT_EQ(72u, r->value.ul64);
    EXPECT_EQ(-4, err.status);
    EXPECT_EQ(72u, err.cbNeeded);
    EXPECT_STREQ("Last global memory write generated an error: Data too big to fit in global memory",
                 s.codec.GetLastError());
    EXPECT_STREQ("<-4: Data too big to fit in global memory : 72> <Undefined>", s.codec.Info(1));

    // Scalar only: a one-element array is refused, a scalar accepted.
    auto one = MakeTypedArray<int32_t>(3, {1}, {4});
    // The array flag decides, not the element count, so even one element is refused.
    EXPECT_EQ(-1, s.codec.WriteVar(&one->v, 1, 0, &err));
    EXPECT_EQ(-16, err.status);
    EXPECT_STREQ("Cannot write array variable when requested to only write scalar values.", s.codec.GetLastError());
    EXPECT_EQ(nullptr, s.codec.ReadVar(0, &err));
    EXPECT_EQ(-16, err.status);
    EXPECT_STREQ("Last global memory write generated an error: Data not scalar", s.codec.GetLastError());
    auto scalar = MakeScalar<int32_t>(3, 4);
    EXPECT_EQ(0, s.codec.WriteVar(&scalar->v, 1, 0, &err));

    // A write in progress (or one that stopped halfway) reads as an unknown error.
    s.h()->status = -1;
    EXPECT_EQ(nullptr, s.codec.ReadVar(0, &err));
    EXPECT_EQ(-1, err.status);
    EXPECT_STREQ("Last global memory write generated an error: Unknown error", s.codec.GetLastError());
}

TEST(MemVarAttributes, OnlyTheStampingCodecSetsThemAndAWriteClearsThem) {
    Seg s(32);
    // True here because the zeroed buffer had no signature and this codec put one in. It tells who
    // stamped the segment, not whether the memory is new, as the third codec below shows.
    EXPECT_EQ(1, s.codec.IsNewSegment());
    EXPECT_EQ(0xCABu, s.h()->gmemflags & 0xFFF);
    s.codec.SetHidden(1);
    s.codec.SetLockProtect(1);
    s.codec.SetLockName("a lock name that is longer than thirty-one characters");
    EXPECT_EQ(1, s.codec.IsHidden());
    EXPECT_EQ(1, s.codec.IsLockProtect());
    // The name is cut to 31 characters.
    EXPECT_STREQ("a lock name that is longer than", s.codec.GetLockName());

    CMemVar other;
    ASSERT_EQ(1, other.Initialize(s.bytes.data(), s.bytes.size()));
    EXPECT_EQ(0, other.IsNewSegment());
    EXPECT_EQ(1, other.IsHidden());
    // Has no effect: other found the signature already present, so it is not the stamping codec
    // and can read the attributes but not change them.
    other.SetHidden(0);
    EXPECT_EQ(1, other.IsHidden());

    auto v = MakeScalar<int32_t>(3, 1);
    // Writing data needs no stamp. It clears the signature and the attributes along with the old
    // header, and the first codec sees that without attaching again because it shares the segment.
    ASSERT_EQ(0, other.WriteVar(&v->v, 0, 0, nullptr));
    EXPECT_EQ(0, s.codec.IsHidden());
    EXPECT_EQ(0, s.codec.IsLockProtect());
    EXPECT_EQ(nullptr, s.codec.GetLockName());

    // A later mapper stamps again but keeps the endian marker and the data.
    CMemVar third;
    ASSERT_EQ(1, third.Initialize(s.bytes.data(), s.bytes.size()));
    EXPECT_EQ(1, third.IsNewSegment());
    // The marker 0x1000 left by other's write, combined with the new signature 0xCAB.
    EXPECT_EQ(0x1CABu, s.h()->gmemflags);
    ZOL_GMEM_ERROR_STATE err{};
    ZOL_VARIABLE *r = third.ReadVar(0, &err);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r->value.l);
}

TEST(MemVarAttach, RefusesNullAndShortSegments) {
    CMemVar c;
    EXPECT_EQ(0, c.Initialize(nullptr, 1000));
    EXPECT_STREQ("Pointer to global shared memory is NULL.", c.GetLastError());
    unsigned char small[191];
    EXPECT_EQ(0, c.Initialize(small, sizeof small));
    EXPECT_STREQ("Minimum size for global shared memory must be 192 bytes.", c.GetLastError());
    EXPECT_EQ(nullptr, c.Info(0));
    EXPECT_EQ(192u, CMemVar::GetTemplateSize());
}

TEST(MemVarBuffer, GrowsOnlyAndRefusesHugeSizes) {
    CMemVar c;
    EXPECT_EQ(nullptr, c.ReAllocLocalBufferArea(0));
    EXPECT_STREQ("", c.GetLastError());
    void *a = c.ReAllocLocalBufferArea(10);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, c.ReAllocLocalBufferArea(1024));
    void *b = c.ReAllocLocalBufferArea(5000);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(b, c.ReAllocLocalBufferArea(100));
    // 2^32 is one above the largest 32-bit size. The refusal must leave the current buffer in
    // place, which the last check confirms.
    EXPECT_EQ(nullptr, c.ReAllocLocalBufferArea(1ull << 32));
    EXPECT_STREQ("Requested data size exceeds 32-bit maximum data size.", c.GetLastError());
    EXPECT_EQ(b, c.ReAllocLocalBufferArea(4999));
}

TEST(MemVarInfo, ScalarDescriptions) {
    struct Case {
        TestVarPtr v;
        const char *text;
    };
    std::vector<Case> cases;
    cases.push_back({MakeScalar<uint8_t>(1, 250), "1  250 "});
    cases.push_back({MakeScalar<int16_t>(2, -3), "2  -3 "});
    cases.push_back({MakeScalar<uint16_t>(12, 65535), "12  65535 "});
    cases.push_back({MakeScalar<int32_t>(3, -7), "3  -7 "});
    cases.push_back({MakeScalar<uint32_t>(13, 4294967295u), "13  -1 "});
    cases.push_back({MakeScalar<float>(4, 1.5f), "4  1.500000 "});
    cases.push_back({MakeScalar<double>(5, 2.25), "5  2.250000 "});
    cases.push_back({MakeScalar<std::array<float, 2>>(6, {1.f, 2.f}), "6  COMPLEX(1.000000, 2.000000)"});
    cases.push_back({MakeScalar<std::array<double, 2>>(9, {3., 4.}), "9  DCOMPLEX(3.000000, 4.000000)"});
    cases.push_back({MakeScalar<int64_t>(14, -9000000000LL), "14  -9000000000 "});
    cases.push_back({MakeScalar<uint64_t>(15, 18000000000000000000ULL), "15  18000000000000000000 "});
    cases.push_back({MakeString("hello"), "7  'hello'"});
    cases.push_back({MakeString(""), "7  ''"});
    cases.push_back({MakeString(std::string(124, 'a')), nullptr});
    cases.push_back({MakeString(std::string(125, 'b')), nullptr});
    for (const Case &c : cases) {
        Seg s(256);
        ASSERT_EQ(0, s.codec.WriteVar(&c.v->v, 0, 0, nullptr));
        if (c.text) {
            EXPECT_STREQ(c.text, s.codec.Info(0));
            EXPECT_EQ(std::string("<0: Success> ") + c.text, s.codec.Info(1));
        }
    }
    Seg s(256);
    auto v = MakeString(std::string(124, 'a'));
    s.codec.WriteVar(&v->v, 0, 0, nullptr);
    EXPECT_EQ("7  '" + std::string(120, 'a') + "'", s.codec.Info(0));
    v = MakeString(std::string(125, 'b'));
    s.codec.WriteVar(&v->v, 0, 0, nullptr);
    EXPECT_EQ("7  '" + std::string(120, 'b') + "...'", s.codec.Info(0));
    ZOL_VARIABLE undef{};
    s.codec.WriteVar(&undef, 0, 0, nullptr);
    EXPECT_STREQ("<Undefined>", s.codec.Info(0));
    EXPECT_STREQ("<0: Success> <Undefined>", s.codec.Info(1));
}

// Headers a hostile or broken writer could leave: each gets an error, never an overrun.
TEST(MemVarRead, CorruptHeadersAreRefused) {
    struct Case {
        const char *what;
        void (*corrupt)(GMEMVARTEMPLATE *, unsigned char *data);
        int status;
    };
    // Each case breaks one rule of a valid 2x3 int32 array, which has nelms 6, elmlen 4 and arrlen
    // 24. An arrlen of 65 would still lie inside the 256-byte buffer, from 176 to 241, but exceeds
    // the 64 bytes requested. One of 2^33 gives -4 instead of -8, and an unknown type gives -2.
    const Case cases[] = {
        {"nine dimensions", [](GMEMVARTEMPLATE *h, unsigned char *) { h->ndims = 9; }, -8},
        {"zero dimension", [](GMEMVARTEMPLATE *h, unsigned char *) { h->dims[1] = 0; }, -8},
        {"nelms above product", [](GMEMVARTEMPLATE *h, unsigned char *) { h->nelms = 7; }, -8},
        {"dims overflow", [](GMEMVARTEMPLATE *h, unsigned char *) {
             // The product 2^80 is 0 in 64-bit arithmetic, so the overflow has to be detected
             // while multiplying; a check of the final product could be misled.
             h->dims[0] = 1ull << 40; h->dims[1] = 1ull << 40; }, -8},
        {"elmlen wrong", [](GMEMVARTEMPLATE *h, unsigned char *) { h->elmlen = 2; }, -8},
        {"arrlen short", [](GMEMVARTEMPLATE *h, unsigned char *) { h->arrlen = 23; }, -8},
        {"arrlen past segment", [](GMEMVARTEMPLATE *h, unsigned char *) { h->arrlen = 65; }, -8},
        {"arrlen huge", [](GMEMVARTEMPLATE *h, unsigned char *) { h->arrlen = 1ull << 33; }, -4},
        {"unknown type", [](GMEMVARTEMPLATE *h, unsigned char *) { h->zoltype = 99; }, -2},
    };
    for (const Case &c : cases) {
        Seg s(64);
        auto v = MakeTypedArray<int32_t>(3, {2, 3}, {1, 2, 3, 4, 5, 6});
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr));
        c.corrupt(s.h(), s.data());
        // A view must pass the same checks as a copy, since its caller walks the data by these
        // header values.
        for (int noCopy = 0; noCopy <= 1; ++noCopy) {
            ZOL_GMEM_ERROR_STATE err{};
            EXPECT_EQ(nullptr, s.codec.ReadVar(noCopy, &err)) << c.what;
            EXPECT_EQ(c.status, err.status) << c.what;
            EXPECT_NE(std::string(""), s.codec.GetLastError()) << c.what;
        }
        s.codec.Info(1);  // must not read out of bounds either
    }
}

TEST(MemVarRead, CorruptStringsAreRefused) {
    struct Case {
        const char *what;
        void (*corrupt)(GMEMVARTEMPLATE *, unsigned char *data);
    };
    // In the valid layout the texts fill bytes 48 to 53 of the 54. Giving the last string, which
    // starts at 52, a length of 2 leaves no room for its terminator: 52 + 2 + 1 = 55.
    const Case cases[] = {
        {"negative length", [](GMEMVARTEMPLATE *, unsigned char *d) { reinterpret_cast<ZOL_STRING_GMEM *>(d)[0].slen = -5; }},
        {"length past area", [](GMEMVARTEMPLATE *, unsigned char *d) { reinterpret_cast<ZOL_STRING_GMEM *>(d)[2].slen = 2; }},
        {"offset past area", [](GMEMVARTEMPLATE *, unsigned char *d) { reinterpret_cast<ZOL_STRING_GMEM *>(d)[1].s = 1000; }},
        {"offset wraps", [](GMEMVARTEMPLATE *, unsigned char *d) {
             // The offset is 2^64 - 4. Added to the descriptor's position of 16 it wraps to 12,
             // which looks like a valid position, so comparing the sum with the end is not enough.
             reinterpret_cast<ZOL_STRING_GMEM *>(d)[1].s = ~0ull - 3; }},
        {"huge length", [](GMEMVARTEMPLATE *, unsigned char *d) {
             // The largest int32: adding one for the terminator in 32 bits would overflow.
             reinterpret_cast<ZOL_STRING_GMEM *>(d)[0].slen = 0x7FFFFFFF; }},
    };
    for (const Case &c : cases) {
        Seg s(54);
        auto v = MakeStringArray({3}, {"ab", "", "c"});
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr));
        c.corrupt(s.h(), s.data());
        for (int noCopy = 0; noCopy <= 1; ++noCopy) {
            ZOL_GMEM_ERROR_STATE err{};
            EXPECT_EQ(nullptr, s.codec.ReadVar(noCopy, &err)) << c.what;
            EXPECT_EQ(-8, err.status) << c.what;
        }
    }
    // A scalar string longer than the data area.
    for (uint64_t len : {54ull, 1ull << 40}) {
        // A length of 54 is one too many, because the terminator needs a 55th byte. 2^40 would
        // become 0 if it were cut to 32 bits before the check.
        Seg s(54);
        auto v = MakeString("abc");
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr));
        std::memcpy(s.h()->alltypes, &len, sizeof len);
        ZOL_GMEM_ERROR_STATE err{};
        EXPECT_EQ(nullptr, s.codec.ReadVar(0, &err));
        EXPECT_EQ(-8, err.status);
        EXPECT_NE(nullptr, s.codec.Info(0));
    }
}

TEST(MemVarRead, NoCopyViewFollowsLaterWrites) {
    Seg s(64);
    auto v = MakeTypedArray<int32_t>(3, {2}, {1, 2});
    ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr));
    ZOL_GMEM_ERROR_STATE err{};
    CMemVar viewer;
    ASSERT_EQ(1, viewer.Initialize(s.bytes.data(), s.bytes.size()));
    ZOL_VARIABLE *view = viewer.ReadVar(1, &err);
    ASSERT_NE(nullptr, view);
    auto w = MakeTypedArray<int32_t>(3, {2}, {8, 9});
    ASSERT_EQ(0, s.codec.WriteVar(&w->v, 0, 0, nullptr));
    // The view's pointer leads into the segment, so the element changes without a second ReadVar.
    // A caller who needs a stable value has to read with noCopy 0.
    EXPECT_EQ(8, reinterpret_cast<int32_t *>(view->value.arr->data)[0]);
}

// Writing back a view read in place from the same segment keeps the value.
TEST(MemVarWrite, AViewOfTheSegmentWrittenBackIsUnchanged) {
    std::vector<TestVarPtr> vars;
    vars.push_back(MakeTypedArray<double>(5, {3}, {1.5, 2.5, 3.5}));
    vars.push_back(MakeStringArray({3}, {"first text", "", "third"}));
    for (const auto &v : vars) {
        Seg s(256);
        ASSERT_EQ(0, s.codec.WriteVar(&v->v, 0, 0, nullptr));
        ZOL_GMEM_ERROR_STATE err{};
        CMemVar viewer;
        ASSERT_EQ(1, viewer.Initialize(s.bytes.data(), s.bytes.size()));
        ZOL_VARIABLE *view = viewer.ReadVar(1, &err);
        ASSERT_NE(nullptr, view);
        const std::vector<unsigned char> before = s.bytes;
        // For the numeric array the source lies in the memory being written. Data starts at 176
        // and the write clears the template up to 192, so clearing before the data is saved would
        // wipe the first two doubles, 1.5 and 2.5.
        ASSERT_EQ(0, s.codec.WriteVar(view, 0, 0, nullptr));
        // The first 16 bytes are left out because the flags word at byte 8 differs: the snapshot
        // holds the viewer's signature and the write cleared it.
        EXPECT_EQ(Hex(before.data() + 16, before.size() - 16), Hex(s.bytes.data() + 16, s.bytes.size() - 16));
        ZOL_VARIABLE *r = s.codec.ReadVar(0, &err);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(Canonical(&v->v), Canonical(r));
    }
}

}  // namespace
