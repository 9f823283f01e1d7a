#include "common/input_file.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <set>

#include "common/host_error.h"

namespace host {

namespace {

std::set<FileIdentity>& input_files() {
    static std::set<FileIdentity> files;
    return files;
}

FileIdentity identity(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

} // namespace

namespace {

// What the file `path` names says of itself, a link followed.
std::optional<BY_HANDLE_FILE_INFORMATION> described(const std::string& path) {
    // No access asked: a file open elsewhere, or one we may not read, has one too.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool got = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return got ? std::optional(info) : std::nullopt;
}

} // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
    std::optional<BY_HANDLE_FILE_INFORMATION> info = described(path);
    return info ? std::optional(identity(*info)) : std::nullopt;
}

std::optional<FileStamp> input_stamp(const std::string& path) {
    if (path_kind(path) != PathKind::regular)
        return std::nullopt; // never opened: a FIFO would wait for a writer
    std::optional<BY_HANDLE_FILE_INFORMATION> info = described(path);
    if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    stamp.identity = identity(*info);
    stamp.size = uint64_t(info->nFileSizeHigh) << 32 | info->nFileSizeLow;
    stamp.last_write =
        uint64_t(info->ftLastWriteTime.dwHighDateTime) << 32 | info->ftLastWriteTime.dwLowDateTime;
    input_files().insert(stamp.identity);
    return stamp;
}

bool is_input_file(const FileIdentity& file) {
    return input_files().count(file) != 0;
}

namespace {

// Opens, looks at and returns the identity of a regular file of at most
// `limit` bytes, and with `bytes` its bytes, read through the same handle
// in as few reads as the file takes; throws bad_input otherwise.
FileIdentity check_regular_file(const std::string& path, uint64_t limit, const char* kind,
                                std::vector<uint8_t>* bytes = nullptr) {
    PathKind what = path_kind(path);
    if (what == PathKind::folder || what == PathKind::special || what == PathKind::link_loop)
        throw bad_input(path + ": " + path_kind_words(what) + ", not " + kind);
    // Opened, not merely looked up: a device answers no attributes but opens.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw bad_input(path + ": cannot open the file");
    struct Closed {
        HANDLE h;
        ~Closed() { CloseHandle(h); }
    } closed{h};
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    DWORD type = GetFileType(h);
    bool described = GetFileInformationByHandle(h, &info) && GetFileSizeEx(h, &size);
    if (described && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw bad_input(path + ": a folder, not " + kind);
    if (type != FILE_TYPE_DISK || !described)
        throw bad_input(path + ": not a regular file (a device or a pipe?), not " + kind);
    if (uint64_t(size.QuadPart) > limit)
        throw bad_input(path + ": " + std::to_string(size.QuadPart) + " bytes, more than the " +
                        std::to_string(limit >> 20) + " MiB " + kind + " may have");
    if (bytes) {
        // The size was looked at, but a file can grow while it is read.
        bytes->clear();
        size_t want = size_t(size.QuadPart) + 1;
        for (;;) {
            size_t at = bytes->size();
            bytes->resize(at + std::max<size_t>(want, 65536));
            DWORD got = 0;
            if (!ReadFile(h, bytes->data() + at, DWORD(bytes->size() - at), &got, nullptr))
                throw bad_input(path + ": cannot read the file");
            bytes->resize(at + got);
            if (bytes->size() > limit)
                throw bad_input(path + ": more than the " + std::to_string(limit >> 20) + " MiB " +
                                kind + " may have");
            if (got == 0)
                break;
            want = 65536;
        }
    }
    return identity(info);
}

} // namespace

PathKind path_kind(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::folder : PathKind::regular;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return PathKind::missing;
    case ERROR_CANT_RESOLVE_FILENAME: // Wine: a link loop
        return PathKind::link_loop;
    case ERROR_INVALID_PARAMETER: // Wine: a FIFO, a socket, a device
        return PathKind::special;
    default:
        return PathKind::missing;
    }
}

namespace {

// The path the handle's file has once every link is followed, "" when
// Windows does not say.
std::wstring final_path(const std::string& path) {
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(std::max(length, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return L"";
    wchar_t buffer[4096];
    DWORD got = GetFinalPathNameByHandleW(h, buffer, DWORD(std::size(buffer)), 0);
    CloseHandle(h);
    return got && got < std::size(buffer) ? std::wstring(buffer, got) : L"";
}

} // namespace

bool is_link(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    // Wine marks no link to a file so: the file is a link when its final
    // path is not its folder's followed by its own name.
    size_t slash = path.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? path.substr(0, 1)
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring file = final_path(path), in = final_path(folder);
    if (file.empty() || in.empty())
        return false;
    int length = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    std::wstring wide_name(size_t(std::max(length, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide_name.data(), length);
    wide_name.resize(wcslen(wide_name.c_str()));
    std::wstring expected = in + (in.back() == L'\\' ? L"" : L"\\") + wide_name;
    return CompareStringOrdinal(file.c_str(), int(file.size()), expected.c_str(),
                                int(expected.size()), TRUE) != CSTR_EQUAL;
}

std::string path_kind_words(PathKind kind) {
    switch (kind) {
    case PathKind::regular:
        return "";
    case PathKind::folder:
        return "a folder";
    case PathKind::missing:
        return "no such file";
    case PathKind::special:
        return "a FIFO, socket or device (not a regular file)";
    case PathKind::link_loop:
        return "a link that leads round to itself (a loop of links)";
    }
    return "";
}

void forget_input_files() {
    input_files().clear();
}

void check_input_file(const std::string& path, uint64_t limit, const char* kind) {
    input_files().insert(check_regular_file(path, limit, kind));
}

std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind) {
    std::vector<uint8_t> bytes;
    input_files().insert(check_regular_file(path, limit, kind, &bytes));
    return bytes;
}

std::vector<uint8_t> read_own_file(const std::string& path, uint64_t limit, const char* kind) {
    std::vector<uint8_t> bytes;
    check_regular_file(path, limit, kind, &bytes);
    return bytes;
}

} // namespace host
