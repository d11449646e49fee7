// Debugger views filled from hand-built channel records: what a view holds for
// changed, unchanged, forced and clipped responses, the errors, the cursors and
// the dump lines.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "BmlDbgViews.h"

namespace {

// Owns the records of one fake response; addresses stay put.
struct Records {
    // Appending to a deque leaves existing elements where they are. The records point at one
    // another, so a container that moves them would break the chains.
    std::deque<ZOL_OPS_VARINFO_T> vars;
    // A short string may keep its characters inside the object itself, so the objects must not
    // move either once Text has given out a pointer.
    std::deque<std::string> texts;
    std::deque<std::vector<int64_t>> idx;

    // The change value goes into the record as raw bits: 1 marks the variable itself as changed,
    // and the tests put 2 on parents whose children changed.
    ZOL_OPS_VARINFO_T* Var(const char* name, int change, int type = 2, const char* value = "1") {
        vars.emplace_back();
        ZOL_OPS_VARINFO_T* v = &vars.back();
        // Leaves next, child, common and display_index null until a test sets them, so a plain Var
        // is a scalar without children.
        memset(v, 0, sizeof *v);
        snprintf(v->name, sizeof v->name, "%s", name);
        snprintf(v->value, sizeof v->value, "%s", value);
        v->change_flags = static_cast<uint8_t>(change);
        v->type = static_cast<uint8_t>(type);
        // Handles are never 0 and differ within one Records: the first is 0x1001, because the size
        // is taken after the append.
        v->server_handle = 0x1000 + vars.size();
        return v;
    }
    // The pointer is valid as long as the Records object lives.
    char* Text(const char* s) {
        texts.emplace_back(s);
        return texts.back().data();
    }
    // With withIndex false the record has dimensions but a null index list; the view is then
    // expected to show zeros, "0,0" for two dimensions.
    void Dims(ZOL_OPS_VARINFO_T* v, std::vector<int64_t> at, bool withIndex) {
        // The size must be read before the next line moves the vector away.
        v->n_dim = static_cast<uint8_t>(at.size());
        idx.push_back(std::move(at));
        v->display_index = withIndex ? idx.back().data() : nullptr;
        v->value_dispidx = Text("elem");
    }
    // Links the records in the order given and returns the first, or null for an empty list. The
    // last record's next is left alone, so it has to be null already.
    static ZOL_OPS_VARINFO_T* Chain(std::initializer_list<ZOL_OPS_VARINFO_T*> l) {
        ZOL_OPS_VARINFO_T* prev = nullptr;
        ZOL_OPS_VARINFO_T* head = nullptr;
        for (ZOL_OPS_VARINFO_T* v : l) {
            if (prev)
                prev->next = v;
            else
                head = v;
            prev = v;
        }
        return head;
    }
    static void Children(ZOL_OPS_VARINFO_T* parent, std::initializer_list<ZOL_OPS_VARINFO_T*> l) {
        parent->child = Chain(l);
        // Keeps the count equal to the list length. Tests of malformed records set nchild by hand
        // instead.
        parent->nchild = static_cast<int>(l.size());
    }
};

// In the change bits 2 stands for a changed location, 4 for a changed variable list and 0x10 for a
// valid line number.
ZOL_OPS_FRAMEINFO_T Frame(int level, int change, const char* rtn, ZOL_OPS_VARINFO_T* vars, int nvar) {
    ZOL_OPS_FRAMEINFO_T f;
    memset(&f, 0, sizeof f);
    f.frame_level = level;
    f.change_flags = static_cast<uint8_t>(change);
    // Name, file and line are filled whatever the change bits say, so a view without them shows
    // that the bits decided.
    snprintf(f.rtn_name, sizeof f.rtn_name, "%s", rtn);
    snprintf(f.loc.fname, sizeof f.loc.fname, "/src/%s.pro", rtn);
    f.loc.line = 10 * level;
    f.varinfo = vars;
    f.nvar = nvar;
    return f;
}

// Captures what the dumps write to descriptor 1.
class StdoutCapture {
public:
    StdoutCapture() {
        // Empties the stdio buffer to the real output first, so that earlier text stays out of the
        // capture.
        fflush(stdout);
        char path[] = "/tmp/dbgviewXXXXXX";
        m_fd = mkstemp(path);
        unlink(path);
        // The duplicate keeps the real output reachable once descriptor 1 is replaced.
        m_saved = dup(1);
        dup2(m_fd, 1);
    }
    std::string Take() {
        // The flush has to come before the descriptor is restored, or the tail of the dump would
        // go to the real output.
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        std::string out;
        char buf[4096];
        // The writes through descriptor 1 moved the shared offset to the end of the file.
        lseek(m_fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        close(m_fd);
        return out;
    }

private:
    int m_fd, m_saved;
};

}  // namespace

TEST(BmlDbgViews, VariableFlagsAttributesAndTexts) {
    Records r;
    ZOL_OPS_VARINFO_T* v = r.Var("ARR", 1 | 2 | 4 | 8, 3, "LONG = Array[4, 2]");
    // All five bits go in, 31, and 23 is expected back because the bit of value 8 is dropped.
    v->flags = 1 | 2 | 4 | 8 | 16;
    v->common = r.Text("BLK");
    r.Dims(v, {3, 1}, true);
    CBmlDbgVarInfo view;
    const char* err = nullptr;
    // This function returns 1 for success, while the two BmlDbgTake functions return 0.
    ASSERT_EQ(BmlDbgProcessVarInfo(&view, v, 0, &err), 1);
    IBmlDbgVarInfo* i = &view;
    EXPECT_STREQ(i->GetName(), "ARR");
    EXPECT_STREQ(i->GetValue(), "LONG = Array[4, 2]");
    EXPECT_STREQ(i->GetCommonBlockName(), "BLK");
    EXPECT_STREQ(i->GetDispIndex(), "3,1");
    EXPECT_STREQ(i->GetValueAtDispIndex(), "elem");
    EXPECT_NE(i->GetVarCookie(), nullptr);
    // The search starts with the view it is called on, so a root view finds itself.
    EXPECT_EQ(view.FindCookie(i->GetVarCookie()), &view);
    EXPECT_EQ(view.m_serverHandle, v->server_handle);
    EXPECT_EQ(i->GetNumDims(), 2);
    EXPECT_EQ(i->GetZolType(), 3);
    // The resend flag (8) and the editable attribute (8) have no view bit.
    EXPECT_EQ(view.m_changeFlags, 7);
    EXPECT_EQ(view.m_varAttr, 1 | 2 | 4 | 16);
    // Each call gives 0 or 1, so a sum of 3 means that all three flags are set.
    EXPECT_EQ(i->IsChangedSelf() + i->IsChangedChild() + i->IsChangedRedoChildren(), 3);
    EXPECT_EQ(i->IsVarParam() + i->IsVarReadOnly() + i->IsVarCommonBlock() + i->IsVarIndexable(), 4);
}

TEST(BmlDbgViews, DisplayIndexText) {
    struct Case {
        std::vector<int64_t> at;
        bool withIndex;
        const char* text;  // null: refused
    };
    // Eight dimensions are the most accepted; the row with nine is refused. The widest index has
    // 20 characters, so eight of them and seven commas make 167.
    const Case cases[] = {
        {{0, 0}, false, "0,0"},
        {{3, 1}, true, "3,1"},
        {{7}, true, "7"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, false, "0,0,0,0,0,0,0,0"},
        // Eight of the widest indexes: 167 characters, more than a 64-byte text holds.
        {std::vector<int64_t>(8, INT64_MIN), true,
         "-9223372036854775808,-9223372036854775808,-9223372036854775808,-9223372036854775808,"
         "-9223372036854775808,-9223372036854775808,-9223372036854775808,-9223372036854775808"},
        {std::vector<int64_t>(9, 1), true, nullptr},
    };
    for (const Case& c : cases) {
        Records r;
        ZOL_OPS_VARINFO_T* v = r.Var("A", 1);
        r.Dims(v, c.at, c.withIndex);
        CBmlDbgVarInfo view;
        const char* err = nullptr;
        int ok = BmlDbgProcessVarInfo(&view, v, 0, &err);
        if (c.text) {
            ASSERT_EQ(ok, 1) << c.text;
            EXPECT_STREQ(view.GetDispIndex(), c.text);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(err, "Invalid or NULL parameters while processing debug variable information.");
        }
    }
    // A scalar has no display index.
    Records r;
    CBmlDbgVarInfo view;
    // The error pointer may be null.
    ASSERT_EQ(BmlDbgProcessVarInfo(&view, r.Var("S", 1), 0, nullptr), 1);
    EXPECT_STREQ(view.GetDispIndex(), "");
}

TEST(BmlDbgViews, ChildrenOnlyChangedUnlessForced) {
    Records r;
    // S itself is unchanged and only says that something below it changed. Of its children, A is
    // unchanged, B changed and P has a changed child, so two of three are kept.
    ZOL_OPS_VARINFO_T* s = r.Var("S", 2, 8);
    ZOL_OPS_VARINFO_T* a = r.Var("A", 0);
    ZOL_OPS_VARINFO_T* b = r.Var("B", 1);
    ZOL_OPS_VARINFO_T* p = r.Var("P", 2, 10);
    Records::Children(s, {a, b, p});
    ZOL_OPS_VARINFO_T* h = r.Var("<PtrHeapVar3>", 1);
    Records::Children(p, {h});

    CBmlDbgVarInfo view;
    ASSERT_EQ(BmlDbgProcessVarInfo(&view, s, 0, nullptr), 1);
    ASSERT_EQ(view.GetNumChildren(), 2);
    EXPECT_STREQ(view.GetAt(0)->GetName(), "B");
    EXPECT_STREQ(view.GetAt(1)->GetName(), "P");
    EXPECT_STREQ(view.GetAt(1)->GetFirst()->GetName(), "<PtrHeapVar3>");
    IBmlDbgVarInfo* heapVar = view.GetAt(1)->GetFirst();
    // The search goes down the tree: the heap variable is a child of P, which is a child of S.
    const CBmlDbgVarInfo* found = view.FindCookie(heapVar->GetVarCookie());
    ASSERT_EQ(found, heapVar);
    EXPECT_EQ(found->m_serverHandle, h->server_handle);

    CBmlDbgVarInfo forced;
    // Forcing keeps the unchanged A as well, which moves it to position 0.
    ASSERT_EQ(BmlDbgProcessVarInfo(&forced, s, 1, nullptr), 1);
    EXPECT_EQ(forced.GetNumChildren(), 3);
    const CBmlDbgVarInfo* fa = forced.FindCookie(forced.GetAt(0)->GetVarCookie());
    ASSERT_NE(fa, nullptr);
    EXPECT_STREQ(fa->m_name, "A");
    EXPECT_EQ(fa->m_serverHandle, a->server_handle);
    // Views of the same record filled twice do not share a cookie.
    EXPECT_EQ(forced.FindCookie(heapVar->GetVarCookie()), nullptr);
    EXPECT_EQ(view.FindCookie(forced.GetVarCookie()), nullptr);

    // A record that claims children without a list is refused.
    ZOL_OPS_VARINFO_T* bad = r.Var("BAD", 2, 8);
    bad->nchild = 2;
    CBmlDbgVarInfo v2;
    const char* err = nullptr;
    EXPECT_EQ(BmlDbgProcessVarInfo(&v2, bad, 0, &err), 0);
    EXPECT_STREQ(err, "Invalid or NULL parameters while processing debug variable information.");
    // A null view is refused too.
    EXPECT_EQ(BmlDbgProcessVarInfo(nullptr, s, 0, &err), 0);
}

// A later response's record may lie where an earlier one lay: the cookie of
// the earlier variable's view must not name the later variable.
TEST(BmlDbgViews, CookiesOfReplacedViewsNameNothing) {
    Records r;
    ZOL_OPS_VARINFO_T* rec = r.Var("FIRST", 1);
    ZOL_OPS_FRAMEINFO_T frame = Frame(2, 4, "INNER", rec, 1);
    // The members are frames sent, frames in total, memory error, changed and the frame list.
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK st{1, 1, 0, 1, &frame};
    CBmlDbgStack stack;
    ASSERT_EQ(BmlDbgTakeStack(&stack, &st, 0, nullptr), 0);
    // Kept as a bare value; the view it came from is gone after the Release below.
    void* old = stack.GetFirst()->GetFirst()->GetVarCookie();
    ASSERT_NE(old, nullptr);
    ASSERT_NE(stack.FindCookie(old), nullptr);

    // The same memory now holds another variable.
    stack.Release();
    // The record keeps its address and changes its content. A cookie made from that address would
    // now find SECOND under FIRST's old cookie.
    memset(rec, 0, sizeof *rec);
    snprintf(rec->name, sizeof rec->name, "%s", "SECOND");
    rec->change_flags = 1;
    rec->server_handle = 0x7777;
    ASSERT_EQ(BmlDbgTakeStack(&stack, &st, 0, nullptr), 0);
    IBmlDbgVarInfo* now = stack.GetFirst()->GetFirst();
    ASSERT_STREQ(now->GetName(), "SECOND");
    ASSERT_NE(now->GetVarCookie(), nullptr);
    EXPECT_NE(now->GetVarCookie(), old);
    EXPECT_EQ(stack.FindCookie(old), nullptr);
    const CBmlDbgVarInfo* found = stack.FindCookie(now->GetVarCookie());
    ASSERT_EQ(found, now);
    // The cookie leads to the handle of the record as it is now.
    EXPECT_EQ(found->m_serverHandle, 0x7777u);
    EXPECT_EQ(stack.FindCookie(nullptr), nullptr);
    // Neither a pointer nor a cookie cut to its low half passes for a cookie.
    EXPECT_EQ(stack.FindCookie(rec), nullptr);
    const uintptr_t bits = reinterpret_cast<uintptr_t>(now->GetVarCookie());
    if (sizeof bits >= 8) {
        // Part of the cookie lies above bit 31, so a cookie passed through a 32-bit integer is
        // recognised as wrong and not taken for another one.
        EXPECT_NE(bits >> 32, 0u);
        EXPECT_EQ(stack.FindCookie(reinterpret_cast<void*>(bits & 0xFFFFFFFFu)), nullptr);
    }

    // Heap and system variable lists take their cookies from the same series.
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP list{1, 0, 1, rec};
    CBmlDbgHeapSysvars sysv;
    ASSERT_EQ(BmlDbgTakeHeapSysvars(&sysv, &list, 0, nullptr), 0);
    void* listCookie = sysv.GetFirst()->GetVarCookie();
    EXPECT_NE(listCookie, now->GetVarCookie());
    // Neither container finds the other's cookie, although both views were filled from the same
    // record.
    EXPECT_EQ(stack.FindCookie(listCookie), nullptr);
    EXPECT_EQ(sysv.FindCookie(now->GetVarCookie()), nullptr);
    EXPECT_EQ(sysv.FindCookie(listCookie), sysv.GetFirst());
}

TEST(BmlDbgViews, CursorsOfEveryView) {
    Records r;
    ZOL_OPS_VARINFO_T* list = Records::Chain({r.Var("A", 1), r.Var("B", 1), r.Var("C", 1), r.Var("D", 1)});
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP rec{4, 0, 1, list};
    CBmlDbgHeapSysvars view;
    ASSERT_EQ(BmlDbgTakeHeapSysvars(&view, &rec, 0, nullptr), 0);
    IBmlDbgHeapSysvars* i = &view;
    ASSERT_EQ(i->GetNumVars(), 4);
    // GetAt also places the cursor on the element it returns, so the GetNext that follows gives C
    // again and only then moves on.
    EXPECT_STREQ(i->GetAt(2)->GetName(), "C");
    EXPECT_STREQ(i->GetNext()->GetName(), "C");
    EXPECT_STREQ(i->GetNext()->GetName(), "D");
    EXPECT_EQ(i->GetNext(), nullptr);
    // An index out of range returns null and leaves the cursor where it was.
    EXPECT_EQ(i->GetAt(-1), nullptr);
    EXPECT_EQ(i->GetAt(4), nullptr);
    EXPECT_EQ(i->GetNext(), nullptr);  // cursor stays at the end
    EXPECT_STREQ(i->GetFirst()->GetName(), "A");
    // GetFirst has already stepped past A, unlike GetAt, which stays on its element.
    EXPECT_STREQ(i->GetNext()->GetName(), "B");
    EXPECT_EQ(i->GetAt(9), nullptr);
    // The failed GetAt(9) did not move the cursor: after A and B it still stands on C.
    EXPECT_STREQ(i->GetNext()->GetName(), "C");
}

TEST(BmlDbgViews, StackChangedFramesClippingAndLocation) {
    Records r;
    // X is changed and Y is not, which tells a normal fill from a forced one.
    ZOL_OPS_VARINFO_T* v2 = Records::Chain({r.Var("X", 1), r.Var("Y", 0)});
    ZOL_OPS_FRAMEINFO_T frames[3] = {
        Frame(3, 1 | 2 | 4 | 8 | 0x10, "INNER", v2, 2),
        Frame(2, 0, "MID", nullptr, 0),
        // Location changed but only the line is valid.
        Frame(1, 2 | 0x10, "$MAIN$", nullptr, 0),
    };
    // Three frames sent of three in total, so the stack is not clipped.
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK rec{3, 3, 0, 1, frames};
    CBmlDbgStack stack;
    ASSERT_EQ(BmlDbgTakeStack(&stack, &rec, 0, nullptr), 0);
    EXPECT_EQ(stack.IsChanged(), 1);
    EXPECT_EQ(stack.IsClipped(), 0);
    EXPECT_EQ(stack.GetNumTotalFrames(), 3);
    ASSERT_EQ(stack.GetNumFrames(), 2);  // the unchanged MID is left out

    IBmlDbgFrame* f = stack.GetFirst();
    EXPECT_EQ(f->GetFrameLevel(), 3);
    EXPECT_STREQ(f->GetRoutineName(), "INNER");
    EXPECT_STREQ(f->GetFileName(), "/src/INNER.pro");
    EXPECT_EQ(f->GetLineNum(), 30);
    EXPECT_EQ(
        f->IsChangedRoutineName() + f->IsChangedFileName() + f->IsChangedLineNum() + f->IsChangedVarInfo(),
        4);
    // Y was unchanged and is left out.
    ASSERT_EQ(f->GetNumVars(), 1);
    EXPECT_STREQ(f->GetFirst()->GetName(), "X");

    f = stack.GetNext();
    EXPECT_STREQ(f->GetRoutineName(), "$MAIN$");
    EXPECT_EQ(f->GetFileName(), nullptr);
    EXPECT_EQ(f->GetLineNum(), 10);
    EXPECT_EQ(f->IsChangedRoutineName() + f->IsChangedFileName() + f->IsChangedVarInfo(), 0);
    EXPECT_EQ(f->IsChangedLineNum(), 1);

    // Clipped: every frame sent gets a view; an unchanged one has no place.
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK clipped{3, 7, 0, 1, frames};
    // The view is emptied before it is filled again.
    stack.Release();
    ASSERT_EQ(BmlDbgTakeStack(&stack, &clipped, 0, nullptr), 0);
    // Three frames were sent of seven.
    EXPECT_EQ(stack.IsClipped(), 1);
    ASSERT_EQ(stack.GetNumFrames(), 3);
    IBmlDbgFrame* mid = stack.GetAt(1);
    EXPECT_STREQ(mid->GetRoutineName(), "MID");
    EXPECT_EQ(mid->GetFileName(), nullptr);
    EXPECT_EQ(mid->GetLineNum(), 0);
    EXPECT_EQ(mid->GetNumVars(), 0);

    // Forced: every variable of a changed list, the unchanged Y too.
    stack.Release();
    ASSERT_EQ(BmlDbgTakeStack(&stack, &rec, 1, nullptr), 0);
    // Forcing brings back MID, although this response is not clipped.
    EXPECT_EQ(stack.GetNumFrames(), 3);
    EXPECT_EQ(stack.GetFirst()->GetNumVars(), 2);
}

TEST(BmlDbgViews, StackResponsesThatFail) {
    Records r;
    // Claims two changed variables without a list; the last case below depends on it.
    ZOL_OPS_FRAMEINFO_T frames[1] = {Frame(1, 4, "$MAIN$", nullptr, 2)};
    struct Case {
        ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK rec;
        int result;
        const char* err;
        int frames;
        int memError;
    };
    const Case cases[] = {
        // Nothing changed, or nothing sent: an empty success.
        {{1, 1, 0, 0, frames}, 0, nullptr, 0, 0},
        {{0, 0, 0, 1, nullptr}, 0, nullptr, 0, 0},
        // The server's memory error comes with no frames and is still an error.
        {{0, 4, 1, 1, nullptr},
         -1,
         "Internal OPS memory error while collecting stack frame information.",
         0,
         1},
        {{2, 2, 0, 1, nullptr}, -1, "Internal pointer to frames data is NULL.", 0, 0},
        // A frame whose variables changed but whose list is missing.
        {{1, 1, 0, 1, frames}, -1, "Pointer to debug variable information is NULL.", 0, 0},
    };
    for (const Case& c : cases) {
        CBmlDbgStack stack;
        // The table is const, so the call gets a writable copy.
        ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK rec = c.rec;
        const char* err = nullptr;
        EXPECT_EQ(BmlDbgTakeStack(&stack, &rec, 0, &err), c.result);
        if (c.err) {
            EXPECT_STREQ(err, c.err);
        }
        // A failed response must not leave half-filled frames behind.
        EXPECT_EQ(stack.GetNumFrames(), c.frames);
        EXPECT_EQ(stack.IsMemoryError(), c.memError);
        if (c.memError) {
            // The total is still reported when memory ran out, although no frame came.
            EXPECT_EQ(stack.GetNumTotalFrames(), 4);
        }
    }
}

TEST(BmlDbgViews, ListResponses) {
    Records r;
    ZOL_OPS_VARINFO_T* list = Records::Chain({r.Var("!A", 1), r.Var("!B", 0)});
    struct Case {
        ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP rec;
        int force;
        int result;
        const char* err;
        int vars;
        int changed;
    };
    // Forcing decides which variables are held, not whether the list counts as changed: the fourth
    // row holds two variables and still reports 0. After an error the changed flag is 0 even if
    // the record had it set.
    const Case cases[] = {
        {{2, 0, 1, list}, 0, 0, nullptr, 1, 1},
        {{2, 0, 1, list}, 1, 0, nullptr, 2, 1},
        {{2, 0, 0, list}, 0, 0, nullptr, 0, 0},
        {{2, 0, 0, list}, 1, 0, nullptr, 2, 0},
        {{0, 1, 1, nullptr},
         0,
         -1,
         "Internal OPS memory error while gathering heap/system variable information.",
         0,
         0},
        {{3, 0, 1, nullptr}, 0, -1, "Pointer to debug variable information is NULL.", 0, 0},
    };
    for (const Case& c : cases) {
        CBmlDbgHeapSysvars view;
        // The caller sets the heap mark; the record has no member for it.
        view.m_bHeapVars = 1;
        ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP rec = c.rec;
        const char* err = nullptr;
        EXPECT_EQ(BmlDbgTakeHeapSysvars(&view, &rec, c.force, &err), c.result);
        if (c.err) {
            EXPECT_STREQ(err, c.err);
        }
        EXPECT_EQ(view.GetNumVars(), c.vars);
        EXPECT_EQ(view.IsChanged(), c.changed);
        EXPECT_EQ(view.IsHeapVars(), 1);  // released views stay the heap view
    }
    // A failing variable deep in the list releases what was filled before it.
    ZOL_OPS_VARINFO_T* bad = r.Var("!C", 2, 8);
    // One child is claimed and no list is given, which makes this record fail.
    bad->nchild = 1;
    ZOL_OPS_VARINFO_T* list2 = Records::Chain({r.Var("!D", 1), bad});
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP rec{2, 0, 1, list2};
    CBmlDbgHeapSysvars view;
    EXPECT_EQ(BmlDbgTakeHeapSysvars(&view, &rec, 0, nullptr), -1);
    // "!D" was already filled when "!C" failed, and it must be gone as well.
    EXPECT_EQ(view.GetNumVars(), 0);
}

TEST(BmlDbgViews, DumpLines) {
    Records r;
    ZOL_OPS_VARINFO_T* arr = r.Var("ARR", 1, 3, "LONG = Array[4]");
    // These two bits show up as "mi" in the expected line.
    arr->flags = 4 | 16;
    arr->common = r.Text("BLK");
    r.Dims(arr, {2}, true);
    ZOL_OPS_VARINFO_T* s = r.Var("S", 2, 8, "STRUCT");
    // Unchanged, so its line needs the forced fill below and carries "NC:".
    ZOL_OPS_VARINFO_T* f = r.Var("F", 0, 7, "'x'");
    Records::Children(s, {f});
    ZOL_OPS_FRAMEINFO_T frames[1] = {Frame(1, 1 | 2 | 4 | 8 | 0x10, "$MAIN$", Records::Chain({arr, s}), 2)};
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK rec{1, 1, 0, 1, frames};
    CBmlDbgStack stack;
    ASSERT_EQ(BmlDbgTakeStack(&stack, &rec, 1, nullptr), 0);

    StdoutCapture cap;
    stack.Dump();
    // Taken before the checks, so that a failing check prints to the real output.
    std::string out = cap.Take();

    std::string arrLine = "ARR {BLK}";
    // Flags start at column 35, the type at 50 and the value after 70. "ARR {BLK}" has 9
    // characters and gets 26 blanks.
    arrLine.append(35 - arrLine.size(), ' ');
    arrLine += "s:mi";
    arrLine.append(50 - arrLine.size(), ' ');
    arrLine += "ZOL_TYP_LONG";
    arrLine.append(70 - arrLine.size(), ' ');
    arrLine += " LONG = Array[4]    { nDims:1 value[2]:elem }\r\n";
    // One ">" for one level of nesting; it takes up a column of the name.
    std::string childLine = ">F";
    childLine.append(35 - childLine.size(), ' ');
    childLine += "NC:";
    childLine.append(50 - childLine.size(), ' ');
    childLine += "ZOL_TYP_STRING";
    childLine.append(70 - childLine.size(), ' ');
    childLine += " 'x'\r\n";
    EXPECT_NE(out.find("STACK: bClipped: 0 nFrames: 1 nTotalFrames: 1 bChanged: 1\r\n"), std::string::npos)
        << out;
    // The leading line break ties the match to the start of a line. Level, line, name, change
    // letters, variable count and file follow.
    EXPECT_NE(out.find("\n1 <10> $MAIN$ rlfv 2 '/src/$MAIN$.pro'\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(arrLine), std::string::npos) << out;
    EXPECT_NE(out.find(childLine), std::string::npos) << out;

    // A name past column 34 gets two spaces instead of padding.
    CBmlDbgVarInfo lng;
    ZOL_OPS_VARINFO_T* v = r.Var("A_VERY_LONG_VARIABLE_NAME_OF_40_CHARS_XX", 1, 2, "7");
    ASSERT_EQ(BmlDbgProcessVarInfo(&lng, v, 0, nullptr), 1);
    StdoutCapture cap2;
    lng.Dump(0);
    // rfind with position 0 can match only at the start, so this tests the beginning of the line.
    EXPECT_EQ(cap2.Take().rfind("A_VERY_LONG_VARIABLE_NAME_OF_40_CHARS_XX  s:", 0), 0u);
}
