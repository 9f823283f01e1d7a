/*
 * Holds the versions of one file as whole byte strings and moves them between a current version
 * and two stacks, whose last elements are the nearest undo and redo steps. When the disk has
 * changed, follow merges that change into the current version and the steps, with base_ as the
 * common ancestor. save calls it before it writes, and from_text calls it on a history read back
 * from to_text. base_ must therefore match what the disk held at the last read, merge or save, or
 * the merges start from the wrong text.
 */
#include "common/edit_history.h"

#include <sstream>

#include "common/edited_file.h"
#include "common/host_error.h"

namespace host {

namespace {

// "lines 12 and 14"
std::string lines_named(const std::vector<int>& lines) {
    std::string text = lines.size() == 1 ? "line " : "lines ";
    // At most eight numbers are written out. Ten lines give the first eight, joined by commas,
    // then " and 2 more"; the " and " inside the loop comes only before the last of a list of
    // eight or fewer.
    for (size_t i = 0; i < lines.size() && i < 8; ++i)
        text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
    if (lines.size() > 8)
        text += " and " + std::to_string(lines.size() - 8) + " more";
    return text;
}

// The first line of the text form. from_text wants it exactly, so changing it makes texts already
// written unreadable.
constexpr char history_mark[] = "panelhost edit history";

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads back what hex writes: "2f" gives 0x2F, while an odd length, a capital letter or any other
// character gives nothing. Empty text is valid and gives an empty version, as an empty file has.
std::optional<Bytes> from_hex(const std::string& text) {
    if (text.size() % 2)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(uint8_t(high << 4 | low));
    }
    return out;
}

} // namespace

EditHistory::EditHistory(Bytes as_read) : found_(as_read), base_(as_read), current_(as_read) {}

void EditHistory::record(Bytes next) {
    // A version equal to the current one is no step, and it leaves the redo steps alone.
    if (next == current_)
        return;
    undo_.push_back(std::move(current_));
    current_ = std::move(next);
    // The redo steps led on from a version that has now been edited differently.
    redo_.clear();
}

bool EditHistory::undo() {
    if (undo_.empty())
        return false;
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

// Either the current version takes the change or nothing is altered: its merge comes first, and a
// clash throws before any member is written. found_ is left out, as the backup is to hold what the
// session found.
void EditHistory::follow(const Bytes& on_disk) {
    if (on_disk == base_)
        return;
    std::vector<int> clashes;
    std::optional<Bytes> now = merged(base_, current_, on_disk, clashes);
    if (!now)
        throw bad_input(lines_named(clashes) +
                        " of the file as it is on disk now changed there as well as here");
    // A step that cannot take the change is dropped, with those beyond it
    // (older undo steps, further redo steps): both stacks hold the
    // furthest first.
    auto rebased = [&](std::vector<Bytes>& steps) {
        std::vector<Bytes> kept;
        // With five steps of which the third clashes, the first two are thrown away again and the
        // last two, nearest to the current version, stay.
        for (Bytes& step : steps) {
            std::vector<int> unused;
            if (std::optional<Bytes> s = merged(base_, step, on_disk, unused))
                kept.push_back(std::move(*s));
            else
                kept.clear();
        }
        steps = std::move(kept);
    };
    rebased(undo_);
    rebased(redo_);
    current_ = std::move(*now);
    // Last, because the merges of both stacks still need the old base.
    base_ = on_disk;
}

EditHistory::Saved EditHistory::save(const std::string& path, const std::string& backup,
                                     bool& backup_written, uint64_t largest) {
    // The file stays open, and closed to other writers, until save returns, so nothing can change
    // it between the comparison and the write.
    EditedFile file(path, largest);
    bool changed_on_disk = file.bytes() != base_;
    if (changed_on_disk) {
        try {
            follow(file.bytes());
        } catch (const HostError& e) {
            throw bad_input(path + ": " + e.what());
        }
    }
    // The disk already holds the current version, for instance after every edit was undone.
    // Neither a backup nor a write is needed.
    if (current_ == file.bytes()) {
        base_ = current_;
        return changed_on_disk ? Saved::merged : Saved::nothing_to_save;
    }
    // The backup comes before the first write. If it throws, the file is untouched and the flag
    // still false, so the next save tries again.
    if (!backup_written) {
        file.write_backup(backup, found_);
        backup_written = true;
    }
    file.replace(current_);
    base_ = current_;
    return changed_on_disk ? Saved::merged : Saved::saved;
}

std::string EditHistory::to_text(size_t largest) const {
    // Each byte costs two hex digits; keywords and line ends are not counted. The three main
    // versions are written whatever the limit. With a limit of 1000 and versions of 100 bytes,
    // they take 600, and one undo and one redo step of 200 each fill the rest.
    size_t size = 2 * (found_.size() + base_.size() + current_.size());
    size_t first_undo = undo_.size(), last_redo = 0;
    // The nearest steps first, each way in turn, while they fit.
    for (bool grew = true; grew;) {
        grew = false;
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
    out << history_mark << "\nfound " << hex(found_) << "\nbase " << hex(base_) << "\ncurrent "
        << hex(current_) << "\n";
    // Written furthest first, so that from_text, which appends, ends with the nearest step at the
    // back of each stack.
    for (size_t i = first_undo; i < undo_.size(); ++i)
        out << "undo " << hex(undo_[i]) << "\n";
    for (size_t i = redo_.size() - last_redo; i < redo_.size(); ++i)
        out << "redo " << hex(redo_[i]) << "\n";
    return out.str();
}

std::optional<EditHistory> EditHistory::from_text(const std::string& text, const Bytes& on_disk) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != history_mark)
        return std::nullopt;
    // The bytes given here only fill the object: found, base and current must all come from the
    // text, or nothing is returned.
    EditHistory history(on_disk);
    bool found = false, base = false, current = false;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            return std::nullopt;
        std::string key = line.substr(0, space);
        std::optional<Bytes> bytes = from_hex(line.substr(space + 1));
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
        // Only after the whole text is read, since the merge needs the saved base and both stacks.
        history.follow(on_disk);
    } catch (const HostError&) {
        return std::nullopt;
    }
    return history;
}

} // namespace host
