// The one kind of input panelhost changes: a file the user asked it to edit
// (a panel.cfg). It is changed as a careful editor changes a file: a
// read-only file is refused, the file is rewritten in place, so that its
// mode, owner, hard links and a symbolic link to it stay as they were, and
// only after a backup with the same permissions is safe on the disk; a
// write that fails puts the old bytes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/host_error.h"

namespace host {

// The name the next backup of `path` takes: PATH.bak, or PATH.bak-2 on,
// the first that names nothing.
std::string free_backup_name(const std::string& path);

// A save rewrites the file in place, and keeps the bytes it replaces in
// PATH.panelhost-saving until it is done: a save cut off as it wrote (the
// process killed) leaves that file behind. Throws bad_input, naming the
// backup it then makes of those bytes, when the last save of `path` was
// cut off so; takes the journal away when the save had in fact finished.
void check_last_save(const std::string& path);

// Begins the backup a save of `path` will want while the command plans
// that save: the file's bytes now, in a part beside it, its permissions
// given to it meanwhile (under Wine a program started for it, some 4 ms).
// A save whose backup holds the same bytes puts it in its place; any other
// leaves it, and discard_backup_ahead (the worker's end) takes it away.
// Quiet: a save says itself what it cannot do.
void begin_backup(const std::string& path, uint64_t largest);
void discard_backup_ahead();

class EditedFile {
  public:
    // Opens the file to be saved into, holding off other programs' writes
    // until it is closed; throws bad_input for a file that is missing,
    // read-only or cannot be opened for writing.
    explicit EditedFile(const std::string& path, uint64_t largest);
    ~EditedFile();
    EditedFile(const EditedFile&) = delete;
    EditedFile& operator=(const EditedFile&) = delete;

    // The file as it is now.
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // A backup written whole with `old_bytes`, flushed, with the file's own
    // permissions, under the first free name of PATH.bak, PATH.bak-2, ...:
    // never over a file, folder or link that is there. Returns its path;
    // throws bad_input.
    std::string write_backup(const std::vector<uint8_t>& old_bytes);
    // The file's bytes made `new_bytes`, flushed; throws bad_input with the
    // old bytes back where they were.
    void replace(const std::vector<uint8_t>& new_bytes);

  private:
    void write_at_start(const std::vector<uint8_t>& bytes);

    std::string path_;
    void* handle_ = nullptr;
    std::vector<uint8_t> bytes_;
};

} // namespace host
