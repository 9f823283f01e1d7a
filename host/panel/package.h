// What a release installs into an aircraft, as its package.cfg says: the
// build writes it from the release's sample panel, and panelhost install
// and uninstall read it.
//
//   [Package]
//   name=cockpit-gauges
//   version=1.0.0
//   [Modules]
//   module=Gauges\holdlamp.gau            each module, from the release's folder
//   [Gauges]
//   gauge=holdlamp!Tarvo Fly Holding, 20, 38    each gauge and its preferred place
//   [Window]                              the window its gauges toggle, if one:
//   title=Window 41                       its title,
//   bitmap=Sample panel\window41_background.bmp   its bitmap,
//   size_mm=120                           and its section's lines, ident= last
//   ident=41
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct Package {
    std::string folder; // the release's own
    std::string name, version;
    std::vector<std::string> modules; // paths in the folder
    struct Gauge {
        std::string module, gauge;
        int x = 0, y = 0;                 // the preferred place, in the window's units
        std::optional<int> width, height; // its size there, when the line gives one
    };
    std::vector<Gauge> gauges;
    struct Window {
        int ident = 0;
        std::string title;
        std::string bitmap;             // a path in the folder
        std::vector<std::string> lines; // key=value, ident= last
    };
    std::optional<Window> window;

    // What marks each line install adds, for uninstall to find it again.
    std::string mark() const { return "panelhost install: " + name; }
};

// The package.cfg of `folder`; throws bad_input for one that is missing or
// malformed, or that names a file the folder does not have.
Package read_package(const std::string& folder);

} // namespace host
