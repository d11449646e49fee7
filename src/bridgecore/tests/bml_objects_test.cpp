// Objects of a language class driven through the C interface: creation,
// methods with input, in/out and result values, properties, window events.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "bml_fixture.h"
#include "bml_objclass.h"
#include "client_values.h"

namespace {
// Drives objects of the EXCHOBJ class through the C interface and checks what comes back in
// values, error texts and callbacks. NewObject does the common setup: it registers a wrapper,
// starts the interpreter, puts the class folder on the path and creates the object. The tests then
// describe arguments by two parallel arrays, one of records and one of flags, where the flags
// decide whether a value is only read or also written back. Results are mostly read inside an open
// transaction. This global collects callback messages, so tests that use it reset it first.
struct ImsSeen {
    ZOL_BML_COOKIE_T cookie = 0;
    long msg = 0;
    std::vector<std::string> texts;
} g_ims;

// The cookie and message of the latest call overwrite the earlier ones, while the texts pile up,
// so their count is the number of one-argument messages. The text is copied out, which keeps it
// independent of the record passed in.
extern "C" void ImsCB(ZOL_BML_COOKIE_T cookie, long msg, int argc, ZOL_VPTR* argv) {
    g_ims.cookie = cookie;
    g_ims.msg = msg;
    if (argc == 1) g_ims.texts.push_back(TextOf(argv[0]));
}

// The setup checks use EXPECT because an ASSERT cannot be used in a method that returns a value; a
// bad cookie therefore returns early by hand.
class BmlObjectTest : public BmlTest {
protected:
    // A wrapper of class EXCHOBJ whose object was made with (val, label).
    ZOL_BML_COOKIE_T NewObject(int32_t val = 5, const char* label = "it's") {
        ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper("EXCHOBJ", BML_CONTROL_INPROC, nullptr);
        EXPECT_GT(c, 0) << LastError();
        if (c <= 0) return c;
        Keep(c);
        EXPECT_EQ(ZOL_BML_StartZOLInstance(c), 0) << LastError();
        // The class folder goes in front of the existing path so that the class definition is
        // found when the object is created. This has to run after the start and before
        // CreateObject.
        std::string path = "!PATH = '" + ClassDir() + ":' + !PATH";
        EXPECT_EQ(ZOL_BML_ExecuteString(c, path.c_str()), 0) << LastError();
        ZOL_VARIABLE a = Long(val), b = Str(label);
        ZOL_VPTR argv[2] = {&a, &b};
        int argp[2] = {BML_PARMFLAG_CONST, BML_PARMFLAG_CONST};
        EXPECT_EQ(ZOL_BML_CreateObject(c, 2, argv, argp, 0, 0, nullptr), 0) << LastError();
        return c;
    }
};
}  // namespace

TEST_F(BmlObjectTest, ConstructorArgumentsReachTheObject) {
    // The apostrophe in the label would end a quoted text early if it were pasted into a statement
    // unescaped.
    ZOL_BML_COOKIE_T c = NewObject(42, "it's");
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_VPTR res = nullptr;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "getlabel", 0, nullptr, nullptr, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "it's");
    // GetProperty goes through the class's getproperty method, which copies self.val out. The tag
    // is a LONG, so 42 must come back with that type.
    ZOL_VPTR val = ZOL_BML_GetProperty(c, "VAL");
    ASSERT_NE(val, nullptr) << LastError();
    EXPECT_EQ(val->type, ZOL_TYP_LONG);
    EXPECT_EQ(val->value.l, 42);
    EXPECT_STREQ(ZOL_BML_GetObjVariableName(c), "BML$OBJ$1") << "first object of the process";
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, AWindowAndItsKeywordsComeBeforeTheArguments) {
    ZOL_BML_COOKIE_T c = NewObject();  // puts the class on the path
    // This wrapper is not started by a call of its own. It works in the interpreter that c
    // started, where the class folder is already on the path.
    ZOL_BML_COOKIE_T d = ZOL_BML_RegisterWrapper("EXCHOBJ", BML_CONTROL_INPROC, nullptr);
    ASSERT_GT(d, 0);
    Keep(d);
    ZOL_VARIABLE a = Long(1), b = Str("w");
    ZOL_VPTR argv[2] = {&a, &b};
    int argp[2] = {BML_PARMFLAG_CONST, BML_PARMFLAG_CONST};
    // Window 5 and the keyword text arrive beside the two positional arguments. INIT sets the
    // label to "w", appends " window 5" and then " red", which gives the text checked below.
    ASSERT_EQ(ZOL_BML_CreateObject(d, 2, argv, argp, 0, 5, "COLOR='red'"), 0) << LastError();
    ASSERT_EQ(ZOL_BML_BeginTransaction(d), 0);
    ZOL_VPTR res = nullptr;
    ASSERT_EQ(ZOL_BML_CallMethod(d, "getlabel", 0, nullptr, nullptr, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "w window 5 red");
    EXPECT_EQ(ZOL_BML_EndTransaction(d), 0);
    // Two wrappers of one interpreter, two objects.
    EXPECT_NE(ZOL_BML_ObjRefCookie2Hvid(c, d), ZOL_BML_ObjRefCookie2Hvid(c, c));
}

TEST_F(BmlObjectTest, FunctionResultsComeBackForEveryCopiedKind) {
    ZOL_BML_COOKIE_T c = NewObject();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    const int types[] = {ZOL_TYP_BYTE,   ZOL_TYP_INT,     ZOL_TYP_LONG,     ZOL_TYP_FLOAT,
                         ZOL_TYP_DOUBLE, ZOL_TYP_COMPLEX, ZOL_TYP_DCOMPLEX, ZOL_TYP_UINT,
                         ZOL_TYP_ULONG,  ZOL_TYP_LONG64,  ZOL_TYP_ULONG64};
    // Runs in step with the types above: entry t is the byte size of type t, so a new type needs
    // an entry in both at the same position.
    const size_t sizes[] = {1, 2, 4, 4, 8, 8, 16, 2, 4, 8, 8};
    for (size_t t = 0; t < sizeof types / sizeof types[0]; ++t) {
        ZOL_VARIABLE v{};
        v.type = static_cast<UCHAR>(types[t]);
        // Every byte becomes 0x80, which sets the sign bit of each signed kind. A 16-bit integer
        // reads as -32640 and a 32-bit one as -2139062144, values that expose a wrong width or
        // sign extension.
        memset(&v.value, 0x80, sizes[t]);  // minimums and negative zeros
        ZOL_VPTR argv[1] = {&v};
        int argp[1] = {BML_PARMFLAG_CONST};
        ZOL_VPTR res = nullptr;
        ASSERT_EQ(ZOL_BML_CallMethod(c, "echo", 1, argv, argp, &res), 0) << types[t] << ": " << LastError();
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->type, types[t]);
        // Compares raw bytes, so a value that was rounded on its way through the interpreter would
        // fail. The size keeps unused bytes of the union out of the comparison.
        EXPECT_EQ(memcmp(&res->value, &v.value, sizes[t]), 0) << types[t];
    }
    ZOL_VARIABLE s = Str("a 'quoted' text");
    ZOL_VPTR argv[1] = {&s};
    int argp[1] = {BML_PARMFLAG_CONST};
    ZOL_VPTR res = nullptr;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "echo", 1, argv, argp, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "a 'quoted' text");
    // An object reference result is handed over as the interpreter holds it.
    ZOL_VARIABLE o{};
    o.type = ZOL_TYP_OBJREF;
    // Passing the same cookie twice asks for the heap identifier of the wrapper's own object. It
    // is put into an ordinary record so that echo can return it.
    o.value.hvid = static_cast<ZOL_HVID>(ZOL_BML_ObjRefCookie2Hvid(c, c));
    EXPECT_GT(o.value.hvid, 0u);
    argv[0] = &o;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "echo", 1, argv, argp, &res), 0) << LastError();
    EXPECT_EQ(res->type, ZOL_TYP_OBJREF);
    EXPECT_EQ(res->value.hvid, o.value.hvid);
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
    // The temporaries are gone with the transaction.
    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "TMP$ARG$1"), nullptr);
}

TEST_F(BmlObjectTest, InOutScalarsAndStringsAreCopiedBack) {
    ZOL_BML_COOKIE_T c = NewObject();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_VARIABLE l = Long(-21);
    // The second slot stays unused for now: the count of 1 passed below covers only the first. The
    // later calls with two arguments fill it.
    ZOL_VPTR argv[2] = {&l, nullptr};
    int argp[2] = {BML_PARMFLAG_IN_OUT, BML_PARMFLAG_CONST};
    ASSERT_EQ(ZOL_BML_CallMethod(c, "twice", 1, argv, argp, nullptr), 0) << LastError();
    EXPECT_EQ(l.type, ZOL_TYP_LONG);
    EXPECT_EQ(l.value.l, -42);
    // Not an output: left alone.
    ZOL_VARIABLE in = Long(3);
    // The method still doubles its own value to 6, but with the constant flag nothing is written
    // back into the record.
    argv[0] = &in;
    argp[0] = BML_PARMFLAG_CONST;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "twice", 1, argv, argp, nullptr), 0);
    EXPECT_EQ(in.value.l, 3);

    // A string output needs a record marked dynamic when it holds text.
    ZOL_VARIABLE s = Str("it's");
    argv[0] = &s;
    argp[0] = BML_PARMFLAG_IN_OUT;
    // Str leaves the flags clear and this record holds text, so the call is refused instead of
    // replacing a pointer to a literal.
    EXPECT_EQ(ZOL_BML_CallMethod(c, "suffix", 1, argv, argp, nullptr), -1);
    EXPECT_EQ(LastError(), "Expecting parameter 1 to be marked as dynamic.");
    // The text comes from the bridge's own allocator, which the dynamic mark set below relies on.
    // Eight bytes hold the four characters and the terminator.
    char* text = static_cast<char*>(ZOL_BML_AllocateMemory(c, 8));
    strcpy(text, "it's");
    s = Str(text);
    // The mark is set after Str, because Str builds a whole new record with clear flags and would
    // wipe it.
    s.flags = ZOL_V_DYNAMIC;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "suffix", 1, argv, argp, nullptr), 0) << LastError();
    EXPECT_EQ(TextOf(&s), "it's!");
    // The returned text no longer carries the mark. Passing the same record in and out again would
    // need new dynamic text first.
    EXPECT_EQ(s.flags & ZOL_V_DYNAMIC, 0);
    // An empty string in, a text out.
    ZOL_VARIABLE e = Str(nullptr);
    // With no text there is nothing to replace, so this record needs no dynamic mark: an empty
    // string plus '!' gives "!".
    argv[0] = &e;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "suffix", 1, argv, argp, nullptr), 0) << LastError();
    EXPECT_EQ(TextOf(&e), "!");

    // A scalar output into a record marked dynamic is refused.
    ZOL_VARIABLE dyn = Long(1);
    dyn.flags = ZOL_V_DYNAMIC;
    argv[0] = &dyn;
    EXPECT_EQ(ZOL_BML_CallMethod(c, "twice", 1, argv, argp, nullptr), -1);
    EXPECT_EQ(LastError(), "Scalar variable is marked Dynamic.");
    // The client object's context checks that outputs keep type and shape.
    ZOL_VARIABLE x = Long(1), v = Str("now text");
    argv[0] = &x;
    argv[1] = &v;
    int argp2[2] = {BML_PARMFLAG_IN_OUT, BML_PARMFLAG_CONST};
    // The method assigns the string to x inside the interpreter. The mismatch is found on the way
    // back, and the client's record keeps its LONG type.
    EXPECT_EQ(ZOL_BML_CallMethod(c, "become", 2, argv, argp2, nullptr), -1);
    EXPECT_EQ(LastError(), "Parameter 1 on method become() changed type from 'long' to 'string'.");
    EXPECT_EQ(x.type, ZOL_TYP_LONG);
    // A record can change type here: x goes in as LONG 1 and comes back as DOUBLE 2.5, so a client
    // must read the type again after such a call.
    ZOL_VARIABLE d{};
    d.type = ZOL_TYP_DOUBLE;
    d.value.d = 2.5;
    argv[1] = &d;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "become", 2, argv, argp2, nullptr), 0) << LastError();
    EXPECT_EQ(x.type, ZOL_TYP_DOUBLE);  // numeric to numeric passes
    EXPECT_EQ(x.value.d, 2.5);
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, OutputsTheBridgeCannotCopyAreRefused) {
    ZOL_BML_COOKIE_T c = NewObject();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // An object reference in and out passes the type check, and is refused.
    ZOL_VARIABLE o{};
    o.type = ZOL_TYP_OBJREF;
    // Uses the wrapper's own object, and makeobj assigns self, so the type is an object reference
    // both before and after the call.
    o.value.hvid = static_cast<ZOL_HVID>(ZOL_BML_ObjRefCookie2Hvid(c, c));
    ZOL_VPTR oargv[1] = {&o};
    int oargp[1] = {BML_PARMFLAG_IN_OUT};
    EXPECT_EQ(ZOL_BML_CallMethod(c, "makeobj", 1, oargv, oargp, nullptr), -1);
    EXPECT_EQ(LastError(), "Output OBJ Refs not supported yet...");
    // Wrappers of client objects check that outputs keep type and shape.
    struct Case {
        const char* method;
        const char* error;
    } cases[] = {
        {"makeptr", "Parameter 1 on method makeptr() changed type from 'long' to 'unknown'."},
        {"makestruct",
         "Parameter 1 on method makestruct() changed from scalar type 'long' to Array|File|Struct, or "
         "vice-versa."},
    };
    for (const Case& k : cases) {
        // A new record for each case, so the type check at the end of the loop cannot be affected
        // by an earlier call.
        ZOL_VARIABLE x = Long(1);
        ZOL_VPTR argv[1] = {&x};
        int argp[1] = {BML_PARMFLAG_IN_OUT};
        EXPECT_EQ(ZOL_BML_CallMethod(c, k.method, 1, argv, argp, nullptr), -1) << k.method;
        EXPECT_EQ(LastError(), k.error) << k.method;
        EXPECT_EQ(x.type, ZOL_TYP_LONG) << k.method;
    }
    // An array coming back into a scalar record is not written through it.
    ZOL_VARIABLE x = Long(1);
    int32_t d[3] = {1, 2, 3};
    const ZOL_MEMINT three = 3;
    // A one-dimensional array of three LONG values, four bytes each, used as the input that become
    // assigns to x.
    ClientArray arrSrc(ZOL_TYP_LONG, 1, &three, d, 4);
    ZOL_VPTR argv[2] = {&x, &arrSrc.var};
    // The scalar is the output and the array is input only. Writing three values back would not
    // fit a scalar record, so the call must fail with the record's type and value unchanged.
    int argp[2] = {BML_PARMFLAG_IN_OUT, BML_PARMFLAG_CONST | CREATEVAR_ARRAY_COPYSRC};
    EXPECT_EQ(ZOL_BML_CallMethod(c, "become", 2, argv, argp, nullptr), -1);
    EXPECT_EQ(x.type, ZOL_TYP_LONG);
    EXPECT_EQ(x.value.l, 1);
    // Bad argument records.
    int zero[1] = {0};
    ZOL_VPTR one[1] = {&x};
    // A flag word of 0 says neither constant nor in-out and is refused. The next call gets the
    // same text for a count of 1 without an argument array.
    EXPECT_EQ(ZOL_BML_CallMethod(c, "twice", 1, one, zero, nullptr), -1);
    EXPECT_EQ(LastError(), "Arguments are invalid for this call.");
    EXPECT_EQ(ZOL_BML_CallMethod(c, "twice", 1, nullptr, argp, nullptr), -1);
    EXPECT_EQ(LastError(), "Arguments are invalid for this call.");
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, InOutArraysInPlaceOrReplaced) {
    ZOL_BML_COOKIE_T c = NewObject();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // In place from the client's own memory: the method works on the block.
    int32_t own[4] = {1, 2, 3, 4};
    const ZOL_MEMINT square[2] = {2, 2};
    ClientArray a(ZOL_TYP_LONG, 2, square, own, 4);
    ZOL_VPTR argv[1] = {&a.var};
    // No copy flag is given, so the interpreter works directly on the four client integers. They
    // must stay alive while it can still reach them.
    int argp[1] = {BML_PARMFLAG_IN_OUT};
    ASSERT_EQ(ZOL_BML_CallMethod(c, "poke", 1, argv, argp, nullptr), 0) << LastError();
    // The method stores into element 0 of the array, so the change shows in the client's memory,
    // and the data pointer still names the same block.
    EXPECT_EQ(own[0], 99);
    EXPECT_EQ(a.arr.data, reinterpret_cast<UCHAR*>(own));

    // A tracked block the method replaces: copied into a new tracked block.
    auto* blk = static_cast<double*>(ZOL_BML_AllocateMemory(c, 3 * sizeof(double)));
    ASSERT_NE(blk, nullptr);
    // The values are chosen for exact doubling: 0.5 becomes 1.0, negative zero stays negative
    // zero, and 1e300 becomes 2e300, still within the range of a double.
    blk[0] = 0.5;
    blk[1] = -0.0;
    blk[2] = 1e300;
    const ZOL_MEMINT three = 3;
    ClientArray b(ZOL_TYP_DOUBLE, 1, &three, blk, 8);
    argv[0] = &b.var;
    // Unlike poke, this method assigns a whole new array to its parameter, so the result cannot
    // stay in the old block.
    ASSERT_EQ(ZOL_BML_CallMethod(c, "twice", 1, argv, argp, nullptr), 0) << LastError();
    // The record now describes an array marked dynamic. The client must read the data pointer
    // again, since the one it passed in is no longer the result.
    EXPECT_EQ(b.var.flags, ZOL_V_ARR | ZOL_V_DYNAMIC);
    ASSERT_NE(b.arr.data, reinterpret_cast<UCHAR*>(blk));
    const double* got = reinterpret_cast<const double*>(b.arr.data);
    EXPECT_EQ(got[0], 1.0);
    // Negative zero compares equal to zero, so the sign bit has to be tested separately.
    EXPECT_TRUE(got[1] == 0.0 && std::signbit(got[1]));
    EXPECT_EQ(got[2], 2e300);

    // A copied array: the method's change stays in the interpreter, the
    // result comes back in a new block.
    int32_t src[2] = {7, 8};
    const ZOL_MEMINT two = 2;
    ClientArray s(ZOL_TYP_LONG, 1, &two, src, 4);
    argv[0] = &s.var;
    // Adding the copy flag changes the outcome of the same method: the interpreter gets its own
    // array, and src keeps 7 although element 0 was set to 99 there.
    argp[0] = BML_PARMFLAG_IN_OUT | CREATEVAR_ARRAY_COPYSRC;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "poke", 1, argv, argp, nullptr), 0) << LastError();
    EXPECT_EQ(src[0], 7);
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, InOutStringArraysComeBackAsNewTexts) {
    ZOL_BML_COOKIE_T c = NewObject();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_STRING el[3] = {};
    const char* texts[3] = {"a'b", "", "c"};
    for (int i = 0; i < 3; ++i) {
        // The cast only satisfies the field's type. These are literals, so the bridge must not
        // write through the pointers.
        el[i].s = const_cast<char*>(texts[i]);
        el[i].slen = static_cast<ZOL_STRING_SLEN_T>(strlen(texts[i]));
    }
    const ZOL_MEMINT three = 3;
    // The elements are string descriptors, not characters, so the element size is that of the
    // descriptor and each one points at its text.
    ClientArray a(ZOL_TYP_STRING, 1, &three, el, sizeof(ZOL_STRING));
    ZOL_VPTR argv[1] = {&a.var};
    int argp[1] = {BML_PARMFLAG_IN_OUT};
    ASSERT_EQ(ZOL_BML_CallMethod(c, "suffix", 1, argv, argp, nullptr), 0) << LastError();
    // The method builds a new array of strings, so the record points at new descriptors while the
    // client's own array stays as it was.
    ASSERT_NE(a.arr.data, reinterpret_cast<UCHAR*>(el));
    auto* out = reinterpret_cast<ZOL_STRING*>(a.arr.data);
    const char* want[3] = {"a'b!", "!", "c!"};
    // Each text is read by its stored length. The middle element went in empty and comes back as
    // "!".
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(out[i].s, static_cast<size_t>(out[i].slen)), want[i]);
    EXPECT_STREQ(el[0].s, "a'b");  // the client's own texts are untouched
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, PropertiesSetAndGet) {
    ZOL_BML_COOKIE_T c = NewObject();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_VARIABLE v = Str("new 'label'");
    // Both slots point at the same record, so one pair of arrays serves the valid call with count
    // 1 and the refused call with count 2.
    ZOL_VPTR argv[2] = {&v, &v};
    int argp[2] = {BML_PARMFLAG_CONST, BML_PARMFLAG_CONST};
    ASSERT_EQ(ZOL_BML_SetProperty(c, "LABEL", 1, argv, argp), 0) << LastError();
    EXPECT_EQ(TextOf(ZOL_BML_GetProperty(c, "LABEL")), "new 'label'");
    EXPECT_EQ(ZOL_BML_SetProperty(c, "LABEL", 2, argv, argp), -1);
    EXPECT_EQ(LastError(), "Arguments are invalid for this call.");
    // The class's getproperty has no such keyword. Failure is a null pointer here, not -1 as in
    // the calls that return a status.
    EXPECT_EQ(ZOL_BML_GetProperty(c, "NOSUCH"), nullptr);
    EXPECT_EQ(LastError(), "Property does not exist or failure in retrieving property value.");
    // Property and method names are identifiers only.
    EXPECT_EQ(ZOL_BML_SetProperty(c, "LABEL=1 & X", 1, argv, argp), -1);
    // A name with a comma or an equals sign could add a further keyword to a statement built from
    // it, so it is refused as a whole.
    EXPECT_EQ(ZOL_BML_GetProperty(c, "VAL, LABEL=Y"), nullptr);
    EXPECT_EQ(ZOL_BML_CallMethod(c, "twice & EXIT", 0, nullptr, nullptr, nullptr), -1);
    ZOL_VPTR res = nullptr;
    // A class name before the double colon is accepted as part of a method name. The label read
    // back also shows that the refused calls did not change it.
    EXPECT_EQ(ZOL_BML_CallMethod(c, "exchobj::getlabel", 0, nullptr, nullptr, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "new 'label'");
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, WindowEventsReachTheObjectsMethods) {
    ZOL_BML_COOKIE_T c = NewObject();
    // The collector is shared by the tests, so texts left by an earlier one would spoil the count
    // checked at the end.
    g_ims = ImsSeen();
    ZOL_BML_RegisterIMSCallback(c, ImsCB, BML_IMS_CURSOR_CHANGE);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // The event number decides which member of the union is read, so both are set together before
    // each call. One event record is reused throughout.
    BmlEvent e{};
    e.evtId = BMLEVENT_OnMouseDown;
    // The fields follow the order of the method's parameters: position, button, key modifiers and
    // click count. They appear in the log as "down 10 20 1 1 2".
    e.u.mDown = {10, 20, BMLEVENT_Mousebutton_Left, BMLEVENT_Keymods_Shift, 2};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnMouseUp;
    e.u.mUp = {-1, 2, 4};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnMouseMotion;
    e.u.mMotion = {3, 4, 8};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnKeyboard;
    e.u.keyboard = {1, 65, 300, 5, 6, 1, 0, 2};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnExpose;
    e.u.expose = {0, 1, 640, 480};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnResize;
    e.u.resize = {800, 600};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    // Entering takes no values, so the resize numbers still held in the union are ignored and the
    // log shows just the fixed 0 that onenter passes to note.
    e.evtId = BMLEVENT_OnEnter;
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnExit;
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnScroll;
    // A scroll event has its two values read from the resize member. Negative values are kept,
    // giving "scroll 7 -7".
    e.u.resize = {7, -7};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = BMLEVENT_OnMouseWheel;
    e.u.mWheel = {1, 2, -120, 1};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    e.evtId = 11;  // not an event: nothing runs
    EXPECT_EQ(ZOL_BML_OnEvent(c, &e), 0);
    // Number 0 is treated like 11: it is not an error, and it adds no entry to the log.
    e.evtId = 0;
    EXPECT_EQ(ZOL_BML_OnEvent(c, &e), 0);

    ZOL_VPTR log = nullptr;
    // The log lives in the object and grows in call order, so one comparison checks the choice of
    // method, the argument order and the sequence of all events.
    ASSERT_EQ(ZOL_BML_CallMethod(c, "getlog", 0, nullptr, nullptr, &log), 0) << LastError();
    EXPECT_EQ(TextOf(log),
              "down 10 20 1 1 2;up -1 2 4;motion 3 4 8;key 1 65 300 5 6 1 0 2;expose 0 1 640 480;"
              "resize 800 600;enter 0;exit 0;scroll 7 -7;wheel 1 2 -120 1;");
    // Entering reports the wrapper's cursor, the crosshair at first.
    ASSERT_EQ(g_ims.texts.size(), 1u);
    EXPECT_EQ(g_ims.texts[0], "CROSSHAIR");
    EXPECT_EQ(g_ims.msg, BML_IMS_CURSOR_CHANGE);
    EXPECT_EQ(g_ims.cookie, c);
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, TheCursorTheObjectAsksForIsReported) {
    ZOL_BML_COOKIE_T c = NewObject();
    g_ims = ImsSeen();
    ZOL_BML_RegisterIMSCallback(c, ImsCB, BML_IMS_CURSOR_CHANGE);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // Two of the five are known cursor names, written in different cases. The bare prefixes and
    // the unknown name still let the method call succeed but cause no report.
    const char* asked[] = {"ibeam", "USER:", "no such cursor", "Size_NS", "STANDARD:"};
    for (const char* name : asked) {
        ZOL_VARIABLE v = Str(name);
        ZOL_VPTR argv[1] = {&v};
        int argp[1] = {BML_PARMFLAG_CONST};
        ASSERT_EQ(ZOL_BML_CallMethod(c, "setcursor", 1, argv, argp, nullptr), 0) << LastError();
    }
    // The reported names are in upper case whatever case the object used: "Size_NS" arrives as
    // "SIZE_NS".
    ASSERT_EQ(g_ims.texts.size(), 2u);
    EXPECT_EQ(g_ims.texts[0], "IBEAM");
    EXPECT_EQ(g_ims.texts[1], "SIZE_NS");
    // Without the subscription nothing is reported.
    ZOL_BML_RegisterIMSCallback(c, ImsCB, BML_IMS_OPS_EXIT);
    ZOL_VARIABLE v = Str("ARROW");
    ZOL_VPTR argv[1] = {&v};
    int argp[1] = {BML_PARMFLAG_CONST};
    ASSERT_EQ(ZOL_BML_CallMethod(c, "setcursor", 1, argv, argp, nullptr), 0);
    // The second registration replaced the mask for this wrapper, so the call succeeds while the
    // count stays at the two earlier reports.
    EXPECT_EQ(g_ims.texts.size(), 2u);
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlObjectTest, AWrapperWithoutObjectRefusesCallsClearly) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_VARIABLE v = Long(1);
    ZOL_VPTR argv[1] = {&v};
    int argp[1] = {BML_PARMFLAG_CONST};
    ZOL_VPTR res = nullptr;
    const std::string noObj = "No ZOL object is associated with this wrapper: create or attach one first.";
    int code = 0;
    // Neither the method nor the properties used here need to exist, because the refusal is about
    // the wrapper having no object at all.
    EXPECT_EQ(ZOL_BML_CallMethod(c, "M", 1, argv, argp, &res), -1);
    EXPECT_EQ(LastError(&code), noObj);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(ZOL_BML_SetProperty(c, "P", 1, argv, argp), -1);
    EXPECT_EQ(LastError(), noObj);
    EXPECT_EQ(ZOL_BML_GetProperty(c, "P"), nullptr);
    EXPECT_EQ(LastError(), noObj);
    // Covers the numbers from 1 to 10 with zeroed data. With an object 11 is ignored, but these
    // are refused when there is nothing to deliver them to.
    for (int id = 1; id <= 10; ++id) {
        BmlEvent e{};
        e.evtId = id;
        EXPECT_EQ(ZOL_BML_OnEvent(c, &e), -1) << id;
        EXPECT_EQ(LastError(), noObj);
    }
    // These keep their own outcomes.
    EXPECT_EQ(ZOL_BML_DestroyObject(c), 0);
    // A known wrapper without an object gives 0. An unknown cookie gives -1 instead, so callers
    // can tell the two apart.
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(c, c), 0);
    // A wrapper without class cannot make one.
    EXPECT_EQ(ZOL_BML_CreateObject(c, 0, nullptr, nullptr, 0, 0, nullptr), -1);
    EXPECT_EQ(LastError(), "Unexpected error occurred.");
}

TEST_F(BmlObjectTest, AttachDestroyAndHandOverBetweenWrappers) {
    ZOL_BML_COOKIE_T c = NewObject(9);
    // Kept in a local because the number is compared and attached below, and the wrapper can no
    // longer supply it once its object is destroyed.
    ZOL_LONG hvid = ZOL_BML_ObjRefCookie2Hvid(c, c);
    ASSERT_GT(hvid, 0);
    ZOL_BML_COOKIE_T other = NewWrapper();
    // The first cookie is the client that asks and the second is the wrapper whose object is
    // meant. Both share one interpreter, so both see the same identifier.
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(other, c), hvid);
    // Each position has its own error text, so the message tells which of the two cookies was
    // unknown.
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(0x7FFFFFF0, c), -1);
    EXPECT_EQ(LastError(), "Client cookie does not map to any known wrapper objects.");
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(c, 0x7FFFFFF0), -1);
    EXPECT_EQ(LastError(), "Object referenced cookie does not map to any known wrapper objects.");

    // The refused calls vary one argument at a time: no name, identifier 0, cookie 0, and a name
    // that is not a plain identifier. None of them may leave ALIAS behind in a usable state.
    EXPECT_EQ(ZOL_BML_AttachObject(other, nullptr, static_cast<ZOL_HVID>(hvid)), -1);
    EXPECT_EQ(LastError(), "Object name is NULL.");
    EXPECT_EQ(ZOL_BML_AttachObject(other, "ALIAS", 0), -1);
    EXPECT_EQ(LastError(), "Hvid is invalid.");
    EXPECT_EQ(ZOL_BML_AttachObject(0, "ALIAS", 1), -1);
    EXPECT_EQ(LastError(), "Cookie does not map to any known wrapper objects.");
    EXPECT_EQ(ZOL_BML_AttachObject(other, "ALIAS & EXIT", static_cast<ZOL_HVID>(hvid)), -1);
    ASSERT_EQ(ZOL_BML_AttachObject(other, "ALIAS", static_cast<ZOL_HVID>(hvid)), 0) << LastError();
    // Reading the property through the new variable gives 9, the value c's object was made with,
    // so the alias names that object and not a new one.
    ASSERT_EQ(ZOL_BML_ExecuteString(other, "AV = ALIAS.VAL"), 0) << LastError();
    ZOL_VPTR av = ZOL_BML_GetZOLVariable(other, "AV");
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(av->value.l, 9);

    // An object reference value crosses as its heap identifier.
    ZOL_VARIABLE o{};
    o.type = ZOL_TYP_OBJREF;
    o.value.hvid = static_cast<ZOL_HVID>(hvid);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(other, "OREF", &o), 0) << LastError();
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(other, "OREF");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, ZOL_TYP_OBJREF);
    EXPECT_EQ(got->value.hvid, o.value.hvid);

    // Destroying through c ends the object for everyone. Afterwards c has no identifier and no
    // variable name, as if it had never created one.
    EXPECT_EQ(ZOL_BML_DestroyObject(c), 0);
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(other, c), 0);
    EXPECT_EQ(ZOL_BML_GetObjVariableName(c), nullptr);
    // The alias variable still exists but its object is gone, so OBJ_VALID gives 0, read below
    // from the byte member.
    ASSERT_EQ(ZOL_BML_ExecuteString(other, "V = OBJ_VALID(ALIAS)"), 0) << LastError();
    got = ZOL_BML_GetZOLVariable(other, "V");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value.c, 0);
}

TEST_F(BmlObjectTest, AFailingConstructorLeavesNoObject) {
    // This object is not the one under test. Creating it starts the interpreter and makes the
    // class known, so the failure below comes from the constructor itself.
    ZOL_BML_COOKIE_T c = NewObject();
    ZOL_VARIABLE s = Str("not a number");
    ZOL_VPTR argv[1] = {&s};
    int argp[1] = {BML_PARMFLAG_CONST};
    ZOL_BML_COOKIE_T d = ZOL_BML_RegisterWrapper("EXCHOBJ", BML_CONTROL_INPROC, nullptr);
    ASSERT_GT(d, 0);
    Keep(d);
    // self.val is a LONG tag: the text does not convert.
    int rc = ZOL_BML_CreateObject(d, 1, argv, argp, 0, 0, nullptr);
    // Only the sign is checked, since the failure is raised inside the constructor and its exact
    // code does not matter here.
    EXPECT_LT(rc, 0);
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(c, d), 0);
}

// INIT returning false declines: the call fails with a clear text and the
// wrapper keeps no object (calls then say so), as on a server.
TEST_F(BmlObjectTest, AConstructorThatDeclinesIsAnError) {
    ZOL_BML_COOKIE_T d = ZOL_BML_RegisterWrapper("EXCHOBJ", BML_CONTROL_INPROC, nullptr);
    ASSERT_GT(d, 0);
    Keep(d);
    // The setup is written out because NewObject expects the creation to succeed, and here it must
    // fail.
    ASSERT_EQ(ZOL_BML_StartZOLInstance(d), 0) << LastError();
    std::string path = "!PATH = '" + ClassDir() + ":' + !PATH";
    ASSERT_EQ(ZOL_BML_ExecuteString(d, path.c_str()), 0) << LastError();
    // INIT tests the second argument for the string 'decline' and returns 0 before it sets any
    // field.
    ZOL_VARIABLE a = Long(1), b = Str("decline");
    ZOL_VPTR argv[2] = {&a, &b};
    int argp[2] = {BML_PARMFLAG_CONST, BML_PARMFLAG_CONST};
    int code = 0;
    EXPECT_EQ(ZOL_BML_CreateObject(d, 2, argv, argp, 0, 0, nullptr), -1);
    EXPECT_EQ(LastError(&code), "The ZOL object of class 'EXCHOBJ' was not created: its INIT method returned false.");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(ZOL_BML_GetObjVariableName(d), nullptr);
    EXPECT_EQ(ZOL_BML_ObjRefCookie2Hvid(d, d), 0);
    ZOL_VPTR res = nullptr;
    EXPECT_EQ(ZOL_BML_CallMethod(d, "getlabel", 0, nullptr, nullptr, &res), -1);
    EXPECT_EQ(LastError(), "No ZOL object is associated with this wrapper: create or attach one first.");
    // The wrapper can still make an object.
    b = Str("fine");
    // The argument array still points at b, so assigning a new record to b changes what this call
    // passes. INIT now reaches its end and returns 1.
    ASSERT_EQ(ZOL_BML_CreateObject(d, 2, argv, argp, 0, 0, nullptr), 0) << LastError();
    ASSERT_EQ(ZOL_BML_CallMethod(d, "getlabel", 0, nullptr, nullptr, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "fine");
}

// A string array the interpreter took in place stays valid while the
// interpreter holds it, even when its wrapper goes first (ASan would see the
// interpreter read freed descriptors).
TEST_F(BmlObjectTest, ABlockTheInterpreterStillHoldsIsNotFreedUnderIt) {
    // A second wrapper keeps the interpreter running when c is released. Without it, that release
    // would be the last one and would reset the session at once.
    ZOL_BML_COOKIE_T keep = NewWrapper();
    ZOL_BML_COOKIE_T c = NewObject();
    ZOL_STRING el[2] = {};
    el[0].s = const_cast<char*>("x");
    el[0].slen = 1;
    el[1].s = const_cast<char*>("y");
    el[1].slen = 1;
    const ZOL_MEMINT two = 2;
    // Passed below without the copy flag, so the interpreter uses these descriptors where they
    // lie. The array and its elements are locals of the test and live until after the final
    // release.
    ClientArray a(ZOL_TYP_STRING, 1, &two, el, sizeof(ZOL_STRING));
    ZOL_VPTR argv[1] = {&a.var};
    int argp[1] = {BML_PARMFLAG_CONST};
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_VPTR res = nullptr;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "echo", 1, argv, argp, &res), 0) << LastError();
    // Released inside its transaction: its temporaries stay in the interpreter.
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(c), 0);
    Forget(c);
    // The interpreter reads and lets go of them when the session is reset.
    EXPECT_EQ(ZOL_BML_ExecuteString(keep, "X = 1"), 0) << LastError();
    // This is the last wrapper, so its release resets the session. That is when the interpreter
    // drops the temporaries c left behind and still reads their descriptors.
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(keep), 0);
    Forget(keep);
}
