// panelhost install and uninstall: a release's gauges put into an aircraft
// (its modules into the simulator's gauges folder, its gauge lines and
// window into the aircraft's panel.cfg) and taken out again, each change
// said, the panel.cfg saved as place mode saves it.
#include <windows.h>

#include <set>

#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/package_option.h"
#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "drawing/picture.h"
#include "editing/edited_file.h"
#include "editing/line_diff.h"
#include "module/module_image.h"
#include "panel/file_lint.h"
#include "panel/installation.h"
#include "panel/loaded_modules.h"
#include "panel/package.h"
#include "panel/panel_config.h"
#include "panel/panel_session.h"
#include "panel/simulator_folders.h"
#include "world/simulated_world.h"

namespace host {

namespace {

// The numbers of the gauge lines whose comment is `mark`.
std::set<int> marked_lines(const Bytes& bytes, const std::string& config, const std::string& mark) {
    // Numbers are gathered in a set, so callers can ask about a line directly. They belong to the
    // bytes passed in, not to whatever is on disk, and hold only for those bytes.
    std::set<int> lines;
    PanelConfig c = parse_panel_config(config, bytes);
    for (const PanelWindow& w : c.windows)
        for (const PanelGaugeLine& g : w.gauges) {
            // The first // in the text decides, and what follows must be one space and then the
            // mark, to the very end. For a mark M, "// M" counts, while "//M" and "// M x" do not.
            std::string text = text_of(c.bytes, g.text);
            size_t at = text.find("//");
            if (at != std::string::npos && text.compare(at + 2, std::string::npos, " " + mark) == 0)
                lines.insert(g.line);
        }
    return lines;
}

// One class serves both commands, and installing_, fixed at construction, picks the options, the
// plan and the closing steps. Everything between works from an InstallPlan without asking which
// command made it: the changes are listed, then either shown as a diff or carried out. Only an
// install goes on to draw a picture or run the lint.
class PackageCommand : public Command {
  public:
    explicit PackageCommand(bool installing) : installing_(installing) {}

    void declare(CLI::App& c) override {
        c.add_option("config", config_, "the aircraft's panel.cfg")
            ->required()
            ->type_name("PANEL.CFG");
        c.add_option("--gauges", gauges_dir_, "the simulator's gauges folder")
            ->required()
            ->type_name("DIR");
        add_package_option(c, package_);
        c.add_flag("--force", force_,
                   "a gauges folder that is not the simulator's Gauges folder beside its "
                   "Aircraft folder, for a layout of your own");
        c.add_flag("--dry-run", dry_run_,
                   "say what would change, the panel.cfg as a diff; change nothing");
        // Both branches offer --window but bind it to different members, since leaving it out
        // means window 0 for an install and every window for an uninstall.
        if (installing_) {
            c.add_option("--window", window_, "the window the gauges go on (default 0, [Window00])")
                ->check(number_within(0, 99));
            c.add_option("--picture", picture_,
                         "draw the window as install leaves it, what it adds outlined (with "
                         "--dry-run too: before anything changes)")
                ->type_name("FILE.png");
            c.add_flag("--replace", replace_,
                       "replace a module of the same name with other bytes, keeping it beside as "
                       "NAME.gau.old");
            c.footer(example("  panelhost install panel.cfg --gauges Gauges --package . --dry-run\n"
                             "  panelhost install panel.cfg --gauges Gauges --package ."));
        } else {
            c.add_option("--window", uninstall_window_,
                         "take out only what install added to this window (default: every "
                         "install into the file)")
                ->check(number_within(0, 99));
            c.add_flag("--remove-gauges", remove_gauges_,
                       "remove the package's modules from the gauges folder too (only files "
                       "with the bytes install wrote, and no line of the file naming them)");
            c.footer(
                example("  panelhost uninstall panel.cfg --gauges Gauges --package . --dry-run"));
        }
    }

    int run(const CommandContext& context) override {
        Package package = read_package(package_.empty() ? release_folder() : package_);
        if (installing_)
            load_system_imports_ahead(package.modules);
        check_gauges_folder(gauges_dir_, force_);
        // A panel.cfg that stands for another aircraft's panel: that one.
        std::string followed;
        std::string asked = config_;
        // From here on config_ names the file that is really worked on, which can differ from the
        // one given on the command line. Backup, plan, diff, lint and messages all read this
        // member, so it has to be settled before any of them.
        config_ = panel_config_of(asked, followed);
        // Needs the resolved path from the step above. A dry run leaves it out because it ends
        // before anything is carried out.
        if (!dry_run_)
            begin_backup(config_, largest_panel_config);
        if (!followed.empty())
            context.out << verb_() << ": " << followed << ": " << verb_() << " changes " << config_
                        << "\n";
        // Each module once, for the plan and the closing lint alike.
        LoadedModules modules;
        // Both planners return the same kind of plan, holding the file's bytes before and after
        // and the changes in words. Only the install is given the module cache, as only it goes on
        // to the lint.
        InstallPlan plan = installing_
                               ? plan_install(package, config_, window_, gauges_dir_, replace_,
                                              aircraft_folder_of(gauges_dir_), &modules)
                               : plan_uninstall(package, config_, gauges_dir_, remove_gauges_,
                                                uninstall_window_, aircraft_folder_of(gauges_dir_));
        std::string verb = installing_ ? "install" : "uninstall";
        std::string what = package.name + " " + package.version;
        // Repeating an install that is already complete ends here with success, before any
        // picture, diff, save or lint.
        if (plan.nothing_to_do) {
            context.out << verb << ": nothing to do: "
                        << (installing_ ? config_ + " shows " + what + " already, and " +
                                              gauges_dir_ + " has its modules"
                                        : "nothing of " + what + " is in " + config_)
                        << "\n";
            return 0;
        }
        // Said before carry_out runs, so if that throws, the list printed is what was intended and
        // not proof of what was done.
        for (const std::string& change : plan.changes)
            context.out << verb << (dry_run_ ? " would: " : ": ") << change << "\n";
        // Drawn from the plan and not from the saved file, so a dry run gives the picture too. In
        // a real run an exception thrown while drawing ends the command before carry_out has
        // changed anything.
        if (installing_ && !picture_.empty())
            draw_what_install_adds(plan, package, context);
        if (dry_run_) {
            context.out << unified_diff(plan.before, plan.after, config_,
                                        config_ + " (" + verb + ")");
            return 0;
        }
        CarriedOut done = carry_out(plan);
        // The three results are told apart: no line at all if the panel.cfg was not saved, a
        // remark if changes on disk were merged in, and the backup's name only when there is one.
        if (done.saved)
            context.out << verb << ": saved " << config_
                        << (done.merged ? ", with the changes made to it on disk meanwhile" : "")
                        << (done.backup.empty() ? "" : "; the file as it was is " + done.backup)
                        << "\n";
        if (!installing_)
            return 0;
        // What install added must give the lint nothing to say.
        std::set<int> added = marked_lines(plan.after, config_, package.mark());
        // The plan was made with this cache before carry_out touched the gauges folder, so what it
        // holds may be out of date. It has to be refreshed before the lint uses it, and each
        // installed path is then paired with the release file it came from.
        modules.forget_changed_files();
        for (const std::string& module : package.modules)
            modules.take_copy(gauges_dir_ + "/" + file_name_of(module), module);
        // The two empty arguments are the failed lines and the progress callback that the lint
        // command fills in; an install has neither.
        FileLint lint = lint_file(config_, gauges_dir_, {}, {}, &modules);
        std::vector<std::string> about;
        for (const std::string& f : lint.findings)
            for (int line : added)
                if (f.find(config_ + ":" + std::to_string(line) + ":") == 0 ||
                    f.find(" of line " + std::to_string(line) + " ") != std::string::npos) {
                    about.push_back(f);
                    break;
                }
        for (const std::string& f : about)
            context.out << "install: lint: " << f << "\n";
        context.out << "install: lint: "
                    << (about.empty()
                            ? "no finding about what was added"
                            : std::to_string(about.size()) + " findings about what was added")
                    << " (" << lint.findings.size() - about.size()
                    << " of the file's own; panelhost lint lists them)\n";
        // Only findings about added lines make the exit code a failure; faults the file had
        // elsewhere do not. The install itself stays in place either way.
        return about.empty() ? 0 : int(ExitCode::faulty_gauge);
    }

    bool drives_panel_lines() const override { return false; }

  private:
    // The window as the plan leaves it, each gauge it adds outlined: its
    // modules the gauges folder's, or the release's where that lacks them.
    void draw_what_install_adds(const InstallPlan& plan, const Package& package,
                                const CommandContext& context) const {
        require_png_name(picture_);
        SimulatedWorld world;
        PanelSource source;
        source.config = config_;
        source.gauges_dir = gauges_dir_;
        // The first module's folder stands for the whole release, so the package must have at
        // least one module.
        source.other_gauges_dir = folder_of(package.modules.front());
        source.window = window_;
        // The session is handed the planned bytes already parsed, so it shows the panel as it will
        // be even though the file on disk may still be the old one.
        source.read = std::make_shared<const PanelConfig>(parse_panel_config(config_, plan.after));
        PanelSession session(source, world, PanelSession::Toggles::learned_later);
        session.run_frames(3);
        session.stop();
        Frame picture = session.picture();
        std::set<int> added = marked_lines(plan.after, config_, package.mark());
        int outlined = 0;
        // Line numbers match because the session and marked_lines both parse plan.after. A gauge
        // without a line of its own has a null pointer here and is passed over.
        for (const PlacedGauge* g : session.gauges())
            if (g->line && added.count(g->line->line)) {
                // The frame sits one pixel outside the gauge on each side: a 100 x 50 gauge at
                // 10,20 gets a 102 x 52 outline at 9,19.
                outline(picture, g->x - 1, g->y - 1, g->width + 2, g->height + 2, {255, 0, 255});
                ++outlined;
            }
        std::vector<uint8_t> png = encode_png(picture);
        write_output_file(picture_, png.data(), png.size(), "the picture");
        context.out << "install: drew " << picture_ << ": [" << session.window()->section
                    << "] as install leaves it, the " << outlined
                    << " gauges it adds outlined in magenta\n";
    }

    bool installing_;
    // config_ is replaced during run by the path it resolves to. An empty package_ means the
    // release folder, and an empty picture_ means no drawing.
    std::string config_, gauges_dir_, package_, picture_;
    int window_ = 0;
    // Has to be optional, because 0 is a real window, [Window00], and could not also stand for
    // "all of them".
    std::optional<int> uninstall_window_;
    bool dry_run_ = false, replace_ = false, remove_gauges_ = false, force_ = false;
    std::string verb_() const { return installing_ ? "install" : "uninstall"; }
};

} // namespace

std::unique_ptr<Command> make_install_command() {
    return std::make_unique<PackageCommand>(true);
}

std::unique_ptr<Command> make_uninstall_command() {
    return std::make_unique<PackageCommand>(false);
}

} // namespace host
