// Pixel data in the JPEG and JPEG 2000 syntaxes through the real zol program:
// conversions checked by GDCM's decoder and pydicom, files of DCMTK's and
// GDCM's encoders read back, the lossy marking, the tag reader and writer.
#include "pixel_fixture.h"

#include <algorithm>
#include <cstdlib>

using namespace dcmkit_test;

namespace {

const char *kExplicit = "1.2.840.10008.1.2.1";

// A conversion from explicit little endian to a handled syntax and, where
// lossless, back.
struct Conversion {
    const char *name, *syntax;
    int rows, cols, frames, samples, bits, sign, planar, stored;
    bool lossy;
};

class DcmkitCompressed : public DcmkitPixel {
protected:
    // GDCM's decoding of a file, as a native file beside it.
    std::string raw(const std::string &file)
    {
        std::string out = file + ".raw.dcm";
        sh("gdcmconv --raw -i '" + file + "' -o '" + out + "' 2>&1");
        return out;
    }
    // "largest difference, PSNR" of two native files' samples.
    std::string compare(const std::string &a, const std::string &b, int bits)
    {
        return words(sh("/usr/bin/python3 " + kPixels + " compare " + a + " " + b + " " + std::to_string(bits) +
                        " 2>&1"));
    }
    static double psnrOf(const std::string &comparison)
    {
        std::string p = comparison.substr(comparison.find(' ') + 1);
        return p == "inf" ? 1e9 : atof(p.c_str());
    }
    // Fragment items of the pixel data and the offset table's length, as dcmdump shows them.
    void fragments(const std::string &file, int &items, int &tableLength)
    {
        items = 0;
        tableLength = -1;
        for (const std::string &l : rawLines(sh("dcmdump -q '" + file + "' 2>/dev/null"))) {
            if (!has(l, "(fffe,e000)"))
                continue;
            if (items++ == 0) {
                size_t hash = l.find('#');
                tableLength = hash == std::string::npos ? -1 : atoi(l.c_str() + hash + 1);
            }
        }
        --items; // the offset table
    }
    // GDCM decodes the converted files to the source's samples (lossy: at
    // least 40 dB) and to the samples GETPIXELDATA gives; one fragment per
    // frame and a filled offset table; the instance UID unchanged; planar
    // input read back colour-by-pixel.
    void convert(const std::vector<Conversion> &cases)
    {
        for (const Conversion &c : cases) {
            std::string src = make(std::string(c.name) + ".dcm", c.rows, c.cols, c.frames, c.samples, c.bits, c.sign,
                                   c.planar, -1, "-", c.stored);
            std::string out = path(std::string(c.name) + "_c.dcm"), back = path(std::string(c.name) + "_b.dcm");
            ZolRun r;
            std::string lines = "o = OBJ_NEW('ZOLFFNORLUN', '" + out + "', CLONE='" + src + "')\n"
                                "o->GETPROPERTY, SOP_INSTANCE_UID=uid\n"
                                "o->CHANGETRANSFERSYNTAX, '" + std::string(c.syntax) + "'\n"
                                "k = OBJ_NEW('ZOLFFNORLUN', '" + out + "')\n"
                                "a = k->GETPIXELDATA(/ORDER)\n"
                                "k->GETPROPERTY, TRANSFER_SYNTAX=t";
            if (!c.lossy)
                lines += "\nb = OBJ_NEW('ZOLFFNORLUN', '" + back + "', CLONE='" + out + "')\n"
                         "b->CHANGETRANSFERSYNTAX, '" + kExplicit + "'\n"
                         "b = OBJ_NEW('ZOLFFNORLUN', '" + back + "') & b->GETPROPERTY, TRANSFER_SYNTAX=bt";
            else
                lines += "\nbt = ['" + std::string(kExplicit) + "']";
            std::vector<std::string> v = values(lines, {"uid", "t[0]", "a[*]", "bt[0]"}, &r);
            EXPECT_EQ(c.syntax, v[1]) << c.name << "\n" << r.err;
            EXPECT_EQ(kExplicit, v[3]) << c.name;
            // Instance UID, planar configuration and lossy marking of the converted file.
            EXPECT_EQ(v[0] + " " + (c.samples > 1 ? "0" : "None") + " " + (c.lossy ? "01" : "None") + "\n",
                      pydicom(out, "d.SOPInstanceUID, d.get('PlanarConfiguration'), d.get('LossyImageCompression')"))
                << c.name;
            std::string decoded = raw(out);
            std::string cmp = compare(src, decoded, c.stored);
            if (c.lossy) {
                EXPECT_GE(psnrOf(cmp), 40.0) << c.name << " " << cmp;
            } else {
                EXPECT_EQ("0 inf", cmp) << c.name;
            }
            EXPECT_EQ(expected(decoded, 1), v[2]) << c.name;
            int items = 0, table = 0;
            fragments(out, items, table);
            EXPECT_EQ(c.frames, items) << c.name;
            EXPECT_EQ(4 * c.frames, table) << c.name;
            if (!c.lossy) {
                EXPECT_EQ("0 inf", compare(src, back, c.stored)) << c.name;
            }
        }
    }
};

TEST_F(DcmkitCompressed, ConversionsToJpegLossy)
{
    convert({{"b_mono8", "1.2.840.10008.1.2.4.50", 64, 48, 1, 1, 8, 0, 0, 8, true},
             {"b_rgb_frames", "1.2.840.10008.1.2.4.50", 48, 64, 3, 3, 8, 0, 0, 8, true},
             {"e_mono12", "1.2.840.10008.1.2.4.51", 64, 64, 2, 1, 16, 0, 0, 12, true},
             {"e_mono8", "1.2.840.10008.1.2.4.51", 64, 64, 1, 1, 8, 0, 0, 8, true},
             {"e_mono12s", "1.2.840.10008.1.2.4.51", 64, 64, 1, 1, 16, 1, 0, 12, true}});
}

TEST_F(DcmkitCompressed, ConversionsToJpegLosslessAndBack)
{
    convert({{"l_mono16", "1.2.840.10008.1.2.4.70", 17, 16, 3, 1, 16, 0, 0, 16, false},
             {"l_rgb8", "1.2.840.10008.1.2.4.70", 16, 15, 1, 3, 8, 0, 0, 8, false},
             {"l_mono12s", "1.2.840.10008.1.2.4.70", 16, 16, 2, 1, 16, 1, 0, 12, false}});
}

TEST_F(DcmkitCompressed, ConversionsToJpeg2000LosslessAndBack)
{
    convert({{"k_mono16s", "1.2.840.10008.1.2.4.90", 16, 16, 2, 1, 16, 1, 0, 16, false},
             {"k_rgb_planar", "1.2.840.10008.1.2.4.90", 15, 16, 3, 3, 8, 0, 1, 8, false},
             {"k_mono8", "1.2.840.10008.1.2.4.90", 16, 16, 1, 1, 8, 0, 0, 8, false}});
}

TEST_F(DcmkitCompressed, ConversionsToJpeg2000Lossy)
{
    convert({{"q_mono8", "1.2.840.10008.1.2.4.91", 64, 64, 1, 1, 8, 0, 0, 8, true},
             {"q_mono12", "1.2.840.10008.1.2.4.91", 64, 64, 2, 1, 16, 0, 0, 12, true},
             {"q_mono12s", "1.2.840.10008.1.2.4.91", 64, 64, 1, 1, 16, 1, 0, 12, true}});
}

// Lossy conversions are marked unless LOSSY is set; Image Type is rebuilt
// only when it has values. A lossy file converts no further.
TEST_F(DcmkitCompressed, LossyConversionsAreMarked)
{
    std::string src = make("src.dcm", 16, 16, 1, 1, 8, 0, 0);
    sh("cd " + dir + " && cp src.dcm untyped.dcm && dcmodify -nb -e '(0008,0008)' untyped.dcm 2>&1");
    struct Case {
        const char *name, *from, *keywords;
        const char *imageType, *lossy; // pydicom's view afterwards
    } cases[] = {
        {"typed", "src.dcm", "", "['DERIVED', 'PRIMARY']", "01"},
        {"untyped", "untyped.dcm", "", "None", "01"},
        {"kept", "src.dcm", ", LOSSY=1", "['ORIGINAL', 'PRIMARY']", "None"},
    };
    for (const Case &c : cases) {
        std::string out = path(std::string(c.name) + "_out.dcm");
        ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + out + "', CLONE='" + path(c.from) + "')\n"
                                 "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.50'" + c.keywords + "\nPRINT, 'done'");
        EXPECT_TRUE(has(r.out, "done")) << c.name << "\n" << r.err;
        EXPECT_EQ(std::string(c.imageType) + "\n",
                  pydicom(out, "list(d.ImageType) if 'ImageType' in d and d.ImageType else None"))
            << c.name;
        EXPECT_EQ(std::string(c.lossy) + "\n", pydicom(out, "d.get('LossyImageCompression')")) << c.name;
        EXPECT_EQ("1.2.840.10008.1.2.4.50\n", pydicom(out, "d.file_meta.TransferSyntaxUID")) << c.name;
    }
    std::string again = path("again.dcm");
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + again + "', CLONE='" + path("typed_out.dcm") + "')\n"
                             "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.90'");
    EXPECT_TRUE(has(r.err, "Error: Existing format is lossy.")) << r.err;
}

// Files of DCMTK's and GDCM's encoders: GETPIXELDATA gives what GDCM's
// decoder gives.
TEST_F(DcmkitCompressed, OtherEncodersFilesAreRead)
{
    make("mono8.dcm", 16, 16, 2, 1, 8, 0, 0);
    make("mono12.dcm", 16, 16, 1, 1, 16, 0, 0, -1, "-", 12);
    make("mono16s.dcm", 16, 16, 2, 1, 16, 1, 0);
    make("rgb.dcm", 16, 16, 1, 3, 8, 0, 0);
    sh("cd " + dir + " && dcmcjpeg +eb mono8.dcm eb.dcm && dcmcjpeg +ee mono12.dcm ee.dcm"
       " && dcmcjpeg +e1 mono16s.dcm e1.dcm && gdcmconv --jpeg -i rgb.dcm -o gj.dcm"
       " && gdcmconv --j2k -i mono16s.dcm -o gk.dcm && gdcmconv --j2k --lossy -q 30 -i mono8.dcm -o gq.dcm 2>&1");
    for (const char *name : {"eb.dcm", "ee.dcm", "e1.dcm", "gj.dcm", "gk.dcm", "gq.dcm"}) {
        ZolRun r;
        std::vector<std::string> v = values(open(path(name)) + "\na = o->GETPIXELDATA(/ORDER)", {"a[*]"}, &r);
        std::string want = expected(raw(path(name)), 1);
        EXPECT_FALSE(want.empty()) << name;
        EXPECT_EQ(want, v[0]) << name << "\n" << r.err;
    }
}

// The public tag reader and writer on encapsulated pixel data: flat vectors
// in file row order; the writer converts as the binary writer does and
// refuses lengths that do not fit the image.
TEST_F(DcmkitCompressed, TagReaderAndWriterDecodeAndEncode)
{
    std::string b8 = make("b8.dcm", 16, 16, 2, 1, 8, 0, 0);
    std::string l12 = make("l12.dcm", 16, 16, 1, 1, 16, 0, 0, -1, "-", 12);
    sh("cd " + dir + " && dcmcjpeg +eb b8.dcm jb.dcm && dcmcjpeg +e1 l12.dcm jl.dcm 2>&1");
    ZolRun r;
    std::vector<std::string> v = values(open(path("jb.dcm")) + "\nv = o->GETVALUE('7fe0,0010')\n"
                                            "a = o->GETPIXELDATA(/ORDER)\n" + open(path("jl.dcm"), "k") +
                                            "\nw = k->GETVALUE('7fe0,0010')\nb = k->GETPIXELDATA(/ORDER)",
                                        {"SIZE(v)", "TOTAL(v NE a[*])", "SIZE(w)", "TOTAL(w NE b[*])"}, &r);
    EXPECT_EQ("1 512 1 512", v[0]) << r.err;
    EXPECT_EQ("0", v[1]);
    EXPECT_EQ("1 256 2 256", v[2]);
    EXPECT_EQ("0", v[3]);

    // JPEG 2000 of 8-bit samples: OW with a BYTE array would take twice its bytes.
    std::string k8 = path("k8.dcm"), set = path("set.dcm");
    runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + k8 + "', CLONE='" + b8 + "')\n"
                  "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.90'");
    v = values("o = OBJ_NEW('ZOLFFNORLUN', '" + set + "', CLONE='" + k8 + "')\n"
               "CATCH, err\nIF err EQ 0 THEN o->SETVALUE, '7fe0,0010', 'OW', BYTE(BINDGEN(512) / 2)\n"
               "CATCH, /CANCEL\nPRINT, !ERROR_STATE.MSG\n"
               "o->SETVALUE, '7fe0,0010', 'OB', BYTE(BINDGEN(512) / 2)\no->COMMIT",
               {"err NE 0"}, &r);
    EXPECT_EQ("1", v[0]) << r.err;
    EXPECT_TRUE(has(r.out, "Error: Failed to compress and set pixel data. , frame length 512 of 1024 bytes")) << r.out;
    std::string want;
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 256; ++i)
            want += (want.empty() ? "" : " ") + std::to_string(i / 2);
    EXPECT_EQ(want, expected(raw(set), 1));
    EXPECT_EQ("1.2.840.10008.1.2.4.90\n", pydicom(set, "d.file_meta.TransferSyntaxUID"));
}

// Colour: a YBR_FULL_422 JPEG reads as dcmdjpeg's RGB; an RGB array set into
// a JPEG Baseline file decodes in dcmdjpeg within the lossy bound; frames
// set one at a time in a lossless file keep the others.
TEST_F(DcmkitCompressed, ColourAndSingleFrames)
{
    sh("cd " + dir + " && /usr/bin/python3 -c \"from PIL import Image\n"
       "im = Image.new('RGB', (32, 16))\n"
       "im.putdata([(x * 7, y * 13, 100 + x * 2 + y) for y in range(16) for x in range(32)])\n"
       "im.save('ybr.jpg', quality=95, subsampling=1)\" && img2dcm ybr.jpg ybr.dcm"
       " && dcmdjpeg ybr.dcm ybr_rgb.dcm 2>&1");
    EXPECT_EQ("YBR_FULL_422\n", pydicom(path("ybr.dcm"), "d.PhotometricInterpretation"));
    ZolRun r;
    std::vector<std::string> v = values(open(path("ybr.dcm")) + "\na = o->GETPIXELDATA(/ORDER)", {"a[*]"}, &r);
    std::string want = expected(path("ybr_rgb.dcm"), 1);
    std::istringstream x(v[0]), y(want);
    int a, b, worst = 0, n = 0;
    while (x >> a && y >> b) {
        worst = std::max(worst, std::abs(a - b));
        ++n;
    }
    EXPECT_EQ(32 * 16 * 3, n) << r.err;
    EXPECT_LE(worst, 4);
    // Changed to explicit little endian: RGB, colour-by-pixel.
    std::string native = path("ybr_native.dcm");
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + native + "', CLONE='" + path("ybr.dcm") + "')\n"
                      "CATCH, err\nIF err EQ 0 THEN o->CHANGETRANSFERSYNTAX, '" + kExplicit + "'\n"
                      "CATCH, /CANCEL\nPRINT, !ERROR_STATE.MSG");
    EXPECT_TRUE(has(r.out, "Existing format is lossy")) << r.out;

    // A JPEG 2000 lossless file of YBR_RCT (OpenJPEG's reversible colour
    // transform), changed to explicit little endian: RGB, the original pixels.
    std::string colour = make("colour.dcm", 16, 16, 2, 3, 8, 0, 0), rct = path("rct.dcm"), back = path("back.dcm");
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + rct + "', CLONE='" + colour + "')\n"
                      "o->SETPROPERTY, PHOTOMETRIC_INTERPRETATION='YBR_RCT'\n"
                      "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.90'\n"
                      "b = OBJ_NEW('ZOLFFNORLUN', '" + back + "', CLONE='" + rct + "')\n"
                      "b->CHANGETRANSFERSYNTAX, '" + kExplicit + "'\nPRINT, 'done'");
    EXPECT_TRUE(has(r.out, "done")) << r.err;
    EXPECT_EQ("YBR_RCT\n", pydicom(rct, "d.PhotometricInterpretation"));
    EXPECT_EQ("RGB 0\n", pydicom(back, "d.PhotometricInterpretation, d.PlanarConfiguration"));
    EXPECT_EQ("0 inf", compare(colour, back, 8));

    // An RGB array into a single-frame JPEG Baseline file.
    std::string rgb = make("rgb.dcm", 16, 16, 1, 3, 8, 0, 0), jb = path("jb.dcm"), set = path("set.dcm");
    sh("cd " + dir + " && dcmcjpeg +eb rgb.dcm jb.dcm 2>&1");
    r = runZol(*root, open(rgb, "s") + "\na = s->GETPIXELDATA()\n"
                      "o = OBJ_NEW('ZOLFFNORLUN', '" + set + "', CLONE='" + jb + "')\n"
                      "o->SETPIXELDATA, a, PHOTOMETRIC_INTERPRETATION='RGB'\no->COMMIT\nPRINT, 'set'");
    EXPECT_TRUE(has(r.out, "set")) << r.err;
    sh("cd " + dir + " && dcmdjpeg set.dcm set_d.dcm 2>&1");
    EXPECT_EQ("RGB\n", pydicom(set, "d.PhotometricInterpretation"));
    EXPECT_GE(psnrOf(compare(rgb, path("set_d.dcm"), 8)), 40.0);

    // Frame 1 of three replaced in a JPEG 2000 lossless file of planar input.
    std::string planar = make("planar.dcm", 8, 8, 3, 3, 8, 0, 1), k = path("k.dcm"), one = path("one.dcm");
    runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + k + "', CLONE='" + planar + "')\n"
                  "o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.90'");
    v = values("o = OBJ_NEW('ZOLFFNORLUN', '" + one + "', CLONE='" + k + "')\n"
               "o->SETPIXELDATA, BYTARR(3, 8, 8) + 9B, FRAME=1\no->COMMIT\n" + open(one, "c") +
                   "\nf0 = c->GETPIXELDATA(FRAME=0)\nf1 = c->GETPIXELDATA(FRAME=1)\n" + open(k, "d") +
                   "\ng0 = d->GETPIXELDATA(FRAME=0)",
               {"TOTAL(f0 NE g0)", "MIN(f1)", "MAX(f1)"}, &r);
    EXPECT_EQ("0", v[0]) << r.err;
    EXPECT_EQ("9", v[1]);
    EXPECT_EQ("9", v[2]);
    EXPECT_EQ("0\n", pydicom(one, "d.PlanarConfiguration"));

    // Frames encoded in this session are a value to read and change syntax
    // again before any commit.
    std::string again = path("again.dcm");
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + again + "', CLONE='" + k + "')\n"
                      "a = o->GETPIXELDATA(/ORDER) & o->SETPIXELDATA, a, /ORDER\n"
                      "v = o->GETVALUE('7fe0,0010') & PRINT, o->GETVALUECOUNT('7fe0,0010'), TOTAL(v NE a[*])\n"
                      "o->CHANGETRANSFERSYNTAX, '" + kExplicit + "'\nPRINT, 'done'");
    EXPECT_TRUE(has(r.out, "done")) << r.err;
    EXPECT_EQ("1 0", words(r.out.substr(0, r.out.find("done")))) << r.out;
    EXPECT_EQ(std::string(kExplicit) + "\n", pydicom(again, "d.file_meta.TransferSyntaxUID"));
    EXPECT_EQ("0 inf", compare(raw(k), again, 8));
}

} // namespace
