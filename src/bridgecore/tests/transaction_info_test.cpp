// The transaction record on its own: parameter records, tracked blocks and
// blocks the interpreter still holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "TransactionInfo.h"

TEST(BmlTransactionInfo, ParameterRecordsKeepLongNamesAndIndexes) {
    CTransactionInfo t;
    EXPECT_EQ(t.IsDirty(), 0);
    int idx = -1;
    EXPECT_EQ(t.TrackZolVar(&idx, "", 0, 0, 0, 3, 0), 0);  // a name is required
    ASSERT_EQ(t.TrackZolVar(&idx, "TMP$ARG$1", 0, 0, 1, 3, 0), 1);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(t.IsDirty(), 1);
    std::string longName(100, 'N');
    ASSERT_EQ(t.TrackZolVar(&idx, longName.c_str(), 1, 1, 0, 11, 0), 1);
    EXPECT_EQ(idx, 1);
    CZolParm* p = t.ParmAt(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_szName, longName);
    EXPECT_NE(p->m_szName, p->m_szNameBuff);  // its own allocation, freed with it
    EXPECT_EQ(p->m_groupId, -1);
    EXPECT_EQ(t.ParmAt(0)->m_szName, t.ParmAt(0)->m_szNameBuff);
    CZolParms::iterator it;
    int size = 0;
    EXPECT_EQ(t.GetFirstParm(1, &it, &size), 1);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(*it, p);
    EXPECT_EQ(t.GetFirstParm(2, &it, &size), 0);
    EXPECT_EQ(t.GetFirstParm(-1, &it, &size), 0);
    t.ResetTransInfo(0);
    EXPECT_EQ(t.ParmCount(), 0);
    EXPECT_EQ(t.IsDirty(), 0);
}

TEST(BmlTransactionInfo, BlocksAreFreedUntrackedOrMarked) {
    CTransactionInfo t;
    void* a = malloc(8);
    void* b = malloc(8);
    EXPECT_EQ(t.TrackAlloc(nullptr, 1), 0);
    ASSERT_EQ(t.TrackAlloc(a, 1), 1);
    ASSERT_EQ(t.TrackAlloc(b, 1), 1);
    EXPECT_EQ(t.IsTrackAlloc(a), 1);
    EXPECT_EQ(t.IsAllocFreeCB(a), 0);
    EXPECT_EQ(t.SetMemFreeCB(a, 1), 1);
    EXPECT_EQ(t.IsAllocFreeCB(a), 1);
    EXPECT_EQ(t.UntrackAlloc(b), 1);  // handed back, not freed
    EXPECT_EQ(t.IsTrackAlloc(b), 0);
    EXPECT_EQ(t.FreeMemAlloc(b), 0);
    free(b);
    EXPECT_EQ(t.FreeMemAlloc(a), 1);
    EXPECT_EQ(t.IsTrackAlloc(a), 0);
}

TEST(BmlTransactionInfo, ABlockTheInterpreterHoldsWaitsForItsRelease) {
    void* held = malloc(16);
    {
        CTransactionInfo t;
        ASSERT_EQ(t.TrackAlloc(held, 1), 1);
        ASSERT_EQ(t.SetInUse(held, 1), 1);
    }                                              // the record goes; the block stays for the interpreter
    EXPECT_TRUE(CMemAllocs::FreeDeferred(held));   // its release frees it
    EXPECT_FALSE(CMemAllocs::FreeDeferred(held));  // once

    void* done = malloc(16);
    CTransactionInfo t;
    ASSERT_EQ(t.TrackAlloc(done, 1), 1);
    ASSERT_EQ(t.SetInUse(done, 1), 1);
    ASSERT_EQ(t.SetMemFreeCB(done, 1), 1);  // the interpreter let go
    t.ReleaseInfo();                        // freed now
    EXPECT_FALSE(CMemAllocs::FreeDeferred(done));
}
