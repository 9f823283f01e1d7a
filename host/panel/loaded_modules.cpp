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
        kept.host = std::move(host);
    }
    return *kept.host;
}

std::vector<std::string> LoadedModules::shared_image_bases() const {
    std::map<uint32_t, std::string> first_of_base;
    std::vector<std::string> shared;
    for (const auto& [key, kept] : kept_) {
        if (!kept.host)
            continue;
        const PeFile& file = kept.host->image().file();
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
