/*
 * Gathers what is wrong with a panel file, or with one window of it, as lines of text. Without a
 * gauges folder a window is judged from its configuration and background size alone; with one, it
 * is run in a simulated world, its gauges are clicked, and both the session's problems and the
 * lint of the live window are reported. Loaded modules and background images are passed from
 * window to window, so checking a whole file shares them.
 */
#include "panel/file_lint.h"

#include "common/host_error.h"
#include "common/worker_channel.h"
#include "panel/loaded_modules.h"
#include "panel/panel_lint.h"
#include "panel/panel_session.h"
#include "world/simulated_world.h"

namespace host {

namespace {

std::vector<std::string> window_findings(const std::shared_ptr<const PanelConfig>& read,
                                         const PanelWindow& w, const std::string& gauges_dir,
                                         const std::map<int, std::string>& failed_lines,
                                         LoadedModules& modules,
                                         std::map<std::string, Frame>& backgrounds) {
    const PanelConfig& config = *read;
    std::vector<std::string> findings;
    if (gauges_dir.empty()) {
        // Stay 0 when the background cannot be read; the window is still linted, after the line
        // that says why.
        int width = 0, height = 0;
        try {
            Frame background = window_background(config.path, w, &backgrounds);
            width = background.width;
            height = background.height;
        } catch (const HostError& e) {
            findings.push_back(e.what());
        }
        for (std::string& f : lint_panel_window(config, w, {}, width, height))
            findings.push_back(std::move(f));
        return findings;
    }
    // The source carries plain pointers to the modules and backgrounds, which belong to the caller
    // and so outlast the session made from it.
    PanelSource source;
    source.config = config.path;
    source.gauges_dir = gauges_dir;
    source.window = w.number;
    source.failed_lines = failed_lines;
    source.malformed_lines_are_warnings = true;
    source.read = read;
    source.modules = &modules;
    source.backgrounds = &backgrounds;
    // A new world for each window, so nothing one window's gauges set in it is seen by the next.
    SimulatedWorld world;
    try {
        PanelSession session(source, world, PanelSession::Toggles::learned_later);
        // The session was made with learned_later, so the toggles are learned by the explicit call
        // after these frames and before the stop.
        session.run_frames(3);
        session.learn_toggles_by_clicking();
        session.stop();
        for (const LineProblem& p : session.problems())
            findings.push_back(session.describe(p));
        for (std::string& f :
             lint_panel_window(session.config(), *session.window(), session.gauges(),
                               session.width(), session.height()))
            findings.push_back(std::move(f));
    } catch (const HostError& e) {
        // The background: the window's gauges cannot be placed.
        findings = {e.what()};
        for (std::string& f : lint_panel_window(config, w, {}, 0, 0))
            findings.push_back(std::move(f));
    }
    return findings;
}

} // namespace

std::vector<std::string> lint_window(const std::shared_ptr<const PanelConfig>& config,
                                     const PanelWindow& window, const std::string& gauges_dir,
                                     const std::map<int, std::string>& failed_lines) {
    // Both live for this one call, so nothing loaded here is kept for another window.
    LoadedModules modules;
    std::map<std::string, Frame> backgrounds;
    return window_findings(config, window, gauges_dir, failed_lines, modules, backgrounds);
}

FileLint lint_file(const std::string& config, const std::string& gauges_dir,
                   const std::map<int, std::string>& failed_lines,
                   const std::function<void(size_t, size_t)>& each_window, LoadedModules* modules) {
    // Read outside any try block, so a file that cannot be read ends the whole lint with an
    // exception rather than a finding.
    auto read = std::make_shared<const PanelConfig>(read_panel_config(config));
    FileLint lint;
    lint.findings = lint_panel_file(*read);
    lint.windows = read->windows.size();
    LoadedModules own; // each once, for every window
    // A caller that passes its own modules keeps them after the return; otherwise they go with
    // this call.
    LoadedModules& loaded = modules ? *modules : own;
    std::map<std::string, Frame> backgrounds; // each read once, too
    for (size_t i = 0; i < read->windows.size(); ++i) {
        note_worker_progress(); // a window at a time, however long the file
        for (std::string& f :
             window_findings(read, read->windows[i], gauges_dir, failed_lines, loaded, backgrounds))
            lint.findings.push_back(std::move(f));
        // Called after each window with the count done so far: for a file of 4 windows, (1, 4) up
        // to (4, 4).
        if (each_window)
            each_window(i + 1, read->windows.size());
    }
    // Asked only after the loop, because the windows are what load the modules being compared.
    lint.notes = loaded.shared_image_bases();
    return lint;
}

} // namespace host
