/*
 * Lists a loaded module's resources through Windows' own enumeration and finds single ones again
 * by key. The listing nests three callbacks, for types, names and languages, which share one
 * ResourceWalk passed through the LONG_PTR argument: the outer two note where the walk stands and
 * the innermost stores a finished key. The lookups turn such a key back into the arguments Windows
 * expects, so both directions must agree on how numbered types and names are spelled.
 */
#include "module/module_resources.h"

#include <map>

namespace host {

namespace {

std::string type_name(LPCSTR type) {
    // An integer type arrives as a small number in the pointer itself, so it must not be read as a
    // string: bitmap, type 2, becomes "#2".
    if (IS_INTRESOURCE(type))
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(type));
    return type;
}

struct ResourceWalk {
    std::set<ResourceKey> keys;
    std::string type;
    uint32_t id = 0;
    std::string name;
};

BOOL CALLBACK add_language(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR walk) {
    auto* w = reinterpret_cast<ResourceWalk*>(walk);
    w->keys.insert({w->type, w->id, language, w->name});
    return TRUE;
}

BOOL CALLBACK add_name(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR walk) {
    auto* w = reinterpret_cast<ResourceWalk*>(walk);
    bool numbered = IS_INTRESOURCE(name);
    // Exactly one of id and name identifies the resource; find() tells the two cases apart by the
    // empty name.
    w->id = numbered ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)) : 0xFFFFFFFF;
    w->name = numbered ? "" : name;
    EnumResourceLanguagesA(module, type, name, add_language, walk);
    return TRUE;
}

BOOL CALLBACK add_type(HMODULE module, LPSTR type, LONG_PTR walk) {
    reinterpret_cast<ResourceWalk*>(walk)->type = type_name(type);
    EnumResourceNamesA(module, type, add_name, walk);
    return TRUE;
}

} // namespace

std::set<ResourceKey> list_resources(HMODULE module) {
    ResourceWalk walk;
    EnumResourceTypesA(module, add_type, reinterpret_cast<LONG_PTR>(&walk));
    return walk.keys;
}

namespace {

HRSRC find(HMODULE module, const ResourceKey& key) {
    // Undoes type_name: "#16" gives 16, while a type without a leading '#' gives 0 and is looked
    // up by its string.
    uint32_t type_id = key.type.rfind('#', 0) == 0 ? std::stoul(key.type.substr(1)) : 0;
    LPCSTR type = type_id ? MAKEINTRESOURCEA(type_id) : key.type.c_str();
    LPCSTR name = key.name.empty() ? MAKEINTRESOURCEA(key.id) : key.name.c_str();
    return FindResourceExA(module, type, name, key.language);
}

} // namespace

uint32_t resource_size(HMODULE module, const ResourceKey& key) {
    HRSRC found = find(module, key);
    return found ? SizeofResource(module, found) : 0;
}

const uint8_t* resource_bytes(HMODULE module, const ResourceKey& key, uint32_t& size) {
    HRSRC found = find(module, key);
    // The bytes belong to the mapped module: nothing is to be freed, and the pointer is good only
    // while the module stays loaded.
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    size = found ? SizeofResource(module, found) : 0;
    return loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
}

std::string resource_type_name(const std::string& type) {
    static const std::map<std::string, std::string> names = {
        {"#1", "cursor"},      {"#2", "bitmap"},       {"#3", "icon"},     {"#4", "menu"},
        {"#5", "dialog"},      {"#6", "string table"}, {"#10", "data"},    {"#12", "cursor group"},
        {"#14", "icon group"}, {"#16", "version"},     {"#24", "manifest"}};
    auto it = names.find(type);
    return it == names.end() ? type : it->second;
}

} // namespace host
