// harbord end to end: the real daemon on loopback ports, DCMTK's tools and
// library as peers, and the files and logs it leaves behind.
#include "harbord/harbord.h"

#include "peer.h"
#include "rawpdu.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using peer::slurp;

namespace {

// Runs the real daemon under a temporary root, talks to it with DCMTK's tools, a library client
// and hand-built PDUs, and checks statuses, filed objects, logs and leftovers. Options become the
// daemon's XML settings through Daemon::configure; launch runs the start command and finds the
// daemon it leaves behind; stop sends the shutdown record and collects the exit status. An
// ordinary stop gives status 1, because main ends with NRLSS_End(1). The daemon answers, logs and
// cleans up in threads of its own, so many checks poll with a time limit instead of looking once.
struct Entity {
    std::string name, aet;
};

// The defaults describe a daemon that starts, and each test changes only the setting it is about.
// Values go into the XML unescaped, which lets a test put entity references or comments into them.
struct Options {
    std::string acceptAny = "no";
    std::string extension = "dcm";
    std::string storeDir; // empty: <root>/store
    // Leaves out the entity while StorScpServiceAE still names it, so the daemon's lookup of its
    // own entity fails.
    bool omitOwnEntity = false;
    // Needed as a flag of its own because an empty storeDir already means the default folder. It
    // also wins over storeDirText.
    bool emptyStoreDir = false;
    std::string ctrlPortText; // empty: the chosen control port
    std::string dicomPortText; // empty: the chosen DICOM port
    std::vector<Entity> entities = {{"KNOWN", "known_scu"}};
    std::string storeDirText; // the StorScpDir element's content as written, when not empty
    std::string doctype; // declarations of an internal subset
    std::string extra;   // more elements in the root
};

// This and the next helpers each build default options with one field changed, so that they can be
// written inside a call or a table row.
Options withAcceptAny(const char *v)
{
    Options o;
    o.acceptAny = v;
    return o;
}
Options withExtension(const char *v)
{
    Options o;
    o.extension = v;
    return o;
}
Options withStoreDir(const std::string &v)
{
    Options o;
    o.storeDir = v;
    return o;
}
Options withEmptyStoreDir()
{
    Options o;
    o.emptyStoreDir = true;
    return o;
}
Options withoutOwnEntity()
{
    Options o;
    o.omitOwnEntity = true;
    return o;
}

// Connects over loopback. On failure the socket is closed and `fd` set to -1, so a caller has
// nothing to close then; on success the caller owns it.
bool connectTo(int port, int &fd)
{
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return true;
    close(fd);
    fd = -1;
    return false;
}

// Sends one control record: always 32 bytes, padded with zeros, a longer text cut. It does nothing
// when nobody listens, so a stop of a daemon that is already gone fails in the reap and not here.
void sendRecord(int port, const char *text)
{
    int fd;
    if (!connectTo(port, fd))
        return;
    char rec[32] = {};
    memcpy(rec, text, std::min(strlen(text), sizeof rec));
    send(fd, rec, sizeof rec, 0);
    close(fd);
}

// One daemon under its own installation root; stopped and reaped at the end.
class Daemon {
public:
    Daemon()
    {
        // The start command ends once the daemon serves, which orphans the daemon. As subreaper
        // the test process inherits it and can wait for it and read its exit status; this must be
        // set before the first launch.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // A writable array, since mkdtemp puts the chosen name into it.
        char t[] = "/tmp/harbord.XXXXXX";
        root = mkdtemp(t);
        cfgDir = root + "/bin/bin.linux.x86/norlun";
        fs::create_directories(cfgDir);
        fs::create_directories(root + "/bin/bin.linux.x86_64");
        fs::copy_file(DICOMTK_CFG, cfgDir + "/dicomtk.cfg");
        dicomPort = peer::freePort();
        ctrlPort = peer::freePort();
        // Both ports are drawn before either is used, so the same number could come up twice.
        while (ctrlPort == dicomPort)
            ctrlPort = peer::freePort();
    }
    ~Daemon()
    {
        // The daemon must be gone before its folder is removed, or it could still be writing
        // there. With no daemon running, stop() returns at once.
        stop();
        fs::remove_all(root);
    }

    void configure(const Options &o)
    {
        // Remembered for the checks that look for filed objects. It is empty until configure() has
        // run, so a test that needs the folder earlier has to build the path from `root`.
        store = o.storeDir.empty() ? root + "/store" : o.storeDir;
        std::ofstream f(cfgDir + "/norluncfg.xml");
        f << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
        if (!o.doctype.empty())
            f << "<!DOCTYPE NorlunConfiguration [" << o.doctype << "]>\n";
        f << "<NorlunConfiguration>\n" << o.extra
          << "  <QRScuServiceAE>QR</QRScuServiceAE>\n"
          << "  <StorScpServiceAE>ZOL_AE_STOR_SCP</StorScpServiceAE>\n"
          << "  <FileExtension>" << o.extension << "</FileExtension>\n"
          << "  <StorScpDir>" << (o.emptyStoreDir ? "" : !o.storeDirText.empty() ? o.storeDirText : store)
          << "</StorScpDir>\n"
          << "  <AcceptAny>" << o.acceptAny << "</AcceptAny>\n"
          << "  <StorScpCtrlPort>" << (o.ctrlPortText.empty() ? std::to_string(ctrlPort) : o.ctrlPortText)
          << "</StorScpCtrlPort>\n"
          << "  <ApplicationEntities>\n";
        // The port text, when given, replaces the chosen port as written, so a test can hand the
        // daemon a number out of range.
        if (!o.omitOwnEntity)
            f << "    <ApplicationEntity Name=\"ZOL_AE_STOR_SCP\"><AET>HARBORD</AET><Hostname>localhost</Hostname>"
              << "<Port>" << (o.dicomPortText.empty() ? std::to_string(dicomPort) : o.dicomPortText) << "</Port><ServiceList>Storage_SCP_Service_List</ServiceList>"
              << "<ServiceType>STORAGE_SCP</ServiceType></ApplicationEntity>\n";
        for (const Entity &e : o.entities)
            f << "    <ApplicationEntity Name=\"" << e.name << "\"><AET>" << e.aet
              << "</AET><Hostname>localhost</Hostname><Port>104</Port><ServiceList>x</ServiceList>"
              << "<ServiceType>STORAGE_SCU</ServiceType></ApplicationEntity>\n";
        f << "  </ApplicationEntities>\n</NorlunConfiguration>\n";
    }

    // Starts a daemon and returns its pid once it serves, or -1 when the
    // start failed (the starting command's exit status in `exitStatus`).
    pid_t launch(const std::string &stderrFile, int &exitStatus, const char *zolDir = nullptr)
    {
        exitStatus = -1;
        // A sanitizer report in the daemon ends it with a status of its own,
        // written where the test can show it.
        std::string sanitizerOptions[2];
        const char *sanitizerVars[2] = {"ASAN_OPTIONS", "UBSAN_OPTIONS"};
        for (int i = 0; i < 2; ++i) {
            const char *v = getenv(sanitizerVars[i]);
            // Appended to what the caller already set. With the variable unset the text is
            // "exitcode=86:log_path=<root>/sanitizer"; with "a=1" set it becomes
            // "a=1:exitcode=86:log_path=<root>/sanitizer".
            sanitizerOptions[i] = (v && *v ? std::string(v) + ":" : std::string()) + "exitcode=" +
                                  std::to_string(kSanitizerExit) + ":log_path=" + root + "/sanitizer";
        }
        pid_t parent = fork();
        if (parent == 0) {
            for (int i = 0; i < 2; ++i)
                setenv(sanitizerVars[i], sanitizerOptions[i].c_str(), 1);
            // Both output streams of the start command go into this file, which the tests read for
            // the reason of a failed start.
            int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            dup2(fd, 1);
            // The root from which the daemon finds its folders. A test passes a path that does not
            // exist to see a start without any settings.
            setenv("ZOL_DIR", zolDir ? zolDir : root.c_str(), 1);
            umask(0); // the daemon sets its own
            execl(HARBORD_EXE, "harbord", (char *)nullptr);
            // Reached only when execl failed. 127 cannot be mistaken for the daemon's own status
            // 1.
            _exit(127);
        }
        int st = 0;
        // Waits for the start command only, which returns when the daemon serves or has given up.
        // A start command killed by a signal shows as 128 plus the signal number, so 139 for
        // signal 11.
        waitpid(parent, &st, 0);
        exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (exitStatus != 0)
            return -1;
        // The starting command ends once the daemon serves.
        pid_t d = findOrphan(pid);
        // The start command has ended, so the control port must accept a connection at once, with
        // no retry. The connection carries no record and is closed again.
        int fd = -1;
        EXPECT_TRUE(d > 0 && connectTo(ctrlPort, fd)) << "the daemon serves when its start command ends";
        if (d > 0 && fd >= 0)
            close(fd);
        return d > 0 ? d : -1;
    }

    bool start(const Options &o = Options())
    {
        // Writes the settings anew each time, so a restart takes the options of this call, while
        // root, ports and logs carry over from the earlier run.
        configure(o);
        int st;
        pid = launch(root + "/daemon.err", st);
        return pid > 0;
    }

    // Sends "shutdown" and reaps the daemon; its exit status, or -1.
    int stop()
    {
        // Makes a second stop harmless: `pid` is -1 after the first, and the destructor calls this
        // as well.
        if (pid <= 0)
            return -1;
        sendRecord(ctrlPort, "shutdown");
        int st = reap(pid, 10);
        pid = -1;
        return st;
    }

    // Polls every 50 ms, so 10 seconds are 200 looks. A process that outlasts them is killed and
    // collected, and the result is -2, which no exit status can equal; a test expecting 1 then
    // fails instead of hanging.
    static int reap(pid_t p, int seconds)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            int w = 0;
            if (waitpid(p, &w, WNOHANG) == p)
                return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        return -2;
    }

    // Signal 0 delivers nothing; kill only checks that the process exists.
    bool alive() const { return pid > 0 && kill(pid, 0) == 0; }
    // What a sanitizer reported in a daemon of this root, if anything.
    std::string sanitizerReports() const
    {
        std::string all;
        // Matches by the start of the name, because the sanitizer runtime adds the process id to
        // log_path. The daemon is given `root` as that folder, so reports of all runs under this
        // root are gathered.
        for (auto &e : fs::directory_iterator(root))
            if (e.path().filename().string().rfind("sanitizer", 0) == 0)
                all += slurp(e.path().string());
        return all;
    }
    // Differs from 1, which the daemon gives both for a failed start and for an ordinary stop, so
    // a sanitizer report cannot pass for either.
    static constexpr int kSanitizerExit = 86;
    std::string log(int n) const { return slurp(cfgDir + "/storscp" + std::to_string(n) + ".log"); }
    // Joined by number, not by age: after a switch the newer lines may stand in the first log.
    std::string logs() const { return log(1) + log(2); }

    // Waits until the log holds `text` (threads log after answering).
    bool logHas(const std::string &text, int seconds = 5) const
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (logs().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string root, cfgDir, store;
    int dicomPort, ctrlPort;
    pid_t pid = -1;

    // For a test that forks the start command itself: it has no known daemon to leave out, and -1
    // matches no process.
    static pid_t orphan() { return findOrphan(-1); }

private:
    // The daemon is the child the starting process left behind; as
    // subreaper this process has inherited it.
    static pid_t findOrphan(pid_t known)
    {
        // Up to 100 looks 20 ms apart, about two seconds, since the daemon passes to this process
        // only when the start command has ended.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Linux lists children per thread, so every thread of this process has to be asked.
            for (auto &task : fs::directory_iterator("/proc/self/task")) {
                std::ifstream in(task.path() / "children");
                pid_t p;
                while (in >> p) {
                    std::string comm = slurp("/proc/" + std::to_string(p) + "/comm");
                    // `known` is the daemon that already runs, which must not be taken for a newly
                    // started one.
                    if (p != known && comm.rfind("harbord", 0) == 0)
                        return p;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
};

// Runs dcmdump and splits its text where the data set begins: the meta header before it or the
// data set from there on. If there is no data set, the returned text names the file, so two broken
// files under different names do not compare as equal.
std::string dump(const std::string &file, bool metaOnly)
{
    std::string out;
    peer::run({"dcmdump", "-Un", "+L", file}, &out);
    size_t ds = out.find("# Dicom-Data-Set");
    if (ds == std::string::npos)
        return "NO DATA SET in " + file + ":\n" + out;
    return metaOnly ? out.substr(0, ds) : out.substr(ds);
}

// Takes one value out of a dcmdump meta header. For "(0002,0010) UI [1.2.840.10008.1.2.1] # 20, 1
// ..." the value starts after the second blank, and the brackets are dropped.
std::string metaValue(const std::string &meta, const char *tag)
{
    size_t p = meta.find(tag);
    if (p == std::string::npos)
        return "(missing)";
    size_t eol = meta.find('\n', p);
    std::string line = meta.substr(p, eol - p);
    // "(gggg,eeee) VR value   # length, vm Name", the value maybe in brackets
    size_t a = line.find(' ', line.find(' ') + 1);
    if (a == std::string::npos)
        return line;
    ++a;
    if (line[a] == '[')
        return line.substr(a + 1, line.find(']', a) - a - 1);
    // Values without brackets, such as the version bytes 00\01, run up to the '#', and the blanks
    // that pad the column are taken off.
    std::string v = line.substr(a, line.find('#', a) - a);
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

// The permission bits, or 0 when there is no such file, which no expected mode equals. stat
// follows links, so tests about links use lstat.
mode_t modeOf(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string uidOf(const std::string &file)
{
    DcmFileFormat ff;
    ff.loadFile(file.c_str());
    OFString v;
    ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, v);
    return v.c_str();
}

// Read from the meta header, so it tells how the file says it is encoded, for sent and stored
// files alike.
std::string xferOf(const std::string &file)
{
    DcmFileFormat ff;
    ff.loadFile(file.c_str());
    OFString v;
    ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, v);
    return v.c_str();
}

// Checks a filed object against the file that was sent.
void expectFiledAsSent(const Daemon &d, const std::string &sent, const std::string &storedName = "")
{
    // The object is expected under its own instance UID, with "dcm" as extension unless the caller
    // names the stored file.
    std::string uid = uidOf(sent);
    std::string stored = d.store + "/" + (storedName.empty() ? uid + ".dcm" : storedName);
    // A failed ASSERT leaves only this helper, not the test that called it; it keeps the checks
    // below from working on a missing file.
    ASSERT_TRUE(fs::exists(stored)) << stored;
    EXPECT_EQ(0660u, modeOf(stored));
    // Compares the data sets only. The meta header is the daemon's own and is checked value by
    // value below, with class, instance and transfer syntax taken from the sent file.
    EXPECT_EQ(dump(sent, false), dump(stored, false)) << sent;
    std::string meta = dump(stored, true);
    EXPECT_EQ("00\\01", metaValue(meta, "(0002,0001)")) << meta;
    DcmFileFormat ff;
    ff.loadFile(sent.c_str());
    OFString sopClass;
    ff.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
    EXPECT_EQ(sopClass.c_str(), metaValue(meta, "(0002,0002)"));
    EXPECT_EQ(uid, metaValue(meta, "(0002,0003)"));
    EXPECT_EQ(xferOf(sent), metaValue(meta, "(0002,0010)")) << sent;
    EXPECT_EQ("HARBORD", metaValue(meta, "(0002,0016)"));
}

int countFiles(const std::string &dir)
{
    // Counts regular files directly in the folder: the depot inside the store is not counted, and
    // a folder that does not exist yet counts as empty, as the store does before the first object.
    int n = 0;
    if (!fs::exists(dir))
        return 0;
    for (auto &e : fs::directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

std::vector<std::string> storescu(const Daemon &d, const char *calling, std::vector<std::string> files,
                                   std::vector<std::string> options = {})
{
    // Builds the command line in the order storescu takes it: options first, then host and port,
    // then the files.
    std::vector<std::string> a = {"storescu", "-aet", calling, "-aec", "HARBORD"};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back("127.0.0.1");
    a.push_back(std::to_string(d.dicomPort));
    a.insert(a.end(), files.begin(), files.end());
    return a;
}

} // namespace

// UIDs become file names, so the table covers what could lead out of the folder ("..", "1.2/3")
// next to what is merely malformed: empty parts, a blank, a letter or a minus sign.
TEST(HarbordUnit, UidsThatMayNameAFile)
{
    struct {
        const char *uid;
        int ok;
    } rows[] = {
        {"1.2.3", 1},        {"1", 1},        {"1.2.840.10008.5.1.4.1.1.7", 1},
        {"", 0},             {".", 0},        {"..", 0},
        {"1..2", 0},         {".1.2", 0},     {"1.2.", 0},
        {"1.2/3", 0},        {"../1.2", 0},   {"1.2 ", 0},
        {"1.2.3a", 0},       {"1.-2", 0},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.ok, NRLSS_IsValidUid(r.uid)) << r.uid;
    // "1." and 62 digits are 64 characters, the longest UID DICOM allows; one more digit must be
    // refused.
    std::string max64 = "1." + std::string(62, '2');
    EXPECT_EQ(1, NRLSS_IsValidUid(max64.c_str()));
    EXPECT_EQ(0, NRLSS_IsValidUid((max64 + "3").c_str()));
    EXPECT_STREQ(" Explicit VR Little Endian", NRLSS_GetSyntaxDescription(101));
    EXPECT_STREQ(" JPEG Lossless, Non-Hier (1st)", NRLSS_GetSyntaxDescription(123));
    // Codes without a text of their own must give the general one, both between known codes and
    // outside them.
    for (int code : {104, 126, 127, 128, 99, 131})
        EXPECT_STREQ(" Unknown Transfer Syntax", NRLSS_GetSyntaxDescription(code)) << code;
}

// The basic case: one small object is sent, filed and logged, then a different object with the
// same UID takes its place.
TEST(Harbord, FilesSingleObjectsExactlyAsSent)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << slurp(d.root + "/daemon.err") << d.logs();
    std::string obj = d.root + "/one.dcm";
    peer::makeImage(obj, UID_SecondaryCaptureImageStorage, "1.2.3", 32, 32, 8, "First^Sent");
    std::string out;
    std::vector<std::string> cmd = storescu(d, "KNOWN_SCU", {obj});
    ASSERT_EQ(0, peer::run(cmd, &out)) << out;
    expectFiledAsSent(d, obj);
    // Whatever the caller's umask: the group shares, others see nothing.
    EXPECT_EQ(0770u, modeOf(d.store));
    EXPECT_EQ(0770u, modeOf(d.store + "/depot"));
    // The staging file has been renamed into the store, so nothing may be left behind.
    EXPECT_EQ(0, countFiles(d.store + "/depot"));
    EXPECT_TRUE(d.logHas("Writing file(1.2.3.dcm), snytax( Explicit VR Little Endian), type("
                         "SecondaryCaptureImageStorage)"));
    EXPECT_EQ(0660u, modeOf(d.cfgDir + "/storscp1.log"));

    // The same object again replaces the first file.
    peer::makeImage(obj, UID_SecondaryCaptureImageStorage, "1.2.3", 32, 32, 8, "Second^Sent");
    ASSERT_EQ(0, peer::run(cmd, &out)) << out;
    expectFiledAsSent(d, obj);
    // Replaced, not added under a second name.
    EXPECT_EQ(1, countFiles(d.store));

    // A peer that releases after its last object ends the thread quietly.
    EXPECT_EQ(std::string::npos, d.logs().find("failure"));
    EXPECT_EQ(1, d.stop());
}

// Sends seven encodings over one run of storescu and expects each to be filed as it came, without
// conversion. The extension setting is changed as well, so the names end in ".img".
TEST(Harbord, FilesMixedClassesAndTransferSyntaxesUnchanged)
{
    Daemon d;
    ASSERT_TRUE(d.start(withExtension("img"))) << d.logs();
    std::string src = d.root + "/src", dir = d.root + "/mixed";
    fs::create_directories(src);
    fs::create_directories(dir);
    std::string sc = src + "/sc.dcm", ct = src + "/ct.dcm", mr = src + "/mr.dcm";
    peer::makeImage(sc, UID_SecondaryCaptureImageStorage, "1.2.826.0.1.3680043.2.1143.10", 64, 64, 8, "Sc^Pat");
    peer::makeImage(ct, UID_CTImageStorage, "1.2.826.0.1.3680043.2.1143.20", 64, 64, 16, "Ct^Pat");
    peer::makeImage(mr, UID_MRImageStorage, "1.2.826.0.1.3680043.2.1143.30", 48, 40, 16, "Mr^Pat");

    // `make` is a command whose last two words stand for source and target. "SRC:ct" names the CT
    // image made above; both words are replaced by real paths in the loop.
    struct {
        const char *name;
        std::vector<std::string> make; // with SRC and DST placeholders
        const char *xfer;
    } rows[] = {
        {"sc_el.dcm", {"cp", "SRC:sc", "DST"}, UID_LittleEndianExplicitTransferSyntax},
        {"ct_il.dcm", {"dcmconv", "+ti", "SRC:ct", "DST"}, UID_LittleEndianImplicitTransferSyntax},
        {"mr_def.dcm", {"dcmconv", "+td", "SRC:mr", "DST"}, UID_DeflatedExplicitVRLittleEndianTransferSyntax},
        {"sc_jpb.dcm", {"dcmcjpeg", "+eb", "SRC:sc", "DST"}, UID_JPEGProcess1TransferSyntax},
        {"ct_jpl.dcm", {"dcmcjpeg", "+e1", "SRC:ct", "DST"}, UID_JPEGProcess14SV1TransferSyntax},
        {"mr_rle.dcm", {"dcmcrle", "SRC:mr", "DST"}, UID_RLELosslessTransferSyntax},
        {"sc_be.dcm", {"dcmconv", "+tb", "SRC:sc", "DST"}, UID_BigEndianExplicitTransferSyntax},
    };
    int serial = 100;
    for (auto &r : rows) {
        // Each object its own instance: make a copy with a new UID first.
        std::string base = r.make[r.make.size() - 2].substr(4);
        std::string tmp = src + "/" + r.name;
        DcmFileFormat ff;
        ASSERT_TRUE(ff.loadFile((src + "/" + base + ".dcm").c_str()).good());
        // Counts from 101. Objects made from the same base image would otherwise share a UID and
        // replace one another in the store.
        std::string uid = "1.2.826.0.1.3680043.2.1143." + std::to_string(++serial);
        ff.getDataset()->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
        ASSERT_TRUE(ff.saveFile(tmp.c_str(), EXS_LittleEndianExplicit).good());
        std::vector<std::string> cmd = r.make;
        cmd[cmd.size() - 2] = tmp;
        cmd.back() = dir + "/" + r.name;
        std::string out;
        ASSERT_EQ(0, peer::run(cmd, &out)) << r.name << out;
        // Makes sure the tool really produced the wanted encoding; otherwise the row would pass
        // without testing it.
        ASSERT_EQ(r.xfer, xferOf(dir + "/" + r.name)) << r.name;
    }
    std::string out;
    // +sd makes storescu take a whole folder, and -xf reads the offered contexts from a profile,
    // since its plain options would not propose all of these syntaxes together.
    ASSERT_EQ(0, peer::run(storescu(d, "KNOWN_SCU", {dir}, {"+sd", "-xf", HARBORD_FIXTURES "/storescu-mixed.cfg", "Mixed"}), &out)) << out;
    for (auto &r : rows)
        expectFiledAsSent(d, dir + "/" + r.name, uidOf(dir + "/" + r.name) + ".img");
    EXPECT_TRUE(d.logHas("snytax( JPEG Baseline)"));
    EXPECT_TRUE(d.logHas("snytax( RLE)"));
    // Of the two MR objects one is RLE, which has a text of its own, so this line can only come
    // from the deflated one.
    EXPECT_TRUE(d.logHas("snytax( Unknown Transfer Syntax), type(MRImageStorage)"));
    EXPECT_EQ(int(std::size(rows)), countFiles(d.store));
}

TEST(Harbord, LargeObjectsFiledExactlyAsSent)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    std::string el = d.root + "/large_el.dcm", il = d.root + "/large_il.dcm", tmp = d.root + "/tmp.dcm";
    peer::makeImage(el, UID_CTImageStorage, "1.2.826.0.1.3680043.2.1143.500", 1500, 1500, 16, "Large^One");
    peer::makeImage(tmp, UID_CTImageStorage, "1.2.826.0.1.3680043.2.1143.501", 1200, 1000, 16, "Large^Two");
    std::string out;
    ASSERT_EQ(0, peer::run({"dcmconv", "+ti", tmp, il}, &out)) << out;
    ASSERT_EQ(0, peer::run(storescu(d, "KNOWN_SCU", {el, il}, {"-xi"}), &out)) << out;
    // -xi proposes implicit little endian only: both travel in it.
    std::string stored = d.store + "/1.2.826.0.1.3680043.2.1143.500.dcm";
    ASSERT_TRUE(fs::exists(stored));
    // The same elements, now in implicit little endian.
    std::string sentDump = dump(el, false), storedDump = dump(stored, false);
    // The first lines of a dump name the transfer syntax, which differs here on purpose, so the
    // comparison starts at the first element line.
    EXPECT_EQ(sentDump.substr(sentDump.find("\n(")), storedDump.substr(storedDump.find("\n(")));
    EXPECT_EQ(UID_LittleEndianImplicitTransferSyntax, xferOf(stored));
    // This file was in implicit little endian already, so here even the transfer syntax must match
    // the sent one.
    expectFiledAsSent(d, il);
    ASSERT_EQ(0, peer::run(storescu(d, "KNOWN_SCU", {el}), &out)) << out;
    expectFiledAsSent(d, el);
    EXPECT_EQ(0, countFiles(d.store + "/depot"));
}

// Fills all six places with open associations, checks that the seventh peer is told to come back
// later, and then that the six still work.
TEST(Harbord, SixAssociationsServedSeventhRejectedForCongestion)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    // The clients stay in this vector because an association has to remain open to keep its place.
    std::vector<std::unique_ptr<peer::Client>> held;
    for (int i = 0; i < 6; ++i) {
        auto c = std::make_unique<peer::Client>();
        std::string err;
        ASSERT_TRUE(c->open(d.dicomPort, "KNOWN_SCU", "HARBORD", err)) << i << " " << err;
        held.push_back(std::move(c));
    }
    std::string obj = d.root + "/seventh.dcm";
    peer::makeImage(obj, UID_SecondaryCaptureImageStorage, "1.2.7", 8, 8, 8, "Seven^Th");
    std::string out;
    EXPECT_NE(0, peer::run(storescu(d, "KNOWN_SCU", {obj}), &out));
    EXPECT_NE(std::string::npos, out.find("Rejected Transient")) << out;
    EXPECT_NE(std::string::npos, out.find("Temporary Congestion")) << out;
    EXPECT_TRUE(d.logHas("Max Number of threads in service. Not accepting association...continuing."));

    // Nothing of the six is lost.
    for (int i = 0; i < 6; ++i) {
        DcmFileFormat ff;
        std::string uid = "1.2.6." + std::to_string(i);
        std::string p = d.root + "/held" + std::to_string(i) + ".dcm";
        peer::makeImage(p, UID_SecondaryCaptureImageStorage, uid, 16, 16, 8, "Held^Six");
        ASSERT_TRUE(ff.loadFile(p.c_str()).good());
        // A value that is not success, so a store that leaves the status untouched cannot pass.
        unsigned status = 0xFFFF;
        ASSERT_TRUE(held[size_t(i)]->store(*ff.getDataset(), UID_SecondaryCaptureImageStorage, uid.c_str(), status));
        EXPECT_EQ(0u, status);
        held[size_t(i)]->release();
        expectFiledAsSent(d, p);
    }
    // With the threads gone, a new association is served again.
    bool served = false;
    // The daemon gives a place back some time after the release, so a refusal just now is no
    // error. Forty tries 100 ms apart allow about four seconds.
    for (int i = 0; i < 40 && !served; ++i) {
        served = peer::run(storescu(d, "KNOWN_SCU", {obj}), &out) == 0;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served) << out;
    // The six held objects and the seventh, which was filed only on the later try.
    EXPECT_EQ(7, countFiles(d.store));
}

// Who may associate: with AcceptAny "no", a configured title in any letter case or the daemon's
// own title; with "YES", anybody. Each row has a daemon of its own, because the setting is read at
// the start.
TEST(Harbord, AcceptanceByCallingTitleAndVerification)
{
    struct {
        const char *acceptAny;
        const char *calling;
        bool accepted;
    } rows[] = {
        {"no", "KNOWN_SCU", true},  // configured AET in another letter case
        {"no", "HARBORD", true},    // the own entity counts
        {"no", "STRANGER", false},
        {"YES", "STRANGER", true},
    };
    for (auto &r : rows) {
        Daemon d;
        ASSERT_TRUE(d.start(withAcceptAny(r.acceptAny))) << d.logs();
        std::string out;
        int rc = peer::run({"echoscu", "-aet", r.calling, "-aec", "HARBORD", "127.0.0.1",
                            std::to_string(d.dicomPort)},
                           &out);
        if (r.accepted) {
            EXPECT_EQ(0, rc) << r.acceptAny << " " << r.calling << out;
        } else {
            EXPECT_NE(0, rc);
            EXPECT_NE(std::string::npos, out.find("Rejected Permanent")) << out;
            EXPECT_NE(std::string::npos, out.find("Calling AE Title Not Recognized")) << out;
            EXPECT_TRUE(d.logHas("Accept Any is 'no' and calling the AET is not recognized...rejecting association "
                                 "from(STRANGER)."));
            EXPECT_TRUE(d.logHas("When Accept Any is 'no' you must add each dicom node to accept an association "
                                 "to the system norlun config file."));
        }
        EXPECT_EQ(1, d.stop());
    }
}

// Bad UIDs in the data set, one after the other on a single association. The command carries the
// good UID "1.2.3" each time, so a refusal can come only from the data set.
TEST(Harbord, RequestsWithoutUsableUidAreAnsweredAndAssociationGoesOn)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    peer::Client c;
    std::string err;
    ASSERT_TRUE(c.open(d.dicomPort, "KNOWN_SCU", "HARBORD", err)) << err;
    std::string p = d.root + "/o.dcm";
    peer::makeImage(p, UID_SecondaryCaptureImageStorage, "1.2.3", 8, 8, 8, "Bad^Uid");
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(p.c_str()).good());
    DcmDataset &ds = *ff.getDataset();

    // The last UID has only digits and a single dot, and is refused for its length alone.
    struct {
        const char *uid; // null: no SOP Instance UID in the data set
        unsigned status;
    } rows[] = {
        {nullptr, 0xC000},       {"", 0xC000},          {".", 0xC000},        {"..", 0xC000},
        {"../../x", 0xC000},     {"1.2/3", 0xC000},     {"1..2", 0xC000},     {"/tmp/x", 0xC000},
        {"1.2345678901234567890123456789012345678901234567890123456789012345", 0xC000},
    };
    for (auto &r : rows) {
        // Deleted first in every round, so a row without a UID really sends none and the others do
        // not meet the value of the row before.
        ds.findAndDeleteElement(DCM_SOPInstanceUID);
        if (r.uid)
            ds.putAndInsertString(DCM_SOPInstanceUID, r.uid, OFFalse);
        unsigned status = 0;
        ASSERT_TRUE(c.store(ds, UID_SecondaryCaptureImageStorage, "1.2.3", status)) << (r.uid ? r.uid : "(none)");
        EXPECT_EQ(r.status, status) << (r.uid ? r.uid : "(none)");
    }
    // Verification on the storage association, then a good object.
    unsigned status = 1;
    // The association must have survived all the refusals, which a verification and then a good
    // object on the same connection show.
    EXPECT_TRUE(c.echo(status));
    EXPECT_EQ(0u, status);
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
    ASSERT_TRUE(c.store(ds, UID_SecondaryCaptureImageStorage, "1.2.3", status));
    EXPECT_EQ(0u, status);
    c.release();
    EXPECT_EQ(1, countFiles(d.store));
    EXPECT_EQ(0, countFiles(d.store + "/depot"));
    int dcm = 0; // o.dcm and the one filed object: nothing else was written
    // Searches the whole root, so a file that a UID such as "../../x" had led out of the store
    // would be found too.
    for (auto &e : fs::recursive_directory_iterator(d.root))
        dcm += e.is_regular_file() && e.path().extension() == ".dcm" ? 1 : 0;
    EXPECT_EQ(2, dcm);
    EXPECT_TRUE(d.logHas("Failed to read the sop instance uid from incoming file."));
    EXPECT_TRUE(d.logHas("Invalid sop instance uid (1.2/3), object not filed."));
}

// The store cannot be created, and every object must be answered with 0xA702 while the association
// stays usable.
TEST(Harbord, FilingFailureAnsweredWithOutOfResources)
{
    Daemon d;
    // The storage directory cannot be made: its parent is a file.
    std::string blocker = d.root + "/blocker";
    // A regular file where the store's parent folder should be makes every attempt to create the
    // store fail, whatever rights the test runs with.
    std::ofstream(blocker) << "x";
    ASSERT_TRUE(d.start(withStoreDir(blocker + "/store"))) << d.logs();
    peer::Client c;
    std::string err;
    ASSERT_TRUE(c.open(d.dicomPort, "KNOWN_SCU", "HARBORD", err)) << err;
    std::string p = d.root + "/o.dcm";
    peer::makeImage(p, UID_SecondaryCaptureImageStorage, "1.2.3", 8, 8, 8, "No^Room");
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(p.c_str()).good());
    std::string big = d.root + "/big.dcm";
    peer::makeImage(big, UID_SecondaryCaptureImageStorage, "1.2.4", 1500, 1500, 16, "No^Room");
    DcmFileFormat large;
    ASSERT_TRUE(large.loadFile(big.c_str()).good());
    // A large object is read to its end before the answer; the association goes on.
    for (DcmFileFormat *obj : {&ff, &large, &ff}) {
        unsigned status = 0;
        ASSERT_TRUE(c.store(*obj->getDataset(), UID_SecondaryCaptureImageStorage, obj == &ff ? "1.2.3" : "1.2.4",
                            status));
        EXPECT_EQ(0xA702u, status);
    }
    c.release();
    EXPECT_TRUE(d.logHas("Failed to create stor scp dir. dir(" + blocker + "/store)."));
    EXPECT_TRUE(d.logHas("Failed to create depot dir. depot dir(" + blocker + "/store/depot)."));
}

// Three starts on prepared logs, around the limit of 250000 bytes: a log just below it, both logs
// full, and only the first full.
TEST(Harbord, LogsRotateFromAlmostFullFile)
{
    Daemon d;
    d.configure(Options());
    {
        // Ten bytes below the limit, so the log is still opened for appending, and the first line,
        // with over 60 dashes, carries it past the limit.
        std::ofstream(d.cfgDir + "/storscp1.log") << std::string(249990, 'x');
        std::ofstream(d.cfgDir + "/storscp2.log") << "old second log\r\n";
    }
    ASSERT_TRUE(d.start()) << d.logs();
    std::string l1 = d.log(1), l2 = d.log(2);
    // The first line goes whole into log 1, then log 2 is emptied and used.
    ASSERT_GT(l1.size(), 250000u);
    EXPECT_EQ(std::string(249990, 'x'), l1.substr(0, 249990));
    EXPECT_NE(std::string::npos, l1.find(", -------------------------------------------------------------- \r\n"));
    EXPECT_EQ("\r\n", l1.substr(l1.size() - 2));
    EXPECT_EQ(std::string::npos, l2.find("old second log"));
    // The second line the daemon writes, so the switch came directly after the first one.
    EXPECT_NE(std::string::npos, l2.find(", ZOL Norlun Storage SCP Service Started \r\n"));
    EXPECT_EQ(1, d.stop());

    // Both full at start: log 1 is emptied and used.
    {
        // Exactly 250000 bytes count as full at the start, although a running daemon switches only
        // above that number.
        std::ofstream(d.cfgDir + "/storscp1.log") << std::string(250000, 'a');
        std::ofstream(d.cfgDir + "/storscp2.log") << std::string(250001, 'b');
    }
    ASSERT_TRUE(d.start()) << d.logs();
    EXPECT_LT(d.log(1).size(), 5000u);
    EXPECT_NE(std::string::npos, d.log(1).find("Service Started"));
    // The second log is looked at but not touched when the first one starts again.
    EXPECT_EQ(250001u, d.log(2).size());
    EXPECT_EQ(1, d.stop());

    // Log 1 full, log 2 small: lines are appended to log 2.
    {
        std::ofstream(d.cfgDir + "/storscp1.log") << std::string(250000, 'a');
        std::ofstream(d.cfgDir + "/storscp2.log") << "kept\r\n";
    }
    ASSERT_TRUE(d.start()) << d.logs();
    // Unchanged to the byte: the start-up search opened the full log and closed it without
    // writing.
    EXPECT_EQ(250000u, d.log(1).size());
    EXPECT_EQ(0u, d.log(2).find("kept\r\n"));
    EXPECT_NE(std::string::npos, d.log(2).find("Service Started"));
    EXPECT_EQ(1, d.stop());
}

// Links planted at the logs' fixed names are replaced by fresh logs, never
// written through: first at start-up (log 1 appended to), then when the full
// first log hands over to the second.
TEST(Harbord, LogsFollowNoPlantedLink)
{
    // The victim file plays the target of the planted links; its text and its mode must be the
    // same at the end.
    Daemon d;
    d.configure(Options());
    std::string victim = d.root + "/victim";
    std::ofstream(victim) << "VICTIM\n";
    chmod(victim.c_str(), 0644);
    ASSERT_EQ(0, symlink(victim.c_str(), (d.cfgDir + "/storscp1.log").c_str()));
    ASSERT_TRUE(d.start()) << d.logs();
    EXPECT_EQ(1, d.stop());
    struct stat st {};
    // lstat looks at the name itself, while stat would follow the link and report the victim as a
    // regular file.
    ASSERT_EQ(0, lstat((d.cfgDir + "/storscp1.log").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(std::string::npos, d.log(1).find("Service Started"));

    // Nearly full again, so the first line of the next start makes the daemon switch to the second
    // log, where the link now waits.
    std::ofstream(d.cfgDir + "/storscp1.log") << std::string(249990, 'x');
    // The second link can be made only if no file of that name exists.
    unlink((d.cfgDir + "/storscp2.log").c_str());
    ASSERT_EQ(0, symlink(victim.c_str(), (d.cfgDir + "/storscp2.log").c_str()));
    ASSERT_TRUE(d.start()) << d.logs();
    EXPECT_EQ(1, d.stop());
    ASSERT_EQ(0, lstat((d.cfgDir + "/storscp2.log").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0660u, st.st_mode & 07777);
    EXPECT_NE(std::string::npos, d.log(2).find("Service Started"));
    EXPECT_EQ("VICTIM\n", slurp(victim));
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    // The fresh log gets mode 0660, so an unchanged 0644 here shows that the mode was not set
    // through the link either.
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

// The control port takes 32-byte records and serves one client at a time. The test sends a
// harmless record, one that only begins like a shutdown, and a real one that has to wait behind a
// silent client.
TEST(Harbord, ControlPortStatusSilentClientAndShutdown)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();

    // "status" gets no reply: the daemon closes the connection.
    int fd;
    ASSERT_TRUE(connectTo(d.ctrlPort, fd));
    char rec[32] = "status";
    ASSERT_EQ(32, send(fd, rec, sizeof rec, 0));
    char buf[8];
    // Zero means the daemon closed the connection in an orderly way and sent nothing before that.
    EXPECT_EQ(0, recv(fd, buf, sizeof buf, 0));
    close(fd);

    // Not a shutdown: more letters before the first zero byte.
    sendRecord(d.ctrlPort, "shutdownnow");
    // Long enough for a wrongly accepted shutdown to take effect; asking right away would find the
    // daemon alive in either case.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(d.alive());
    std::string out;
    EXPECT_EQ(0, peer::run({"echoscu", "-aet", "KNOWN_SCU", "-aec", "HARBORD", "127.0.0.1",
                            std::to_string(d.dicomPort)},
                           &out))
        << out;

    // A silent client holds the port only until its receive times out.
    int silent;
    ASSERT_TRUE(connectTo(d.ctrlPort, silent));
    auto t0 = std::chrono::steady_clock::now();
    // This connection queues behind the silent one, so its record is read only after the daemon
    // has given up on the first client.
    sendRecord(d.ctrlPort, "shutdown");
    // Reaps for longer than the twelve seconds allowed below, so a late end shows as a time that
    // is too long and not as a killed process.
    int st = Daemon::reap(d.pid, 15);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // Already collected. Without this the destructor would try to stop and reap it once more.
    d.pid = -1;
    close(silent);
    EXPECT_EQ(1, st);
    EXPECT_LE(secs, 12); // the silent client holds the port for at most its receive time-out
    // The listener is gone with the daemon.
    EXPECT_FALSE(connectTo(d.ctrlPort, fd));
}

// Both daemons share root, settings and ports. The second must give up with the message on its
// standard error and leave the first one running.
TEST(Harbord, SecondDaemonRefusesToStart)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    int status = 0;
    std::string err = d.root + "/second.err";
    pid_t second = d.launch(err, status);
    EXPECT_EQ(-1, second);
    EXPECT_EQ(1, status);
    std::string text = slurp(err);
    EXPECT_NE(std::string::npos,
              text.find(" \n\rharbord process startup failed and is exiting. \n\rharbord process startup failed "
                        "because this porcess is already running. \n\rThere is an harbord process already listening at "
                        "port (" +
                        std::to_string(d.ctrlPort) +
                        "). \n\rOnly one harbord process can be running at one time. \n\r"))
        << text;
    // The second one wrote its start lines before it gave up.
    std::string logs = d.logs();
    // Two start lines in the same logs: the second daemon opens the log during its initialisation,
    // before it looks for a running one.
    size_t first = logs.find("Service Started");
    EXPECT_NE(std::string::npos, logs.find("Service Started", first + 1));
    EXPECT_TRUE(d.alive());
    EXPECT_EQ(1, d.stop());
}

// An empty text keeps the port that was chosen for that place, so each row spoils just one of the
// two.
Options withPorts(const char *ctrl, const char *dicom)
{
    Options o;
    o.ctrlPortText = ctrl;
    o.dicomPortText = dicom;
    return o;
}

// Ten nested entities of ten references each: 10^9 expansions.
Options withEntityBomb()
{
    Options o;
    o.doctype = "<!ENTITY e0 \"lol\">";
    // Builds e1 to e9, each from ten references to the one before: e1 stands for 10 copies of
    // "lol", e2 for 100, and so on up to e9.
    for (int i = 1; i < 10; ++i) {
        o.doctype += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            o.doctype += "&e" + std::to_string(i - 1) + ";";
        o.doctype += "\">";
    }
    o.extra = "  <Note>&e9;</Note>\n";
    return o;
}

// Each row breaks one setting and expects the start command to end with status 1 and the reason
// both on standard error and in the log.
TEST(Harbord, StartFailuresAreReportedWithStatusOne)
{
    // The length rows sit just past their limits: "/" and 1018 letters are 1019 characters against
    // 1018 allowed, and 62 zeros with "104" are 65 against 63. The last one would be a valid port
    // if it were read cut or without a length check.
    struct {
        Options opts;
        const char *line;
        bool missingRoot;
    } rows[] = {
        {withEmptyStoreDir(), "Error: StorScpDir config param is not set. cfg file(", false},
        {withoutOwnEntity(), "Failed to read KEM_AE_STOR_SCP application entity from xml config file. cfg file(",
         false},
        {withPorts("70000", ""), "Error: StorScpCtrlPort config param is not a port from 1 to 65535.", false},
        {withPorts("0", ""), "Error: StorScpCtrlPort config param is not a port from 1 to 65535.", false},
        {withPorts("4464x", ""), "Error: StorScpCtrlPort config param is not a port from 1 to 65535.", false},
        {withPorts("", "65536"), "application entity is not from 1 to 65535.", false},
        {Options(), "Failed to load xml config file. cfg file(", true},
        {withEntityBomb(), "Failed to load xml config file. cfg file(", false},
        {withStoreDir("/" + std::string(1018, 'd')), "Error: StorScpDir config param is longer than 1018 characters.",
         false},
        {withExtension("dcmdcmdcm"), "Error: FileExtension config param is longer than 7 characters.", false},
        {withPorts((std::string(62, '0') + "104").c_str(), ""),
         "Error: StorScpCtrlPort config param is longer than 63 characters.", false},
    };
    for (auto &r : rows) {
        Daemon d;
        d.configure(r.opts);
        int status = 0;
        // With a root that does not exist there is no settings file and no folder for a log, so
        // for this row only standard error can carry the reason.
        std::string missing = d.root + "/no/such/root";
        EXPECT_EQ(-1, d.launch(d.root + "/err", status, r.missingRoot ? missing.c_str() : nullptr));
        EXPECT_EQ(1, status) << r.line;
        std::string err = slurp(d.root + "/err");
        EXPECT_NE(std::string::npos, err.find(r.line)) << err;
        if (!r.missingRoot) {
            EXPECT_NE(std::string::npos, d.logs().find(r.line)) << d.logs();
        }
    }
}

// Settings made of internal entity references read as their text.
TEST(Harbord, SettingsReadThroughEntityReferences)
{
    // The folder is put together from an entity and plain text, the extension from a comment and
    // an entity. Both must come out as the plain text a reader of the XML would see.
    Daemon d;
    Options o;
    o.doctype = "<!ENTITY base \"" + d.root + "\"><!ENTITY ext \"dcm\">";
    o.storeDirText = "&base;/store";
    o.extension = "<!-- short -->&ext;";
    ASSERT_TRUE(d.start(o)) << slurp(d.root + "/daemon.err") << d.logs();
    EXPECT_TRUE(d.logHas("StorScpDir = (" + d.root + "/store). cfg file("));
    std::string obj = d.root + "/one.dcm";
    peer::makeImage(obj, UID_SecondaryCaptureImageStorage, "1.2.3.4", 16, 16, 8, "Entity^Dir");
    std::string out;
    ASSERT_EQ(0, peer::run(storescu(d, "KNOWN_SCU", {obj}), &out)) << out;
    expectFiledAsSent(d, obj);
    EXPECT_EQ(1, d.stop());
}

// The DICOM port is occupied before the start. The daemon must report that through the start
// command and must not keep the control port.
TEST(Harbord, StartFailsWhenTheDicomPortIsTaken)
{
    Daemon d;
    d.configure(Options());
    // Close-on-exec, so the daemon does not inherit this socket and hold the port itself.
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // On every address, so it collides with the daemon whichever local address that one listens
    // on.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(d.dicomPort));
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, listen(taken, 1));
    int status = 0;
    EXPECT_EQ(-1, d.launch(d.root + "/err", status));
    EXPECT_EQ(1, status);
    std::string err = slurp(d.root + "/err");
    EXPECT_NE(std::string::npos, err.find("Failed to listen for associations on port (" +
                                          std::to_string(d.dicomPort) + ")"))
        << err;
    close(taken);
    // The control port went with the daemon: a new start succeeds.
    EXPECT_TRUE(d.start()) << d.logs();
}

// A shell that captures the command's output waits until every copy of the pipe's write end is
// closed, so a daemon that kept its standard streams would block the shell for as long as it runs.
TEST(Harbord, StartCommandLetsGoOfItsCallersStreams)
{
    Daemon d;
    d.configure(Options());
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t starter = fork();
    if (starter == 0) {
        close(out[0]);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[1]);
        setenv("ZOL_DIR", d.root.c_str(), 1);
        execl(HARBORD_EXE, "harbord", (char *)nullptr);
        _exit(127);
    }
    // The test's own write end must go as well, or the end of file could never arrive.
    close(out[1]);
    // As `x=$(harbord)` does: read until every writer has closed the pipe.
    pollfd p = {out[0], POLLIN, 0};
    std::string text;
    bool eof = false;
    // Waits at most 20 seconds for each piece. If the daemon still holds the pipe, poll returns 0,
    // the loop ends and `eof` stays false.
    while (!eof && poll(&p, 1, 20000) == 1) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            eof = true;
        else
            text.append(buf, size_t(n));
    }
    close(out[0]);
    int st = 0;
    waitpid(starter, &st, 0);
    EXPECT_TRUE(eof) << "the daemon still holds the caller's output";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ("", text);
    // This start did not go through launch(), so the daemon's pid is looked up here for stop() to
    // use.
    d.pid = Daemon::orphan();
    ASSERT_GT(d.pid, 0);
    EXPECT_EQ(1, d.stop());
}

// Peers that connect and say nothing must cost the others nothing. More connections than the six
// association places are left silent, and one real association goes quiet besides.
TEST(Harbord, SilentPeersHoldUpNobodyAndAreDroppedAfterThirtySeconds)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    // Connections that never send an association request...
    std::vector<int> silent(8, -1);
    for (int &fd : silent)
        ASSERT_TRUE(connectTo(d.dicomPort, fd));
    // ...and one association that goes quiet after it was accepted.
    peer::Client c;
    std::string err;
    ASSERT_TRUE(c.open(d.dicomPort, "KNOWN_SCU", "HARBORD", err)) << err;
    // Others are served meanwhile, long before any time-out.
    auto t0 = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(0, peer::run({"echoscu", "-aet", "KNOWN_SCU", "-aec", "HARBORD", "127.0.0.1",
                            std::to_string(d.dicomPort)},
                           &out))
        << out;
    // Half the daemon's time-out of thirty seconds: an answer within it cannot have come from
    // waiting until the silent peers were dropped.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

    // The limit leaves ten seconds beyond the thirty-second time-out.
    EXPECT_TRUE(d.logHas("MC_Read_Message failure. err(Timed out waiting on network partner).", 40)) << d.logs();
    unsigned status = 1;
    EXPECT_FALSE(c.echo(status));
    // The silent connections were closed by the daemon after the same time-out.
    for (int fd : silent) {
        pollfd p = {fd, POLLIN, 0};
        char b;
        // Zero from recv is an orderly close and a negative value a reset; both mean that the
        // daemon has dropped the connection.
        EXPECT_TRUE(poll(&p, 1, 10000) == 1 && recv(fd, &b, 1, 0) <= 0);
        close(fd);
    }
    EXPECT_TRUE(d.logHas("MC_Wait_For_Association returned MC_NEGOTIATION_ABORTED."));
}

namespace {

// The data set of a DICOM file, encoded in explicit VR little endian.
std::string dataSetBytes(const std::string &file)
{
    DcmFileFormat ff;
    EXPECT_TRUE(ff.loadFile(file.c_str()).good()) << file;
    // Saved as a bare data set without a meta header, which is the form that travels over the
    // network.
    std::string tmp = file + ".ds";
    EXPECT_TRUE(ff.getDataset()->saveFile(tmp.c_str(), EXS_LittleEndianExplicit).good());
    std::string bytes = slurp(tmp);
    fs::remove(tmp);
    return bytes;
}

// The ids are used throughout the raw tests: 1 is secondary capture, 3 is CT. DICOM allows only
// odd ids here.
const std::vector<rawpdu::Context> kScExplicit = {
    {1, UID_SecondaryCaptureImageStorage, UID_LittleEndianExplicitTransferSyntax},
    {3, UID_CTImageStorage, UID_LittleEndianExplicitTransferSyntax},
};

// Fifty looks a second. The condition is tried once more after the last sleep, so a change that
// comes right at the end still counts.
bool waitFor(const std::function<bool()> &cond, int seconds)
{
    for (int i = 0; i < seconds * 50; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Associates and sends a CT object's command and the first half of its data.
bool sendHalf(rawpdu::Link &l, int port, const std::string &uid, const std::string &data)
{
    // The last argument of sendData says whether the data set is complete. With false the daemon
    // goes on waiting for the rest, which keeps it in the middle of the object.
    std::string err;
    return l.associate(port, "KNOWN_SCU", "HARBORD", kScExplicit, err) &&
           l.sendCommand(3, rawpdu::storeCommand(UID_CTImageStorage, uid, 1)) &&
           l.sendData(3, data.substr(0, data.size() / 2), false);
}

} // namespace

// Six senders store two versions of one object at the same moment, three of them each version.
// Whichever comes last, the stored file must be one version whole, never a mixture.
TEST(Harbord, SameUidFromSixSendersAtOnceAlwaysLeavesOneWholeFile)
{
    // The number of rounds can be raised from the environment for a longer hunt after rare
    // orderings.
    const char *env = getenv("HARBORD_SAME_UID_ROUNDS");
    int rounds = env ? atoi(env) : 3;
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.777";
    std::string v[2] = {d.root + "/v1.dcm", d.root + "/v2.dcm"};
    peer::makeImage(v[0], UID_SecondaryCaptureImageStorage, uid, 64, 64, 8, "Version^One");
    peer::makeImage(v[1], UID_SecondaryCaptureImageStorage, uid, 96, 80, 8, "Version^Two");
    std::string want[2] = {dump(v[0], false), dump(v[1], false)};
    std::string stored = d.store + "/" + uid + ".dcm";
    for (int round = 0; round < rounds; ++round) {
        unsigned status[6];
        std::vector<std::thread> senders;
        for (int k = 0; k < 6; ++k) {
            // Stays in place if a sender never gets through, and then fails the check after the
            // join.
            status[k] = 0xFFFF;
            senders.emplace_back([&, k] {
                DcmFileFormat ff;
                if (ff.loadFile(v[k % 2].c_str()).bad())
                    return;
                // The threads of the last round may still be counted: retry.
                for (int attempt = 0; attempt < 100; ++attempt) {
                    peer::Client c;
                    std::string err;
                    if (!c.open(d.dicomPort, "KNOWN_SCU", "HARBORD", err)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        continue;
                    }
                    c.store(*ff.getDataset(), UID_SecondaryCaptureImageStorage, uid.c_str(), status[k]);
                    c.release();
                    return;
                }
            });
        }
        for (auto &t : senders)
            t.join();
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(0u, status[k]) << "round " << round << " sender " << k;
        ASSERT_TRUE(fs::exists(stored)) << "round " << round << "\n" << d.logs();
        std::string got = dump(stored, false);
        // The two versions differ in image size and patient's name, so a mixture would match
        // neither dump.
        ASSERT_TRUE(got == want[0] || got == want[1]) << "round " << round << ": " << got;
        ASSERT_EQ(0, countFiles(d.store + "/depot")) << "round " << round;
    }
    EXPECT_EQ(std::string::npos, d.logs().find("Failed to move file"));
}

// Three ways to lose a sender in the middle of an object: its process killed, its connection
// closed, an abort sent. Each must remove the staging file and leave nothing under the final name.
TEST(Harbord, SenderGoneMidObjectLeavesNoStagingFile)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.900";
    std::string obj = d.root + "/big.dcm";
    // 2500 x 2000 pixels of two bytes are 10 MB, so half the set is about 5 MB, enough for the
    // daemon to have begun a staging file.
    peer::makeImage(obj, UID_CTImageStorage, uid, 2500, 2000, 16, "Killed^Sender");
    std::string data = dataSetBytes(obj);
    std::string depot = d.store + "/depot";
    enum { Killed, Closed, Aborted };
    for (int how : {Killed, Closed, Aborted}) {
        pid_t sender = -1;
        rawpdu::Link link;
        if (how == Killed) {
            // The sender has to be a process of its own, so that a kill takes it away without any
            // farewell and the kernel closes its connection.
            sender = fork();
            if (sender == 0) {
                rawpdu::Link l;
                if (sendHalf(l, d.dicomPort, uid, data))
                    pause();
                _exit(1);
            }
        } else {
            ASSERT_TRUE(sendHalf(link, d.dicomPort, uid, data));
        }
        // The staging file must exist before the sender goes, or the check for its removal would
        // prove nothing.
        ASSERT_TRUE(waitFor([&] { return countFiles(depot) == 1; }, 20)) << how;
        if (how == Killed) {
            kill(sender, SIGKILL);
            waitpid(sender, nullptr, 0);
        } else if (how == Closed) {
            link.close();
        } else {
            link.sendAbort();
            link.close();
        }
        EXPECT_TRUE(waitFor([&] { return countFiles(depot) == 0; }, 20)) << how;
        EXPECT_FALSE(fs::exists(d.store + "/" + uid + ".dcm")) << how;
    }
    EXPECT_TRUE(d.logHas("Failed to write file("));
    // The daemon serves on.
    std::string out;
    EXPECT_EQ(0, peer::run(storescu(d, "KNOWN_SCU", {obj}), &out)) << out;
    EXPECT_TRUE(fs::exists(d.store + "/" + uid + ".dcm"));
}

// A killed daemon cannot clean up, so its staging file waits for the next start. That start must
// remove it but spare a file which somebody still holds locked.
TEST(Harbord, StagingFilesOfAKilledDaemonRemovedAtStart)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    std::string obj = d.root + "/big.dcm";
    peer::makeImage(obj, UID_CTImageStorage, "1.2.826.0.1.3680043.2.1143.901", 2500, 2000, 16, "Killed^Daemon");
    std::string depot = d.store + "/depot";
    rawpdu::Link link;
    ASSERT_TRUE(sendHalf(link, d.dicomPort, "1.2.826.0.1.3680043.2.1143.901", dataSetBytes(obj)));
    ASSERT_TRUE(waitFor([&] { return countFiles(depot) == 1; }, 20));
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
    // Collected just above, so neither the next start nor the destructor may deal with this pid.
    d.pid = -1;
    link.close();
    ASSERT_EQ(1, countFiles(depot)) << "nobody could clean up after a killed daemon";

    // A file another daemon holds open and locked is not stale.
    std::string held = depot + "/1.2.3.dcm.1.0.part";
    int fd = open(held.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The lock, not the name, sets this file apart: it is named like a staging file and would
    // otherwise count as a leftover.
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    ASSERT_TRUE(d.start()) << d.logs();
    // One file left: the locked one. The log line below shows that the other was found and
    // removed.
    EXPECT_EQ(1, countFiles(depot));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(d.logHas("Removed stale staging file(" + depot + "/1.2.826.0.1.3680043.2.1143.901.dcm."));
    close(fd);
}

// Stopped while several senders are in the middle of large objects, the
// daemon ends by itself (no signal, no sanitizer report), holds only whole
// objects under their final names, and its next start empties the depot.
TEST(Harbord, StopUnderLoadEndsCleanlyAndNextStartRemovesStaging)
{
    const char *env = getenv("HARBORD_STOP_ROUNDS");
    const int rounds = env ? atoi(env) : 4;
    const int senders = 6;
    Daemon d;
    std::vector<std::string> objects, want;
    for (int k = 0; k < senders; ++k) {
        // The last digit of the UID is the sender's number. The check after the stop uses it to
        // tell which object a stored file must equal.
        std::string path = d.root + "/load" + std::to_string(k) + ".dcm";
        peer::makeImage(path, UID_CTImageStorage, "1.2.826.0.1.3680043.2.1143.60" + std::to_string(k), 1500, 1500,
                        16, "Stop^Under^Load");
        objects.push_back(path);
        want.push_back(dataSetBytes(path));
    }
    // Built from `root`, because `store` is still empty before the first start.
    const std::string depot = d.root + "/store/depot";
    int roundsWithLeftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(d.start()) << "round " << round << "\n" << d.logs();
        ASSERT_EQ(0, countFiles(depot)) << "round " << round << ": the start leaves no staging file";
        {
            std::vector<std::unique_ptr<peer::Tool>> tools;
            for (int k = 0; k < senders; ++k)
                tools.push_back(std::make_unique<peer::Tool>(
                    storescu(d, "KNOWN_SCU", std::vector<std::string>(40, objects[size_t(k)])),
                    d.root + "/sender" + std::to_string(k) + ".out"));
            // At least two objects are under way at once when the daemon is told to stop.
            ASSERT_TRUE(waitFor([&] { return countFiles(depot) >= 2; }, 60)) << "round " << round;
            int status = d.stop();
            // Status 1 rules out both a signal, which would give 128 or more, and a sanitizer
            // report, which would give 86.
            ASSERT_EQ(1, status) << "round " << round << "\n" << d.sanitizerReports();
            roundsWithLeftovers += countFiles(depot) > 0 ? 1 : 0;
        }
        for (auto &e : fs::directory_iterator(d.store)) {
            if (!e.is_regular_file())
                continue;
            std::string name = e.path().filename().string();
            // In "....603.dcm" the fifth character from the end is the '3' before the extension,
            // so k is 3.
            int k = name.size() > 5 ? name[name.size() - 5] - '0' : -1;
            ASSERT_TRUE(k >= 0 && k < senders) << name;
            EXPECT_EQ(want[size_t(k)], dataSetBytes(e.path().string())) << "round " << round << " " << name;
        }
    }
    // Guards the test itself: if every stop had fallen between two objects, the rounds would have
    // shown nothing about interrupted ones.
    EXPECT_GT(roundsWithLeftovers, 0) << "no stop came in the middle of an object";
    ASSERT_TRUE(d.start()) << d.logs();
    EXPECT_EQ(0, countFiles(depot));
    EXPECT_TRUE(d.logHas("Removed stale staging file("));
    EXPECT_EQ("", d.sanitizerReports());
}

namespace {

// Sends one object's command and data set bytes; the status, or ~0u when the
// association ended instead.
unsigned sendRaw(rawpdu::Link &l, uint8_t commandContext, uint8_t dataContext, const std::string &sopClass,
                 const std::string &sopInstance, const std::string &data, uint16_t msgId)
{
    // Command and data contexts are separate arguments so that a test can make them disagree. All
    // bits set stands for "no answer", which no 16-bit status can equal.
    if (!l.sendCommand(commandContext, rawpdu::storeCommand(sopClass, sopInstance, msgId)) ||
        !l.sendData(dataContext, data, true))
        return ~0u;
    unsigned status = ~0u;
    std::string ended;
    if (!l.readStatus(status, ended))
        return ~0u;
    return status;
}

std::string withPixelLength(std::string data, uint32_t length)
{
    // Finds the pixel data element in explicit little endian: group and element, the letters OW
    // and two zero bytes. The size is given to the string because the text contains zeros.
    const std::string tag("\xE0\x7F\x10\x00OW\0\0", 8);
    size_t at = data.find(tag);
    EXPECT_NE(std::string::npos, at);
    // Writes the length low byte first, right after those eight bytes: 0xFFFFFFF0 becomes F0 FF FF
    // FF. The data itself keeps its size, so the set now claims far more than it holds.
    for (int i = 0; i < 4; ++i)
        data[at + 8 + size_t(i)] = char((length >> (8 * i)) & 0xFF);
    return data;
}

// The data set with its patient's name under a tag above every other one
// (so out of order), or given twice.
std::string unordered(std::string data, bool twice)
{
    const std::string tag("\x10\x00\x10\x00PN", 6);
    size_t at = data.find(tag);
    EXPECT_NE(std::string::npos, at);
    // This element has a two-byte length at offset 6 and its value from offset 8. A name of 12
    // characters gives 8 + 12, so the element ends 20 bytes after its start.
    size_t end = at + 8 + (uint8_t(data[at + 6]) | uint8_t(data[at + 7]) << 8);
    if (twice) {
        std::string second = data.substr(at, end - at);
        // Leaves the eight header bytes and the padding blank alone, so the copy stays well formed
        // and differs only in the name.
        for (size_t i = 8; i < second.size(); ++i)
            second[i] = second[i] == ' ' ? ' ' : 'Z'; // another name of the same length
        return data.substr(0, end) + second + data.substr(end);
    }
    // Raises the high byte of the group, so 0010 becomes FF10: above every other element of the
    // set, yet still standing in its old place near the front.
    data[at + 1] = '\xFF';
    return data;
}

std::string garbage(size_t n)
{
    std::string g;
    // A generator with a fixed seed gives the same bytes in every run, so a failure can be
    // repeated.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        g += char(x & 0xFF);
    }
    return g;
}

} // namespace

// Damaged data sets on a single association. Each must be refused with a status of the 0xCxxx
// range and leave no file, and afterwards whole objects must still be accepted on the same
// connection.
TEST(Harbord, BrokenDataSetsAreRefusedAndTheAssociationGoesOn)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.950";
    std::string small = d.root + "/small.dcm", mid = d.root + "/mid.dcm", large = d.root + "/large.dcm";
    peer::makeImage(small, UID_CTImageStorage, uid, 64, 64, 16, "Broken^Small");   // 8 KB of pixels
    peer::makeImage(mid, UID_CTImageStorage, uid, 1000, 800, 16, "Broken^Mid");    // 1.6 MB, read whole
    peer::makeImage(large, UID_CTImageStorage, uid, 2500, 2000, 16, "Broken^Large"); // 10 MB, streamed
    // Three sizes because they take different ways through the daemon: the largest is written to
    // its staging file while it arrives, the others are not.
    std::string s = dataSetBytes(small), m = dataSetBytes(mid), l = dataSetBytes(large);
    // (ffff,ffff) UN of no value, 2000 times after the pixel data.
    std::string flooded = s;
    for (int i = 0; i < 2000; ++i)
        flooded += std::string("\xFF\xFF\xFF\xFFUN\0\0\0\0\0\0", 12);
    struct {
        const char *what;
        std::string data;
    } rows[] = {
        {"8 KB set missing its last 3 KB", s.substr(0, s.size() - 3072)},
        // (200 bytes would end this one between two elements: a whole data set)
        {"set cut at 205 bytes", s.substr(0, 205)},
        {"1.6 MB set cut in half", m.substr(0, m.size() / 2)},
        {"10 MB set cut in half", l.substr(0, l.size() / 2)},
        {"10 MB set missing its last byte", l.substr(0, l.size() - 1)},
        {"501 bytes of garbage appended", s + garbage(501)},
        {"5001 bytes of garbage appended", s + garbage(5001)},
        {"5001 bytes of garbage appended to a streamed set", l + garbage(5001)},
        {"pixel data of length 0xFFFFFFF0", withPixelLength(s, 0xFFFFFFF0)},
        {"streamed pixel data of length 0xFFFFFFF0", withPixelLength(l, 0xFFFFFFF0)},
        // An element given more often than a data set is read with (as a run
        // of zeros gives an empty element over and over).
        {"an element given 2000 times", flooded},
    };
    rawpdu::Link link;
    std::string err;
    ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", kScExplicit, err)) << err;
    uint16_t msgId = 1;
    for (auto &r : rows) {
        unsigned status = sendRaw(link, 3, 3, UID_CTImageStorage, uid, r.data, msgId++);
        // Only the top digit is compared, since the lower ones may tell the kinds of damage apart.
        EXPECT_EQ(0xC000u, status & 0xF000u) << r.what << ": status " << std::hex << status;
        EXPECT_EQ(0, countFiles(d.store)) << r.what;
        EXPECT_EQ(0, countFiles(d.store + "/depot")) << r.what;
    }
    // The stream is still in step: whole objects are filed, small and streamed.
    for (const std::string *good : {&s, &l}) {
        EXPECT_EQ(0u, sendRaw(link, 3, 3, UID_CTImageStorage, uid, *good, msgId++));
        expectFiledAsSent(d, good == &s ? small : large);
    }
    EXPECT_TRUE(link.release());
    EXPECT_TRUE(d.logHas("Received data set cannot be used, object not filed. err("));
    EXPECT_TRUE(d.logHas("err(Data set cannot be read: element given twice)")) << d.logs();
}

// Elements out of tag order or given twice are read in one piece (DCMTK's
// reader, paused within such an element, would read on into another) and
// the object is filed as sent; the first of a repeated element counts.
TEST(Harbord, DataSetsWithElementsOutOfOrderOrTwiceAreFiledAsSent)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    std::string small = d.root + "/small.dcm", mid = d.root + "/mid.dcm", large = d.root + "/large.dcm";
    const std::string uid = "1.2.826.0.1.3680043.2.1143.951";
    peer::makeImage(small, UID_CTImageStorage, uid, 64, 64, 16, "Flawed^Small");   // 8 KB of pixels
    peer::makeImage(mid, UID_CTImageStorage, uid, 1000, 800, 16, "Flawed^Mid");    // 1.6 MB
    peer::makeImage(large, UID_CTImageStorage, uid, 2500, 2000, 16, "Flawed^Large"); // 10 MB, streamed
    // `name` is what a reader finds afterwards. It is null where the name was moved to another
    // tag, and the first of the two names where the element is given twice.
    struct {
        const char *what;
        std::string data;
        const char *name; // (0010,0010) as read from the filed object
    } rows[] = {
        {"an element out of tag order", unordered(dataSetBytes(small), false), nullptr},
        {"an element twice", unordered(dataSetBytes(small), true), "Flawed^Small"},
        {"an element twice in a 1.6 MB set", unordered(dataSetBytes(mid), true), "Flawed^Mid"},
        {"an element out of tag order in a streamed set", unordered(dataSetBytes(large), false), nullptr},
        {"an element twice in a streamed set", unordered(dataSetBytes(large), true), "Flawed^Large"},
    };
    rawpdu::Link link;
    std::string err;
    ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", kScExplicit, err)) << err;
    uint16_t msgId = 1;
    const std::string stored = d.store + "/" + uid + ".dcm";
    for (auto &r : rows) {
        EXPECT_EQ(0u, sendRaw(link, 3, 3, UID_CTImageStorage, uid, r.data, msgId++)) << r.what;
        ASSERT_TRUE(fs::exists(stored)) << r.what;
        // Byte for byte behind its meta header.
        std::string file = slurp(stored);
        ASSERT_GE(file.size(), r.data.size()) << r.what;
        EXPECT_TRUE(file.compare(file.size() - r.data.size(), r.data.size(), r.data) == 0) << r.what;
        DcmFileFormat ff;
        ASSERT_TRUE(ff.loadFile(stored.c_str()).good()) << r.what;
        OFString name;
        ff.getDataset()->findAndGetOFString(DCM_PatientName, name);
        // A moved name leaves nothing under the usual tag, so null in the table means an empty
        // result.
        EXPECT_EQ(r.name ? r.name : "", std::string(name.c_str())) << r.what;
        EXPECT_EQ(0, countFiles(d.store + "/depot")) << r.what;
    }
    EXPECT_TRUE(link.release());
}

// Compresses in the form DICOM uses for deflated sets: negative window bits give a raw stream
// without a zlib header. The buffer is as large as deflateBound asks, so one call must finish, and
// it is then cut to the length really used.
std::string deflated(const std::string &data)
{
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A deflated data set is walked inflated as it arrives: one broken early is
// refused without being gathered (its rest drained), one whose elements
// come out of order is refused with that reason (DCMTK inflates it in pieces
// of its own, which it cannot read such a set in), a whole one is filed.
TEST(Harbord, DeflatedDataSetsAreWalkedAsTheyArrive)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.952";
    std::string small = d.root + "/small.dcm";
    peer::makeImage(small, UID_CTImageStorage, uid, 64, 64, 16, "Deflated^Small");
    std::string s = dataSetBytes(small);
    const std::vector<rawpdu::Context> contexts = {
        {5, UID_CTImageStorage, UID_DeflatedExplicitVRLittleEndianTransferSyntax}};
    // The first row is invalid from its first byte: its low bits announce the last block with the
    // reserved block type. The daemon must still read all 8 MB before the next command can be
    // understood.
    struct {
        const char *what;
        std::string data;
        unsigned status;
        const char *log;
    } rows[] = {
        {"8 MB of a broken stream", std::string(8 << 20, '\xFF'), 0xC000, "Received data set cannot be parsed"},
        {"an element declaring 4 GiB", deflated(withPixelLength(s, 0xFFFFFFF0)), 0xC000,
         "Received data set cannot be parsed"},
        {"an element out of tag order", deflated(unordered(s, false)), 0xC000, "elements out of order"},
        {"a whole set", deflated(s), 0x0000, nullptr},
    };
    rawpdu::Link link;
    std::string err;
    ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", contexts, err)) << err;
    uint16_t msgId = 1;
    for (auto &r : rows) {
        unsigned status = sendRaw(link, 5, 5, UID_CTImageStorage, uid, r.data, msgId++);
        EXPECT_EQ(r.status, status & 0xF000u) << r.what << ": status " << std::hex << status;
        if (r.log) {
            EXPECT_TRUE(d.logHas(r.log)) << r.what << "\n" << d.logs();
        }
        // Rows refused so far have left nothing, and the whole set comes last, so exactly one file
        // is expected then.
        EXPECT_EQ(r.status == 0 ? 1 : 0, countFiles(d.store)) << r.what;
    }
    EXPECT_TRUE(link.release());
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile((d.store + "/" + uid + ".dcm").c_str()).good());
    OFString name;
    ff.getDataset()->findAndGetOFString(DCM_PatientName, name);
    EXPECT_EQ("Deflated^Small", std::string(name.c_str()));
}

// The command names a context, a class and an instance, and the data set has to agree with all
// three. Small and streamed sets are both tried, as they are checked at different moments of their
// arrival.
TEST(Harbord, DataThatDoesNotMatchItsCommandIsRefused)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.960";
    std::string sc = d.root + "/sc.dcm", big = d.root + "/big.dcm";
    peer::makeImage(sc, UID_SecondaryCaptureImageStorage, uid, 32, 32, 8, "Mismatch^Sc");
    peer::makeImage(big, UID_SecondaryCaptureImageStorage, uid, 2000, 1000, 8, "Mismatch^Big");
    std::string data = dataSetBytes(sc), bigData = dataSetBytes(big);
    // A wrong context is answered with 0x0122, a differing class or instance with 0xA900. The
    // statuses are compared whole here, not only by their first digit.
    struct {
        const char *what;
        uint8_t commandContext, dataContext;
        const char *commandClass;
        std::string commandUid;
        const std::string *data;
        unsigned status;
    } rows[] = {
        {"data on another accepted context", 1, 3, UID_SecondaryCaptureImageStorage, uid, &data, 0x0122},
        {"streamed data on another context", 1, 3, UID_SecondaryCaptureImageStorage, uid, &bigData, 0x0122},
        {"command for another instance", 1, 1, UID_SecondaryCaptureImageStorage, uid + ".1", &data, 0xA900},
        {"streamed, command for another instance", 1, 1, UID_SecondaryCaptureImageStorage, uid + ".1", &bigData,
         0xA900},
        {"command for another class", 3, 3, UID_CTImageStorage, uid, &data, 0xA900},
    };
    rawpdu::Link link;
    std::string err;
    ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", kScExplicit, err)) << err;
    uint16_t msgId = 1;
    for (auto &r : rows) {
        EXPECT_EQ(r.status, sendRaw(link, r.commandContext, r.dataContext, r.commandClass, r.commandUid, *r.data,
                                    msgId++))
            << r.what;
        EXPECT_EQ(0, countFiles(d.store)) << r.what;
    }
    // The same bytes with a matching command are filed, so the refusals above came from the
    // mismatch and not from the data.
    EXPECT_EQ(0u, sendRaw(link, 1, 1, UID_SecondaryCaptureImageStorage, uid, data, msgId++));
    expectFiledAsSent(d, sc);
    EXPECT_TRUE(link.release());
    EXPECT_TRUE(d.logHas("Data set sop instance uid (" + uid + ") differs from the command's (" + uid + ".1)"));
}

// Large sets with nested sequences and with compressed fragments, in explicit and implicit, little
// and big endian forms, and with defined and undefined lengths. Each must be filed with nothing
// lost.
TEST(Harbord, StreamedObjectsWithSequencesAndFragmentsAreFiledWhole)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    std::string base = d.root + "/base.dcm";
    const std::string uid = "1.2.826.0.1.3680043.2.1143.970";
    peer::makeImage(base, UID_CTImageStorage, uid, 1000, 1000, 16, "Nested^Items");
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(base.c_str()).good());
    DcmDataset &ds = *ff.getDataset();
    // Two items, the second with a sequence of its own; and pixels that do
    // not compress, so the lossless JPEG copy stays above a megabyte.
    for (int i = 0; i < 2; ++i) {
        DcmItem *item = nullptr;
        // The item number -2 asks DCMTK to append a new item, so the loop makes two instead of
        // finding the first one again.
        ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2.3." + std::to_string(i)).c_str());
        if (i == 1) {
            DcmItem *inner = nullptr;
            item->findOrCreateSequenceItem(DCM_PurposeOfReferenceCodeSequence, inner, -2);
            inner->putAndInsertString(DCM_CodeValue, "121311");
        }
    }
    std::vector<Uint16> px(1000 * 1000);
    uint32_t x = 88172645u;
    // Pseudo-random pixels hardly compress. The mask keeps 12 bits, which is why BitsStored and
    // HighBit are set to 12 and 11 below.
    for (auto &p : px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p = Uint16(x & 0xFFF);
    }
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16Array(DCM_PixelData, px.data(), unsigned(px.size()));
    std::string native = d.root + "/native.dcm", jpeg = d.root + "/jpeg.dcm";
    ASSERT_TRUE(ff.saveFile(native.c_str(), EXS_LittleEndianExplicit).good());
    std::string out;
    ASSERT_EQ(0, peer::run({"dcmcjpeg", "+e1", native, jpeg}, &out)) << out;

    struct {
        const char *what;
        const std::string *file;
        E_TransferSyntax xfer;
        E_EncodingType lengths;
        const char *xferUid;
    } rows[] = {
        {"explicit, undefined lengths", &native, EXS_LittleEndianExplicit, EET_UndefinedLength,
         UID_LittleEndianExplicitTransferSyntax},
        {"explicit, defined lengths", &native, EXS_LittleEndianExplicit, EET_ExplicitLength,
         UID_LittleEndianExplicitTransferSyntax},
        {"implicit, undefined lengths", &native, EXS_LittleEndianImplicit, EET_UndefinedLength,
         UID_LittleEndianImplicitTransferSyntax},
        {"big endian, defined lengths", &native, EXS_BigEndianExplicit, EET_ExplicitLength,
         UID_BigEndianExplicitTransferSyntax},
        {"lossless JPEG fragments", &jpeg, EXS_JPEGProcess14SV1, EET_UndefinedLength,
         UID_JPEGProcess14SV1TransferSyntax},
    };
    uint16_t msgId = 1;
    for (auto &r : rows) {
        DcmFileFormat f;
        ASSERT_TRUE(f.loadFile(r.file->c_str()).good());
        std::string bytesFile = d.root + "/bytes.ds";
        ASSERT_TRUE(f.getDataset()->saveFile(bytesFile.c_str(), r.xfer, r.lengths).good()) << r.what;
        std::string bytes = slurp(bytesFile);
        // Makes sure the row is as large as the test means it to be, above all the compressed one.
        ASSERT_GT(bytes.size(), 1024u * 1024u) << r.what;
        std::string sent = d.root + "/sent.dcm"; // the same encoding as a file
        // Written with the same syntax and length form as the bytes that are sent, so the two
        // dumps can be compared directly.
        ASSERT_TRUE(f.saveFile(sent.c_str(), r.xfer, r.lengths).good()) << r.what;
        rawpdu::Link link;
        std::string err;
        ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", {{1, UID_CTImageStorage, r.xferUid}}, err))
            << err;
        // Zero means the daemon accepted the context; without it the store below would fail for
        // another reason.
        ASSERT_EQ(0, link.result(1)) << r.what;
        EXPECT_EQ(0u, sendRaw(link, 1, 1, UID_CTImageStorage, uid, bytes, msgId++)) << r.what;
        EXPECT_TRUE(link.release());
        std::string stored = d.store + "/" + uid + ".dcm";
        EXPECT_EQ(dump(sent, false), dump(stored, false)) << r.what;
        EXPECT_EQ(r.xferUid, xferOf(stored)) << r.what;
        // All rows share one UID. Removing the file keeps a later row from passing on the file of
        // an earlier one.
        fs::remove(stored);
    }
}

namespace {

enum Packing { OnePdu, OwnPdus, Pairs };

// `whole` cut into `parts` fragments of even length (the last takes the rest).
std::vector<std::string> cut(const std::string &whole, int parts)
{
    std::vector<std::string> out;
    // Rounded down to an even number, as DICOM fragments must have even length. For 102 bytes in 4
    // parts the step is 24, and the parts are 24, 24, 24 and 30.
    size_t step = (whole.size() / size_t(parts)) & ~size_t(1), at = 0;
    for (int i = 0; i < parts; ++i) {
        size_t n = i + 1 == parts ? whole.size() - at : step;
        out.push_back(whole.substr(at, n));
        at += n;
    }
    return out;
}

// PDVs grouped into P-DATA-TF PDUs: all in one, each in its own, or two by two.
std::string packed(const std::vector<std::string> &pdvs, Packing packing)
{
    std::string out, body;
    for (size_t i = 0; i < pdvs.size(); ++i) {
        body += pdvs[i];
        // A PDU is finished after each PDV, after every second one, or only at the end. The last
        // PDV always closes one, so five PDVs in pairs give PDUs of two, two and one.
        bool close = packing == OwnPdus || (packing == Pairs && i % 2 == 1) || i + 1 == pdvs.size();
        if (close) {
            out += rawpdu::pdu(0x04, body);
            body.clear();
        }
    }
    return out;
}

bool echoes(const Daemon &d)
{
    std::string out;
    return peer::run({"echoscu", "-aet", "KNOWN_SCU", "-aec", "HARBORD", "127.0.0.1", std::to_string(d.dicomPort)},
                     &out) == 0;
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// DICOM lets a sender split command and data into fragments and pack these into PDUs as it likes,
// even the end of a command together with the first data. The small object runs through every
// combination, the large one through those its size allows.
TEST(Harbord, EveryLayoutOfFragmentsInPdusIsFiled)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.980";
    std::string small = d.root + "/small.dcm", large = d.root + "/large.dcm";
    peer::makeImage(small, UID_CTImageStorage, uid, 32, 32, 16, "Layout^Small");
    peer::makeImage(large, UID_CTImageStorage, uid, 800, 800, 16, "Layout^Large"); // streamed into its file
    const std::string stored = d.store + "/" + uid + ".dcm";
    const std::string command = rawpdu::storeCommand(UID_CTImageStorage, uid, 7);
    for (const std::string *file : {&small, &large}) {
        const std::string data = dataSetBytes(*file);
        for (int commandParts = 1; commandParts <= 5; ++commandParts)
            for (int dataParts : {1, 2, 3})
                for (Packing packing : {OnePdu, OwnPdus, Pairs}) {
                    // The large set has its own fragment size, so the three values of dataParts
                    // would only repeat the same case.
                    if (file == &large && dataParts < 3)
                        continue;
                    std::string what = *file + ": command in " + std::to_string(commandParts) + ", data in " +
                                       std::to_string(file == &large ? data.size() / 8000 : dataParts) +
                                       " PDVs, packing " + std::to_string(packing);
                    std::vector<std::string> pdvs;
                    auto c = cut(command, commandParts);
                    // The control byte has bit 0 for a command and bit 1 for the last fragment:
                    // 0x01 and 0x03 for command fragments, 0x00 and 0x02 for data.
                    for (size_t i = 0; i < c.size(); ++i)
                        pdvs.push_back(rawpdu::pdv(3, i + 1 == c.size() ? 0x03 : 0x01, c[i]));
                    // The large set in fragments of 8000 bytes, two to a PDU when paired.
                    auto p = cut(data, file == &large ? int(data.size() / 8000) : dataParts);
                    for (size_t i = 0; i < p.size(); ++i)
                        pdvs.push_back(rawpdu::pdv(3, i + 1 == p.size() ? 0x02 : 0x00, p[i]));
                    if (file == &large && packing == OnePdu)
                        packing = Pairs; // a 1.3 MB PDU is beyond any maximum length
                    rawpdu::Link link;
                    std::string err;
                    ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", kScExplicit, err)) << err;
                    // Everything goes out in one piece, without waiting for the daemon, so its
                    // reads need not fall on the borders of the PDUs.
                    ASSERT_TRUE(link.sendBytes(packed(pdvs, packing))) << what;
                    unsigned status = ~0u;
                    std::string ended;
                    EXPECT_TRUE(link.readStatus(status, ended)) << what << ": " << ended;
                    EXPECT_EQ(0u, status) << what;
                    EXPECT_TRUE(link.release()) << what;
                    EXPECT_TRUE(endsWith(slurp(stored), data)) << what;
                    fs::remove(stored);
                    // A new association after each layout shows that the daemon itself came
                    // through, not only that the object was filed.
                    ASSERT_TRUE(echoes(d)) << what << "\n" << d.logs();
                }
    }
}

// Bytes that break the PDU rules must end their own association with an abort. Another
// association, stopped halfway through an object, must be able to finish as if nothing had
// happened.
TEST(Harbord, BrokenFramingAbortsOnlyItsAssociation)
{
    Daemon d;
    ASSERT_TRUE(d.start()) << d.logs();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.981";
    std::string obj = d.root + "/obj.dcm";
    peer::makeImage(obj, UID_CTImageStorage, uid, 32, 32, 16, "Framing^Broken");
    const std::string data = dataSetBytes(obj);
    const std::string command = rawpdu::storeCommand(UID_CTImageStorage, uid, 9);
    // The command in two pieces, for the rows where something wrong stands between its fragments.
    const std::string c1 = command.substr(0, 40), c2 = command.substr(40);
    using rawpdu::pdu;
    using rawpdu::pdv;
    // A PDV declaring more than is left of its PDU: its length field raised by `by`.
    auto longer = [](std::string item, uint32_t by) {
        // The PDV length is the first four bytes, high byte first, and covers the two header bytes
        // and the content. The sum may wrap round: an empty PDV has length 2, and adding
        // 0xFFFFFFFE makes it 0.
        uint32_t len = uint32_t(uint8_t(item[0])) << 24 | uint32_t(uint8_t(item[1])) << 16 |
                       uint32_t(uint8_t(item[2])) << 8 | uint8_t(item[3]);
        len += by;
        for (int i = 0; i < 4; ++i)
            item[size_t(i)] = char((len >> (24 - 8 * i)) & 0xFF);
        return item;
    };
    std::vector<rawpdu::Context> contexts = kScExplicit;
    // No such transfer syntax exists, so the daemon refuses this context and the rows below can
    // send on one that was proposed but not accepted.
    contexts.push_back({5, UID_MRImageStorage, "9.9.9"}); // refused
    // A large set streamed into its staging file: 1.2 MB in good PDUs, then a broken one.
    std::string big = d.root + "/big.dcm";
    peer::makeImage(big, UID_CTImageStorage, uid, 1000, 800, 16, "Framing^Streamed");
    const std::string bigData = dataSetBytes(big);
    std::string streamed = pdu(4, pdv(3, 3, rawpdu::storeCommand(UID_CTImageStorage, uid, 10)));
    // 150 good PDUs of 8000 bytes, 1.2 MB of a 1.6 MB set, so a staging file exists when the
    // broken PDU arrives.
    for (size_t at = 0; at < 1200000; at += 8000)
        streamed += pdu(4, pdv(3, 0, bigData.substr(at, 8000)));
    streamed += pdu(4, longer(pdv(3, 0, bigData.substr(1200000, 8000)), 6));
    struct {
        const char *what;
        std::string bytes;
    } rows[] = {
        {"streamed set, then a PDV longer than its PDU", streamed},
        {"command PDV longer than its PDU", pdu(4, longer(pdv(3, 3, command), 2))},
        {"second PDV longer than what is left of the PDU",
         pdu(4, pdv(3, 1, c1) + longer(pdv(3, 3, c2), 4) + pdv(3, 2, data))},
        {"data PDV longer than what is left of the PDU", pdu(4, pdv(3, 3, command) + longer(pdv(3, 2, data), 4 << 20))},
        {"data PDV of length 4 GiB - 1", pdu(4, pdv(3, 3, command)) + pdu(4, longer(pdv(3, 2, data), 0xFFFFFFFF - 2 - uint32_t(data.size())))},
        {"PDV length below its header", pdu(4, longer(pdv(3, 3, ""), 0xFFFFFFFE) + command)},
        {"three bytes after the last PDV", pdu(4, pdv(3, 3, command) + "abc")},
        {"data PDU without a PDV", pdu(4, pdv(3, 3, command)) + pdu(4, "")},
        {"data before the command's last fragment", pdu(4, pdv(3, 1, c1) + pdv(3, 2, data) + pdv(3, 3, c2))},
        {"data before the command's last fragment, own PDUs",
         pdu(4, pdv(3, 1, c1)) + pdu(4, pdv(3, 2, data)) + pdu(4, pdv(3, 3, c2))},
        {"command on a context never proposed", pdu(4, pdv(9, 3, command) + pdv(9, 2, data))},
        {"command on a refused context", pdu(4, pdv(5, 3, command) + pdv(5, 2, data))},
        {"data on a context never proposed", pdu(4, pdv(3, 3, command) + pdv(9, 2, data))},
        {"data on a refused context", pdu(4, pdv(3, 3, command)) + pdu(4, pdv(5, 2, data))},
    };
    // An association in progress that must not notice.
    rawpdu::Link bystander;
    std::string err;
    ASSERT_TRUE(bystander.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", kScExplicit, err)) << err;
    ASSERT_TRUE(bystander.sendCommand(3, command));
    // Leaves the bystander in the middle of its data set for as long as all the broken
    // associations run.
    ASSERT_TRUE(bystander.sendData(3, data.substr(0, 1000), false));
    for (auto &r : rows) {
        rawpdu::Link link;
        ASSERT_TRUE(link.associate(d.dicomPort, "KNOWN_SCU", "HARBORD", contexts, err)) << err;
        // Confirms the refusal, on which the rows about a refused context rest.
        ASSERT_NE(0, link.result(5));
        ASSERT_TRUE(link.sendBytes(r.bytes)) << r.what;
        unsigned status = ~0u;
        std::string ended;
        EXPECT_FALSE(link.readStatus(status, ended)) << r.what << ": status " << std::hex << status;
        // No status may come back: the link has to end with the daemon's abort, not with a plain
        // close.
        EXPECT_EQ("A-ABORT", ended) << r.what;
        EXPECT_EQ(0, countFiles(d.store)) << r.what;
        // The abort may reach the peer before the staging file is gone, so this is waited for.
        EXPECT_TRUE(waitFor([&] { return countFiles(d.store + "/depot") == 0; }, 20)) << r.what;
        ASSERT_TRUE(d.alive()) << r.what;
        ASSERT_TRUE(echoes(d)) << r.what;
    }
    // The rest of the bystander's set. It is answered and filed like any other, which shows that
    // its state was untouched.
    ASSERT_TRUE(bystander.sendData(3, data.substr(1000), true));
    unsigned status = ~0u;
    std::string ended;
    EXPECT_TRUE(bystander.readStatus(status, ended)) << ended;
    EXPECT_EQ(0u, status);
    EXPECT_TRUE(bystander.release());
    expectFiledAsSent(d, obj);
}
