#include "beanport/JDMLHandles.h"

#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace {
std::mutex g_mutex;
std::unordered_set<std::uintptr_t>& table()
{
    // Never destroyed: natives may still run while the library is unloaded.
    static auto* handles = new std::unordered_set<std::uintptr_t>();
    return *handles;
}
}  // namespace

namespace JDMLHandles {

jlong toJava(const ZOL_DML_PROCID* procid)
{
    return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(procid));
}

void add(ZOL_DML_PROCID* procid)
{
    if (procid == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    table().insert(reinterpret_cast<std::uintptr_t>(procid));
}

ZOL_DML_PROCID* find(jlong handle)
{
    const auto key = static_cast<std::uintptr_t>(handle);
    if (key == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (table().count(key) == 0)
        return nullptr;
    return reinterpret_cast<ZOL_DML_PROCID*>(key);
}

void remove(jlong handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    table().erase(static_cast<std::uintptr_t>(handle));
}

}  // namespace JDMLHandles
