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
    std::string original;
    std::vector<uint8_t> bytes;
};

// A copy of `bytes` for `original`: one this process made before of the
// same bytes and gave back, or a new one. Throws host_trouble when the copy
// cannot be written.
PrivateCopy take_private_copy(const std::string& original, const std::vector<uint8_t>& bytes);
// Keeps the copy for the next load of the same bytes when its module is no
// longer mapped (a module that keeps itself loaded would be met again, state
// and all); removes it otherwise. The kept ones go as the process ends.
void give_back_private_copy(PrivateCopy& copy, bool module_still_mapped);
// Removes the copy and its folder; nothing when there is none.
void remove_private_copy(PrivateCopy& copy);
// Removes the folders of the copies that process `process_id` left behind:
// for a worker that ended before it could.
void remove_private_copies_of(DWORD process_id);

// The copies of workers that were ended outright (their supervisor killed
// with them), found in the temporary folder: those of a process that no
// longer runs are removed.
void remove_abandoned_private_copies();

} // namespace host
