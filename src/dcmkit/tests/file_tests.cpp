// The file object ZOLFFNORLUN through the real zol program: format
// detection, INIT's checks, creating, cloning and committing files that
// DCMTK's dcmdump and pydicom read back.
#include "files_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace dcmkit_test;

namespace {

// Puts the low byte first, as little endian DICOM does: 0x7FE0 becomes E0 7F and 300 becomes 2C
// 01. Bits above the sixteenth are dropped by the cast to char, so a larger value needs le32.
std::string le16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// Writes the low half before the high half: 0xFFFFFFF0 becomes F0 FF FF FF. It serves the 32-bit
// lengths that OB, UN and SQ headers carry after two reserved bytes, and the lengths of sequence
// items.
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// An explicit little endian element with a short length.
std::string element(unsigned g, unsigned e, const char *vr, const std::string &value)
{
    // The length is the size of the value as passed in, with no padding added, so the caller must
    // already have made the value even with a NUL or a blank. A value above 65535 bytes does not
    // fit the field. For a 20-byte UI in (0002,0010) the result is 02 00 10 00, "UI", 14 00 and
    // then the 20 bytes.
    return le16(g) + le16(e) + vr + le16(unsigned(value.size())) + value;
}

// A dump2dcm source without pixel data: the tests append their own (7fe0,0010) line. Rows, columns
// and bits describe 8 x 8 pixels of one byte, which is where the 64 bytes expected further down
// come from. One test searches for the exact text of the Rows and Columns lines to enlarge them,
// so their spacing matters.
const char kImage[] = "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n"
                      "(0008,0016) UI =CTImageStorage\n"
                      "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.77]\n"
                      "(0008,0060) CS [CT]\n"
                      "(0010,0010) PN [Doe^John]\n"
                      "(0010,0020) LO [ID0001]\n"
                      "(0028,0002) US 1\n"
                      "(0028,0004) CS [MONOCHROME2]\n"
                      "(0028,0010) US 8\n"
                      "(0028,0011) US 8\n"
                      "(0028,0100) US 8\n"
                      "(0028,0101) US 8\n"
                      "(0028,0102) US 7\n"
                      "(0028,0103) US 0\n";

// A data set with no pixel data, so checks on PixelData have to leave it out. Its text value keeps
// the bare data set longer than 132 bytes, the 128 bytes of the preamble plus the 4 of the magic
// word.
const char kReport[] = "(0008,0016) UI =BasicTextSRStorage\n"
                       "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.78]\n"
                       "(0008,0060) CS [SR]\n"
                       "(0010,0010) PN [Doe^Jane]\n"
                       "(0040,a040) CS [CONTAINER]\n"
                       "(0040,a160) UT [A structured report long enough to make the data set longer than a "
                       "preamble and its magic word together.]\n";

// Gives each test its own image.dcm and report.dcm, built by DCMTK and not by the code under test,
// so that a fault shared by zol's reader and writer cannot hide itself.
class DcmkitFile : public DcmkitFiles {
protected:
    // The base set-up has to come first, because the dump files are written into the directory it
    // provides.
    void SetUp() override
    {
        DcmkitFiles::SetUp();
        // A fatal assertion in the base set-up returns from that function only. Without this check
        // the code below would go on to write files and run commands in a directory that may not
        // exist.
        if (HasFatalFailure())
            return;
        std::string pixels;
        // Writes 0, 3, 6 and so on up to 189, joined by backslashes. dump2dcm reads OB numbers as
        // hexadecimal, so the last one is taken as 0x189 and its low byte 0x89, 137 in decimal, is
        // what a later test finds at index 63.
        for (int i = 0; i < 64; ++i)
            pixels += (i ? "\\" : "") + std::to_string(i * 3);
        writeFile(dir + "/image.dump", std::string(kImage) + "(7fe0,0010) OB " + pixels + "\n");
        writeFile(dir + "/report.dump", kReport);
        // The commands are chained with &&, so report.dcm is made only after image.dcm has been.
        sh("cd " + dir + " && dump2dcm image.dump image.dcm && dump2dcm report.dump report.dcm 2>&1");
    }
    // dcmdump's lines of a file; empty when it cannot read it.
    std::vector<std::string> dump(const std::string &file, const std::string &opts = "")
    {
        return rawLines(sh("dcmdump -q " + opts + " '" + file + "' 2>/dev/null"));
    }
};

// First builds one file for each way a data set can arrive: with preamble, with a bare meta group,
// or with neither, in several transfer syntaxes and with several kinds of damage. Each is then
// opened and cloned by zol, and pydicom judges the clone, so a syntax that was detected wrongly
// shows up as a wrong UID or as lost values.
TEST_F(DcmkitFile, FormatsAreDetectedAndRead)
{
    // DICOM files and data sets without preamble, made by DCMTK's tools or by hand.
    std::string cmds = "cd " + dir + " && dcmconv +ti image.dcm p10_impl.dcm && dcmconv +tb image.dcm p10_big.dcm"
                       " && dcmconv -F +ti image.dcm raw_impl.dcm && dcmconv -F +te image.dcm raw_expl.dcm"
                       " && dcmconv -F +tb image.dcm raw_big.dcm && dcmconv -F +te report.dcm raw_report.dcm"
                       " && tail -c +133 image.dcm > meta_expl.dcm && tail -c +133 p10_impl.dcm > meta_impl.dcm"
                       " && tail -c +133 p10_big.dcm > meta_big.dcm && dcmcjpeg image.dcm jpeg.dcm"
                       " && dcmconv -F jpeg.dcm raw_jpeg.dcm && head -c 100 image.dcm > short.dcm"
                       " && head -c 400 image.dcm > cut.dcm 2>&1";
    // tail -c +133 starts at byte 133, so it drops the 128-byte preamble and the 4-byte magic word
    // and leaves the meta group in front. dcmconv -F goes further and writes the data set alone.
    // The 100 bytes of short.dcm end inside the preamble.
    sh(cmds);
    // A meta group naming a syntax, then the data set of the file named.
    auto withMeta = [&](const std::string &name, std::string uid, const std::string &dataFrom) {
        std::string ds = readFile(path(dataFrom));
        // A DICOM UID has an even length and is padded with a NUL. The RLE syntax has 19
        // characters and gets one; the JPEG syntax has 22 and stays as it is.
        if (uid.size() & 1)
            uid += '\0';
        // The meta group made here holds the transfer syntax and nothing else, not even a group
        // length, so a reader cannot jump over the group and has to walk its elements.
        writeFile(path(name), element(2, 0x10, "UI", uid) + ds);
    };
    // The 19 characters of this UID are padded with a blank in place of a NUL. The row for this
    // file expects the syntax to be recognised all the same and written without the blank.
    withMeta("meta_blank.dcm", "1.2.840.10008.1.2.1 ", "raw_expl.dcm");
    withMeta("meta_jpeg.dcm", "1.2.840.10008.1.2.4.50", "raw_jpeg.dcm");
    // The data set behind this header is plain explicit little endian. The file is refused for the
    // syntax it names, so what follows the header does not have to be real RLE data.
    withMeta("meta_rle.dcm", "1.2.840.10008.1.2.5", "raw_expl.dcm");
    {
        // An element of odd length last: the file is odd.
        std::string d = readFile(path("image.dcm"));
        // The appended element has the long header: tag, "OB", two reserved bytes and a 32-bit
        // length of 15. Fifteen value bytes make the total odd, which should bring a warning and
        // still leave the file readable.
        d += le16(0x7FE1) + le16(0x0010) + "OB" + le16(0) + le32(15) + std::string(15, '\x05');
        writeFile(path("odd.dcm"), d);
    }
    {
        // A meta group that names a UID longer than its 256-byte buffer.
        std::string uid(300, '1');
        // The 300 digits fit the 16-bit length field and are all present in the file. What is
        // tested is the size of the value itself, not a length that lies.
        writeFile(path("meta_long.dcm"), le16(2) + le16(0x10) + "UI" + le16(300) + uid +
                                             readFile(path("raw_expl.dcm")));
        // An element length running past the end of the file.
        writeFile(path("meta_past.dcm"), le16(2) + le16(0x02) + "UI" + le16(0xFFF0) + std::string(200, '1'));
    }
    // A row can have both a syntax and a message: odd.dcm opens and prints a warning. With a null
    // message the output text is not checked for that row.
    struct Case {
        const char *file;
        const char *syntax; // transfer syntax afterwards; null: the read fails
        // Looked for in standard output and standard error together, so a row does not depend on
        // which of the two carries a warning.
        const char *message;
    } cases[] = {
        {"image.dcm", "1.2.840.10008.1.2.1", nullptr},
        {"p10_impl.dcm", "1.2.840.10008.1.2", nullptr},
        {"p10_big.dcm", "1.2.840.10008.1.2.2", nullptr},
        {"meta_expl.dcm", "1.2.840.10008.1.2.1", nullptr},
        {"meta_impl.dcm", "1.2.840.10008.1.2", nullptr},
        {"meta_big.dcm", "1.2.840.10008.1.2.2", nullptr},
        {"meta_blank.dcm", "1.2.840.10008.1.2.1", nullptr},
        {"meta_jpeg.dcm", "1.2.840.10008.1.2.4.50", nullptr},
        {"raw_impl.dcm", "1.2.840.10008.1.2", nullptr},
        {"raw_expl.dcm", "1.2.840.10008.1.2.1", nullptr},
        {"raw_big.dcm", "1.2.840.10008.1.2.2", nullptr},
        {"raw_report.dcm", "1.2.840.10008.1.2.1", nullptr},
        {"odd.dcm", "1.2.840.10008.1.2.1", "Warning: Invalid file length."},
        {"meta_rle.dcm", nullptr,
         "Error: Failed unsupported transfer syntax while parsing file without preamble (syntax/file), "
         "1.2.840.10008.1.2.5"},
        {"short.dcm", nullptr, "Error: Failed to read 4 bytes from file"},
        {"cut.dcm", nullptr, "Error: MC_Open_File failed - unable to read file from media"},
        {"raw_jpeg.dcm", nullptr,
         "Error: Unable to open files with compressed pixel data that that do not have metadata."},
        {"meta_long.dcm", nullptr, "Error: Failed to read transfer syntax while parsing file without preamble"},
        {"meta_past.dcm", nullptr, "Error: Failed to scan Metadata (2) while parsing file without preamble"},
    };
    for (const Case &c : cases) {
        // The object is committed under a new name as a clone: the written
        // file tells what was read.
        std::string out = path(std::string("out_") + c.file);
        // The first object proves that the file opens; the second loads the same file again
        // through CLONE and writes it out. An error in the first statement ends the script, so
        // "opened" is missing and no clone is made.
        ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path(c.file) + "')\n"
                                 "PRINT, 'opened'\n"
                                 "k = OBJ_NEW('ZOLFFNORLUN', '" + out + "', CLONE='" + path(c.file) + "')\n"
                                 "k->COMMIT");
        if (c.message) {
            EXPECT_TRUE(has(r.out + r.err, c.message)) << c.file << "\n" << r.err;
        }
        // For a refused file the error must also name the file. The loop then moves on, since
        // there is no output file for pydicom to look at.
        if (!c.syntax) {
            EXPECT_FALSE(has(r.out, "opened")) << c.file;
            EXPECT_TRUE(has(r.err, path(c.file))) << c.file << "\n" << r.err;
            continue;
        }
        EXPECT_TRUE(has(r.out, "opened")) << c.file << "\n" << r.err;
        // pydicom's answer ends in a newline. Cutting it to the length of the expected UID removes
        // that before the comparison.
        EXPECT_EQ(c.syntax, pydicom(out, "d.file_meta.TransferSyntaxUID").substr(0, strlen(c.syntax))) << c.file;
        // Nothing of the data set is lost on the way.
        std::string patient = strstr(c.file, "report") ? "Doe^Jane" : "Doe^John";
        EXPECT_EQ(patient + "\n", pydicom(out, "d.PatientName")) << c.file;
        // The report has no pixel data, and the JPEG image holds an encapsulated stream whose
        // length is not that of the pixels. The remaining images must still have 8 x 8 x 1 = 64
        // bytes, also after a change of byte order.
        if (!strstr(c.file, "report") && !strstr(c.file, "jpeg")) {
            EXPECT_EQ("64\n", pydicom(out, "len(d.PixelData)")) << c.file;
        }
    }
}

// A file's data set is walked (a deflated one inflated) before it is
// parsed: an element declaring more than the data holds is refused, not
// allocated (the reader runs with allocations over 256 MB failing, where the
// sanitizer is built in).
TEST_F(DcmkitFile, FilesAreWalkedBeforeTheyAreParsed)
{
    // The script below finds the end of the meta group from the group length. After 128 + 4 bytes
    // comes (0002,0000) with an 8-byte header, so its value lies at bytes 140 to 143 and the group
    // ends at 144 plus that value. The window size of -15 makes zlib write a raw deflate stream
    // without its own header, as the deflated transfer syntax requires.
    sh("cd " + dir + " && dcmconv +td image.dcm deflated.dcm && dcmconv -F +te image.dcm raw_expl.dcm 2>&1");
    // The deflated file's meta group, then a data set with a 4 GiB element, deflated.
    sh("cd " + dir + " && /usr/bin/python3 -c \"import struct, zlib\n"
       "m = open('deflated.dcm', 'rb').read()\n"
       "end = 144 + struct.unpack('<I', m[140:144])[0]\n"
       "ds = open('raw_expl.dcm', 'rb').read() + struct.pack('<HH2sHI', 0x7fe1, 0x10, b'OB', 0, 0xFFFFFFF0) + bytes(64)\n"
       "z = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
       "open('deflated_huge.dcm', 'wb').write(m[:end] + z.compress(ds) + z.flush())\n"
       "ds = open('raw_expl.dcm', 'rb').read()\n"
       "at = ds.find(b'\\x10\\x00\\x10\\x00PN')\n"
       "ds = ds[:at + 1] + b'\\xff' + ds[at + 2:]\n"
       "z = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
       "open('deflated_unordered.dcm', 'wb').write(m[:end] + z.compress(ds) + z.flush())\"");
    // The same element in a native file; and a native file whose pixel data
    // declares 4 GiB, whole up to it.
    std::string image = readFile(path("image.dcm"));
    // 0xFFFFFFF0 is just under 4 GiB and even, and it is not 0xFFFFFFFF, which would mean an
    // undefined length. A mere 64 bytes follow it, so a reader that trusts the number would try to
    // allocate the lot.
    writeFile(path("native_huge.dcm"), image + le16(0x7FE1) + le16(0x10) + "OB" + le16(0) + le32(0xFFFFFFF0) +
                                           std::string(64, '\0'));
    // The length 6 has to be given, because the tag bytes contain a NUL and a string built from
    // the bare literal would end there. The pattern is the tag (7fe0,0010) in little endian
    // followed by its VR.
    size_t pixels = image.find(std::string("\xE0\x7F\x10\x00OB", 6));
    ASSERT_NE(std::string::npos, pixels);
    // The 8 bytes kept after the position are the tag, the VR and the two reserved bytes. The
    // length field that came next is replaced by the false one, so the file is sound right up to
    // its pixel data.
    writeFile(path("pixels_huge.dcm"), image.substr(0, pixels + 8) + le32(0xFFFFFFF0) + std::string(64, '\0'));
    // (ffff,ffff) UN of no value given 2000 times after the pixel data: more
    // than a data set is read with.
    std::string flooded = image;
    // Each header is 12 bytes, so the 2000 repeats add 24,000 bytes. Nothing sorts above
    // (ffff,ffff), so the elements are not out of order but repeated, and the row for this file
    // expects that reason.
    for (int i = 0; i < 2000; ++i)
        flooded += le16(0xFFFF) + le16(0xFFFF) + "UN" + le16(0) + le32(0);
    writeFile(path("flooded.dcm"), flooded);
    // 8192 empty private elements in order after the pixel data, then 1000
    // below them: DCMTK would pass over thousands of elements to file each
    // in its place (minutes for a file of a few megabytes).
    std::string crowded = image;
    // The element numbers run upwards from 0x1000 to 0x2FFF, so this part is in order and on its
    // own gives no ground for refusal.
    for (int i = 0; i < 8192; ++i)
        crowded += le16(0x7FE1) + le16(uint16_t(0x1000 + i)) + "UN" + le16(0) + le32(0);
    // These run downwards from 0x0FFF to 0x0C18. Each one belongs in front of everything the loop
    // above added, and in front of its own predecessor as well, which is the worst case for filing
    // elements one at a time.
    for (int i = 0; i < 1000; ++i)
        crowded += le16(0x7FE1) + le16(uint16_t(0x0FFF - i)) + "UN" + le16(0) + le32(0);
    writeFile(path("crowded.dcm"), crowded);
    // A file that ends within the value of its last meta element.
    uint32_t metaLength = uint32_t(uint8_t(image[140])) | uint32_t(uint8_t(image[141])) << 8 |
                          uint32_t(uint8_t(image[142])) << 16 | uint32_t(uint8_t(image[143])) << 24;
    // The last two bytes of the meta group are missing, so the last value is shorter than its
    // header says and no data set follows.
    writeFile(path("meta_cut.dcm"), image.substr(0, 144 + metaLength - 2));
    // Elements out of tag order ahead of a megabyte of pixel data, and an
    // element given twice: read whole, the first of a repeated element kept.
    sh("cd " + dir + " && /usr/bin/python3 -c \"import pydicom\n"
       "d = pydicom.dcmread('image.dcm')\n"
       "d.PixelData = bytes((k * 7) % 253 for k in range(1 << 20))\n"
       "d.save_as('big.dcm')\"");
    std::string big = readFile(path("big.dcm"));
    // The position of (0010,0010) PN. The edits below change bytes inside this element or copy it
    // whole, and leave the rest of the file as it was.
    size_t name = big.find(std::string("\x10\x00\x10\x00PN", 6));
    ASSERT_NE(std::string::npos, name);
    std::string unordered = big;
    // In little endian the second byte of a tag is the high byte of its group, so 10 00 becomes 10
    // FF.
    unordered[name + 1] = '\xFF'; // (ff10,0010): above everything after it
    writeFile(path("unordered.dcm"), unordered);
    // The short header takes 8 bytes, with the value length in bytes 6 and 7. "Doe^John" has 8
    // characters, so nameEnd lies 16 bytes after name.
    size_t nameEnd = name + 8 + (uint8_t(big[name + 6]) | uint8_t(big[name + 7]) << 8);
    std::string second = big.substr(name, nameEnd - name);
    // The new name has the same 8 characters as the old one, so the length field copied along with
    // it still holds.
    second.replace(8, 8, "Roe^Jane");
    // The copy goes directly behind the original. The tags therefore never step backwards, and the
    // repeat is the one irregularity in the file.
    writeFile(path("twice.dcm"), big.substr(0, nameEnd) + second + big.substr(nameEnd));
    // Data sets without preamble and meta group, read in pieces: one with an
    // element declaring 4 GiB ahead of 600 KB, one with an element out of order.
    writeFile(path("bare_huge.dcm"), readFile(path("raw_expl.dcm")) + le16(0x7FE1) + le16(0x10) + "OB" + le16(0) +
                                         le32(0xFFFFFFF0) + std::string(600 * 1024, '\0'));
    sh("cd " + dir + " && dcmconv -F +te big.dcm big_bare.dcm 2>&1");
    std::string bare = readFile(path("big_bare.dcm"));
    // Without preamble and meta group the element sits at another offset than in big.dcm, so it
    // has to be searched for again.
    size_t bareName = bare.find(std::string("\x10\x00\x10\x00PN", 6));
    ASSERT_NE(std::string::npos, bareName);
    bare[bareName + 1] = '\xFF';
    writeFile(path("bare_unordered.dcm"), bare);
    // Options already set for the test run are kept and the two limits are put behind them, since
    // the sanitizer lets a later setting override an earlier one.
    const char *env = getenv("ASAN_OPTIONS");
    // With allocator_may_return_null=0 an allocation over 256 MB ends the process with a report in
    // place of a null pointer. A reader that believed a 4 GiB length would therefore print
    // "Sanitizer" to standard error, which the loop below looks for.
    std::vector<std::string> limited = {
        "env", std::string("ASAN_OPTIONS=") + (env ? env : "") + ":allocator_may_return_null=0:max_allocation_size_mb=256"};
    // The wording depends on the route: this one is expected for files with a preamble, the next
    // one for a data set that has neither preamble nor meta group.
    const char *kRefused = "Error: MC_Open_File failed - unable to read file from media";
    const char *kBareRefused = "Error: Failed to read file. The file is not a valid part 10 dicom file";
    // The keywords are spliced directly behind the quoted file name, so a non-empty entry starts
    // with its own comma.
    struct {
        const char *file, *keywords;
        bool read;
        std::string error; // when not read
    } rows[] = {
        {"deflated.dcm", "", true, ""},
        {"deflated_huge.dcm", "", false, kRefused},
        // DCMTK inflates in pieces of its own: such a set cannot be read in one piece.
        {"deflated_unordered.dcm", "", false, "from media, " + path("deflated_unordered.dcm") +
                                                  ", Data set cannot be read: elements out of order"},
        {"native_huge.dcm", "", false, kRefused},
        {"flooded.dcm", "", false, "from media, " + path("flooded.dcm") +
                                       ", Data set cannot be read: element given twice"},
        {"crowded.dcm", "", false, "from media, " + path("crowded.dcm") +
                                       ", Data set cannot be read: elements out of order"},
        {"pixels_huge.dcm", "", false, kRefused},
        {"pixels_huge.dcm", ", /NO_PIXEL_DATA", true, ""}, // read up to the pixel data: the rest does not matter
        {"meta_cut.dcm", "", false, kRefused},
        {"big.dcm", "", true, ""},
        {"unordered.dcm", "", true, ""},
        {"twice.dcm", "", true, ""},
        {"twice.dcm", ", /NO_PIXEL_DATA", true, ""},
        {"big_bare.dcm", "", true, ""},
        {"bare_huge.dcm", "", false, kBareRefused},
        {"bare_unordered.dcm", "", true, ""},
    };
    for (auto &r : rows) {
        // With NO_PIXEL_DATA set the readers refuse (7fe0,0010), so asking for its length would
        // end the script before its last line.
        bool pixels = !strstr(r.keywords, "NO_PIXEL_DATA");
        // The patient name is asked for last on purpose. In the unordered files (0010,0010) no
        // longer exists and GETVALUE raises an error, which must not keep the ID and the pixel
        // length from being printed first.
        ZolRun run = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path(r.file) + "'" + r.keywords +
                                       ")\nPRINT, o->GETVALUE('0010,0020')" +
                                       (pixels ? "\nPRINT, o->GETVALUELENGTH('7fe0,0010')" : "") +
                                       "\nPRINT, o->GETVALUE('0010,0010')",
                            limited);
        // Checked for every row, also for those that should fail: a refusal has to come from zol's
        // own checks and not from a failed allocation.
        EXPECT_FALSE(has(run.err, "Sanitizer")) << r.file << "\n" << run.err;
        if (r.read) {
            EXPECT_TRUE(has(run.out, "ID0001\n")) << r.file << "\n" << run.out << run.err;
            // The first of a repeated element is kept; one moved out of order keeps its new tag.
            if (std::string(r.file).find("unordered") == std::string::npos) {
                EXPECT_TRUE(has(run.out, "Doe^John\n")) << r.file << "\n" << run.out << run.err;
            } else {
                // The name now sits under (ff10,0010), so finding it at (0010,0010) would mean
                // that the reader had changed the tag back.
                EXPECT_FALSE(has(run.out, "Doe^John")) << r.file;
            }
            EXPECT_FALSE(has(run.out, "Roe^Jane")) << r.file;
            // Files derived from big.dcm hold 1 << 20 = 1048576 bytes of pixels, the others the 64
            // of image.dcm. Among the rows that are read with pixels, deflated.dcm is the one with
            // 64.
            std::string length = std::string(r.file).find("big") != std::string::npos ||
                                         std::string(r.file).find("unordered") != std::string::npos ||
                                         std::string(r.file).find("twice") != std::string::npos
                                     ? "1048576"
                                     : "64";
            if (pixels) {
                // The blank in front and the newline behind make the number match as a whole, so
                // that 64 is not found at the end of a longer number.
                EXPECT_TRUE(has(run.out, " " + length + "\n")) << r.file << "\n" << run.out;
            }
        } else {
            EXPECT_TRUE(has(run.err, r.error)) << run.err;
            EXPECT_FALSE(has(run.out, "Doe^John"));
        }
    }
}

// Only a regular file is read: a device, a FIFO or a directory is refused
// before a byte of it is read; a huge regular file that is not DICOM is
// refused at its first break. zol runs with its memory bounded.
TEST_F(DcmkitFile, OnlyRegularFilesAreReadAndJunkIsRefusedAtItsFirstBreak)
{
    std::string fifo = path("fifo.dcm"), folder = path("folder.dcm"), zeros = path("zeros.dcm"),
                tail = path("tail.dcm"), fresh = path("fresh.dcm"), repeated = path("repeated.dcm");
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    // If the kind of file were checked only after opening it, this test would hang.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::filesystem::create_directories(folder);
    // 1.5 GB of zeros, and a DICOM file followed by as many (sparse: no disk).
    const off_t huge = off_t(1536) << 20;
    std::filesystem::copy_file(path("image.dcm"), tail);
    // Growing a file with truncate fills it with zeros that take no disk blocks, so 1.5 GB costs
    // neither time nor space.
    ASSERT_EQ(0, truncate(tail.c_str(), huge));
    // An element given twice, 8 MB of a private value, then the zeros: the
    // file's size promises nothing of what follows the repeat.
    std::string image = readFile(path("image.dcm"));
    // The same search and arithmetic as in the test above: 8 header bytes plus the length stored
    // in bytes 6 and 7 give the end of the element.
    size_t name = image.find(std::string("\x10\x00\x10\x00PN", 6));
    ASSERT_NE(std::string::npos, name);
    size_t nameEnd = name + 8 + (uint8_t(image[name + 6]) | uint8_t(image[name + 7]) << 8);
    size_t pixels = image.find(std::string("\xE0\x7F\x10\x00OB", 6));
    ASSERT_NE(std::string::npos, pixels);
    // The parts in order are everything through the patient name, the name once more, the rest up
    // to the pixel data, and a private element of 8 MB. Group 7FDF is odd, hence private, and lies
    // just below 7FE0, so the repeated name is the only break in the order. The pixel data itself
    // is left out.
    writeFile(repeated, image.substr(0, nameEnd) + image.substr(name, nameEnd - name) + image.substr(nameEnd, pixels - nameEnd) +
                            le16(0x7FDF) + le16(0x1010) + "OB" + le16(0) + le32(8u << 20) + std::string(8u << 20, '\1'));
    ASSERT_EQ(0, truncate(repeated.c_str(), huge));
    // Creates the file empty, so that truncate has something to extend and every byte of the
    // result is zero.
    writeFile(zeros, "");
    ASSERT_EQ(0, truncate(zeros.c_str(), huge));
    // The trailing blank is part of the message. Rows that also check the name add ", " and the
    // path, which gives a blank on both sides of the words' end and the comma.
    const std::string kNotRegular = "Error: The file is not a regular file (a device, FIFO or directory is not read) ";
    // The first member is the whole argument list of OBJ_NEW with its quotes, so one table covers
    // plain opens, NO_PIXEL_DATA and CLONE.
    struct {
        std::string call, error;
    } rows[] = {
        {"'/dev/zero'", kNotRegular + ", /dev/zero"},
        {"'" + fifo + "'", kNotRegular + ", " + fifo},
        {"'" + folder + "'", kNotRegular + ", " + folder},
        {"'/dev/zero', /NO_PIXEL_DATA", kNotRegular},
        {"'" + fresh + "', CLONE='/dev/zero'", kNotRegular + ", /dev/zero"},
        {"'" + fresh + "', CLONE='" + fifo + "'", kNotRegular},
        {"'" + zeros + "'", "Error: Failed to read file. The file is not a valid part 10 dicom file"},
        {"'" + zeros + "', /NO_PIXEL_DATA", "Error: Failed to read file. The file is not a valid part 10 dicom file"},
        {"'" + tail + "'", "Error: MC_Open_File failed - unable to read file from media"},
        {"'" + fresh + "', CLONE='" + tail + "'", "Error: MC_Open_File failed - unable to read file from media"},
        {"'" + repeated + "'", "Error: MC_Open_File failed - unable to read file from media"},
    };
    for (auto &r : rows) {
        // 512 is well under the 1.5 GB of the large files, so reading one of them whole into
        // memory would fail here.
        ZolRun run = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', " + r.call + ")\nPRINT, 'opened'", memoryBounded(512));
        EXPECT_TRUE(has(run.err, r.error)) << r.call << "\n" << run.err;
        // An error about memory would mean that the refusal came from the bound and not from
        // looking at the file.
        EXPECT_FALSE(has(run.err, "allocate")) << r.call << "\n" << run.err;
        EXPECT_FALSE(has(run.out, "opened")) << r.call;
        EXPECT_EQ(1, run.rc) << r.call << "\n" << run.err; // the statement's error, not a killed process
    }
    // Several rows gave this name as the target of a clone. A refused source must not leave even
    // an empty target behind.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // Read up to its pixel data, the file followed by 1.5 GB of zeros is
    // read no further: what comes after does not matter.
    ZolRun run = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + tail + "', /NO_PIXEL_DATA)\nPRINT, o->GETVALUE('0010,0010')",
                        memoryBounded(512));
    EXPECT_TRUE(has(run.out, "Doe^John\n")) << run.out << run.err;
    // A name is judged as a file unit opens it: "~" is the home directory.
    run = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '~/image.dcm')\nPRINT, o->GETVALUE('0010,0010')",
                 {"env", "HOME=" + dir});
    // HOME points at the test directory, so the name leads to the fixture's image.dcm. A check
    // that took "~" literally would report that the file is missing.
    EXPECT_TRUE(has(run.out, "Doe^John\n")) << run.out << run.err;
}

// Every DICOM file of the Debian packages installed here that pydicom and
// dcmdump read (pydicom's test files and palettes among them, one with an
// element given twice) opens, and its values are pydicom's.
TEST_F(DcmkitFile, DebianFilesReadAsPydicomReadsThem)
{
    // The script has two uses here: "list" prints the files worth comparing, and "compare" later
    // sets pydicom's values against zol's listings.
    const std::string script = std::string(DCMKIT_TEST_SCRIPTS) + "/debian_files.py";
    std::string roots;
    // Which of these folders exist depends on the packages installed, so the missing ones are left
    // out of the search.
    for (const char *r : {"/usr/lib/python3/dist-packages/pydicom/data", "/usr/share/doc", "/usr/share/dcmtk",
                          "/usr/share/dcmtk-data"})
        if (std::filesystem::exists(r))
            roots += std::string(" ") + r;
    std::vector<std::string> files = rawLines(sh("/usr/bin/python3 " + script + " list" + roots + " 2>&1"));
    // Without this an empty list would pass, as there would be nothing to compare.
    ASSERT_FALSE(files.empty());
    // Two are refused for what they are, not for their order: a meta group
    // without a transfer syntax, a sequence whose length reaches 8 bytes past
    // the end of the file (both read by guessing).
    const std::pair<const char *, const char *> refused[] = {
        {"/test_files/meta_missing_tsyntax.dcm", "Invalid or unsupported transfer syntax"},
        {"/dicomdirtests/DICOMDIR-nooffset", "Received data set cannot be parsed"},
    };
    // Eight zol processes at a time, each listing one file.
    std::vector<ZolRun> runs(files.size());
    // Maps each child process to the index of its file. The children end in any order, and this is
    // how a result finds its place in runs.
    std::map<pid_t, size_t> running;
    // Waits for whichever child ends first, takes it off the map and stores its result. Both
    // output files are read after the child has ended, so they are complete. It relies on the
    // children started in this test being the only ones waited for.
    auto reap = [&] {
        int st = 0;
        pid_t pid = wait(&st);
        ASSERT_GT(pid, 0);
        size_t i = running[pid];
        running.erase(pid);
        std::string base = path("listing" + std::to_string(i));
        // A process killed by a signal is given 128 plus the signal number, as a shell would do,
        // so signal 9 appears as 137 and cannot pass for a return code of 0.
        runs[i] = {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), readFile(base + ".txt"),
                   readFile(base + ".err")};
    };
    for (size_t i = 0; i < files.size(); ++i) {
        // The list was captured together with standard error. A line that does not start with a
        // slash is a message from the script, not a path.
        ASSERT_EQ('/', files[i][0]) << files[i];
        // A slot is freed before the next process starts, so there are never more than eight at
        // once.
        if (running.size() == 8)
            reap();
        // The index in the name keeps the listings of processes running side by side apart, and
        // reap rebuilds the same name from it.
        std::string base = path("listing" + std::to_string(i));
        // One line is printed per tag, with fields separated by bars and the value last, so a bar
        // inside a value does not shift the fields in front of it.
        pid_t pid = startZol(*root,
                             "o = OBJ_NEW('ZOLFFNORLUN', '" + files[i] + "')\n"
                             "e = o->ENUMERATETAGS(COUNT=n, /QUIET)\n"
                             "FOR i=0,n-1 DO PRINT, FORMAT='%d|%s|%s|%d|%u|%d|%s', e[i].LEVEL, e[i].TAG, "
                             "e[i].VR, e[i].VALUECOUNT, e[i].LENGTH, e[i].GROUPNUM, e[i].VALUE",
                             memoryBounded(1024), -1, base + ".txt", base + ".err");
        ASSERT_GT(pid, 0);
        running[pid] = i;
    }
    // The loop above reaps only when it needs a slot, so up to eight processes can still be
    // running. Their results have to be in before runs is read.
    while (!running.empty())
        reap();
    // Records that the palette winter.dcm was in the list, so the test notices if the search
    // silently stops finding the palettes.
    bool palette = false;
    std::string manifest;
    size_t compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &f = files[i];
        const ZolRun &r = runs[i];
        palette = palette || f.find("palettes/winter.dcm") != std::string::npos;
        const char *reason = nullptr;
        // Compares the end of the path. The length is tested first, because the subtraction is
        // unsigned and would wrap for a path shorter than the suffix.
        for (auto &x : refused)
            if (f.size() >= strlen(x.first) && f.compare(f.size() - strlen(x.first), std::string::npos, x.first) == 0)
                reason = x.second;
        // A file on this list must fail for exactly the stated reason. It stays out of the
        // manifest, because its listing holds no values to compare.
        if (reason) {
            EXPECT_TRUE(has(r.err, reason)) << f << "\n" << r.err;
            continue;
        }
        EXPECT_EQ("", r.err) << f;
        EXPECT_EQ(0, r.rc) << f;
        // A tab separates the DICOM file from the listing zol made of it, with one pair to a line.
        manifest += f + "\t" + path("listing" + std::to_string(i) + ".txt") + "\n";
        ++compared;
    }
    EXPECT_TRUE(palette);
    writeFile(path("manifest.txt"), manifest);
    std::string report = sh("/usr/bin/python3 " + script + " compare " + path("manifest.txt") + " 2>&1");
    // The report must be this one line. A difference would add text, and a file that the script
    // skipped would lower the count.
    EXPECT_EQ("compared " + std::to_string(compared) + "\n", report);
}

// Each row is a call that must fail before it touches the disk. The rows share one target name, so
// they also depend on each other: a file left by one of them would change the error that the next
// one gets.
TEST_F(DcmkitFile, InitRefusesWhatItCannotDo)
{
    std::string img = path("image.dcm"), fresh = path("fresh.dcm");
    struct Case {
        std::string call;
        std::string message;
    } cases[] = {
        {"'" + fresh + "', CREATE=1", "Error: When creating a new file you must set the SOP_CLASS keyword."},
        {"'" + fresh + "', CREATE=0, SOP_CLASS='CTImageStorage'",
         "Error: When providing the SOP_CLASS keyword you must also supply the Create keyword."},
        {"'" + fresh + "', CLONE='" + img + "', CREATE=0",
         "Error: the clone and create keywords are mutually exclusive."},
        {"'" + img + "', CREATE=1, SOP_CLASS='CTImageStorage'", "Error: File already exists (filename argument)"},
        {"'" + fresh + "', CLONE='" + img + "', /NO_PIXEL_DATA",
         "Error: The Clone and No_Pixel_Data keywords are exclusive."},
        {"'" + fresh + "', CREATE=1, SOP_CLASS='CTImageStorage', /NO_PIXEL_DATA",
         "Error: The Create and No_Pixel_Data keywords are exclusive."},
        {"12", "Error: The filename argument must be a parameter."},
        {"'" + fresh + "'", "Error: Unable to locate file (filename argument) , " + fresh},
        {"'" + fresh + "', CLONE='" + path("none.dcm") + "'", "Error: Unable to locate file (CLONE keyword)"},
        {"'" + fresh + "', CREATE=1, SOP_CLASS='NoSuchService'", "Error: Failed to create file - "},
    };
    for (const Case &c : cases) {
        ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', " + c.call + ")\nPRINT, 'made'");
        EXPECT_TRUE(has(r.err, c.message)) << c.call << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "made")) << c.call;
        // Confirms that the refusal created nothing, which keeps the target name free for the
        // following rows.
        EXPECT_FALSE(std::filesystem::exists(fresh)) << c.call;
    }
    // A mode-0 object is never written.
    std::string before = readFile(img);
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + img + "')\no->COMMIT");
    // An object opened without CREATE or CLONE belongs to its input file. COMMIT must name that
    // file in the error, and the bytes read before the call are compared with those on disk
    // afterwards.
    EXPECT_TRUE(has(r.err, "Error: Can not overwrite the original input file., " + img)) << r.err;
    EXPECT_EQ(before, readFile(img));

    // A data set without preamble or SOP Instance UID: INIT fails after the
    // toolkit file exists, and CLEANUP frees it (ASan sees no leak).
    writeFile(path("no_uid.dump"), "(0008,0016) UI =CTImageStorage\n(0010,0010) PN [Nobody^Here]\n"
                                   "(0010,0020) LO [A patient identifier long enough for a file]\n"
                                   "(0010,4000) LT [Comments that make the data set longer than 132 bytes.]\n");
    // -F writes the data set without preamble and meta header, so no instance UID can be taken
    // from a header either.
    sh("cd " + dir + " && dump2dcm -F +te no_uid.dump no_uid.dcm 2>&1");
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path("no_uid.dcm") + "')\nPRINT, 'made'");
    EXPECT_TRUE(has(r.err, "Error: Unable to get SOP instance UID ")) << r.err;
    EXPECT_FALSE(has(r.out, "made"));
}

TEST_F(DcmkitFile, CreatedAndClonedFilesReadBackAsWritten)
{
    std::string made = path("made.dcm"), clone = path("clone.dcm");
    // The second COMMIT finds the file that the first one wrote and must replace it. "done" is
    // printed last, so it proves that every statement before it succeeded.
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + made + "', CREATE=1, SOP_CLASS='CTImageStorage')\n"
                             "o->COMMIT\n"
                             "o->COMMIT\n"
                             "k = OBJ_NEW('ZOLFFNORLUN', '" + clone + "', CLONE='" + path("image.dcm") + "')\n"
                             "k->COMMIT\nPRINT, 'done'");
    ASSERT_TRUE(has(r.out, "done")) << r.err;
    // sed keeps what stands between the brackets of dcmdump's line. The newline stays, which is
    // why the result can be compared directly with pydicom's output.
    std::string classUid = sh("dcmdump -q +P 0002,0012 " + made + " | sed 's/.*\\[\\(.*\\)\\].*/\\1/'");
    std::string version = sh("dcmdump -q +P 0002,0013 " + made + " | sed 's/.*\\[\\(.*\\)\\].*/\\1/'");
    EXPECT_EQ("1.2.840.10008.5.1.4.1.1.2\n", pydicom(made, "d.SOPClassUID"));
    EXPECT_EQ("True\n", pydicom(made, "d.file_meta.MediaStorageSOPInstanceUID == d.SOPInstanceUID"));
    EXPECT_EQ("1.2.840.10008.1.2.1\n", pydicom(made, "d.file_meta.TransferSyntaxUID"));
    EXPECT_EQ("DCMKIT\n", pydicom(made, "d.file_meta.SourceApplicationEntityTitle"));
    EXPECT_EQ(classUid, pydicom(made, "d.file_meta.ImplementationClassUID"));
    EXPECT_EQ(version, pydicom(made, "d.file_meta.ImplementationVersionName"));
    EXPECT_TRUE(has(pydicom(made, "d.SOPInstanceUID"), "2.25."));
    struct stat st{};
    ASSERT_EQ(0, stat(made.c_str(), &st));
    // The mask removes the bits for the file type and leaves the permissions. The group and others
    // must be able to read the committed file, which would fail if it kept the narrow mode typical
    // of a temporary file.
    EXPECT_EQ(0644u, st.st_mode & 0777);

    // The clone: a new instance UID in both places; everything else as in the source.
    std::string uid = pydicom(clone, "d.SOPInstanceUID");
    // rfind with position 0 can match only at the start, so this says that the UID begins with
    // "2.25.", the root for UIDs made from a UUID.
    EXPECT_EQ(0u, uid.rfind("2.25.", 0)) << uid;
    EXPECT_EQ(uid, pydicom(clone, "d.file_meta.MediaStorageSOPInstanceUID"));
    // Drops the lines that a clone may change: the length of the meta group, the instance UID in
    // header and data set, the implementation's UID and version, and the source application title.
    // What is left has to agree line for line.
    auto kept = [&](const std::string &file) {
        std::vector<std::string> out;
        for (const std::string &l : dump(file, "-M"))
            if (!has(l, "(0002,0000)") && !has(l, "(0002,0003)") && !has(l, "(0002,0012)") &&
                !has(l, "(0002,0013)") && !has(l, "(0002,0016)") && !has(l, "(0008,0018)"))
                out.push_back(l);
        return out;
    };
    std::vector<std::string> a = kept(path("image.dcm"));
    // Two empty lists would be equal, for instance if dcmdump could read neither file. The lower
    // bound rules that out.
    EXPECT_GT(a.size(), 20u);
    EXPECT_EQ(a, kept(clone));
    EXPECT_EQ("DCMKIT\n", pydicom(clone, "d.file_meta.SourceApplicationEntityTitle"));
}

TEST_F(DcmkitFile, AFailedCommitLeavesNoFileBehind)
{
    // A clone larger than the file size limit; the limit's signal ignored, so
    // the write fails instead of ending the program.
    std::string big;
    // Makes 4096 pixel bytes. The file is then larger than the 1 KiB that ulimit -f 1 allows in
    // bash, so the write has to break off partway.
    for (int i = 0; i < 4096; ++i)
        big += (i ? "\\" : "") + std::to_string(i % 256);
    writeFile(path("big.dump"), std::string(kImage) + "(7fe0,0010) OB " + big + "\n");
    sh("cd " + dir + " && dump2dcm big.dump big.dcm 2>&1");
    std::string target = path("target.dcm");
    // bash ignores the signal, sets the limit and then replaces itself with zol, whose path
    // arrives as $0 and whose arguments arrive as $@. An ignored signal stays ignored across exec,
    // so zol sees a failed write instead of being killed.
    ZolRun r = runZol(*root, "k = OBJ_NEW('ZOLFFNORLUN', '" + target + "', CLONE='" + path("big.dcm") + "')\n"
                             "k->COMMIT\nPRINT, 'written'",
                      {"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""});
    EXPECT_TRUE(has(r.err, "Error: Failed to write file")) << r.err;
    EXPECT_FALSE(has(r.out, "written"));
    EXPECT_FALSE(std::filesystem::exists(target));
    // The target can be absent while a partly written temporary file is still there, so the
    // directory is searched for names containing ".target.dcm." as well.
    for (auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".target.dcm.")) << e.path();

    // Committed twice: the second commit reads the written file and writes it again.
    r = runZol(*root, "k = OBJ_NEW('ZOLFFNORLUN', '" + target + "', CLONE='" + path("big.dcm") + "')\n"
                      "k->COMMIT\nk->COMMIT\nPRINT, 'twice'");
    EXPECT_TRUE(has(r.out, "twice")) << r.err;
    // Comparing every byte in hexadecimal shows that reading the file back for the second COMMIT
    // did not alter or shorten the pixels.
    EXPECT_EQ(pydicom(path("big.dcm"), "d.PixelData.hex()"), pydicom(target, "d.PixelData.hex()"));
    for (auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".target.dcm.")) << e.path();
}

// A write that fails for a reason the user can mend (a missing folder, a
// folder that is a file, a folder where the file goes, a full file system) changes nothing on disk and
// keeps the object with its edits: once the cause is mended, COMMIT writes them.
TEST_F(DcmkitFile, AFailedWriteKeepsTheObjectForTheNextCommit)
{
    // 64 KiB of pixels: more than the file size limit of the full case.
    std::string pixels;
    // Gives 256 x 256 = 65536 values. The step of 7 modulo 251 does not repeat in line with the
    // rows, so a shifted or cut image gets another digest.
    for (int i = 0; i < 256 * 256; ++i)
        pixels += (i ? "\\" : "") + std::to_string((i * 7) % 251);
    std::string image = kImage;
    // The first 15 characters of each line, such as "(0028,0010) US ", are kept and the 8 is
    // replaced by 256. The two dimensions then agree with the number of pixels, which the JPEG
    // cases need for encoding.
    for (const char *dim : {"(0028,0010) US 8\n", "(0028,0011) US 8\n"})
        image.replace(image.find(dim), strlen(dim), std::string(dim, 15) + "256\n");
    writeFile(path("wide.dump"), image + "(7fe0,0010) OB " + pixels + "\n");
    // The pixel line is far longer than dump2dcm accepts by default. A value takes at most four
    // characters with its separator, so 65536 of them stay below 262,144 and fit in 400,000.
    sh("cd " + dir + " && dump2dcm --line 400000 wide.dump wide.dcm 2>&1");
    const std::string source = path("wide.dcm");
    // Stops here if the source was cut short while it was made; the rows below would otherwise
    // fail for a reason that has nothing to do with them.
    ASSERT_EQ("65536\n", pydicom(source, "len(d.PixelData)"));
    // Evaluated as one tuple, which prints name, syntax, header agreement and pixel digest on a
    // single line separated by blanks.
    const char *kRead = "d.PatientName, d.file_meta.TransferSyntaxUID, "
                        "d.file_meta.MediaStorageSOPInstanceUID == d.SOPInstanceUID, "
                        "__import__('hashlib').sha1(d.PixelData).hexdigest()";
    // A SHA-1 digest is 40 hexadecimal digits. Taking just those removes the newline, so more text
    // can be put behind it.
    const std::string pixelsDigest = pydicom(source, "__import__('hashlib').sha1(d.PixelData).hexdigest()").substr(0, 40);

    // The five ways to make a write fail. Each has its own preparation before zol starts or while
    // it runs, and its own repair in whileWaiting, so a new cause needs an entry in both places.
    enum Cause { MissingFolder, FolderIsAFile, TargetIsAFolder, TargetIsAFifo, FullFileSystem };
    // COMMIT and CHANGETRANSFERSYNTAX both write the file, so each cause is tried through both.
    // The syntaxes include uncompressed ones and JPEG lossless, where encoding comes before the
    // write and its failure could be mistaken for the cause.
    struct {
        Cause cause;
        const char *op;
    } rows[] = {
        {MissingFolder, "k->COMMIT"},
        {MissingFolder, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2'"},
        {MissingFolder, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.70'"},
        {FolderIsAFile, "k->COMMIT"},
        {FolderIsAFile, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.70'"},
        {TargetIsAFolder, "k->COMMIT"},
        {TargetIsAFolder, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.2'"},
        {TargetIsAFolder, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.70'"},
        {TargetIsAFifo, "k->COMMIT"},
        {TargetIsAFifo, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2'"},
        {FullFileSystem, "k->COMMIT"},
        {FullFileSystem, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.70'"},
        {FullFileSystem, "k->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.1'"},
    };
    int n = 0;
    for (const auto &row : rows) {
        const std::string what = std::to_string(row.cause) + " " + row.op;
        const std::string folder = path("case" + std::to_string(++n));
        // The marker and go names are the two halves of a handshake: zol makes the marker after
        // the failed call, and the test makes the other after mending the cause. They lie beside
        // the folder and not in it, so they do not disturb the listings of its contents.
        const std::string target = folder + "/e.dcm", marker = folder + ".failed", go = folder + ".go";
        // A plain file takes the place of the parent folder, so no path below it can be created.
        if (row.cause == FolderIsAFile)
            writeFile(folder, "not a folder");
        // In these cases the folder must exist from the start, because the failure should come
        // from the limit or from the target itself. For TargetIsAFolder the script's FILE_MKDIR
        // makes the parent too.
        if (row.cause == FullFileSystem || row.cause == TargetIsAFifo)
            std::filesystem::create_directories(folder);
        // A second handshake, used for the FIFO alone: zol says that the clone is loaded, then
        // waits until the FIFO has been made.
        const std::string pre = folder + ".cloned", preGo = folder + ".fifo";
        bool fifoMade = false, fifoKept = false;
        std::vector<std::string> prefix;
        // With -S only the soft limit is lowered. The hard limit stays as it was, which lets the
        // test raise the soft one again while zol is running. Four units are 4096 bytes, far less
        // than the 65536 of the pixels.
        if (row.cause == FullFileSystem) // 4 KiB at most per file; the limit's signal ignored
            prefix = {"bash", "-c", "trap '' XFSZ; ulimit -S -f 4; exec \"$0\" \"$@\""};
        std::vector<std::string> leftBehind;
        // Runs in the test process while zol waits in its script. The order counts: see the
        // failure, look at the disk, mend the cause, and only then let zol go on.
        auto whileWaiting = [&](pid_t zol) {
            if (row.cause == TargetIsAFifo) { // made once the clone is loaded (CLONE refuses an existing name)
                // 600 rounds of 50 ms make at most 30 seconds, so a zol that died early does not
                // hold the test up for ever.
                for (int i = 0; i < 600 && !std::filesystem::exists(pre); ++i)
                    usleep(50000);
                // The outcome is stored and checked after zol has ended. An assertion that
                // returned from here would leave zol waiting for a file that never comes.
                fifoMade = mkfifo(target.c_str(), 0600) == 0;
                writeFile(preGo, "");
            }
            // The marker appears whether the call failed or not, because EXECUTE gives control
            // back to the script. The error text is checked once the run is over.
            for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i)
                usleep(50000);
            // Nothing of the failed write is on disk.
            if (std::filesystem::is_directory(folder))
                for (auto &e : std::filesystem::directory_iterator(folder))
                    if (!((row.cause == TargetIsAFolder || row.cause == TargetIsAFifo) && e.path() == target))
                        leftBehind.push_back(e.path().filename().string());
            // Has to be read before the removal below. It shows that the failed write did not
            // replace the FIFO with a regular file.
            fifoKept = std::filesystem::is_fifo(target);
            if (row.cause == TargetIsAFolder || row.cause == TargetIsAFifo)
                std::filesystem::remove(target);
            if (row.cause == FolderIsAFile)
                std::filesystem::remove(folder);
            // Does nothing where the folder already exists, and makes the missing one where it
            // does not. After a FolderIsAFile case it works because the plain file has just been
            // removed.
            if (row.cause != FullFileSystem)
                std::filesystem::create_directories(folder);
            rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            // Lifts the limit of the running zol from outside, which stands in for a full disk on
            // which space has been freed.
            if (row.cause == FullFileSystem)
                prlimit(zol, RLIMIT_FSIZE, &unlimited, nullptr);
            // Comes last, since zol commits as soon as it sees this file and the cause must be
            // mended by then.
            writeFile(go, "");
        };
        // The edit is made before the failing call, so it exists only in memory. EXECUTE catches
        // the error and lets the script continue; the name is then printed from the same object
        // and a plain COMMIT writes it.
        ZolRun r = runZol(*root,
                          "k = OBJ_NEW('ZOLFFNORLUN', '" + target + "', CLONE='" + source + "')\n"
                          "k->SETVALUE, '0010,0010', 'PN', 'Edited^ByUser'\n" +
                              (row.cause == TargetIsAFolder ? "FILE_MKDIR, '" + target + "'\n" : std::string()) +
                              (row.cause == TargetIsAFifo ? "FILE_MKDIR, '" + pre + "'\nWHILE ~FILE_TEST('" + preGo +
                                                                "') DO WAIT, 0.05\n"
                                                          : std::string()) +
                          "ok = EXECUTE(\"" + row.op + "\")\n"
                              "FILE_MKDIR, '" + marker + "'\n"
                              "WHILE ~FILE_TEST('" + go + "') DO WAIT, 0.05\n"
                              "PRINT, 'NAME=' + k->GETVALUE('0010,0010')\n"
                              "k->COMMIT\n"
                              "PRINT, 'COMMITTED'",
                          prefix, -1, whileWaiting);
        EXPECT_TRUE(has(r.err, "Error: Failed to write file")) << what << "\n" << r.err;
        // The text is taken from strerror, so the check follows the C library's wording. It
        // ensures that the JPEG row reports the folder and does not blame the encoder.
        if (row.cause == TargetIsAFolder) { // the reason, not an encoding failure
            EXPECT_TRUE(has(r.err, strerror(EISDIR))) << what << "\n" << r.err;
        }
        if (row.cause == TargetIsAFifo) { // refused before writing, the FIFO left in place
            EXPECT_TRUE(has(r.err, "not a regular file")) << what << "\n" << r.err;
            EXPECT_TRUE(fifoMade && fifoKept) << what;
        }
        // Collected before the repair, so a temporary file that a later successful COMMIT would
        // clean up still counts.
        EXPECT_EQ(std::vector<std::string>{}, leftBehind) << what;
        EXPECT_TRUE(has(r.out, "NAME=Edited^ByUser")) << what << "\n" << r.out << r.err;
        // Fatal, because the checks below read the target, and without the second COMMIT there is
        // none.
        ASSERT_TRUE(has(r.out, "COMMITTED")) << what << "\n" << r.err;
        EXPECT_EQ(0, r.rc) << what;
        // The object as it was before the failed call, with its edit.
        EXPECT_EQ("Edited^ByUser 1.2.840.10008.1.2.1 True " + pixelsDigest + "\n", pydicom(target, kRead)) << what;
        EXPECT_TRUE(has(sh("dcmdump -q +P 0010,0010 " + target), "[Edited^ByUser]")) << what;
        std::vector<std::string> files;
        for (auto &e : std::filesystem::directory_iterator(folder))
            files.push_back(e.path().filename().string());
        // After the successful COMMIT the folder must hold the target alone, so neither attempt
        // has left a temporary file.
        EXPECT_EQ(std::vector<std::string>{"e.dcm"}, files) << what;
    }
}

} // namespace

// Values of every VR family, from a file dump2dcm made: GETVALUE's type and
// values, GETVR, GETVALUECOUNT, GETVALUELENGTH, QUERYVALUE, GETDESCRIPTION.
TEST_F(DcmkitFile, ValuesAreRead)
{
    // DCMKIT_FIXTURES is a string literal that the compiler joins with its neighbours, which is
    // why no plus sign stands around it.
    sh("cd " + dir + " && dump2dcm " DCMKIT_FIXTURES "/values.dump values.dcm 2>&1");
    struct Case {
        const char *tag;
        const char *vr;
        // By the rows, 7 goes with the text VRs, 1 with bytes, 2 with SS and 12 with US. IS and DS
        // also give 7: their values come back as the text in the file and not as numbers.
        int type;        // of GETVALUE's result
        unsigned count;  // GETVALUECOUNT and GETVALUE's COUNT
        // Counts the characters of the values without separators or padding: ORIGINAL, PRIMARY and
        // AXIAL give 8 + 7 + 5 = 20, and 0.5 with 0.25 gives 3 + 4 = 7.
        unsigned length; // GETVALUELENGTH without VALUEINDEX
        // The line that PRINT gives for the whole array. An AT value appears as one number, group
        // times 65536 plus element: (0054,0010) is 0x00540010, or 5505040.
        const char *values;
    } cases[] = {
        {"0008,0008", "CS", 7, 3, 20, "ORIGINAL PRIMARY AXIAL"},
        {"0010,0010", "PN", 7, 1, 8, "Doe^John"},
        {"0008,0018", "UI", 7, 1, 29, "1.2.826.0.1.3680043.2.1143.79"},
        {"0018,1310", "US", 12, 4, 8, "0 256 65535 1"},
        {"0018,6020", "SL", 3, 1, 4, "-70000"},
        {"0018,9089", "FD", 5, 3, 24, "0.5 -0.25 1e+10"},
        {"0018,9219", "SS", 2, 1, 2, "-3"},
        {"0020,0013", "IS", 7, 1, 1, "7"},
        {"0028,0009", "AT", 13, 2, 8, "5505040 1577059"},
        {"0028,0030", "DS", 7, 2, 7, "0.5 0.25"},
        {"0028,1201", "OW", 2, 3, 6, "1 2 -1"},
        {"0042,0011", "OB", 1, 6, 6, "1 2 3 4 5 6"},
        {"0066,0016", "OF", 4, 2, 8, "1.5 -2.25"},
        {"0070,0022", "FL", 4, 2, 8, "1.5 2.5"},
        {"0028,9001", "UL", 13, 1, 4, "4000000000"},
        {"0009,1001", "UN", 1, 4, 4, "1 2 3 4"},
    };
    std::string script = "o = OBJ_NEW('ZOLFFNORLUN', '" + path("values.dcm") + "')\n";
    for (const Case &c : cases) {
        std::string t = std::string("'") + c.tag + "'";
        script += "v = o->GETVALUE(" + t + ", COUNT=c)\n"
                  "PRINT, '" + c.tag + "', ' ', o->GETVR(" + t + "), SIZE(v, /TYPE), c, o->GETVALUECOUNT(" + t +
                  "), o->GETVALUELENGTH(" + t + ")\nPRINT, v\n";
    }
    ZolRun r = runZol(*root, script);
    std::vector<std::string> lines = splitLines(r.out);
    // Sixteen cases make 32 lines. An error partway would leave fewer, and the loop below would
    // then read past the end.
    ASSERT_EQ(2 * (sizeof cases / sizeof cases[0]), lines.size()) << r.out << r.err;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        char head[128];
        // For OB, OW, OF and UN GETVALUECOUNT is 1, as the whole block is one value in DICOM,
        // while GETVALUE's COUNT gives the number of array elements. The OB case has COUNT 6 and
        // GETVALUECOUNT 1.
        unsigned valueCount = strcmp(c.vr, "OB") == 0 || strcmp(c.vr, "OW") == 0 || strcmp(c.vr, "OF") == 0 ||
                                      strcmp(c.vr, "UN") == 0
                                  ? 1
                                  : c.count;
        snprintf(head, sizeof head, "%s %s %d %u %u %u", c.tag, c.vr, c.type, c.count, valueCount, c.length);
        EXPECT_EQ(head, lines[2 * i]);
        EXPECT_EQ(c.values, lines[2 * i + 1]) << c.tag;
    }
}

// Sequences three levels deep, QUERYVALUE's states and names, lengths by
// index, descriptions, and the refusals of the readers.
TEST_F(DcmkitFile, ValueEdgeCases)
{
    sh("cd " + dir + " && dump2dcm " DCMKIT_FIXTURES "/values.dump values.dcm 2>&1");
    std::string open = "o = OBJ_NEW('ZOLFFNORLUN', '" + path("values.dcm") + "')\n";
    // Each PRINT makes one entry of the list below. The first lines go down through the items: s
    // holds two identifiers, d is found inside the first, and the text is read from d. Asking for
    // that text without SEQID gives 0, since a search at the top level does not look into items.
    ZolRun r = runZol(*root, open +
                                 "s = o->GETVALUE('0008,1140', COUNT=c)\nPRINT, SIZE(s, /TYPE), c\n"
                                 "PRINT, o->GETVALUE('0008,1150', SEQID=s[0]), ' ', o->GETVALUE('0008,1150', SEQID=s[1])\n"
                                 "d = o->GETVALUE('0040,A730', SEQID=s[0])\nPRINT, o->GETVALUE('0040,A160', SEQID=d)\n"
                                 "PRINT, o->GETVR('0040,A160', SEQID=d), o->QUERYVALUE('0040,A160', SEQID=d)\n"
                                 "PRINT, o->QUERYVALUE('0040,A160'), o->QUERYVALUE('0008,1150')\n"
                                 "PRINT, o->GETVALUELENGTH('0008,1140'), o->GETVALUELENGTH('0008,1140', VALUEINDEX=2)\n"
                                 "PRINT, o->GETVALUE('0008,1140') EQ s\n"
                                 "PRINT, o->QUERYVALUE('0010,0010'), o->QUERYVALUE('0010,0030'), o->QUERYVALUE('0010,0040')\n"
                                 "PRINT, o->QUERYVALUE('Rows'), o->QUERYVALUE('rows', SEQID=s[0]), "
                                 "o->QUERYVALUE('SOP_CLASS_UID', SEQID=s[0]), o->QUERYVALUE('filename')\n"
                                 "n = 'Modality'\nq = o->QUERYVALUE(n)\nPRINT, n\n"
                                 "PRINT, o->GETVALUECOUNT('0010,0030'), o->GETVALUELENGTH('0010,0030')\n"
                                 "PRINT, o->GETVALUELENGTH('0008,0008', VALUEINDEX=2), o->GETVALUELENGTH('0028,0030')\n"
                                 "PRINT, o->GETDESCRIPTION('0010,0010'), ' ', o->GETDESCRIPTION('7FE0,0010')\n"
                                 "PRINT, o->GETVALUE('0010.0010'), ' ', o->GETVALUE('0002,0010')");
    // QUERYVALUE gives 2 for an element with a value, 1 for one that is present but empty and 0
    // for one that is absent, hence "2 1 0". VALUEINDEX counts from 1, so index 2 of the image
    // type is PRIMARY with its 7 characters. "Modality" shows that the variable passed to
    // QUERYVALUE was not changed.
    std::vector<std::string> want = {
        "3 2",
        "1.2.3.4 1.2.3.5",
        "deep text",
        "UT 2",
        "0 0",
        "58 16",
        "1 1",
        "2 1 0",
        "0 0 2 2",
        "Modality",
        "0 0",
        "7 7",
        "PatientName PixelData",
        "Doe^John 1.2.840.10008.1.2.1",
    };
    EXPECT_EQ(want, splitLines(r.out)) << r.err;

    // Errors that must reach the script. They include tags of 8 and 10 characters on either side
    // of the required 9, an index one past the last value, and an identifier that belongs to no
    // item.
    struct Bad {
        std::string call;
        std::string message;
    } bad[] = {
        {"o->GETVALUE('0010,0030')", "Error: Dicom Tag is present but does not have a value (tag/err), 0010,0030"},
        {"o->GETVALUE('0010,0040')", "Error: Dicom Tag is not in dicom file (tag/err), 0010,0040"},
        {"o->GETVALUE('0010,001')", "Error: Invalid DicomTag param...must be a string with exactly 9 chars."},
        {"o->GETVR('0010,00100')", "Error: Invalid DicomTag param...must be a string with exactly 9 chars."},
        {"o->GETVALUECOUNT(10)", "Error: Invalid DicomTag param...must be a string with exactly 9 chars."},
        {"o->GETVALUE(['0010,0010', '0010,0020'])", "must be a scalar"},
        {"o->GETVALUE('0000,0000')", "Error: Failed to interpret DicomTag arg , 0000,0000"},
        {"o->GETVALUELENGTH('0008,0008', VALUEINDEX=4)",
         "Error: Failed - value index greater than value count in tag , 0008,0008"},
        {"o->QUERYVALUE('nopixel')", "Error: Invalid property name passed into QueryValue , nopixel"},
        {"o->QUERYVALUE('FFFE,E000')", "Error: Invalid property name passed into QueryValue , FFFE,E000"},
        {"o->GETDESCRIPTION('0011,1111')", "Error: Failed to get description for tag (tag/err) , 0011,1111"},
        {"o->GETDESCRIPTION('0010,0010', SEQID=1)", "SEQID"},
        {"o->GETVR('0010,0010', SEQID=12345)", "Error: Failed to get value representation for , 0010,0010"},
    };
    for (const Bad &b : bad) {
        // Every call runs in a process of its own, because the first error ends the script and
        // would hide the rest.
        r = runZol(*root, open + "x = " + b.call + "\nPRINT, 'returned'");
        EXPECT_TRUE(has(r.err, b.message)) << b.call << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "returned")) << b.call;
    }
}

// With NO_PIXEL_DATA the readers refuse the pixel data; GETDESCRIPTION answers.
TEST_F(DcmkitFile, NoPixelDataRefusesPixelValues)
{
    std::string open = "o = OBJ_NEW('ZOLFFNORLUN', '" + path("image.dcm") + "', /NO_PIXEL_DATA)\n";
    // The same refusal is expected from five methods, so a new reader of element values belongs in
    // this list too.
    for (const char *m : {"GETVALUE", "QUERYVALUE", "GETVR", "GETVALUELENGTH", "GETVALUECOUNT"}) {
        ZolRun r = runZol(*root, open + "x = o->" + m + "('7FE0,0010')\nPRINT, 'returned'");
        EXPECT_TRUE(has(r.err, "Error: File was opened with the NO_PIXEL_DATA keyword set so the pixel data is not "
                               "accessible. (file), " + path("image.dcm")))
            << m << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "returned")) << m;
    }
    // The description comes from the tag and needs no pixel data, and elements in front of the
    // pixels, such as Rows, can still be read.
    ZolRun r = runZol(*root, open + "PRINT, o->GETDESCRIPTION('7FE0,0010'), ' ', o->GETVALUE('0028,0010')");
    EXPECT_EQ(std::vector<std::string>{"PixelData 8"}, splitLines(r.out)) << r.err;
    // Without it the pixel data reads: 64 bytes (the dump gives them in hexadecimal).
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path("image.dcm") + "')\nv = o->GETVALUE('7FE0,0010', COUNT=c)"
                      "\nPRINT, c, v[63]");
    EXPECT_EQ(std::vector<std::string>{"64 137"}, splitLines(r.out)) << r.err;
}

// Values of every family set on a created file, sequences three levels deep,
// committed, read back by dcmdump and by GETVALUE after reloading.
TEST_F(DcmkitFile, ValuesAreWrittenAndReadBack)
{
    std::string f = path("made.dcm");
    // ADDSEQUENCE starts a sequence and returns the identifier of its first item; ADDGROUP adds
    // one more item, or makes the sequence if there is none, as for (0008,1115). Passing s, then
    // d, as PARENTSEQID gives the three levels.
    ZolRun r = runZol(*root,
                      "o = OBJ_NEW('ZOLFFNORLUN', '" + f + "', CREATE=1, SOP_CLASS='CTImageStorage')\n"
                      "o->SETVALUE, '0008,0008', 'CS', ['ORIGINAL', 'PRIMARY']\n"
                      "o->SETVALUE, '0010,0010', 'PN', 'Doe^Jane'\n"
                      "o->SETVALUE, '0010,4000', 'LT', '  a'\n"
                      "o->SETVALUE, '0020,0013', 'IS', 5\n"
                      "o->SETVALUE, '0028,0030', 'DS', [0.5D, 0.25D]\n"
                      "o->SETVALUE, '0018,1310', 'US', [1, 2, 65535]\n"
                      "o->SETVALUE, '0018,9219', 'SS', -3\n"
                      "o->SETVALUE, '0018,6020', 'SL', -70000L\n"
                      "o->SETVALUE, '0028,9001', 'UL', 4000000000UL\n"
                      "o->SETVALUE, '0028,0009', 'AT', 5505040UL\n"
                      "o->SETVALUE, '0070,0022', 'FL', [1.5, 2.5]\n"
                      "o->SETVALUE, '0018,9089', 'FD', [0.5D, -0.25D, 1D10]\n"
                      "o->SETVALUE, '0042,0011', 'OB', BYTE([1, 2, 3, 4, 5])\n"
                      "o->SETVALUE, '0028,1201', 'OW', BYTE([7, 8, 9])\n"
                      "o->SETVALUE, '0066,0016', 'OF', [1.5, -2.25]\n"
                      "o->SETVALUE, '0010,0030', 'DA', '20000101'\n"
                      "o->SETVALUE, '0010,0030', /CLEAR\n"
                      "o->SETVALUE, '0010,0040', 'CS', 'F'\n"
                      "o->SETVALUE, '0010,0040', /REMOVE\n"
                      "s = o->ADDSEQUENCE('0008,1140')\n"
                      "g = o->ADDGROUP('0008,1140')\n"
                      "o->SETVALUE, '0008,1150', 'UI', '1.2.3.4', SEQID=s\n"
                      "o->SETVALUE, '0008,1150', 'UI', '1.2.3.5', SEQID=g\n"
                      "d = o->ADDSEQUENCE('0040,A730', PARENTSEQID=s)\n"
                      "e = o->ADDSEQUENCE('0040,A730', PARENTSEQID=d)\n"
                      "o->SETVALUE, '0040,A160', 'UT', 'deepest', SEQID=e\n"
                      "h = o->ADDGROUP('0008,1115')\n"
                      "PRINT, SIZE(s, /TYPE), o->GETVALUE('0008,1140') EQ [s, g]\n"
                      "PRINT, o->QUERYVALUE('0010,0000'), o->QUERYVALUE('0008,0000', SEQID=s)\n"
                      "o->COMMIT\nPRINT, o->QUERYVALUE('0010,0000')");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_FALSE(has(r.err, "Sanitizer")) << r.err;
    // The "3 1 1" line shows identifiers of type 3 that GETVALUE returns in the order they were
    // made. The group length (0010,0000) is present but empty before COMMIT and has a value
    // afterwards, so its state goes from 1 to 2; in the item there is none.
    EXPECT_EQ((std::vector<std::string>{"3 1 1", "1 0", "2"}), splitLines(r.out)) << r.err;
    std::string dumped = sh("dcmdump -q '" + f + "' 2>&1");
    // The five OB bytes are followed by 00 because a value must have an even length. The three
    // bytes given for OW become three 16-bit words. The number 5505040 comes out as the tag
    // (0054,0010). Both /CLEAR and /REMOVE are expected to leave an element without a value here.
    for (const char *line : {"(0008,0008) CS [ORIGINAL\\PRIMARY]", "(0010,0010) PN [Doe^Jane]", "(0010,4000) LT [  a]",
                             "(0020,0013) IS [5]", "(0028,0030) DS [0.5\\0.25]", "(0018,1310) US 1\\2\\65535",
                             "(0018,9219) SS -3", "(0018,6020) SL -70000", "(0028,9001) UL 4000000000",
                             "(0028,0009) AT (0054,0010)", "(0070,0022) FL 1.5\\2.5",
                             "(0018,9089) FD 0.5\\-0.25\\10000000000", "(0042,0011) OB 01\\02\\03\\04\\05\\00",
                             "(0028,1201) OW 0007\\0008\\0009", "(0066,0016) OF 1.5\\-2.25",
                             "(0010,0030) DA (no value available)", "(0010,0040) CS (no value available)",
                             "(0040,a160) UT [deepest]", "(0008,1150) UI [1.2.3.5]",
                             "(0008,1115) SQ (Sequence with explicit length #=1)"})
        EXPECT_TRUE(has(dumped, line)) << line << "\n" << dumped;
    // Group lengths only at the top level.
    EXPECT_TRUE(has(dumped, "(0010,0000) UL")) << dumped;
    // dcmdump indents the elements of an item, so grep looks for this tag with blanks in front. A
    // match would be a group length inside a sequence.
    EXPECT_FALSE(has(sh("dcmdump -q '" + f + "' 2>&1 | grep '^    (0008,0000)\\|^  (0008,0000)'"), "0008,0000"));
    EXPECT_EQ("Doe^Jane\n", pydicom(f, "d.PatientName"));
    EXPECT_EQ("deepest\n", pydicom(f, "d.ReferencedImageSequence[0].ContentSequence[0].ContentSequence[0].TextValue"));

    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + f + "')\n"
                      "s = o->GETVALUE('0008,1140')\nd = o->GETVALUE('0040,A730', SEQID=s[0])\n"
                      "e = o->GETVALUE('0040,A730', SEQID=d)\nPRINT, o->GETVALUE('0040,A160', SEQID=e)\n"
                      "PRINT, o->GETVALUE('0042,0011', COUNT=c), c\nPRINT, o->GETVALUE('0028,1201')\n"
                      "PRINT, o->GETVALUE('0028,0009'), o->GETVALUE('0018,1310')\n"
                      "PRINT, o->QUERYVALUE('0010,0030'), o->QUERYVALUE('0010,0040')");
    // After reloading, the padding byte is part of the OB value: the array ends in 0 and COUNT is
    // 6, although five bytes were set.
    EXPECT_EQ((std::vector<std::string>{"deepest", "1 2 3 4 5 0 6", "7 8 9", "5505040 1 2 65535", "1 1"}),
              splitLines(r.out))
        << r.err;
    EXPECT_FALSE(has(r.err, "Sanitizer")) << r.err;
}

// Elements whose dictionary VR is a choice take each VR it allows, at the
// top level and in an item, as dcmdump and pydicom read them back.
TEST_F(DcmkitFile, ElementsWithAChoiceOfVrTakeEachOfThem)
{
    // The same tag and value are given under different VRs, so the stored type must follow the VR
    // argument and not a default from the dictionary. Several rows repeat this inside an item,
    // where the element has to be filed under that item.
    struct {
        const char *tag, *vr, *value;
        bool inItem;
        const char *dumped;  // dcmdump's line
        const char *python;  // pydicom's VR and value
    } rows[] = {
        {"0028,3006", "US", "UINDGEN(4)", false, "(0028,3006) US 0\\1\\2\\3", "US [0, 1, 2, 3]"},
        {"0028,3006", "OW", "UINDGEN(4)", false, "(0028,3006) OW 0000\\0001\\0002\\0003", "OW [0, 1, 2, 3]"},
        {"0028,3006", "US", "UINDGEN(4)", true, "(0028,3006) US 0\\1\\2\\3", "US [0, 1, 2, 3]"},
        {"0028,3006", "OW", "UINDGEN(4)", true, "(0028,3006) OW 0000\\0001\\0002\\0003", "OW [0, 1, 2, 3]"},
        {"0028,3002", "US", "UINT([4, 0, 16])", true, "(0028,3002) US 4\\0\\16", "US [4, 0, 16]"},
        {"0028,3002", "SS", "[4, -2, 16]", true, "(0028,3002) SS 4\\-2\\16", "SS [4, -2, 16]"},
        {"0028,0106", "US", "UINT(5)", false, "(0028,0106) US 5", "US 5"},
        {"0028,0106", "SS", "-5", false, "(0028,0106) SS -5", "SS -5"},
        {"0028,0107", "SS", "-1", false, "(0028,0107) SS -1", "SS -1"},
        {"0028,0107", "US", "UINT(60000)", false, "(0028,0107) US 60000", "US 60000"},
        {"6000,3000", "OB", "BYTE([1, 2, 3, 4])", false, "(6000,3000) OB 01\\02\\03\\04", "OB [1, 2, 3, 4]"},
        {"6000,3000", "OW", "UINT([1, 2])", false, "(6000,3000) OW 0001\\0002", "OW [1, 2]"},
        {"7fe0,0010", "OB", "BYTE(INDGEN(64))", false, "(7fe0,0010) OB 00\\01\\02", "OB 64"},
        {"7fe0,0010", "OW", "UINDGEN(32)", false, "(7fe0,0010) OW 0000\\0001\\0002", "OW 64"},
    };
    std::string script;
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::string f = path("vr" + std::to_string(i) + ".dcm");
        // Starting from a clone puts pixel data and image attributes in place first. In the pixel
        // data rows SETVALUE therefore replaces an element whose VR may be the other one.
        script += "o = OBJ_NEW('ZOLFFNORLUN', '" + f + "', CLONE='" + path("image.dcm") + "')\n";
        std::string where;
        if (rows[i].inItem) {
            // (0028,3010) is the sequence pydicom calls VOILUTSequence; the expression built
            // further down reads the value through that name.
            script += "s = o->ADDSEQUENCE('0028,3010')\n";
            where = ", SEQID=s";
        }
        // GETVR is asked before COMMIT, so the VR is checked once in memory and again in the file.
        // Destroying the object ends its use before the next row reuses the variable.
        script += "o->SETVALUE, '" + std::string(rows[i].tag) + "', '" + rows[i].vr + "', " + rows[i].value + where +
                  "\nPRINT, o->GETVR('" + rows[i].tag + "'" + where + ")\no->COMMIT\nOBJ_DESTROY, o\n";
    }
    ZolRun r = runZol(*root, script);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_FALSE(has(r.err, "Error")) << r.err;
    std::vector<std::string> vrs = splitLines(r.out);
    // One GETVR line per row is needed, as the lines are matched to the rows by position.
    ASSERT_EQ(std::size(rows), vrs.size()) << r.out << r.err;
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto &row = rows[i];
        std::string what = std::string(row.tag) + " " + row.vr + (row.inItem ? " in an item" : "");
        std::string f = path("vr" + std::to_string(i) + ".dcm");
        EXPECT_EQ(row.vr, vrs[i]) << what;
        std::string dumped = sh("dcmdump -q '" + f + "' 2>&1");
        EXPECT_TRUE(has(dumped, row.dumped)) << what << "\n" << dumped;
        // Taking the comma out of "0028,3006" gives 0x00283006, a form in which pydicom accepts a
        // tag as an index.
        std::string tag = std::string("0x") + std::string(row.tag).replace(4, 1, "");
        std::string e = row.inItem ? "d.VOILUTSequence[0][" + tag + "]" : "d[" + tag + "]";
        // pydicom returns O-type values as raw bytes. Pixel data is compared by its length, 64 for
        // both 64 bytes and 32 words. Other O values are unpacked as bytes for OB or little endian
        // words for OW, so 8 bytes of OW give [0, 1, 2, 3]. US and SS values are numbers already.
        std::string value = std::string(row.vr)[0] == 'O' && std::string(row.tag) == "7fe0,0010"
                                ? "len(" + e + ".value)"
                            : std::string(row.vr)[0] == 'O'
                                ? "list(__import__('struct').unpack('<' + ('B' if " + e + ".VR == 'OB' else 'H') * (len(" +
                                      e + ".value) // (1 if " + e + ".VR == 'OB' else 2)), " + e + ".value))"
                                : e + ".value";
        EXPECT_EQ(std::string(row.python) + "\n", pydicom(f, e + ".VR, " + value))
            << what;
    }
}

// A committed file's meta header names the SOP class and instance its data
// set holds, however they were changed.
TEST_F(DcmkitFile, CommitRefreshesTheMetaHeaderFromTheDataSet)
{
    const std::string mr = "1.2.840.10008.5.1.4.1.1.4", uid = "1.2.826.0.1.3680043.2.1143.4242";
    // Two ways of changing the UIDs and one row without a change. An empty sopInstance means that
    // the value cannot be known beforehand, because the clone makes its own.
    struct {
        const char *what;
        std::string edit, sopClass, sopInstance;
    } rows[] = {
        {"SETVALUE", "o->SETVALUE, '0008,0018', 'UI', '" + uid + "'\no->SETVALUE, '0008,0016', 'UI', '" + mr + "'",
         mr, uid},
        {"SETPROPERTY", "o->SETPROPERTY, SOP_INSTANCE_UID='" + uid + "', SOP_CLASS_UID='" + mr + "'", mr, uid},
        {"no change (a clone's own new instance UID)", "", "1.2.840.10008.5.1.4.1.1.2", ""},
    };
    for (auto &r : rows) {
        std::string f = path("meta.dcm");
        // The rows share one file name, and CLONE refuses a target that already exists.
        std::filesystem::remove(f);
        ZolRun run = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + f + "', CLONE='" + path("image.dcm") + "')\n" +
                                       r.edit + "\no->COMMIT");
        ASSERT_EQ(0, run.rc) << r.what << "\n" << run.err;
        // For the unchanged clone the expected UID is read from the data set, so the comparison
        // below amounts to asking whether the header agrees with it.
        std::string sopInstance =
            r.sopInstance.empty() ? splitLines(pydicom(f, "d.SOPInstanceUID")).at(0) : r.sopInstance;
        EXPECT_EQ(r.sopClass + " " + sopInstance + " " + r.sopClass + " " + sopInstance + "\n",
                  pydicom(f, "d.file_meta.MediaStorageSOPClassUID, d.file_meta.MediaStorageSOPInstanceUID, "
                             "d.SOPClassUID, d.SOPInstanceUID"))
            << r.what;
        // A second reader looks at the header alone, so the result does not rest on how pydicom
        // presents the meta elements.
        std::string dumped = sh("dcmdump -q -M '" + f + "' 2>&1");
        EXPECT_TRUE(has(dumped, "(0002,0003) UI [" + sopInstance + "]")) << r.what << "\n" << dumped;
    }
}

// SETVALUE's refusals leave the values as they were.
TEST_F(DcmkitFile, RefusedSetValueKeepsTheValues)
{
    // Nothing in this test calls COMMIT, so the file is never written and the same name can be
    // used with CREATE for every run.
    std::string open = "o = OBJ_NEW('ZOLFFNORLUN', '" + path("made.dcm") +
                       "', CREATE=1, SOP_CLASS='CTImageStorage')\n"
                       "o->SETVALUE, '0008,0008', 'CS', ['A', 'B', 'C']\n";
    struct Bad {
        const char *call;
        const char *message;
    } bad[] = {
        {"o->SETVALUE, '0008,0008', 'SQ', 1",
         "Error: You can only remove SQ tags with SetValue, call AddSequence or AddGroup to add a sequence.(tag) , "
         "0008,0008"},
        {"o->SETVALUE, '0008,0008', 'sq', 1", "Error: Failed to set value, unsupported VR type (tag/vr), 0008,0008, sq"},
        {"o->SETVALUE, '0008,0008', 'UN', 1", "Error: Failed to set value, unsupported VR type (tag/vr), 0008,0008, UN"},
        {"o->SETVALUE, '0008,0008', 'USX', 1", "Error: Invalid VR...must be a string with exactly 2 chars."},
        {"o->SETVALUE, '0008,0008', 'CS'", "Error: Failed to set value, arguments are missing."},
        {"o->SETVALUE, '0008,0008', /CLEAR, /REMOVE",
         "Error: Invalid keyword combination, clear and remove keywords are mutally exclusive."},
        {"o->SETVALUE, '0008,0008', 5, 1", "Error: Invalid VR...must be a string with exactly 2 chars."},
    };
    for (const Bad &b : bad) {
        // Each call runs twice. This first run leaves the error uncaught, so its text can be
        // checked.
        ZolRun r = runZol(*root, open + b.call + "\n");
        EXPECT_TRUE(has(r.err, b.message)) << b.call << "\n" << r.err;
        // In the second run CATCH sends control back to the handler when the call fails. The
        // handler first cancels itself, so an error in GETVALUE cannot loop, then prints the
        // values of the same object and returns.
        r = runZol(*root, open + "CATCH, err\nIF err NE 0 THEN BEGIN\nCATCH, /CANCEL\n"
                                 "PRINT, o->GETVALUE('0008,0008')\nRETURN\nENDIF\n" + b.call + "\n");
        // The comparison covers the whole output. A call that did not fail would skip the handler
        // and print nothing, which also fails the test.
        EXPECT_EQ(std::vector<std::string>{"A B C"}, splitLines(r.out)) << b.call << "\n" << r.err;
    }
    // One new value replaces three.
    ZolRun r = runZol(*root, open + "o->SETVALUE, '0008,0008', 'CS', 'D'\nPRINT, o->GETVALUECOUNT('0008,0008')");
    // The count of 1 shows that setting a value replaces the earlier array as a whole and does not
    // overwrite just its first entry.
    EXPECT_EQ(std::vector<std::string>{"1"}, splitLines(r.out)) << r.err;
}

// A sequence of 70,000 items: more items than 16 bits of identifiers hold.
TEST_F(DcmkitFile, LargeSequenceReads)
{
    std::string uidClass = "1.2.840.10008.5.1.4.1.1.2", uidInstance = "1.2.826.0.1.3680043.2.1143.80";
    // The two UIDs have 25 and 29 characters, and the NUL added to each makes them even.
    std::string ds = element(8, 0x16, "UI", uidClass + '\0') + element(8, 0x18, "UI", uidInstance + '\0');
    // The length 0xFFFFFFFF means undefined: the sequence runs until the delimiter written after
    // the loop, so its size need not be known here.
    ds += le16(8) + le16(0x1140) + "SQ" + le16(0) + le32(0xFFFFFFFF);
    for (int i = 0; i < 70000; ++i) {
        std::string uid = "1.2." + std::to_string(i);
        // "1.2.69999" has 9 characters and gets a NUL; "1.2.5000" has 8 and does not.
        if (uid.size() & 1)
            uid += '\0';
        std::string body = element(8, 0x1150, "UI", uid);
        // Each item states its own length and so needs no end marker. The one for "1.2.69999" is 8
        // header bytes plus 10 value bytes, 18 in all.
        ds += le16(0xFFFE) + le16(0xE000) + le32(uint32_t(body.size())) + body;
    }
    ds += le16(0xFFFE) + le16(0xE0DD) + le32(0);
    // An element behind the sequence shows that the reader found the delimiter and went on from
    // the right place.
    ds += element(0x10, 0x10, "PN", "Many^Items");
    writeFile(path("many.dcm"), ds);
    // With 16-bit identifiers the item at index 69999 would wrap onto 69999 - 65536 = 4463 and
    // give another UID. Reading the last and the first item and comparing two reads of all the
    // identifiers would bring that out.
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path("many.dcm") + "')\n"
                             "s = o->GETVALUE('0008,1140', COUNT=c)\nPRINT, c\n"
                             "PRINT, o->GETVALUE('0008,1150', SEQID=s[69999]), ' ', o->GETVALUE('0008,1150', SEQID=s[0])\n"
                             "PRINT, o->GETVALUE('0008,1140', COUNT=c) EQ s\n"
                             "PRINT, o->GETVALUE('0010,0010')");
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(4u, lines.size()) << r.err;
    EXPECT_EQ("70000", lines[0]);
    EXPECT_EQ("1.2.69999 1.2.0", lines[1]);
    // Comparing the two arrays prints 1 where they agree and 0 where they differ, so a single 0 in
    // the line means that an identifier changed.
    EXPECT_EQ(std::string::npos, lines[2].find('0')) << "identifiers change between reads";
    EXPECT_EQ("Many^Items", lines[3]);
    EXPECT_FALSE(has(r.err, "Sanitizer")) << r.err;
}

// Pixel data of a compressed syntax: the JPEG forms are decoded and encoded,
// others are refused.
TEST_F(DcmkitFile, CompressedPixelDataOfOtherSyntaxesIsRefused)
{
    sh("cd " + dir + " && dcmcjpeg image.dcm jpeg.dcm && dcmcrle image.dcm rle.dcm 2>&1");
    // Reading and writing are tried on both files. For JPEG the read succeeds and the write fails
    // on size, as 2 bytes cannot fill a frame of 64; for RLE both fail on the compression format
    // before the size matters.
    struct Case {
        const char *file, *call;
        const char *message; // null: the call returns
    } cases[] = {
        {"jpeg.dcm", "x = o->GETVALUE('7FE0,0010') & PRINT, N_ELEMENTS(x)", nullptr},
        {"jpeg.dcm", "o->SETVALUE, '7FE0,0010', 'OB', BYTE([1, 2])",
         "Error: Failed to compress and set pixel data. , frame length 2 of 2 bytes, the image's frames 64 bytes each"},
        {"rle.dcm", "x = o->GETVALUE('7FE0,0010')",
         "Error: Failed to read pixel data unsupported compression format (file/syntax/syntax) "},
        {"rle.dcm", "o->SETVALUE, '7FE0,0010', 'OB', BYTE([1, 2])",
         "Error: Failed to read pixel data unsupported compression format (file/syntax/syntax) "},
    };
    for (const Case &c : cases) {
        ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path(c.file) + "')\n" + c.call +
                                     "\nPRINT, 'returned'");
        if (c.message) {
            EXPECT_TRUE(has(r.err, c.message)) << c.file << " " << c.call << "\n" << r.err;
            EXPECT_FALSE(has(r.out, "returned")) << c.file << " " << c.call;
        } else {
            // The 64 elements are the decoded pixels, 8 x 8 of one byte, and not the length of the
            // compressed stream.
            EXPECT_EQ((std::vector<std::string>{"64", "returned"}), splitLines(r.out)) << c.call << "\n" << r.err;
        }
    }
    // An unsupported compression blocks the pixel data only: the RLE file still opens and its
    // other elements can be read.
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + path("rle.dcm") + "')\nPRINT, o->GETVALUE('0010,0010')");
    EXPECT_EQ(std::vector<std::string>{"Doe^John"}, splitLines(r.out)) << r.err;
}
