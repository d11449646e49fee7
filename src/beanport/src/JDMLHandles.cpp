#include "beanport/JDMLHandles.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
    ZOL_DML_PROCID* procid;
    // Uses of the record outside devlink calls.
    int outside = 0;
    // No new use; a destruction waits for the uses outside devlink.
    bool retired = false;
    // devlink is freeing the record: uses that come back from devlink drop it.
    bool destroying = false;
};

struct Table {
    std::mutex mutex;
    std::condition_variable quiet;
    // Above 32 bits, so a handle cut to an int or mistaken for devlink's small
    // cookie names nothing.
    std::int64_t next = std::int64_t{1} << 32;
    std::unordered_map<jlong, Entry> byHandle;
    // Notices name the record; its address may already belong to a newer
    // instance while an older handle of it is still being retired.
    std::unordered_map<const ZOL_DML_PROCID*, jlong> byRecord;
};

Table& table()
{
    // Never destroyed: natives and notices may still run while the library is unloaded.
    static auto* t = new Table();
    return *t;
}

// The uses open on this thread, innermost first.
thread_local JDMLHandles::Use* t_uses = nullptr;

}  // namespace

namespace JDMLHandles {

jlong add(ZOL_DML_PROCID* procid)
{
    if (procid == nullptr)
        return 0;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const jlong handle = t.next++;
    t.byHandle.emplace(handle, Entry{procid});
    t.byRecord[procid] = handle;
    return handle;
}

ZOL_DML_PROCID* find(jlong handle)
{
    if (handle == 0)
        return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end() || it->second.retired)
        return nullptr;
    return it->second.procid;
}

jlong handleOf(const ZOL_DML_PROCID* procid)
{
    if (procid == nullptr)
        return 0;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byRecord.find(procid);
    return it == t.byRecord.end() ? 0 : it->second;
}

ZOL_DML_PROCID* retire(jlong handle)
{
    if (handle == 0)
        return nullptr;
    Table& t = table();
    std::unique_lock<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end() || it->second.retired)
        return nullptr;
    Entry& entry = it->second;
    entry.retired = true;
    // The entry stays until forget(), which only the caller may call.
    t.quiet.wait(lock, [&entry] { return entry.outside == 0; });
    entry.destroying = true;
    return entry.procid;
}

bool usedOnThisThread(jlong handle)
{
    for (Use* use = t_uses; use != nullptr; use = use->m_outer) {
        if (use->m_handle == handle && use->m_procid != nullptr)
            return true;
    }
    return false;
}

void forget(jlong handle)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end())
        return;
    auto rec = t.byRecord.find(it->second.procid);
    if (rec != t.byRecord.end() && rec->second == handle)
        t.byRecord.erase(rec);
    t.byHandle.erase(it);
}

Use::Use(jlong handle) : m_handle(handle), m_outer(t_uses)
{
    t_uses = this;
    if (handle == 0)
        return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end() || it->second.retired)
        return;
    ++it->second.outside;
    m_procid = it->second.procid;
}

Use::~Use()
{
    t_uses = m_outer;
    if (m_procid == nullptr || m_inside)
        return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A use outside devlink keeps its entry: retire() waits for it.
    auto it = t.byHandle.find(m_handle);
    if (it != t.byHandle.end() && --it->second.outside == 0)
        t.quiet.notify_all();
}

void Use::enterDevlink()
{
    if (m_procid == nullptr || m_inside)
        return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(m_handle);
    if (it != t.byHandle.end() && --it->second.outside == 0)
        t.quiet.notify_all();
    m_inside = true;
}

void Use::leaveDevlink()
{
    if (!m_inside)
        return;
    m_inside = false;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(m_handle);
    if (it == t.byHandle.end() || it->second.destroying) {
        // devlink waited for this call before freeing the record; what the
        // call returned is gone with it.
        m_procid = nullptr;
        return;
    }
    ++it->second.outside;
}

}  // namespace JDMLHandles
