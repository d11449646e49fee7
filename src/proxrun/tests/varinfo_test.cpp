// Variable information end to end: a routine stopped at a breakpoint in the
// real server, its stack and variables, system and heap variables, value and
// display-index changes and the change flags of the requests that follow.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace proxrun_test {
namespace {

const char kSource[] =
    "PRO VI_INNER, p, q\n"                                   // 1
    "  COMMON VIBLK, cb1, cb2\n"                              // 2
    "  cb1 = 10L\n"                                           // 3
    "  s = {a:1L, b:[1.5, 2.5], c:'txt'}\n"                   // 4
    "  arr = INDGEN(2, 5)\n"                                  // 5
    "  sarr = REPLICATE({u:1, v:2}, 3)\n"                     // 6
    "  one = REPLICATE({w:4}, 1)\n"                           // 7
    "  ptr = PTR_NEW(PTR_NEW(PTR_NEW(PTR_NEW(7))))\n"         // 8
    "  x = 5\n"                                               // 9
    "  PRINT, 'at stop'\n"                                    // 10
    "  PRINT, 'x is', x\n"                                    // 11
    "END\n"                                                   // 12
    "PRO VI_OUTER\n"                                          // 13
    "  a = 1\n"                                               // 14
    "  VI_INNER, a, 2\n"                                      // 15
    "END\n"                                                   // 16
    "PRO VI_DEEP, n\n"                                        // 17
    "  IF n GT 1 THEN VI_DEEP, n - 1\n"                       // 18
    "  PRINT, 'deep', n\n"                                    // 19
    "END\n"                                                   // 20
    "PRO VIC__DEFINE\n"                                       // 21
    "  void = {VIC, val:0L}\n"                                // 22
    "END\n";                                                  // 23

constexpr int kStopLine = 10;

class VarInfo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PROXRUN_HAVE_LANG || !PROXRUN_HAVE_EXEC) GTEST_SKIP() << "needs the language and the executive";
        src_ = std::make_unique<ProFile>("proxrun_vi", kSource);
        ASSERT_TRUE(src_->ok());
        path_ = src_->path();
        Options o;
        o.notices = {ZOL_OPS_RSP_NOTICE_DEBUG_SEND};
        s_ = std::make_unique<Server>(o);
        ASSERT_TRUE(s_->Start());
        ASSERT_TRUE(s_->Stmt(".COMPILE " + path_).ok);
        SetBreakpoint(kStopLine);
    }
    void TearDown() override {
        if (s_) {
            EXPECT_TRUE(s_->Shutdown());
        }
    }

    void SetBreakpoint(int line) {
        ZOL_OPS_BKPTINFO_T e;
        memset(&e, 0, sizeof e);
        e.lineno = line;
        e.break_flags = ZOL_OPS_BKPT_ENABLE;
        ZOL_OPS_ERRSTATE err{};
        ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s_->state(), path_.c_str(), &e, 1, 0, &err));
        ASSERT_TRUE(s_->Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    }

    // Runs the statement into the breakpoint.
    void RunToStop(const std::string& stmt) {
        s_->ClearNotices();
        ASSERT_TRUE(s_->Stmt(stmt).ok);
        ASSERT_EQ(s_->NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_DEBUG_SEND});
    }

    Reply Stack(int max_frames) {
        ZOL_OPS_ERRSTATE err{};
        EXPECT_TRUE(ZOL_OPSCmdGetVarInfoStack(s_->state(), max_frames, &err));
        Reply r = s_->Wait(ZOL_OPS_RSP_CMD_GETVARINFO_STACK);
        EXPECT_TRUE(r.ok);
        return r;
    }
    Reply List(bool heap) {
        ZOL_OPS_ERRSTATE err{};
        EXPECT_TRUE(heap ? ZOL_OPSCmdGetVarInfoHeap(s_->state(), &err) : ZOL_OPSCmdGetVarInfoSysv(s_->state(), &err));
        Reply r = s_->Wait(heap ? ZOL_OPS_RSP_CMD_GETVARINFO_HEAP : ZOL_OPS_RSP_CMD_GETVARINFO_SYSV);
        EXPECT_TRUE(r.ok);
        return r;
    }
    // success byte and frame level of a set command.
    std::pair<int, int> Set(bool value, uint64_t handle, const char* text) {
        ZOL_OPS_ERRSTATE err{};
        EXPECT_TRUE(value ? ZOL_OPSCmdVarSetValue(s_->state(), handle, text, &err)
                          : ZOL_OPSCmdVarSetDispIdx(s_->state(), handle, text, &err));
        Reply r = s_->Wait(value ? ZOL_OPS_RSP_CMD_VARSETVALUE : ZOL_OPS_RSP_CMD_VARSETDISPIDX);
        EXPECT_TRUE(r.ok);
        return {r.body->cmd_varsetvalue.success, r.body->cmd_varsetvalue.frame_level};
    }

    std::unique_ptr<ProFile> src_;
    std::string path_;
    std::unique_ptr<Server> s_;
};

const ZOL_OPS_VARINFO_T* Find(const ZOL_OPS_VARINFO_T* list, const std::string& name) {
    for (; list; list = list->next)
        if (name == list->name) return list;
    return nullptr;
}

int Count(const ZOL_OPS_VARINFO_T* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

bool Contains(const char* text, const std::string& part) { return text && std::string(text).find(part) != std::string::npos; }

// The first request sends every frame and every variable with its data:
// parameters, common-block variables, arrays with their element values,
// structures with their fields and a chain of pointers three heap variables
// deep.
TEST_F(VarInfo, FirstRequestSendsTheWholeStack) {
    RunToStop("VI_OUTER");
    Reply r = Stack(-1);
    const auto& st = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st.changed, 1);
    EXPECT_EQ(st.memory_error, 0);
    ASSERT_EQ(st.num, 3);
    EXPECT_EQ(st.total_frames, 3);
    const ZOL_OPS_FRAMEINFO_T& in = st.frames[0];
    EXPECT_EQ(in.frame_level, 3);
    EXPECT_EQ(in.change_flags, 0x1f);
    EXPECT_STREQ(in.rtn_name, "VI_INNER");
    EXPECT_EQ(in.loc.flags & 3, 3);
    EXPECT_EQ(std::string(in.loc.fname), path_);
    EXPECT_EQ(in.loc.line, kStopLine);
    EXPECT_EQ(in.nvar, Count(in.varinfo));
    EXPECT_STREQ(st.frames[1].rtn_name, "VI_OUTER");
    EXPECT_EQ(st.frames[1].frame_level, 2);
    EXPECT_EQ(st.frames[1].loc.line, 15);
    EXPECT_STREQ(st.frames[2].rtn_name, "$MAIN$");
    EXPECT_EQ(st.frames[2].frame_level, 1);
    ASSERT_TRUE(Find(st.frames[1].varinfo, "A"));

    const ZOL_OPS_VARINFO_T* p = Find(in.varinfo, "P");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->change_flags & 1, 1);
    EXPECT_EQ(p->flags & 1, 1);  // parameter
    EXPECT_NE(p->server_handle, 0u);
    ASSERT_TRUE(Find(in.varinfo, "Q"));
    EXPECT_EQ(Find(in.varinfo, "Q")->flags & 1, 1);

    const ZOL_OPS_VARINFO_T* cb1 = Find(in.varinfo, "CB1");
    ASSERT_TRUE(cb1);
    EXPECT_EQ(cb1->flags & 5, 4);  // common block, not a parameter
    EXPECT_STREQ(cb1->common, "VIBLK");
    EXPECT_EQ(cb1->type, 3);
    EXPECT_TRUE(Contains(cb1->value, "10"));

    const ZOL_OPS_VARINFO_T* x = Find(in.varinfo, "X");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->n_dim, 0);
    EXPECT_EQ(x->flags & 8, 8);  // editable
    EXPECT_TRUE(Contains(x->value, "5"));
    EXPECT_EQ(x->value_dispidx, nullptr);

    const ZOL_OPS_VARINFO_T* arr = Find(in.varinfo, "ARR");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->n_dim, 2);
    EXPECT_EQ(arr->type, 2);
    EXPECT_EQ(arr->flags & 0x10, 0x10);
    EXPECT_EQ(arr->display_index, nullptr);
    EXPECT_TRUE(Contains(arr->value, "Array[2, 5]"));
    ASSERT_TRUE(arr->value_dispidx);
    EXPECT_TRUE(Contains(arr->value_dispidx, "0"));

    const ZOL_OPS_VARINFO_T* s = Find(in.varinfo, "S");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type, 8);
    EXPECT_EQ(s->change_flags, 7);
    ASSERT_EQ(s->nchild, 3);
    EXPECT_EQ(s->flags & 0x10, 0);  // one element: not indexable
    const ZOL_OPS_VARINFO_T* b = Find(s->child, "B");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->n_dim, 1);
    EXPECT_EQ(b->type, 4);
    EXPECT_TRUE(Contains(b->value_dispidx, "1.5"));
    EXPECT_TRUE(Contains(Find(s->child, "C")->value, "txt"));

    // A new array of several structures shows the fields of its first
    // element; its first refresh removes them.
    const ZOL_OPS_VARINFO_T* sarr = Find(in.varinfo, "SARR");
    ASSERT_TRUE(sarr);
    EXPECT_EQ(sarr->nchild, 2);
    EXPECT_EQ(sarr->flags & 0x10, 0x10);

    // Pointers: three heap variables below the variable, the third not
    // expanded.
    const ZOL_OPS_VARINFO_T* ptr = Find(in.varinfo, "PTR");
    ASSERT_TRUE(ptr);
    EXPECT_EQ(ptr->type, 10);
    const ZOL_OPS_VARINFO_T* h = ptr;
    for (int level = 1; level <= 3; ++level) {
        ASSERT_EQ(h->nchild, 1) << "level " << level;
        h = h->child;
        ASSERT_TRUE(h);
        EXPECT_EQ(std::string(h->name).rfind("<PtrHeapVar", 0), 0u) << h->name;
        EXPECT_EQ(h->type, 10);
    }
    EXPECT_EQ(h->nchild, 0);
    EXPECT_EQ(h->child, nullptr);
    EXPECT_EQ(h->change_flags & 2, 0);

    // The refresh that follows: the structure array loses its children, the
    // stack of three frames is aligned and so marked changed, and everything
    // else is sent as unchanged.
    r = Stack(-1);
    const auto& st2 = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st2.changed, 1);
    ASSERT_EQ(st2.num, 3);
    EXPECT_EQ(st2.frames[1].change_flags, 0);
    EXPECT_EQ(st2.frames[2].change_flags, 0);
    const ZOL_OPS_FRAMEINFO_T& in2 = st2.frames[0];
    ASSERT_EQ(in2.change_flags, 4);
    const ZOL_OPS_VARINFO_T* sarr2 = Find(in2.varinfo, "SARR");
    ASSERT_TRUE(sarr2);
    EXPECT_EQ(sarr2->change_flags & 6, 6);
    EXPECT_EQ(sarr2->nchild, 0);
    // A one-element array of structures keeps its fields.
    const ZOL_OPS_VARINFO_T* one = Find(in2.varinfo, "ONE");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->change_flags, 0);

    // The third request: nothing changed at all.
    r = Stack(-1);
    const auto& st3 = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st3.changed, 1);  // more than two frames: always aligned
    ASSERT_EQ(st3.num, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(st3.frames[i].change_flags, 0) << i;
        EXPECT_EQ(st3.frames[i].varinfo, nullptr) << i;
    }
    ASSERT_TRUE(s_->Stmt(".CONT").ok);
    EXPECT_NE(s_->Output().find("x is"), std::string::npos);
}

// At most two frames: an unchanged stack costs the changed byte 0.

// Structures nested deeper than a client reads nodes (64 below a variable)
// are sent down to that depth, when first built and when changed: the
// request neither fails nor brings the server down, however deep the nesting.
TEST_F(VarInfo, DeeplyNestedStructuresAreCut) {
    for (int levels : {70, 20000}) {
        SCOPED_TRACE(levels);
        const std::string name = "DEEP" + std::to_string(levels);
        ASSERT_TRUE(s_->Stmt(name + " = {a:1} & for i = 1L, " + std::to_string(levels) + " do " + name + " = {a:" +
                             name + "}")
                        .ok);
        RunToStop("VI_OUTER");
        Reply r = Stack(-1);
        ASSERT_TRUE(r.ok);
        const auto& st = r.body->cmd_getvarinfo_stack;
        ASSERT_EQ(st.num, 3);
        const ZOL_OPS_VARINFO_T* v = Find(st.frames[2].varinfo, name);
        ASSERT_TRUE(v);
        int below = 0;
        for (; v->child; v = v->child) ++below;
        EXPECT_EQ(below, 64);
        EXPECT_EQ(v->type, 8);
        EXPECT_TRUE(Stack(-1).ok);  // a refresh walks it again
        ASSERT_TRUE(s_->Stmt(".CONT").ok);
    }
}

TEST_F(VarInfo, UnchangedShortStackCostsOneByte) {
    RunToStop("VI_OUTER");
    Reply r = Stack(2);
    const auto& st = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st.changed, 1);
    ASSERT_EQ(st.num, 2);
    EXPECT_EQ(st.total_frames, 3);
    EXPECT_EQ(st.frames[0].frame_level, 3);
    EXPECT_EQ(st.frames[1].frame_level, 2);
    Stack(2);  // the first refresh after building (structure arrays change)
    r = Stack(2);
    EXPECT_EQ(r.body->cmd_getvarinfo_stack.changed, 0);
    EXPECT_EQ(r.body->cmd_getvarinfo_stack.num, 0);

    // A statement at the stop changes one variable: only it is flagged.
    ASSERT_TRUE(s_->Stmt("x = 77").ok);
    r = Stack(2);
    const auto& st2 = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st2.changed, 1);
    EXPECT_EQ(st2.frames[0].change_flags, 4);
    EXPECT_EQ(st2.frames[1].change_flags, 0);
    for (const ZOL_OPS_VARINFO_T* v = st2.frames[0].varinfo; v; v = v->next) {
        if (std::string(v->name) == "X") {
            EXPECT_EQ(v->change_flags, 1);
            EXPECT_TRUE(Contains(v->value, "77"));
        } else {
            EXPECT_EQ(v->change_flags, 0) << v->name;
        }
    }
}

// A deep stack clipped to five frames: the three innermost, the skip entry
// and the main level.
TEST_F(VarInfo, ClippedStackSkipsTheMiddle) {
    SetBreakpoint(19);
    RunToStop("VI_DEEP, 19");
    Reply r = Stack(5);
    const auto& st = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st.changed, 1);
    ASSERT_EQ(st.num, 5);
    EXPECT_EQ(st.total_frames, 20);
    const int levels[] = {20, 19, 18, 2, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(st.frames[i].frame_level, levels[i]) << i;
    EXPECT_STREQ(st.frames[0].rtn_name, "VI_DEEP");
    EXPECT_STREQ(st.frames[3].rtn_name, "<... skipping 15 frames ...>");
    EXPECT_EQ(st.frames[3].nvar, 0);
    EXPECT_STREQ(st.frames[4].rtn_name, "$MAIN$");
    ASSERT_TRUE(Find(st.frames[0].varinfo, "N"));
    EXPECT_TRUE(Contains(Find(st.frames[0].varinfo, "N")->value, "1"));

    // All frames (maximum -1) after the clipped view: the saved frames are
    // realigned and the middle is sent in full.
    r = Stack(-1);
    const auto& all = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(all.num, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(all.frames[i].frame_level, 20 - i) << i;
    EXPECT_EQ(all.frames[0].change_flags, 0);  // the innermost frame kept its place
    EXPECT_EQ(all.frames[3].change_flags, 0x1f);
    EXPECT_STREQ(all.frames[3].rtn_name, "VI_DEEP");
    // A maximum of 0 means all frames too.
    r = Stack(0);
    EXPECT_EQ(r.body->cmd_getvarinfo_stack.num, 20);
    EXPECT_EQ(r.body->cmd_getvarinfo_stack.total_frames, 20);
}

// The stack gets shallower between two clipped requests: the saved frames
// move with their levels, so only what really changed is flagged.
TEST_F(VarInfo, ShallowerStackKeepsFramesByLevel) {
    SetBreakpoint(19);
    RunToStop("VI_DEEP, 19");
    Stack(5);
    Stack(5);
    // The innermost call returns; its caller stops at the same line.
    ASSERT_TRUE(s_->Stmt(".CONT").ok);
    Reply r = Stack(5);
    const auto& st = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st.changed, 1);
    ASSERT_EQ(st.num, 5);
    EXPECT_EQ(st.total_frames, 19);
    const int levels[] = {19, 18, 17, 2, 1};
    const int flags[] = {0x12, 0, 0x1f, 1, 0};  // line moved; same; new; new skip count; same
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(st.frames[i].frame_level, levels[i]) << i;
        EXPECT_EQ(st.frames[i].change_flags, flags[i]) << i;
    }
    EXPECT_EQ(st.frames[0].loc.line, 19);
    EXPECT_STREQ(st.frames[2].rtn_name, "VI_DEEP");
    EXPECT_STREQ(st.frames[3].rtn_name, "<... skipping 14 frames ...>");

    // And deeper again: a fresh call stops below the stopped routine.
    ASSERT_TRUE(s_->Stmt("VI_DEEP, 2").ok);
    r = Stack(5);
    const auto& deeper = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(deeper.num, 5);
    EXPECT_EQ(deeper.total_frames, 21);
    const int levels2[] = {21, 20, 19, 2, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(deeper.frames[i].frame_level, levels2[i]) << i;
    EXPECT_EQ(deeper.frames[2].change_flags, 0);  // level 19 is the frame seen before
    EXPECT_EQ(deeper.frames[0].change_flags, 0x1f);
}

// Setting a value: the datum changes in the interpreter, the node is flagged
// at the next request even when its text did not change, and the response
// names the node's frame level.
TEST_F(VarInfo, SetValueChangesTheVariable) {
    RunToStop("VI_OUTER");
    Reply r = Stack(2);
    const auto& st = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st.num, 2);
    const ZOL_OPS_VARINFO_T* x = Find(st.frames[0].varinfo, "X");
    const ZOL_OPS_VARINFO_T* s = Find(st.frames[0].varinfo, "S");
    const ZOL_OPS_VARINFO_T* arr = Find(st.frames[0].varinfo, "ARR");
    const ZOL_OPS_VARINFO_T* a = Find(st.frames[1].varinfo, "A");
    ASSERT_TRUE(x && s && arr && a);
    const uint64_t hx = x->server_handle, hs = s->server_handle, ha = a->server_handle;
    const uint64_t hsc = Find(s->child, "C")->server_handle, hsb = Find(s->child, "B")->server_handle;
    const uint64_t harr = arr->server_handle;
    // The display index picks the element a value goes to; it applies from
    // the next refresh on.
    EXPECT_EQ(Set(false, harr, "[1,3]"), std::make_pair(1, 3));
    EXPECT_EQ(Set(false, hsb, "1"), std::make_pair(1, 3));
    Stack(2);

    EXPECT_EQ(Set(true, hx, "42"), std::make_pair(1, 3));
    EXPECT_EQ(Set(true, hsc, "changed text"), std::make_pair(1, 3));
    EXPECT_EQ(Set(true, ha, "1"), std::make_pair(1, 2));  // same text as before
    EXPECT_EQ(Set(true, hx, "not a number"), std::make_pair(0, 3));
    EXPECT_EQ(Set(true, hs, "3"), std::make_pair(0, 3));  // a structure as a whole
    EXPECT_EQ(Set(true, harr, "-6"), std::make_pair(1, 3));
    EXPECT_EQ(Set(true, hsb, "9.25"), std::make_pair(1, 3));

    r = Stack(2);
    const auto& st2 = r.body->cmd_getvarinfo_stack;
    ASSERT_EQ(st2.changed, 1);
    const ZOL_OPS_VARINFO_T* x2 = Find(st2.frames[0].varinfo, "X");
    ASSERT_TRUE(x2);
    EXPECT_EQ(x2->change_flags & 1, 1);
    EXPECT_TRUE(Contains(x2->value, "42"));
    const ZOL_OPS_VARINFO_T* a2 = Find(st2.frames[1].varinfo, "A");
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->change_flags & 1, 1);  // set, though the text is the same
    const ZOL_OPS_VARINFO_T* s2 = Find(st2.frames[0].varinfo, "S");
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->change_flags & 2, 2);
    EXPECT_TRUE(Contains(Find(s2->child, "C")->value, "changed text"));
    const ZOL_OPS_VARINFO_T* b2 = Find(s2->child, "B");
    ASSERT_TRUE(b2 && b2->display_index);
    EXPECT_EQ(b2->display_index[0], 1);
    EXPECT_TRUE(Contains(b2->value_dispidx, "9.25"));

    ASSERT_TRUE(s_->Stmt("PRINT, 'v:', x, arr[1,3], s.c, s.b[1]").ok);
    const std::string out = s_->Output();
    EXPECT_NE(out.find("42"), std::string::npos) << out;
    EXPECT_NE(out.find("-6"), std::string::npos) << out;
    EXPECT_NE(out.find("changed text"), std::string::npos) << out;
    EXPECT_NE(out.find("9.25"), std::string::npos) << out;
}

// Display indices: the element shown moves, a single number is an element
// number, [0,0] clears, and bad texts are refused.
TEST_F(VarInfo, DisplayIndex) {
    RunToStop("VI_OUTER");
    Reply r = Stack(2);
    const ZOL_OPS_VARINFO_T* arr = Find(r.body->cmd_getvarinfo_stack.frames[0].varinfo, "ARR");
    ASSERT_TRUE(arr);
    const uint64_t h = arr->server_handle;
    const uint64_t hx = Find(r.body->cmd_getvarinfo_stack.frames[0].varinfo, "X")->server_handle;

    struct Case {
        const char* text;
        int ok;
        std::vector<int64_t> shown;  // empty: no display index
        const char* value;
    };
    const Case cases[] = {
        {"[1,3]", 1, {1, 3}, "7"},
        {"9", 1, {1, 4}, "9"},  // element number 9 of a 2 by 5 array
        {"1 2", 1, {1, 2}, "5"},
        {"(0,4)", 1, {0, 4}, "8"},
        {"[0,0]", 1, {}, "0"},
        {"[2,5]", 0, {}, nullptr},
        {"[1,5]", 0, {}, nullptr},
        {"10", 0, {}, nullptr},
        {"[1,2,3]", 0, {}, nullptr},
        {"[-1,0]", 0, {}, nullptr},
        {"[1,1,1,1,1,1,1,1,1]", 0, {}, nullptr},  // a ninth index
        {"[99999999999999999999,0]", 0, {}, nullptr},
        {"[1]x", 0, {}, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Set(false, h, c.text), std::make_pair(c.ok, 3)) << c.text;
        r = Stack(2);
        const auto& st = r.body->cmd_getvarinfo_stack;
        ASSERT_EQ(st.changed, 1) << c.text;  // the node is resent after a set
        const ZOL_OPS_VARINFO_T* a = Find(st.frames[0].varinfo, "ARR");
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->change_flags & 1, 1) << c.text;
        if (!c.ok) continue;
        if (c.shown.empty()) {
            EXPECT_EQ(a->display_index, nullptr) << c.text;
        } else {
            ASSERT_TRUE(a->display_index) << c.text;
            for (size_t k = 0; k < c.shown.size(); ++k) EXPECT_EQ(a->display_index[k], c.shown[k]) << c.text;
        }
        EXPECT_TRUE(Contains(a->value_dispidx, c.value)) << c.text << ": " << a->value_dispidx;
    }
    // A scalar has no elements to choose.
    EXPECT_EQ(Set(false, hx, "0"), std::make_pair(0, 3));
}

// Handles that name no saved node are refused and touch nothing: 0, foreign
// numbers, and handles of nodes freed since, also when their records were
// reused for new nodes.
TEST_F(VarInfo, StaleAndForeignHandlesAreRefused) {
    RunToStop("VI_OUTER");
    Reply r = Stack(-1);
    const ZOL_OPS_VARINFO_T* x = Find(r.body->cmd_getvarinfo_stack.frames[0].varinfo, "X");
    ASSERT_TRUE(x);
    const uint64_t old = x->server_handle;
    for (uint64_t h : {uint64_t(0), uint64_t(0x1234), old + 8, ~old}) {
        EXPECT_EQ(Set(true, h, "1"), std::make_pair(0, 0)) << h;
        EXPECT_EQ(Set(false, h, "0"), std::make_pair(0, 0)) << h;
    }
    // Leave the routine: its frame and nodes go.
    ASSERT_TRUE(s_->Stmt(".CONT").ok);
    r = Stack(-1);
    ASSERT_EQ(r.body->cmd_getvarinfo_stack.num, 1);
    EXPECT_EQ(Set(true, old, "1"), std::make_pair(0, 0));
    // Into the routine again: new nodes (in the records just freed).
    RunToStop("VI_OUTER");
    r = Stack(-1);
    const ZOL_OPS_VARINFO_T* x2 = Find(r.body->cmd_getvarinfo_stack.frames[0].varinfo, "X");
    ASSERT_TRUE(x2);
    EXPECT_NE(x2->server_handle, old);
    EXPECT_EQ(Set(true, old, "1"), std::make_pair(0, 0));
    EXPECT_EQ(Set(true, x2->server_handle, "31"), std::make_pair(1, 3));
    ASSERT_TRUE(s_->Stmt("PRINT, x").ok);
    EXPECT_NE(s_->Output().find("31"), std::string::npos);
}

// System variables: listed with their attributes, unchanged lists cost one
// byte, read-only ones refuse values, new ones are flagged.
TEST_F(VarInfo, SystemVariables) {
    Reply r = List(false);
    const auto& l = r.body->cmd_getvarinfo_sysv_or_heap;
    ASSERT_EQ(l.changed, 1);
    EXPECT_EQ(l.memory_error, 0);
    EXPECT_EQ(l.num, Count(l.varinfo));
    const ZOL_OPS_VARINFO_T* pi = Find(l.varinfo, "!PI");
    ASSERT_TRUE(pi);
    EXPECT_EQ(pi->flags & 2, 2);  // read-only
    EXPECT_EQ(pi->flags & 8, 0);  // so not editable
    EXPECT_TRUE(Contains(pi->value, "3.14"));
    const uint64_t hpi = pi->server_handle;
    const ZOL_OPS_VARINFO_T* es = Find(l.varinfo, "!ERROR_STATE");
    ASSERT_TRUE(es);
    EXPECT_EQ(es->type, 8);
    EXPECT_GT(es->nchild, 0);
    const ZOL_OPS_VARINFO_T* quiet = Find(l.varinfo, "!QUIET");
    ASSERT_TRUE(quiet);
    const uint64_t hq = quiet->server_handle;

    List(false);  // the first refresh after building
    r = List(false);
    EXPECT_EQ(r.body->cmd_getvarinfo_sysv_or_heap.changed, 0);
    EXPECT_EQ(r.body->cmd_getvarinfo_sysv_or_heap.num, 0);

    EXPECT_EQ(Set(true, hpi, "3"), std::make_pair(0, -1));
    EXPECT_EQ(Set(true, hq, "1"), std::make_pair(1, -1));
    ASSERT_TRUE(s_->Stmt("DEFSYSV, '!VI_NEW', 12L").ok);
    r = List(false);
    const auto& l2 = r.body->cmd_getvarinfo_sysv_or_heap;
    ASSERT_EQ(l2.changed, 1);
    const ZOL_OPS_VARINFO_T* nv = Find(l2.varinfo, "!VI_NEW");
    ASSERT_TRUE(nv);
    EXPECT_EQ(nv->change_flags & 1, 1);
    EXPECT_TRUE(Contains(Find(l2.varinfo, "!QUIET")->value, "1"));
    EXPECT_EQ(Find(l2.varinfo, "!QUIET")->change_flags & 1, 1);
    EXPECT_EQ(Find(l2.varinfo, "!PI")->change_flags & 1, 1);  // marked by the refused set
    EXPECT_EQ(Find(l2.varinfo, "!DPI")->change_flags, 0);
}

// Heap variables: pointers and objects named by identifier (and class), in
// increasing order; changes show at the next request.
TEST_F(VarInfo, HeapVariables) {
    ASSERT_TRUE(s_->Stmt("hp = PTR_NEW(5L) & ho = OBJ_NEW('VIC') & hq = PTR_NEW(hp)").ok);
    Reply r = List(true);
    const auto& l = r.body->cmd_getvarinfo_sysv_or_heap;
    ASSERT_EQ(l.changed, 1);
    ASSERT_EQ(l.num, 3);
    ASSERT_EQ(Count(l.varinfo), 3);
    std::vector<std::string> names;
    for (const ZOL_OPS_VARINFO_T* v = l.varinfo; v; v = v->next) names.push_back(v->name);
    unsigned id0 = 0;
    ASSERT_EQ(sscanf(names[0].c_str(), "<PtrHeapVar%u>", &id0), 1) << names[0];
    EXPECT_EQ(names[1], "<ObjHeapVar" + std::to_string(id0 + 1) + "(VIC)>");
    EXPECT_EQ(names[2], "<PtrHeapVar" + std::to_string(id0 + 2) + ">");
    // The pointer to a pointer leads to the first heap variable.
    const ZOL_OPS_VARINFO_T* q = l.varinfo->next->next;
    ASSERT_EQ(q->nchild, 1);
    EXPECT_EQ(std::string(q->child->name), names[0]);
    EXPECT_TRUE(Contains(q->child->value, "5"));
    const uint64_t hp = l.varinfo->server_handle;
    // The object shows the fields of its instance.
    const ZOL_OPS_VARINFO_T* o = l.varinfo->next;
    EXPECT_EQ(o->type, 8);
    ASSERT_EQ(o->nchild, 1);
    EXPECT_STREQ(o->child->name, "VAL");

    List(true);
    r = List(true);
    EXPECT_EQ(r.body->cmd_getvarinfo_sysv_or_heap.changed, 0);

    EXPECT_EQ(Set(true, hp, "66"), std::make_pair(1, -2));
    ASSERT_TRUE(s_->Stmt("PTR_FREE, hq").ok);
    r = List(true);
    const auto& l2 = r.body->cmd_getvarinfo_sysv_or_heap;
    ASSERT_EQ(l2.changed, 1);
    ASSERT_EQ(l2.num, 2);
    EXPECT_EQ(l2.varinfo->change_flags & 1, 1);
    EXPECT_TRUE(Contains(l2.varinfo->value, "66"));
    EXPECT_EQ(l2.varinfo->next->change_flags, 0);
    ASSERT_TRUE(s_->Stmt("PRINT, *hp").ok);
    EXPECT_NE(s_->Output().find("66"), std::string::npos);
    EXPECT_EQ(Set(true, hp + 1, "1"), std::make_pair(0, 0));
}

}  // namespace
}  // namespace proxrun_test
