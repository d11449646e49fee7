// The zol program loads the netfetch module and transfers through a URL
// object: a GET from nginx on loopback and a status function, run with -e.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "servers.h"
#include "zol_run.h"

namespace {

using e2e::Ran;
using e2e::RunZol;

TEST(NetfetchZol, GetThroughTheProgram) {
    nftest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start()) << nginx.Log();
    nftest::TempDir work;
    nftest::WriteFile(work.File("showcb.pro"),
                      "function showcb, text, p\n  if p[0] eq 0 then print, 'STATUS: ' + text\n  return, 1\nend\n");
    std::string url = nginx.Url("/index.html");
    Ran r = RunZol("!path = '" + work.Path() + "' & o = obj_new('ZOLnetURL', callback_function='showcb') & "
                   "f = o->get(url='" + url + "') & print, 'FILE: ' + f & "
                   "s = o->get(url='" + url + "', /string_array) & print, 'TEXT: ' + s & "
                   "o->getproperty, response_code=c & print, c & obj_destroy, o",
                   work.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("STATUS: Sending Http Get Request: " + url), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FILE: zol.dat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TEXT: <html><body>hello</body></html>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("         200"), std::string::npos) << r.out;
    EXPECT_EQ(nftest::ReadFile(work.File("zol.dat")), "<html><body>hello</body></html>\n");
    // a failure is an error of the statement: exit status 1
    r = RunZol("o = obj_new('ZOLnetURL') & x = o->get(url='" + nginx.Url("/missing") + "')", work.Path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Http ErrCode(404)"), std::string::npos) << r.out;
}

// A relative installation root: the object's CA bundle is still an absolute
// path (the engine refuses relative ones), taken where zol was started.
TEST(NetfetchZol, RelativeInstallationRootGivesAnAbsoluteBundle) {
    std::string dist = getenv("ZOL_DIR");
    size_t slash = dist.find_last_of('/');
    ASSERT_NE(slash, std::string::npos);
    std::string parent = dist.substr(0, slash), leaf = dist.substr(slash + 1);
    std::string cmd = "cd '" + parent + "' && ZOL_DIR='" + leaf + "' '" + dist +
                      "/bin/zol' -e \"o = obj_new('ZOLnetURL') & o->getproperty, ssl_certificate_file=f & print, f\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::string out;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, parent + "/" + leaf + "/bin/bin.linux.x86_64/ca-bundle.crt\n");
}

}  // namespace
