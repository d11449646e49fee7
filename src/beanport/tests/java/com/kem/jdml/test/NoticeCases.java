package com.kem.jdml.test;

import static com.kem.jdml.test.BeanportHarness.captured;
import static com.kem.jdml.test.BeanportHarness.check;
import static com.kem.jdml.test.BeanportHarness.checkEquals;

import com.kem.jdml.CompileErrorContext;
import com.kem.jdml.DMLAccess;
import com.kem.jdml.DebugInfoDTO;
import com.kem.jdml.IDMLInitializer;

import java.io.IOException;
import java.util.Arrays;
import java.util.List;

/**
 * Notices made up in native code and handed to the library's notice callback as
 * devlink hands them: each reaches its static Java method with its arguments;
 * the initialiser conversion and the flag texts of the traces.
 */
final class NoticeCases {
    /** A record address no allocator gives out: the callback must translate it without reading through it. */
    static final long RECORD = 0xFFFFFFFF80001234L;
    /** The handle Java knows for that record. */
    static final long HANDLE = JniProbe.enterRecord(RECORD);

    private NoticeCases() {
    }

    static NoticeLog listen() {
        NoticeLog log = new NoticeLog();
        log.answer = false;
        DMLAccess.setNoticeListener(log);
        return log;
    }

    /** One notice; the callbacks it made. */
    static List<NoticeLog.Event> fire(NoticeLog log, int code, String text) {
        String outcome = JniProbe.fireNotice(code, RECORD, text, false);
        checkEquals("ok", outcome, "notice " + code + " leaves nothing pending");
        return log.take();
    }

    static void mapping() {
        NoticeLog log = listen();
        // code, text, method, arguments after the handle
        Object[][] rows = {
            {1, "out\n", "routeOutput", List.of("out\n")},
            {2, null, "requestGetKeyboard", List.of(1)},
            {3, "p: ", "requestIOLine", List.of("p: ")},
            {3, null, "requestIOLine", List.of("")},
            {4, null, "requestProgramLine", List.of()},
            {5, "body", "requestModalResponse", List.of(true, "Title", "body")},
            {7, "P> ", "routePromptChanged", List.of("P> ")},
            {8, "/a:/b", "routePathChanged", List.of("/a:/b")},
            {9, "MYFUNC", "routeNewZOLRoutine", List.of("MYFUNC", false, true)},
            {10, null, "requestResetConfirm", List.of()},
            {11, null, "resetDone", List.of()},
            {12, null, "deathHint", List.of()},
            {13, null, "requestExitConfirm", List.of()},
            {14, null, "exitDone", List.of()},
            {15, "a.pro", "requestOpenFile", List.of("a.pro")},
            {16, "b.pro", "alertCompileFile", List.of("b.pro")},
            {17, "topic", "routeHelpTopic", List.of("topic")},
            {17, null, "routeHelpTopic", List.of("")},
            {18, "/tmp", "routeWorkingDirChanged", List.of("/tmp")},
            {19, "V1", "routeDelvar", List.of("V1")},
            {22, "f.pro", "interpreterStopped", List.of("f.pro", "DBG_INNER", 9, -5)},
            {23, null, "setZOLOutputContext", Arrays.asList(2, null)},
            {24, null, "setZOLOutputContext", Arrays.asList(0, null)},
            {26, "f.pro", "setZOLOutputContext", Arrays.asList(0, null)},
            {28, null, "routeCommandStarted", List.of()},
            {29, "failed", "routeCommandFinished", List.of(-7, "failed", "2026-01-02 03:04:05")},
            {0xDEAD, null, "processGone", List.of()},
        };
        for (Object[] row : rows) {
            int code = (Integer) row[0];
            List<NoticeLog.Event> events = fire(log, code, (String) row[1]);
            String what = "notice " + code + " with " + row[1];
            checkEquals(1, events.size(), what + " makes one call: " + events);
            if (events.size() == 1) {
                NoticeLog.Event e = events.get(0);
                checkEquals(row[2], e.method, what);
                checkEquals(HANDLE, e.handle, what + ": the full 64-bit handle");
                checkEquals(row[3], e.args, what + ": arguments");
            }
        }

        // The breakpoint notices carry a DebugInfoDTO: on_recompile, then break_once.
        for (int code : new int[] {20, 21}) {
            List<NoticeLog.Event> events = fire(log, code, "f.pro");
            check(events.size() == 1 && events.get(0).arg(0) instanceof DebugInfoDTO, "notice " + code + ": " + events);
            if (events.size() == 1) {
                checkEquals(code == 20 ? "routeShowBreakpoint" : "routeBreakpointMoved", events.get(0).method,
                        "notice " + code);
                DebugInfoDTO d = (DebugInfoDTO) events.get(0).arg(0);
                checkEquals(List.of(9, 8, 10, 1, 2, false, true, "f.pro", ""),
                        List.of(d.getLineNumber(), d.getOldLineNumber(), d.getNewLineNumber(), d.getBreakFlags(),
                                d.getBreakAfter(), d.isOnRecompile(), d.isBreakOnce(), d.getFileName(),
                                d.getBreakCondition()),
                        "DebugInfoDTO of notice " + code);
            }
        }

        // A compile error: a context object, then back to normal output.
        List<NoticeLog.Event> events = fire(log, 25, "f.pro");
        check(events.size() == 1 && events.get(0).method.equals("setZOLOutputContext")
                && events.get(0).arg(0).equals(1), "compile error begins: " + events);
        if (events.size() == 1 && events.get(0).arg(1) instanceof CompileErrorContext) {
            CompileErrorContext c = (CompileErrorContext) events.get(0).arg(1);
            checkEquals(List.of(9, 4, "f.pro"), List.of(c.getLineNumber(), c.getCharNumber(), c.getFileName()),
                    "the compile error context");
        } else {
            check(false, "compile error context object: " + events);
        }
    }

    static void unhandledAndPaging() throws IOException {
        NoticeLog log = listen();
        for (int code : new int[] {0, 27, 30, 999}) {
            String out = captured(() -> fire(log, code, null));
            check(out.contains("->ZOLNoticeCallback procID=0xffffffff80001234 ERROR unhandled notice " + code + "("
                    + (code == 27 ? "DML_INOTICE_BEGIN" : "unknown") + ") \n"), "unhandled line for " + code + ": " + out);
        }
        checkEquals(List.of(), log.take(), "unhandled notices make no Java call");
        DMLAccess.nInitializeJDML(2);
        String out = captured(() -> fire(log, 6, null));
        DMLAccess.nInitializeJDML(0);
        check(out.contains("  -DML_NOTICE_MORE_RESPONSE should never get here but ... answer DML_MORE_RSP_NEXT_PAGE\n"),
                "the paging query is answered in place: " + out);
        checkEquals(List.of(), log.take(), "the paging query makes no Java call");
    }

    static void threadsAndFailures() throws IOException {
        NoticeLog log = listen();
        checkEquals("ok", JniProbe.fireNotice(1, RECORD, "from a native thread", true),
                "a notice on a native thread leaves it detached");
        List<NoticeLog.Event> events = log.take();
        check(events.size() == 1 && !events.get(0).thread.equals(Thread.currentThread().getName()),
                "the notice ran on the native thread: " + events);

        log.throwIn = "routeOutput";
        checkEquals("ok", JniProbe.fireNotice(1, RECORD, "x", true), "a throwing callback on a native thread");
        checkEquals(1, log.reports.size(), "reported once");
        log.throwIn = "routeCommandStarted";
        String out = captured(() -> checkEquals("ok", JniProbe.fireNotice(28, RECORD, null, false),
                "a throwing callback on a Java thread leaves nothing pending"));
        checkEquals(2, log.reports.size(), "reported once more");
        check(log.reports.get(1) instanceof IllegalStateException, "the report carries the listener's exception");
        checkEquals("  -ZOLNoticeCallback caught ... during notice handling \n", out, "the failure line only");
        log.take();

        // Output and its size are traced, never the text itself.
        DMLAccess.nInitializeJDML(2);
        out = captured(() -> fire(log, 1, "secret output 42"));
        DMLAccess.nInitializeJDML(0);
        check(out.contains("  >ZOLNoticeCallback procID=0xffffffff80001234 notice=1(DML_NOTICE_ZOL_OUTPUT)"),
                "entry line: " + out);
        check(out.contains("  -DML_NOTICE_ZOL_OUTPUT strlen(data)=16\n") && out.contains("  <ZOLNoticeCallback\n"),
                "size and exit lines: " + out);
        check(!out.contains("secret"), "output text is not traced: " + out);
    }

    static final class Init implements IDMLInitializer {
        final String arch;
        final String bin;
        final String ops;
        final String bml;
        final String[] args;
        boolean throwInOps;

        Init(String arch, String bin, String ops, String bml, String... args) {
            this.arch = arch;
            this.bin = bin;
            this.ops = ops;
            this.bml = bml;
            this.args = args;
        }

        @Override public String getArch() { return arch; }
        @Override public String getZOLBinDirectory() { return bin; }
        @Override public String getZOLOPSDirectory() {
            if (throwInOps) {
                throw new IllegalStateException("no ops directory");
            }
            return ops;
        }
        @Override public String getBMLBinDirectory() { return bml; }
        @Override public int getNumArgs() { return args.length; }
        @Override public String getArg(int index) { return args[index]; }
    }

    static void initializer() {
        NoticeLog log = listen();
        checkEquals("options=0x3e arch=64 client=/b ops=/o bml=/m zol=<null> argc=3 argv=-a|b c|-d",
                JniProbe.initializerBlock(new Init("64", "/b", "/o", "/m", "-a", "b c", "-d")), "a full initialiser");
        checkEquals("options=0x1c arch=<null> client=/b ops=/o bml=<null> zol=<null> argc=2 argv=-a|-c",
                JniProbe.initializerBlock(new Init(null, "/b", "/o", null, "-a", null, "-c")),
                "null texts leave their bits clear; null arguments are dropped in order");
        checkEquals("options=0x0 arch=<null> client=<null> ops=<null> bml=<null> zol=<null> argc=0 argv=",
                JniProbe.initializerBlock(new Init(null, null, null, null)), "an empty initialiser");
        Init failing = new Init("64", "/b", "/o", "/m", "-a");
        failing.throwInOps = true;
        checkEquals("options=0x24 arch=64 client=/b ops=<null> bml=<null> zol=<null> argc=0 argv=",
                JniProbe.initializerBlock(failing), "a failing getter keeps what came before it");
        checkEquals(1, log.reports.size(), "the failing getter is reported once");
    }

    static void flagTexts() {
        checkEquals("0x5 (enable clear )", JniProbe.flagText(0, 5), "break flags 5");
        checkEquals("0xf (enable disable clear ERROR )", JniProbe.flagText(0, 15), "break flags 15");
        checkEquals("0x0 ( )", JniProbe.flagText(2, 0), "stack flags 0");
        checkEquals("0x7 ( has changed, is clipped, MEMORY ERROR, )", JniProbe.flagText(2, 7), "stack flags 7");
        checkEquals("0xa (changed: file varinfo )", JniProbe.flagText(1, 10), "frame flags 10");
    }

    static void fakeStack() throws IOException {
        com.kem.jdml.StackFramesDTO frames = new com.kem.jdml.StackFramesDTO();
        String out = captured(() -> {
            DMLAccess.nInitializeJDML(3);
            checkEquals("ok", JniProbe.buildFakeStack(frames, HANDLE), "a hand-made stack");
            DMLAccess.nInitializeJDML(0);
        });
        checkEquals(List.of(10, 3, 3), List.of(frames.getTotalFrames(), frames.getDeliveredFrames(), frames.getFlags()),
                "a clipped stack: total, delivered, flags");
        checkEquals(3, frames.getFrames().size(), "three frames");
        if (frames.getFrames().size() != 3) {
            return;
        }
        var f = frames.getFrames().get(0);
        checkEquals(Arrays.asList(HANDLE, "INNER_R", "/x/inner.pro", 9, 10, 15),
                Arrays.asList(f.getHandle(), f.getRoutineName(), f.getFileName(), f.getLine(), f.getLevel(),
                        f.getFlags()), "the first frame");
        checkEquals(null, frames.getFrames().get(1).getFileName(), "a frame without a file");
        checkEquals(2, f.getVariables().size(), "the frame's variables");
        var p = f.getVariables().get(0);
        checkEquals(Arrays.asList("P", "secret-value", 19, 0x80000010L, 0, null, null, null),
                Arrays.asList(p.getName(), p.getValue(), p.getFlags(), p.getCookie(), p.getNumDims(),
                        p.getDisplayIndex(), p.getValueAtDisplayIndex(), p.getCommonBlockName()),
                "a changed read-only parameter; a cookie above 0x7FFFFFFF stays positive");
        var arr = f.getVariables().get(1);
        checkEquals(Arrays.asList("ARR", 44, 0x7f0012345678L, 2, "1,3", "7", "BLK"),
                Arrays.asList(arr.getName(), arr.getFlags(), arr.getCookie(), arr.getNumDims(), arr.getDisplayIndex(),
                        arr.getValueAtDisplayIndex(), arr.getCommonBlockName()),
                "an indexable variable in a common block keeps its whole cookie");
        check(arr.getChildren().size() == 1 && arr.getChildren().get(0).getName().equals("INNER")
                && arr.getChildren().get(0).getChildren().size() == 1
                && arr.getChildren().get(0).getChildren().get(0).getName().equals("LEAF"), "children, depth first");

        check(out.contains("=DMLAccess::VariableFactory ty=3 nchild=0 cookie=0x80000010 "
                + "flags=(self changed, param, read-only, )\n"), "the factory's line: " + out);
        check(out.contains("  Frame level=10 lineno=9 routine=INNER_R file=/x/inner.pro "
                + "flags=0xf (changed: routine file linenum varinfo )\n"), "the frame line: " + out);
        checkEquals(1L, out.lines().filter(l -> l.equals("Stack frames=3 totalFrames=10")).count(),
                "an unchanged stack is not dumped");
        check(out.contains("  Frame level=10 num=9 name=INNER_R file=/x/inner.pro\n"), "the frame dump: " + out);
        check(out.contains("    Var P ty=3 nchild=0 cookie=0x80000010 param=1 readOnly=1 indexable=0 commonBlock=0\n"),
                "the variable dump: " + out);
        check(out.contains("        Var INNER ty=8 nchild=1"), "children dumped four further in: " + out);
        check(out.contains("processing heap variables...\n    Var LEAF ty=3")
                && out.contains("processing system variables...\n    Var LEAF ty=3"), "heap and system lists: " + out);
        check(!out.contains("secret-value"), "values are not traced: " + out);
    }

    /** A variable tree as deep as a long linked list: no stack or reference table runs out. */
    static void deepVariable() {
        EndToEnd.Container top = new EndToEnd.Container();
        checkEquals("ok", JniProbe.buildDeepVariable(top, 5000), "a chain 5000 levels deep");
        int depth = 0;
        var v = top.vars.isEmpty() ? null : top.vars.get(0);
        while (v != null) {
            depth++;
            v = v.getChildren().isEmpty() ? null : v.getChildren().get(0);
        }
        checkEquals(5000, depth, "every level arrives");
    }

    /**
     * The handle table: Java never sees a record address, a handle is never given out twice, and
     * notices follow the record to whichever handle holds it now.
     */
    static void handleTable() throws IOException {
        NoticeLog log = listen();
        check(HANDLE != RECORD && (HANDLE >>> 32) != 0, "a handle is not the address and uses the high half: "
                + Long.toHexString(HANDLE));
        for (long forged : new long[] {0, RECORD, HANDLE + 1, HANDLE - 1, -HANDLE, HANDLE & 0xFFFFFFFFL}) {
            checkEquals(0L, JniProbe.findHandle(forged), "no record for " + Long.toHexString(forged));
        }
        checkEquals(RECORD, JniProbe.findHandle(HANDLE), "the live handle names its record");

        long reused = 0xFFFFFFFF80005678L;
        String out = captured(() -> checkEquals(List.of(), fire(log, reused, 1, "lost"),
                "a notice for a record the table does not hold makes no Java call"));
        checkEquals("->ZOLNoticeCallback procID=0xffffffff80005678 ERROR no process handle for notice "
                + "1(DML_NOTICE_ZOL_OUTPUT) \n", out, "and says so, whatever the trace level");

        long first = JniProbe.enterRecord(reused);
        check(first > HANDLE, "handles count up: " + Long.toHexString(first));
        checkEquals(first, handleOfNotice(log, reused), "a notice reaches the record's handle");
        checkEquals(reused, JniProbe.retireHandle(first), "destruction begins");
        checkEquals(0L, JniProbe.findHandle(first), "a handle being destroyed names no record");
        checkEquals(0L, JniProbe.retireHandle(first), "nor is it destroyed a second time");
        checkEquals(first, handleOfNotice(log, reused), "notices during the destruction still reach it");
        // The allocator hands the address to a new instance before the old handle is forgotten.
        long second = JniProbe.enterRecord(reused);
        check(second != first && second > first, "the same address gets a new handle");
        checkEquals(second, handleOfNotice(log, reused), "notices go to the new instance");
        JniProbe.forgetHandle(first);
        checkEquals(second, handleOfNotice(log, reused), "forgetting the old handle leaves the new one");
        checkEquals(0L, JniProbe.findHandle(first), "the old handle stays dead");
        checkEquals(reused, JniProbe.findHandle(second), "the new handle names the record");
        checkEquals(reused, JniProbe.retireHandle(second), "the new instance is destroyed");
        JniProbe.forgetHandle(second);
        checkEquals(List.of(), fire(log, reused, 1, "late"), "after which its notices reach nobody");
        check(JniProbe.enterRecord(reused) > second, "and a third instance there gets a third handle");
    }

    /** A destruction waits for uses of the record outside devlink, not for calls inside it. */
    static void destructionAndUses() throws InterruptedException {
        long outside = JniProbe.enterRecord(0xFFFFFFFF80009000L);
        JniProbe.startUse(outside, false);
        long[] retired = {0};
        Thread destroyer = new Thread(() -> retired[0] = JniProbe.retireHandle(outside));
        destroyer.start();
        destroyer.join(300);
        check(destroyer.isAlive(), "a destruction waits for a use reading the record");
        checkEquals(0L, JniProbe.findHandle(outside), "while no new use finds it");
        checkEquals("kept", JniProbe.finishUse(), "the use keeps its record to its end");
        destroyer.join(10_000);
        checkEquals(0xFFFFFFFF80009000L, retired[0], "then the destruction goes on");
        JniProbe.forgetHandle(outside);

        long inside = JniProbe.enterRecord(0xFFFFFFFF8000A000L);
        JniProbe.startUse(inside, true);
        checkEquals(0xFFFFFFFF8000A000L, JniProbe.retireHandle(inside),
                "a call inside devlink is not waited for: devlink aborts and waits for it");
        checkEquals("dropped", JniProbe.finishUse(), "what it returned is not read once the record is being freed");
        JniProbe.forgetHandle(inside);

        long unknown = HANDLE + (1L << 40);
        JniProbe.startUse(unknown, false);
        checkEquals("dropped", JniProbe.finishUse(), "a use of an unknown handle has no record");
    }

    static List<NoticeLog.Event> fire(NoticeLog log, long record, int code, String text) {
        checkEquals("ok", JniProbe.fireNotice(code, record, text, false), "notice " + code + " leaves nothing pending");
        return log.take();
    }

    static long handleOfNotice(NoticeLog log, long record) {
        List<NoticeLog.Event> events = fire(log, record, 28, null);
        return events.size() == 1 ? events.get(0).handle : 0;
    }

    static void run() throws IOException, InterruptedException {
        DMLAccess.nInitializeJDML(0);
        handleTable();
        destructionAndUses();
        mapping();
        unhandledAndPaging();
        threadsAndFailures();
        initializer();
        flagTexts();
        fakeStack();
        deepVariable();
    }
}
