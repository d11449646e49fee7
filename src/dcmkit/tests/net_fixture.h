// What the query and storage-sender tests share: an installation root with
// the user's copies made, configured entities, DICOM files made by dump2dcm,
// and the language callbacks the objects call.
#pragma once

#include "dicomtest/peer.h"
#include "install_root.h"
#include "zol_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dcmkit_test {

inline std::string sh(const std::string &cmd)
{
    std::string out;
    peer::run({"/bin/sh", "-c", cmd}, &out);
    return out;
}

// One DICOM object: the attributes that tell it apart.
struct Obj {
    std::string patientId, patientName, studyUid, studyDate, seriesUid, sopUid, modality = "CT";
    int number = 1;
    std::string sopClass = "CTImageStorage";
};

class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<InstallRoot>(DCMKIT_DIST_CFG);
        files = root->root + "/files";
        std::filesystem::create_directories(files);
        std::filesystem::create_directories(root->root + "/pro");
        // QCB prints each text; it answers 0 to a text holding the callback data.
        writeFile(root->root + "/pro/qcb.pro",
                  "FUNCTION QCB, text, data\n"
                  "  PRINT, 'CB: ', text\n"
                  "  IF N_PARAMS() GT 1 THEN IF STRPOS(text, data) GE 0 THEN RETURN, 0\n"
                  "  RETURN, 1\n"
                  "END\n");
        // QRAISE raises an error at a text holding the callback data.
        writeFile(root->root + "/pro/qraise.pro",
                  "FUNCTION QRAISE, text, data\n"
                  "  PRINT, 'CB: ', text\n"
                  "  IF STRPOS(text, data) GE 0 THEN MESSAGE, 'raised in the callback'\n"
                  "  RETURN, 1\n"
                  "END\n");
        ZolRun r = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG')");
        ASSERT_EQ(0, r.rc) << r.err;
    }

    // The script with the callbacks on the path and the entities configured.
    ZolRun zol(const std::string &lines, const std::vector<std::string> &prefix = {})
    {
        std::string script = "!PATH = '" + root->root + "/pro:' + !PATH\n";
        if (!entities.empty())
            script += "c = OBJ_NEW('ZOLFFNORLUNCFG')\n" + entities + "c->COMMIT & OBJ_DESTROY, c\n";
        return runZol(*root, script + lines, prefix);
    }

    void entity(const std::string &name, const std::string &aet, int port, const std::string &list,
                const std::string &type)
    {
        entities += "c->SETAPPLICATIONENTITY, '" + name + "', '" + aet + "', 'localhost', " + std::to_string(port) +
                    ", '" + list + "', '" + type + "'\n";
    }

    // A small image made by dump2dcm (explicit VR little endian unless `xfer` says otherwise).
    std::string makeFile(const std::string &name, const Obj &o, const std::string &extra = "",
                         const std::string &xfer = "")
    {
        std::string dump = "(0008,0016) UI =" + o.sopClass + "\n(0008,0018) UI [" + o.sopUid +
                           "]\n(0008,0020) DA [" + o.studyDate + "]\n(0008,0030) TM [101010]\n"
                           "(0008,0050) SH [ACC" + std::to_string(o.number) + "]\n(0008,0060) CS [" + o.modality +
                           "]\n(0008,1030) LO [Study of " + o.patientId + "]\n(0008,103e) LO [Series " +
                           std::to_string(o.number) + "]\n(0010,0010) PN [" + o.patientName +
                           "]\n(0010,0020) LO [" + o.patientId + "]\n(0020,000d) UI [" + o.studyUid +
                           "]\n(0020,000e) UI [" + o.seriesUid + "]\n(0020,0010) SH [ST" + std::to_string(o.number) +
                           "]\n(0020,0011) IS [" + std::to_string(o.number) + "]\n(0020,0013) IS [" +
                           std::to_string(o.number) + "]\n" + extra;
        if (o.sopClass == "CTImageStorage")
            dump += "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
                    "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                    "(7fe0,0010) OB 1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12\\13\\14\\15\\16\n";
        std::string path = files + "/" + name;
        writeFile(path + ".dump", dump);
        sh("dump2dcm " + xfer + " '" + path + ".dump' '" + path + "' 2>&1");
        return path;
    }

    // "(gggg,eeee)" value of a file by dcmdump, without brackets.
    std::string tagOf(const std::string &file, const std::string &tag)
    {
        std::string out = sh("dcmdump -q -Un +P '" + tag + "' '" + file + "' 2>/dev/null");
        size_t a = out.find('['), b = out.find(']');
        return a == std::string::npos || b == std::string::npos ? "" : out.substr(a + 1, b - a - 1);
    }

    std::unique_ptr<InstallRoot> root;
    std::string files, entities;
};

// The callback's lines ("CB: " dropped) of an output.
inline std::vector<std::string> callbackLines(const std::string &out)
{
    std::vector<std::string> lines;
    for (const std::string &l : rawLines(out))
        if (l.rfind("CB: ", 0) == 0)
            lines.push_back(l.substr(4));
    return lines;
}

inline int countOf(const std::vector<std::string> &lines, const std::string &text)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l == text;
    return n;
}

} // namespace dcmkit_test
