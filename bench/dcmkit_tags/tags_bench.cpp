// ENUMERATETAGS (with its report) and COPYTAGS (into a created file object,
// then COMMIT) on one file of about 20,000 attributes in nested sequences and
// 50 MB of pixel data, each beside DCMTK's tool doing the like on the same
// file in the same run: dcmdump to /dev/null, dcmconv to a new file. The
// program and the tools run on the same pinned core. Prints the median of 5
// alternating rounds of each and the ratios (aims: 3 and 2).
#include "dicomtest/peer.h"
#include "install_root.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <zol/zol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kRounds = 5;
const int kItems = 1100;

void quiet(int, char *, int) {}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 1100 items of 11 attributes, each with a nested item of 8: about 21,000 attributes.
bool makeFile(const std::string &path)
{
    DcmFileFormat ff;
    DcmDataset *ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.999");
    ds->putAndInsertString(DCM_PatientName, "Bench^Mark");
    ds->putAndInsertString(DCM_Modality, "CT");
    for (int i = 0; i < kItems; ++i) {
        DcmItem *item = nullptr;
        if (ds->findOrCreateSequenceItem(DCM_ContentSequence, item, -2).bad())
            return false;
        std::string n = std::to_string(i);
        item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2.3." + n).c_str());
        item->putAndInsertString(DCM_ValueType, "TEXT");
        item->putAndInsertString(DCM_TextValue, ("text value number " + n).c_str());
        item->putAndInsertString(DCM_RelationshipType, "CONTAINS");
        item->putAndInsertUint16(DCM_Rows, Uint16(i));
        item->putAndInsertFloat64(DCM_ReferencePixelPhysicalValueX, 0.5 * i);
        item->putAndInsertString(DCM_ImageComments, "a comment");
        item->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "BENCH CREATOR");
        item->putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), ("private " + n).c_str());
        DcmItem *inner = nullptr;
        if (item->findOrCreateSequenceItem(DCM_ConceptNameCodeSequence, inner, -2).bad())
            return false;
        inner->putAndInsertString(DCM_CodeValue, ("C" + n).c_str());
        inner->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
        inner->putAndInsertString(DCM_CodeMeaning, "meaning");
        inner->putAndInsertString(DCM_CodingSchemeVersion, "1");
        inner->putAndInsertString(DCM_ContextIdentifier, "99");
        inner->putAndInsertString(DCM_MappingResource, "DCMR");
        inner->putAndInsertString(DCM_ContextGroupVersion, "20200101");
        inner->putAndInsertString(DCM_ContextGroupLocalVersion, "20200101");
    }
    const Uint16 rows = 5000, cols = 5000;
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, rows);
    ds->putAndInsertUint16(DCM_Columns, cols);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(size_t(rows) * cols);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16(i * 31);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    return ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

double timed(const std::function<bool()> &f, bool &ok)
{
    auto t0 = std::chrono::steady_clock::now();
    ok = f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
    sched_setaffinity(0, sizeof set, &set); // the tools inherit the core
    std::string file = root.root + "/big.dcm", copy = root.root + "/copy.dcm", conv = root.root + "/conv.dcm",
                report = root.root + "/tags.txt";
    if (!makeFile(file)) {
        fprintf(stderr, "could not make the file\n");
        return 1;
    }
    if (!getenv("BENCH_VERBOSE"))
        ZOL_ToutPush(quiet);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init))
        return 1;
    std::string list = "o = OBJ_NEW('ZOLFFNORLUN', '" + file + "') & e = o->ENUMERATETAGS(FILENAME='" + report +
                       "', COUNT=n) & OBJ_DESTROY, o & IF n LT 20000 THEN MESSAGE, 'short listing'";
    std::string copyAll = "s = OBJ_NEW('ZOLFFNORLUN', '" + file + "') & d = OBJ_NEW('ZOLFFNORLUN', '" + copy +
                          "', CREATE=1, SOP_CLASS='CTImageStorage') & s->COPYTAGS, d, '', '' & d->COMMIT & "
                          "OBJ_DESTROY, s & OBJ_DESTROY, d";
    std::vector<double> enumOurs, enumTheirs, copyOurs, copyTheirs;
    for (int r = 0; r < kRounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            bool mine = (side == 0) == (r % 2 == 0);
            bool ok = false;
            double ms = timed(
                [&] {
                    return mine ? ZOL_ExecuteStr(list.c_str()) == 0
                                : peer::run({"sh", "-c", "dcmdump '" + file + "' > /dev/null"}) == 0;
                },
                ok);
            if (!ok) {
                fprintf(stderr, "%s failed\n", mine ? "ENUMERATETAGS" : "dcmdump");
                return 1;
            }
            (mine ? enumOurs : enumTheirs).push_back(ms);
            unlink(copy.c_str());
            unlink(conv.c_str());
            ms = timed([&] { return mine ? ZOL_ExecuteStr(copyAll.c_str()) == 0 : peer::run({"dcmconv", file, conv}) == 0; },
                       ok);
            if (!ok) {
                fprintf(stderr, "%s failed\n", mine ? "COPYTAGS" : "dcmconv");
                return 1;
            }
            (mine ? copyOurs : copyTheirs).push_back(ms);
        }
    }
    double a = median(enumOurs), b = median(enumTheirs), c = median(copyOurs), d = median(copyTheirs);
    printf("INIT + ENUMERATETAGS with report, %d items: dcmkit %.1f ms, dcmdump %.1f ms, ratio %.2f (aim 3)\n",
           kItems, a, b, a / b);
    printf("COPYTAGS into a created file + COMMIT: dcmkit %.1f ms, dcmconv %.1f ms, ratio %.2f (aim 2)\n", c, d, c / d);
    ZOL_Cleanup(0);
    return 0;
}
