#include "live/live_source.h"

#include <windows.h>

#include "common/names.h"

namespace host {

std::vector<std::string> LiveSource::files() const {
    if (!is_panel())
        return {module};
    std::vector<std::string> files = {config};
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((gauges_dir + "/*.gau").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            files.push_back(gauges_dir + "/" + found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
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
