package com.kem.jdml.test;

import static com.kem.jdml.test.BeanportHarness.captured;
import static com.kem.jdml.test.BeanportHarness.check;
import static com.kem.jdml.test.BeanportHarness.checkEquals;

import com.kem.jdml.ChromoCollection;
import com.kem.jdml.DMLAccess;
import com.kem.jdml.DebugInfoDTO;
import com.kem.jdml.IErrorInfo;
import com.kem.jdml.IZOLVariableContainer;
import com.kem.jdml.RecallHistoryList;
import com.kem.jdml.StackFramesDTO;
import com.kem.jdml.ZOLPreferencesDTO;
import com.kem.jdml.ZOLVariable;
import com.kem.jdml.internal.ZOLCookie;
import com.kem.zoldt.debug.internal.model.ZOLStackFrame;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * An interpreter instance driven end to end from Java: the real library, devlink,
 * bridge and server process, with every answer given from the listener.
 */
final class EndToEnd {
    static final String SOURCE = String.join("\n",
            "PRO DBG_INNER, p, q",                          // 1
            "  COMMON DBGBLK, cb1, cb2",                    // 2
            "  cb1 = 10L",                                  // 3
            "  s = {a:1L, b:[1.5, 2.5], c:'txt'}",          // 4
            "  arr = INDGEN(2, 5)",                         // 5
            "  ptr = PTR_NEW(PTR_NEW(7))",                  // 6
            "  x = 5",                                      // 7
            "",                                             // 8
            "  PRINT, 'at stop'",                           // 9
            "  PRINT, 'x is', x",                           // 10
            "END",                                          // 11
            "PRO DBG_OUTER",                                // 12
            "  a = 1",                                      // 13
            "  DBG_INNER, a, 2",                            // 14
            "END",                                          // 15
            "") ;
    static final int STOP_LINE = 9;

    static final class ErrorInfo implements IErrorInfo {
        String message;
        int code = 12345;

        @Override public void setErrorMessage(String m) { message = m; }
        @Override public void setErrorCode(int c) { code = c; }
    }

    static final class Container implements IZOLVariableContainer {
        final List<com.kem.zoldt.debug.internal.model.ZOLVariable> vars = new ArrayList<>();

        @Override public void addVariable(com.kem.zoldt.debug.internal.model.ZOLVariable v) { vars.add(v); }
    }

    private final NoticeLog log = new NoticeLog();
    private long h;
    private Path dir;
    private Path source;

    private EndToEnd() {
    }

    static com.kem.zoldt.debug.internal.model.ZOLVariable find(
            List<com.kem.zoldt.debug.internal.model.ZOLVariable> vars, String name) {
        for (com.kem.zoldt.debug.internal.model.ZOLVariable v : vars) {
            if (name.equals(v.getName())) {
                return v;
            }
        }
        return null;
    }

    int exec(String statement) {
        return DMLAccess.nExecuteString(h, statement);
    }

    String lastError() {
        ErrorInfo info = new ErrorInfo();
        DMLAccess.nGetLastError(h, info);
        return info.message;
    }

    void start() throws Exception {
        DMLAccess.nInitializeJDML(0);
        DMLAccess.setNoticeListener(log);
        NoticeCases.Init init = new NoticeCases.Init(null, null, null, null);
        checkEquals(0, DMLAccess.nInitializeDML(init), "nInitializeDML");
        // A server that cannot start: the negative code arrives as the same negative long.
        ZOLCookie first = new ZOLCookie();
        long bad = DMLAccess.nCreateZOLInstance(first,
                new NoticeCases.Init(null, null, "/nonexistent-beanport-dir", "/nonexistent-beanport-dir"));
        check(bad != 0 && first.getCookieHandle() == bad, "an instance with a missing server directory is created");
        checkEquals(0xC0FFEE, first.getDebugID(), "the cookie holds devlink's first cookie");
        checkEquals(-3000L, DMLAccess.nStartZOLInstance(bad), "its server cannot start");
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(bad), "it is destroyed");
        ZOLCookie cookie = new ZOLCookie();
        h = DMLAccess.nCreateZOLInstance(cookie, init);
        check(h != 0, "an instance is created: " + lastError());
        check((h >>> 32) != 0, "the handle keeps its high half: " + Long.toHexString(h));
        checkEquals(h, cookie.getCookieHandle(), "the cookie holds the handle");
        checkEquals(0xC0FFEF, cookie.getDebugID(), "the cookie holds devlink's next cookie");
        checkEquals(0L, DMLAccess.nStartZOLInstance(h), "the instance starts: " + lastError());
        dir = Files.createTempDirectory("beanport-e2e");
        source = dir.resolve("dbg_e2e.pro");
        Files.write(source, SOURCE.getBytes(StandardCharsets.UTF_8));
    }

    void statements() throws Exception {
        log.take();
        checkEquals(0, exec("PRINT, 'hello from java'"), "a statement runs");
        check(log.await(e -> e.method.equals("routeOutput") && e.arg(0).toString().contains("hello from java")) != null,
                "its output arrives: " + log.snapshot());
        List<NoticeLog.Event> events = log.take();
        List<String> order = new ArrayList<>();
        for (NoticeLog.Event e : events) {
            if (!e.method.equals("routeOutput")) {
                order.add(e.method);
            }
            checkEquals(h, e.handle, "every callback gets the handle: " + e);
        }
        checkEquals(List.of("routeCommandStarted", "routeCommandFinished"), order, "command start and finish");
        NoticeLog.Event done = events.stream().filter(e -> e.method.equals("routeCommandFinished")).findFirst()
                .orElse(null);
        check(done != null && done.arg(0).equals(0), "the command finished without error: " + done);

        checkEquals(0, DMLAccess.nSilentExecuteString(h, "silent_v = 3"), "a silent statement");
        int nullRc = DMLAccess.nExecuteString(h, null);
        checkEquals(0, exec("PRINT, 'after a null statement'"), "a null statement (" + nullRc + ") harms nothing");

        // A failing statement: its code reaches the finish notice and the last error.
        log.take();
        int rc = exec("y = no_such_variable + 1");
        check(rc < 0, "a failing statement returns its code: " + rc);
        done = log.await("routeCommandFinished");
        check(done != null && done.arg(0).equals(rc) && !done.arg(1).toString().isEmpty(),
                "the finish notice carries the error: " + done);
        ErrorInfo info = new ErrorInfo();
        checkEquals(rc, DMLAccess.nGetLastError(h, info), "nGetLastError returns the code");
        checkEquals(rc, info.code, "the error object gets the code");
        check(info.message != null && !info.message.isEmpty(), "and a message: " + info.message);
        checkEquals(rc, DMLAccess.nGetLastError(h, null), "nGetLastError without an object still returns the code");
    }

    void answers() throws Exception {
        log.take();
        log.keyAnswer = "\u0171x";  // U+0171: only the low 8 bits reach the interpreter
        checkEquals(0, exec("k = GET_KBRD(1)"), "a keyboard request is answered: " + lastError());
        NoticeLog.Event kb = log.await("requestGetKeyboard");
        check(kb != null && kb.arg(0).equals(1), "requestGetKeyboard with shouldWait 1: " + kb);
        ZOLVariable v = new ZOLVariable();
        checkEquals(0, DMLAccess.nGetZOLVariable(h, "k", v), "the key is read back");
        checkEquals("q", v.getString(), "the low 8 bits of the first UTF-16 unit (0x71)");

        log.ioLineAnswer = "typed input";
        checkEquals(0, exec("line = '' & READ, line, PROMPT='give: '"), "a line request is answered: " + lastError());
        NoticeLog.Event io = log.await("requestIOLine");
        check(io != null && io.arg(0).equals("give: "), "requestIOLine with the prompt: " + io);
        v = new ZOLVariable();
        DMLAccess.nGetZOLVariable(h, "line", v);
        checkEquals("typed input", v.getString(), "the answered line arrives");

        log.take();
        checkEquals(0, exec("r = DIALOG_MESSAGE('careful', TITLE='Note', /INFORMATION)"), "a modal message");
        NoticeLog.Event modal = log.await("requestModalResponse");
        check(modal != null && modal.args.equals(List.of(true, "Note", "careful")), "requestModalResponse: " + modal);

        log.exitAnswer = false;
        checkEquals(0, exec("EXIT"), "an exit that the listener declines");
        check(log.await("requestExitConfirm") != null, "requestExitConfirm");
        check(log.answerResults.stream().allMatch(r -> r == 0), "every answer was taken: " + log.answerResults);
    }

    void environmentNotices() throws Exception {
        log.take();
        Object[][] rows = {
            {"!PROMPT = 'J> '", "routePromptChanged", "J> "},
            {"CD, '" + dir + "'", "routeWorkingDirChanged", dir.toString()},
            {"dv = 1 & DELVAR, dv", "routeDelvar", "DV"},
            {"ONLINE_HELP, 'print'", "routeHelpTopic", "print"},
            {".EDIT " + source, "requestOpenFile", source.toString()},
        };
        for (Object[] row : rows) {
            checkEquals(0, exec((String) row[0]), row[0] + ": " + lastError());
            NoticeLog.Event e = log.await((String) row[1]);
            check(e != null && e.arg(0).toString().contains((String) row[2]), row[1] + " after " + row[0] + ": " + e);
        }
        checkEquals(0, exec("!PATH = !PATH + ':" + dir + "'"), "a path change");
        NoticeLog.Event path = log.await("routePathChanged");
        check(path != null && path.arg(0).toString().endsWith(dir.toString()), "routePathChanged: " + path);

        // Paging is answered inside the library: every line arrives without a Java call.
        DMLAccess.nSetTTYSize(h, 3, 80);
        log.take();
        checkEquals(0, exec("MORE, 'm1', 'm2', 'm3', 'm4', 'm5', 'm6'"), "paged output");
        check(log.await(e -> e.method.equals("routeOutput") && e.arg(0).toString().contains("m6")) != null,
                "every page is shown: " + log.output());
        DMLAccess.nSetTTYSize(h, 0, 80);

        checkEquals(0, exec(".RESET_SESSION"), "a session reset");
        check(log.await("requestResetConfirm") != null, "requestResetConfirm");
        check(log.await("resetDone") != null, "resetDone");

        log.take();
        log.exitAnswer = true;
        exec("EXIT");
        check(log.await("requestExitConfirm") != null, "exit confirm");
        check(log.await("exitDone") != null, "exit done: " + log.snapshot());
        log.exitAnswer = false;
    }

    void variables() {
        checkEquals(0, exec("vb = 200B & vi = -5S & vui = 65535US & vl = -70000L & vul = 4000000000UL"
                + " & vl64 = -9000000000LL & vul64 = 18446744073709551615ULL & vf = 1.5 & vd = 0.1D"
                + " & vs = 'text' & vst = {a:1}"), "variables of every type: " + lastError());
        Object[][] rows = {
            {"vb", ZOLVariable.TYPE_BYTE, -56L},
            {"vi", ZOLVariable.TYPE_INT, -5L},
            {"vui", ZOLVariable.TYPE_UINT, -1L},
            {"vl", ZOLVariable.TYPE_LONG, -70000L},
            {"vul", ZOLVariable.TYPE_ULONG, (long) (int) 4000000000L},
            {"vl64", ZOLVariable.TYPE_LONG64, -9000000000L},
            {"vul64", ZOLVariable.TYPE_ULONG64, -1L},
        };
        for (Object[] row : rows) {
            ZOLVariable v = new ZOLVariable();
            checkEquals(0, DMLAccess.nGetZOLVariable(h, (String) row[0], v), "read " + row[0]);
            checkEquals(row[1], v.getType(), "type of " + row[0]);
            checkEquals(row[2], v.getIntegral(), "value of " + row[0]);
        }
        ZOLVariable v = new ZOLVariable();
        DMLAccess.nGetZOLVariable(h, "vf", v);
        check(v.getType() == ZOLVariable.TYPE_FLOAT && v.getFloating() == 1.5, "a float: " + v.getFloating());
        v = new ZOLVariable();
        DMLAccess.nGetZOLVariable(h, "vd", v);
        check(v.getType() == ZOLVariable.TYPE_DOUBLE && v.getFloating() == 0.1, "a double keeps its bits");
        v = new ZOLVariable();
        DMLAccess.nGetZOLVariable(h, "vs", v);
        checkEquals("text", v.getString(), "a string");

        v = new ZOLVariable();
        checkEquals(-1, DMLAccess.nGetZOLVariable(h, "no_such_var", v), "an unknown variable");
        checkEquals(ZOLVariable.TYPE_NONE, v.getType(), "leaves the object untouched");
        checkEquals(-1, DMLAccess.nGetZOLVariable(h, null, v), "a null name");
        checkEquals(-1, DMLAccess.nGetZOLVariable(h, "vst", v), "a structure is not exchanged");
        checkEquals(-1, v.getUnsupportedType(), "and leaves the object untouched");
    }

    void preferencesHistoryIdentifiers() {
        ZOLPreferencesDTO prefs = new ZOLPreferencesDTO();
        DMLAccess.nGetPreferences(h, prefs);
        List<String> got = new ArrayList<>();
        for (int i = 0; i < prefs.getNumPrefs(); i++) {
            got.add(prefs.getPref(i));
        }
        check(got.contains("ZOL_GR_X_WIDTH 640"), "the preferences arrive as name and value: " + got);
        check(got.stream().allMatch(p -> p != null && !p.isEmpty()), "no empty entries");
        ZOLPreferencesDTO defaults = new ZOLPreferencesDTO();
        DMLAccess.nGetDefaultPreferences(h, defaults);
        checkEquals(prefs.getNumPrefs(), defaults.getNumPrefs(), "defaults as many as the preferences");

        ZOLPreferencesDTO set = new ZOLPreferencesDTO();
        set.addPref("ZOL_GR_X_WIDTH 800");
        DMLAccess.nSetPreferences(h, set);
        prefs = new ZOLPreferencesDTO();
        DMLAccess.nGetPreferences(h, prefs);
        boolean found = false;
        for (int i = 0; i < prefs.getNumPrefs(); i++) {
            found |= "ZOL_GR_X_WIDTH 800".equals(prefs.getPref(i));
        }
        check(found, "a preference set from Java is read back");
        // One null preference abandons the whole list: nothing of it is set.
        ZOLPreferencesDTO withNull = new ZOLPreferencesDTO();
        withNull.addPref("ZOL_GR_X_WIDTH 900");
        withNull.addPref(null);
        String out;
        try {
            out = captured(() -> DMLAccess.nSetPreferences(h, withNull));
        } catch (IOException e) {
            out = e.toString();
        }
        checkEquals("  -DMLAccess::nSetPreferences caught ... ZOL_DML_SetZOLPreferences\n", out,
                "a null preference ends in the failure line");
        prefs = new ZOLPreferencesDTO();
        DMLAccess.nGetPreferences(h, prefs);
        found = false;
        for (int i = 0; i < prefs.getNumPrefs(); i++) {
            found |= "ZOL_GR_X_WIDTH 800".equals(prefs.getPref(i));
        }
        check(found, "the list with a null entry changed nothing");
        set = new ZOLPreferencesDTO();
        set.addPref("ZOL_GR_X_WIDTH 640");
        DMLAccess.nSetPreferences(h, set);
        DMLAccess.nSetPreferences(h, new ZOLPreferencesDTO());

        exec("PRINT, 'remembered'");
        RecallHistoryList history = new RecallHistoryList();
        DMLAccess.nGetRecallHistory(h, history);
        check(history.getEntries().stream().anyMatch(e -> e.contains("PRINT, 'remembered'")),
                "the recall history holds the statement: " + history.getEntries());
        DMLAccess.nClearRecallHistory(h);
        history = new RecallHistoryList();
        DMLAccess.nGetRecallHistory(h, history);
        checkEquals(List.of(), history.getEntries(), "a cleared history is empty");

        ChromoCollection ids = new ChromoCollection();
        DMLAccess.nGetChromoIdentifiers(h, ids);
        check(ids.getIdentifiers(0).stream().anyMatch(i -> i.getName().equalsIgnoreCase("ENDWHILE")),
                "reserved words in category 0: " + ids.getIdentifiers(0).size());
        for (int c = 1; c < ChromoCollection.CATEGORIES; c++) {
            checkEquals(0, ids.getIdentifiers(c).size(), "nothing in category " + c);
        }
    }

    static DebugInfoDTO dto(NoticeLog.Event e) {
        return e == null ? null : (DebugInfoDTO) e.arg(0);
    }

    void debugger() throws Exception {
        log.take();
        checkEquals(0, exec(".COMPILE " + source), "the routine file compiles: " + lastError());
        NoticeLog.Event compiled = log.await("alertCompileFile");
        check(compiled != null && compiled.arg(0).equals(source.toString()), "alertCompileFile: " + compiled);

        // Breakpoints set through the native are not echoed back; one set by a statement is shown.
        log.take();
        DMLAccess.nUpdateBreakpoint(h, DebugInfoDTO.BREAK_ENABLE,
                new com.kem.jdml.BreakpointDTO(source.toString(), 8, false, false, 0, null));
        DebugInfoDTO moved = dto(log.await("routeBreakpointMoved"));
        check(moved != null && moved.getOldLineNumber() == 8 && moved.getNewLineNumber() == STOP_LINE
                && moved.getFileName().equals(source.toString()),
                "a breakpoint on an empty line moves: " + log.snapshot());
        checkEquals(0, exec("BREAKPOINT, '" + source + "', " + (STOP_LINE + 1) + ", /ONCE"), "a statement breakpoint");
        DebugInfoDTO shown = dto(log.await("routeShowBreakpoint"));
        check(shown != null && shown.getLineNumber() == STOP_LINE + 1 && shown.getFileName().equals(source.toString())
                && shown.isBreakOnce() && shown.getBreakCondition().isEmpty(),
                "routeShowBreakpoint with its DebugInfoDTO: " + log.snapshot());

        log.take();
        checkEquals(0, exec("DBG_OUTER"), "the routine runs into the breakpoint: " + lastError());
        NoticeLog.Event stop = log.await("interpreterStopped");
        check(stop != null && stop.arg(0).equals(source.toString()) && stop.arg(2).equals(STOP_LINE)
                && stop.arg(3).equals(0), "interpreterStopped at the breakpoint: " + stop);

        StackFramesDTO frames = new StackFramesDTO();
        DMLAccess.nGetStackFrameInformation(h, frames);
        check(frames.isFilled(), "the stack arrives");
        checkEquals(List.of(3, 3, StackFramesDTO.CHANGED),
                List.of(frames.getTotalFrames(), frames.getDeliveredFrames(), frames.getFlags()), "stack sizes");
        checkEquals(3, frames.getFrames().size(), "three frames");
        if (frames.getFrames().size() != 3) {
            return;
        }
        ZOLStackFrame inner = frames.getFrames().get(0);
        checkEquals(List.of("DBG_INNER", source.toString(), STOP_LINE, 3, 15),
                List.of(inner.getRoutineName(), inner.getFileName(), inner.getLine(), inner.getLevel(),
                        inner.getFlags()), "the stopped frame");
        checkEquals(h, inner.getHandle(), "frames carry the handle");
        checkEquals("DBG_OUTER", frames.getFrames().get(1).getRoutineName(), "its caller");
        var vars = inner.getVariables();
        var p = find(vars, "P");
        check(p != null && (p.getFlags() & 1) != 0, "P is a parameter: " + (p == null ? null : p.getFlags()));
        var cb1 = find(vars, "CB1");
        check(cb1 != null && (cb1.getFlags() & 8) != 0 && "DBGBLK".equals(cb1.getCommonBlockName()),
                "CB1 in its common block");
        var arr = find(vars, "ARR");
        check(arr != null && (arr.getFlags() & 4) != 0 && arr.getNumDims() == 2 && "0,0".equals(arr.getDisplayIndex())
                && arr.getValueAtDisplayIndex() != null, "ARR indexable with its display index");
        var s = find(vars, "S");
        check(s != null && s.getZolType() == 8 && s.getChildren().size() == 3, "S with its three fields");
        var ptr = find(vars, "PTR");
        check(ptr != null && ptr.getChildren().size() == 1 && ptr.getChildren().get(0).getChildren().size() == 1,
                "PTR with its chain, depth first");
        var x = find(vars, "X");
        check(x != null && x.getValue().contains("5") && x.getCookie() != 0, "X with its value and cookie");
        if (x == null) {
            return;
        }
        long cookie = x.getCookie();
        // Cookies of a 64-bit process have a high half: a cut cookie would lose it.
        check((cookie >>> 32) != 0, "the cookie keeps its high half: " + Long.toHexString(cookie));

        // A value change; a null value and a forged cookie change nothing and do no harm.
        String out = captured(() -> {
            JniProbe.setTraceLevel(2);
            DMLAccess.nUpdateVariableValue(h, cookie, "77");
            DMLAccess.nUpdateVariableValue(h, cookie, null);
            JniProbe.setTraceLevel(0);
        });
        checkEquals("", lastError(), "the value is set");
        check(out.contains("  -DMLAccess::nUpdateVariableValue sValue=<-1 characters>\n"
                + "  <DMLAccess::nUpdateVariableValue retVal=-1\n"), "a null value makes no call: " + out);
        // Addresses in the trace may hold the same digits.
        check(!out.replaceAll("0x[0-9a-f]+", "").contains("77"), "the value is not traced: " + out);
        DMLAccess.nUpdateVariableValue(h, cookie ^ 0x5A5A000000000000L, "1");
        checkEquals("Error setting data value.", lastError(), "a forged cookie is refused");
        DMLAccess.nUpdateVariableValue(h, 8, "1");
        checkEquals("Error setting data value.", lastError(), "a small forged cookie is refused");

        frames = new StackFramesDTO();
        DMLAccess.nGetStackFrameInformation(h, frames);
        var changed = frames.getFrames().isEmpty() ? null : find(frames.getFrames().get(0).getVariables(), "X");
        check(changed != null && changed.getValue().contains("77") && (changed.getFlags() & 16) != 0,
                "the new value is flagged as changed: " + (changed == null ? frames.getFrames() : changed.getValue()));
        StackFramesDTO unchanged = new StackFramesDTO();
        DMLAccess.nGetStackFrameInformation(h, unchanged);
        check(!unchanged.isFilled() || unchanged.getFrames().isEmpty(), "an unchanged stack delivers no frame");

        Container sys = new Container();
        DMLAccess.nGetSystemHeapVariableInformation(h, 0, sys);
        check(sys.vars.size() > 5 && find(sys.vars, "!PROMPT") != null, "system variables: " + sys.vars.size());
        Container heap = new Container();
        DMLAccess.nGetSystemHeapVariableInformation(h, 1, heap);
        checkEquals(2, heap.vars.size(), "heap variables of the pointer chain");

        log.take();
        checkEquals(0, exec(".CONT"), "going on from the stop");
        stop = log.await("interpreterStopped");
        check(stop != null && stop.arg(2).equals(STOP_LINE + 1), "the statement breakpoint stops too: " + stop);
        log.take();
        checkEquals(0, exec(".CONT"), "going on again");
        check(log.await(e -> e.method.equals("routeOutput") && e.arg(0).toString().contains("77")) != null,
                "the routine printed the new value: " + log.output());
    }

    /** A syntax error in a file and an error inside a routine set the output context around their messages. */
    void errorContexts() throws Exception {
        Path bad = dir.resolve("bad_e2e.pro");
        Files.write(bad, "PRO BAD_E2E\n  x = = 1\nEND\n".getBytes(StandardCharsets.UTF_8));
        try {
            log.take();
            exec(".COMPILE " + bad);
            check(log.await(e -> e.method.equals("setZOLOutputContext") && e.arg(0).equals(0)) != null,
                    "the compile error ends: " + log.snapshot());
            List<NoticeLog.Event> contexts = log.take().stream()
                    .filter(e -> e.method.equals("setZOLOutputContext")).toList();
            check(contexts.size() == 2 && contexts.get(0).arg(0).equals(1)
                    && contexts.get(0).arg(1) instanceof com.kem.jdml.CompileErrorContext
                    && contexts.get(1).arg(1) == null, "compile error context, then normal output: " + contexts);
            if (!contexts.isEmpty() && contexts.get(0).arg(1) instanceof com.kem.jdml.CompileErrorContext) {
                var c = (com.kem.jdml.CompileErrorContext) contexts.get(0).arg(1);
                checkEquals(List.of(bad.toString(), 2), List.of(c.getFileName(), c.getLineNumber()),
                        "the context names the file and line");
            }
        } finally {
            Files.deleteIfExists(bad);
        }

        checkEquals(0, exec("PRO ERR_E2E\n  y = no_such_var + 1\nEND"), "a routine with an error");
        log.take();
        exec("ERR_E2E");
        NoticeLog.Event stop = log.await("interpreterStopped");
        check(stop != null && !stop.arg(3).equals(0), "the error stops in the routine with its code: " + stop);
        List<NoticeLog.Event> seen = log.take();
        int begin = -1;
        int stopped = -1;
        for (int i = 0; i < seen.size(); i++) {
            NoticeLog.Event e = seen.get(i);
            if (e.method.equals("setZOLOutputContext") && e.arg(0).equals(2)) {
                begin = i;
            }
            if (e.method.equals("interpreterStopped")) {
                stopped = i;
            }
        }
        check(begin >= 0 && begin < stopped, "runtime error output context before the stop: " + seen);
        exec("RETALL");
    }

    /** A statement that waits is interrupted from another thread. */
    void abort() throws Exception {
        int[] rc = {1};
        Thread runner = new Thread(() -> rc[0] = exec("WAIT, 30"), "waiting-statement");
        long begin = System.currentTimeMillis();
        runner.start();
        check(log.await(e -> e.method.equals("routeCommandStarted") && e.thread.equals("waiting-statement")) != null,
                "the statement started");
        Thread.sleep(200);
        checkEquals(0, DMLAccess.nRequestAbort(h), "the abort is taken");
        runner.join(20_000);
        check(!runner.isAlive() && System.currentTimeMillis() - begin < 15_000, "the statement ended early");
        check(rc[0] != 0, "with an error code: " + rc[0]);
    }

    static List<ProcessHandle> servers() {
        return ProcessHandle.current().children()
                .filter(p -> p.info().command().orElse("").endsWith("proxrun")).toList();
    }

    /** A second instance whose server dies: processGone. */
    static void exitingInstance(NoticeLog log) throws Exception {
        NoticeCases.Init init = new NoticeCases.Init(null, null, null, null);
        List<ProcessHandle> before = servers();
        ZOLCookie cookie = new ZOLCookie();
        long h2 = DMLAccess.nCreateZOLInstance(cookie, init);
        check(h2 != 0 && cookie.getDebugID() == 0xC0FFF0, "a second instance with the next cookie: "
                + Integer.toHexString(cookie.getDebugID()));
        checkEquals(0L, DMLAccess.nStartZOLInstance(h2), "it starts: " + errorOf(h2));
        checkEquals(0, DMLAccess.nExecuteString(h2, "PRINT, 2"), "it runs");
        log.take();
        List<ProcessHandle> mine = new ArrayList<>(servers());
        mine.removeAll(before);
        checkEquals(1, mine.size(), "the instance's own server process");
        if (mine.size() == 1) {
            mine.get(0).destroyForcibly();
            NoticeLog.Event gone = log.await(e -> e.method.equals("processGone") && e.handle == h2);
            check(gone != null && !gone.thread.equals(Thread.currentThread().getName()),
                    "a dead server is reported from a native thread: " + log.snapshot());
        }
        DMLAccess.nDestroyZOLInstance(h2);
        checkEquals(-1, DMLAccess.nExecuteString(h2, "PRINT, 1"), "the destroyed handle fails");
    }

    /** A variable container that stops its native at the first variable until released. */
    static final class Gate implements IZOLVariableContainer {
        final List<com.kem.zoldt.debug.internal.model.ZOLVariable> vars = new ArrayList<>();
        final CountDownLatch inside = new CountDownLatch(1);
        final CountDownLatch release = new CountDownLatch(1);
        volatile Runnable atFirst = () -> { };

        @Override
        public void addVariable(com.kem.zoldt.debug.internal.model.ZOLVariable v) {
            vars.add(v);
            if (vars.size() == 1) {
                atFirst.run();
                inside.countDown();
                try {
                    release.await(20, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }
    }

    static String errorOf(long handle) {
        ErrorInfo info = new ErrorInfo();
        DMLAccess.nGetLastError(handle, info);
        return info.code + " " + info.message;
    }

    static long startedInstance() {
        long handle = DMLAccess.nCreateZOLInstance(new ZOLCookie(), new NoticeCases.Init(null, null, null, null));
        check(handle != 0, "an instance is created");
        checkEquals(0L, DMLAccess.nStartZOLInstance(handle), "it starts: " + errorOf(handle));
        return handle;
    }

    /** Destructions while other natives, or callbacks inside them, still use the instance. */
    static void destroyRaces(NoticeLog log) throws Exception {
        // A native still reading the variables devlink handed it keeps the record alive.
        long h1 = startedInstance();
        Gate reading = new Gate();
        Thread reader = new Thread(() -> DMLAccess.nGetSystemHeapVariableInformation(h1, 0, reading), "reader");
        reader.start();
        check(reading.inside.await(20, TimeUnit.SECONDS), "the reader is inside its native");
        long[] destroyed = {99};
        Thread destroyer = new Thread(() -> destroyed[0] = DMLAccess.nDestroyZOLInstance(h1), "destroyer");
        destroyer.start();
        long end = System.currentTimeMillis() + 10_000;
        while (JniProbe.findHandle(h1) != 0 && System.currentTimeMillis() < end) {
            Thread.sleep(5);
        }
        checkEquals(0L, JniProbe.findHandle(h1), "the handle goes out of use as the destruction begins");
        checkEquals(-1, DMLAccess.nExecuteString(h1, "PRINT, 1"), "new calls on it fail");
        destroyer.join(300);
        check(destroyer.isAlive(), "the destruction waits for the reader");
        reading.release.countDown();
        reader.join(20_000);
        destroyer.join(20_000);
        check(!reader.isAlive() && !destroyer.isAlive(), "both end");
        checkEquals(0L, destroyed[0], "the instance is destroyed");
        check(reading.vars.size() > 5, "after the reader delivered every variable: " + reading.vars.size());

        // A callback inside a native on the instance cannot destroy it under that native.
        long h2 = startedInstance();
        Gate own = new Gate();
        long[] ownResult = {99};
        own.atFirst = () -> ownResult[0] = DMLAccess.nDestroyZOLInstance(h2);
        own.release.countDown();
        DMLAccess.nGetSystemHeapVariableInformation(h2, 0, own);
        checkEquals(-1L, ownResult[0], "a destruction from inside a native on the instance is refused");
        check(own.vars.size() > 5, "the native goes on: " + own.vars.size());
        checkEquals(0, DMLAccess.nExecuteString(h2, "PRINT, 3"), "the instance still runs");
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h2), "and is destroyed afterwards");

        // A statement running on another thread is aborted, not waited for; the
        // notices of its end still reach the handle.
        long h3 = startedInstance();
        log.take();
        int[] rc = {99};
        Thread runner = new Thread(() -> rc[0] = DMLAccess.nExecuteString(h3, "WAIT, 30"), "runner");
        runner.start();
        check(log.await(e -> e.method.equals("routeCommandStarted") && e.handle == h3) != null,
                "the statement started");
        long begin = System.currentTimeMillis();
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h3), "the instance is destroyed while it runs");
        runner.join(20_000);
        check(!runner.isAlive() && System.currentTimeMillis() - begin < 15_000, "without waiting for the statement");
        check(rc[0] != 0, "which ends with an error: " + rc[0]);
        check(log.snapshot().stream().anyMatch(e -> e.method.equals("routeCommandFinished") && e.handle == h3),
                "its end reaches the handle: " + log.snapshot());
        checkEquals(-1, DMLAccess.nExecuteString(h3, "PRINT, 1"), "the handle is dead afterwards");
    }

    /** The devlink record address of a new instance, read from the creation trace; its handle in cookie. */
    static long createAt(ZOLCookie cookie, NoticeCases.Init init) throws IOException {
        long[] made = new long[1];
        String out = captured(() -> {
            JniProbe.setTraceLevel(2);
            made[0] = DMLAccess.nCreateZOLInstance(cookie, init);
            JniProbe.setTraceLevel(0);
        });
        String key = "  -DMLAccess::nCreateZOLInstance id=0x";
        int at = out.indexOf(key);
        check(made[0] != 0 && at >= 0, "an instance is created: " + out);
        if (at < 0) {
            return 0;
        }
        long address = Long.parseUnsignedLong(out.substring(at + key.length(), out.indexOf('\n', at)), 16);
        check(made[0] != address, "its handle is not its address");
        return address;
    }

    /**
     * A handle kept after its instance was destroyed, while devlink hands the same record
     * address to a new instance: the stale handle fails as an unknown one and never reaches
     * the new instance.
     */
    static void staleHandleAtReusedAddress(NoticeLog log, boolean reuseExpected) throws Exception {
        NoticeCases.Init init = new NoticeCases.Init(null, null, null, null);
        ZOLCookie oldCookie = new ZOLCookie();
        final long oldAddress = createAt(oldCookie, init);
        final long stale = oldCookie.getCookieHandle();
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(stale), "the instance is destroyed");

        List<Long> extra = new ArrayList<>();
        long fresh = 0;
        boolean sameAddress = false;
        for (int i = 0; i < 32 && !sameAddress; i++) {
            ZOLCookie c = new ZOLCookie();
            long address = createAt(c, init);
            fresh = c.getCookieHandle();
            check(fresh != stale, "a handle is never given out again");
            extra.add(fresh);
            sameAddress = address == oldAddress;
        }
        // Where the allocator holds freed memory back (a sanitizer's quarantine) the address may not
        // come again; the stale handle must fail all the same while a new instance is live.
        System.out.println("beanport: new instance at the destroyed instance's address: " + sameAddress);
        if (reuseExpected) {
            check(sameAddress, "devlink gave the destroyed instance's address to a new one");
        }
        try {
            checkEquals(0L, DMLAccess.nStartZOLInstance(fresh), "the new instance starts");
            checkEquals(0, DMLAccess.nExecuteString(fresh, "keep = 42L"), "it runs a statement");
            log.take();

            String out = captured(() -> checkEquals(-1, DMLAccess.nExecuteString(stale, "keep = 7L & gone = 1"),
                    "a statement on the stale handle fails"));
            checkEquals("  -DMLAccess::nExecuteString unknown process handle 0x" + Long.toHexString(stale) + "\n", out,
                    "as an unknown handle does");
            ErrorInfo info = new ErrorInfo();
            checkEquals(-1, DMLAccess.nGetLastError(stale, info), "its error code");
            checkEquals("Cookie does not map to any known processes.", info.message, "its error text");
            checkEquals(-1L, DMLAccess.nStartZOLInstance(stale), "the stale handle is not started");
            checkEquals(-1, DMLAccess.nSilentExecuteString(stale, "keep = 8L"), "nor runs silent statements");
            checkEquals(-1, DMLAccess.nAnswerGetKeyboard(stale, "q"), "nor answers");
            checkEquals(-1, DMLAccess.nRequestAbort(stale), "nor aborts");
            DMLAccess.nSetTTYSize(stale, 10, 20);
            DMLAccess.nClearRecallHistory(stale);
            DMLAccess.nUpdateVariableValue(stale, 8, "1");
            DMLAccess.nGetStackFrameInformation(stale, new StackFramesDTO());
            Container heap = new Container();
            DMLAccess.nGetSystemHeapVariableInformation(stale, 1, heap);
            checkEquals(0, heap.vars.size(), "nor lists variables");
            ZOLVariable v = new ZOLVariable();
            checkEquals(-1, DMLAccess.nGetZOLVariable(stale, "keep", v), "nor reads the new instance's variable");
            checkEquals(-1L, DMLAccess.nDestroyZOLInstance(stale), "nor destroys the new instance");
            checkEquals(List.of(), log.take(), "the new instance heard nothing of it");

            checkEquals(0, DMLAccess.nGetZOLVariable(fresh, "keep", v), "the new instance is untouched");
            checkEquals(42L, v.getIntegral(), "its value stands");
            checkEquals(-1, DMLAccess.nGetZOLVariable(fresh, "gone", v), "and no stale statement ran there");
            RecallHistoryList history = new RecallHistoryList();
            DMLAccess.nGetRecallHistory(fresh, history);
            check(history.getEntries().stream().anyMatch(e -> e.contains("keep = 42L")),
                    "its history stays: " + history.getEntries());
            checkEquals(0, DMLAccess.nExecuteString(fresh, "PRINT, keep"), "and it still runs");
        } finally {
            for (long e : extra) {
                checkEquals(0L, DMLAccess.nDestroyZOLInstance(e), "a new instance is destroyed");
            }
        }
    }

    void tracesKeepUserData() throws IOException {
        DMLAccess.setNoticeListener(log);
        log.keyAnswer = "z";
        log.ioLineAnswer = "hunter2";
        String out = captured(() -> {
            JniProbe.setTraceLevel(2);
            exec("secret = 'sw0rdfish' & PRINT, secret");
            exec("kk = GET_KBRD(1)");
            exec("ll = '' & READ, ll");
            ZOLVariable v = new ZOLVariable();
            DMLAccess.nGetZOLVariable(h, "secret", v);
            JniProbe.setTraceLevel(0);
        });
        check(out.contains("  >DMLAccess::nExecuteString(id=0x" + Long.toHexString(h) + ", ...)\n"),
                "the statement's entry line with the full handle: " + out);
        for (String secret : new String[] {"sw0rdfish", "hunter2", "key='z'"}) {
            check(!out.contains(secret), "traces leave out " + secret + ": " + out);
        }
    }

    void handles() throws IOException {
        long forged = h ^ 0x10L;
        String text = null;
        String out = captured(() -> checkEquals(-1, DMLAccess.nExecuteString(forged, "PRINT, 1"),
                "a forged handle fails"));
        checkEquals("  -DMLAccess::nExecuteString unknown process handle 0x" + Long.toHexString(forged) + "\n", out,
                "and says so, whatever the trace level");
        ErrorInfo info = new ErrorInfo();
        DMLAccess.nGetLastError(forged, info);
        text = info.message;
        checkEquals("Cookie does not map to any known processes.", text, "with devlink's message");
        checkEquals(-1, DMLAccess.nAnswerGetKeyboard(forged, "q"), "answers on a forged handle fail");
        DMLAccess.nGetStackFrameInformation(forged, new StackFramesDTO());
        DMLAccess.nUpdateVariableValue(forged, 8, "1");
        checkEquals(-1L, DMLAccess.nDestroyZOLInstance(0x7FFFFFFFFFFFFFF0L), "a made-up handle is not destroyed");

        log.take();
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "the instance is destroyed: " + lastError());
        checkEquals(-1, DMLAccess.nExecuteString(h, "PRINT, 1"), "a destroyed handle fails cleanly");
        checkEquals(-1L, DMLAccess.nDestroyZOLInstance(h), "and is not destroyed twice");
        checkEquals(-1L, DMLAccess.nStartZOLInstance(h), "nor started");
        ZOLVariable v = new ZOLVariable();
        checkEquals(-1, DMLAccess.nGetZOLVariable(h, "vb", v), "nor read");
        RecallHistoryList history = new RecallHistoryList();
        DMLAccess.nGetRecallHistory(h, history);
        checkEquals(0, history.getEntries().size(), "nor asked for its history");
    }

    void throwingCallback() throws Exception {
        log.take();
        int before = log.reports.size();
        log.throwIn = "routeCommandStarted";
        checkEquals(0, exec("PRINT, 'after a throwing callback'"), "a statement whose start callback throws");
        checkEquals(before + 1, log.reports.size(), "the exception is reported once");
        check(log.await("routeCommandFinished") != null, "the other notices still arrive");
        check(log.await(e -> e.method.equals("routeOutput") && !e.thread.equals(Thread.currentThread().getName()))
                != null, "output arrives on a native thread: " + log.snapshot());
    }

    void cleanup() throws IOException {
        if (dir != null) {
            Files.deleteIfExists(source);
            Files.deleteIfExists(dir);
        }
    }

    /** Only the stale handle, in a process whose allocator gives freed addresses out again. */
    static void staleHandles() throws Exception {
        DMLAccess.nInitializeJDML(0);
        NoticeLog log = new NoticeLog();
        DMLAccess.setNoticeListener(log);
        checkEquals(0, DMLAccess.nInitializeDML(new NoticeCases.Init(null, null, null, null)), "nInitializeDML");
        staleHandleAtReusedAddress(log, Boolean.getBoolean("com.kem.jdml.test.reuse"));
    }

    static void run() throws Exception {
        EndToEnd t = new EndToEnd();
        try {
            t.start();
            if (t.h == 0) {
                return;
            }
            t.statements();
            t.answers();
            t.variables();
            t.preferencesHistoryIdentifiers();
            t.throwingCallback();
            t.tracesKeepUserData();
            t.debugger();
            t.errorContexts();
            t.abort();
            t.environmentNotices();
            exitingInstance(t.log);
            destroyRaces(t.log);
            staleHandleAtReusedAddress(t.log, false);
            t.handles();
        } finally {
            t.cleanup();
        }
    }
}
