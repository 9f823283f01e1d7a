// Reading other people's files: regular files only (a device, a pipe or a
// folder never blocks or streams for ever), their size known before a byte
// is read, and every read bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A file's identity: the same for every path, link or spelling that names it.
// Its volume is told by the folder it was found in (links followed), and
// asked of the system only when two files of the same number are compared
// from different folders: Wine asks its mount manager, in another process.
struct FileIdentity {
    uint64_t index = 0;  // the file's number on its volume
    std::wstring folder; // its folder's final path, "\\?\Z:\...\"
    bool operator==(const FileIdentity& other) const;
    bool operator<(const FileIdentity& other) const; // by number, then volume
};

// The identity of the file `path` names, a link followed; none when there is
// no such file.
std::optional<FileIdentity> identity_of(const std::string& path);

// What tells a file read before from one changed since: the same file (its
// identity), of the same size, written last at the same moment.
struct FileStamp {
    FileIdentity identity;
    uint64_t size = 0, last_write = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file `path` names, a link followed, taken as an input
// as read_input_file takes one; none when it cannot be opened.
std::optional<FileStamp> input_stamp(const std::string& path);

// Whether this process has taken the file as an input: check_input_file
// remembers each file it passes, so that no output is written over one.
bool is_input_file(const FileIdentity& file);
// A command starts with no inputs taken.
void forget_input_files();

// What a path names, found without opening it (opening a FIFO for reading
// waits for a writer): a regular file, a folder, nothing, or something
// else that is no file to read.
enum class PathKind { regular, folder, missing, special, link_loop };
PathKind path_kind(const std::string& path);
// Whether the path's last part is a symbolic link (or a junction): the file
// it names is elsewhere, under another name.
bool is_link(const std::string& path);

// "a folder", "a FIFO, socket or device (not a regular file)", "a link
// that leads round to itself", "no such file"; "" for a regular file.
std::string path_kind_words(PathKind kind);

// The whole file, of at most `limit` bytes; `kind` names it in the errors
// ("a gauge module"). Throws bad_input.
std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind);

// read_input_file, and the file's stamp as it was read: none when it
// changed as it was read.
std::vector<uint8_t> read_input_file(const std::string& path, uint64_t limit, const char* kind,
                                     std::optional<FileStamp>& stamp);

// Throws bad_input unless `path` is a regular file of at most `limit` bytes.
void check_input_file(const std::string& path, uint64_t limit, const char* kind);

// read_input_file for a file of panelhost's own that it writes again (the
// world file of run): read with the same bounds, not taken as an input.
std::vector<uint8_t> read_own_file(const std::string& path, uint64_t limit, const char* kind);

} // namespace host
