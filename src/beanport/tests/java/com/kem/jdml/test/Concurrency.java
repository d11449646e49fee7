package com.kem.jdml.test;

import static com.kem.jdml.test.BeanportHarness.check;
import static com.kem.jdml.test.BeanportHarness.checkEquals;

import com.kem.jdml.BreakpointDTO;
import com.kem.jdml.ChromoCollection;
import com.kem.jdml.DMLAccess;
import com.kem.jdml.DebugInfoDTO;
import com.kem.jdml.IDMLNoticeListener;
import com.kem.jdml.RecallHistoryList;
import com.kem.jdml.StackFramesDTO;
import com.kem.jdml.ZOLPreferencesDTO;
import com.kem.jdml.ZOLVariable;
import com.kem.jdml.internal.ZOLCookie;
import com.kem.zoldt.debug.internal.model.ZOLStackFrame;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.LongToIntFunction;

/**
 * The Java classes from several Java threads at once, against real servers: values
 * read back on a shared instance, errors of instances of their own, and the debugger
 * queried from the listener the moment the interpreter stops. Every result is checked
 * against what its own thread did.
 */
final class Concurrency {
    static final int BUSY = -2001;

    /** Output and stops; on a stop, the stack is fetched at once, as a development environment does. */
    static final class Listener implements IDMLNoticeListener {
        final StringBuilder output = new StringBuilder();
        volatile long debugged;
        volatile StackFramesDTO stackAtStop;

        @Override
        public synchronized void routeOutput(long h, String text) {
            output.append(text);
        }

        @Override
        public void interpreterStopped(long h, String fname, String module, int lineno, int errcode) {
            if (h != debugged) {
                return;
            }
            StackFramesDTO frames = new StackFramesDTO();
            DMLAccess.nGetStackFrameInformation(h, frames);
            stackAtStop = frames;
        }

        synchronized String takeOutput() {
            String s = output.toString();
            output.setLength(0);
            return s;
        }
    }

    static final class Failures {
        final List<String> list = Collections.synchronizedList(new ArrayList<>());

        void check(boolean ok, String what) {
            if (!ok && list.size() < 20) {
                list.add(Thread.currentThread().getName() + ": " + what);
            }
        }
    }

    private Concurrency() {
    }

    static long newInstance() {
        long h = DMLAccess.nCreateZOLInstance(new ZOLCookie(), new NoticeCases.Init(null, null, null, null));
        check(h != 0, "an instance is created");
        checkEquals(0L, DMLAccess.nStartZOLInstance(h), "the instance starts");
        return h;
    }

    static EndToEnd.ErrorInfo error(long h) {
        EndToEnd.ErrorInfo info = new EndToEnd.ErrorInfo();
        DMLAccess.nGetLastError(h, info);
        return info;
    }

    /** A statement tried again while another thread's call holds the instance, for at most 30 s. */
    static int exec(long h, String statement) {
        long deadline = System.nanoTime() + 30_000_000_000L;
        int rc;
        for (int i = 0; (rc = DMLAccess.nExecuteString(h, statement)) == BUSY && System.nanoTime() < deadline; i++) {
            if (i < 100) {
                Thread.yield();
            } else {
                try {
                    Thread.sleep(1);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    break;
                }
            }
        }
        return rc;
    }

    static void runAll(List<Thread> threads) throws InterruptedException {
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join(120000);
            check(!t.isAlive(), t.getName() + " ended in time");
        }
    }

    /**
     * Two threads on one instance each compute a value of their own and read it back:
     * a value read is never the other thread's, as a number or as a text.
     */
    static void valuesOnASharedInstance() throws Exception {
        long h = newInstance();
        Failures f = new Failures();
        int[] reads = new int[2];
        List<Thread> threads = new ArrayList<>();
        for (int id = 0; id < 2; id++) {
            final int me = id;
            threads.add(new Thread(() -> {
                for (int n = 1; n <= 400; n++) {
                    long v = me * 1000000L + n;
                    String name = "v" + me;
                    int rc = exec(h, name + " = " + v + "LL * 3LL & t" + me + " = 'thread" + me + "-" + n + "'");
                    f.check(rc == 0, "statement " + n + " rc " + rc);
                    ZOLVariable var = new ZOLVariable();
                    if (DMLAccess.nGetZOLVariable(h, name, var) == 0) {
                        reads[me]++;
                        f.check(var.getType() == ZOLVariable.TYPE_LONG64 && var.getIntegral() == 3 * v,
                                "value " + n + ": " + var.getIntegral());
                    }
                    ZOLVariable text = new ZOLVariable();
                    if (DMLAccess.nGetZOLVariable(h, "t" + me, text) == 0) {
                        f.check(("thread" + me + "-" + n).equals(text.getString()), "text " + n + ": " + text.getString());
                    }
                }
            }, "values-" + id));
        }
        runAll(threads);
        checkEquals(List.of(), f.list, "values read back on a shared instance");
        check(reads[0] > 0 && reads[1] > 0, "both threads read values: " + reads[0] + ", " + reads[1]);
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "the shared instance goes");
    }

    /**
     * A value object that, while the native hands it its value, lets another thread try
     * the same instance: the copy is made while the call still holds the instance, so
     * the other thread finds it busy and cannot replace the value being copied.
     */
    static final class IntrudedVariable extends ZOLVariable {
        final long h;
        final String other;
        int intruderExec = 1;
        int intruderGet = 1;

        IntrudedVariable(long h, String other) {
            this.h = h;
            this.other = other;
        }

        private void intrude() {
            Thread t = new Thread(() -> {
                intruderExec = DMLAccess.nExecuteString(h, other + " = 'intruder'");
                intruderGet = DMLAccess.nGetZOLVariable(h, other, new ZOLVariable());
            }, "intruder");
            t.start();
            try {
                t.join(60000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }

        @Override
        public void setLong64(long v) {
            intrude();
            super.setLong64(v);
        }

        @Override
        public void setString(String v) {
            intrude();
            super.setString(v);
        }
    }

    static void copyHoldsTheInstance() {
        long h = newInstance();
        checkEquals(0, DMLAccess.nExecuteString(h, "held = 42LL & heldtext = 'mine' & other = 1"), "values to read");
        for (String name : new String[] {"held", "heldtext"}) {
            IntrudedVariable var = new IntrudedVariable(h, "other");
            checkEquals(0, DMLAccess.nGetZOLVariable(h, name, var), "the value of " + name + " is read");
            checkEquals(BUSY, var.intruderExec, "a statement during the copy of " + name + " finds the instance busy");
            checkEquals(BUSY, var.intruderGet, "a read during the copy of " + name + " finds the instance busy");
            if (name.equals("held")) {
                checkEquals(42L, var.getIntegral(), "the value copied is the one read");
            } else {
                checkEquals("mine", var.getString(), "the text copied is the one read");
            }
        }
        ZOLVariable other = new ZOLVariable();
        checkEquals(0, DMLAccess.nGetZOLVariable(h, "other", other), "the instance is free again");
        checkEquals(1L, other.getIntegral(), "nothing else ran during the copies");
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "the instance goes");
    }

    /** The natives that read an instance, each returning how much it delivered (its code for a variable). */
    static Map<String, LongToIntFunction> readers(ZOLVariable[] value) {
        Map<String, LongToIntFunction> m = new LinkedHashMap<>();
        m.put("nGetZOLVariable", h -> {
            value[0] = new ZOLVariable();
            return DMLAccess.nGetZOLVariable(h, "xdef", value[0]);
        });
        m.put("nGetRecallHistory", h -> {
            RecallHistoryList l = new RecallHistoryList();
            DMLAccess.nGetRecallHistory(h, l);
            return l.getEntries().size();
        });
        m.put("nGetPreferences", h -> {
            ZOLPreferencesDTO p = new ZOLPreferencesDTO();
            DMLAccess.nGetPreferences(h, p);
            return p.getNumPrefs();
        });
        m.put("nGetDefaultPreferences", h -> {
            ZOLPreferencesDTO p = new ZOLPreferencesDTO();
            DMLAccess.nGetDefaultPreferences(h, p);
            return p.getNumPrefs();
        });
        m.put("nGetChromoIdentifiers", h -> {
            ChromoCollection ids = new ChromoCollection();
            DMLAccess.nGetChromoIdentifiers(h, ids);
            return ids.getIdentifiers(0).size();
        });
        m.put("nGetSystemHeapVariableInformation", h -> {
            EndToEnd.Container sys = new EndToEnd.Container();
            DMLAccess.nGetSystemHeapVariableInformation(h, 0, sys);
            return sys.vars.size();
        });
        m.put("nGetStackFrameInformation", h -> {
            StackFramesDTO frames = new StackFramesDTO();
            DMLAccess.nGetStackFrameInformation(h, frames);
            return frames.isFilled() ? Math.max(1, frames.getFrames().size()) : 0;
        });
        return m;
    }

    /** The debugger views deliver what changed since the last request: perhaps nothing. */
    static boolean incremental(String reader) {
        return reader.equals("nGetStackFrameInformation") || reader.equals("nGetSystemHeapVariableInformation");
    }

    /**
     * While one thread's statement runs on an instance, every native that reads it on
     * another thread finds it busy: nGetZOLVariable of a defined variable answers
     * -2001 (not "unknown variable"), the others deliver nothing, and each leaves
     * -2001 as the error. Before and after, the same reads succeed.
     */
    static void busyInstanceReads() throws Exception {
        long h = newInstance();
        checkEquals(0, DMLAccess.nExecuteString(h, "xdef = 42L"), "xdef is set");
        ZOLVariable[] value = new ZOLVariable[1];
        Map<String, LongToIntFunction> readers = readers(value);
        for (Map.Entry<String, LongToIntFunction> r : readers.entrySet()) {
            int n = r.getValue().applyAsInt(h);
            if (r.getKey().equals("nGetZOLVariable")) {
                checkEquals(0, n, "before the statement: " + r.getKey());
                checkEquals(42L, value[0].getIntegral(), "before the statement: the value of xdef");
            } else if (!r.getKey().equals("nGetStackFrameInformation")) {
                check(n > 0, "before the statement: " + r.getKey() + " delivers, " + n);
            }
            checkEquals(0, error(h).code, "before the statement: the error after " + r.getKey());
        }

        int[] stmt = {1};
        Thread waiting = new Thread(() -> stmt[0] = exec(h, "WAIT, 2"), "waiting");
        waiting.start();
        // The statement holds the instance once a read finds it busy.
        long deadline = System.nanoTime() + 20_000_000_000L;
        int rc;
        while ((rc = DMLAccess.nGetZOLVariable(h, "xdef", new ZOLVariable())) == 0 && waiting.isAlive()
                && System.nanoTime() < deadline) {
            Thread.yield();
        }
        checkEquals(BUSY, rc, "a read while the statement runs finds the instance busy");
        for (Map.Entry<String, LongToIntFunction> r : readers.entrySet()) {
            int n = r.getValue().applyAsInt(h);
            EndToEnd.ErrorInfo e = error(h);
            if (!waiting.isAlive()) {
                check(false, "the statement ended before " + r.getKey() + " was tried");
                break;
            }
            if (r.getKey().equals("nGetZOLVariable")) {
                checkEquals(BUSY, n, "nGetZOLVariable of a defined variable on a busy instance");
                checkEquals(ZOLVariable.TYPE_NONE, value[0].getType(), "the variable object is left alone");
            } else {
                checkEquals(0, n, r.getKey() + " delivers nothing on a busy instance");
            }
            checkEquals(BUSY, e.code, "the error after " + r.getKey() + " on a busy instance");
        }
        waiting.join(60000);
        check(!waiting.isAlive(), "the statement returns");
        checkEquals(0, stmt[0], "the statement succeeds");

        for (Map.Entry<String, LongToIntFunction> r : readers.entrySet()) {
            int n = r.getValue().applyAsInt(h);
            if (r.getKey().equals("nGetZOLVariable")) {
                checkEquals(0, n, "after the statement: " + r.getKey());
                checkEquals(42L, value[0].getIntegral(), "after the statement: the value of xdef");
            } else if (!incremental(r.getKey())) {
                check(n > 0, "after the statement: " + r.getKey() + " delivers, " + n);
            }
            checkEquals(0, error(h).code, "after the statement: the error after " + r.getKey());
        }
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "the instance goes");
    }

    /** Threads on instances of their own fail with texts of their own and read their own code and text. */
    static void errorsOfOwnInstances() throws Exception {
        int count = 3;
        long[] hs = new long[count];
        for (int i = 0; i < count; i++) {
            hs[i] = newInstance();
        }
        Failures f = new Failures();
        List<Thread> threads = new ArrayList<>();
        for (int id = 0; id < count; id++) {
            final int me = id;
            threads.add(new Thread(() -> {
                for (int n = 0; n < 120; n++) {
                    String text = String.valueOf((char) ('A' + me)).repeat(300) + " " + n;
                    int rc = DMLAccess.nExecuteString(hs[me], "MESSAGE, '" + text + "'");
                    EndToEnd.ErrorInfo e = error(hs[me]);
                    f.check(rc != 0 && e.code == rc, "round " + n + ": rc " + rc + " code " + e.code);
                    f.check(e.message != null && e.message.contains(text) && e.message.indexOf('\0') < 0,
                            "round " + n + ": text " + e.message);
                }
            }, "errors-" + id));
        }
        runAll(threads);
        checkEquals(List.of(), f.list, "errors of instances of their own");
        for (long h : hs) {
            checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "an instance goes");
        }
    }

    static ZOLStackFrame top(StackFramesDTO frames) {
        return frames == null || frames.getFrames().isEmpty() ? null : frames.getFrames().get(0);
    }

    /**
     * Breakpoint, stop, stack, step, stack, changed value, continue: 200 times without
     * pauses. The stack is fetched from the listener as each stop is reported.
     */
    static void debuggerSequence(Listener listener) throws Exception {
        long h = newInstance();
        Path dir = Files.createTempDirectory("beanport-threads");
        Path source = dir.resolve("jloop.pro");
        Files.write(source, String.join("\n",
                "PRO JLOOP_INNER, p",          // 1
                "  x = p + 1",                 // 2
                "  y = x * 2",                 // 3
                "  PRINT, 'jinner', y",        // 4
                "END",                         // 5
                "PRO JLOOP_OUTER",             // 6
                "  JLOOP_INNER, 1",            // 7
                "END",                         // 8
                "").getBytes(StandardCharsets.UTF_8));
        try {
            checkEquals(0, DMLAccess.nExecuteString(h, ".COMPILE " + source), "the loop compiles");
            DMLAccess.nUpdateBreakpoint(h, DebugInfoDTO.BREAK_ENABLE,
                    new BreakpointDTO(source.toString(), 2, false, false, 0, null));
            checkEquals("", error(h).message, "the breakpoint is set");
            listener.debugged = h;
            int done = 0;
            for (int it = 0; it < 200; it++) {
                listener.stackAtStop = null;
                int rc = DMLAccess.nExecuteString(h, "JLOOP_OUTER");
                ZOLStackFrame at = top(listener.stackAtStop);
                if (rc != 0 || at == null || at.getLine() != 2) {
                    check(false, "iteration " + it + ": stop at the breakpoint, rc " + rc + " "
                            + (at == null ? error(h).message : at.getLine()));
                    break;
                }
                listener.stackAtStop = null;
                rc = DMLAccess.nExecuteString(h, ".STEP");
                at = top(listener.stackAtStop);
                var x = at == null ? null : EndToEnd.find(at.getVariables(), "X");
                if (rc != 0 || at == null || at.getLine() != 3 || x == null) {
                    check(false, "iteration " + it + ": the step's stop with its stack, rc " + rc + " "
                            + (at == null ? error(h).message : at.getLine()));
                    break;
                }
                DMLAccess.nUpdateVariableValue(h, x.getCookie(), String.valueOf(it));
                EndToEnd.ErrorInfo e = error(h);
                if (!"".equals(e.message)) {
                    check(false, "iteration " + it + ": the value is set: " + e.message);
                    break;
                }
                listener.takeOutput();
                rc = DMLAccess.nExecuteString(h, ".CONT");
                String out = listener.takeOutput();
                if (rc != 0 || !out.contains("jinner") || !out.contains(" " + (2 * it))) {
                    check(false, "iteration " + it + ": the routine goes on with the new value, rc " + rc + ": "
                            + out);
                    break;
                }
                done++;
            }
            checkEquals(200, done, "debugger iterations");
            listener.debugged = 0;
        } finally {
            Files.deleteIfExists(source);
            Files.deleteIfExists(dir);
        }
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "the debugged instance goes");
    }

    static void run() throws Exception {
        DMLAccess.nInitializeJDML(0);
        Listener listener = new Listener();
        DMLAccess.setNoticeListener(listener);
        checkEquals(0, DMLAccess.nInitializeDML(new NoticeCases.Init(null, null, null, null)), "nInitializeDML");
        copyHoldsTheInstance();
        busyInstanceReads();
        valuesOnASharedInstance();
        errorsOfOwnInstances();
        debuggerSequence(listener);
    }
}
