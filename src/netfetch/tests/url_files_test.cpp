// Response files of the URL object from language code: an existing name that
// is not a regular file, and an answer that would land on the file being
// sent, are refused before anything connects (a URL on port 1, where nothing
// listens, shows it: a connection would fail with another text).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "url_fixture.h"

using nftest::Outcome;
using nftest::ReadFile;
using nftest::UrlLang;
using nftest::WriteFile;

namespace {

const char* kDead = "'http://127.0.0.1:1/x'";

// The file type bits of a name, links not followed; 0 when it is missing.
mode_t Kind(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Makes a node of the given type; false when this process may not.
bool MakeNode(mode_t kind, const std::string& path) {
    switch (kind) {
        case S_IFIFO:
            return mkfifo(path.c_str(), 0644) == 0;
        case S_IFCHR:  // a copy of /dev/null
            return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        case S_IFDIR:
            return mkdir(path.c_str(), 0755) == 0;
        case S_IFSOCK: {
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            if (s < 0 || path.size() >= sizeof a.sun_path) return false;
            memcpy(a.sun_path, path.c_str(), path.size() + 1);
            bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            return ok;
        }
    }
    return false;
}

class UrlFiles : public UrlLang {
protected:
    void SetUp() override {
        UrlLang::SetUp();
        Ok("o = obj_new('ZOLnetURL')");
        // an FTP upload has an answer only through an HTTP proxy
        Ok("p = obj_new('ZOLnetURL', proxy_hostname='127.0.0.1', proxy_port='1')");
        WriteFile(Cwd("up.txt"), "upload\n");
    }
};

TEST_F(UrlFiles, AnswerFileThatIsNotARegularFileIsRefusedAndKept) {
    struct Node {
        mode_t kind;
        const char* label;
    };
    // the device last: without root only its rows are skipped
    const Node nodes[] = {{S_IFIFO, "fifo"}, {S_IFDIR, "directory"}, {S_IFSOCK, "socket"}, {S_IFCHR, "device"}};
    struct Use {
        const char* name;  // the answer file's name
        std::string stmt;
    };
    const Use uses[] = {
        {"node", std::string("f = o->get(url=") + kDead + ", filename='node')"},
        {"node", "f = o->get(url='ftp://127.0.0.1:1/x', filename='node')"},
        {"zol.dat", std::string("f = o->get(url=") + kDead + ")"},
        {"node", std::string("r = o->put('up.txt', url=") + kDead + ", filename='node')"},
        {"node", std::string("r = o->put('up.txt', /post, url=") + kDead + ", filename='node')"},
        {"PutRsp.dat", std::string("r = o->put('x', /buffer, url=") + kDead + ")"},
        {"node", "r = p->put('up.txt', url='ftp://127.0.0.1:1/x', filename='node')"},
    };
    for (const Node& node : nodes) {
        for (const Use& use : uses) {
            SCOPED_TRACE(std::string(node.label) + ": " + use.stmt);
            std::string path = Cwd(use.name);
            if (!MakeNode(node.kind, path)) {
                ASSERT_EQ(node.kind, static_cast<mode_t>(S_IFCHR)) << "could not make " << path;
                GTEST_SKIP() << "device nodes need root";
            }
            Fails(use.stmt, std::string("Error: The response file exists and is not a regular file: ") + use.name);
            EXPECT_EQ(Kind(path), node.kind);
            ASSERT_EQ(remove(path.c_str()), 0);
        }
    }
}

TEST_F(UrlFiles, LinkNamedAsAnswerFileIsReplacedNotFollowed) {
    nftest::NginxServer web;
    ASSERT_TRUE(web.Start()) << web.Log();
    WriteFile(Cwd("target"), "keep");
    ASSERT_EQ(symlink("target", Cwd("link").c_str()), 0);
    EXPECT_EQ(Ok("print, o->get(url=" + Q(web.Url("/index.html")) + ", filename='link')"), "link\n");
    EXPECT_EQ(Kind(Cwd("link")), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(ReadFile(Cwd("link")), "<html><body>hello</body></html>\n");
    EXPECT_EQ(ReadFile(Cwd("target")), "keep");
}

// A link is replaced only when it stands for a regular file or for nothing:
// removing one that stands for a node or for a descriptor of the process
// (as /dev/stdout does) would break it for everyone using it.
TEST_F(UrlFiles, LinkThatStandsForANodeOrADescriptorIsRefusedAndKept) {
    ASSERT_TRUE(MakeNode(S_IFIFO, Cwd("fifo")));
    ASSERT_TRUE(MakeNode(S_IFDIR, Cwd("dir")));
    // a descriptor open on a regular file: the link leads to a regular file
    // through the process's descriptor table
    int fd = open(Cwd("log.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string targets[] = {"fifo", "dir", "/proc/self/fd/" + std::to_string(fd), "/proc/self/fd"};
    const std::string uses[] = {
        std::string("f = o->get(url=") + kDead + ", filename='out')",
        std::string("r = o->put('up.txt', url=") + kDead + ", filename='out')",
    };
    for (const std::string& target : targets) {
        for (const std::string& use : uses) {
            SCOPED_TRACE(target + ": " + use);
            ASSERT_EQ(symlink(target.c_str(), Cwd("out").c_str()), 0);
            Fails(use, "Error: The response file exists and is not a regular file: out");
            char got[256] = {};
            ASSERT_GT(readlink(Cwd("out").c_str(), got, sizeof got - 1), 0);
            EXPECT_EQ(got, target);
            ASSERT_EQ(remove(Cwd("out").c_str()), 0);
        }
    }
    close(fd);
    // links to a regular file or to nothing are replaced as before
    for (const char* target : {"up.txt", "missing"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(symlink(target, Cwd("out").c_str()), 0);
        Fails(std::string("f = o->get(url=") + kDead + ", filename='out')", "Failed to connect");
        ASSERT_EQ(remove(Cwd("out").c_str()), 0);
    }
}

TEST_F(UrlFiles, AnswerFileThatIsTheFileToSendIsRefused) {
    const std::string data(100000, 'd');
    WriteFile(Cwd("PutRsp.dat"), data);
    ASSERT_EQ(symlink("PutRsp.dat", Cwd("lnk").c_str()), 0);
    ASSERT_EQ(link(Cwd("PutRsp.dat").c_str(), Cwd("hard").c_str()), 0);
    struct Case {
        std::string stmt;
        const char* answer;
    };
    const Case cases[] = {
        // the default response name is the file sent
        {std::string("r = o->put('PutRsp.dat', url=") + kDead + ")", "PutRsp.dat"},
        {std::string("r = o->put('PutRsp.dat', /post, url=") + kDead + ")", "PutRsp.dat"},
        {"r = p->put('PutRsp.dat', url='ftp://127.0.0.1:1/x')", "PutRsp.dat"},
        // through a symbolic link, a hard link, or the source named by a link
        {std::string("r = o->put('PutRsp.dat', url=") + kDead + ", filename='lnk')", "lnk"},
        {std::string("r = o->put('PutRsp.dat', /post, url=") + kDead + ", filename='hard')", "hard"},
        {std::string("r = o->put('lnk', url=") + kDead + ", filename='hard')", "hard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stmt);
        Fails(c.stmt, std::string("Error: The response file is the file to send: ") + c.answer);
        EXPECT_EQ(ReadFile(Cwd("PutRsp.dat")), data);
        EXPECT_EQ(Kind(Cwd("lnk")), static_cast<mode_t>(S_IFLNK));
    }
    // another response file goes on to the request
    Fails(std::string("r = o->put('PutRsp.dat', url=") + kDead + ", filename='other.dat')", "Failed to connect");
}

TEST_F(UrlFiles, PutToALiveServerKeepsTheSourceWhenItIsTheAnswerFile) {
    nftest::NginxServer web;
    ASSERT_TRUE(web.Start()) << web.Log();
    const std::string data(100000, 'd');
    WriteFile(Cwd("PutRsp.dat"), data);
    Fails("r = o->put('PutRsp.dat', url=" + Q(web.Url("/dav/got.bin")) + ")",
          "Error: The response file is the file to send: PutRsp.dat");
    EXPECT_EQ(ReadFile(Cwd("PutRsp.dat")), data);
    EXPECT_FALSE(nftest::FileExists(web.Root() + "/dav/got.bin"));
    // with an answer file of its own the same upload goes through
    Ok("r = o->put('PutRsp.dat', url=" + Q(web.Url("/dav/got.bin")) + ", filename='answer.txt')");
    EXPECT_EQ(ReadFile(web.Root() + "/dav/got.bin"), data);
    EXPECT_EQ(ReadFile(Cwd("PutRsp.dat")), data);
}

}  // namespace
