// The release a package command works with: --package FOLDER, or the
// unpacked release this panelhost.exe belongs to (its Tools folder's
// parent).
#pragma once

#include <string>

#include "commands/command_options.h"

namespace host {

void add_package_option(CLI::App& command, std::string& folder);

// The unpacked release holding this panelhost.exe: the folder above its
// Tools folder. The Linux launcher, which may run a copy of the program,
// says where the program it copied is (PANELHOST_PROGRAM). Throws
// bad_input when that folder has no package.cfg.
std::string release_folder();

} // namespace host
