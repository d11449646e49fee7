package com.kem.jdml.test;

import com.kem.jdml.DMLAccess;
import com.kem.jdml.IDMLNoticeListener;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Drives the JNI library in a real virtual machine. Modes: "layer" (checked calls,
 * exception reports, threads, trace lines), "binding-full", "binding-nohelp" and
 * "binding-early" (the cache against complete and incomplete Java classes), "notices",
 * "natives", "stale-handles" and "threads" (several Java threads against real servers).
 */
public final class BeanportHarness {
    private static int passed;
    private static int failed;

    /** Records reports and callbacks; optionally throws from a callback or from the report. */
    static final class Recorder implements IDMLNoticeListener {
        final List<Object> reports = new ArrayList<>();
        final List<String> calls = new ArrayList<>();
        volatile boolean throwInCallback;
        volatile boolean throwInReport;

        @Override
        public synchronized void reportJNIException(Object throwable) {
            reports.add(throwable);
            if (throwInReport) {
                throw new IllegalStateException("report failed");
            }
        }

        @Override
        public synchronized void routeCommandStarted(long h) {
            calls.add("routeCommandStarted " + Long.toHexString(h) + " " + Thread.currentThread().getName());
            if (throwInCallback) {
                throw new RuntimeException("callback failed");
            }
        }

        @Override
        public synchronized void routeOutput(long h, String text) {
            calls.add("routeOutput " + text);
        }

        @Override
        public synchronized void routeHelpTopic(long h, String topic) {
            calls.add("routeHelpTopic " + topic);
        }
    }

    private BeanportHarness() {
    }

    static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL " + what);
        }
    }

    static void checkEquals(Object expected, Object actual, String what) {
        check(expected == null ? actual == null : expected.equals(actual),
                what + ": expected <" + expected + "> got <" + actual + ">");
    }

    static Recorder listen() {
        Recorder r = new Recorder();
        DMLAccess.setNoticeListener(r);
        return r;
    }

    /** Runs body with standard output going to a file, and returns what was written. */
    static String captured(Runnable body) throws IOException {
        Path file = Files.createTempFile("beanport-trace", ".txt");
        try {
            if (!JniProbe.captureStdout(file.toString())) {
                throw new IOException("cannot capture standard output");
            }
            try {
                body.run();
            } finally {
                JniProbe.restoreStdout();
            }
            return Files.readString(file, StandardCharsets.UTF_8);
        } finally {
            Files.deleteIfExists(file);
        }
    }

    static long countLines(String text, String prefix) {
        return text.lines().filter(l -> l.startsWith(prefix)).count();
    }

    // ------------------------------------------------------------------ layer

    static void traceBeforeInitialisation() throws IOException {
        String out = captured(() -> {
            JniProbe.trace(1, "gated line\n");
            JniProbe.trace(-1, "failure line\n");
        });
        checkEquals("failure line\n", out, "before initialisation only unconditional lines are written");
    }

    static void traceLevels() throws IOException {
        String out = captured(() -> DMLAccess.nInitializeJDML(2));
        check(!out.contains("  >DMLAccess::nInitializeJDML"), "entry line follows the previous threshold 0");
        check(out.contains("  <DMLAccess::nInitializeJDML return 0\n"), "exit line at level 2: " + out);
        check(!out.contains("g_clazz_"), "no level-3 lines at level 2");

        out = captured(() -> {
            JniProbe.trace(2, "level two\n");
            JniProbe.trace(3, "level three\n");
        });
        checkEquals("level two\n", out, "level gating at threshold 2");

        out = captured(() -> DMLAccess.nInitializeJDML(3));
        checkEquals(12L, countLines(out, "  -DMLAccess::nInitializeJDML g_clazz_"), "one line per cached class");
        checkEquals(54L, out.lines().filter(l -> l.matches(" g_s?mID_\\w+=\\S+")).count(),
                "one line per cached method identifier");
        check(out.contains("  -DMLAccess::nInitializeJDML g_excHandler="), "handler line");
        check(!out.contains("caught"), "complete classes bind without a failure line");

        String longText = "x".repeat(5000);
        out = captured(() -> JniProbe.trace(1, longText));
        checkEquals(4095, out.length(), "a long trace line is cut to 4095 characters");
        DMLAccess.nInitializeJDML(0);
    }

    static void layerCases() {
        // case name, reports expected through reportJNIExceptionInfo
        Object[][] cases = {
            {"strings", 0}, {"findClass", 0}, {"findClassMissing", 1}, {"memberMissing", 0},
            {"javaThrows", 2}, {"nullTargets", 0}, {"arrays", 1}, {"fields", 0}, {"throw", 0},
            {"version", 0},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            Recorder r = listen();
            String failure = JniProbe.layerCase(name);
            check(failure == null, "layer case " + name + ": " + failure);
            checkEquals(c[1], r.reports.size(), "reports of layer case " + name);
            for (Object t : r.reports) {
                check(t instanceof Throwable, "report of " + name + " carries the throwable");
            }
        }
        Recorder r = listen();
        JniProbe.layerCase("findClassMissing");
        check(!r.reports.isEmpty() && r.reports.get(0) instanceof NoClassDefFoundError,
                "a missing class reports NoClassDefFoundError");
        r = listen();
        String failure = null;
        try {
            Class<?> broken = Class.forName("com.kem.jdml.test.BrokenInit", false,
                    BeanportHarness.class.getClassLoader());
            failure = JniProbe.lookupOnUninitialised(broken);
        } catch (ClassNotFoundException e) {
            failure = e.toString();
        }
        check(failure == null, "a lookup error other than NoSuchMethodError: " + failure);
        check(r.reports.size() == 1 && r.reports.get(0) instanceof ExceptionInInitializerError,
                "a failing class initialisation is reported once, as such: " + r.reports);
        r = listen();
        JniProbe.layerCase("javaThrows");
        check(r.reports.size() == 2 && "thrower".equals(((Throwable) r.reports.get(0)).getMessage()),
                "the reported throwable is the one Java threw");
    }

    static void callbackReports() {
        final long handle = 0xFFFFFFFF80001234L;
        Recorder r = listen();
        checkEquals("ok", JniProbe.callCallback("routeCommandStarted", handle), "plain callback");
        checkEquals(1, r.calls.size(), "callback reached the listener");
        check(r.calls.get(0).startsWith("routeCommandStarted ffffffff80001234 "),
                "the full 64-bit handle arrives: " + r.calls.get(0));

        r = listen();
        r.throwInCallback = true;
        checkEquals("cJBExceptJavaException", JniProbe.callCallback("routeCommandStarted", handle),
                "a throwing callback ends in the failure path, nothing pending");
        checkEquals(1, r.reports.size(), "a throwing callback is reported once");
        check(r.reports.size() == 1 && r.reports.get(0) instanceof RuntimeException
                && "callback failed".equals(((Throwable) r.reports.get(0)).getMessage()),
                "the report carries the callback's exception");

        r = listen();
        r.throwInCallback = true;
        r.throwInReport = true;
        checkEquals("cJBExceptJavaException", JniProbe.callCallback("routeCommandStarted", handle),
                "a failing report leaves nothing pending");
        checkEquals(1, r.reports.size(), "a failing report is not reported again");
        check(JniProbe.handlerRegistered(), "the handler is registered again after a failing report");
        r.throwInReport = false;
        JniProbe.callCallback("routeCommandStarted", handle);
        checkEquals(2, r.reports.size(), "later exceptions are reported again");
    }

    static void threads() {
        checkEquals("ok", JniProbe.javaThreadManager(), "a Java thread is neither attached nor detached");

        Recorder r = listen();
        checkEquals("ok", JniProbe.callFromNativeThread("routeCommandStarted", 7L),
                "a native thread attaches, calls and detaches");
        check(r.calls.size() == 1 && r.calls.get(0).startsWith("routeCommandStarted 7 ")
                && !r.calls.get(0).endsWith(" main"), "the callback ran on the native thread: " + r.calls);

        r = listen();
        r.throwInCallback = true;
        checkEquals("cJBExceptJavaException", JniProbe.callFromNativeThread("routeCommandStarted", 7L),
                "a throwing callback on a native thread is caught and the thread detached");
        checkEquals(1, r.reports.size(), "the native thread's exception is reported once");

        r = listen();
        checkEquals("ok", JniProbe.callFromNativeThread("routeOutput", 7L), "a text callback from a native thread");
        checkEquals(List.of("routeOutput text"), r.calls, "the text arrives");
    }

    // ------------------------------------------------------------------ binding

    static String[] cache() {
        String[] parts = JniProbe.cacheState().split("\\|");
        return parts;
    }

    static void bindingFull() throws IOException {
        String out = captured(() -> checkEquals(0, DMLAccess.nInitializeJDML(0), "nInitializeJDML returns 0"));
        checkEquals("", out, "nothing traced at level 0");
        String[] state = cache();
        checkEquals("1".repeat(12), state[0], "every class cached");
        checkEquals("1".repeat(54), state[1], "every method identifier cached");
        Recorder r = listen();
        checkEquals("ok", JniProbe.callCallback("routeHelpTopic", 1L), "routeHelpTopic bound");
        checkEquals(List.of("routeHelpTopic text"), r.calls, "routeHelpTopic reaches Java");
        check(JniProbe.handlerRegistered(), "the exception handler is registered");

        // A second call rebinds everything and keeps working.
        checkEquals(0, DMLAccess.nInitializeJDML(0), "second nInitializeJDML returns 0");
        checkEquals("1".repeat(54), cache()[1], "every method identifier cached after a second call");
    }

    static void bindingWithoutHelpTopic() throws IOException {
        String out = captured(() -> checkEquals(0, DMLAccess.nInitializeJDML(0), "nInitializeJDML returns 0"));
        checkEquals("  -DMLAccess::nInitializeJDML caught ... (cleanup)\n", out, "the failure line is written");
        String[] state = cache();
        checkEquals("1".repeat(12), state[0], "every class cached");
        checkEquals("1".repeat(53) + "0", state[1], "every method but routeHelpTopic cached");
        checkEquals("g_smID_DMLAccess_routeHelpTopic", JniProbe.methodName(53), "routeHelpTopic is the last entry");
        Recorder r = listen();
        checkEquals("cJBExceptJNIFailure", JniProbe.callCallback("routeHelpTopic", 1L),
                "the unbound callback fails through the failure path");
        checkEquals(0, r.reports.size(), "an unbound identifier is no Java exception");
        checkEquals("ok", JniProbe.callCallback("routeOutput", 1L), "the other callbacks still work");
        check(JniProbe.handlerRegistered(), "the exception handler is registered");
    }

    static void bindingWithoutEarlyMethod() throws IOException {
        String out = captured(() -> checkEquals(0, DMLAccess.nInitializeJDML(0), "nInitializeJDML returns 0"));
        checkEquals("  -DMLAccess::nInitializeJDML caught ... (cleanup)\n", out, "the failure line is written");
        String[] state = cache();
        checkEquals("1".repeat(12), state[0], "every class cached");
        checkEquals("g_mID_ZOLPreferencesDTO_getPref", JniProbe.methodName(2), "getPref is the third entry");
        checkEquals("11" + "0".repeat(52), state[1], "entries from the missing one on stay unbound");
        Recorder r = listen();
        checkEquals("cJBExceptJNIFailure", JniProbe.callCallback("routeOutput", 1L),
                "a callback after the gap fails through the failure path");
        checkEquals(0, r.calls.size(), "no Java call is made");
    }

    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "layer";
        switch (mode) {
            case "layer":
                traceBeforeInitialisation();
                traceLevels();
                layerCases();
                callbackReports();
                threads();
                break;
            case "binding-full":
                bindingFull();
                break;
            case "binding-nohelp":
                bindingWithoutHelpTopic();
                BindingNatives.withoutHelpTopic();
                break;
            case "binding-early":
                bindingWithoutEarlyMethod();
                BindingNatives.withoutEarlyMethod();
                break;
            case "notices":
                NoticeCases.run();
                break;
            case "natives":
                EndToEnd.run();
                break;
            case "stale-handles":
                EndToEnd.staleHandles();
                break;
            case "threads":
                Concurrency.run();
                break;
            default:
                System.out.println("unknown mode " + mode);
                System.exit(2);
        }
        System.out.println(mode + ": " + passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
