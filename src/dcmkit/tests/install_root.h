// An installation root for one test: the DICOM configuration directory with
// the installed norluncfg.xml (on ports of the test's choosing) and
// dicomtk.cfg, and an empty per-user base directory beside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dcmkit_test {

namespace fs = std::filesystem;

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Replaces the text between <tag> and </tag> (the first one after `from`).
inline std::string setElement(std::string xml, const std::string &tag, const std::string &value,
                              const std::string &from = "")
{
    size_t start = from.empty() ? 0 : xml.find(from);
    size_t a = xml.find("<" + tag + ">", start);
    size_t b = xml.find("</" + tag + ">", a);
    if (a == std::string::npos || b == std::string::npos)
        return xml;
    a += tag.size() + 2;
    return xml.replace(a, b - a, value);
}

struct InstallRoot {
    std::string root, cfgDir, binDir, userBase;

    explicit InstallRoot(const std::string &distCfg)
    {
        char tmpl[] = "/tmp/dcmkit_root_XXXXXX";
        root = mkdtemp(tmpl);
        cfgDir = root + "/bin/bin.linux.x86/norlun";
        binDir = root + "/bin/bin.linux.x86_64";
        userBase = root + "/users";
        fs::create_directories(cfgDir);
        fs::create_directories(binDir);
        fs::copy_file(distCfg + "/norluncfg.xml", cfgDir + "/norluncfg.xml");
        fs::copy_file(distCfg + "/dicomtk.cfg", cfgDir + "/dicomtk.cfg");
    }
    ~InstallRoot()
    {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    InstallRoot(const InstallRoot &) = delete;
    InstallRoot &operator=(const InstallRoot &) = delete;

    std::string installCfg() const { return cfgDir + "/norluncfg.xml"; }
    std::string userDir() const { return userBase + "/tavik/norlun"; }
    std::string userCfg() const { return userDir() + "/norluncfg.xml"; }
    void editInstallCfg(const std::string &tag, const std::string &value, const std::string &from = "")
    {
        writeFile(installCfg(), setElement(readFile(installCfg()), tag, value, from));
    }
    void editUserCfg(const std::string &tag, const std::string &value, const std::string &from = "")
    {
        writeFile(userCfg(), setElement(readFile(userCfg()), tag, value, from));
    }
};

} // namespace dcmkit_test
