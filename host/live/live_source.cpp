#include "live/live_source.h"

#include <windows.h>

#include <set>

#include "common/host_error.h"
#include "common/names.h"

namespace host {

std::vector<std::string> LiveSource::files() const {
    if (!is_panel())
        return {module};
    std::vector<std::string> files = {config};
    PanelConfig read;
    try {
        read = read_panel_config(config);
    } catch (const HostError&) {
        return files; // its change is what will tell
    }
    // Every module the window names, there or not yet, and every background
    // of the file (the windows a click toggles are shown too).
    std::set<std::string> seen;
    auto add = [&](const std::string& path) {
        if (seen.insert(lower_case(path)).second)
            files.push_back(path);
    };
    for (const PanelWindow& w : read.windows) {
        if (!w.file.empty())
            add(background_file(config, w));
        if ((window && w.number == *window) || (ident && w.ident_number() == *ident))
            for (const PanelGaugeLine& line : w.gauges)
                add(module_file(gauges_dir, line.module));
    }
    return files;
}

std::string LiveSource::name() const {
    if (!is_panel())
        return file_name_of(module);
    return file_name_of(config) + (window ? " window " + std::to_string(*window)
                                          : " ident " + std::to_string(ident.value_or(0)));
}

} // namespace host
