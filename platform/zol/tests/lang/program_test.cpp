// The zol program: -e statements, batch files, standard input, exit status,
// and where errors are reported.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Out {
    int status;
    std::string out, err;
};

std::string zol_path() {
    const char* dir = std::getenv("ZOL_DIR");
    return std::string(dir ? dir : ".") + "/bin/zol";
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs the program through the shell with stdin from a file.
Out run_zol(const std::string& args, const std::string& input = "") {
    fs::path tmp = fs::temp_directory_path() / ("zol_prog_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::ofstream(tmp / "in") << input;
    std::string cmd = quote(zol_path()) + " " + args + " <" + quote((tmp / "in").string()) + " >" +
                      quote((tmp / "out").string()) + " 2>" + quote((tmp / "err").string());
    int rc = std::system(cmd.c_str());
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    Out o{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(tmp / "out"), slurp(tmp / "err")};
    fs::remove_all(tmp);
    return o;
}

}  // namespace

TEST(ZolProgram, StatementsWithDashE) {
    struct Case {
        const char* stmt;
        const char* out;
        int status;
    } cases[] = {
        {"print, 1 + 2", "           3\n", 0},
        {"print, FLOAT(-2147483648L,0), ULONG64(18446744073709551615)", "           -0  18446744073709551615\n", 0},
        {"x = 'it''s' & print, x", "it's\n", 0},
        {"print, nothere", "", 1},
        {"x = (", "", 1},
        {"print, 'a' & EXIT, STATUS=3 & print, 'b'", "a\n", 3},
        {"", "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stmt);
        Out o = run_zol("-e " + quote(c.stmt));
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(ZolProgram, BatchFileErrorsNameFileAndLine) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_batch_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "job.pro") << "pro helper, x\n"
                                      "  y = x + undefined_here\n"
                                      "end\n"
                                      "print, 'start'\n"
                                      "helper, 1\n"
                                      "print, 'not reached'\n"
                                      "end\n";
    Out o = run_zol(quote((dir / "job.pro").string()));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "start\n");
    EXPECT_NE(o.err.find("Variable is undefined: UNDEFINED_HERE."), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("HELPER  line 2  " + (dir / "job.pro").string()), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("$MAIN$  line 5  " + (dir / "job.pro").string()), std::string::npos) << o.err;
    fs::remove_all(dir);
}

TEST(ZolProgram, ReadsStatementsFromStandardInput) {
    Out o = run_zol("", "x = 2\nprint, x * $\n 21\nprint, nothere\nprint, 'still here'\n");
    EXPECT_EQ(o.out, "          42\nstill here\n");
    EXPECT_EQ(o.status, 0);  // the last statement succeeded
    EXPECT_NE(o.err.find("NOTHERE"), std::string::npos);
    o = run_zol("", "print, 'x'\nexit\nprint, 'after'\n");
    EXPECT_EQ(o.out, "x\n");
}

TEST(ZolProgram, BadCommandLine) {
    Out o = run_zol("-x");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("usage"), std::string::npos);
}
