// Indices into arrays of more than 2^31 - 1 elements are LONG64, never
// wrapped 32-bit values. The array is imported over a sparse mapping, so
// its untouched pages cost no memory.
#include <sys/mman.h>

#include "fixture.hpp"

namespace {

// 2147483664 elements, so the last valid index is 2147483663, already past the largest signed
// 32-bit value.
constexpr ZOL_MEMINT kWide = (ZOL_MEMINT(1) << 31) + 16;
// Start of the current mapping, shared between the running test and unmap; null once unmap has
// run.
UCHAR* g_mapped = nullptr;

// Passed to ZOL_ImportNamedArray as its callback; the tests never call munmap themselves. The
// length must match the one given to mmap, hence kWide in both places.
void unmap(UCHAR* data) {
    if (data == g_mapped) munmap(data, size_t(kWide));
    g_mapped = nullptr;
}

class WideIndices : public zoltest::CoreTest {};

TEST_F(WideIndices, WhereOnAnArrayBeyond32BitIndicesGivesLong64) {
    // Anonymous pages read as zero, so the elements stored below are the only nonzero ones where
    // can find. MAP_NORESERVE avoids reserving swap for the full 2 GB.
    void* m = mmap(nullptr, size_t(kWide), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    g_mapped = static_cast<UCHAR*>(m);
    const ZOL_MEMINT far = (ZOL_MEMINT(1) << 31) + 3;  // wraps to -2147483645 as a LONG
    g_mapped[5] = 1;
    g_mapped[far] = 7;
    ZOL_MEMINT n = kWide;
    ASSERT_NE(ZOL_ImportNamedArray("BIG", 1, &n, ZOL_TYP_BYTE, g_mapped, unmap, nullptr), nullptr);
    // Covers both ways of returning the count, the positional argument and the count keyword; the
    // loops below hold both to the same results.
    ASSERT_EQ(ZOL_ExecuteStr("w = where(big, c) & k = where(big, count=kc)"), 0) << zoltest::captured();
    for (const char* name : {"W", "K"}) {
        SCOPED_TRACE(name);
        ZOL_VPTR w = ZOL_GetVarAddr1(name, 0);
        ASSERT_NE(w, nullptr);
        // Checked before the cast below, which would misread the data if the elements were 32-bit.
        ASSERT_EQ(w->type, ZOL_TYP_LONG64);
        ASSERT_TRUE(w->flags & ZOL_V_ARR);
        ASSERT_EQ(w->value.arr->n_elts, 2);
        auto* idx = reinterpret_cast<ZOL_LONG64*>(w->value.arr->data);
        EXPECT_EQ(idx[0], 5);
        EXPECT_EQ(idx[1], far);
    }
    for (const char* name : {"C", "KC"}) {
        ZOL_VPTR c = ZOL_GetVarAddr1(name, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ZOL_MEMINTScalar(c), 2) << name;
    }
    // The indices select the elements they name.
    ZOL_Tout(ZOL_TOUT_FLUSH, nullptr, 0);
    // Flushed and emptied first, so the comparison sees only what the next print writes.
    zoltest::captured().clear();
    ASSERT_EQ(ZOL_ExecuteStr("print, big[w]"), 0) << zoltest::captured();
    EXPECT_EQ(zoltest::captured(), "   1   7\n");
    // Smaller arrays keep LONG indices.
    ASSERT_EQ(ZOL_ExecuteStr("s = where([0, 2, 0, 3])"), 0);
    EXPECT_EQ(ZOL_GetVarAddr1("S", 0)->type, ZOL_TYP_LONG);
    ASSERT_EQ(ZOL_ExecuteStr("delvar, big"), 0) << zoltest::captured();
}

// Stores and reads through subscripts beyond 2^31 reach the elements named
// and touch nothing else: only the pages written are mapped.
TEST_F(WideIndices, SubscriptsBeyond32BitIndicesStoreAndReadThere) {
    void* m = mmap(nullptr, size_t(kWide), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    g_mapped = static_cast<UCHAR*>(m);
    const ZOL_MEMINT far = (ZOL_MEMINT(1) << 31) + 3;
    ZOL_MEMINT n = kWide;
    ASSERT_NE(ZOL_ImportNamedArray("BIG", 1, &n, ZOL_TYP_BYTE, g_mapped, unmap, nullptr), nullptr);
    // With far = 2147483651: far gets 9, far+1 to far+3 get 1, 2, 3, the scalar 4 goes to both
    // far+7 and 7, and [5, 6] fills far+9 and far+10. Then i is far+10, so += turns that 6 into 7.
    ASSERT_EQ(ZOL_ExecuteStr("big[2147483651LL] = 9B & big[2147483652LL:2147483654LL] = [1B, 2B, 3B] & "
                             "big[[2147483658LL, 7LL]] = 4B & big[2147483660LL] = [5B, 6B] & i = 2147483661LL & "
                             "big[i] += 1B"),
              0)
        << zoltest::captured();
    EXPECT_EQ(g_mapped[far], 9);
    EXPECT_EQ(g_mapped[far + 1], 1);
    EXPECT_EQ(g_mapped[far + 3], 3);
    EXPECT_EQ(g_mapped[far + 7], 4);
    EXPECT_EQ(g_mapped[7], 4);
    EXPECT_EQ(g_mapped[far + 9], 5);
    EXPECT_EQ(g_mapped[far + 10], 7);
    // The element just before the first store must still be zero, which catches a store shifted
    // down by one.
    EXPECT_EQ(g_mapped[far - 1], 0);
    ZOL_Tout(ZOL_TOUT_FLUSH, nullptr, 0);
    zoltest::captured().clear();
    // The index list yields 9 3 4, the stride of 2 visits far-1, far+1 and far+3 for 0 1 3, and
    // the open range covers the last two elements, both 0.
    ASSERT_EQ(ZOL_ExecuteStr("print, big[[2147483651LL, 2147483654LL, 7LL]], big[2147483650LL:2147483655LL:2], "
                             "big[2147483662LL:*]"),
              0)
        << zoltest::captured();
    EXPECT_EQ(zoltest::captured(), "   9   3   4   0   1   3   0   0\n");
    ZOL_Tout(ZOL_TOUT_FLUSH, nullptr, 0);
    zoltest::captured().clear();
    // The start index is the last valid one, so the second value would land one past the end and
    // the statement must fail.
    EXPECT_NE(ZOL_ExecuteStr("big[2147483663LL] = [1B, 2B]"), 0);
    EXPECT_NE(zoltest::captured().find("2 elements from index 2147483663 do not fit in 2147483664"), std::string::npos)
        << zoltest::captured();
    ASSERT_EQ(ZOL_ExecuteStr("delvar, big"), 0) << zoltest::captured();
}

}  // namespace
