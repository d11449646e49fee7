#include "url_fixture.h"

#include <climits>

namespace nftest {

namespace {

std::string g_out, g_err;

void Capture(int flags, char* text, int len) {
    std::string& dst = (flags & ZOL_TOUT_ERROR) ? g_err : g_out;
    if (text && len > 0) dst.append(text, len);
    if (flags & ZOL_TOUT_NEWLINE) dst += '\n';
}

}  // namespace

void UrlLang::SetUpTestSuite() {
    ZOL_ToutPush(Capture);
    ZOL_INIT_DATA init{};
    ASSERT_TRUE(ZOL_Initialize(&init));
}

void UrlLang::TearDownTestSuite() {
    ZOL_Cleanup(0);
    ZOL_ToutPop();
}

void UrlLang::SetUp() {
    char buf[PATH_MAX];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    ASSERT_EQ(0, Exec(".FULL_RESET_SESSION").rc) << g_err;
    DefineCallbacks();
}

void UrlLang::TearDown() {
    Exec(".FULL_RESET_SESSION");
    if (chdir(oldCwd.c_str()) != 0) perror("chdir");
}

Outcome UrlLang::Exec(const std::string& stmt) {
    g_out.clear();
    g_err.clear();
    int rc = ZOL_ExecuteStr(stmt.c_str());
    return {rc, g_out, g_err};
}

std::string UrlLang::Ok(const std::string& stmt) {
    Outcome r = Exec(stmt);
    EXPECT_EQ(0, r.rc) << stmt << "\n" << r.err;
    return r.out;
}

void UrlLang::Fails(const std::string& stmt, const std::string& text) {
    Outcome r = Exec(stmt);
    EXPECT_NE(0, r.rc) << stmt;
    EXPECT_NE(r.err.find(text), std::string::npos) << stmt << "\nerror output: " << r.err << "\nwanted: " << text;
}

std::string UrlLang::Q(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// CB: prints every report as "CB|text|valid,dltotal,dlnow,ultotal,ulnow|data"
// and goes on. STOP: answers 0 (cancel). FAIL: raises after its third call.
// QUIT: RETALL on its third call. The count lives in a common block.
void UrlLang::DefineCallbacks() {
    const char* defs[] = {
        "function cb, text, p, d\n"
        "  s = 'CB|' + text + '|' + strjoin(strtrim(string(p), 2), ',')\n"
        "  if n_params() eq 3 then s = s + '|' + strjoin(strtrim(string(d), 2), ',')\n"
        "  print, s\n"
        "  return, 1\n"
        "end",
        "function stop, text, p\n"
        "  print, 'STOP|' + text\n"
        "  return, 0\n"
        "end",
        "function fail, text, p\n"
        "  common cbcount, n\n"
        "  if n_elements(n) eq 0 then n = 0\n"
        "  n = n + 1\n"
        "  if n ge 3 then message, 'callback gave up'\n"
        "  return, 1\n"
        "end",
        "function quit, text, p\n"
        "  common cbcount, n\n"
        "  if n_elements(n) eq 0 then n = 0\n"
        "  n = n + 1\n"
        "  if n ge 3 then retall\n"
        "  return, 1\n"
        "end",
    };
    for (const char* d : defs) ASSERT_EQ(0, Exec(d).rc) << d << "\n" << Exec("").err;
}

}  // namespace nftest
