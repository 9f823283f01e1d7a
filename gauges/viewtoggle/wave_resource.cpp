/*
 * Turns a module handle and an integer id into pointers to the format block and samples, which lie
 * inside the loaded resource itself, not in a copy.
 */
#include "wave_resource.h"

namespace gauge_sound {

// The resource type's name, in module data like every other string here.
constinit char wave_resource_type[] = "WAVE";

bool find_wave_resource(HMODULE module, uint16_t resource_id, const void** format_block,
                        const uint8_t** sample_address, uint32_t* sample_length) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resource_id), wave_resource_type);
    if (!found)
        return false;
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded)
        return false;
    const void* image = LockResource(loaded);
    if (!image)
        return false;
    // False from here can leave a partial result, such as a format block with no data chunk after
    // it.
    return walk_wave_chunks(image, SizeofResource(module, found), format_block, sample_address,
                            sample_length);
}

} // namespace gauge_sound
