#include "common/output_file.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/worker_channel.h"

namespace host {

std::string file_name_part(const std::string& text) {
    std::string part;
    for (unsigned char c : text) {
        if (part.size() == 64)
            break;
        // "fuel qty/2" becomes "fuel_qty_2"; the c < 0x80 test keeps out letters a locale might
        // add.
        part += std::isalnum(c) && c < 0x80 ? char(c) : c == '-' ? '-' : '_';
    }
    return part.empty() ? "_" : part;
}

void make_folders(const std::string& path) {
    for (size_t at = 0; at != std::string::npos;) {
        at = path.find_first_of("/\\", at + 1);
        std::string folder = path.substr(0, at);
        if (folder.empty() || folder.back() == ':' || folder == "." || folder == "..")
            continue;
        DWORD attributes = GetFileAttributesA(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                throw bad_input(folder + ": a file, where a folder to write into goes");
            continue;
        }
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw bad_input(folder + ": cannot make the folder (" + system_message(GetLastError()) +
                            ")");
    }
}

void check_output_path(const std::string& path, const std::vector<std::string>& inputs) {
    if (is_device_name(path))
        throw bad_input(path + ": a Windows device name, not a file panelhost can write");
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw bad_input(path + ": a folder, not a file panelhost can write");
    // Without an identity there is nothing to compare, so the path passes. Past the test below
    // target is set, and an input without an identity cannot equal it.
    std::optional<FileIdentity> target = identity_of(path);
    if (!target)
        return;
    bool named = std::any_of(inputs.begin(), inputs.end(), [&](const std::string& input) {
        return !input.empty() && identity_of(input) == target;
    });
    if (named || is_input_file(*target))
        throw bad_input(path + ": is an input of this command; write to another file");
}

bool process_alive(unsigned long pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

namespace {

// The pid of NAME.panelhost-PID-N.SUFFIX, and NAME; none for another name.
std::optional<std::pair<DWORD, std::string>> left_over(const std::string& name,
                                                       const std::string& suffix) {
    size_t mark = name.rfind(".panelhost-");
    if (mark == std::string::npos || mark == 0 || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string middle = name.substr(mark + 11, name.size() - suffix.size() - mark - 11);
    size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos ||
        middle.find_first_not_of("0123456789-") != std::string::npos)
        return std::nullopt;
    return std::pair{DWORD(std::strtoul(middle.c_str(), nullptr, 10)), name.substr(0, mark)};
}

} // namespace

void remove_left_overs(const std::string& folder) {
    static std::set<std::string> swept;
    if (!swept.insert(lower_case(folder)).second)
        return;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "/*.panelhost-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    auto ticks = [](const FILETIME& t) {
        return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    do {
        std::string name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // Untouched for ten seconds: a file of a panelhost of another Wine
        // prefix, whose process this one cannot see, is not still being
        // written.
        if (ticks(now_time) - ticks(found.ftLastWriteTime) < uint64_t(10) * 10000000)
            continue;
        std::string path = folder + "/" + name;
        if (auto part = left_over(name, ".part"); part && !process_alive(part->first)) {
            DeleteFileA(path.c_str());
        } else if (auto aside = left_over(name, ".removed");
                   aside && !process_alive(aside->first)) {
            std::string original = folder + "/" + aside->second;
            if (GetFileAttributesA(original.c_str()) == INVALID_FILE_ATTRIBUTES)
                MoveFileExA(path.c_str(), original.c_str(), MOVEFILE_WRITE_THROUGH);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

std::string part_name_of(const std::string& path) {
    static unsigned written = 0;
    return path + ".panelhost-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++written) + ".part";
}

void write_part(const std::string& part, const void* data, size_t size, const std::string& path,
                const std::string& what, bool flush) {
    HANDLE h = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw bad_input(path + ": cannot write " + what + " (" + system_message(GetLastError()) +
                        ")");
    const char* bytes = static_cast<const char*>(data);
    DWORD error = 0;
    for (size_t done = 0; done < size && !error;) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 20));
        if (!WriteFile(h, bytes + done, chunk, &wrote, nullptr) || wrote == 0)
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        done += wrote;
    }
    if (!error && flush && !FlushFileBuffers(h))
        error = GetLastError();
    CloseHandle(h);
    if (error) {
        DeleteFileA(part.c_str());
        throw bad_input(path + ": cannot write " + what + " (" + system_message(error) + ")");
    }
}

void write_whole_file(const std::string& path, const void* data, size_t size,
                      const std::string& what, bool flush,
                      const std::function<void(const std::string& part)>& before_rename,
                      bool replace) {
    remove_left_overs(folder_of(path));
    std::string part = part_name_of(path);
    note_output_part(part); // removed by the supervisor should the worker end meanwhile
    struct Noted {
        ~Noted() { note_output_part(""); }
    } noted;
    write_part(part, data, size, path, what, flush);
    if (before_rename) {
        try {
            before_rename(part);
        } catch (...) {
            DeleteFileA(part.c_str());
            throw;
        }
    }
    if (!MoveFileExA(part.c_str(), path.c_str(),
                     (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileA(part.c_str());
        throw bad_input(path + ": cannot write " + what + " (" + system_message(error) + ")");
    }
}

void write_output_file(const std::string& path, const void* data, size_t size,
                       const std::string& what) {
    check_output_path(path);
    UserFileChange change;
    write_whole_file(path, data, size, what, false);
    note_user_file_changed("wrote " + path);
}

} // namespace host
