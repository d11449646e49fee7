// The OGC objects from language code: an in-process interpreter core loading
// the geofetch module from the runtime tree, each test in a fresh working
// directory with its own per-user directory (ZOL_APP_USER_DIR).
#pragma once

#include <string>
#include <vector>

#include "url_fixture.h"

namespace ogctest {

class OgcLang : public nftest::UrlLang {
protected:
    void SetUp() override;
    void TearDown() override;

    // The per-user file store of a class ("wcs", "wms").
    std::string Store(const std::string& kind) const {
        return Cwd("user") + "/tavik/ogc_user_files_" + kind;
    }
    // A fixture file's path as a language string literal.
    static std::string Fix(const std::string& name);
    // Writes a document into the working directory; returns its literal.
    std::string Doc(const std::string& name, const std::string& text);
    // Prints a statement's output with every line in a vector.
    std::vector<std::string> Lines(const std::string& stmt);
};

// Capabilities of n coverage briefs; brief i has i % 3 keywords when
// keywords is set.
std::string WcsCaps(int n, bool keywords);
// Capabilities of n layers, every one a child of the root, inheritance
// material on the root: crs codes and styles.
std::string WmsCaps(int n, int crs = 1, int styles = 0);

// Open descriptors of the process.
int OpenDescriptors();

}  // namespace ogctest
