// Every file panelhost writes, written one way: into a new file beside the
// target, renamed over it only once whole, so that a crash or a full disk
// leaves the old file as it was, and a symbolic link at the target is
// replaced, never written through. No output lands on a file the same
// command reads, on a Windows device, or outside the folder it was asked
// for: names made from a module's data are reduced to a safe part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// A part of a file name made from other people's text (a resource name, a
// gauge name): ASCII letters, digits, '-' and '_' kept, every other byte
// '_', at most 64 of them, never empty and never a path.
std::string file_name_part(const std::string& text);

// The folder and those above it made where missing (names in any letters:
// each through Windows' own routine); throws bad_input for one that cannot
// be, or that is a file.
void make_folders(const std::string& path);

// Throws bad_input when `path` names a Windows device (NUL, CON, PRN, AUX,
// COM1 to COM9, LPT1 to LPT9, with any extension), a folder, or a file that
// is one of `inputs` or that this process has read as an input (the same
// file by identity, whatever the spelling or link).
void check_output_path(const std::string& path, const std::vector<std::string>& inputs = {});

// Checks `path` as above, then writes `size` bytes to it whole or not at
// all. `what` names the file in the error ("the picture"). Throws bad_input.
void write_output_file(const std::string& path, const void* data, size_t size,
                       const std::string& what);

// What a panelhost that was killed (SIGKILL, a power cut) left in `folder`
// as it wrote: a new file not yet in its place (NAME.panelhost-PID-N.part)
// goes, a file a plan had moved aside to remove (….removed) comes back
// under its name where that is free. Only a dead process's, untouched for
// ten seconds, and only once a folder each run. write_whole_file does this for its folder.
void remove_left_overs(const std::string& folder);

// Whether the process of that id still runs: a file named for a dead one
// is a left-over.
bool process_alive(unsigned long pid);

// The name of a new file beside `path` that a file is written into before
// it takes its place: PATH.panelhost-PROCESS-N.part.
std::string part_name_of(const std::string& path);
// `size` bytes written into the new file `part` (never over one), flushed
// to the disk when asked; throws bad_input naming `path` and `what`, with
// the part gone.
void write_part(const std::string& part, const void* data, size_t size, const std::string& path,
                const std::string& what, bool flush);

// Into a new file beside `path`, renamed over it only once whole; a file
// the user edits is flushed to the disk first (`flush`), an output panelhost
// can draw again is not. `before_rename` may finish the new file (its
// permissions) under its own name first. Unless `replace`, a file that is
// at `path` by then stays, and the write fails. No check of the path:
// callers check. Throws bad_input.
void write_whole_file(const std::string& path, const void* data, size_t size,
                      const std::string& what, bool flush,
                      const std::function<void(const std::string& part)>& before_rename = {},
                      bool replace = true);

} // namespace host
