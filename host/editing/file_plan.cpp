/*
 * Queues changes to files as steps of four closures (check, carry_out, undo, commit) and runs them
 * like a small transaction. The methods that add a step touch no file themselves: they capture
 * copies of their arguments, and the disk is first looked at when FilePlan::check or
 * FilePlan::carry_out runs. What one closure of a step learns, such as the old bytes or the name a
 * file was moved to, reaches the later closures through shared_ptrs. A file to be removed is
 * renamed aside and deleted in the commit pass, once the last step has succeeded. The free
 * functions test and choose the names a plan is given.
 */
#include "editing/file_plan.h"

#include <windows.h>

#include <algorithm>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "common/worker_channel.h"

namespace host {

namespace {

// 256 << 20 is 268435456 bytes (256 MiB). It is the limit handed to read_own_file, whose result is
// held in memory.
constexpr uint64_t largest_file = uint64_t(256) << 20;

bool names_nothing(const std::string& path) {
    // The attributes asked for are those of a link itself, not of its target, so a link whose
    // target is gone still counts as a name taken.
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    // Just these two errors count as free. Any other, access denied for one, counts as taken, so a
    // plan stays off a name it cannot look at. A path in a missing folder counts as free as well;
    // the steps test the folder of the path they write with require_writable_folder before they
    // ask this.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folder takes a new file: one made and gone at once.
void require_writable_folder(const std::string& folder, const std::string& what) {
    if (path_kind(folder) != PathKind::folder)
        throw bad_input(folder + ": not a folder, where " + what + " goes");
    // The process id keeps the probes of two running processes apart, the counter those of one
    // process. CREATE_NEW fails on a name that exists, so a probe cannot open, and then delete, a
    // file that was there before.
    static unsigned probes = 0;
    std::string probe = folder + "/.panelhost-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(++probes) + ".probe";
    // Creating a file is the real test, since a folder's attributes do not tell whether its
    // permissions let this user add one. With FILE_FLAG_DELETE_ON_CLOSE the system removes the
    // probe when the handle closes, even if the process ends before CloseHandle.
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw bad_input(folder + ": the folder cannot be written (" +
                        system_message(GetLastError()) + "), where " + what + " goes");
    CloseHandle(h);
}

void require_free(const std::string& path, const std::string& what) {
    // Names such as NUL or CON reach a device whichever folder stands before them, so such a name
    // is refused even where no file is seen.
    if (is_device_name(file_name_of(path)))
        throw bad_input(path + ": a Windows device name, where " + what + " goes");
    if (!names_nothing(path))
        throw bad_input(path + ": " +
                        (path_kind(path) == PathKind::folder ? "a folder" : "a file") +
                        " is there already, where " + what + " goes");
}

void require_own_regular_file(const std::string& path, const std::string& what) {
    PathKind kind = path_kind(path);
    if (kind != PathKind::regular)
        throw bad_input(path + ": " + path_kind_words(kind) + ", not " + what);
    if (is_link(path))
        throw bad_input(path + ": a link to a file elsewhere, not " + what +
                        " itself; panelhost writes, moves and removes no file through a link");
}

// A rename and nothing more: without MOVEFILE_REPLACE_EXISTING it fails when `to` has been taken
// since the check, and without MOVEFILE_COPY_ALLOWED it fails when `to` is on another volume.
// MOVEFILE_WRITE_THROUGH holds the return back until the move is on the disk.
void move_file(const std::string& from, const std::string& to, const std::string& what) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        throw bad_input(from + ": cannot move " + what + " to " + to + " (" +
                        system_message(GetLastError()) + ")");
}

void write_new(const std::string& path, const Bytes& bytes, const std::string& what) {
    write_whole_file(path, bytes.data(), bytes.size(), what, true, {}, false);
}

// Where a removed file waits until the plan is done, beside itself.
std::string aside_name(const std::string& path) {
    // The name stays in the file's own folder, so moving there and back remains a rename on one
    // volume. For process 1234 the first one of panel.cfg is panel.cfg.panelhost-1234-1.removed.
    static unsigned count = 0;
    return path + ".panelhost-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++count) + ".removed";
}

} // namespace

void require_plain_file_name(const std::string& name, const std::string& what) {
    // The test for an empty name comes first because back() needs a character. The cast matters
    // where char is signed: a byte from 0x80 up would be negative there and pass for a control
    // character. A last dot or space is refused because Windows drops it, so that "a.cfg." would
    // reach a.cfg.
    bool plain = !name.empty() && name != "." && name != ".." &&
                 name.find_first_of("/\\:*?\"<>|") == std::string::npos &&
                 std::none_of(name.begin(), name.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
                 name.back() != '.' && name.back() != ' ' && !is_device_name(name);
    if (!plain)
        throw bad_input("'" + excerpt(printable(name)) + "' is not a plain file name (" + what +
                        "): no folder, drive or device, nor a \\ / : * ? \" < > | in it");
}

std::pair<std::string, std::string> stem_and_extension(const std::string& path) {
    size_t name = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    // A dot counts only inside the file name and not as its first character. "mods/a.cfg" gives
    // "mods/a" and ".cfg"; "mods.d/readme" and ".profile" come back whole with no extension;
    // "a.tar.gz" splits at the last dot, into "a.tar" and ".gz".
    if (dot == std::string::npos || (name != std::string::npos && dot < name) ||
        dot == (name == std::string::npos ? 0 : name + 1))
        return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

// Nothing is reserved here: the name is free when asked for, and require_free asks again when the
// plan is checked. `taken` is compared as whole paths without regard to case, so its entries must
// spell the folder as `stem` does. With panel.cfg on the disk and PANEL-2.CFG in `taken`, the stem
// "panel" gives panel-3.cfg.
std::string free_name(const std::string& stem, const std::string& extension,
                      const std::vector<std::string>& taken) {
    for (int n = 1;; ++n) {
        std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
        bool planned = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) {
            return lower_case(t) == lower_case(name);
        });
        if (!planned && names_nothing(name) && !is_device_name(file_name_of(name)))
            return name;
    }
}

FilePlan::FilePlan() = default;
FilePlan::~FilePlan() = default;
FilePlan::FilePlan(FilePlan&&) noexcept = default;
FilePlan& FilePlan::operator=(FilePlan&&) noexcept = default;

void FilePlan::create(const std::string& path, Bytes bytes, const std::string& what) {
    // std::function needs closures that can be copied; behind a shared_ptr a copied step shares
    // the bytes instead of doubling them.
    auto shared = std::make_shared<Bytes>(std::move(bytes));
    steps_.push_back({[=] {
                          require_writable_folder(folder_of(path), what);
                          require_free(path, what);
                      },
                      [=] { write_new(path, *shared, what); },
                      [=] { DeleteFileA(path.c_str()); },
                      {}});
}

void FilePlan::replace_keeping(const std::string& path, Bytes bytes, const std::string& keep_as,
                               const std::string& what) {
    auto shared = std::make_shared<Bytes>(std::move(bytes));
    auto moved = std::make_shared<bool>(false);
    steps_.push_back({[=] {
                          require_writable_folder(folder_of(path), what);
                          require_own_regular_file(path, what);
                          require_free(keep_as, "the old " + what);
                      },
                      [=] {
                          move_file(path, keep_as, "the old " + what);
                          *moved = true;
                          write_new(path, *shared, what);
                      },
                      [=] {
                          if (*moved) {
                              // The new file has to go first, since the move back does not replace
                              // and would fail while `path` is taken.
                              DeleteFileA(path.c_str());
                              MoveFileExA(keep_as.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
                          }
                      },
                      {}});
}

void FilePlan::write_own(const std::string& path, Bytes bytes, const std::string& what) {
    auto shared = std::make_shared<Bytes>(std::move(bytes));
    // Empty means that no file was there, and undo then deletes what was written. A file of zero
    // bytes gives an optional that holds an empty Bytes, and undo writes it back empty instead of
    // deleting it.
    auto old = std::make_shared<std::optional<Bytes>>();
    steps_.push_back({[=] {
                          require_writable_folder(folder_of(path), what);
                          if (!names_nothing(path))
                              require_own_regular_file(path, what);
                      },
                      [=] {
                          // Asked again here because the check ran earlier, before the plan's
                          // first step, and the old bytes must be those this write replaces.
                          if (!names_nothing(path))
                              *old = read_own_file(path, largest_file, "a file of panelhost's");
                          check_output_path(path);
                          write_whole_file(path, shared->data(), shared->size(), what, true);
                      },
                      [=] {
                          if (*old)
                              write_whole_file(path, (*old)->data(), (*old)->size(), what, true);
                          else
                              DeleteFileA(path.c_str());
                      },
                      {}});
}

void FilePlan::remove(const std::string& path, std::function<bool(const Bytes&)> holds,
                      const std::string& what) {
    // The name is made up in carry_out and read by undo and commit; while it is empty both do
    // nothing.
    auto aside = std::make_shared<std::string>();
    steps_.push_back({[=] {
                          require_writable_folder(folder_of(path), what);
                          require_own_regular_file(path, what);
                          if (!holds(read_own_file(path, largest_file, what.c_str())))
                              throw bad_input(path + ": its bytes are not " + what + "'s any more");
                      },
                      [=] {
                          *aside = aside_name(path);
                          move_file(path, *aside, what);
                      },
                      [=] {
                          if (!aside->empty())
                              MoveFileExA(aside->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
                      },
                      [=] {
                          if (!aside->empty())
                              DeleteFileA(aside->c_str());
                      }});
}

void FilePlan::put_back(const std::string& path, std::function<bool(const Bytes&)> holds,
                        const std::string& kept, const std::string& what) {
    // Two renames in a fixed order: `path` goes aside, which frees its name, and then `kept` takes
    // it. The file set aside lasts until commit, so undo can still restore both.
    auto aside = std::make_shared<std::string>();
    auto back = std::make_shared<bool>(false);
    steps_.push_back({[=] {
                          require_writable_folder(folder_of(path), what);
                          require_own_regular_file(path, what);
                          require_own_regular_file(kept, "the file " + what + " replaced");
                          if (!holds(read_own_file(path, largest_file, what.c_str())))
                              throw bad_input(path + ": its bytes are not " + what + "'s any more");
                      },
                      [=] {
                          *aside = aside_name(path);
                          move_file(path, *aside, what);
                          move_file(kept, path, "the file " + what + " replaced");
                          *back = true;
                      },
                      [=] {
                          // The reverse order of carry_out: the restored file must leave `path`
                          // before the one set aside can return to it.
                          if (*back)
                              MoveFileExA(path.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH);
                          if (!aside->empty())
                              MoveFileExA(aside->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
                      },
                      [=] {
                          if (!aside->empty())
                              DeleteFileA(aside->c_str());
                      }});
}

void FilePlan::move(const std::string& from, const std::string& to, const std::string& what) {
    auto moved = std::make_shared<bool>(false);
    steps_.push_back({[=] {
                          // The folder tested is the one that receives the file, not the one it
                          // leaves.
                          require_writable_folder(folder_of(to), what);
                          require_own_regular_file(from, what);
                          require_free(to, what);
                      },
                      [=] {
                          move_file(from, to, what);
                          *moved = true;
                      },
                      [=] {
                          if (*moved)
                              MoveFileExA(to.c_str(), from.c_str(), MOVEFILE_WRITE_THROUGH);
                      },
                      {}});
}

// FilePlan::carry_out skips a check, undo or commit that is not set but calls carry_out untested,
// so a custom step must have one. It must also report failure as a HostError, the one type that
// makes the earlier steps be put back.
void FilePlan::custom(Step step) {
    steps_.push_back(std::move(step));
}

// All checks see the disk as it is before the first step, so steps cannot build on each other: a
// remove of a path followed by a create of the same path fails, because the file is still there
// when create's check looks.
void FilePlan::check() const {
    for (const Step& s : steps_)
        if (s.check)
            s.check();
}

void FilePlan::carry_out(const std::string& done_words) {
    // Declared before the checks and alive to the end of the method, so it spans the steps, any
    // undoing and the commits.
    UserFileChange change;
    check();
    size_t done = 0;
    try {
        for (; done < steps_.size(); ++done)
            steps_[done].carry_out();
    } catch (const HostError& e) {
        // Put back what was done, the last first; a step that cannot be
        // put back is said.
        std::string left;
        while (done-- > 0) {
            try {
                if (steps_[done].undo)
                    steps_[done].undo();
            } catch (const HostError& undo_error) {
                left += std::string("; ") + undo_error.what();
            }
        }
        throw HostError(e.code(),
                        std::string(e.what()) +
                            (left.empty() ? "; nothing changed"
                                          : "; what was done could not all be put back" + left));
    }
    // Commits come after the last step because they cannot be undone: from here on a file set
    // aside is gone for good.
    for (const Step& s : steps_)
        if (s.commit)
            s.commit();
    // Reached by a plan with no steps too; a caller that wants no note then has to ask empty()
    // first.
    note_user_file_changed(done_words);
}

} // namespace host
