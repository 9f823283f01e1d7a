// The words for the numbers that modules and platform libraries answer
// with, so that reports show names, not bare numbers. Where the number's
// meaning is the simulator's, the name is panelhost's reading of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// "0x0000ff00": a number as panelhost's reports show addresses and words,
// at least eight hexadecimal digits.
std::string hex(uint64_t value);

// An address as the 32-bit word a module sees.
inline uint32_t word(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// "0x88780096 DSERR_BUFFERLOST (the buffer's memory was lost)".
std::string direct_sound_result(uint32_t result);

// "0x20000000 (left click)": the mouse events a click area asks for.
std::string mouse_events(uint32_t flags);

// Text from other people's files as a message quotes it, as UTF-8 (text
// in the simulator's code page read as such): the first 80 characters,
// and "..." when there were more, so that an error stays a line a reader
// can take in.
std::string excerpt(const std::string& text);

// Other people's text (a gauge's name, a resource's) as panelhost shows it,
// as UTF-8: control characters, which could move a terminal's cursor or set
// its title, written as \xNN.
std::string printable(const std::string& text);

// "error 193: not a valid Win32 application": Windows' words for an error code.
std::string system_message(uint32_t error);

// Whether Windows opens a file of this name as a device, in any folder and
// whatever follows the first dot: NUL, CON, PRN, AUX, CONIN$, CONOUT$, COM1
// to COM9, LPT1 to LPT9. `path` may name a folder first.
bool is_device_name(const std::string& path);

// ASCII letters in lower case, as Windows compares file names and the
// simulator its section names; other bytes as they are.
std::string lower_case(std::string text);

// The last part of a path, after its last / or \\; and the part before it
// ("." for a path of no folder).
std::string file_name_of(const std::string& path);
std::string folder_of(const std::string& path);

// "5 (hand)": the cursor a click area asks for, as panelhost shows it.
std::string cursor_name(int32_t cursor);

// One argument as a Windows command line holds it, to be split again by the
// C runtime's rules (and Wine's, for a Unix program): quoted where it must
// be, with its quotes and the backslashes before them escaped.
std::string quoted_argument(const std::string& arg);
// `args` quoted into one command line.
std::string command_line_of(const std::vector<std::string>& args);

} // namespace host
