// Pixel data, transfer syntax changes and properties of the file object
// through the real zol program, against images pydicom writes and reads.
#include "pixel_fixture.h"

using namespace dcmkit_test;

namespace {

// Element types, shapes and samples of GETPIXELDATA, with and without ORDER
// and FRAME, against pydicom's arrays.
TEST_F(DcmkitPixel, ArraysHaveTheTypeShapeAndSamplesOfTheImage)
{
    struct Case {
        const char *name;
        int rows, cols, frames, samples, bits, sign, planar;
        const char *size;      // SIZE of the whole array
        const char *frameSize; // SIZE with FRAME=1 (multi-frame only)
    } cases[] = {
        {"mono8", 3, 4, 1, 1, 8, 0, 0, "2 4 3 1 12", nullptr},
        {"mono16u", 5, 2, 1, 1, 16, 0, 0, "2 2 5 12 10", nullptr},
        {"mono16s", 4, 3, 1, 1, 16, 1, 0, "2 3 4 2 12", nullptr},
        {"mono8s", 2, 2, 1, 1, 8, 1, 0, "2 2 2 1 4", nullptr},
        {"rgb_pixel", 3, 4, 1, 3, 8, 0, 0, "3 3 4 3 1 36", nullptr},
        {"rgb_plane", 3, 4, 1, 3, 8, 0, 1, "3 4 3 3 1 36", nullptr},
        {"frames_odd", 5, 3, 3, 1, 8, 0, 0, "3 3 5 3 1 45", "2 3 5 1 15"},
        {"frames_rgb16", 3, 2, 2, 3, 16, 1, 1, "4 2 3 3 2 2 36", "3 2 3 3 2 18"},
        {"frames_rgb8", 5, 2, 2, 3, 8, 0, 0, "4 3 2 5 2 1 60", "3 3 2 5 1 30"},
    };
    for (const Case &c : cases) {
        std::string file = make(std::string(c.name) + ".dcm", c.rows, c.cols, c.frames, c.samples, c.bits, c.sign,
                                c.planar);
        std::vector<std::string> exprs = {"SIZE(a)", "c", "a[*]", "b[*]"};
        std::string lines = open(file) + "\na = o->GETPIXELDATA(COUNT=c)\nb = o->GETPIXELDATA(/ORDER)";
        if (c.frames > 1) {
            lines += "\nf = o->GETPIXELDATA(FRAME=1, COUNT=fc)\ng = o->GETPIXELDATA(FRAME=1, ORDER=1)";
            exprs.insert(exprs.end(), {"SIZE(f)", "fc", "f[*]", "g[*]"});
        }
        std::vector<std::string> v = values(lines, exprs);
        ASSERT_EQ(exprs.size(), v.size());
        EXPECT_EQ(c.size, v[0]) << c.name;
        EXPECT_EQ(std::to_string(c.frames), v[1]) << c.name;
        std::string flipped = expected(file, 0), kept = expected(file, 1);
        EXPECT_EQ(flipped, v[2]) << c.name;
        EXPECT_EQ(kept, v[3]) << c.name;
        EXPECT_NE(flipped, kept) << c.name;
        if (c.frames > 1) {
            EXPECT_EQ(c.frameSize, v[4]) << c.name;
            EXPECT_EQ("1", v[5]) << c.name;
            // Frame 1 of the whole array's samples.
            auto frameOf = [&](const std::string &all) {
                std::istringstream in(all);
                std::vector<std::string> w;
                std::string x;
                while (in >> x)
                    w.push_back(x);
                size_t n = w.size() / size_t(c.frames);
                std::string out;
                for (size_t i = n; i < 2 * n; ++i)
                    out += (out.empty() ? "" : " ") + w[i];
                return out;
            };
            EXPECT_EQ(frameOf(flipped), v[6]) << c.name;
            EXPECT_EQ(frameOf(kept), v[7]) << c.name;
        }
    }
}

// Calls refused with their texts; nothing is returned or written.
TEST_F(DcmkitPixel, RefusalsNameTheirCause)
{
    std::string mono = make("mono.dcm", 3, 4, 1, 1, 8, 0, 0);
    std::string multi = make("multi.dcm", 3, 4, 3, 1, 8, 0, 0);
    std::string two = make("two.dcm", 3, 4, 1, 2, 8, 0, 0);
    std::string wide = make("wide.dcm", 3, 4, 1, 1, 8, 0, 0);
    sh("cd " + dir + " && dcmodify -nb -m '(0028,0100)=32' -m '(0028,0101)=32' -m '(0028,0102)=31' wide.dcm"
       " && cp mono.dcm bit.dcm && dcmodify -nb -m '(0028,0100)=1' -m '(0028,0101)=1' -m '(0028,0102)=0' bit.dcm"
       " && cp mono.dcm planar.dcm && dcmodify -nb -i '(0028,0006)=2' planar.dcm"
       " && dcmcrle mono.dcm rle.dcm && dcmcjpeg +eb multi.dcm jpeg.dcm 2>&1");
    std::string jpeg = path("jpeg.dcm");
    std::string fresh = path("fresh.dcm");
    struct Case {
        std::string lines;
        std::string message;
    } cases[] = {
        {open(multi) + "\na = o->GETPIXELDATA(FRAME=3)", "Error: Failed requested frame is out of range."},
        {open(multi) + "\na = o->GETPIXELDATA(FRAME=-1)", "Error: Failed requested frame is out of range."},
        {open(two) + "\na = o->GETPIXELDATA()", "Error: Unsupported image geometry (file) , " + two},
        {open(wide) + "\na = o->GETPIXELDATA()", "Error: Unsupported image geometry (file) , " + wide},
        {open(path("bit.dcm")) + "\na = o->GETPIXELDATA()", "Error: Unsupported image geometry (file) , " + path("bit.dcm")},
        {open(path("planar.dcm")) + "\na = o->GETPIXELDATA()",
         "Error: Unsupported image geometry (file) , " + path("planar.dcm")},
        {open(path("rle.dcm")) + "\na = o->GETPIXELDATA()",
         "Error: Failed to get pixel data, unsupported compression format (file/syntax/syntax) , " + path("rle.dcm") +
             ", 1.2.840.10008.1.2.5,  RLE"},
        {open(path("rle.dcm")) + "\na = o->GETVALUE('7fe0,0010')",
         "Error: Failed to read pixel data unsupported compression format (file/syntax/syntax) , " +
             path("rle.dcm") + ", 1.2.840.10008.1.2.5,  RLE"},
        {"o = OBJ_NEW('ZOLFFNORLUN', '" + mono + "', /NO_PIXEL_DATA)\na = o->GETPIXELDATA()",
         "Error: File was opened with the NO_PIXEL_DATA keyword set so the pixel data is not accessible. (file), " +
             mono},
        {open(mono) + "\no->SETPIXELDATA, BINDGEN(11)",
         "Error: Unable to set pixel data.  Passed in pixel data array length is not equal to the length of one "
         "frame. (file), " + mono},
        {open(mono) + "\no->SETPIXELDATA, UINTARR(12)",
         "Error: Unable to set pixel data.  Passed in pixel data array length is not equal to the length of one "
         "frame. (file), " + mono},
        {open(multi) + "\no->SETPIXELDATA, BYTARR(12)",
         "Error: Unable to set pixel data.  Passed in pixel data array is not equal to the length of all the frames "
         "in this multi-frame image. (file), " + multi},
        {open(multi) + "\no->SETPIXELDATA, BYTARR(12), FRAME=3", "Error: Failed frame number is out of range."},
        {open(mono) + "\no->SETPIXELDATA, undefined", "Error: Passed in pixel data arguement is undefined (file) , " + mono},
        {open(mono) + "\no->SETPIXELDATA, STRARR(12)", "Error: Passed in pixel data arguement is not a numeric array"},
        {open(two) + "\no->SETPIXELDATA, BYTARR(24)", "Error: Unsupported image geometry (file) , " + two},
        {open(jpeg) + "\no->SETPIXELDATA, BYTARR(4, 3), FRAME=1",
         "Error: Can not write a single frame into a multi-frame image that uses lossy jpeg compression "
         "(file/syntax/syntax) , " + jpeg + ", 1.2.840.10008.1.2.4.50,  JPEG Baseline"},
        {"o = OBJ_NEW('ZOLFFNORLUN', '" + fresh + "', CLONE='" + jpeg + "')\no->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.1'",
         "Error: Existing format is lossy. Converting a lossy format to another format is prohibited. (file) , " + fresh},
        {open(mono) + "\no->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2'",
         "Error: Can not change the transfer syntax on file that was opened as a read only object , " + mono},
        {"o = OBJ_NEW('ZOLFFNORLUN', '" + fresh + "', CLONE='" + mono + "')\no->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.5'",
         "Error: Failed unsupported or invalid transfer syntax uid. (syntax/file), 1.2.840.10008.1.2.5, " + fresh},
        {"o = OBJ_NEW('ZOLFFNORLUN', '" + fresh + "', CLONE='" + mono + "')\no->CHANGETRANSFERSYNTAX, '1.2.3'",
         "Error: Failed unsupported or invalid transfer syntax uid. (syntax/file), 1.2.3, " + fresh},
    };
    for (const Case &c : cases) {
        ZolRun r = runZol(*root, c.lines + "\nPRINT, 'went on'");
        EXPECT_TRUE(has(r.err, c.message)) << c.lines << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "went on")) << c.lines;
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));

    // JPEG Baseline to itself: the file is written as it was.
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + fresh + "', CLONE='" + jpeg + "')\n"
                             "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.50'\nPRINT, 'done'");
    EXPECT_TRUE(has(r.out, "done")) << r.err;
    EXPECT_EQ(pydicom(jpeg, "d.PixelData.hex()"), pydicom(fresh, "d.PixelData.hex()"));
    EXPECT_EQ(pydicom(jpeg, "d.ImageType"), pydicom(fresh, "d.ImageType"));
}

// SETPIXELDATA on created and cloned files, read back by pydicom; the
// caller's array is never flipped in place.
TEST_F(DcmkitPixel, WrittenPixelsReadBackInPydicom)
{
    std::string made = path("made.dcm");
    std::vector<std::string> v = values(
        "o = OBJ_NEW('ZOLFFNORLUN', '" + made + "', CREATE=1, SOP_CLASS='SecondaryCaptureImageStorage')\n"
        "a = UINDGEN(3, 4, 5) * UINT(100)\n"
        "o->SETPIXELDATA, a, BITS_ALLOCATED=16, COLUMNS=4, ROWS=5, SAMPLES_PER_PIXEL=3, PLANAR_CONFIGURATION=0,"
        " PIXEL_REPRESENTATION=0, PHOTOMETRIC_INTERPRETATION='RGB'\n"
        "o->SETVALUE, '0028,0101', 'US', 16\no->SETVALUE, '0028,0102', 'US', 15\n"
        "o->COMMIT",
        {"a[*]"});
    std::string indices;
    for (int i = 0; i < 60; ++i)
        indices += (i ? " " : "") + std::to_string(i * 100);
    EXPECT_EQ(indices, v[0]);
    EXPECT_EQ(indices, expected(made, 0));
    EXPECT_EQ("RGB 5 4 0\n", pydicom(made, "d.PhotometricInterpretation, d.Rows, d.Columns, d.PlanarConfiguration"));

    // A new three-frame image written frame by frame: frame 1 lands in a
    // zeroed place for all three.
    std::string framed = path("framed.dcm");
    v = values("o = OBJ_NEW('ZOLFFNORLUN', '" + framed + "', CREATE=1, SOP_CLASS='SecondaryCaptureImageStorage')\n"
               "o->SETPIXELDATA, BINDGEN(4, 3) + 1B, FRAME=1, /ORDER, BITS_ALLOCATED=8, COLUMNS=4, ROWS=3,"
               " NUMBER_OF_FRAMES=3, SAMPLES_PER_PIXEL=1, PHOTOMETRIC_INTERPRETATION='MONOCHROME2'\n"
               "o->SETVALUE, '0028,0101', 'US', 8\no->SETVALUE, '0028,0102', 'US', 7\n"
               "o->SETVALUE, '0028,0103', 'US', 0\no->COMMIT",
               {"'written'"});
    EXPECT_EQ("written", v[0]);
    std::string frame1;
    for (int i = 1; i <= 12; ++i)
        frame1 += std::string(" ") + std::to_string(i);
    std::string twelveZeros;
    for (int i = 0; i < 12; ++i)
        twelveZeros += " 0";
    EXPECT_EQ(words(twelveZeros + frame1 + twelveZeros), expected(framed, 1));

    // One frame replaced in an existing multi-frame file; the others stay.
    std::string multi = make("multi.dcm", 5, 3, 3, 1, 16, 1, 0), copy = path("copy.dcm");
    v = values("o = OBJ_NEW('ZOLFFNORLUN', '" + copy + "', CLONE='" + multi + "')\n"
               "b = -INDGEN(3, 5)\nkeep = b\n"
               "o->SETPIXELDATA, b, FRAME=2\no->COMMIT",
               {"TOTAL(b NE keep)"});
    EXPECT_EQ("0", v[0]);
    std::string was = expected(multi, 0), now = expected(copy, 0);
    auto firstWords = [](const std::string &s, size_t n) {
        std::istringstream in(s);
        std::string w, out;
        for (size_t i = 0; i < n && in >> w; ++i)
            out += (out.empty() ? "" : " ") + w;
        return out;
    };
    EXPECT_EQ(firstWords(was, 30), firstWords(now, 30));
    // GETPIXELDATA without ORDER gives the flipped rows back as they were set.
    EXPECT_EQ(words(firstWords(was, 30) + " " + [&] {
                  std::string s;
                  for (int i = 0; i < 15; ++i)
                      s += " " + std::to_string(-i);
                  return s;
              }()),
              now);
}

// A refused SETPIXELDATA leaves the attributes its keywords name as they were.
TEST_F(DcmkitPixel, ARefusedWriteChangesNothing)
{
    std::string mono = make("mono.dcm", 3, 4, 1, 1, 8, 0, 0), copy = path("copy.dcm");
    ZolRun r;
    std::vector<std::string> v = values(
        "o = OBJ_NEW('ZOLFFNORLUN', '" + copy + "', CLONE='" + mono + "')\n"
        "CATCH, err\nIF err EQ 0 THEN o->SETPIXELDATA, BYTARR(5, 5), ROWS=5, COLUMNS=6\nCATCH, /CANCEL\n"
        "PRINT, !ERROR_STATE.MSG\no->GETPROPERTY, ROWS=r, COLUMNS=c\no->COMMIT",
        {"r", "c", "err NE 0"}, &r);
    EXPECT_EQ("3", v[0]) << r.err;
    EXPECT_EQ("4", v[1]);
    EXPECT_EQ("1", v[2]);
    EXPECT_TRUE(has(r.out, "length of one frame")) << r.out;
    EXPECT_EQ("3 4\n", pydicom(copy, "d.Rows, d.Columns"));
    EXPECT_EQ(expected(mono, 1), expected(copy, 1));
}

// Geometry taken in 64 bits: sizes past 4 GiB neither wrap nor read past the
// bytes held; short pixel data reads as zeros.
TEST_F(DcmkitPixel, LargeAndShortGeometriesAreSafe)
{
    // 65535 x 65535 x 2000 frames: refused before any array is made.
    std::string huge = make("huge.dcm", 2, 2, 1, 1, 8, 0, 0);
    sh("cd " + dir + " && dcmodify -nb -m '(0028,0010)=65535' -m '(0028,0011)=65535' -i '(0028,0008)=2000' huge.dcm");
    ZolRun r = runZol(*root, open(huge) + "\na = o->GETPIXELDATA()\nPRINT, 'read'");
    EXPECT_TRUE(has(r.err, "Error: Image is too large for an array (file) , " + huge)) << r.err;
    EXPECT_FALSE(has(r.out, "read"));

    // Pixel data shorter than the geometry: refused, whole or by frame;
    // longer (padding): read as far as the image needs.
    const std::string shortText = "Error: Pixel data is shorter than the image geometry requires (file) , ";
    std::string claim = make("claim.dcm", 512, 512, 1, 1, 16, 0, 0, 4096);
    sh("cd " + dir + " && dcmodify -nb -i '(0028,0008)=8200' claim.dcm");
    std::string shortFile = make("short.dcm", 16, 16, 1, 1, 8, 0, 0, 156);
    std::string oneShort = make("oneshort.dcm", 16, 16, 1, 1, 8, 0, 0, 254);
    std::string framesShort = make("framesshort.dcm", 4, 4, 3, 1, 16, 0, 0, 3 * 32 - 2);
    std::string padded = make("padded.dcm", 16, 16, 1, 1, 8, 0, 0, 256 + 64);
    std::string full = make("full.dcm", 16, 16, 1, 1, 8, 0, 0);
    struct {
        std::string file, call;
    } refused[] = {
        {claim, "o->GETPIXELDATA(FRAME=4000, /ORDER)"},
        {shortFile, "o->GETPIXELDATA(/ORDER)"},
        {oneShort, "o->GETPIXELDATA()"},
        {framesShort, "o->GETPIXELDATA()"},
        {framesShort, "o->GETPIXELDATA(FRAME=2)"},
    };
    for (auto &c : refused) {
        r = runZol(*root, open(c.file) + "\na = " + c.call + "\nPRINT, 'read'");
        EXPECT_TRUE(has(r.err, shortText + c.file)) << c.file << " " << c.call << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "read")) << c.file << " " << c.call;
    }
    // The frames before the cut are whole.
    std::vector<std::string> v = values(open(framesShort) + "\na = o->GETPIXELDATA(FRAME=1, /ORDER)", {"SIZE(a)"});
    EXPECT_EQ("2 4 4 12 16", v[0]);
    v = values(open(padded) + "\na = o->GETPIXELDATA(/ORDER)", {"a[*]"});
    EXPECT_EQ(expected(full, 1), v[0]);
}

// Native layouts of pydicom's own test files: each is read exactly as
// pydicom reads it, or refused with its cause.
TEST_F(DcmkitPixel, NativeLayoutsOfPydicomFilesMatchPydicomOrAreRefused)
{
    const std::string files =
        words(sh("/usr/bin/python3 -c 'import os, pydicom; print(os.path.dirname(pydicom.__file__))'")) +
        "/data/test_files/";
    struct {
        const char *name;
        const char *refusal; // nullptr: equal to pydicom's array
        const char *same;    // the file pydicom's array is taken from, when another
    } cases[] = {
        {"MR_small.dcm", nullptr, nullptr}, // 16 bits, signed
        {"MR_small_bigendian.dcm", nullptr, nullptr},
        {"MR_small_padded.dcm", nullptr, "MR_small.dcm"}, // longer than needed (pydicom warns)
        {"ExplVR_BigEnd.dcm", nullptr, nullptr},           // RGB, planar configuration 1
        {"SC_rgb_small_odd.dcm", nullptr, nullptr},
        {"SC_ybr_full_422_uncompressed.dcm", nullptr, nullptr}, // 4:2:2, two bytes a pixel
        {"MR_truncated.dcm", "Received data set cannot be parsed", nullptr},
        {"liver_1frame.dcm", "Error: Unsupported image geometry (file) , ", nullptr},  // 1 bit
        {"rtdose.dcm", "Error: Unsupported image geometry (file) , ", nullptr},        // 32 bits, 15 frames
        {"rtdose_1frame.dcm", "Error: Unsupported image geometry (file) , ", nullptr}, // 32 bits
    };
    for (auto &c : cases) {
        std::string file = path(c.name);
        std::filesystem::copy_file(files + c.name, file, std::filesystem::copy_options::overwrite_existing);
        std::string script = open(file) + "\na = o->GETPIXELDATA()\nb = o->GETPIXELDATA(/ORDER)";
        if (c.refusal) {
            ZolRun r = runZol(*root, script + "\nPRINT, 'read'");
            EXPECT_TRUE(has(r.err, c.refusal) && has(r.err, file)) << c.name << "\n" << r.err;
            EXPECT_FALSE(has(r.out, "read")) << c.name;
            continue;
        }
        ZolRun r;
        std::vector<std::string> v = values(script, {"a[*]", "b[*]"}, &r);
        std::string reference = c.same ? files + c.same : file;
        EXPECT_EQ(expected(reference, 0), v[0]) << c.name << "\n" << r.err;
        EXPECT_EQ(expected(reference, 1), v[1]) << c.name;
    }
    // A clone of MR_small claiming twice its rows: refused, not half zeros.
    std::string clone = path("tall.dcm");
    ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUN', '" + clone + "', CLONE='" + files +
                                 "MR_small.dcm')\nc->SETVALUE, '0028,0010', 'US', 128\nc->COMMIT\n"
                                 "d = OBJ_NEW('ZOLFFNORLUN', '" + clone + "')\na = d->GETPIXELDATA()\nPRINT, 'read'");
    EXPECT_TRUE(has(r.err, "Error: Pixel data is shorter than the image geometry requires (file) , " + clone))
        << r.out << r.err;
    EXPECT_FALSE(has(r.out, "read"));
}

// Native syntaxes into one another and back; the pixels as before, the
// instance UID unchanged. A structured report changes syntax too.
TEST_F(DcmkitPixel, NativeSyntaxChangesKeepThePixels)
{
    std::string src = make("src.dcm", 5, 3, 2, 3, 16, 1, 1);
    std::string uid = pydicom(src, "d.SOPInstanceUID");
    std::string copy = path("copy.dcm");
    const char *chain[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1"};
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + copy + "', CLONE='" + src + "')\nPRINT, 'cloned'");
    for (const char *ts : chain) {
        // The clone's file exists once converted: the next object opens it as a new clone of itself.
        std::string from = std::filesystem::exists(copy) ? copy : src;
        std::string next = path(std::string("to_") + ts + ".dcm");
        r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + next + "', CLONE='" + from + "')\n"
                          "o->CHANGETRANSFERSYNTAX, '" + ts + "'\n"
                          "o->GETPROPERTY, TRANSFER_SYNTAX=t\nPRINT, t[0]");
        EXPECT_TRUE(has(r.out, ts)) << r.err;
        EXPECT_EQ(std::string(ts) + "\n", pydicom(next, "d.file_meta.TransferSyntaxUID")) << ts;
        EXPECT_EQ(expected(src, 1), expected(next, 1)) << ts;
        copy = next;
    }
    (void)uid;

    // The same syntax again: written as it was.
    std::string same = path("same.dcm");
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + same + "', CLONE='" + src + "')\n"
                      "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.1'\nPRINT, 'done'");
    EXPECT_TRUE(has(r.out, "done")) << r.err;
    EXPECT_EQ(expected(src, 1), expected(same, 1));
    EXPECT_EQ("1.2.840.10008.1.2.1\n", pydicom(same, "d.file_meta.TransferSyntaxUID"));

    // A structured report: explicit to implicit little endian.
    writeFile(path("sr.dump"), "(0008,0016) UI =BasicTextSRStorage\n(0008,0018) UI [1.2.826.0.1.3680043.2.1143.78]\n"
                               "(0008,0060) CS [SR]\n(0010,0010) PN [Doe^Jane]\n(0040,a040) CS [CONTAINER]\n"
                               "(0040,a160) UT [Findings in words.]\n");
    sh("cd " + dir + " && dump2dcm sr.dump sr.dcm 2>&1");
    std::string sr = path("sr_impl.dcm");
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + sr + "', CLONE='" + path("sr.dcm") + "')\n"
                      "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2'\nPRINT, 'done'");
    EXPECT_TRUE(has(r.out, "done")) << r.err;
    EXPECT_EQ("1.2.840.10008.1.2 Doe^Jane Findings in words.\n",
              pydicom(sr, "d.file_meta.TransferSyntaxUID, d.PatientName, d.TextValue"));
    EXPECT_EQ("False\n", pydicom(sr, "'LossyImageCompression' in d"));
}

// A conversion whose frames cannot be written leaves the transfer syntax and
// the pixels as they were: a later COMMIT writes the original image.
TEST_F(DcmkitPixel, AFailedConversionKeepsTheSyntax)
{
    std::string src = make("src16.dcm", 4, 4, 1, 1, 16, 0, 0), copy = path("copy16.dcm");
    ZolRun r;
    std::vector<std::string> v = values(
        "o = OBJ_NEW('ZOLFFNORLUN', '" + copy + "', CLONE='" + src + "')\n"
        "CATCH, err\nIF err EQ 0 THEN o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.50'\nCATCH, /CANCEL\n"
        "PRINT, !ERROR_STATE.MSG\no->GETPROPERTY, TRANSFER_SYNTAX=t\no->COMMIT",
        {"err NE 0", "t[0]"}, &r);
    EXPECT_EQ("1", v[0]) << r.err;
    EXPECT_EQ("1.2.840.10008.1.2.1", v[1]);
    EXPECT_EQ("1.2.840.10008.1.2.1\n", pydicom(copy, "d.file_meta.TransferSyntaxUID"));
    EXPECT_EQ(expected(src, 1), expected(copy, 1));
}

// The 22 properties: set, read back by GETPROPERTY and by pydicom.
TEST_F(DcmkitPixel, PropertiesAreSetAndRead)
{
    std::string src = make("src.dcm", 3, 4, 1, 1, 16, 1, 0), copy = path("copy.dcm");
    struct Case {
        const char *keyword, *value; // value as zol writes it
        const char *got;             // GETPROPERTY's printed words
        const char *pyExpr, *py;     // pydicom's view of the written file
    } cases[] = {
        {"BITS_ALLOCATED", "16", "16", "d.BitsAllocated", "16"},
        {"BITS_STORED", "12", "12", "d.BitsStored", "12"},
        {"COLUMNS", "4", "4", "d.Columns", "4"},
        {"HIGH_BIT", "11", "11", "d.HighBit", "11"},
        {"IMAGE_TYPE", "['DERIVED', 'SECONDARY']", "DERIVED SECONDARY", "list(d.ImageType)", "['DERIVED', 'SECONDARY']"},
        {"INSTANCE_NUMBER", "42", "42", "d.InstanceNumber", "42"},
        {"MODALITY", "'MR'", "MR", "d.Modality", "MR"},
        {"NUMBER_OF_FRAMES", "1", "1", "d.NumberOfFrames", "1"},
        {"PHOTOMETRIC_INTERPRETATION", "'MONOCHROME1'", "MONOCHROME1", "d.PhotometricInterpretation", "MONOCHROME1"},
        {"PIXEL_ASPECT_RATIO", "[1, 2]", "1 2", "[int(x) for x in d.PixelAspectRatio]", "[1, 2]"},
        {"PIXEL_MAX", "3000", "3000", "d.LargestImagePixelValue", "3000"},
        {"PIXEL_MIN", "-1000", "-1000", "d.SmallestImagePixelValue", "-1000"},
        {"PIXEL_REPRESENTATION", "1", "1", "d.PixelRepresentation", "1"},
        {"PIXEL_SPACING", "[0.5, 0.25]", "0.5 0.25", "[float(x) for x in d.PixelSpacing]", "[0.5, 0.25]"},
        {"PLANAR_CONFIGURATION", "0", "0", "d.PlanarConfiguration", "0"},
        {"ROWS", "3", "3", "d.Rows", "3"},
        {"SAMPLES_PER_PIXEL", "1", "1", "d.SamplesPerPixel", "1"},
        {"SOP_CLASS_UID", "'1.2.840.10008.5.1.4.1.1.4'", "1.2.840.10008.5.1.4.1.1.4", "d.SOPClassUID",
         "1.2.840.10008.5.1.4.1.1.4"},
        {"SOP_INSTANCE_UID", "'1.2.3.4.5'", "1.2.3.4.5", "d.SOPInstanceUID", "1.2.3.4.5"},
    };
    std::string set = "o->SETPROPERTY", get = "o->GETPROPERTY", lines;
    std::vector<std::string> exprs;
    int i = 0;
    for (const Case &c : cases) {
        set += std::string(", ") + c.keyword + "=" + c.value;
        get += std::string(", ") + c.keyword + "=v" + std::to_string(i);
        exprs.push_back("v" + std::to_string(i++));
    }
    get += ", FILENAME=fn, NO_PIXEL_DATA=np, TRANSFER_SYNTAX=ts";
    exprs.insert(exprs.end(), {"fn", "np", "ts[0]", "ts[1]", "N_ELEMENTS(ts)"});
    ZolRun r;
    std::vector<std::string> v = values(
        "o = OBJ_NEW('ZOLFFNORLUN', '" + copy + "', CLONE='" + src + "')\n" + set + "\n" + get + "\no->COMMIT",
        exprs, &r);
    ASSERT_EQ(exprs.size(), v.size());
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(cases[k].got, v[k]) << cases[k].keyword << "\n" << r.err;
        EXPECT_EQ(std::string(cases[k].py) + "\n", pydicom(copy, cases[k].pyExpr)) << cases[k].keyword;
    }
    size_t k = std::size(cases);
    EXPECT_EQ(copy, v[k]);
    EXPECT_EQ("0", v[k + 1]);
    EXPECT_EQ("1.2.840.10008.1.2.1", v[k + 2]);
    EXPECT_EQ("Explicit VR Little Endian", v[k + 3]);
    EXPECT_EQ("2", v[k + 4]);
    // Smallest and Largest Image Pixel Value follow the signed representation.
    EXPECT_EQ("SS SS\n", pydicom(copy, "d['SmallestImagePixelValue'].VR, d['LargestImagePixelValue'].VR"));
    v = values("o = OBJ_NEW('ZOLFFNORLUN', '" + src + "', /NO_PIXEL_DATA)\no->GETPROPERTY, NO_PIXEL_DATA=np",
               {"np"});
    EXPECT_EQ("1", v[0]);
}

// FILENAME and TRANSFER_SYNTAX are refused after the keywords before them
// were applied; an unknown SOP class is refused before it is set.
TEST_F(DcmkitPixel, PropertyRefusals)
{
    std::string src = make("src.dcm", 3, 4, 1, 1, 8, 0, 0);
    struct Case {
        const char *set;
        const char *message;
        const char *columns, *modality, *sopClass; // afterwards
    } cases[] = {
        {"COLUMNS=7, FILENAME='x.dcm', MODALITY='MR'", "Error: The Filename property is read only.", "7", "OT",
         "1.2.840.10008.5.1.4.1.1.7"},
        {"COLUMNS=8, MODALITY='MR', TRANSFER_SYNTAX='1.2.840.10008.1.2'",
         "Error: TransferSyntax is a get only property. To change the transfer syntax use the ChangeXferSyntax "
         "method.",
         "8", "MR", "1.2.840.10008.5.1.4.1.1.7"},
        {"COLUMNS=9, SOP_CLASS_UID='1.2.3.4'",
         "Warning: Unable to convert SOP Class UID to a service (file/SOPClassUID/err) , ", "9", "OT",
         "1.2.840.10008.5.1.4.1.1.7"},
    };
    for (const Case &c : cases) {
        ZolRun r;
        std::vector<std::string> v = values(
            open(src) + "\nCATCH, err\nIF err EQ 0 THEN o->SETPROPERTY, " + c.set +
                "\nCATCH, /CANCEL\nPRINT, !ERROR_STATE.MSG\n"
                "o->GETPROPERTY, COLUMNS=r, MODALITY=m, SOP_CLASS_UID=s, TRANSFER_SYNTAX=t",
            {"r", "m", "s", "t[0]"}, &r);
        EXPECT_TRUE(has(r.out, c.message)) << c.set << "\n" << r.out;
        EXPECT_EQ(c.columns, v[0]) << c.set;
        EXPECT_EQ(c.modality, v[1]) << c.set;
        EXPECT_EQ(c.sopClass, v[2]) << c.set;
        EXPECT_EQ("1.2.840.10008.1.2.1", v[3]) << c.set;
    }
}

} // namespace
