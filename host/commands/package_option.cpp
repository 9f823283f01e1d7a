/*
 * Adds the --package option, which leaves `folder` as it was when not given, and finds the default
 * release by taking two levels off the program's path and requiring a package.cfg there.
 */
#include "commands/package_option.h"

#include <windows.h>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"

namespace host {

void add_package_option(CLI::App& command, std::string& folder) {
    command
        .add_option("--package", folder,
                    "the unpacked release (default: the one this panelhost.exe is in, the "
                    "folder above its Tools folder)")
        ->type_name("FOLDER");
}

std::string release_folder() {
    char exe[MAX_PATH * 4];
    DWORD length = GetEnvironmentVariableA("PANELHOST_PROGRAM", exe, sizeof exe);
    // Zero means the variable is unset or empty; a length of at least the buffer's size means its
    // value did not fit, so `exe` holds no usable path.
    if (length == 0 || length >= sizeof exe)
        length = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string tools = folder_of(std::string(exe, length));
    std::string release = folder_of(tools);
    if (path_kind(release + "/package.cfg") == PathKind::regular)
        return release;
    throw bad_input("no package.cfg in " + release +
                    ", the folder above panelhost.exe's own: give --package FOLDER, the unpacked "
                    "release's folder");
}

} // namespace host
