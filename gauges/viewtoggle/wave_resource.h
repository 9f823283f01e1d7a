// Finding a WAVE resource of a module by its integer id.
#pragma once

#include <windows.h>

#include "wave_chunks.h"

namespace gauge_sound {

// Looks up resource type "WAVE", id `resource_id`, in `module` and walks its
// chunks (see walk_wave_chunks), bounded by the resource's real size. When the
// resource is not found, loaded or locked, the result places stay untouched.
bool find_wave_resource(HMODULE module, uint16_t resource_id, const void** format_block,
                        const uint8_t** sample_address, uint32_t* sample_length);

} // namespace gauge_sound

// The names kit 1.0 gave them, kept for its gauges.
namespace viewtoggle {
using namespace gauge_sound;
} // namespace viewtoggle
