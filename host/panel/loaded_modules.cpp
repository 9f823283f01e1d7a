/*
 * Loads each module into a host of its own on first request and returns that host, or throws the
 * recorded failure, on later ones, keyed by the lower-cased path.
 */
#include "panel/loaded_modules.h"

#include "common/names.h"
#include "core/panel_host.h"

namespace host {

LoadedModules::LoadedModules() = default;
LoadedModules::~LoadedModules() = default;

const PanelHost& LoadedModules::instance(const std::string& path) {
    Kept& kept = kept_[lower_case(path)];
    if (kept.failure)
        throw *kept.failure;
    if (!kept.host) {
        auto host = std::make_unique<PanelHost>(); // a world of its own: it never runs
        host->log().keep_records(false);
        try {
            host->load(path);
        } catch (const HostError& e) {
            kept.failure = e;
            throw;
        }
        // Stored only once load() has returned, so a host whose load threw is not handed out.
        kept.host = std::move(host);
    }
    return *kept.host;
}

} // namespace host
