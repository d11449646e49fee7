/* libzol_ipcclient: named shared-memory segments (POSIX shm). */
#ifndef ZOL_IPCCLIENT_H
#define ZOL_IPCCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZOL_IPCCLIENT_ERR_NONE = 0,
    ZOL_IPCCLIENT_ERR_UNMAP = 1,   /* munmap failed */
    ZOL_IPCCLIENT_ERR_UNLINK = 2,  /* shm_unlink failed */
    ZOL_IPCCLIENT_ERR_CREATE = 3,  /* shm_open with create failed */
    ZOL_IPCCLIENT_ERR_MAP = 4,     /* open/check/mmap of an existing segment failed */
    ZOL_IPCCLIENT_ERR_SETLEN = 5,  /* ftruncate failed */
    ZOL_IPCCLIENT_ERR_CLOSE = 6    /* close of the descriptor failed */
} ZOL_IPCCLIENT_ERR_T;

/* syscode is the errno of the failing call (0 when there is none). */
typedef struct {
    ZOL_IPCCLIENT_ERR_T errcode;
    int syscode;
} ZOL_IPCCLIENT_ERRSTATE;

#define ZOL_IPCCLIENT_MAX_NAME 255

/* Filled by ZOL_IPCClientShmGetSegment; data is the mapping, size its length. */
typedef struct {
    void *data;
    uint64_t size;
    char name[ZOL_IPCCLIENT_MAX_NAME + 2]; /* "/" + the caller's name */
    uint64_t dev;                          /* the mapped file, to know it again by name */
    uint64_t ino;
} ZOL_IPCCLIENT_SHM_HANDLE;

/* create 0: attach to an existing segment owned by this user whose real size is
 * at least size; create nonzero: create it exclusively (mode 0600) with that size.
 * Nonzero when mapped. */
int ZOL_IPCClientShmGetSegment(const char *name, uint64_t size, int create,
                               ZOL_IPCCLIENT_SHM_HANDLE *handle, ZOL_IPCCLIENT_ERRSTATE *err);

/* Unmaps; destroy nonzero also removes the name from the system. Nonzero ok.
 * A mapping of 16 MB and more is taken down by a thread of its own shortly
 * after the call returns (the name, when removed, is gone at once). */
int ZOL_IPCClientShmFreeSegment(ZOL_IPCCLIENT_SHM_HANDLE *handle, int destroy,
                                ZOL_IPCCLIENT_ERRSTATE *err);

/* Writes size bytes at offset of a mapped segment through its file rather than
 * through the mapping, so that pages the segment did not have yet are filled
 * without being cleared first. Only the file that is mapped is written: when
 * its name is gone or now names another file, nothing is written. Nonzero when
 * every byte was written; otherwise the caller copies through the mapping. */
int ZOL_IPCClientShmWrite(const ZOL_IPCCLIENT_SHM_HANDLE *handle, uint64_t offset, const void *data,
                          uint64_t size, ZOL_IPCCLIENT_ERRSTATE *err);

#ifdef __cplusplus
}
#endif

#endif
