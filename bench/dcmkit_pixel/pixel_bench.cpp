// Pixel data of 100 frames of 512 x 512 16-bit samples (12 stored), each
// comparison beside its reference in the same program and run:
//  - GETPIXELDATA of the JPEG Lossless (.70) file dcmcjpeg +e1 makes, beside dcmdjpeg of it;
//  - CHANGETRANSFERSYNTAX of the native file to .70, beside dcmcjpeg +e1 of it;
//  - GETPIXELDATA of the frames in JPEG 2000 lossless (.90), and CHANGETRANSFERSYNTAX
//    of the native file to .90, beside decoding and encoding the same frames with
//    OpenJPEG's API here (reversible 5/3, one layer, default code-blocks).
// The zol side runs inside this program's interpreter core; beside the
// command-line tools it opens the file too, beside OpenJPEG (frames in
// memory) the file object is loaded before the clock starts. The program and
// its children are pinned to one core. Prints the median of 5 alternating
// rounds of each and their ratio.
#include "install_root.h"
#include "opj_gray16.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <zol/zol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int kRounds = 5;
const unsigned kRows = 512, kCols = 512, kFrames = 100;

void quiet(int, char *, int) {}

int run(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed(const std::function<bool()> &f, bool &ok)
{
    auto t0 = std::chrono::steady_clock::now();
    ok = f() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The frames' codestreams of an encapsulated file, one fragment each.
bool codestreams(const std::string &file, std::vector<std::vector<uint8_t>> &out)
{
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str()).bad())
        return false;
    DcmElement *e = nullptr;
    if (ff.getDataset()->findAndGetElement(DCM_PixelData, e).bad())
        return false;
    DcmPixelSequence *seq = nullptr;
    E_TransferSyntax xfer = ff.getDataset()->getOriginalXfer();
    if (static_cast<DcmPixelData *>(e)->getEncapsulatedRepresentation(xfer, nullptr, seq).bad() || !seq)
        return false;
    for (unsigned long i = 1; i < seq->card(); ++i) {
        DcmPixelItem *item = nullptr;
        Uint8 *p = nullptr;
        if (seq->getItem(item, i).bad() || item->getUint8Array(p).bad())
            return false;
        out.emplace_back(p, p + item->getLength());
    }
    return out.size() == kFrames;
}

bool zol(const std::string &text) { return ZOL_ExecuteStr(text.c_str()) == 0; }

void report(const char *what, const char *ref, const std::vector<double> &a, const std::vector<double> &b)
{
    double x = median(a), y = median(b);
    printf("%s: dcmkit %.0f ms, %s %.0f ms, ratio %.2f\n", what, x, ref, y, x / y);
}

} // namespace

int main()
{
    dcmkit_test::InstallRoot root(DCMKIT_DIST_CFG);
    setenv("ZOL_DIR", root.root.c_str(), 1);
    setenv("ZOL_APP_USER_DIR", root.userBase.c_str(), 1);
    setenv("ZOL_MODULE_PATH", DCMKIT_MODULES, 1);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(3, &set);
    sched_setaffinity(0, sizeof set, &set);

    std::string d = root.root + "/";
    std::string native = d + "native.dcm", e1 = d + "e1.dcm", k90 = d + "k90.dcm";
    if (run({"/usr/bin/python3", DCMKIT_TEST_SCRIPTS "/pixels.py", "make", native, "512", "512", "100", "1", "16",
             "0", "0", "-1", "-", "12"}) != 0 ||
        run({"dcmcjpeg", "+e1", native, e1}) != 0) {
        fprintf(stderr, "making the files failed\n");
        return 1;
    }
    ZOL_ToutPush(quiet);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init))
        return 1;
    if (!zol("o = OBJ_NEW('ZOLFFNORLUN', '" + k90 + "', CLONE='" + native +
             "') & o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.90' & OBJ_DESTROY, o")) {
        fprintf(stderr, "making the JPEG 2000 file failed\n");
        return 1;
    }
    std::vector<std::vector<uint8_t>> streams;
    if (!codestreams(k90, streams)) {
        fprintf(stderr, "reading the JPEG 2000 frames failed\n");
        return 1;
    }
    std::vector<uint16_t> frames(size_t(kRows) * kCols * kFrames);
    {
        DcmFileFormat ff;
        const Uint16 *p = nullptr;
        if (ff.loadFile(native.c_str()).bad() || ff.getDataset()->findAndGetUint16Array(DCM_PixelData, p).bad()) {
            fprintf(stderr, "reading the native frames failed\n");
            return 1;
        }
        memcpy(frames.data(), p, frames.size() * 2);
    }
    std::string out70 = d + "out70.dcm", out90 = d + "out90.dcm", ref = d + "ref.dcm";
    std::vector<double> get70, djpeg, chg70, cjpeg, get90, opjDec, chg90, opjEnc;
    bool ok = true;
    for (int r = 0; r < kRounds && ok; ++r) {
        // Alternating which side goes first.
        for (int side = 0; side < 2; ++side) {
            bool mine = (side == 0) == (r % 2 == 0);
            unlink(out70.c_str());
            unlink(out90.c_str());
            unlink(ref.c_str());
            if (mine) {
                get70.push_back(timed([&] {
                    return zol("o = OBJ_NEW('ZOLFFNORLUN', '" + e1 + "') & a = o->GETPIXELDATA() & OBJ_DESTROY, o & "
                               "a = 0");
                }, ok));
                chg70.push_back(timed([&] {
                    return zol("o = OBJ_NEW('ZOLFFNORLUN', '" + out70 + "', CLONE='" + native +
                               "') & o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.70' & OBJ_DESTROY, o");
                }, ok));
                // Beside OpenJPEG on frames in memory: the file object is loaded first, untimed.
                ok = zol("o = OBJ_NEW('ZOLFFNORLUN', '" + k90 + "') & o->GETPROPERTY, ROWS=r") && ok;
                get90.push_back(timed([&] { return zol("a = o->GETPIXELDATA()"); }, ok));
                ok = zol("OBJ_DESTROY, o & a = 0 & o = OBJ_NEW('ZOLFFNORLUN', '" + out90 + "', CLONE='" + native +
                         "')") && ok;
                chg90.push_back(timed([&] { return zol("o->CHANGETRANSFERSYNTAX, '1.2.840.10008.1.2.4.90'"); }, ok));
                ok = zol("OBJ_DESTROY, o") && ok;
            } else {
                djpeg.push_back(timed([&] { return run({"dcmdjpeg", e1, ref}) == 0; }, ok));
                unlink(ref.c_str());
                cjpeg.push_back(timed([&] { return run({"dcmcjpeg", "+e1", native, ref}) == 0; }, ok));
                opjDec.push_back(timed([&] {
                    bool good = true;
                    std::vector<uint8_t> decoded;
                    for (unsigned f = 0; f < kFrames; ++f)
                        good = opj_gray16::decode(streams[f], decoded) && good;
                    return good;
                }, ok));
                opjEnc.push_back(timed([&] {
                    bool good = true;
                    std::vector<uint8_t> code;
                    for (unsigned f = 0; f < kFrames; ++f)
                        good = opj_gray16::encode(reinterpret_cast<const uint8_t *>(frames.data()) +
                                                      size_t(f) * kRows * kCols * 2,
                                                  kRows, kCols, 12, code) && good;
                    return good;
                }, ok));
            }
        }
    }
    if (!ok) {
        fprintf(stderr, "a step failed\n");
        return 1;
    }
    report("GETPIXELDATA of 100 frames 512x512 16-bit, JPEG Lossless", "dcmdjpeg", get70, djpeg);
    report("CHANGETRANSFERSYNTAX to JPEG Lossless, same frames", "dcmcjpeg +e1", chg70, cjpeg);
    report("GETPIXELDATA of the same frames, JPEG 2000 lossless", "OpenJPEG decode", get90, opjDec);
    report("CHANGETRANSFERSYNTAX to JPEG 2000 lossless, same frames", "OpenJPEG encode", chg90, opjEnc);
    ZOL_Cleanup(0);
    return 0;
}
