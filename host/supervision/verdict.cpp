/*
 * Appends a start mark and later an exit code to a file whose path is kept in process-wide state;
 * until take_verdict_file has stored one, give_verdict writes nothing.
 */
#include "supervision/verdict.h"

#include <windows.h>

#include <string>

namespace host {

namespace {

std::string& verdict_file() {
    static std::string path;
    return path;
}

void append(const std::string& text) {
    if (verdict_file().empty())
        return;
    // OPEN_EXISTING never creates the file: if it is gone, the text is dropped silently.
    HANDLE h = CreateFileA(verdict_file().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD wrote = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &wrote, nullptr);
    CloseHandle(h);
}

} // namespace

void take_verdict_file() {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("PANELHOST_VERDICT", path, sizeof path);
    SetEnvironmentVariableA("PANELHOST_VERDICT", nullptr);
    // A path of 259 characters fits; one of 260 returns 261, the size needed, and is ignored.
    if (length == 0 || length >= sizeof path)
        return;
    verdict_file() = path;
    append("started\n");
}

void give_verdict(int exit_code) {
    append("verdict " + std::to_string(exit_code) + "\n");
}

} // namespace host
