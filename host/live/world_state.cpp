/*
 * Writes a run's state as lines of a key and its values, and reads such lines back into a world
 * and a run. world_state leaves out optional values that are not set; restore_world_state takes
 * one line at a time and changes only what a well-formed line names, apart from the named
 * variables, which it withdraws first. The two must agree on the keys and on the order of the
 * values after them.
 */
#include "live/world_state.h"

#include <cstdio>
#include <sstream>

namespace host {

bool is_world_state(const std::string& text) {
    return text.rfind(world_state_mark, 0) == 0;
}

std::string world_state(const SimulatedWorld& world, const RunState& run) {
    std::ostringstream out;
    out << world_state_mark;
    // 17 significant digits bring a double back exactly: 0.1 is written as 0.10000000000000001.
    // The longest such text has 24 characters, so 40 hold it.
    char speed[40];
    std::snprintf(speed, sizeof speed, "%.17g", world.vertical_speed);
    out << "vertical_speed " << speed << "\n";
    out << "addon_takes_toggles " << (world.addon.enabled ? 1 : 0) << "\n";
    for (const auto& [name, value] : world.named.snapshot())
        out << "named " << name << " " << value << "\n";
    for (uint32_t window : world.windows.touched())
        out << "window " << window << " " << world.windows.toggles(window) << "\n";
    if (run.window_place)
        out << "place " << run.window_place->first << " " << run.window_place->second << "\n";
    out << "reloads " << run.reloads << "\n";
    if (run.panel_window)
        out << "panel_window " << *run.panel_window << "\n";
    const ViewState& v = run.view;
    if (v.zoom)
        out << "zoom " << *v.zoom << "\n";
    out << "scroll " << v.scroll.first << " " << v.scroll.second << "\n";
    out << "view " << v.placing << " " << v.click_areas << " " << v.help << " " << v.calls << " "
        << v.grid << " " << v.grid_shown << " " << v.backup_written << " " << v.strip_rows << "\n";
    return out.str();
}

void restore_world_state(SimulatedWorld& world, RunState& run, const std::string& text) {
    // No text leaves everything as it is, the named variables included, so this must come before
    // they are withdrawn.
    if (text.empty())
        return;
    // The named variables are the file's: one withdrawn before stays so.
    for (const auto& [name, value] : world.named.snapshot())
        world.named.withdraw(name);
    std::istringstream lines(text);
    // The mark line comes through here too; its first word, panelhost, is no key, so it is passed
    // over.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "vertical_speed") {
            // Read into a local first, as a failed read can leave zero in its target and so wipe
            // the present value.
            double v;
            if (in >> v)
                world.vertical_speed = v;
        } else if (key == "addon_takes_toggles") {
            int on;
            if (in >> on)
                world.addon.enabled = on != 0;
        } else if (key == "named") {
            std::string name;
            uint32_t value;
            if (in >> name >> value)
                world.named.publish(name, value);
        } else if (key == "window") {
            uint32_t window;
            int toggles;
            if (in >> window >> toggles && toggles >= 0)
                world.windows.set_toggles(window, toggles);
        } else if (key == "place") {
            int x, y;
            if (in >> x >> y)
                run.window_place = std::pair{x, y};
        } else if (key == "panel_window") {
            int n;
            if (in >> n && n >= 0 && n <= 99)
                run.panel_window = n;
        } else if (key == "reloads") {
            int n;
            if (in >> n && n >= 0)
                run.reloads = n;
        } else if (key == "zoom") {
            int n;
            if (in >> n && n >= 0)
                run.view.zoom = n;
        } else if (key == "scroll") {
            int x, y;
            if (in >> x >> y)
                run.view.scroll = {x, y};
        } else if (key == "view") {
            ViewState v;
            // All eight values must read, in the order world_state writes them; a flag other than
            // 0 or 1 fails the whole line.
            if (in >> v.placing >> v.click_areas >> v.help >> v.calls >> v.grid >> v.grid_shown >>
                v.backup_written >> v.strip_rows) {
                // These two have lines of their own, written before this one, so they are carried
                // over before v replaces the whole view.
                v.zoom = run.view.zoom;
                v.scroll = run.view.scroll;
                run.view = v;
            }
        }
    }
}

} // namespace host
