// A module's 8-bit bitmap resource, read as Windows finds it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "drawing/bitmap.h"

namespace host {

// Reads bitmap resource `id` of `module` in any language; nothing and a
// reason when it is missing or not in the gauges' bitmap form.
std::optional<Bitmap> load_bitmap_resource(HMODULE module, uint32_t id, std::string& error);

} // namespace host
