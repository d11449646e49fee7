// The URL and OGC modules in one interpreter: each keeps its own libcurl
// handle through CLEANUPs and session resets.
#include "ogc_lang.h"
#include "ogctest.h"

using ogctest::OgcLang;

namespace {

TEST_F(OgcLang, UrlAndOgcObjectsAlternateAndSurviveAReset) {
    std::unique_ptr<nftest::NginxServer> nginx(
        ogctest::StartCannedNginx({{"caps", "text/xml"}}, {"caps_three.xml", "wms_130.xml"}));
    ASSERT_TRUE(nginx);
    auto objects = [&] {
        Ok("u = obj_new('ZOLnetURL') & w = obj_new('ZOLnetOGCWCS') & m = obj_new('ZOLnetOGCWMS')");
        Ok("w->parseurl, " + Q(nginx->Url("/caps/caps_three.xml?SERVICE=WCS")));
        Ok("m->parseurl, " + Q(nginx->Url("/caps/wms_130.xml?SERVICE=WMS")));
    };
    objects();
    std::string get = "f = u->get(url=" + Q(nginx->Url("/index.html")) + ", filename=" + Q(Cwd("u.dat")) + ")";
    for (int round = 0; round < 2; ++round) {
        Ok(get);
        EXPECT_EQ(Ok("print, w->getcapabilities(), m->getcapabilities()"), "       3       5\n");
    }
    // CLEANUP of a URL object replaces none of the OGC module's state
    Ok("u->cleanup & obj_destroy, u & u = obj_new('ZOLnetURL')");
    EXPECT_EQ(Ok("print, w->getcapabilities()"), "       3\n");
    Ok(get);
    // a session reset destroys the objects and restarts both modules
    Ok(".FULL_RESET_SESSION");
    EXPECT_EQ(Ok("print, n_elements(u)"), "           0\n");
    objects();
    Ok(get);
    EXPECT_EQ(Ok("print, m->getcapabilities(), w->getcapabilities()"), "       5       3\n");
}

}  // namespace
