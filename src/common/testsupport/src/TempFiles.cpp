#include "testsupport/TempFiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

std::string WriteTempFile(const char* prefix, const char* suffix, const std::string& text) {
    const std::string name = std::string(prefix) + "XXXXXX" + suffix;
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int fd = mkstemps(path.data(), static_cast<int>(strlen(suffix)));
    if (fd < 0) return "";
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == static_cast<ssize_t>(text.size()) ? std::string(path.data()) : "";
}

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && written;
}

}  // namespace testsupport
