#include "editing/edited_file.h"

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "common/text_encoding.h"
#include "common/worker_channel.h"

namespace host {

namespace {

// The largest file a save keeps a journal of.
constexpr uint64_t largest_journal = uint64_t(16) << 20;

HANDLE as_handle(void* h) {
    return static_cast<HANDLE>(h);
}

// Under Wine a file's Unix permissions are not a Windows security
// descriptor that can be copied (Wine's mapping gives a new file the
// owner's bits for its group as well); chmod and chown by reference are.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string unix_path(const std::string& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* name = to_unix ? to_unix(as_wide(path).c_str()) : nullptr;
    if (!name)
        return "";
    std::string unix_name = name;
    HeapFree(GetProcessHeap(), 0, name);
    return unix_name;
}

// Runs the Unix program with its arguments, no shell between. Wine does
// not wait for a Unix program, nor learn what it answers: the caller looks
// for what it does.
bool start_unix(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::string line = command_line_of(words);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string dos_program = "Z:" + program; // Wine's drive for the Unix root
    for (char& c : dos_program)
        if (c == '/')
            c = '\\';
    // Wine starts a Unix program without a process of its own: it gives no
    // handles back (what it leaves there is no handle to close).
    return CreateProcessA(dos_program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
}

// ADVAPI32's security routines, loaded when a backup is written under
// Windows: no other save or command needs them.
struct Advapi {
    decltype(&GetNamedSecurityInfoA) get_security;
    decltype(&SetNamedSecurityInfoA) set_security;
};

const Advapi* advapi() {
    static const Advapi* loaded = []() -> const Advapi* {
        HMODULE dll = LoadLibraryA("advapi32.dll");
        if (!dll)
            return nullptr;
        auto find = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                reinterpret_cast<void*>(GetProcAddress(dll, name)));
            return slot != nullptr;
        };
        static Advapi a;
        bool all = find(a.get_security, "GetNamedSecurityInfoA") &&
                   find(a.set_security, "SetNamedSecurityInfoA");
        return all ? &a : nullptr;
    }();
    return loaded;
}

// Who else may read the file, as Windows or Wine tells it: everyone, or
// not. A backup must never be open to more than its file is. Asked of
// NTDLL: loading ADVAPI32 for it cost a save some 3 ms.
bool readable_by_everyone(const std::string& path) {
    using QuerySecurity =
        NTSTATUS(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, PULONG);
    static const auto query = reinterpret_cast<QuerySecurity>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySecurityObject")));
    HANDLE h = query ? CreateFileA(path.c_str(), READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                     : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> sd(4096);
    ULONG needed = 0;
    NTSTATUS status = query(h, DACL_SECURITY_INFORMATION, sd.data(), ULONG(sd.size()), &needed);
    if (status == NTSTATUS(0xC0000023L) && needed > sd.size()) { // too small
        sd.resize(needed);
        status = query(h, DACL_SECURITY_INFORMATION, sd.data(), ULONG(sd.size()), &needed);
    }
    CloseHandle(h);
    if (status != 0 || sd.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE))
        return false;
    const auto* header = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd.data());
    if (!(header->Control & SE_DACL_PRESENT) || !header->Dacl)
        return true; // no list at all: anyone may
    if (size_t(header->Dacl) + sizeof(ACL) > sd.size())
        return false;
    const auto* dacl = reinterpret_cast<const ACL*>(sd.data() + header->Dacl);
    static const SID world = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
    size_t at = header->Dacl + sizeof(ACL);
    size_t end = std::min(sd.size(), size_t(header->Dacl) + dacl->AclSize);
    bool readable = false;
    for (WORD i = 0; i < dacl->AceCount && at + sizeof(ACE_HEADER) <= end; ++i) {
        const auto* ace = reinterpret_cast<const ACE_HEADER*>(sd.data() + at);
        if (ace->AceSize < sizeof(ACE_HEADER) || at + ace->AceSize > end)
            break;
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ace->AceSize >= offsetof(ACCESS_ALLOWED_ACE, SidStart) + sizeof world) {
            const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
            if ((allowed->Mask & FILE_READ_DATA) &&
                std::memcmp(&allowed->SidStart, &world, sizeof world) == 0)
                readable = true;
        }
        at += ace->AceSize;
    }
    return readable;
}

// The permissions of `original` being given to `copy`, the backup not yet
// in its place: under Wine by a program that makes `done` as it ends.
struct PermissionsCopy {
    std::string original, copy;
    std::string done; // "" when nothing runs
};

PermissionsCopy start_copying_permissions(const std::string& original, const std::string& copy) {
    PermissionsCopy started{original, copy, ""};
    if (under_wine()) {
        // cp copies the mode (and any access list) and the owner and group
        // (as far as it may) onto the file through a descriptor the shell
        // opens for it: a part taken away meanwhile (a save given up, or
        // the supervisor's cleaning after a worker it ended) is never made
        // again, as cp makes a file it is given by a name that is gone.
        // Then a mark, in a folder of panelhost's own, that it is done. A
        // fixed script, each path one argument of it, never read as script.
        char temp[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temp, temp);
        // A name no other run takes: Wine gives a new process the number
        // of one ended moments ago, whose late mark could be taken for ours.
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        static unsigned copies = 0;
        std::string done =
            std::string(temp, length) + "panelhost-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(now.QuadPart) + "-" + std::to_string(++copies) + "-permissions.done";
        DeleteFileA(done.c_str());
        std::string from = unix_path(original), to = unix_path(copy), mark = unix_path(done);
        if (length && length < sizeof temp && !from.empty() && !to.empty() && !mark.empty() &&
            // Deaf to the signals a terminal sends panelhost's group, so
            // that none ends it half way (what it runs inherits that).
            start_unix("/bin/sh", {"-c",
                                   "trap '' HUP INT QUIT TERM; /bin/cp --attributes-only "
                                   "--preserve=mode,ownership -- \"$1\" /dev/fd/3 2>/dev/null "
                                   "3<\"$2\"; echo done > \"$3\"",
                                   "panelhost", from, to, mark}))
            started.done = done;
    } else if (const Advapi* api = advapi()) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (api->get_security(original.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
            api->set_security(const_cast<char*>(copy.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
            LocalFree(sd);
        }
    }
    return started;
}

// Waits for the copy to end; with `checked`, throws bad_input when the
// backup came out open to more than its file.
void finish_copying_permissions(PermissionsCopy& c, bool checked) {
    if (!c.done.empty()) {
        auto marked = [&] {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            return GetFileAttributesExA(c.done.c_str(), GetFileExInfoStandard, &data) &&
                   (data.nFileSizeLow || data.nFileSizeHigh);
        };
        // A busy machine may take seconds to start the two programs.
        for (DWORD started = GetTickCount(); GetTickCount() - started < 20000 && !marked();) {
            note_worker_progress();
            Sleep(1);
        }
        DeleteFileA(c.done.c_str());
        c.done.clear();
    }
    if (checked && readable_by_everyone(c.copy) && !readable_by_everyone(c.original))
        throw bad_input(c.original + ": its backup could not be given the file's own "
                                     "permissions; not saved");
}

// A backup begun ahead of its save (begin_backup): the file's bytes then,
// in a part beside it whose permissions are under way.
struct BackupAhead {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string part;
    PermissionsCopy permissions;
};

std::optional<BackupAhead>& backup_ahead() {
    static std::optional<BackupAhead> ahead;
    return ahead;
}

} // namespace

EditedFile::EditedFile(const std::string& path, uint64_t largest) : path_(path) {
    check_last_save(path);
    remove_left_overs(folder_of(path));
    check_input_file(path, largest, "a panel.cfg");
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw bad_input(path + ": the file is read-only; not saved");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        throw bad_input(path + (error == ERROR_ACCESS_DENIED
                                    ? ": the file may not be written (read-only?); not saved"
                                    : ": cannot open the file to save into (" +
                                          system_message(error) + "); not saved"));
    }
    handle_ = h;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes_.insert(bytes_.end(), buffer, buffer + got);
        if (bytes_.size() > largest)
            throw bad_input(path + ": more than the " + std::to_string(largest >> 20) +
                            " MiB a panel.cfg may have");
    }
}

EditedFile::~EditedFile() {
    if (handle_)
        CloseHandle(as_handle(handle_));
}

std::string free_backup_name(const std::string& path) {
    for (int n = 1;; ++n) {
        std::string name = path + ".bak" + (n == 1 ? "" : "-" + std::to_string(n));
        if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND && !is_device_name(name))
            return name;
    }
}

void begin_backup(const std::string& path, uint64_t largest) {
    discard_backup_ahead();
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
        return; // no save to come
    try {
        BackupAhead ahead;
        ahead.path = path;
        ahead.bytes = read_own_file(path, largest, "a panel.cfg");
        remove_left_overs(folder_of(path));
        ahead.part = part_name_of(path);
        note_backup_part(ahead.part); // removed by the supervisor should the worker end
        write_part(ahead.part, ahead.bytes.data(), ahead.bytes.size(), path, "the backup", true);
        ahead.permissions = start_copying_permissions(path, ahead.part);
        backup_ahead() = std::move(ahead);
    } catch (const HostError&) {
        note_backup_part(""); // the save makes its backup itself, and says why it cannot
    }
}

void discard_backup_ahead() {
    std::optional<BackupAhead>& ahead = backup_ahead();
    if (!ahead)
        return;
    // The file's own permissions may have made the part read-only.
    auto remove = [&] {
        if (!ahead->part.empty() && !DeleteFileA(ahead->part.c_str()) &&
            SetFileAttributesA(ahead->part.c_str(), FILE_ATTRIBUTE_NORMAL))
            DeleteFileA(ahead->part.c_str());
    };
    remove(); // first, so that the copy finds no file to change
    finish_copying_permissions(ahead->permissions, false);
    remove(); // and after, should the copy have been at it
    note_backup_part("");
    ahead.reset();
}

std::string EditedFile::write_backup(const std::vector<uint8_t>& old_bytes) {
    std::optional<BackupAhead>& ahead = backup_ahead();
    if (ahead && (ahead->path != path_ || ahead->bytes != old_bytes))
        discard_backup_ahead();
    if (ahead) {
        // Begun ahead with these very bytes: put in its place.
        struct Taken {
            ~Taken() { discard_backup_ahead(); }
        } taken;
        finish_copying_permissions(ahead->permissions, true);
        for (int tries = 0;; ++tries) {
            std::string backup = free_backup_name(path_);
            if (MoveFileExA(ahead->part.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
                ahead->part.clear();
                return backup;
            }
            DWORD error = GetLastError();
            if (tries == 8 || GetFileAttributesA(backup.c_str()) == INVALID_FILE_ATTRIBUTES)
                throw bad_input(backup + ": cannot write the backup (" + system_message(error) +
                                ")");
        }
    }
    // Another program may take the free name first: then the next.
    for (int tries = 0;; ++tries) {
        std::string backup = free_backup_name(path_);
        try {
            write_whole_file(
                backup, old_bytes.data(), old_bytes.size(), "the backup", true,
                [&](const std::string& part) {
                    PermissionsCopy copy = start_copying_permissions(path_, part);
                    finish_copying_permissions(copy, true);
                },
                false);
            return backup;
        } catch (const HostError&) {
            if (tries == 8 || GetFileAttributesA(backup.c_str()) == INVALID_FILE_ATTRIBUTES)
                throw;
        }
    }
}

void EditedFile::write_at_start(const std::vector<uint8_t>& bytes) {
    HANDLE h = as_handle(handle_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
        throw bad_input(path_ + ": cannot write the file (" + system_message(GetLastError()) + ")");
    for (size_t done = 0; done < bytes.size();) {
        DWORD wrote = 0;
        DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            throw bad_input(path_ + ": cannot write the file (" +
                            system_message(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT) +
                            ")");
        done += wrote;
    }
    if (!SetEndOfFile(h) || !FlushFileBuffers(h))
        throw bad_input(path_ + ": cannot write the file (" + system_message(GetLastError()) + ")");
}

namespace {

constexpr char journal_mark[] = "panelhost save in progress";

std::string journal_of(const std::string& path) {
    return path + ".panelhost-saving";
}

uint64_t hash_of(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

} // namespace

void check_last_save(const std::string& path) {
    std::string journal = journal_of(path);
    if (path_kind(journal) != PathKind::regular)
        return;
    std::vector<uint8_t> bytes = read_own_file(journal, 3 * largest_journal, "a save's journal");
    std::string text(bytes.begin(), bytes.end());
    unsigned long pid = 0;
    unsigned long long size = 0, hash = 0;
    // Three lines (the mark, the process, the new bytes' size and hash),
    // then the old bytes.
    size_t header = text.find('\n');
    for (int line = 1; line < 3 && header != std::string::npos; ++line)
        header = text.find('\n', header + 1);
    if (text.rfind(journal_mark, 0) != 0 || header == std::string::npos ||
        std::sscanf(text.c_str() + sizeof journal_mark, "%lu\nnew %llu %llx", &pid, &size, &hash) !=
            3)
        throw bad_input(journal + ": a file panelhost did not write where it keeps a save's "
                                  "journal; move it away");
    if (pid != GetCurrentProcessId() && process_alive(DWORD(pid)))
        throw bad_input(path + ": another panelhost (process " + std::to_string(pid) +
                        ") is saving it; try again when it is done");
    std::vector<uint8_t> now = read_own_file(path, largest_journal, "a panel.cfg");
    if (now.size() == size && hash_of(now) == hash) {
        DeleteFileA(journal.c_str()); // the save was done; its journal was not yet gone
        return;
    }
    std::vector<uint8_t> old(bytes.begin() + long(header + 1), bytes.end());
    std::string backup = free_backup_name(path);
    write_whole_file(backup, old.data(), old.size(), "the file as it was", true, {}, false);
    DeleteFileA(journal.c_str());
    throw bad_input(path +
                    ": panelhost's last save of it was cut off as it wrote (its process "
                    "was ended), so it may hold neither the old bytes nor the new: " +
                    backup +
                    " holds the file whole as it was before that save; put the right "
                    "one in place, then run the command again");
}

void EditedFile::replace(const std::vector<uint8_t>& new_bytes) {
    // The bytes it replaces, kept until the file is whole again.
    std::string journal = journal_of(path_);
    std::string header = std::string(journal_mark) + "\n" + std::to_string(GetCurrentProcessId()) +
                         "\nnew " + std::to_string(new_bytes.size()) + " ";
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(hash_of(new_bytes)));
    std::vector<uint8_t> kept(header.begin(), header.end());
    kept.insert(kept.end(), hash, hash + 16);
    kept.push_back('\n');
    kept.insert(kept.end(), bytes_.begin(), bytes_.end());
    write_whole_file(journal, kept.data(), kept.size(), "the save's journal", true);
    try {
        write_at_start(new_bytes);
    } catch (const HostError& e) {
        try {
            write_at_start(bytes_);
        } catch (const HostError&) {
            throw bad_input(std::string(e.what()) +
                            "; its old bytes could not be put back either (" + journal +
                            " holds them)");
        }
        DeleteFileA(journal.c_str());
        throw;
    }
    DeleteFileA(journal.c_str());
    bytes_ = new_bytes;
}

} // namespace host
