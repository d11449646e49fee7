// Properties and the module frame of the URL object, from language code.
#include <cstdlib>
#include <string>
#include <vector>

#include "url_fixture.h"

using nftest::Outcome;
using nftest::UrlLang;

namespace {

// "type:value" of one property as GETPROPERTY returns it.
std::string Prop(const char* keyword) {
    return std::string("o->getproperty, ") + keyword + "=v & print, strtrim(size(v, /type), 2) + ':' + " +
           "strjoin(strtrim(string(v), 2), ',')";
}

class UrlProps : public UrlLang {
protected:
    // Live heap variables made by native code or the language (pointers).
    int Live() { return atoi(Ok("print, long(total(ptr_valid(ptr_valid())))").c_str()); }
};

TEST_F(UrlProps, EveryPropertyHasItsDefaultAfterInit) {
    std::string ca = std::string(getenv("ZOL_DIR")) + "/bin/bin.linux.x86_64/ca-bundle.crt";
    struct Row {
        const char* keyword;
        std::string shown;
    } rows[] = {
        {"AUTHENTICATION", "3:3"},       {"CALLBACK_FUNCTION", "7:"},   {"CONNECT_TIMEOUT", "3:180"},
        {"CONTENT_TYPE", "7:"},          {"ENCODE", "3:0"},             {"FTP_CONNECTION_MODE", "3:1"},
        {"HEADERS", "7:"},               {"PROXY_AUTHENTICATION", "3:3"}, {"PROXY_HOSTNAME", "7:"},
        {"PROXY_PORT", "7:80"},          {"PROXY_USERNAME", "7:"},      {"RESPONSE_CODE", "3:0"},
        {"RESPONSE_FILENAME", "7:"},     {"RESPONSE_HEADER", "7:"},     {"SSL_CERTIFICATE_FILE", "7:" + ca},
        {"SSL_VERIFY_HOST", "3:1"},      {"SSL_VERIFY_PEER", "3:1"},    {"SSL_VERSION", "3:0"},
        {"TIMEOUT", "3:1800"},           {"URL_HOSTNAME", "7:"},        {"URL_PATH", "7:"},
        {"URL_PORT", "7:80"},            {"URL_QUERY", "7:"},           {"URL_SCHEME", "7:http"},
        {"URL_USERNAME", "7:"},          {"VERBOSE", "3:0"},
    };
    Ok("o = obj_new('ZOLnetURL')");
    for (const Row& r : rows) EXPECT_EQ(Ok(Prop(r.keyword)), r.shown + "\n") << r.keyword;
    // Without data the output variable is left as it was.
    EXPECT_EQ(Ok("v = 'kept' & o->getproperty, callback_data=v & print, v"), "kept\n");
    // The bundle exists: the build copies it into the runtime tree.
    EXPECT_TRUE(nftest::FileExists(ca));
}

TEST_F(UrlProps, EverySettablePropertyReadsBack) {
    struct Row {
        const char* set;
        const char* keyword;
        const char* shown;
    } rows[] = {
        {"AUTHENTICATION=1", "AUTHENTICATION", "3:1"},
        {"CALLBACK_FUNCTION='cb'", "CALLBACK_FUNCTION", "7:cb"},
        {"CALLBACK_DATA=[4,5]", "CALLBACK_DATA", "3:4,5"},
        {"CONNECT_TIMEOUT=7", "CONNECT_TIMEOUT", "3:7"},
        {"ENCODE=3", "ENCODE", "3:3"},
        {"FTP_CONNECTION_MODE=0", "FTP_CONNECTION_MODE", "3:0"},
        {"HEADERS=['A: 1','B: 2']", "HEADERS", "7:A: 1,B: 2"},
        {"PROXY_AUTHENTICATION=2", "PROXY_AUTHENTICATION", "3:2"},
        {"PROXY_HOSTNAME='proxy.example'", "PROXY_HOSTNAME", "7:proxy.example"},
        {"PROXY_PORT=' 3128'", "PROXY_PORT", "7:3128"},
        {"PROXY_USERNAME='pu'", "PROXY_USERNAME", "7:pu"},
        {"SSL_CERTIFICATE_FILE='/etc/x.crt'", "SSL_CERTIFICATE_FILE", "7:/etc/x.crt"},
        {"SSL_VERIFY_HOST=0", "SSL_VERIFY_HOST", "3:0"},
        {"SSL_VERIFY_PEER=0", "SSL_VERIFY_PEER", "3:0"},
        {"SSL_VERSION=1", "SSL_VERSION", "3:1"},
        {"TIMEOUT=60", "TIMEOUT", "3:60"},
        {"URL_HOSTNAME='h.example'", "URL_HOSTNAME", "7:h.example"},
        {"URL_PATH='a/b.txt'", "URL_PATH", "7:a/b.txt"},
        {"URL_PORT=' 8080'", "URL_PORT", "7:8080"},
        {"URL_QUERY='x=1&y=2'", "URL_QUERY", "7:x=1&y=2"},
        {"URL_SCHEME='ftp'", "URL_SCHEME", "7:ftp"},
        {"URL_USERNAME='bob'", "URL_USERNAME", "7:bob"},
        {"VERBOSE=1", "VERBOSE", "3:1"},
        // clamped and folded values
        {"TIMEOUT=0", "TIMEOUT", "3:1"},
        {"CONNECT_TIMEOUT=-5", "CONNECT_TIMEOUT", "3:1"},
        {"VERBOSE=7", "VERBOSE", "3:1"},
        {"SSL_VERIFY_HOST=42", "SSL_VERIFY_HOST", "3:1"},
        {"FTP_CONNECTION_MODE=9", "FTP_CONNECTION_MODE", "3:1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        Ok("o = obj_new('ZOLnetURL') & o->setproperty, " + std::string(r.set));
        EXPECT_EQ(Ok(Prop(r.keyword)), std::string(r.shown) + "\n");
        // INIT takes the same keywords.
        Ok("obj_destroy, o & o = obj_new('ZOLnetURL', " + std::string(r.set) + ")");
        EXPECT_EQ(Ok(Prop(r.keyword)), std::string(r.shown) + "\n");
        Ok("obj_destroy, o");
    }
}

TEST_F(UrlProps, RefusedValuesLeaveEarlierKeywordsAppliedAndLaterOnesNot) {
    Ok("o = obj_new('ZOLnetURL')");
    Fails("o->setproperty, url_port='abc'",
          "ZOLNETURL::SETPROPERTY:  CCurlException:  Error: CurlSetPort failed to convert port value from string "
          "to integer:  abc.");
    EXPECT_EQ(Ok(Prop("URL_PORT")), "7:80\n");
    // fixed order: URL_HOSTNAME (5) before ENCODE (13) before TIMEOUT (14)
    Fails("o->setproperty, timeout=10, encode=5, url_hostname='applied'",
          "CCurlException:  Error: Failed to set Encode. Value is not valid..");
    EXPECT_EQ(Ok(Prop("URL_HOSTNAME")), "7:applied\n");
    EXPECT_EQ(Ok(Prop("TIMEOUT")), "3:1800\n");
    // shapes and types
    Fails("o->setproperty, url_hostname=['a','b']", "must be a scalar");
    Fails("o->setproperty, timeout=[1,2]", "must be a scalar");
    Fails("o->setproperty, callback_function=3", "String expression required");
    Fails("o->setproperty, nosuchkeyword=3", "NOSUCHKEYWORD");
    // passwords are write-only
    Ok("o->setproperty, url_password='secret', proxy_password='psecret'");
    Fails("o->getproperty, url_password=p", "URL_PASSWORD");
    Fails("o->getproperty, proxy_password=p", "PROXY_PASSWORD");
}

TEST_F(UrlProps, HeadersAccumulateClearAndSkipConversionBlanks) {
    Ok("o = obj_new('ZOLnetURL')");
    Ok("o->setproperty, headers=['A: 1','B: 2'] & o->setproperty, headers=['A: 1','B: 2']");
    EXPECT_EQ(Ok(Prop("HEADERS")), "7:A: 1,B: 2,A: 1,B: 2\n");
    Ok("o->setproperty, headers=''");
    EXPECT_EQ(Ok(Prop("HEADERS")), "7:\n");
    Ok("o->setproperty, headers=[3]");
    EXPECT_EQ(Ok("o->getproperty, headers=h & print, '[' + h + ']'"), "[3]\n");
    // a line break would smuggle a second header line: the engine refuses it
    Fails("o->setproperty, headers='X-A: 1' + string([13b,10b]) + 'X-B: 2'",
          "Error: Header line or Ftp command must not contain a carriage return or line feed.");
}

TEST_F(UrlProps, CallbackDataIsReplacedAndCleared) {
    Ok("o = obj_new('ZOLnetURL', callback_data={a:1})");
    int before = Live();
    Ok("o->setproperty, callback_data='second'");
    EXPECT_EQ(Ok(Prop("CALLBACK_DATA")), "7:second\n");
    // the first heap variable went: the count of live heap variables is the same
    EXPECT_EQ(Live(), before);
    Ok("o->setproperty, callback_data=undefined_variable");
    EXPECT_EQ(Ok("v = 'kept' & o->getproperty, callback_data=v & print, v"), "kept\n");
    EXPECT_EQ(Live(), before - 1);
    // CLEANUP deletes the data with the engine
    Ok("o->setproperty, callback_data=5 & obj_destroy, o");
    EXPECT_EQ(Live(), before - 1);
}

TEST_F(UrlProps, ModuleClassDataIsNotReachableFromOutside) {
    Ok("o = obj_new('ZOLnetURL', url_password='secret')");
    Fails("print, o.url_password", "can only be used by the methods of its class");
    Fails("o.curlptr = 1", "can only be used by the methods of its class");
    Fails("o[0].curlptr = 1", "can only be used by the methods of its class");
}

TEST_F(UrlProps, MethodsRefuseOtherObjectsAndObjectsWithoutEngine) {
    Ok("s = {other, a:0} & other = obj_new('other')");
    Fails("x = call_function('ZOLNETURL::GET', other)", "ZOLNETURL::GET:  Unable to acquire URL WCS object");
    Fails("ZOLNETURL::CLEANUP, 5", "");
    const char* noEngine = "Error: The URL object has no transfer engine (its INIT did not run, or CLEANUP did).";
    Ok("o = obj_new('ZOLnetURL') & o->cleanup");
    Fails("x = o->get()", noEngine);
    Fails("o->setproperty, timeout=3", noEngine);
    Fails("o->getproperty, timeout=t", noEngine);
    Fails("o->closeconnections", noEngine);
    Ok("o->cleanup & obj_destroy, o");  // a second CLEANUP is harmless
}

TEST_F(UrlProps, FailedInitReportsReturnsNullAndCleansUp) {
    Outcome r = Exec("o = obj_new('ZOLnetURL', timeout=5, authentication=7) & print, obj_valid(o)");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out,
              "% ZOLNETURL::INIT:  CCurlException:  Error: Failed to set Authentictation. Value is not valid..\n"
              "   0\n");
    // an interpreter error in INIT's keywords frees the object as well
    Fails("o = obj_new('ZOLnetURL', callback_data=5, url_port=[1,2])", "must be a scalar");
    EXPECT_EQ(Ok("print, total(obj_valid(obj_valid())), total(ptr_valid(ptr_valid()))"), "            0            0\n");
}

// A language subclass: its INIT calls the parent's, and every method of the
// parent works on it; one whose INIT does not has no engine.
TEST_F(UrlProps, LanguageSubclassUsesEveryMethod) {
    Ok("pro myurl__define\n  s = {myurl, INHERITS ZOLnetURL, note:''}\nend");
    Ok("function myurl::init, _EXTRA=e\n  self.note = 'mine'\n  return, self->ZOLnetURL::init(_EXTRA=e)\nend");
    Ok("function myurl::note\n  return, self.note + ':' + self.url_scheme\nend");
    Ok("o = obj_new('myurl', url_hostname='sub.example', timeout=9)");
    EXPECT_EQ(Ok("print, o->note()"), "mine:http\n");
    EXPECT_EQ(Ok(Prop("URL_HOSTNAME")), "7:sub.example\n");
    EXPECT_EQ(Ok(Prop("TIMEOUT")), "3:9\n");
    Ok("o->closeconnections");
    Fails("x = o->get(url='gopher://x/')", "Error: Scheme must be HTTP, HTTPS, FTP or FTPS..");
    Fails("x = o->getftpdirlist()", "Error: Scheme must be FTP or FTPS when calling the Directory method..");
    Fails("x = o->ftpcommand('DELE x')", "Error: Scheme must be FTP or FTPS..");
    Fails("x = o->put(['', 'a'], /buffer)", "Error: Passed in data buffer is not a supported data type or is empty.");
    Ok("obj_destroy, o");

    Ok("pro lazyurl__define\n  s = {lazyurl, INHERITS ZOLnetURL}\nend");
    Ok("function lazyurl::init\n  return, 1\nend");
    Ok("o = obj_new('lazyurl')");
    Fails("x = o->get()", "has no transfer engine");
    Ok("obj_destroy, o");
}

TEST_F(UrlProps, SessionResetKeepsTheModuleWorking) {
    Ok("o = obj_new('ZOLnetURL', callback_data=1)");
    Ok(".RESET_SESSION");
    EXPECT_EQ(Ok("print, total(obj_valid(obj_valid())), total(ptr_valid(ptr_valid()))"), "            0            0\n");
    Ok("o = obj_new('ZOLnetURL', url_hostname='again')");
    EXPECT_EQ(Ok(Prop("URL_HOSTNAME")), "7:again\n");
}

}  // namespace
