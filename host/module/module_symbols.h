// A module's routines by name, from NAME.gau.symbols, which the kit's build
// writes beside each module (never into it): a callback or the place of a
// fault is then named as its developer wrote it. Believed only when its
// second line holds the size and CRC-32 of the very bytes loaded; a map
// left beside a module built since names nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/pe_file.h"

namespace host {

class ModuleSymbols {
  public:
    ModuleSymbols() = default;
    // From the map beside `pe`'s file, when there is one that describes its
    // bytes; empty otherwise (no map, another module's, or unreadable).
    static ModuleSymbols beside(const PeFile& pe);
    // From a map's text, for `module_bytes`.
    static ModuleSymbols parse(const std::string& text, const std::vector<uint8_t>& module_bytes);

    // "holdlamp::holding_click" for a routine's first byte, "holdlamp::state_of+0x12"
    // inside it; "" where no routine of the map lies.
    std::string routine_at(uint32_t rva) const;
    bool empty() const { return routines_.empty(); }

  private:
    struct Routine {
        uint32_t start, end; // rvas, the end past the last byte
        std::string name;
    };
    std::vector<Routine> routines_; // by start
};

} // namespace host
