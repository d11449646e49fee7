// The storage sender through the real zol program, against the scripted peer
// and DCMTK's storescp.
#include "net_fixture.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

using namespace dcmkit_test;

namespace {

// The running number goes into the patient, study, series and instance identifiers, so two calls
// with different numbers share none of them. object(2) gives patient PS2, Sender^2, and UIDs
// ending in 1.2, 2.2 and 3.2. The tests pair a sent file with a received one by its SOP instance
// UID, so files that a test has to tell apart need different numbers.
Obj object(int i, const std::string &sopClass = "CTImageStorage")
{
    Obj o;
    o.patientId = "PS" + std::to_string(i);
    o.patientName = "Sender^" + std::to_string(i);
    o.studyUid = "1.2.826.0.1.3680043.9.8.1." + std::to_string(i);
    o.studyDate = "20210101";
    o.seriesUid = "1.2.826.0.1.3680043.9.8.2." + std::to_string(i);
    o.sopUid = "1.2.826.0.1.3680043.9.8.3." + std::to_string(i);
    o.number = i;
    o.sopClass = sopClass;
    // Every class other than CTImageStorage gets the modality SR, so a test with a third kind of
    // object needs a branch here.
    o.modality = sopClass == "CTImageStorage" ? "CT" : "SR";
    return o;
}

// `big`: `small` with 64 x 64 16-bit pixel data and (with `icon`) a 48 x 48
// icon in an item, both values over the few KB a reader keeps by default.
// With `side` rows and columns of 16-bit pixel data; with `privateBytes`, a
// private OB value of that size ahead of the icon, and a short private
// value after the pixel data.
void enlarge(const std::string &small, const std::string &big, bool icon = true, int side = 64, int privateBytes = 0)
{
    // The private value needs its creator element first: (0009,0010) reserves block 10, which
    // makes (0009,1001) an element of that block. Group 0009 sorts before the icon's and the pixel
    // data's groups, and this puts the value ahead of both in the saved file.
    std::string extra;
    if (privateBytes > 0)
        extra = "d.add_new(0x00090010, 'LO', 'BENCH PRIVATE')\n"
                "d.add_new(0x00091001, 'OB', bytes((k * 3) % 241 for k in range(" + std::to_string(privateBytes) + ")))\n";
    // Group 7FE1 sorts after 7FE0, so these two elements follow the pixel data. A reader that
    // jumps over the pixel value has to land exactly on its end to find them.
    std::string trailer = privateBytes > 0 ? "d.add_new(0x7FE10010, 'LO', 'BENCH TRAILER')\n"
                                             "d.add_new(0x7FE11001, 'OB', bytes(range(6)))\n"
                                           : "";
    // The Python program stands between double quotes on a shell command line, so its own strings
    // use single quotes; a path with either kind of quote would break it. The three fills have
    // different steps and periods: private bytes run 0, 3, 6, icon bytes 0, 13, 26 and pixel bytes
    // 0, 7, 14. Bytes taken from the wrong value or the wrong offset therefore show up in a
    // comparison. With side 64 the pixel value has 64 * 64 * 2 = 8192 bytes, the icon's 48 * 48 *
    // 2 = 4608.
    sh("/usr/bin/python3 -c \"\n"
       "import pydicom\n"
       "from pydicom.dataset import Dataset\n"
       "d = pydicom.dcmread('" + small + "')\n"
       "icon = Dataset()\n"
       "icon.Rows = icon.Columns = 48\n"
       "icon.BitsAllocated = icon.BitsStored = 16\n"
       "icon.PixelData = bytes((k * 13) % 251 for k in range(48 * 48 * 2))\n"
       "icon['PixelData'].VR = 'OW'\n"
       + std::string(icon ? "d.IconImageSequence = [icon]\n" : "") + extra +
       "d.Rows = d.Columns = " + std::to_string(side) + "\n"
       "d.BitsAllocated = d.BitsStored = 16\n"
       "d.HighBit = 15\n"
       "d.PixelData = bytes((k * 7) % 253 for k in range(" + std::to_string(side) + " ** 2 * 2))\n"
       "d['PixelData'].VR = 'OW'\n"
       + trailer +
       "d.save_as('" + big + "')\n\" 2>&1");
}

// Extra elements in dump2dcm's text form for the structured report files. The text in (0040,a160)
// is what the tests compare after the transfer.
const char *kReportItems = "(0040,a040) CS [CONTAINER]\n(0040,a160) UT [A report text.]\n";

// Fixture with two possible destinations: start() runs the scripted peer in this process and
// registers it as entity SP, while implicitOnlyPeer() runs storescp and registers it as XI. A test
// must set up its destination before it sends, and send() goes to SP unless told otherwise.
class Sender : public NetTest {
protected:
    // The directory has to be in the script before the script is moved into the peer, and the
    // entity can be registered once the peer exists, since its port comes from there. A test may
    // call this again: the new peer is built before the old one is destroyed, and SP is then
    // registered with the new port.
    void start(peer::Script script)
    {
        script.storeDir = root->root + "/got";
        std::filesystem::create_directories(script.storeDir);
        sp = std::make_unique<peer::ScriptedPeer>(std::move(script));
        entity("SP", "SCRIPTED", sp->port(), "Storage_SCU_Service_List", "STORAGE_SCP");
    }
    // Waits until each association the peer has counted has also ended, by release or by abort,
    // because zol can be gone before the peer has noted the last ending. It polls up to 100 times
    // at 20 ms, about two seconds, and then returns without a word; the caller's own count checks
    // report the failure. It needs start() first, as it reads sp.
    void settle()
    {
        for (int i = 0; i < 100 && sp->aborts() + sp->releases() < sp->associations(); ++i)
            usleep(20000);
    }
    // SEND of the files through an object calling QCB (with `data` when given).
    ZolRun send(const std::vector<std::string> &paths, const std::string &data = "", const std::string &to = "SP",
                const std::vector<std::string> &prefix = {})
    {
        // Builds the inside of an array literal, for example '/a', '/b' for two paths. The quotes
        // are single because the whole SEND statement is passed to EXECUTE in double quotes.
        std::string list;
        for (const std::string &p : paths)
            list += (list.empty() ? "'" : ", '") + p + "'";
        // EXECUTE turns an error raised by SEND into r = 0, so the script itself still ends
        // normally. The R line prints r and then n: 1 and 4 mean that the statement ran and that
        // SEND returned four files.
        return zol("s = OBJ_NEW('ZOLFFNORLUNSTORSCU')\n"
                   "s->SETPROPERTY, STORAGE_SCP='" + to + "', CALLBACK_FUNCTION='QCB'" +
                   (data.empty() ? "" : ", CALLBACK_DATA='" + data + "'") +
                   "\nr = EXECUTE(\"n = s->SEND([" + list + "])\") & PRINT, 'R', r, n\n",
                   prefix);
    }
    // DCMTK's storescp taking implicit little endian only, filing into `recv`, as entity XI.
    std::unique_ptr<peer::Tool> implicitOnlyPeer(const std::string &recv)
    {
        // A free port is just a number until storescp listens on it, so the wait below has to come
        // before any send. The output directory is made first because storescp does not create it.
        int port = peer::freePort();
        std::filesystem::create_directories(recv);
        auto scp = std::make_unique<peer::Tool>(
            std::vector<std::string>{"storescp", "+xi", "-od", recv, std::to_string(port)}, root->root + "/scp.out");
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(peer::waitListening(port));
        entity("XI", "XI", port, "Storage_SCU_Service_List", "STORAGE_SCP");
        return scp;
    }
    // Names in the user's directory, sorted because directory_iterator gives no fixed order and
    // the tests compare two listings for equality. A listing taken before a send and one taken
    // after it differ if a conversion file was left behind. Contents are not looked at.
    std::vector<std::string> userFiles()
    {
        std::vector<std::string> names;
        for (auto &e : std::filesystem::directory_iterator(root->userDir()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Null until start() is called; tests that use storescp alone leave it so and must not call
    // settle().
    std::unique_ptr<peer::ScriptedPeer> sp;
};

// Five paths give three associations: a and b share the first, the report needs another for its
// class, and c needs a third because the files are sent in the order given. The missing file opens
// none. Grouping by class would give two associations, and one for each file would give four.
TEST_F(Sender, AssociationsFollowSopClassAndAFileThatCannotBeReadIsSkipped)
{
    start({});
    std::string a = makeFile("a.dcm", object(1)), b = makeFile("b.dcm", object(2)),
                sr = makeFile("sr.dcm", object(3, "BasicTextSRStorage"), kReportItems), c = makeFile("c.dcm", object(4));
    std::string missing = files + "/missing.dcm";
    ZolRun r = send({a, b, sr, missing, c});
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"Send Started. Pushing Dicom files to SP", "File Sent:  " + a + " ",
                                        "File Sent:  " + b + " ", "File Sent:  " + sr + " ",
                                        "Error: Skipping this file(" + missing + "). ",
                                        "Error: File may not exist, or is an invalid dicom file, or is not a dicom file.",
                                        "File Sent:  " + c + " ", "Send Completed:  4 files successfully sent "}),
              callbackLines(r.out));
    EXPECT_TRUE(has(r.out, "R           1       4\n")) << r.out;
    // The peer's release count can lag behind zol's exit, so the counts are read after this.
    settle();
    EXPECT_EQ(3, sp->associations());
    EXPECT_EQ(3, sp->releases());
    // What arrived is what was sent.
    std::vector<std::string> got = sp->storedFiles();
    // An ASSERT, because the loop below indexes got by position. It pairs got[i] with sent[i], so
    // it checks the order of arrival as well.
    ASSERT_EQ(4u, got.size());
    const std::string sent[] = {a, b, sr, c};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tagOf(sent[i], "0008,0018"), tagOf(got[i], "0008,0018"));
        EXPECT_EQ(tagOf(sent[i], "0010,0010"), tagOf(got[i], "0010,0010"));
        EXPECT_EQ(tagOf(sent[i], "7fe0,0010"), tagOf(got[i], "7fe0,0010"));
    }
    EXPECT_EQ(tagOf(sr, "0040,a160"), tagOf(got[2], "0040,a160"));
    // The files arrive in Explicit VR Little Endian, the first choice of a sender that has nothing
    // to convert here.
    EXPECT_EQ(std::vector<std::string>(4, "1.2.840.10008.1.2.1"), sp->storedSyntaxes());
}

// A device, a FIFO or a directory is that file's failure before a byte of it
// is read, and a huge file of zeros is refused at its first break: the run
// goes on with the next file, in bounded memory.
TEST_F(Sender, ADeviceOrAFifoIsSkippedUnreadAndTheRunGoesOn)
{
    start({});
    std::string good = makeFile("good.dcm", object(1)), fifo = files + "/fifo.dcm", zeros = files + "/zeros.dcm";
    // No process opens the writing end, so a sender that opened the FIFO in the ordinary blocking
    // way would hang here and not merely fail.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // truncate() does not create a file, so an empty one is written first. It is then extended to
    // 1536 * 2^20 bytes, 1.5 GiB, as a hole that takes almost no disk space but reads as zeros.
    writeFile(zeros, "");
    ASSERT_EQ(0, truncate(zeros.c_str(), off_t(1536) << 20));
    // The first three are a device, a FIFO and a directory, which can be refused by their type.
    // The last is a regular file, so it has to be refused by its content. All four come ahead of
    // the good file, which must still be sent.
    std::vector<std::string> junk = {"/dev/zero", fifo, files, zeros};
    std::vector<std::string> paths = junk;
    paths.push_back(good);
    ZolRun r = send(paths, "", "SP", memoryBounded(512));
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> want = {"Send Started. Pushing Dicom files to SP"};
    for (const std::string &j : junk) {
        want.push_back("Error: Skipping this file(" + j + "). ");
        want.push_back("Error: File may not exist, or is an invalid dicom file, or is not a dicom file.");
    }
    want.push_back("File Sent:  " + good + " ");
    want.push_back("Send Completed:  1 files successfully sent ");
    EXPECT_EQ(want, callbackLines(r.out));
    EXPECT_TRUE(has(r.out, "R           1       1\n")) << r.out;
    // The callback text is the same for all four paths, so the reason is looked for in the
    // program's output, where it names the path. Either stream may carry it.
    EXPECT_TRUE(has(r.out + r.err, "Error: The file is not a regular file (a device, FIFO or directory is not "
                                     "read) , /dev/zero")) << r.out << r.err;
    std::vector<std::string> got = sp->storedFiles();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(tagOf(good, "0008,0018"), tagOf(got[0], "0008,0018"));
}

// With 'File Sent' as its data, QCB answers zero at the first line containing that text. The file
// already stored by then still counts, so SEND returns 1, and the closing line is still reported
// after the cancel line.
TEST_F(Sender, AnAnswerOfZeroStopsBeforeTheNextFile)
{
    start({});
    std::string a = makeFile("a.dcm", object(1)), b = makeFile("b.dcm", object(2)), c = makeFile("c.dcm", object(3));
    ZolRun r = send({a, b, c}, "File Sent");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    ASSERT_EQ(4u, cb.size()) << r.out;
    EXPECT_EQ("File Sent:  " + a + " ", cb[1]);
    EXPECT_EQ("Send Canceled.", cb[2]);
    EXPECT_EQ("Send Completed:  1 files successfully sent ", cb[3]);
    EXPECT_TRUE(has(r.out, "R           1       1\n")) << r.out;
    EXPECT_EQ(1u, sp->storedFiles().size());
}

TEST_F(Sender, StatusTableDecidesCountAndAssociation)
{
    // One row for each C-STORE answer. `text` is a format with one %s for the file's path, and
    // `dropped` says that the association ends with this answer, so that a following file needs a
    // new one.
    struct Case {
        unsigned status;
        const char *text; // null: stored
        bool dropped;
    };
    // The rows are answered in this order, one file each. The success after the three warnings
    // arrives on the association they left open, and the last success needs a new one. `dropped`
    // describes what happens to the association, whatever the wording: 0xC123 is reported as a
    // warning and still ends it.
    const Case cases[] = {
        {0xB000, "Warning: Element Coersion... Continuing. file(%s)", false},
        {0xB006, "Warning: Elements Discarded... Continuing. file(%s)", false},
        {0xB007, "Warning: Invalid Dataset... Continuing. file(%s)", false},
        {0x0000, nullptr, false},
        {0xA700, "ERROR: Refused, no resources... association aborting. file(%s)", true},
        {0xA900, "ERROR: Invalid_dataset... association aborting. file(%s)", true},
        {0xC000, "ERROR: Cannot understand... association aborting. file(%s)", true},
        {0x0110, "ERROR: Processing failure... association aborting. file(%s)", true},
        {0xC123, "Warning: Unknown status (0xc123)... Continuing. file(%s)", true},
        {0x0000, nullptr, false},
    };
    peer::Script s;
    // Emptied first so that entry i answers file i, whatever a default Script holds.
    s.store.clear();
    std::vector<std::string> paths;
    for (const Case &c : cases) {
        s.store.push_back(c.status);
        paths.push_back(makeFile("f" + std::to_string(paths.size()) + ".dcm", object(int(paths.size()))));
    }
    start(s);
    ZolRun r = send(paths);
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    // One line for each file, between the start line and the closing line: 12 lines for ten rows.
    // File i is therefore at cb[i + 1].
    ASSERT_EQ(std::size(cases) + 2, cb.size()) << r.out;
    // The first file opens the first association and every drop with a file after it adds one.
    // Five rows drop and none of them is the last, so the result is 6. A drop on the last row
    // would add none, as no file is left to send.
    int associations = 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string expect = "File Sent:  " + paths[i] + " ";
        if (cases[i].text) {
            char buf[512];
            snprintf(buf, sizeof buf, cases[i].text, paths[i].c_str());
            expect = buf;
        }
        EXPECT_EQ(expect, cb[i + 1]);
        if (cases[i].dropped && i + 1 < std::size(cases))
            ++associations;
    }
    // Two is the number of rows with null text: files answered with a warning were stored but are
    // not in the count.
    EXPECT_EQ("Send Completed:  2 files successfully sent ", cb.back());
    settle();
    EXPECT_EQ(associations, sp->associations());
    // Must equal the number of rows with `dropped` set; change it together with the table.
    EXPECT_EQ(5, sp->aborts());
}

TEST_F(Sender, ALossyFileIsNotConvertedForADestinationThatRefusesIt)
{
    std::string plain = makeFile("p.dcm", object(1));
    std::string jpeg = files + "/jpeg.dcm";
    // The +eb option writes baseline JPEG, which is lossy. The check below makes sure the file
    // really has that syntax; an uncompressed file would simply be converted and sent, and the
    // test would be about something else.
    sh("dcmcjpeg +eb '" + plain + "' '" + jpeg + "' 2>&1");
    ASSERT_EQ("1.2.840.10008.1.2.4.50", tagOf(jpeg, "0002,0010"));
    std::string recv = root->root + "/recv";
    auto scp = implicitOnlyPeer(recv);
    ZolRun r = send({jpeg}, "", "XI");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    // The four lines are the start, the announced conversion, its refusal and the close. The
    // refusal raises nothing: EXECUTE still gives 1 and the count is 0.
    ASSERT_EQ(4u, cb.size()) << r.out;
    EXPECT_EQ("Native file format ( JPEG Baseline) is not supported on remote node converting to ( "
              "Implicit VR Little Endian) before sending file (" + jpeg + ") ",
              cb[1]);
    EXPECT_EQ("Can not convert a lossy file to another format: " + jpeg + " ", cb[2]);
    EXPECT_TRUE(has(r.out, "R           1       0\n")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(recv));
}

TEST_F(Sender, AFileThatCannotBeReadConvertedOrStoredIsReportedAndTheRunGoesOn)
{
    peer::Script s;
    // Explicit little endian and compressed files have to be converted for this peer, while the
    // good files below are written as implicit (+ti) and go out as they are, with no conversion
    // line in the callback.
    s.storeSyntaxes = {"1.2.840.10008.1.2"}; // implicit VR little endian only
    // The C-STOREs that reach the peer: the fifth is refused.
    s.store = {0x0000, 0x0000, 0x0000, 0x0000, 0xA700, 0x0000};
    start(s);
    std::vector<std::string> good;
    for (int i = 0; i < 6; ++i)
        good.push_back(makeFile("g" + std::to_string(i) + ".dcm", object(10 + i), "", "+ti"));
    std::string plain = makeFile("p.dcm", object(1)), rle = files + "/rle.dcm", jpeg = files + "/jpeg.dcm";
    sh("dcmcrle '" + plain + "' '" + rle + "' 2>&1");
    sh("dcmcjpeg +eb '" + plain + "' '" + jpeg + "' 2>&1");
    ASSERT_EQ("1.2.840.10008.1.2.5", tagOf(rle, "0002,0010"));
    std::string missing = files + "/missing.dcm";
    std::vector<std::string> before = userFiles();
    // Nine paths but six C-STOREs: the missing file, the RLE file and the JPEG file fail before
    // they reach the peer and use up no answer. good[0] to good[5] thus get answers one to six,
    // and the refused fifth is good[4]. That leaves five files in the count.
    ZolRun r = send({good[0], missing, good[1], rle, good[2], jpeg, good[3], good[4], good[5]});
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    // The failures of single files are told through the callback; none of them may appear as an
    // error of the program.
    EXPECT_FALSE(has(r.err, "Error")) << r.err;
    const auto sent = [](const std::string &p) { return "File Sent:  " + p + " "; };
    const std::string converting = "Native file format (";
    // Each file's own lines; a line ending in "..." is matched by its start.
    std::vector<std::string> want = {
        "Send Started. Pushing Dicom files to SP",
        sent(good[0]),
        "Error: Skipping this file(" + missing + "). ",
        "Error: File may not exist, or is an invalid dicom file, or is not a dicom file.",
        sent(good[1]),
        converting + "...",
        "Error: Failed to read file after format conversion " + rle + " ",
        sent(good[2]),
        converting + "...",
        "Can not convert a lossy file to another format: " + jpeg + " ",
        sent(good[3]),
        "ERROR: Refused, no resources... association aborting. file(" + good[4] + ")",
        sent(good[5]),
        "Send Completed:  5 files successfully sent ",
    };
    std::vector<std::string> cb = callbackLines(r.out);
    ASSERT_EQ(want.size(), cb.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i) {
        // Only a line that ends in "..." is matched by its start, so the refusal line, which has
        // dots in its middle, is compared in full. The size check keeps the subtraction from
        // wrapping below zero, and rfind with position 0 returns 0 exactly when the text begins
        // with the given prefix.
        const std::string &w = want[i];
        if (w.size() > 3 && w.compare(w.size() - 3, 3, "...") == 0)
            EXPECT_EQ(0u, cb[i].rfind(w.substr(0, w.size() - 3), 0)) << cb[i];
        else
            EXPECT_EQ(w, cb[i]);
    }
    EXPECT_TRUE(has(r.out, "R           1       5\n")) << r.out;
    // Every good file reached the peer (the refused one too), nothing else.
    std::vector<std::string> got = sp->storedFiles();
    // One more than the count SEND returned, because the peer keeps the file it refused.
    ASSERT_EQ(6u, got.size());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(tagOf(good[i], "0008,0018"), tagOf(got[i], "0008,0018"));
    // No conversion file is left in the user's directory.
    EXPECT_EQ(before, userFiles());
}

// The callback tries its SEND on a new object, so the refusal has to hold across objects and not
// just for the one that is running. The error raised in the callback ends the outer SEND too.
TEST_F(Sender, ACallbackCannotStartAnotherSend)
{
    start({});
    std::string a = makeFile("a.dcm", object(1)), b = makeFile("b.dcm", object(2));
    // The nested SEND waits for the 'File Sent' line, so a.dcm is already stored when the error is
    // raised. `data` is the path of b.dcm.
    writeFile(root->root + "/pro/qnest.pro",
              "FUNCTION QNEST, text, data\n"
              "  PRINT, 'CB: ', text\n"
              "  IF STRPOS(text, 'File Sent') GE 0 THEN BEGIN\n"
              "    o = OBJ_NEW('ZOLFFNORLUNSTORSCU') & o->SETPROPERTY, STORAGE_SCP='SP'\n"
              "    n = o->SEND(data)\n"
              "  ENDIF\n"
              "  RETURN, 1\n"
              "END\n");
    // The first SEND prints r alone, since n has no value when the statement fails. The same
    // object then sends b without a callback, which shows that the mark of a running SEND is
    // cleared after an error as well.
    ZolRun r = zol("s = OBJ_NEW('ZOLFFNORLUNSTORSCU')\n"
                   "s->SETPROPERTY, STORAGE_SCP='SP', CALLBACK_FUNCTION='QNEST', CALLBACK_DATA='" + b + "'\n"
                   "r = EXECUTE(\"n = s->SEND('" + a + "')\") & PRINT, 'R', r\n"
                   "s->SETPROPERTY, CALLBACK_FUNCTION='' & n = s->SEND('" + b + "') & PRINT, 'N', n\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Error: A SEND is already running; its callback can not start another.")) << r.err;
    EXPECT_TRUE(has(r.out, "R           0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "N       1\n")) << r.out;
    settle();
    // One association for the failed SEND, which is aborted, and one for the later SEND. a.dcm
    // arrived on the first and b.dcm on the second.
    EXPECT_EQ(2, sp->associations());
    EXPECT_EQ(1, sp->aborts());
    EXPECT_EQ(2u, sp->storedFiles().size());
}

TEST_F(Sender, ArgumentsAndProperties)
{
    start({});
    std::string a = makeFile("a.dcm", object(1));
    // The first three calls fail in turn for an unset property, an unknown entity and an argument
    // that is not a string; EXECUTE catches each so that the script goes on. The number 7 is taken
    // and comes back as the string "7", printed without padding as 7QCB. CLEARPROPERTIES empties
    // STORAGE_SCP but leaves the two elements of CALLBACK_DATA. An array for STORAGE_SCP is
    // refused.
    ZolRun r = zol("s = OBJ_NEW('ZOLFFNORLUNSTORSCU')\n"
                   "r = EXECUTE(\"n = s->SEND('" + a + "')\") & PRINT, 'R', r\n"
                   "s->SETPROPERTY, STORAGE_SCP='NOPE'\n"
                   "r = EXECUTE(\"n = s->SEND('" + a + "')\") & PRINT, 'R', r\n"
                   "r = EXECUTE('n = s->SEND(5)') & PRINT, 'R', r\n"
                   "s->SETPROPERTY, STORAGE_SCP=7, CALLBACK_FUNCTION='QCB', CALLBACK_DATA=[1,2]\n"
                   "s->GETPROPERTY, STORAGE_SCP=x, CALLBACK_FUNCTION=f, CALLBACK_DATA=d & PRINT, x, f, N_ELEMENTS(d)\n"
                   "s->CLEARPROPERTIES & s->GETPROPERTY, STORAGE_SCP=x, CALLBACK_DATA=d & PRINT, '[', x, ']', N_ELEMENTS(d)\n"
                   "r = EXECUTE(\"s->SETPROPERTY, STORAGE_SCP=['a','b']\") & PRINT, 'R', r\n"
                   "OBJ_DESTROY, s & PRINT, 'gone'\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> out;
    // Message lines start with "% " and are dropped; the last seven of the rest are the script's
    // own output. The min() keeps the iterator from going before the beginning when fewer lines
    // came.
    for (const std::string &l : splitLines(r.out))
        if (l.rfind("% ", 0) != 0)
            out.push_back(l);
    EXPECT_EQ((std::vector<std::string>{"R 0", "R 0", "R 0", "7QCB 2", "[] 2", "R 0", "gone"}),
              std::vector<std::string>(out.end() - std::min<size_t>(7, out.size()), out.end()))
        << r.out;
    EXPECT_TRUE(has(r.err, "Error: Set the Storage_SCP property before calling this method.")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: The value in the Storage_SCP property is not a valid application entity (prop), "
                           "NOPE"))
        << r.err;
    EXPECT_TRUE(has(r.err, "Error: Invalid argument. Argument must be a string or array of strings.")) << r.err;
    // Each bad call is refused before any connection is made.
    EXPECT_EQ(0, sp->associations());
}

TEST_F(Sender, BigEndianIsConvertedForADestinationThatTakesExplicitLittleEndianOnly)
{
    peer::Script s;
    // Explicit VR Little Endian alone, so the big endian file below cannot be sent as it is.
    s.storeSyntaxes = {"1.2.840.10008.1.2.1"};
    start(s);
    std::string big = makeFile("big.dcm", object(1), "", "+tb");
    ASSERT_EQ("1.2.840.10008.1.2.2", tagOf(big, "0002,0010"));
    std::vector<std::string> before = userFiles();
    // The same path twice: each entry is converted for itself, hence two conversion lines, two
    // sent lines and two stored files.
    ZolRun r = send({big, big});
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    EXPECT_EQ(2, countOf(cb, "Native file format ( Explicit VR Big Endian) is not supported on remote node converting "
                             "to ( Explicit VR Little Endian) before sending file (" + big + ") "))
        << r.out;
    EXPECT_EQ(2, countOf(cb, "File Sent:  " + big + " ")) << r.out;
    EXPECT_EQ(std::vector<std::string>(2, "1.2.840.10008.1.2.1"), sp->storedSyntaxes());
    // Equal values matter most for the pixel data, as a change of byte order can damage it while
    // the short text elements still look right.
    for (const std::string &got : sp->storedFiles())
        for (const char *tag : {"0008,0018", "0010,0010", "0020,000d", "7fe0,0010"})
            EXPECT_EQ(tagOf(big, tag), tagOf(got, tag)) << tag;
    // The source is untouched and no conversion file is left.
    EXPECT_EQ("1.2.840.10008.1.2.2", tagOf(big, "0002,0010"));
    EXPECT_EQ(before, userFiles());
}

TEST_F(Sender, AStructuredReportIsConvertedForStorescpTakingImplicitOnly)
{
    std::string sr = makeFile("sr.dcm", object(1, "BasicTextSRStorage"), kReportItems);
    std::string recv = root->root + "/recv";
    auto scp = implicitOnlyPeer(recv);
    ZolRun r = send({sr}, "", "XI");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "R           1       1\n")) << r.out << r.err;
    std::vector<std::string> got;
    // storescp chooses the name of the file it writes, so the directory is listed.
    for (auto &e : std::filesystem::directory_iterator(recv))
        got.push_back(e.path().string());
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("1.2.840.10008.1.2", tagOf(got[0], "0002,0010"));
    EXPECT_EQ(tagOf(sr, "0040,a160"), tagOf(got[0], "0040,a160"));
}

// Both processes convert in the same user directory at the same time. A clash between their
// conversion files would show as a file sent under the wrong process, a missing instance or a
// leftover.
TEST_F(Sender, TwoProcessesConvertingAtOnceEachSendTheirOwnFiles)
{
    peer::Script s;
    s.storeSyntaxes = {"1.2.840.10008.1.2.1"};
    start(s);
    // Process 0 gets objects 100 to 105 and process 1 gets 200 to 205, so no identifier occurs in
    // both sets.
    std::vector<std::string> mine[2];
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 6; ++i)
            mine[p].push_back(makeFile("p" + std::to_string(p) + "_" + std::to_string(i) + ".dcm",
                                       object(100 * (p + 1) + i), "", "+tb"));
    // One run of zol comes before the listing, so that anything a first start leaves in the user's
    // directory is already in `before` and is not taken for a leftover conversion file.
    ZolRun r = zol("PRINT, 'configured'");
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> before = userFiles();
    // Two zol processes of the same user at once, each with its own output.
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        std::string list;
        for (const std::string &f : mine[p])
            list += (list.empty() ? "'" : ", '") + f + "'";
        // The statements are joined with & because the script is passed as a single -e argument.
        std::string out = root->root + "/zol" + std::to_string(p) + ".out";
        std::string script = "s = OBJ_NEW('ZOLFFNORLUNSTORSCU') & s->SETPROPERTY, STORAGE_SCP='SP' & "
                             "PRINT, s->SEND([" + list + "])";
        pids[p] = fork();
        if (pids[p] == 0) {
            // Both streams go to the same file, so an error message from either process spoils the
            // exact comparison of its output further down.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Set after the fork, so the variables change in the child alone and execl passes them
            // on.
            setenv("ZOL_DIR", root->root.c_str(), 1);
            setenv("ZOL_MODULE_PATH", DCMKIT_MODULES, 1);
            setenv("ZOL_APP_USER_DIR", root->userBase.c_str(), 1);
            execl(ZOL_PROGRAM, ZOL_PROGRAM, "-e", script.c_str(), (char *)nullptr);
            // Reached if execl fails. _exit ends the child without running the exit handlers or
            // flushing the stdio buffers it copied from the test program; the output file stays
            // empty and the comparison fails.
            _exit(127);
        }
    }
    for (int p = 0; p < 2; ++p) {
        int st = 0;
        // The output file is complete once its process has ended, so it is read after the wait.
        waitpid(pids[p], &st, 0);
        std::string out = readFile(root->root + "/zol" + std::to_string(p) + ".out");
        EXPECT_EQ("       6\n", out) << out;
    }
    std::vector<std::string> got = sp->storedFiles();
    ASSERT_EQ(12u, got.size());
    // The two runs interleave at the peer, so received files are looked up by instance UID and not
    // by position. An instance that did not arrive yields an empty name from operator[] and fails
    // the comparison.
    std::map<std::string, std::string> names; // SOP instance UID -> patient's name, as received
    for (const std::string &f : got)
        names[tagOf(f, "0008,0018")] = tagOf(f, "0010,0010");
    for (int p = 0; p < 2; ++p)
        for (const std::string &f : mine[p])
            EXPECT_EQ(tagOf(f, "0010,0010"), names[tagOf(f, "0008,0018")]) << f;
    EXPECT_EQ(before, userFiles());
}

} // namespace

// Values over a few KB (pixel data, an icon's pixel data in an item) reach
// the peer as the file holds them, sent as they are or converted; in files
// of megabytes too, where such values are passed over when the file is read
// (a private value across the first chunk's end, the icon's value in an item
// after it, an element after the pixel data).
TEST_F(Sender, LargeValuesArriveAsTheFileHoldsThem)
{
    // The data set's elements as dcmdump reads them, in full, without the
    // meta group, group lengths and the encoding of sequence and item lengths.
    auto elements = [](const std::string &file) {
        std::string out, line;
        std::istringstream in(sh("dcmdump -q +L '" + file + "' 2>&1"));
        while (std::getline(in, line)) {
            // A tag is written as (gggg,eeee), 11 characters, so the group starts at offset 1 and
            // the element at offset 6. The length test comes first because compare() throws when
            // its offset lies past the end of the string.
            if (line.size() < 11 || line[0] != '(' || line.compare(1, 5, "0002,") == 0 ||
                line.compare(6, 4, "0000") == 0 || line.compare(1, 5, "fffe,") == 0 ||
                line.find(" SQ (") != std::string::npos)
                continue;
            // Cuts dcmdump's trailing comment, which holds the length, the multiplicity and the
            // name. A line without " #" is kept whole, as find() then returns npos.
            out += line.substr(0, line.find(" #")) + "\n";
        }
        return out;
    };
    // `xfer` is the option makeFile uses to write the small file. Side 1024 gives 1024 * 1024 * 2
    // = 2097152 bytes of pixel data. The private size, 700002, is even because DICOM values have
    // an even length.
    struct {
        const char *what, *xfer;
        bool storescp; // else the scripted peer, taking explicit little endian only
        int side, privateBytes;
    } rows[] = {
        {"explicit little endian, sent as it is", "", false, 64, 0},
        {"big endian, converted", "+tb", false, 64, 0},
        {"explicit little endian, converted to implicit", "", true, 64, 0},
        {"megabytes, explicit little endian, sent as it is", "", false, 1024, 700002},
        {"megabytes, big endian, converted", "+tb", false, 1024, 700002},
        {"megabytes, implicit little endian, sent as it is", "+ti", true, 1024, 700002},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto &row = rows[i];
        std::string small = makeFile("s" + std::to_string(i) + ".dcm", object(int(i) + 1), "", row.xfer);
        std::string big = files + "/large" + std::to_string(i) + ".dcm";
        enlarge(small, big, true, row.side, row.privateBytes);
        std::string want = elements(big);
        // Makes sure that dcmdump read the file. If it failed on both sides, the comparison at the
        // end could pass on two empty strings.
        ASSERT_TRUE(has(want, "(7fe0,0010) OW")) << want;
        std::vector<std::string> got;
        if (row.storescp) {
            // A directory for each row, so that files from an earlier row are not counted in this
            // one.
            std::string recv = root->root + "/recv" + std::to_string(i);
            auto scp = implicitOnlyPeer(recv);
            ZolRun r = send({big, big}, "", "XI");
            ASSERT_EQ(0, r.rc) << r.out << r.err;
            EXPECT_TRUE(has(r.out, "R           1       2\n")) << row.what << r.out << r.err;
            for (auto &e : std::filesystem::directory_iterator(recv))
                got.push_back(e.path().string());
        } else {
            peer::Script s;
            s.storeSyntaxes = {"1.2.840.10008.1.2.1"};
            start(s);
            ZolRun r = send({big, big});
            ASSERT_EQ(0, r.rc) << r.out << r.err;
            EXPECT_TRUE(has(r.out, "R           1       2\n")) << row.what << r.out << r.err;
            got = sp->storedFiles();
        }
        // storescp names a file by its instance: the second copy replaces the first.
        ASSERT_EQ(row.storescp ? 1u : 2u, got.size()) << row.what;
        // Each received file is compared with the source as text, so the same expected text serves
        // for files sent as they are and for converted ones.
        for (const std::string &g : got)
            EXPECT_EQ(want, elements(g)) << row.what;
    }
}

// A file changed between its reading and its send (here by the callback, as
// the conversion is announced) is that file's failure, never sent as success.
TEST_F(Sender, AFileChangedAfterItWasReadIsNotReportedSent)
{
    std::string big = files + "/large.dcm", good = makeFile("good.dcm", object(2));
    // Written as explicit little endian, so a send to XI has to announce a conversion, which is
    // the moment the callback waits for. The pixel value of 8192 bytes is larger than what a
    // reader keeps by default, so it has to be fetched from the file again after the callback has
    // run.
    enlarge(makeFile("small.dcm", object(1)), big, false);
    // OPENW empties an existing file. The callback acts when the text has both 'converting' and
    // the path in `data`, so the conversion line of good.dcm does not trigger it.
    writeFile(root->root + "/pro/qtrunc.pro", "FUNCTION QTRUNC, text, data\n"
                                              "  PRINT, 'CB: ', text\n"
                                              "  IF STRPOS(text, 'converting') GE 0 AND STRPOS(text, data) GE 0 THEN BEGIN\n"
                                              "    OPENW, u, data, /GET_LUN\n"
                                              "    FREE_LUN, u\n"
                                              "  ENDIF\n"
                                              "  RETURN, 1\n"
                                              "END\n");
    std::string recv = root->root + "/recv";
    auto scp = implicitOnlyPeer(recv);
    ZolRun r = zol("s = OBJ_NEW('ZOLFFNORLUNSTORSCU')\n"
                   "s->SETPROPERTY, STORAGE_SCP='XI', CALLBACK_FUNCTION='QTRUNC', CALLBACK_DATA='" + big + "'\n"
                   "r = EXECUTE(\"n = s->SEND(['" + big + "', '" + good + "'])\") & PRINT, 'R', r, n\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    // The changed file raises nothing and is left out of the count: EXECUTE gives 1 and SEND
    // returns 1 of the two files.
    EXPECT_TRUE(has(r.out, "R           1       1\n")) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    EXPECT_EQ(0, countOf(cb, "File Sent:  " + big + " ")) << r.out;
    EXPECT_EQ(1, countOf(cb, "File Sent:  " + good + " ")) << r.out;
    std::vector<std::string> got;
    for (auto &e : std::filesystem::directory_iterator(recv))
        got.push_back(e.path().string());
    // The directory shows that no part of the emptied file was stored under its own instance, and
    // that the file after it still arrived.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(tagOf(good, "0008,0018"), tagOf(got[0], "0008,0018"));
}
