/*
 * Finds aircraft, panels and modules in the simulator's folders by listing directories, and reads
 * the panel.cfg files found there. child_named is the shared lookup: aircraft_folder_of,
 * aircraft_panels and panel_config_of use it to reach a folder or file whatever its case.
 * module_uses parses what aircraft_panels lists, while panel_config_of goes from file to file
 * along alias= lines. Nothing is kept between calls, so each one sees the disk as it is then.
 */
#include "panel/simulator_folders.h"

#include <windows.h>

#include <algorithm>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/text_encoding.h"
#include "panel/panel_config.h"

namespace host {

namespace {

// The entry of `folder` named `name` in any case, folders only or files
// only; none when there is none.
std::optional<std::string> child_named(const std::string& folder, const std::string& name,
                                       bool want_folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> hit;
    do {
        bool is_folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // Both kind and name must match, so a file called Panel is not taken for the folder. The
        // path is built from the name on disk, not from the spelling asked for.
        if (is_folder == want_folder && _stricmp(found.cFileName, name.c_str()) == 0)
            hit = folder + "/" + found.cFileName;
    } while (!hit && FindNextFileA(search, &found));
    FindClose(search);
    return hit;
}

bool holds_modules(const std::string& folder) {
    WIN32_FIND_DATAA found;
    // A search that opens has already found its first match, so the handle alone gives the answer.
    HANDLE search = FindFirstFileA((folder + "/*.gau").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    // The search from the end cannot fail here, since begin has already found a character to keep.
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The value of the file's alias= line, or "".
std::string alias_of(const std::vector<uint8_t>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();) {
        // Either character ends a line, so a CR LF pair yields an extra empty line, which has no
        // '=' and is passed over. The min turns npos into the end of the text for a last line
        // without a break.
        size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        size_t eq = line.find('=');
        if (eq != std::string::npos && lower_case(trimmed(line.substr(0, eq))) == "alias") {
            std::string value = trimmed(line.substr(eq + 1));
            // Whichever comment sign comes first cuts the value: "My Plane\panel // shared"
            // becomes "My Plane\panel". With neither, npos keeps it whole.
            size_t comment = std::min(value.find("//"), value.find(';'));
            return trimmed(value.substr(0, comment));
        }
    }
    return "";
}

} // namespace

std::optional<std::string> aircraft_folder_of(const std::string& gauges) {
    return child_named(folder_of(gauges), "Aircraft", true);
}

void check_gauges_folder(const std::string& gauges, bool force) {
    if (path_kind(gauges) != PathKind::folder)
        throw bad_input(gauges + ": not a folder (the simulator's Gauges folder)");
    // Comes after the check for a folder, so force does not excuse a path that is not one.
    if (force || holds_modules(gauges) ||
        (_stricmp(file_name_of(gauges).c_str(), "Gauges") == 0 && aircraft_folder_of(gauges)))
        return;
    throw bad_input(gauges + ": not the simulator's Gauges folder, which is named Gauges and lies "
                             "beside its Aircraft folder (or holds .gau modules already): the "
                             "simulator would not find the modules there; give that folder, or "
                             "--force for a layout of your own");
}

std::vector<AircraftPanel> aircraft_panels(const std::string& aircraft_folder) {
    std::vector<AircraftPanel> panels;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((aircraft_folder + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return panels;
    do {
        std::string name = found.cFileName;
        // The listing includes "." and ".." as folders; if "." got through, a Panel folder lying
        // directly in Aircraft would count as an aircraft.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." || name == "..")
            continue;
        if (auto panel = child_named(aircraft_folder + "/" + name, "Panel", true))
            if (auto config = child_named(*panel, "panel.cfg", false))
                panels.push_back({name, *config});
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // Sorted without regard to case, since the order of a directory listing depends on the file
    // system.
    std::sort(panels.begin(), panels.end(), [](const AircraftPanel& a, const AircraftPanel& b) {
        return lower_case(a.aircraft) < lower_case(b.aircraft);
    });
    return panels;
}

std::vector<ModuleUse> module_uses(const std::string& aircraft_folder, const std::string& module,
                                   const std::string& mark, const std::string& except) {
    std::vector<ModuleUse> uses;
    // Compared by file identity, so another spelling of the same path is still skipped. With no
    // identity to compare, no file is left out.
    std::optional<FileIdentity> skipped = except.empty() ? std::nullopt : identity_of(except);
    for (const AircraftPanel& a : aircraft_panels(aircraft_folder)) {
        if (skipped && identity_of(a.config) == skipped)
            continue;
        try {
            PanelConfig c = parse_panel_config(
                a.config, read_own_file(a.config, largest_panel_config, "a panel.cfg"));
            for (const PanelWindow& w : c.windows)
                for (const PanelGaugeLine& g : w.gauges)
                    if (_stricmp(as_utf8(g.module).c_str(), module.c_str()) == 0) {
                        std::string text = text_of(c.bytes, g.text);
                        size_t comment = text.find("//");
                        // The whole comment must equal the mark once trimmed: for the mark "M", a
                        // line ending in "// M" counts and one ending in "// M old" does not.
                        bool marked = comment != std::string::npos &&
                                      trimmed(text.substr(comment + 2)) == mark;
                        uses.push_back({a.aircraft, a.config, w.section, g.line, g.gauge, marked});
                    }
        } catch (const HostError&) {
            // Another aircraft's file panelhost cannot read says nothing here.
        }
    }
    return uses;
}

std::string panel_config_of(const std::string& config, std::string& followed) {
    std::string at = config;
    std::vector<std::string> seen;
    for (int hop = 0;; ++hop) {
        PanelConfig c = read_panel_config(at);
        std::string alias = alias_of(c.bytes);
        // A file with windows of its own stands for itself even if it has an alias= line, and so
        // does one with neither.
        if (!c.windows.empty() || alias.empty())
            return at;
        // alias=AIRCRAFT\panel: that aircraft's panel folder, beside this
        // aircraft's folder under Aircraft.
        std::string aircraft = folder_of(folder_of(at));
        // From Aircraft/A/Panel/panel.cfg the three folder_of calls lead to Aircraft/A/Panel,
        // Aircraft/A and Aircraft, so alias=B\panel becomes Aircraft/B/panel.
        std::string folder = folder_of(aircraft);
        for (char& ch : alias)
            if (ch == '\\')
                ch = '/';
        std::string target = folder + "/" + alias;
        // An alias ending in .cfg is taken as the file itself; anything else is searched as a
        // folder. The size test comes first because size() - 4 would wrap round on a shorter
        // string.
        if (lower_case(target).size() < 4 ||
            lower_case(target).compare(target.size() - 4, 4, ".cfg") != 0) {
            auto file = child_named(target, "panel.cfg", false);
            if (!file)
                throw bad_input(at + ": it holds no window but alias=" + excerpt(alias) + ", and " +
                                target + " holds no panel.cfg");
            target = *file;
        }
        // Added before the loop check, so a file whose alias leads back to itself is caught on the
        // first hop.
        seen.push_back(at);
        // Eight aliases may be followed; a ninth (hop 8) is refused even if no file has repeated.
        if (std::any_of(
                seen.begin(), seen.end(),
                [&](const std::string& s) { return identity_of(s) == identity_of(target); }) ||
            hop == 8)
            throw bad_input(at + ": its alias=" + excerpt(alias) +
                            " leads round in a loop of aliases");
        // Appended to the caller's string, which therefore has to come in empty.
        followed += (followed.empty() ? "" : ", then ") + at + " names " + target +
                    " (alias=" + excerpt(alias) + ")";
        at = target;
    }
}

} // namespace host
