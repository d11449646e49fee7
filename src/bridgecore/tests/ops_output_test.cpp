// One pass over a server's output pipe: what reaches the output callbacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZolAccess.h"
#include "ZolOpsState.h"

namespace {
// The callback gets no user pointer, so its chunks go into a global, one element per call, which
// lets tests check where the text was split.
std::vector<std::string> g_texts;
void Collect(const char*, const char* text) { g_texts.push_back(text); }

class OutputPass : public ::testing::Test {
protected:
    void SetUp() override {
        g_texts.clear();
        ASSERT_EQ(pipe(m_fd), 0);
        ASSERT_TRUE(CZolAccess::OutputSlot().Register(reinterpret_cast<void*>(&Collect)));
    }
    void TearDown() override {
        CZolAccess::OutputSlot().Unregister();
        if (m_fd[0] >= 0) close(m_fd[0]);
        if (m_fd[1] >= 0) close(m_fd[1]);
    }
    // Nothing reads while this writes, so text larger than the pipe's capacity would block the
    // test here.
    void Put(const std::string& s) { ASSERT_EQ(write(m_fd[1], s.data(), s.size()), ssize_t(s.size())); }
    int Pass(int* eof = nullptr) {
        int e = 0;
        int rc = ReadZOLOutputPipe(m_fd[0], &m_state, &e);
        if (eof) *eof = e;
        return rc;
    }
    int m_fd[2] = {-1, -1};
    CZolOpsState m_state;
};
}  // namespace

TEST_F(OutputPass, CompleteLinesGoWholeAndAPartialLineByItselfWhenNothingFollows) {
    Put("line1\nline2\nstart");
    ASSERT_EQ(Pass(), 1);
    // The split falls after the last newline: 12 bytes up to the end of "line2\n", then the 5 of
    // "start".
    EXPECT_EQ(g_texts, (std::vector<std::string>{"line1\nline2\n", "start"}));
    g_texts.clear();
    Put("only\n");
    ASSERT_EQ(Pass(), 1);
    EXPECT_EQ(g_texts, std::vector<std::string>{"only\n"});
}

TEST_F(OutputPass, OutputLargerThanTheBufferArrivesWholeAndInOrder) {
    std::string all;
    for (int i = 0; i < 2000; ++i) all += "line number " + std::to_string(i) + "\n";
    // 2000 lines of 14 to 17 bytes make 32890.
    ASSERT_LT(all.size(), 60000u);  // fits the pipe
    Put(all);
    ASSERT_EQ(Pass(), 1);
    std::string got;
    for (auto& t : g_texts) got += t;
    EXPECT_EQ(got, all);
    // With a single chunk the newline check below would say nothing about where text is split.
    ASSERT_GT(g_texts.size(), 1u);
    // A line is never cut where a newline was in reach.
    for (auto& t : g_texts) EXPECT_EQ(t.back(), '\n');
}

TEST_F(OutputPass, EndOfFileDeliversTheRestAndIsReported) {
    Put("tail without newline");
    close(m_fd[1]);
    // Keeps TearDown from closing the same descriptor twice.
    m_fd[1] = -1;
    int eof = 0;
    ASSERT_EQ(Pass(&eof), 1);
    // The first read took the text; the pass ends when nothing more is waiting
    // or at end of file.
    std::string got;
    for (auto& t : g_texts) got += t;
    EXPECT_EQ(got, "tail without newline");
    // End of file may show in the first pass or only in the next; both are accepted, but the text
    // must be complete after the first.
    if (!eof) {
        ASSERT_EQ(Pass(&eof), 1);
        EXPECT_EQ(eof, 1);
    }
    EXPECT_EQ(ReadZOLOutputPipe(-1, &m_state, nullptr), 0);
}

TEST_F(OutputPass, TextWithANulIsCutThereAndALeadingNulChunkDropped) {
    // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
    Put(std::string("ab\0cd\n", 6));
    ASSERT_EQ(Pass(), 1);
    EXPECT_EQ(g_texts, std::vector<std::string>{"ab"});
    g_texts.clear();
    Put(std::string("\0zz\n", 4));
    ASSERT_EQ(Pass(), 1);
    // Even a call with an empty string would have left an element here.
    EXPECT_TRUE(g_texts.empty());
}
