// Test support: files a test writes for the code under test to read.
#pragma once

#include <string>

namespace testsupport {

// Writes text to a new file named prefix + six random characters + suffix
// (prefix holds the directory, e.g. "/tmp/name_"). Returns its path, or ""
// when the file could not be created or fully written. The caller removes it.
std::string WriteTempFile(const char* prefix, const char* suffix, const std::string& text);

// Writes text to path, replacing what was there; false when it could not.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace testsupport
