// panelhost installed: which aircraft of the simulator show a release's
// gauges (their panel.cfg, its windows and lines), and whether the Gauges
// folder holds the release's own modules, another maker's of the same
// names, or none.
#include <string.h>

#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/package_option.h"
#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/text_encoding.h"
#include "panel/package.h"
#include "panel/panel_config.h"
#include "panel/simulator_folders.h"

namespace host {

namespace {

// Looks a release up in two independent places and only reports, changing no file. First it goes
// through the panel.cfg of each aircraft found beside the gauges folder and matches gauge lines to
// the package by module and gauge name, not by the comment an install leaves, so lines written by
// hand count too. Then it compares each of the package's modules with the file of that name in the
// gauges folder. The second part runs even when there is no Aircraft folder to search.
class InstalledCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.add_option("--gauges", gauges_dir_, "the simulator's Gauges folder")
            ->required()
            ->type_name("DIR");
        add_package_option(c, package_);
        c.footer(example("  panelhost installed --gauges Gauges --package ."));
    }

    int run(const CommandContext& context) override {
        Package package = read_package(package_.empty() ? release_folder() : package_);
        // The false is where install passes its --force flag; this command offers no such option.
        check_gauges_folder(gauges_dir_, false);
        std::optional<std::string> aircraft = aircraft_folder_of(gauges_dir_);
        std::string what = package.name + " " + package.version;
        int showing = 0, panels = 0;
        // Without an Aircraft folder both counts stay 0, and the summary names the gauges folder's
        // parent with a remark instead.
        if (aircraft) {
            for (const AircraftPanel& a : aircraft_panels(*aircraft)) {
                // Counted before the file is read, so a panel that cannot be read is still in the
                // total: 10 panels with 2 showing the release and 1 unreadable give "2 of the 10".
                ++panels;
                std::string lines;
                try {
                    PanelConfig c = read_panel_config(a.config);
                    // Module names are compared without regard to case, gauge names exactly: a
                    // line with X.GAU!Lamp matches the package's X.gau!Lamp, but X.gau!lamp does
                    // not. Each match is added to one string, so an aircraft gets a single line of
                    // output however many gauges it shows.
                    for (const PanelWindow& w : c.windows)
                        for (const PanelGaugeLine& g : w.gauges)
                            for (const Package::Gauge& p : package.gauges)
                                if (_stricmp(as_utf8(g.module).c_str(), p.module.c_str()) == 0 &&
                                    g.gauge == p.gauge)
                                    lines += std::string(lines.empty() ? "" : ", ") + "[" +
                                             w.section + "] line " + std::to_string(g.line) + " " +
                                             p.module + "!" + p.gauge;
                } catch (const HostError& e) {
                    // One bad panel.cfg must not end the search, so its error is printed and the
                    // next aircraft follows. Exceptions of other types still leave the command.
                    context.out << "installed: " << a.aircraft << ": " << e.what() << "\n";
                    continue;
                }
                if (lines.empty())
                    continue;
                ++showing;
                context.out << "installed: " << a.aircraft << ": " << a.config << ": " << lines
                            << "\n";
            }
        }
        context.out << "installed: " << showing << " of the " << panels << " aircraft panels under "
                    << (aircraft ? *aircraft : folder_of(gauges_dir_) + " (no Aircraft folder)")
                    << " show " << what << "\n";
        for (const std::string& module : package.modules) {
            std::string name = file_name_of(module);
            std::string there = gauges_dir_ + "/" + name;
            // What the path is gets settled first, so that only a regular file is opened. Whole
            // contents are compared, so one differing byte is enough to make it not the release's.
            std::string state;
            if (path_kind(there) == PathKind::missing)
                state = "missing";
            else if (path_kind(there) != PathKind::regular)
                state = path_kind_words(path_kind(there));
            else if (read_own_file(there, uint64_t(64) << 20, "a module") ==
                     read_own_file(module, uint64_t(64) << 20, "a module"))
                state = "the release's";
            else
                state = "another maker's, or another version (other bytes)";
            context.out << "installed: " << there << ": " << state << "\n";
        }
        // Missing or differing modules are an answer and not a failure, so they do not affect the
        // exit code.
        return 0;
    }

    bool drives_panel_lines() const override { return false; }

  private:
    std::string gauges_dir_, package_;
};

} // namespace

std::unique_ptr<Command> make_installed_command() {
    return std::make_unique<InstalledCommand>();
}

} // namespace host
