/* A module built only for tests: functions and procedures with keywords, a
 * native class with methods, a message block, errors raised to the core and
 * through its own jump environment, calls back into the interpreter. */
#include <zol/zol.h>

#include <setjmp.h>
#include <stddef.h>
#include <string.h>

/* Gives the interpreter a set of native routines to call and counts what happens to them. ZOL_Load
   registers a structure, a message block and two routine tables; the interpreter then enters the
   static functions through those tables. The two routines that expect errors to pass through them
   install their own jump buffer and put the previous one back on both ways out. The static
   counters are raised along these paths, and testmod_counter hands them to the tests by name. */
#define EXPORT __attribute__((visibility("default")))

/* Same name as in testmod2: each module must keep its own. */
int g_state = 0;

/* Filled in by ZOL_Load, which has to succeed before a routine here can raise a message from the
   block. */
static ZOL_MSG_BLOCK msg_block;
static ZOL_SREF tmobj_def;
static int load_count, reset_count, hook_count, cleanup_count, after_error, bracket_released;

/* Messages are chosen by position with codes counting down from zero: 0 is TM_ERROR, -1 TM_INFO,
   -2 TM_TWO. Keep the order, and change the count passed in ZOL_Load when adding one. */
static ZOL_MSG_DEF msgs[] = {
    {"TM_ERROR", "%NTest error: %s"},
    {"TM_INFO", "Test info: %s"},
    {"TM_TWO", "%NTwo texts: %s and %s"},
};

/* ---- TM_ADD(a, b, SCALE=, NAME=, OUT=, /VERBOSE) ---- */
typedef struct {
    int free_flag;
    double scale;
    int scale_given;
    ZOL_STRING name;
    int name_given;
    ZOL_VPTR out;
    ZOL_LONG verbose;
} ADD_KW;

/* Rows hold offsets into ADD_KW cast to pointers, not addresses, so one table serves any kw on the
   stack. The row with a NULL name ends the table. */
static ZOL_KW_PAR add_kw[] = {
    {"NAME", ZOL_TYP_STRING, 1, 0, (int*)offsetof(ADD_KW, name_given), (char*)offsetof(ADD_KW, name)},
    {"OUT", 0, 1, ZOL_KW_OUT, NULL, (char*)offsetof(ADD_KW, out)},
    {"SCALE", ZOL_TYP_DOUBLE, 1, 0, (int*)offsetof(ADD_KW, scale_given), (char*)offsetof(ADD_KW, scale)},
    {"VERBOSE", ZOL_TYP_LONG, 1, ZOL_KW_ZERO, NULL, (char*)offsetof(ADD_KW, verbose)},
    {NULL, 0, 0, 0, NULL, NULL},
};

static ZOL_VPTR tm_add(int argc, ZOL_VPTR argv[], char* argk) {
    ADD_KW kw;
    ZOL_VPTR plain[2];
    /* n counts the positional arguments left after the keywords are taken out. TM_ADD(2, 3,
       SCALE=2) gives (2 + 3) * 2 = 10; with one argument the second term is 0. */
    int n = ZOL_KWProcessByOffset(argc, argv, argk, add_kw, plain, 1, &kw);
    double sum = ZOL_DoubleScalar(plain[0]) + (n > 1 ? ZOL_DoubleScalar(plain[1]) : 0.0);
    if (kw.scale_given) sum *= kw.scale;
    if (kw.verbose) ZOL_MessageFromBlock(msg_block, -1, ZOL_MSG_INFO, "adding");
    if (kw.out) {
        ZOL_VPTR s = ZOL_StrToSTRING(kw.name_given && kw.name.slen ? kw.name.s : "sum");
        ZOL_VarCopy(s, kw.out);
    }
    /* Comes after the last use of kw.name, whose text may belong to what is released here. */
    if (kw.free_flag) ZOL_KWFree();
    ZOL_VPTR r = ZOL_Gettmp();
    ZOL_ALLTYPES v;
    v.d = sum;
    ZOL_StoreScalar(r, ZOL_TYP_DOUBLE, &v);
    return r;
}

/* ---- TM_FAIL [, text]: error to the core, never returns ---- */
static void tm_fail(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argk;
    const char* text = argc > 0 ? ZOL_VarGetString(argv[0]) : "plain";
    ZOL_MessageFromBlock(msg_block, 0, ZOL_MSG_LONGJMP, text);
    /* Reached only if the raise above returns, so the counter tells the tests whether control came
       back. */
    after_error = 1;
}

/* ---- TM_DEEP: raises three calls down, through its own jump environment ---- */
static void level3(int code) {
    /* Code 0 returns normally, which lets TM_DEEP 0 exercise the path without an error. */
    if (code) ZOL_MessageFromBlock(msg_block, -2, ZOL_MSG_LONGJMP, "deep", "down");
}
static void level2(int code) { level3(code); }
static void level1(int code) { level2(code); }

static void tm_deep(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argk;
    jmp_buf local;
    jmp_buf* volatile saved = ZOL_MessageGJE();
    int code = argc > 0 ? (int)ZOL_MEMINTScalar(argv[0]) : 1;
    /* Entered a second time when an error jumps here. The caller's environment goes back first,
       because local dies with this frame and a later error must not jump into it. */
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        bracket_released++;
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    level1(code);
    ZOL_MessageSJE(saved);
}

/* ---- TM_CALLBACK(name [, arg]): calls a routine through the interpreter ---- */
static ZOL_VPTR tm_callback(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argk;
    ZOL_INTERP_CALL rec;
    ZOL_VPTR args[2];
    jmp_buf local;
    jmp_buf* volatile saved = ZOL_MessageGJE();
    memset(&rec, 0, sizeof rec);
    rec.is_function = 1;
    rec.routine = ZOL_IdentHash(ZOL_VarGetString(argv[0]), 0, 1, 2, 0);
    args[0] = ZOL_GettmpLong(40);
    /* A second argument from the caller stays the caller's. Only the default made here is released
       below, hence the argc tests on both paths. */
    args[1] = argc > 1 ? argv[1] : ZOL_GettmpLong(2);
    rec.argc = 2;
    rec.argv = args;
    /* The arguments were set before setjmp and are not changed afterwards, so their values can be
       relied on after the jump. They are released before the error is passed on. */
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        bracket_released++;
        ZOL_Deltmp(args[0]);
        if (argc <= 1) ZOL_Deltmp(args[1]);
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    ZOL_InterpCallFromSysproc(&rec);
    ZOL_MessageSJE(saved);
    ZOL_Deltmp(args[0]);
    if (argc <= 1) ZOL_Deltmp(args[1]);
    {
        ZOL_VPTR fixed = ZOL_CvtFix(1, &rec.result, NULL);
        ZOL_INT v = fixed->value.i;
        /* The conversion may hand back the result itself; the test keeps it from being released
           twice. The value was copied out first. */
        if (fixed != rec.result) ZOL_Deltmp(fixed);
        ZOL_Deltmp(rec.result);
        return ZOL_GettmpInt(v);
    }
}

/* ---- TM_STATE([value]): this module's own g_state ---- */
static ZOL_VPTR tm_state(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argk;
    if (argc > 0) g_state = (int)ZOL_MEMINTScalar(argv[0]);
    return ZOL_GettmpLong(g_state);
}

/* ---- class TMOBJ ---- */
typedef struct {
    ZOL_LONG64 top;
    ZOL_LONG value;
    ZOL_STRING label;
    ZOL_LONG64 bottom;
} TMOBJ;

/* Same fields in the same order as TMOBJ, because self_data casts the instance data straight to
   that struct. Change both together. */
static ZOL_STRUCT_TAG_DEF tmobj_tags[] = {
    {"TMOBJ_TOP", NULL, (void*)ZOL_TYP_LONG64, 0},
    {"VALUE", NULL, (void*)ZOL_TYP_LONG, 0},
    {"LABEL", NULL, (void*)ZOL_TYP_STRING, 0},
    {"TMOBJ_BOTTOM", NULL, (void*)ZOL_TYP_LONG64, 0},
    {NULL, NULL, NULL, 0},
};

typedef struct {
    int free_flag;
    ZOL_VPTR label;
    int label_given;
} INIT_KW;

static ZOL_KW_PAR init_kw[] = {
    {"LABEL", 0, 1, ZOL_KW_VIN, (int*)offsetof(INIT_KW, label_given), (char*)offsetof(INIT_KW, label)},
    {NULL, 0, 0, 0, NULL, NULL},
};

/* An argument that is not an object reference raises an error and does not return here. */
static TMOBJ* self_data(ZOL_VPTR self) {
    if (self->type != ZOL_TYP_OBJREF) ZOL_MessageVE_REQOBJREF(self, ZOL_MSG_LONGJMP);
    return (TMOBJ*)ZOL_ObjGetInstanceData(self, NULL, "TMOBJ", 0);
}

static ZOL_VPTR tmobj_init(int argc, ZOL_VPTR argv[], char* argk) {
    INIT_KW kw;
    ZOL_HEAPVPTR hv;
    TMOBJ* d;
    ZOL_KWProcessByOffset(argc, argv, argk, init_kw, NULL, 1, &kw);
    hv = ZOL_HeapVarHashFind(argv[0]->value.hvid);
    if (hv) hv->flags |= 0x100;
    d = self_data(argv[0]);
    d->value = argc > 1 ? (ZOL_LONG)ZOL_MEMINTScalar(argv[1]) : 0;
    if (kw.label_given && kw.label) ZOL_StrStore(&d->label, ZOL_VarGetString(kw.label));
    if (kw.free_flag) ZOL_KWFree();
    return ZOL_GettmpInt(1);
}

static ZOL_VPTR tmobj_getvalue(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argc;
    (void)argk;
    return ZOL_GettmpLong(self_data(argv[0])->value);
}

static void tmobj_cleanup(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argc;
    (void)argk;
    /* Called for its check alone: a bad reference raises before the cleanup is counted. */
    self_data(argv[0]);
    cleanup_count++;
}

static void tmobj_reset(ZOL_HEAPVPTR obj) {
    (void)obj;
    hook_count++;
}

/* The argument limits of the methods include the object itself, so TMOBJ::INIT with 1 to 2 takes
   at most one value. */
static ZOL_SYSFUN_DEF2 functions[] = {
    {(ZOL_SYSRTN_GENERIC)tm_add, "TM_ADD", 1, 2, ZOL_SYSFUN_KEYWORDS, NULL},
    {(ZOL_SYSRTN_GENERIC)tm_callback, "TM_CALLBACK", 1, 2, 0, NULL},
    {(ZOL_SYSRTN_GENERIC)tm_state, "TM_STATE", 0, 1, 0, NULL},
    {(ZOL_SYSRTN_GENERIC)tmobj_getvalue, "TMOBJ::GETVALUE", 1, 1, 0, NULL},
    {(ZOL_SYSRTN_GENERIC)tmobj_init, "TMOBJ::INIT", 1, 2, ZOL_SYSFUN_KEYWORDS, NULL},
};

static ZOL_SYSFUN_DEF2 procedures[] = {
    {(ZOL_SYSRTN_GENERIC)tm_deep, "TM_DEEP", 0, 1, 0, NULL},
    {(ZOL_SYSRTN_GENERIC)tm_fail, "TM_FAIL", 0, 1, 0, NULL},
    {(ZOL_SYSRTN_GENERIC)tmobj_cleanup, "TMOBJ::CLEANUP", 1, 1, 0, NULL},
};

EXPORT int ZOL_Load(void) {
    load_count++;
    tmobj_def = ZOL_MakeStructInternal("TMOBJ", 0, tmobj_tags, 2);
    if (!tmobj_def) return 0;
    /* A definition that is already a class is left as it is. */
    if (!tmobj_def->object) ZOL_ObjInsertDef(tmobj_def->id, NULL, 0, 1, 2);
    ZOL_ObjSetSessionResetFunc(tmobj_def, tmobj_reset);
    msg_block = ZOL_MessageDefineBlock("ZOL_MBLK_TESTMOD", 3, msgs);
    if (!msg_block) return 0;
    if (!ZOL_SysRtnAdd(functions, 1, sizeof functions / sizeof functions[0])) return 0;
    return ZOL_SysRtnAdd(procedures, 0, sizeof procedures / sizeof procedures[0]);
}

EXPORT void ZOL_ResetSession(void) { reset_count++; }

/* For the tests: counters by name. */
EXPORT int testmod_counter(const char* name) {
    if (!strcmp(name, "load")) return load_count;
    if (!strcmp(name, "reset")) return reset_count;
    if (!strcmp(name, "hook")) return hook_count;
    if (!strcmp(name, "cleanup")) return cleanup_count;
    if (!strcmp(name, "after_error")) return after_error;
    if (!strcmp(name, "bracket")) return bracket_released;
    /* An unknown name gives -1, which a counter rising from 0 does not reach, so a misspelt name
       is noticed. */
    return -1;
}
