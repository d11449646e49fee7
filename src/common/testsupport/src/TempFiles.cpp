#include "testsupport/TempFiles.h"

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

}  // namespace testsupport
