// Copying and filling bytes without the C runtime's memcpy and memset,
// which a module does not link: the loops are kept as loops (the build's
// -fno-tree-loop-distribute-patterns), never turned back into calls.
#pragma once

#include <cstddef>
#include <cstdint>

inline void copy_bytes(void* to, const void* from, size_t count) {
    auto* t = static_cast<volatile uint8_t*>(to);
    const auto* f = static_cast<const uint8_t*>(from);
    for (size_t i = 0; i < count; ++i)
        t[i] = f[i];
}

inline void fill_bytes(void* to, uint8_t value, size_t count) {
    auto* t = static_cast<volatile uint8_t*>(to);
    for (size_t i = 0; i < count; ++i)
        t[i] = value;
}
