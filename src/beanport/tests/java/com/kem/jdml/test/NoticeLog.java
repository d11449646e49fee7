package com.kem.jdml.test;

import com.kem.jdml.CompileErrorContext;
import com.kem.jdml.DMLAccess;
import com.kem.jdml.DebugInfoDTO;
import com.kem.jdml.IDMLNoticeListener;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Deque;
import java.util.List;
import java.util.function.Predicate;

/**
 * Records every callback with its arguments and thread, and answers the
 * interpreter's questions the way a development environment would.
 */
final class NoticeLog implements IDMLNoticeListener {
    static final class Event {
        final String method;
        final long handle;
        final List<Object> args;
        final String thread;

        Event(String method, long handle, Object[] args) {
            this.method = method;
            this.handle = handle;
            this.args = Arrays.asList(args);
            this.thread = Thread.currentThread().getName();
        }

        Object arg(int i) {
            return args.get(i);
        }

        @Override
        public String toString() {
            return method + "(" + Long.toHexString(handle) + ", " + args + ") on " + thread;
        }
    }

    private final List<Event> events = new ArrayList<>();
    final List<Object> reports = new ArrayList<>();

    volatile boolean answer = true;
    volatile String keyAnswer = "q";
    volatile String ioLineAnswer = "typed input";
    final Deque<String> programLines = new ArrayDeque<>();
    volatile boolean exitAnswer = false;
    volatile String throwIn;
    final List<Integer> answerResults = new ArrayList<>();

    private synchronized void add(String method, long h, Object... args) {
        events.add(new Event(method, h, args));
        notifyAll();
        if (method.equals(throwIn)) {
            throwIn = null;
            throw new IllegalStateException("listener failed in " + method);
        }
    }

    synchronized List<Event> take() {
        List<Event> out = new ArrayList<>(events);
        events.clear();
        return out;
    }

    synchronized List<Event> snapshot() {
        return new ArrayList<>(events);
    }

    /** Waits up to ten seconds for an event that matches. */
    synchronized Event await(Predicate<Event> match) throws InterruptedException {
        long end = System.currentTimeMillis() + 10_000;
        while (true) {
            for (Event e : events) {
                if (match.test(e)) {
                    return e;
                }
            }
            long left = end - System.currentTimeMillis();
            if (left <= 0) {
                return null;
            }
            wait(left);
        }
    }

    Event await(String method) throws InterruptedException {
        return await(e -> e.method.equals(method));
    }

    synchronized String output() {
        StringBuilder b = new StringBuilder();
        for (Event e : events) {
            if (e.method.equals("routeOutput")) {
                b.append(e.arg(0));
            }
        }
        return b.toString();
    }

    private synchronized void answered(int rc) {
        answerResults.add(rc);
    }

    @Override
    public synchronized void reportJNIException(Object throwable) {
        reports.add(throwable);
    }

    @Override public void setZOLOutputContext(long h, int kind, CompileErrorContext context) {
        add("setZOLOutputContext", h, kind, context);
    }
    @Override public void routeOutput(long h, String text) { add("routeOutput", h, text); }
    @Override public void routeCommandStarted(long h) { add("routeCommandStarted", h); }
    @Override public void routeCommandFinished(long h, int errcode, String error, String timestamp) {
        add("routeCommandFinished", h, errcode, error, timestamp);
    }
    @Override public void routeNewZOLRoutine(long h, String routine, boolean isSysFunc, boolean isFunc) {
        add("routeNewZOLRoutine", h, routine, isSysFunc, isFunc);
    }
    @Override public void routePromptChanged(long h, String prompt) { add("routePromptChanged", h, prompt); }
    @Override public void routePathChanged(long h, String path) { add("routePathChanged", h, path); }
    @Override public void routeWorkingDirChanged(long h, String dir) { add("routeWorkingDirChanged", h, dir); }
    @Override public void routeDelvar(long h, String text) { add("routeDelvar", h, text); }

    @Override public void requestGetKeyboard(long h, int shouldWait) {
        add("requestGetKeyboard", h, shouldWait);
        if (answer) {
            answered(DMLAccess.nAnswerGetKeyboard(h, keyAnswer));
        }
    }

    @Override public void requestProgramLine(long h) {
        add("requestProgramLine", h);
        if (answer) {
            String line;
            synchronized (this) {
                line = programLines.isEmpty() ? "END" : programLines.removeFirst();
            }
            DMLAccess.nAnswerReadProgramLine(h, line);
        }
    }

    @Override public void requestIOLine(long h, String prompt) {
        add("requestIOLine", h, prompt);
        if (answer) {
            answered(DMLAccess.nAnswerReadIOLine(h, ioLineAnswer));
        }
    }

    @Override public void requestExitConfirm(long h) {
        add("requestExitConfirm", h);
        if (answer) {
            answered(DMLAccess.nAnswerExitConfirm(h, exitAnswer));
        }
    }

    @Override public void exitDone(long h) { add("exitDone", h); }

    @Override public void requestResetConfirm(long h) {
        add("requestResetConfirm", h);
        if (answer) {
            answered(DMLAccess.nAnswerResetSessionConfirm(h, true));
        }
    }

    @Override public void resetDone(long h) { add("resetDone", h); }
    @Override public void deathHint(long h) { add("deathHint", h); }
    @Override public void processGone(long h) { add("processGone", h); }

    @Override public void requestModalResponse(long h, boolean isInfo, String title, String text) {
        add("requestModalResponse", h, isInfo, title, text);
        if (answer) {
            answered(DMLAccess.nAnswerModalMessage(h, true));
        }
    }

    @Override public void alertCompileFile(long h, String fname) { add("alertCompileFile", h, fname); }
    @Override public void requestOpenFile(long h, String fname) { add("requestOpenFile", h, fname); }
    @Override public void interpreterStopped(long h, String fname, String module, int lineno, int errcode) {
        add("interpreterStopped", h, fname, module, lineno, errcode);
    }
    @Override public void routeShowBreakpoint(long h, DebugInfoDTO info) { add("routeShowBreakpoint", h, info); }
    @Override public void routeBreakpointMoved(long h, DebugInfoDTO info) { add("routeBreakpointMoved", h, info); }
    @Override public void routeHelpTopic(long h, String topic) { add("routeHelpTopic", h, topic); }
}
