// A module's checked bytes in a file of this process's own, loaded in place
// of the file at the user's path, which may change after it was read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The copy lies under the module's own file name in a folder of its own,
// panelhost-<process id>-<n> in the temporary folder, and is held open so
// that no other process may write or delete it while it is loaded.
struct PrivateCopy {
    std::string folder, path;
    HANDLE held = nullptr;
};

// Throws host_trouble when the copy cannot be written.
PrivateCopy write_private_copy(const std::string& original, const std::vector<uint8_t>& bytes);
// Removes the copy and its folder; nothing when there is none.
void remove_private_copy(PrivateCopy& copy);
// Removes the folders of the copies that process `process_id` left behind:
// for a worker that ended before it could.
void remove_private_copies_of(DWORD process_id);

} // namespace host
