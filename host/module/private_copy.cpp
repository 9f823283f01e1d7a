/*
 * Writes a module's bytes to a new folder under the temporary folder and holds the file open, so
 * that the loader can be given that path. Taking a copy looks first through a process-wide list of
 * copies given back and writes to disk only when none matches; giving one back puts it on that
 * list or deletes it. PrivateCopy closes nothing by itself, so its handle belongs to whichever
 * single object still carries it. Two sweeps over folder names clear up after processes that ended
 * without deleting their copies.
 */
#include "module/private_copy.h"

#include "common/host_error.h"
#include "common/names.h"

namespace host {

namespace {

std::string temp_folder() {
    char folder[MAX_PATH];
    // On success the length leaves out the terminating null; when the buffer is too small it is
    // the size needed instead, so a length of sizeof folder or more means that folder holds no
    // path. The path returned ends in a backslash, which the callers count on when they append
    // names.
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (!length || length >= sizeof folder)
        throw host_trouble("no temporary folder to copy the module into");
    return std::string(folder, length);
}

std::string copies_prefix(DWORD process_id) {
    return temp_folder() + "panelhost-" + std::to_string(process_id) + "-";
}

// Deletes the files directly inside and then the folder. Subfolders are passed over, as are the
// "." and ".." entries, and RemoveDirectoryA fails on a folder that is not empty, so one with a
// subfolder stays. Failures are not reported.
void remove_folder(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// The copies given back, each to be taken again for the same bytes: writing
// a copy and removing it again costs a few milliseconds under Wine, and
// preview loads a module once for every look.
struct SpareCopies {
    std::vector<PrivateCopy> copies;
    // Runs at normal process exit, since the list is a function's static. A process that is
    // terminated skips it, and its folders are left to the sweeps below.
    ~SpareCopies() {
        for (PrivateCopy& copy : copies)
            remove_private_copy(copy);
    }
};

SpareCopies& spare_copies() {
    static SpareCopies spare;
    return spare;
}

PrivateCopy write_private_copy(const std::string& original, const std::vector<uint8_t>& bytes) {
    auto trouble = [&](const std::string& what) {
        return host_trouble("cannot copy " + original + " to load it: " + what + " (error " +
                            std::to_string(GetLastError()) + ")");
    };
    PrivateCopy copy;
    copy.original = original;
    copy.bytes = bytes;
    std::string prefix = copies_prefix(GetCurrentProcessId());
    // Counts on through the life of the process, so a number is not used twice. A folder left by
    // an earlier process with the same id makes CreateDirectoryA report ERROR_ALREADY_EXISTS, and
    // the next number is tried.
    static unsigned made = 0;
    do
        copy.folder = prefix + std::to_string(++made);
    while (!CreateDirectoryA(copy.folder.c_str(), nullptr) &&
           GetLastError() == ERROR_ALREADY_EXISTS && made < 100000);
    if (GetFileAttributesA(copy.folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw trouble("no folder " + copy.folder);
    copy.path = copy.folder + "\\" + file_name_of(original);
    HANDLE h = CreateFileA(copy.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD wrote = 0;
    bool whole = h != INVALID_HANDLE_VALUE &&
                 WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) &&
                 wrote == bytes.size();
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    // Opened again for reading only, sharing reads alone: others can still open the file to read
    // it, but not to write or delete it while this handle lives.
    if (whole)
        copy.held = CreateFileA(copy.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (!whole || copy.held == INVALID_HANDLE_VALUE) {
        // INVALID_HANDLE_VALUE is not null, so remove_private_copy would try to close it; null
        // marks that there is nothing to close.
        copy.held = nullptr;
        PrivateCopy failed = copy;
        remove_private_copy(failed);
        throw trouble(copy.path);
    }
    return copy;
}

} // namespace

PrivateCopy take_private_copy(const std::string& original, const std::vector<uint8_t>& bytes) {
    auto& spare = spare_copies().copies;
    for (auto it = spare.begin(); it != spare.end(); ++it)
        if (it->original == original && it->bytes == bytes) {
            // The move copies the raw handle, and erasing the entry closes nothing, so the file
            // stays held without a break and the caller now owns it.
            PrivateCopy copy = std::move(*it);
            spare.erase(it);
            return copy;
        }
    return write_private_copy(original, bytes);
}

void give_back_private_copy(PrivateCopy& copy, bool module_still_mapped) {
    if (copy.folder.empty())
        return;
    if (module_still_mapped) {
        remove_private_copy(copy);
        return;
    }
    spare_copies().copies.push_back(std::move(copy));
    // The moved-from object still carries the handle's value. Clearing it keeps a later removal
    // through the caller's object from closing the handle that the spare list now owns.
    copy = {};
}

void remove_private_copy(PrivateCopy& copy) {
    // The handle must go first: it does not share deletion, so DeleteFileA would fail while it is
    // open.
    if (copy.held)
        CloseHandle(copy.held);
    // The one file it holds by name; the folder read only should more be
    // there (a listing costs Wine a few round trips).
    if (!copy.folder.empty() &&
        !(DeleteFileA(copy.path.c_str()) && RemoveDirectoryA(copy.folder.c_str())))
        remove_folder(copy.folder);
    copy = {};
}

void remove_private_copies_of(DWORD process_id) {
    // The prefix ends in a dash, so the search for process 12 does not also match the folders of
    // process 123.
    std::string prefix = copies_prefix(process_id);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // The search gives bare names, so the path up to and including the last backslash is put back
    // in front of them.
    std::string folder = prefix.substr(0, prefix.find_last_of('\\') + 1);
    do
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            remove_folder(folder + found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
}

void remove_abandoned_private_copies() {
    std::string folder;
    try {
        folder = temp_folder();
    } catch (const HostError&) {
        return; // no copies then either
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "panelhost-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // panelhost-<worker's process id>-<n>, of a process that is gone.
        std::string name = found.cFileName;
        // "panelhost-" is 10 characters long, so the process id starts at index 10. In
        // "panelhost-4120-3" the dash is found at 14 and the id is the 4 characters from 10; a
        // name without digits on both sides of that dash, or with anything else in it, is left
        // alone.
        size_t dash = name.find('-', 10);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || dash == std::string::npos ||
            dash == 10 || name.find_first_not_of("0123456789", 10) != dash ||
            dash + 1 == name.size() ||
            name.find_first_not_of("0123456789", dash + 1) != std::string::npos)
            continue;
        DWORD process_id = DWORD(std::stoul(name.substr(10, dash - 10)));
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
        if (process) {
            CloseHandle(process); // it may be a worker of another panelhost
            continue;
        }
        // Other errors, such as access denied, can mean that the process exists, so its folder is
        // kept.
        if (GetLastError() == ERROR_INVALID_PARAMETER) // no such process
            remove_folder(folder + name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

} // namespace host
