#include "beanport/JDMLHandles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
    ZOL_DML_PROCID* procid;
    bool retired;
};

struct Table {
    std::mutex mutex;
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

}  // namespace

namespace JDMLHandles {

jlong add(ZOL_DML_PROCID* procid)
{
    if (procid == nullptr)
        return 0;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const jlong handle = t.next++;
    t.byHandle.emplace(handle, Entry{procid, false});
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
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end() || it->second.retired)
        return nullptr;
    it->second.retired = true;
    return it->second.procid;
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

}  // namespace JDMLHandles
