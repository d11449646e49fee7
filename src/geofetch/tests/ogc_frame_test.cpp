// The module frame from language code: loading, the client behind an object,
// the status function bridge (arguments, cancellation, errors unwinding out
// of a transfer and out of a parse, re-entry, masking), the leading-blank
// counter.
#include <dlfcn.h>

#include <cstdlib>

#include "../OgcModule.h"
#include "ogc_lang.h"
#include "ogctest.h"

using nftest::Outcome;
using ogctest::OgcLang;

namespace {

// Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Adds a web server with canned replies to the language session of the base class. Each test gets
// its own server, so its access log holds that test's requests alone.
class OgcFrame : public OgcLang {
protected:
    void SetUp() override {
        // The base set-up goes first because the helpers Ok, Fails and Exec come from there.
        OgcLang::SetUp();
        nginx.reset(ogctest::StartCannedNginx({{"caps", "text/xml"}}, {"caps_three.xml", "caps_v110.xml",
                                                                        "wms_130.xml"}));
        ASSERT_TRUE(nginx);
    }
    // A WCS object w and a WMS object m on the canned server.
    void Objects(const std::string& keywords = "") {
        // The keywords are pasted in right after the class name, so a non-empty string must start
        // with a comma, as in ", callback_function='cb'".
        Ok("w = obj_new('ZOLnetOGCWCS'" + keywords + ")");
        Ok("m = obj_new('ZOLnetOGCWMS'" + keywords + ")");
        // The two documents give different counts, 3 coverages and 5 layers, which later tests use
        // to see that each object read its own.
        Ok("w->parseurl, " + Q(nginx->Url("/caps/caps_three.xml?SERVICE=WCS")));
        Ok("m->parseurl, " + Q(nginx->Url("/caps/wms_130.xml?SERVICE=WMS")));
    }
    // A file of n MiB served as a coverage.
    void Big(const std::string& name, int mib) {
        // The cast comes before the shift so that large sizes do not overflow an int; 100 gives
        // 104857600 bytes. The content is no real image, as the tests using it depend only on the
        // length of the transfer.
        std::string data(static_cast<size_t>(mib) << 20, 'z');
        nftest::WriteFile(nginx->Root() + "/" + name, data);
    }
    std::unique_ptr<nftest::NginxServer> nginx;
};

// The last character is not counted even when it is a blank, so three blanks give 2 and a single
// one gives 0. A tab ends the count at once.
TEST(OgcLeadingSpaces, OnlyBlanksCountAndNeverTheLastCharacter) {
    struct Case {
        const char* text;
        int skip;
    } cases[] = {{"", 0}, {"  a", 2}, {"   ", 2}, {"a", 0}, {"\t a", 0}, {" ", 0}};
    for (const Case& c : cases) EXPECT_EQ(_ZOL_OgcCountLeadingSpaces(c.text), c.skip) << '"' << c.text << '"';
}

TEST_F(OgcFrame, ASecondLoadMakesNoSecondClass) {
    Objects();
    ZOL_STRING* root = ZOL_SysvDirFunc();
    // Built from the stored length instead of relying on a terminating zero.
    std::string module = std::string(root->s, static_cast<size_t>(root->slen)) + "/modules/geofetch.so";
    // RTLD_NOLOAD returns a handle only if the module is already in the process, so the objects
    // have to be created first. The calls below then reach the very copy the session uses and not
    // a fresh one.
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr) << dlerror();
    auto load = reinterpret_cast<int (*)()>(dlsym(h, "ZOL_Load"));
    auto wcsDef = reinterpret_cast<ZOL_SREF (*)()>(dlsym(h, "ZOL_StructDefPtr_ZOLNETOGCWCS"));
    auto wmsDef = reinterpret_cast<ZOL_SREF (*)()>(dlsym(h, "ZOL_StructDefPtr_ZOLNETOGCWMS"));
    ASSERT_TRUE(load && wcsDef && wmsDef);
    // Remembered before the load function runs again; a second registration would show as a
    // different pointer afterwards.
    ZOL_CLASS* wcsClass = wcsDef()->object;
    ZOL_CLASS* wmsClass = wmsDef()->object;
    ASSERT_NE(wcsClass, nullptr);
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(wcsDef()->object, wcsClass);
    EXPECT_EQ(wmsDef()->object, wmsClass);
    // Gives back only the reference taken by dlopen above; the session's own keeps the module in
    // memory.
    dlclose(h);
    // the objects of before and new ones still work
    EXPECT_EQ(Ok("print, w->getcapabilities()"), "       3\n");
    EXPECT_EQ(Ok("x = obj_new('ZOLnetOGCWMS') & m->parseurl, " + Q(nginx->Url("/caps/wms_130.xml?SERVICE=WMS")) +
                 " & print, m->getcapabilities()"),
              "       5\n");
}

TEST_F(OgcFrame, AnObjectOfTheOtherClassOrNoObjectIsRefusedBeforeAnyTransfer) {
    Objects();
    // Calling the method by its full name hands it an object of the other class, which the arrow
    // syntax would not do. Each client type must be checked before use, since w and m hold
    // different ones.
    Fails("x = call_function('ZOLNETOGCWMS::GETCAPABILITIES', w)", "Unable to acquire OGC WMS object");
    Fails("x = call_function('ZOLNETOGCWCS::GETCAPABILITIES', m)", "Unable to acquire OGC WCS object");
    Fails("x = call_function('ZOLNETOGCWMS::GETCAPABILITIES', 5)", "Object reference required");
    std::string log = ogctest::SettledAccessLog(*nginx);
    // Zero also covers the parseurl calls in Objects, which must not send anything themselves.
    EXPECT_EQ(ogctest::CountRequests(log, "/caps/"), 0) << log;
}

TEST_F(OgcFrame, MethodsOfAnObjectWithoutClientAreRefused) {
    Objects();
    // CLEANUP is called here like any method, so the objects stay valid while their clients are
    // gone. The calls below cover functions, procedures and property access of both classes.
    Ok("w->cleanup & m->cleanup");
    const std::string text = "Error: The OGC object has no client (its INIT did not run, or CLEANUP did).";
    Fails("x = w->getcapabilities()", text);
    Fails("w->setproperty, timeout=5", text);
    Fails("w->getproperty, timeout=t", text);
    Fails("x = m->getlayers()", text);
    Fails("m->parseurl, 'http://h/p?a=1'", text);
    // CLEANUP again and the object's destruction are quiet
    Ok("w->cleanup & obj_destroy, w, m");
}

// The lines looked for have the form CB|text|five figures, with the user data as a further field
// when there is any. That last field shows whether the function got two or three arguments.
TEST_F(OgcFrame, TwoOrThreeArgumentsAndNoneWithoutAFunction) {
    Objects(", callback_function='cb'");
    Outcome r = Exec("n = w->getcapabilities()");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("CB|Sending Http Get Request: "), std::string::npos) << r.out;
    // Plain messages come with five zeros; only progress reports have other figures. The message
    // texts are matched letter by letter, spelling included, so they must stay equal to the
    // client's.
    EXPECT_NE(r.out.find("|0,0,0,0,0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CB|Number of brief coverage decriptions found: 3.|0,0,0,0,0\n"), std::string::npos)
        << r.out;
    // progress reports carry the engine's figures
    EXPECT_NE(r.out.find("|1,"), std::string::npos) << r.out;
    Ok("w->setproperty, callback_data=[7,8]");
    r = Exec("n = w->getcapabilities()");
    EXPECT_NE(r.out.find("CB|Get Capabilites request completed.|0,0,0,0,0|7,8\n"), std::string::npos) << r.out;
    // data freed by the user: two arguments again
    Ok("ptr_free, ptr_valid()");
    // Frees the heap variables of the session, the stored callback data among them, behind the
    // object's back.
    r = Exec("n = w->getcapabilities()");
    EXPECT_NE(r.out.find("CB|Get Capabilites request completed.|0,0,0,0,0\n"), std::string::npos) << r.out;
    // no function: nothing runs
    Ok("m->setproperty, callback_function=''");
    r = Exec("n = m->getcapabilities()");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("CB|"), std::string::npos) << r.out;
}

TEST_F(OgcFrame, ZeroCancelsACoverageTransfer) {
    // Large enough for a progress report to arrive while data is still coming in.
    Big("big.tif", 100);
    // Returns 0 to cancel and 1 to go on. The test on p[2] lets the opening messages pass, whose
    // figures are all zero, so the cancellation falls into the transfer itself.
    Ok("function stopmid, text, p\n  if p[2] gt 0 then return, 0\n  return, 1\nend");
    Ok("w = obj_new('ZOLnetOGCWCS', callback_function='stopmid', coverage_filename=" + Q(Cwd("cov")) + ")");
    Ok("w->parseurl, " + Q(nginx->Url("/big.tif?SERVICE=WCS")));
    Outcome r = Exec("f = w->getcoverage('COVERAGE=x')");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("CCurlException:  Cancel request detected...Operation canceled.."), std::string::npos)
        << r.err;
    // the object works on
    Ok("w->setproperty, callback_function=''");
    // Compared as a prefix because the client adds an ending to the given name.
    EXPECT_EQ(Ok("print, w->getcoverage('COVERAGE=x')").rfind(Cwd("cov"), 0), 0u);
}

TEST_F(OgcFrame, AnErrorInTheFunctionEndsTheMethodFromATransferAndFromAParse) {
    Big("big.tif", 100);
    // Here the function raises an error instead of returning 0, so control leaves it in the middle
    // of the client's work. The client must still release what it holds and pass on the user's own
    // message.
    Ok("function failmid, text, p\n  if p[2] gt 0 then message, 'callback gave up'\n  return, 1\nend");
    Ok("function failparse, text, p\n  if strpos(text, 'not supported') ge 0 then message, 'parse callback gave up'\n"
       "  return, 1\nend");
    Objects();
    // warm both classes up once, so that descriptors opened for good (the
    // easy handle's connection cache, the XML platform) are counted before
    Ok("n = w->getcapabilities() & n = m->getcapabilities()");
    // The baseline for the last line of the test: connections or files left open by one of the
    // failed calls would make the count larger.
    int before = ogctest::OpenDescriptors();
    Ok("w->setproperty, callback_function='failmid', coverage_filename=" + Q(Cwd("cov")));
    Ok("w->parseurl, " + Q(nginx->Url("/big.tif?SERVICE=WCS")));
    Outcome r = Exec("f = w->getcoverage('COVERAGE=x')");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("callback gave up"), std::string::npos) << r.err;
    // The error must not be reported as a cancellation, which is a different outcome.
    EXPECT_EQ(r.err.find("Cancel request"), std::string::npos) << r.err;
    // the parse of a document of another version reports from inside the parser
    Ok("w->setproperty, callback_function='failparse'");
    r = Exec("n = w->getcapabilities(from_file=" + Fix("caps_v110.xml") + ")");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("parse callback gave up"), std::string::npos) << r.err;
    Ok("m->setproperty, callback_function='failparse'");
    // Version 1.2.0 makes the client report "not supported" during the parse, the text on which
    // failparse raises its error.
    r = Exec("n = m->getcapabilities(from_file=" +
             Doc("wms120.xml", "<?xml version=\"1.0\"?><WMS_Capabilities version=\"1.2.0\"><Service>"
                               "<Name>x</Name></Service></WMS_Capabilities>") +
             ")");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("parse callback gave up"), std::string::npos) << r.err;
    // the next requests of both classes work
    Ok("w->setproperty, callback_function='' & m->setproperty, callback_function=''");
    Ok("w->parseurl, " + Q(nginx->Url("/caps/caps_three.xml?SERVICE=WCS")));
    EXPECT_EQ(Ok("print, w->getcapabilities(), m->getcapabilities()"), "       3       5\n");
    EXPECT_EQ(ogctest::OpenDescriptors(), before);
}

TEST_F(OgcFrame, TheFunctionCannotStartARequestOrDestroyTheObjectUnderWay) {
    // Tries to start a second request from inside the first. The flag done is set before that
    // attempt, so later reports return at once and the attempt is made a single time. The refusal
    // arrives in the catch branch, which prints it, destroys the object and returns 1 so that the
    // outer request goes on.
    Ok("function reent, text, p\n"
       "  common reentc, obj, done\n"
       "  if n_elements(done) eq 0 then done = 0\n"
       "  if done then return, 1\n"
       "  done = 1\n"
       "  catch, e\n"
       "  if e ne 0 then begin\n"
       "    catch, /cancel\n"
       "    print, 'REFUSED|' + !error_state.msg\n"
       "    obj_destroy, obj\n"
       "    return, 1\n"
       "  endif\n"
       "  n = obj->getcapabilities()\n"
       "  return, 1\n"
       "end");
    Objects(", callback_function='reent'");
    // Makes the function's common variables reachable from the main level, where obj and done are
    // set before each run.
    Ok("common reentc, obj, done");
    for (const char* o : {"w", "m"}) {
        SCOPED_TRACE(o);
        Ok(std::string("obj = ") + o + " & done = 0");
        Outcome r = Exec(std::string("n = ") + o + "->getcapabilities()");
        // The outer request ends without error even though its object was destroyed during it; the
        // reference is no longer valid afterwards.
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("REFUSED|"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Error: Another request is in progress; this method cannot be called from the "
                             "callback function."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(Ok(std::string("print, obj_valid(") + o + ")"), "   0\n");
    }
    // the other class's requests are refused too, while one runs
    Ok("w = obj_new('ZOLnetOGCWCS', callback_function='reent') & m = obj_new('ZOLnetOGCWMS')");
    Ok("w->parseurl, " + Q(nginx->Url("/caps/caps_three.xml?SERVICE=WCS")));
    Ok("obj = m & done = 0");
    Outcome r = Exec("n = w->getcapabilities()");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Count(r.out, "Another request is in progress"), 1u) << r.out;
    // m was destroyed by the function, while w is untouched and its request delivered all 3
    // coverages.
    EXPECT_EQ(Ok("print, obj_valid(w), obj_valid(m), n"), "   1   0       3\n");
}

TEST_F(OgcFrame, UserInformationInAUrlIsMaskedInStatusTexts) {
    Objects(", callback_function='cb'");
    std::string url = nginx->Url("/caps/caps_three.xml");
    url.insert(url.find("//") + 2, "ana:s3cret@");
    Outcome r = Exec("n = w->getcapabilities(from_url=" + Q(url) + ")");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ana:****@"), std::string::npos) << r.out;
    Ok("m->setproperty, username='bob', password='pw2hide'");
    r = Exec("n = m->getcapabilities()");
    // A password set as a property must stay out of the status texts as well as one written in the
    // URL.
    EXPECT_EQ(r.out.find("pw2hide"), std::string::npos) << r.out;
}

}  // namespace
