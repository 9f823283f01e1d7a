// The edits of one file in a session: the file as the session found it,
// as it was last read or saved, as the edits have made it, and every step
// to undo and redo. A save never writes over what changed on disk since: it
// puts the session's changes into the file as it is now when the lines they
// touch are unchanged there, and refuses otherwise, naming those lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editing/line_diff.h"

namespace host {

class EditHistory {
  public:
    explicit EditHistory(Bytes as_read);

    const Bytes& current() const { return current_; }
    // What the file held when it was last read or saved.
    const Bytes& base() const { return base_; }
    bool unsaved() const { return current_ != base_; }

    // A step: the file as it is after it.
    void record(Bytes next);
    bool undo();
    bool redo();
    size_t undo_steps() const { return undo_.size(); }
    size_t redo_steps() const { return redo_.size(); }

    // The file on disk is `on_disk`, changed from `base` by someone else:
    // every version the history holds takes that change too. Throws
    // bad_input, naming the lines, where the current one clashes with it
    // (unless `keep_ours` settles each clash: see merged); steps that clash
    // are dropped.
    void follow(const Bytes& on_disk, const std::vector<bool>* keep_ours = nullptr);
    // The changes of `on_disk` that clash with the current version (their
    // lines there), none when it follows.
    std::vector<LineChange> clashes_with(const Bytes& on_disk) const;

    enum class Saved { saved, merged, nothing_to_save };
    struct SaveOutcome {
        Saved how = Saved::nothing_to_save;
        std::string backup; // the backup this save wrote, or ""
        Bytes replaced;     // what the file held until this save
        bool wrote = false; // whether it wrote the file
    };
    // Saves the current version into `path`, the file as the session found
    // it kept first as a backup of a free name (once a session:
    // `backup_written` is set); `merged` when the file had changed on disk
    // and those changes were kept. Throws bad_input: a clash, a read-only
    // file, a failed write.
    SaveOutcome save(const std::string& path, bool& backup_written, uint64_t largest);

    // The history as text, for the next worker of a reload; at most about
    // `largest` bytes of it (the oldest steps go first).
    std::string to_text(size_t largest) const;
    // The history `text` holds, following the file now on disk; none when
    // the text is not one. Where the current version clashes with the disk
    // it is kept as it was, unfollowed: clashes_with names the lines.
    static std::optional<EditHistory> from_text(const std::string& text, const Bytes& on_disk);

  private:
    Bytes found_;   // as the session found the file
    Bytes base_;    // as it was last read or saved
    Bytes current_; // as the edits have made it
    std::vector<Bytes> undo_, redo_;
};

} // namespace host
