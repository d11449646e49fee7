/*
 * Makes deep copies of init blocks, frees them, and lends their fields to the bridge's init block.
 * A copy starts zeroed and is filled field by field under the control of the option bits, so a
 * copy that fails halfway holds only null or owned pointers, and the ordinary cleanup can free it.
 * The translation allocates nothing: it passes on pointers, so the source block must outlive their
 * use by the bridge.
 */
#include "DmlInitData.h"

#include <cstdlib>
#include <cstring>

namespace {

// A copy of s (length plus terminator), or null when it cannot be allocated.
char* CopyText(const char* s) {
    size_t n = strlen(s) + 1;
    char* p = static_cast<char*>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}

// Copies a text field when its bit is set and it holds a text; false only when
// the allocation failed.
bool CopyField(int options, int bit, const char* src, char** dest) {
    // A set bit with a null text is no failure; the destination keeps the null it got from calloc.
    if (!(options & bit) || !src) return true;
    *dest = CopyText(src);
    return *dest != nullptr;
}

}  // namespace

int CopyInitData(const ZOL_DML_INIT_DATA* pSrc, ZOL_DML_INIT_DATA** ppDest) {
    if (!pSrc || !ppDest) return 1;

    auto* p = static_cast<ZOL_DML_INIT_DATA*>(calloc(1, sizeof(ZOL_DML_INIT_DATA)));
    if (!p) return 0;
    p->options = pSrc->options;
    const int opt = pSrc->options;

    // The chain stops at the first failed allocation, which leaves the later fields null for the
    // cleanup.
    bool ok = CopyField(opt, DML_INIT_OPT_ZOL, pSrc->szZOL, &p->szZOL) &&
              CopyField(opt, DML_INIT_OPT_PATH_BML, pSrc->szPathBML, &p->szPathBML) &&
              CopyField(opt, DML_INIT_OPT_PATH_ZOLCLIENT, pSrc->szPathZOLClient, &p->szPathZOLClient) &&
              CopyField(opt, DML_INIT_OPT_PATH_ZOLOPS, pSrc->szPathZOLOPS, &p->szPathZOLOPS);

    if (ok && (opt & DML_INIT_OPT_CLARGS) && pSrc->zol_argc >= 1 && pSrc->zol_argv) {
        // One extra null entry ends the array, as argv arrays do.
        p->zol_argv = static_cast<char**>(calloc(static_cast<size_t>(pSrc->zol_argc) + 1, sizeof(char*)));
        if (!p->zol_argv) {
            ok = false;
        } else {
            // Set the count first so that a cleanup after a failure frees what is there.
            p->zol_argc = pSrc->zol_argc;
            for (int i = 0; ok && i < pSrc->zol_argc; ++i) {
                // A null argument stays null in its place, so the arguments after it keep their
                // index.
                if (!pSrc->zol_argv[i]) continue;
                p->zol_argv[i] = CopyText(pSrc->zol_argv[i]);
                ok = p->zol_argv[i] != nullptr;
            }
        }
    }

    if (ok && (opt & DML_INIT_OPT_OPS_ARCH) && pSrc->ops_arch) {
        p->ops_arch = CopyText(static_cast<const char*>(pSrc->ops_arch));
        ok = p->ops_arch != nullptr;
    }

    if (!ok) {
        CleanupInitData(&p);
        return 0;
    }
    p->reserved = 0;
    *ppDest = p;
    return 1;
}

int CleanupInitData(ZOL_DML_INIT_DATA** ppDest) {
    if (!ppDest || !*ppDest) return 1;
    ZOL_DML_INIT_DATA* p = *ppDest;
    free(p->szZOL);
    free(p->szPathBML);
    free(p->szPathZOLClient);
    free(p->szPathZOLOPS);
    // The copy sets count and array together, so this test holds exactly when there is an array to
    // free.
    if (p->zol_argc >= 1 && p->zol_argv) {
        for (int i = 0; i < p->zol_argc; ++i) free(p->zol_argv[i]);
        free(p->zol_argv);
    }
    free(p->ops_arch);
    free(p);
    *ppDest = nullptr;
    return 1;
}

void DMLtoBMLInitData(ZOL_DML_INIT_DATA* pDML, BML_INIT_DATA* pBML) {
    if (!pDML || !pBML) return;
    const int opt = pDML->options;
    if ((opt & DML_INIT_OPT_PATH_ZOLOPS) && pDML->szPathZOLOPS) {
        // Bits are added with or, which keeps the options the caller has already put in the bridge
        // block.
        pBML->options |= BML_INIT_OPT_OPSEXE_DIR;
        pBML->opsexe_dir = pDML->szPathZOLOPS;
    }
    if ((opt & DML_INIT_OPT_PATH_ZOLCLIENT) && pDML->szPathZOLClient) {
        pBML->options |= BML_INIT_OPT_ZOLCLIENT_DIR;
        pBML->zolclient_dir = pDML->szPathZOLClient;
    }
    if ((opt & DML_INIT_OPT_CLARGS) && pDML->zol_argc > 0 && pDML->zol_argv) {
        pBML->options |= BML_INIT_OPT_ARGS;
        pBML->zol_argc = pDML->zol_argc;
        pBML->zol_argv = pDML->zol_argv;
    }
    if (opt & DML_INIT_OPT_OPS_ARCH) {
        pBML->options |= BML_INIT_OPT_OPS_ARCH;
        pBML->ops_arch = pDML->ops_arch;
    }
}
