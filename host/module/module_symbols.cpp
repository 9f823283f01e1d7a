/*
 * Finds the symbol map beside a module's file and turns an rva into a routine name with an offset.
 * beside() locates the map and keeps earlier results, parse() accepts the text only if it matches
 * the module's bytes, and routine_at() searches the list that parse() sorted. A missing,
 * unreadable, mismatched or malformed map gives an empty list, so every lookup then returns "".
 */
#include "module/module_symbols.h"

#include <map>
#include <memory>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/host_error.h"
#include "common/input_file.h"

namespace host {

namespace {

constexpr uint64_t map_limit = 16 << 20;

} // namespace

ModuleSymbols ModuleSymbols::beside(const PeFile& pe) {
    std::string path = pe.path + ".symbols";
    std::optional<FileStamp> stamp = input_stamp(path);
    if (!stamp || !pe.bytes)
        return {}; // no map (or none that is a file to read)
    // Read once for the module's bytes while the map stays unchanged, as
    // the module's file is (each fresh load of one command asks again).
    struct ReadBefore {
        FileStamp stamp;
        std::shared_ptr<const std::vector<uint8_t>> module_bytes;
        ModuleSymbols symbols;
    };
    static std::map<std::string, ReadBefore> read_before;
    // The bytes are compared by pointer, not content: copies of one PeFile share their vector, so
    // repeated loads hit. The entry's own shared_ptr keeps that vector alive, so its address
    // cannot come to mean another module's bytes.
    if (auto it = read_before.find(path); it != read_before.end() && it->second.stamp == *stamp &&
                                          it->second.module_bytes == pe.bytes)
        return it->second.symbols;
    try {
        std::optional<FileStamp> read;
        std::vector<uint8_t> bytes = read_input_file(path, map_limit, "a symbol map", read);
        ModuleSymbols symbols = parse(std::string(bytes.begin(), bytes.end()), *pe.bytes);
        // Stored under the stamp the read gave, not the one taken above, since the map may change
        // between the two. An empty result is kept too.
        if (read)
            read_before[path] = {*read, pe.bytes, symbols};
        return symbols;
    } catch (const HostError&) {
        return {}; // a map that cannot be read names nothing, as none does
    }
}

ModuleSymbols ModuleSymbols::parse(const std::string& text,
                                   const std::vector<uint8_t>& module_bytes) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "gauge-kit symbols 1")
        return {};
    unsigned long long size = 0;
    unsigned long crc = 0;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "module %llu %lx", &size, &crc) != 2)
        return {};
    uLong actual = crc32(0L, Z_NULL, 0);
    actual = crc32(actual, module_bytes.data(), uInt(module_bytes.size()));
    if (size != module_bytes.size() || crc != actual)
        return {};
    ModuleSymbols symbols;
    while (std::getline(in, line)) {
        unsigned long start = 0, end = 0;
        int name_at = 0;
        // %n is not counted in sscanf's result, hence the separate test of name_at. For "1000 1020
        // foo" it is 10, and the name is the rest of the line, spaces included. A blank line fails
        // as well.
        if (std::sscanf(line.c_str(), "%lx %lx %n", &start, &end, &name_at) != 2 || name_at == 0 ||
            end <= start || size_t(name_at) >= line.size())
            return {}; // a damaged map: none of it is believed
        symbols.routines_.push_back({uint32_t(start), uint32_t(end), line.substr(name_at)});
    }
    std::sort(symbols.routines_.begin(), symbols.routines_.end(),
              [](const Routine& a, const Routine& b) { return a.start < b.start; });
    return symbols;
}

std::string ModuleSymbols::routine_at(uint32_t rva) const {
    // Finds the first routine that starts after rva, so the one before it is the candidate. With
    // 1000-1020 and 1040-1060 (hex), 1012 gives the first routine "+0x12", while 1030 lies past
    // its end and gives "".
    auto after =
        std::upper_bound(routines_.begin(), routines_.end(), rva,
                         [](uint32_t r, const Routine& routine) { return r < routine.start; });
    if (after == routines_.begin())
        return "";
    const Routine& routine = *(after - 1);
    if (rva >= routine.end)
        return "";
    if (rva == routine.start)
        return routine.name;
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(rva - routine.start));
    return routine.name + offset;
}

} // namespace host
