// URL building and parsing, and the text helpers, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "netfetch/CCurl.h"
#include "thrown.h"

using nftest::Thrown;

namespace {

const char* Or(const char* s) { return s ? s : "<none>"; }

struct BuildCase {
    const char *scheme, *host, *port, *path, *query, *prefix, *suffix;
    const char* full;    // expected full form, or the exception text
    const char* simple;  // expected short form, or the exception text
};

TEST(UrlBuild, TableOfCases) {
    const char* kPath = "Error: Request can not be processed until the Path property has been set..";
    const char* kQuery = "Error: Request can not be processed until the Query property has been set..";
    const char* kHost = "Error: Request can not be processed until the Host property has been set..";
    const char* kScheme = "Error: Request can not be processed until the Scheme property has been set..";
    const BuildCase cases[] = {
        {"http", "h", "80", "a/b", "x=1", "", "", "http://h/a/b?x=1", "http://h/a/b?x=1"},
        {"http", "h", "8080", "a/b", "x=1", "", "", "http://h:8080/a/b?x=1", "http://h:8080/a/b?x=1"},
        {"http", "h", "080", "a", "x=1", "", "", "http://h:080/a?x=1", "http://h:080/a?x=1"},
        {"https", "h", "80", "a", "x=1", "", "", "https://h/a?x=1", "https://h/a?x=1"},
        {"http", "h", "80", "a", "x=1", "p=1", "s=2", "http://h/a?p=1&x=1&s=2", "http://h/a?x=1"},
        {"http", "h", "80", "a", "x=1", "p=1", "", "http://h/a?p=1&x=1", "http://h/a?x=1"},
        {"http", "h", "80", "a", "x=1", "", "s=2", "http://h/a?x=1&s=2", "http://h/a?x=1"},
        {"http", "h", "80", "", "x=1", "", "", kPath, "http://h?x=1"},
        {"http", "h", "80", "a", "", "", "", kQuery, "http://h/a"},
        {"ftp", "h", "21", "", "", "", "", kPath, "ftp://h:21"},
        {"http", "", "80", "a", "x", "", "", kHost, kHost},
        {"", "h", "80", "a", "x", "", "", kScheme, kScheme},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.scheme) + "|" + k.host + "|" + k.port + "|" + k.path + "|" + k.query);
        CCurl c;
        c.CurlSetScheme(k.scheme);
        c.CurlSetHost(k.host);
        c.CurlSetPort(k.port);
        c.CurlSetPath(k.path);
        c.CurlSetQuery(k.query);
        c.CurlSetQueryPrefix(k.prefix);
        c.CurlSetQuerySuffix(k.suffix);
        char buf[1024];
        std::string err = Thrown([&] {
            int n = c.CurlBuildUrlRq(buf, sizeof buf);
            EXPECT_EQ(n, static_cast<int>(strlen(buf)));
        });
        EXPECT_EQ(err.empty() ? std::string(buf) : err, k.full);
        err = Thrown([&] { c.CurlBuildUrlRqSimple(buf, sizeof buf); });
        EXPECT_EQ(err.empty() ? std::string(buf) : err, k.simple);
    }
}

TEST(UrlBuild, TooLongIsRefusedNotCut) {
    CCurl c;
    c.CurlSetHost("h");
    c.CurlSetPath(std::string(1100, 'p').c_str());
    c.CurlSetQuery("x=1");
    char buf[4096];
    EXPECT_EQ(Thrown([&] { c.CurlBuildUrlRq(buf, sizeof buf); }), "Error: Request url is too long.");
    c.CurlSetPath("a");
    char small[10];
    EXPECT_EQ(Thrown([&] { c.CurlBuildUrlRqSimple(small, sizeof small); }),
              "Error: Request url is too long.");
}

struct ParseCase {
    const char* url;
    bool full;
    const char *scheme, *host, *port, *path, *query;
    const char* error;  // empty when the parse succeeds
};

TEST(UrlParse, TableOfCases) {
    const ParseCase cases[] = {
        {"http://example.org", false, "http", "example.org", "80", nullptr, nullptr, ""},
        {"http://example.org/a/b", false, "http", "example.org", "80", "a/b", nullptr, ""},
        {"http://example.org/a?", false, "http", "example.org", "80", "a", nullptr, ""},
        {"http://example.org:8080/a?x=1&y=2", false, "http", "example.org", "8080", "a", "x=1&y=2", ""},
        {"ftp://user:pw@host:2121/dir/f.txt", false, "ftp", "host", "2121", "dir/f.txt", nullptr, ""},
        // user information only before the first "/", "?" or "#"
        {"http://host/path?mail=a@b.org", false, "http", "host", "80", "path", "mail=a@b.org", ""},
        {"http://host/p@q", false, "http", "host", "80", "p@q", nullptr, ""},
        {"https://[::1]:8443/x", false, "https", "[::1]", "8443", "x", nullptr, ""},
        {"example.org/a", false, nullptr, nullptr, nullptr, nullptr, nullptr,
         "Error: url does not contain a : cannot locate scheme in url (typically http:)."},
        {"http:/example.org", false, "http", nullptr, nullptr, nullptr, nullptr,
         "Error: url does not contain a // cannot locate a host in url."},
        {"http://h:/a", false, "http", "h", "80", nullptr, nullptr,
         "Error: CurlSetPort failed. Port Number can not be set to a null string.."},
        {"http://h:abc/a", false, "http", "h", "abc", nullptr, nullptr,
         "Error: CurlSetPort failed to convert port value from string to integer:  abc."},
        {"http://h/wms?SERVICE=WMS", true, "http", "h", "80", "wms", nullptr, ""},
        {"http://u:p@h:81/a/b?x=1", true, "http", "h", "81", "a/b", nullptr, ""},
        {"http://h", true, "http", nullptr, nullptr, nullptr, nullptr,
         "Error: url does not contain a / cannot locate a host in url."},
        {"http://h:99/a", true, "http", "h", "99", nullptr, nullptr,
         "Error: url does not contain a ? cannot locate a path in url."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        CCurl c;
        c.CurlSetScheme("");
        c.CurlSetHost("");
        c.CurlSetPort("1");
        c.CurlSetQuery("old");
        c.CurlSetQueryPrefix("pre");
        std::string err = Thrown([&] {
            if (k.full)
                c.CurlParseURL(k.url);
            else
                c.CurlParseURLSimple(k.url);
        });
        EXPECT_EQ(err, k.error);
        EXPECT_STREQ(Or(c.CurlGetScheme()), Or(k.scheme));
        if (k.host) {
            EXPECT_STREQ(Or(c.CurlGetHost()), k.host);
        }
        if (k.port) {
            EXPECT_STREQ(Or(c.CurlGetPort()), k.port);
        }
        if (err.empty()) {
            EXPECT_STREQ(Or(c.CurlGetPath()), Or(k.path));
            char buf[1024];
            c.CurlSetScheme("http");
            c.CurlBuildUrlRqSimple(buf, sizeof buf);
            if (k.query)
                EXPECT_NE(strstr(buf, k.query), nullptr) << buf;
            else
                EXPECT_EQ(strchr(buf, '?'), nullptr) << buf;
            EXPECT_EQ(c.CurlGetQueryPrefix(), nullptr);
        }
    }
}

TEST(UrlParse, OverlongPartsAreRefused) {
    CCurl c;
    std::string host = "http://" + std::string(300, 'h') + "/a";
    EXPECT_EQ(Thrown([&] { c.CurlParseURLSimple(host.c_str()); }),
              "Error: url host part is longer than 255 characters.");
    std::string path = "http://h/" + std::string(1100, 'p');
    EXPECT_EQ(Thrown([&] { c.CurlParseURLSimple(path.c_str()); }), "Error: url path is too long.");
    EXPECT_EQ(Thrown([&] { c.CurlParseURL((path + "?x").c_str()); }), "");
}

TEST(TextHelpers, FindStringEndIdx) {
    struct Case {
        const char *data, *pattern;
        int start, expected;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "content-type: ", 0, 31},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "\r\n\r\n", 0, 44},
        {"\r\r\n\r\n", "\r\n\r\n", 0, 0},  // the mismatching character is not retried
        {"abcabc", "abc", 1, 6},
        {"abc", "", 0, 0},
        {"abc", "xyz", 0, 0},
        {"TEXT/HTML", "text/html", 0, 9},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.data);
        EXPECT_EQ(CCurl::CurlFindStringEndIdx(static_cast<int>(strlen(k.data)), k.data, k.pattern, k.start),
                  k.expected);
    }
}

TEST(TextHelpers, SmallRepairs) {
    EXPECT_EQ(CCurl::CurlContainsFilename(nullptr), 0);
    EXPECT_EQ(CCurl::CurlContainsFilename("a"), 0);
    EXPECT_EQ(CCurl::CurlContainsFilename("dir/"), 0);
    EXPECT_EQ(CCurl::CurlContainsFilename("c:"), 0);
    EXPECT_EQ(CCurl::CurlContainsFilename("d\\"), 0);
    EXPECT_EQ(CCurl::CurlContainsFilename("ab"), 1);

    char name[] = "a;b:c";
    CCurl::CurlReplaceInvalidFilenameChars(name);
    EXPECT_STREQ(name, "a_b_c");

    char url[4096] = "http://h/a b c?x=1";
    CCurl::CurlEscapeSpaces(url, sizeof url);
    EXPECT_STREQ(url, "http://h/a%20b%20c?x=1");

    char trail[] = "text ,\r\n ";
    CCurl::CurlRemoveTrailingLfCrSpacesCommas(trail, static_cast<int>(strlen(trail)));
    EXPECT_STREQ(trail, "text");

    EXPECT_EQ(CCurl::CurlCountLeadingSpaces("   "), 2);
    EXPECT_EQ(CCurl::CurlCountLeadingSpaces("  a"), 2);
    EXPECT_EQ(CCurl::CurlCountLeadingSpaces(""), 0);
}

TEST(TextHelpers, FtpReplyCode) {
    struct Probe : CCurl {
        using CCurl::m_szFtpRsp;
    } c;
    c.CurlFtpGetReponseCode("230 Login successful.\r\n", 23);
    EXPECT_EQ(c.CurlGetResponseCode(), 230);
    EXPECT_STREQ(c.m_szFtpRsp, "230 Login successful.\r\n");
    c.CurlFtpGetReponseCode("\r\n", 2);
    EXPECT_EQ(c.CurlGetResponseCode(), 0);
    EXPECT_STREQ(c.m_szFtpRsp, "230 Login successful.\r\n");
    std::string longLine = "550 " + std::string(300, 'x');
    c.CurlFtpGetReponseCode(longLine.c_str(), static_cast<int>(longLine.size()));
    EXPECT_EQ(strlen(c.m_szFtpRsp), 127u);
}

TEST(TextHelpers, UserInfoIsMaskedInReports) {
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"Sending: ftp://bob:s3cret@host/dir", "Sending: ftp://bob:****@host/dir"},
        {"http://bob@host/x", "http://bob@host/x"},
        {"a http://u:p@h/ and https://v:q@k?z", "a http://u:****@h/ and https://v:****@k?z"},
        {"http://host/p?mail=a:b@c", "http://host/p?mail=a:b@c"},
        {"no url here", "no url here"},
    };
    for (const auto& k : cases) {
        char out[256];
        CCurl::CurlMaskUrlUserInfo(k.in, out, sizeof out);
        EXPECT_STREQ(out, k.out);
    }
}

}  // namespace
