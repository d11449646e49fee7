/*
 * Keeps one process-wide table of names keyed by their upper-case spelling, so spellings that
 * differ only in case share one record and can be compared by pointer.
 */
#include "ident.hpp"

#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace zol {

namespace {

struct IdentTable {
    std::unordered_map<std::string, std::unique_ptr<ZOL_IDENT>> map;
    ~IdentTable() {
        for (auto& [k, id] : map) delete[] id->name;
    }
};

IdentTable& table() {
    static IdentTable t;
    return t;
}

}  // namespace

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

ZOL_IDENT* intern(std::string_view name) {
    std::string key = upper(name);
    auto& slot = table().map[key];
    if (!slot) {
        // The map holds the record through a pointer, so its address stays good when the map
        // rehashes.
        slot = std::make_unique<ZOL_IDENT>();
        slot->name = new char[key.size() + 1];
        // The extra byte copies the terminating NUL; len does not count it.
        std::memcpy(slot->name, key.c_str(), key.size() + 1);
        slot->len = int(key.size());
        slot->hash = nullptr;
    }
    return slot.get();
}

}  // namespace zol
