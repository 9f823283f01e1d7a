// The modules one command loads for all the windows it runs (lint of every
// window of a panel.cfg), each once, as the simulator loads a module once
// for every panel window that shows one of its gauges: a gauge of a window
// runs beside the kept instance, and a module that could not be loaded
// fails every line of it with the same reason without being read again.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/host_error.h"

namespace host {

class PanelHost;

class LoadedModules {
  public:
    LoadedModules();
    ~LoadedModules();
    LoadedModules(const LoadedModules&) = delete;
    LoadedModules& operator=(const LoadedModules&) = delete;

    // The module at `path`, loaded and checked the first time it is asked
    // for; throws HostError, the first load's, every time after a failure.
    const PanelHost& instance(const std::string& path);
    // "a.gau and b.gau share the image base 0x4c100000: ...", for each
    // module loaded whose file asks for the base of one loaded before it.
    std::vector<std::string> shared_image_bases() const;
    // After the command changed files: each module whose file no longer
    // holds the bytes loaded, and each failure, is looked up afresh.
    void forget_changed_files();
    // The file at `path` is now a copy of the module loaded from
    // `loaded_path` (install put it there): while it holds the same bytes,
    // it is that module, not loaded again.
    void take_copy(const std::string& path, const std::string& loaded_path);

  private:
    struct Kept {
        std::string path;
        std::shared_ptr<PanelHost> host;
        std::optional<HostError> failure;
    };
    std::map<std::string, Kept> kept_;
};

} // namespace host
