// Translation of the bridge's command notices into development notices, and
// the registry of development notice callbacks.
#pragma once

#include <common/ClientCBs.h>
#include <common/ThreadMutex.h>

#include "devlink/dml.h"

struct _MapBMLtoDMLNotification {
    int bmlNotice;
    DML_NOTICES_E dmlNotice;
    int bHaveData;
};
extern const _MapBMLtoDMLNotification MapBMLtoDML[];
extern const int nMap;

typedef void (*DML_DELIVER_FN)(void* ctx, DML_NOTICES_E notice, void* data);

// Translates one bridge notice and hands each resulting development notice
// (none, one, or two for a runtime error stop) to deliver, in order. The
// records live on this call's stack and point into bmldata.
void TranslateBMLNotice(int bmlnotice, void* bmldata, DML_DELIVER_FN deliver, void* ctx);

// The registered development notice callbacks. One recursive mutex, alive as
// long as the registry, covers registration, unregistration and delivery;
// delivery walks a snapshot, so a callback may register or unregister (or call
// into devlink again) on the delivering thread.
class CDmlNoticeCBs {
public:
    CDmlNoticeCBs();  // creates the mutex, which lives as long as the registry
    CDmlNoticeCBs(const CDmlNoticeCBs&) = delete;
    CDmlNoticeCBs& operator=(const CDmlNoticeCBs&) = delete;

    int Register(ZOL_DML_NOTICE_CB cb);    // 0, or -1 for a null function
    int Unregister(ZOL_DML_NOTICE_CB cb);  // 0, or -1 for a null function
    void RemoveAll();                      // library release
    // Calls every registered function in registration order, one notice at a
    // time across all threads.
    void Fire(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data);

private:
    CThreadMutex m_mtx;
    CClientCBs m_vCmdNoticeCBs;
};
