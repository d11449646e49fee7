package com.kem.jdml.test;

import static com.kem.jdml.test.BeanportHarness.captured;
import static com.kem.jdml.test.BeanportHarness.check;
import static com.kem.jdml.test.BeanportHarness.checkEquals;

import com.kem.jdml.BreakpointDTO;
import com.kem.jdml.ChromoCollection;
import com.kem.jdml.DMLAccess;
import com.kem.jdml.RecallHistoryList;
import com.kem.jdml.StackFramesDTO;
import com.kem.jdml.ZOLPreferencesDTO;
import com.kem.jdml.ZOLVariable;
import com.kem.jdml.internal.ZOLCookie;

import java.io.IOException;
import java.util.List;

/** The natives and notices of a real instance against a cache that binding left incomplete. */
final class BindingNatives {
    private BindingNatives() {
    }

    static long startInstance(NoticeLog log) {
        DMLAccess.setNoticeListener(log);
        NoticeCases.Init init = new NoticeCases.Init(null, null, null, null);
        checkEquals(0, DMLAccess.nInitializeDML(init), "nInitializeDML needs no cached identifier");
        ZOLCookie cookie = new ZOLCookie();
        long h = DMLAccess.nCreateZOLInstance(cookie, init);
        check(h != 0 && cookie.getCookieHandle() == h, "the instance and its cookie");
        checkEquals(0L, DMLAccess.nStartZOLInstance(h), "the instance starts");
        return h;
    }

    /** Without routeHelpTopic: only the help notice fails, and only through its failure path. */
    static void withoutHelpTopic() throws Exception {
        NoticeLog log = new NoticeLog();
        long h = startInstance(log);
        log.take();
        String out = captured(() -> checkEquals(0, DMLAccess.nExecuteString(h, "ONLINE_HELP, 'print'"),
                "the statement runs"));
        checkEquals("  -ZOLNoticeCallback caught ... during notice handling \n", out, "one failure line");
        List<String> methods = log.take().stream().map(e -> e.method).toList();
        checkEquals(List.of("routeCommandStarted", "routeCommandFinished"), methods, "the other notices arrive");
        checkEquals(0, log.reports.size(), "an unbound identifier is no Java exception");
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "destroyed");
    }

    /** Without getPref: every entry after it is unbound; natives and notices fail cleanly. */
    static void withoutEarlyMethod() throws Exception {
        NoticeLog log = new NoticeLog();
        long h = startInstance(log);
        log.take();
        String out = captured(() -> checkEquals(0, DMLAccess.nExecuteString(h, "PRINT, 'still runs'"),
                "a statement runs"));
        check(log.await(e -> e.method.equals("routeOutput") && e.arg(0).toString().contains("still runs")) != null,
                "output arrives: the output identifier is looked up again");
        checkEquals(2L, out.lines().filter(l -> l.equals("  -ZOLNoticeCallback caught ... during notice handling "))
                .count(), "command start and finish fail through the failure path: " + out);
        check(log.snapshot().stream().noneMatch(e -> e.method.startsWith("routeCommand")), "no command callbacks");

        checkEquals(0, DMLAccess.nSilentExecuteString(h, "v = 5L"), "a silent statement");
        Object[][] cases = {
            {"nGetZOLVariable", "  -DMLAccess::nGetZOLVariable caught ... ZOL_DML_GetZOLVariable\n"},
            {"nGetLastError", "  -DMLAccess::nGetLastError caught ... ZOL_DML_GetLastError\n"},
            {"nGetRecallHistory", "  -DMLAccess::nGetRecallHistory caught ... ZOL_DML_GetRecallHistory\n"},
            {"nGetChromoIdentifiers",
                "  -DMLAccess::nGetChromoIdentifiers caught ... ZOL_DML_GetChromoIdentifiers\n"},
            {"nUpdateBreakpoint", "  -DMLAccess::nUpdateBreakpoint caught ... ZOL_DML_DbgUpdateBreakpoints\n"},
            {"nGetStackFrameInformation",
                "  -DMLAccess::nGetStackFrameInformation caught ... ZOL_DML_DbgGetStackInfo\n"},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            ZOLVariable var = new ZOLVariable();
            String trace = captured(() -> {
                switch (name) {
                    case "nGetZOLVariable":
                        checkEquals(0, DMLAccess.nGetZOLVariable(h, "v", var), "on failure 0");
                        break;
                    case "nGetLastError":
                        checkEquals(0, DMLAccess.nGetLastError(h, new EndToEnd.ErrorInfo()), "on failure 0");
                        break;
                    case "nGetRecallHistory":
                        DMLAccess.nGetRecallHistory(h, new RecallHistoryList());
                        break;
                    case "nGetChromoIdentifiers":
                        DMLAccess.nGetChromoIdentifiers(h, new ChromoCollection());
                        break;
                    case "nGetStackFrameInformation":
                        DMLAccess.nGetStackFrameInformation(h, new StackFramesDTO());
                        break;
                    default:
                        DMLAccess.nUpdateBreakpoint(h, 1, new BreakpointDTO("x.pro", 1, false, false, 0, null));
                        break;
                }
            });
            checkEquals(c[1], trace, name + " ends through its failure line");
            if (name.equals("nGetZOLVariable")) {
                checkEquals(ZOLVariable.TYPE_NONE, var.getType(), "the variable object is untouched");
            }
        }
        String quiet = captured(() -> DMLAccess.nSetPreferences(h, new ZOLPreferencesDTO()));
        checkEquals("", quiet, "a native whose entries are bound runs quietly");
        checkEquals(0, log.reports.size(), "no Java exception was raised");
        checkEquals(0L, DMLAccess.nDestroyZOLInstance(h), "destroyed");
    }
}
