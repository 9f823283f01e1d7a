#include "common/input_file.h"

#include <windows.h>

#include <fstream>

#include "common/host_error.h"

namespace host {

void check_input_file(const std::string& path, uint64_t limit, const char* kind) {
    // Opened, not merely looked up: a device answers no attributes but opens.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw bad_input(path + ": cannot open the file");
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    DWORD type = GetFileType(h);
    bool described = GetFileInformationByHandle(h, &info) && GetFileSizeEx(h, &size);
    CloseHandle(h);
    if (described && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw bad_input(path + ": a folder, not " + kind);
    if (type != FILE_TYPE_DISK || !described)
        throw bad_input(path + ": not a regular file (a device or a pipe?), not " + kind);
    if (uint64_t(size.QuadPart) > limit)
        throw bad_input(path + ": " + std::to_string(size.QuadPart) + " bytes, more than the " +
                        std::to_string(limit >> 20) + " MiB " + kind + " may have");
}

std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind) {
    check_input_file(path, limit, kind);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw bad_input(path + ": cannot open the file");
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // The size was looked at, but a file can grow while it is read.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > limit)
            throw bad_input(path + ": more than the " + std::to_string(limit >> 20) + " MiB " +
                            kind + " may have");
    }
    return bytes;
}

} // namespace host
