// Writes `count` secondary capture objects of rows x cols 16-bit pixels into
// `groups` sub-directories (g0, g1, ...) of `dir`, round robin.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s dir count rows cols groups\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int count = atoi(argv[2]), rows = atoi(argv[3]), cols = atoi(argv[4]), groups = atoi(argv[5]);
    for (int g = 0; g < groups; ++g)
        std::filesystem::create_directories(dir + "/g" + std::to_string(g));
    std::vector<Uint16> px(size_t(rows) * size_t(cols));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = Uint16(i * 31 & 0x0FFF);
    for (int i = 0; i < count; ++i) {
        DcmFileFormat ff;
        DcmDataset *ds = ff.getDataset();
        std::string uid = "1.2.826.0.1.3680043.2.1143.9." + std::to_string(rows) + "." + std::to_string(i + 1);
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
        ds->putAndInsertString(DCM_PatientName, "Bench^Object");
        ds->putAndInsertString(DCM_Modality, "OT");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
        ds->putAndInsertUint16(DCM_Columns, Uint16(cols));
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), unsigned(px.size()));
        std::string path = dir + "/g" + std::to_string(i % groups) + "/" + uid + ".dcm";
        if (ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
