#include "common/input_file.h"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "common/host_error.h"
#include "common/text_encoding.h"

namespace host {

namespace {

// The files this process has taken as inputs. (Modules are read on the
// thread that loads their libraries ahead too.)
std::set<FileIdentity>& input_files() {
    static std::set<FileIdentity> files;
    return files;
}
std::mutex inputs_lock;

void take_as_input(const FileIdentity& file) {
    std::lock_guard<std::mutex> held(inputs_lock);
    input_files().insert(file);
}

// The final path of the folder of the open file (of the folder itself, for
// a folder), with its last backslash; "" when the system does not say.
std::wstring folder_of_handle(HANDLE file, bool folder) {
    wchar_t path[4096];
    DWORD length = GetFinalPathNameByHandleW(file, path, std::size(path), VOLUME_NAME_DOS);
    std::wstring key(path, length && length < std::size(path) ? length : 0);
    if (folder && !key.empty() && key.back() != L'\\')
        key += L'\\';
    key.resize(key.find_last_of(L'\\') + 1);
    return key;
}

// The volume serial number of a folder's files, as GetFileInformationByHandle
// gives it, asked once a process: Wine gives every file of a folder its
// folder's number (the drive whose root the folder is under). Only a file
// that is a mount point of its own can lie on another volume than its
// folder; Windows has none, and Wine gives one the number it gives every
// file of no drive. None for a folder that could not be opened.
std::optional<uint32_t> volume_serial(const std::wstring& folder) {
    static std::mutex lock;
    static std::map<std::wstring, std::optional<uint32_t>> of_folder;
    {
        std::lock_guard<std::mutex> held(lock);
        if (auto known = of_folder.find(folder); known != of_folder.end())
            return known->second;
    }
    std::optional<uint32_t> serial;
    HANDLE h =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info))
        serial = info.dwVolumeSerialNumber;
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    std::lock_guard<std::mutex> held(lock);
    return of_folder.emplace(folder, serial).first->second;
}

// The order of two folders' volumes: by number; a folder whose volume is
// unknown after every known one, and taken as a volume of its own.
int compare_volumes(const std::wstring& a, const std::wstring& b) {
    if (a == b)
        return 0;
    std::optional<uint32_t> first = volume_serial(a), second = volume_serial(b);
    if (first && second)
        return *first == *second ? 0 : *first < *second ? -1 : 1;
    if (first || second)
        return first ? -1 : 1;
    return a < b ? -1 : 1;
}

// What an open file says of itself: its kind, size, last write and
// identity, from what its file system keeps with it.
struct Described {
    DWORD attributes = 0;
    uint64_t size = 0, last_write = 0;
    FileIdentity identity;
};

std::optional<Described> described(HANDLE h) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    // NTDLL's, found as panelhost runs: the program imports from no library
    // that every process does not have loaded already by name.
    using QueryFile =
        NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    static const auto query_file = reinterpret_cast<QueryFile>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    if (!query_file || !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        query_file(h, &io, &internal, sizeof internal, FileInternalInformation) != 0)
        return std::nullopt;
    Described d;
    d.attributes = basic.FileAttributes;
    d.size = uint64_t(standard.EndOfFile.QuadPart);
    d.last_write = uint64_t(basic.LastWriteTime.QuadPart);
    d.identity = {uint64_t(internal.IndexNumber.QuadPart), folder_of_handle(h, standard.Directory)};
    if (d.identity.folder.empty()) {
        // No path to tell the volume by: the number the system gives the file.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info))
            return std::nullopt;
        d.identity.folder = L"volume " + std::to_wstring(info.dwVolumeSerialNumber);
    }
    return d;
}

// What the file `path` names says of itself, a link followed.
std::optional<Described> described(const std::string& path) {
    // No access asked: a file open elsewhere, or one we may not read, has one too.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<Described> d = described(h);
    CloseHandle(h);
    return d;
}

} // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return index == other.index && compare_volumes(folder, other.folder) == 0;
}

bool FileIdentity::operator<(const FileIdentity& other) const {
    if (index != other.index)
        return index < other.index;
    return compare_volumes(folder, other.folder) < 0;
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    std::optional<Described> d = described(path);
    return d ? std::optional(d->identity) : std::nullopt;
}

std::optional<FileStamp> input_stamp(const std::string& path) {
    if (path_kind(path) != PathKind::regular)
        return std::nullopt; // never opened: a FIFO would wait for a writer
    std::optional<Described> d = described(path);
    if (!d || (d->attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp{d->identity, d->size, d->last_write};
    take_as_input(stamp.identity);
    return stamp;
}

bool is_input_file(const FileIdentity& file) {
    std::lock_guard<std::mutex> held(inputs_lock);
    return input_files().count(file) != 0;
}

namespace {

// Opens, looks at and returns the identity of a regular file of at most
// `limit` bytes, and with `bytes` its bytes, read through the same handle
// in as few reads as the file takes, and with `stamp` its stamp when it did
// not change as it was read; throws bad_input otherwise.
FileIdentity check_regular_file(const std::string& path, uint64_t limit, const char* kind,
                                std::vector<uint8_t>* bytes = nullptr,
                                std::optional<FileStamp>* stamp = nullptr) {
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
    DWORD type = GetFileType(h);
    std::optional<Described> d = type == FILE_TYPE_DISK ? described(h) : std::nullopt;
    if (d && (d->attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw bad_input(path + ": a folder, not " + kind);
    if (!d)
        throw bad_input(path + ": not a regular file (a device or a pipe?), not " + kind);
    if (d->size > limit)
        throw bad_input(path + ": " + std::to_string(d->size) + " bytes, more than the " +
                        std::to_string(limit >> 20) + " MiB " + kind + " may have");
    if (bytes) {
        // The size was looked at, but a file can grow while it is read.
        bytes->clear();
        size_t want = size_t(d->size) + 1;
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
    if (stamp) {
        std::optional<Described> after = described(h);
        *stamp = std::nullopt;
        if (after && after->size == d->size && after->last_write == d->last_write &&
            (!bytes || bytes->size() == d->size))
            *stamp = FileStamp{d->identity, d->size, d->last_write};
    }
    return d->identity;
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
    HANDLE h = CreateFileW(as_wide(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return L"";
    wchar_t buffer[4096];
    DWORD got = GetFinalPathNameByHandleW(h, buffer, DWORD(std::size(buffer)), 0);
    CloseHandle(h);
    return got && got < std::size(buffer) ? std::wstring(buffer, got) : L"";
}

// The path made whole, as Windows reads it (no file looked at); "" when
// it cannot be.
std::wstring full_path(const std::string& path) {
    wchar_t buffer[4096];
    DWORD got = GetFullPathNameW(as_wide(path).c_str(), DWORD(std::size(buffer)), buffer, nullptr);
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
    std::wstring file = final_path(path);
    if (file.empty())
        return false;
    // A path that is its own final path has no link on it at all: no need
    // to follow its folder's.
    if (std::wstring full = full_path(path); !full.empty()) {
        std::wstring plain = file.rfind(L"\\\\?\\", 0) == 0 ? file.substr(4) : file;
        if (CompareStringOrdinal(plain.c_str(), int(plain.size()), full.c_str(), int(full.size()),
                                 TRUE) == CSTR_EQUAL)
            return false;
    }
    std::wstring in = final_path(folder);
    if (in.empty())
        return false;
    std::wstring expected = in + (in.back() == L'\\' ? L"" : L"\\") + as_wide(name);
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
    std::lock_guard<std::mutex> held(inputs_lock);
    input_files().clear();
}

void check_input_file(const std::string& path, uint64_t limit, const char* kind) {
    take_as_input(check_regular_file(path, limit, kind));
}

std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind) {
    std::vector<uint8_t> bytes;
    take_as_input(check_regular_file(path, limit, kind, &bytes));
    return bytes;
}

std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind,
                                     std::optional<FileStamp>& stamp) {
    std::vector<uint8_t> bytes;
    take_as_input(check_regular_file(path, limit, kind, &bytes, &stamp));
    return bytes;
}

std::vector<uint8_t> read_own_file(const std::string& path, uint64_t limit, const char* kind) {
    std::vector<uint8_t> bytes;
    check_regular_file(path, limit, kind, &bytes);
    return bytes;
}

} // namespace host
