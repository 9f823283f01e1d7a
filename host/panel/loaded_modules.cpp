/*
 * Keeps a map from lower-cased path to a loaded module, or to the error its load threw, and
 * answers later requests from it. instance() fills an entry; forget_changed_files() and
 * take_copy() compare a file's bytes with the loaded image's, to drop an entry or to let a second
 * path use the same host. Two entries can therefore point at one host, which shared_image_bases()
 * allows for.
 */
#include "panel/loaded_modules.h"

#include <set>

#include "common/input_file.h"
#include "common/names.h"
#include "core/panel_host.h"
#include "module/pe_file.h"

namespace host {

LoadedModules::LoadedModules() = default;
LoadedModules::~LoadedModules() = default;

const PanelHost& LoadedModules::instance(const std::string& path) {
    // The entry exists before the load, so a HostError has a place to stay. Any other exception
    // leaves it with neither host nor failure, and the next call loads again.
    Kept& kept = kept_[lower_case(path)];
    kept.path = path;
    if (kept.failure)
        throw *kept.failure;
    if (!kept.host) {
        auto host = std::make_shared<PanelHost>(); // a world of its own: it never runs
        host->log().keep_records(false);
        try {
            host->load(path);
        } catch (const HostError& e) {
            kept.failure = e;
            throw;
        }
        kept.host = std::move(host);
    }
    return *kept.host;
}

void LoadedModules::forget_changed_files() {
    for (auto it = kept_.begin(); it != kept_.end();) {
        bool same = false;
        if (it->second.host)
            try {
                same = read_input_file(it->second.path, largest_module_file, "a gauge module") ==
                       *it->second.host->image().file().bytes;
            } catch (const HostError&) {
            }
        // Erasing the last entry of a host destroys it, and with it the reference instance() gave
        // out.
        it = same ? std::next(it) : kept_.erase(it);
    }
}

void LoadedModules::take_copy(const std::string& path, const std::string& loaded_path) {
    auto loaded = kept_.find(lower_case(loaded_path));
    if (loaded == kept_.end() || !loaded->second.host || kept_.count(lower_case(path)))
        return;
    try {
        if (read_input_file(path, largest_module_file, "a gauge module") !=
            *loaded->second.host->image().file().bytes)
            return;
    } catch (const HostError&) {
        return; // its own load says why
    }
    kept_[lower_case(path)] = {path, loaded->second.host, std::nullopt};
}

std::vector<std::string> LoadedModules::shared_image_bases() const {
    std::map<uint32_t, std::string> first_of_base;
    std::vector<std::string> shared;
    std::set<const PanelHost*> seen;
    for (const auto& [key, kept] : kept_) {
        if (!kept.host || !seen.insert(kept.host.get()).second)
            continue;
        const PeFile& file = kept.host->image().file();
        // emplace keeps the path already there: three modules on one base give two messages, both
        // naming the first in key order.
        auto [first, fresh] = first_of_base.emplace(file.image_base, file.path);
        if (!fresh)
            shared.push_back(first->second + " and " + file.path + " share the image base " +
                             hex(file.image_base) +
                             ": Windows loads one of them elsewhere and moves its code there; "
                             "give each module a base of its own (add_gauge_module's BASE)");
    }
    return shared;
}

} // namespace host
