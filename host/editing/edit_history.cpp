/*
 * Keeps a file's edits as whole versions and saves them without losing changes made on disk. base_
 * is the common ancestor of each merge: follow carries current_ and both stacks onto the disk's
 * bytes, then moves base_ there. save opens the file, follows any change, writes the backup,
 * replaces the contents and only then sets base_ to what it saved. to_text and from_text carry
 * this state between workers as lines of hex.
 */
#include "editing/edit_history.h"

#include <windows.h>

#include <sstream>

#include "common/hex_text.h"
#include "common/host_error.h"
#include "common/worker_channel.h"
#include "editing/edited_file.h"

namespace host {

namespace {

// "lines 12 and 14"
std::string lines_named(const std::vector<int>& lines) {
    std::string text = lines.size() == 1 ? "line " : "lines ";
    for (size_t i = 0; i < lines.size() && i < 8; ++i)
        text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
    if (lines.size() > 8)
        text += " and " + std::to_string(lines.size() - 8) + " more";
    return text;
}

constexpr char history_mark[] = "panelhost edit history";

} // namespace

EditHistory::EditHistory(Bytes as_read) : found_(as_read), base_(as_read), current_(as_read) {}

void EditHistory::record(Bytes next) {
    // An edit that changes nothing adds no step and leaves the redo steps in place.
    if (next == current_)
        return;
    undo_.push_back(std::move(current_));
    current_ = std::move(next);
    redo_.clear();
}

bool EditHistory::undo() {
    if (undo_.empty())
        return false;
    // The nearest step is at the back of each stack, so redo finds this version first.
    redo_.push_back(std::move(current_));
    current_ = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

bool EditHistory::redo() {
    if (redo_.empty())
        return false;
    undo_.push_back(std::move(current_));
    current_ = std::move(redo_.back());
    redo_.pop_back();
    return true;
}

std::vector<LineChange> EditHistory::clashes_with(const Bytes& on_disk) const {
    if (on_disk == base_)
        return {};
    return clashing_changes(base_, current_, on_disk);
}

void EditHistory::follow(const Bytes& on_disk, const std::vector<bool>* keep_ours) {
    if (on_disk == base_)
        return;
    std::vector<int> clashes;
    // Merged before any member is assigned, so a clash throws with the history unchanged.
    std::optional<Bytes> now = merged(base_, current_, on_disk, clashes, keep_ours);
    if (!now)
        throw bad_input(lines_named(clashes) +
                        " of the file as it is on disk now changed there as well as here");
    // A step that cannot take the change is dropped, with those beyond it
    // (older undo steps, further redo steps): both stacks hold the
    // furthest first.
    auto rebased = [&](std::vector<Bytes>& steps) {
        // With undo steps A, B, C and B clashing, A is kept, then cleared, and only C remains.
        std::vector<Bytes> kept;
        for (Bytes& step : steps) {
            std::vector<int> unused;
            if (std::optional<Bytes> s = merged(base_, step, on_disk, unused, keep_ours))
                kept.push_back(std::move(*s));
            else
                kept.clear();
        }
        steps = std::move(kept);
    };
    rebased(undo_);
    rebased(redo_);
    current_ = std::move(*now);
    // Last, because the merges above all need the old base_ as their ancestor.
    base_ = on_disk;
}

EditHistory::SaveOutcome EditHistory::save(const std::string& path, bool& backup_written,
                                           uint64_t largest) {
    UserFileChange change; // an interrupt lets it finish, or put the file back
    // Held open without write sharing until save returns, so the bytes compared below are the ones
    // replaced.
    EditedFile file(path, largest);
    SaveOutcome outcome;
    outcome.replaced = file.bytes();
    bool changed_on_disk = file.bytes() != base_;
    if (changed_on_disk) {
        try {
            follow(file.bytes());
        } catch (const HostError& e) {
            throw bad_input(path + ": " + e.what() + "; not saved");
        }
    }
    // The disk already holds the current version: no write and no backup, though a change followed
    // above still reports merged.
    if (current_ == file.bytes()) {
        base_ = current_;
        outcome.how = changed_on_disk ? Saved::merged : Saved::nothing_to_save;
        return outcome;
    }
    // Checked before the backup and the write, as EditedFile refuses to open a file above this
    // limit.
    if (current_.size() > largest)
        throw bad_input(path + ": the edits make it " + std::to_string(current_.size()) +
                        " bytes, more than the " + std::to_string(largest >> 20) +
                        " MiB panelhost reads; not saved");
    if (!backup_written) {
        outcome.backup = file.write_backup(found_);
        backup_written = true;
    }
    try {
        file.replace(current_);
    } catch (const HostError&) {
        // Only a backup made by this call is removed; clearing the flag lets the next save make
        // one.
        if (!outcome.backup.empty()) {
            DeleteFileA(outcome.backup.c_str());
            backup_written = false;
        }
        throw;
    }
    base_ = current_;
    outcome.how = changed_on_disk ? Saved::merged : Saved::saved;
    outcome.wrote = true;
    note_user_file_changed(
        "saved " + path +
        (outcome.backup.empty() ? "" : " (the file as it was is " + outcome.backup + ")"));
    return outcome;
}

std::string EditHistory::to_text(size_t largest) const {
    // Hex takes two characters a byte. These three versions are written even when they exceed the
    // limit.
    size_t size = 2 * (found_.size() + base_.size() + current_.size());
    size_t first_undo = undo_.size(), last_redo = 0;
    // The nearest steps first, each way in turn, while they fit.
    for (bool grew = true; grew;) {
        grew = false;
        // A step that does not fit blocks those beyond it, so each side stays an unbroken run.
        // With 60 counted and a limit of 100, an undo step of 10 bytes makes 80, a redo step of 15
        // would make 110 and is left out, and another undo step of 10 makes 100.
        if (first_undo > 0 && size + 2 * undo_[first_undo - 1].size() <= largest) {
            size += 2 * undo_[--first_undo].size();
            grew = true;
        }
        if (last_redo < redo_.size() &&
            size + 2 * redo_[redo_.size() - 1 - last_redo].size() <= largest) {
            size += 2 * redo_[redo_.size() - 1 - last_redo++].size();
            grew = true;
        }
    }
    std::ostringstream out;
    out << history_mark << "\nfound " << hex_text(found_) << "\nbase " << hex_text(base_)
        << "\ncurrent " << hex_text(current_) << "\n";
    // Furthest first, the order in which from_text pushes them back.
    for (size_t i = first_undo; i < undo_.size(); ++i)
        out << "undo " << hex_text(undo_[i]) << "\n";
    for (size_t i = redo_.size() - last_redo; i < redo_.size(); ++i)
        out << "redo " << hex_text(redo_[i]) << "\n";
    return out.str();
}

std::optional<EditHistory> EditHistory::from_text(const std::string& text, const Bytes& on_disk) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != history_mark)
        return std::nullopt;
    EditHistory history(on_disk);
    bool found = false, base = false, current = false;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            return std::nullopt;
        std::string key = line.substr(0, space);
        std::optional<Bytes> bytes = bytes_of_hex(line.substr(space + 1));
        if (!bytes)
            return std::nullopt;
        if (key == "found")
            history.found_ = std::move(*bytes), found = true;
        else if (key == "base")
            history.base_ = std::move(*bytes), base = true;
        else if (key == "current")
            history.current_ = std::move(*bytes), current = true;
        else if (key == "undo")
            history.undo_.push_back(std::move(*bytes));
        else if (key == "redo")
            history.redo_.push_back(std::move(*bytes));
    }
    if (!found || !base || !current)
        return std::nullopt;
    try {
        // Asked first because follow throws on a clash, and the catch would then discard the whole
        // history.
        if (history.clashes_with(on_disk).empty())
            history.follow(on_disk);
    } catch (const HostError&) {
        return std::nullopt; // the two are different files, not edits
    }
    return history;
}

} // namespace host
