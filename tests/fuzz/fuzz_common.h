// Small helpers shared by the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A memory file holding the input, read from its start; -1 when none can be made.
inline int MemoryFile(const char *name, const uint8_t *data, size_t size)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            __builtin_trap();
        done += size_t(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Keeps a value computed from everything a parser handed back, so that the
// reads that produced it are not optimised away.
inline void Keep(uint64_t v) { asm volatile("" : : "r"(v)); }

} // namespace fuzz
