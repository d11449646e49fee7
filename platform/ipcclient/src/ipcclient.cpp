#include "ipcclient/ipcclient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace zol::ipc {
namespace {

void set_err(ZOL_IPCCLIENT_ERRSTATE *err, ZOL_IPCCLIENT_ERR_T code, int sys) {
    if (err) {
        err->errcode = code;
        err->syscode = sys;
    }
}

// POSIX wants one leading slash and no other; a longer or empty name cannot be opened.
bool make_shm_name(const char *name, char (&out)[ZOL_IPCCLIENT_MAX_NAME + 2]) {
    if (!name || !*name || std::strchr(name, '/')) return false;
    size_t n = std::strlen(name);
    if (n > ZOL_IPCCLIENT_MAX_NAME - 1) return false;
    out[0] = '/';
    std::memcpy(out + 1, name, n + 1);
    return true;
}

int get_segment(const char *name, uint64_t size, int create, ZOL_IPCCLIENT_SHM_HANDLE *h,
                ZOL_IPCCLIENT_ERRSTATE *err) {
    set_err(err, ZOL_IPCCLIENT_ERR_NONE, 0);
    const ZOL_IPCCLIENT_ERR_T open_code = create ? ZOL_IPCCLIENT_ERR_CREATE : ZOL_IPCCLIENT_ERR_MAP;
    if (!h) {
        set_err(err, open_code, EINVAL);
        return 0;
    }
    std::memset(h, 0, sizeof *h);
    char shm_name[ZOL_IPCCLIENT_MAX_NAME + 2];
    if (!make_shm_name(name, shm_name) || size == 0 ||
        size > static_cast<uint64_t>(SIZE_MAX / 2)) {
        set_err(err, open_code, EINVAL);
        return 0;
    }

    const int flags = create ? (O_RDWR | O_CREAT | O_EXCL) : O_RDWR;
    const int fd = shm_open(shm_name, flags | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        set_err(err, open_code, errno);
        return 0;
    }

    auto fail = [&](ZOL_IPCCLIENT_ERR_T code, int sys) {
        close(fd);
        if (create) shm_unlink(shm_name);
        set_err(err, code, sys);
        return 0;
    };

    struct stat st;
    if (create) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(ZOL_IPCCLIENT_ERR_SETLEN, errno);
        if (fstat(fd, &st) != 0) return fail(ZOL_IPCCLIENT_ERR_CREATE, errno);
    } else {
        // Someone else's segment, or one too short for what we are about to write, is refused.
        if (fstat(fd, &st) != 0) return fail(ZOL_IPCCLIENT_ERR_MAP, errno);
        // Size 0 means its creator has not set the length yet; give it a moment.
        for (int i = 0; i < 200 && st.st_size == 0; ++i) {
            const struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
            if (fstat(fd, &st) != 0) return fail(ZOL_IPCCLIENT_ERR_MAP, errno);
        }
        if (st.st_uid != geteuid()) return fail(ZOL_IPCCLIENT_ERR_MAP, EACCES);
        if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) < size)
            return fail(ZOL_IPCCLIENT_ERR_MAP, ERANGE);
    }

    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail(ZOL_IPCCLIENT_ERR_MAP, errno);
    if (close(fd) != 0) {
        const int e = errno;
        munmap(p, static_cast<size_t>(size));
        if (create) shm_unlink(shm_name);
        set_err(err, ZOL_IPCCLIENT_ERR_CLOSE, e);
        return 0;
    }
    h->data = p;
    h->size = size;
    std::memcpy(h->name, shm_name, sizeof shm_name);
    h->dev = static_cast<uint64_t>(st.st_dev);
    h->ino = static_cast<uint64_t>(st.st_ino);
    return 1;
}

int write_segment(const ZOL_IPCCLIENT_SHM_HANDLE *h, uint64_t offset, const void *data, uint64_t size,
                  ZOL_IPCCLIENT_ERRSTATE *err) {
    set_err(err, ZOL_IPCCLIENT_ERR_NONE, 0);
    if (!h || !h->data || !data || offset > h->size || size > h->size - offset) {
        set_err(err, ZOL_IPCCLIENT_ERR_MAP, EINVAL);
        return 0;
    }
    const int fd = shm_open(h->name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        set_err(err, ZOL_IPCCLIENT_ERR_MAP, errno);
        return 0;
    }
    struct stat st;
    int sys = 0;
    if (fstat(fd, &st) != 0)
        sys = errno;
    else if (static_cast<uint64_t>(st.st_dev) != h->dev || static_cast<uint64_t>(st.st_ino) != h->ino)
        sys = ESTALE;
    const auto *from = static_cast<const unsigned char *>(data);
    while (sys == 0 && size > 0) {
        const ssize_t n = pwrite(fd, from, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sys = n < 0 ? errno : EIO;
            break;
        }
        from += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
    }
    close(fd);
    if (sys != 0) {
        set_err(err, ZOL_IPCCLIENT_ERR_MAP, sys);
        return 0;
    }
    return 1;
}

// Taking down a large mapping, and giving back the pages of a removed segment
// when it was their last mapping, takes milliseconds (64 MB: about 5-10):
// once the range is known to be mapped, that is left to a thread of its own
// and the caller goes on. The name, when removed, is gone at once.
constexpr uint64_t kAsyncUnmapMin = 16u << 20;

int unmap(void *p, uint64_t size) {
    if (size >= kAsyncUnmapMin && msync(p, static_cast<size_t>(size), MS_ASYNC) == 0) {
        try {
            std::thread([p, size] { munmap(p, static_cast<size_t>(size)); }).detach();
            return 0;
        } catch (const std::system_error &) {
            // no thread to be had: unmapped here
        }
    }
    return munmap(p, static_cast<size_t>(size));
}

int free_segment(ZOL_IPCCLIENT_SHM_HANDLE *h, int destroy, ZOL_IPCCLIENT_ERRSTATE *err) {
    set_err(err, ZOL_IPCCLIENT_ERR_NONE, 0);
    if (!h || !h->data) {
        set_err(err, ZOL_IPCCLIENT_ERR_UNMAP, EINVAL);
        return 0;
    }
    if (unmap(h->data, h->size) != 0) {
        set_err(err, ZOL_IPCCLIENT_ERR_UNMAP, errno);
        return 0;
    }
    h->data = nullptr;
    h->size = 0;
    if (destroy && shm_unlink(h->name) != 0) {
        set_err(err, ZOL_IPCCLIENT_ERR_UNLINK, errno);
        return 0;
    }
    return 1;
}

}  // namespace
}  // namespace zol::ipc

extern "C" int ZOL_IPCClientShmGetSegment(const char *name, uint64_t size, int create,
                                          ZOL_IPCCLIENT_SHM_HANDLE *handle,
                                          ZOL_IPCCLIENT_ERRSTATE *err) {
    return zol::ipc::get_segment(name, size, create, handle, err);
}

extern "C" int ZOL_IPCClientShmWrite(const ZOL_IPCCLIENT_SHM_HANDLE *handle, uint64_t offset, const void *data,
                                     uint64_t size, ZOL_IPCCLIENT_ERRSTATE *err) {
    return zol::ipc::write_segment(handle, offset, data, size, err);
}

extern "C" int ZOL_IPCClientShmFreeSegment(ZOL_IPCCLIENT_SHM_HANDLE *handle, int destroy,
                                           ZOL_IPCCLIENT_ERRSTATE *err) {
    return zol::ipc::free_segment(handle, destroy, err);
}
