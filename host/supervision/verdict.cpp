#include "supervision/verdict.h"

#include <windows.h>

#include <string>
#include <utility>

namespace host {

namespace {

// Held for the process's life, and deleted as it closes: however the
// supervisor ends, its file goes with it, and the launcher reads what it
// said through a handle of its own, opened before.
HANDLE verdict_file = INVALID_HANDLE_VALUE;

void append(const std::string& text) {
    if (verdict_file == INVALID_HANDLE_VALUE)
        return;
    DWORD wrote = 0;
    WriteFile(verdict_file, text.data(), DWORD(text.size()), &wrote, nullptr);
}

} // namespace

void take_verdict_file() {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("PANELHOST_VERDICT", path, sizeof path);
    SetEnvironmentVariableA("PANELHOST_VERDICT", nullptr);
    if (length == 0 || length >= sizeof path)
        return;
    verdict_file = CreateFileA(path, FILE_APPEND_DATA | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    append("started\n");
}

void mark_interruptible() {
    static bool marked = false;
    if (!std::exchange(marked, true))
        append("interruptible\n");
}

void give_verdict(int exit_code) {
    append("verdict " + std::to_string(exit_code) + "\n");
}

} // namespace host
