// The resources of a loaded module, as Windows finds them.
#pragma once

#include <windows.h>

#include <compare>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

namespace host {

struct ResourceKey {
    std::string type; // "#2" for an integer type
    uint32_t id;      // 0xFFFFFFFF for a resource with a string name
    uint16_t language;
    std::string name = {}; // the string name, if it has one
    auto operator<=>(const ResourceKey&) const = default;
};

std::set<ResourceKey> list_resources(HMODULE module);
// The resource's size in bytes; 0 when it cannot be found.
uint32_t resource_size(HMODULE module, const ResourceKey& key);
// Its bytes where they lie in the module, or null.
const uint8_t* resource_bytes(HMODULE module, const ResourceKey& key, uint32_t& size);
// "bitmap", "version" and so on for the standard integer types.
std::string resource_type_name(const std::string& type);

inline std::ostream& operator<<(std::ostream& out, const ResourceKey& k) {
    return out << k.type << "/" << k.id << "/" << k.language;
}

} // namespace host
