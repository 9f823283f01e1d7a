/*
 * Reads a release's package.cfg into a Package and refuses one that is incomplete. read_package()
 * takes the text line by line, passing gauge values through gauge_of() to the panel.cfg reader,
 * then turns each module and bitmap path into one under the folder with in_folder(). The sizes and
 * presence of those files are checked last, so that step sees just the paths in_folder() accepted.
 * The first fault throws, and no half-filled Package is returned.
 */
#include "panel/package.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "editing/file_plan.h"
#include "panel/panel_config.h"

namespace host {

namespace {

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A gauge line's value, read by the panel.cfg grammar itself, and one it
// writes back as the same line.
Package::Gauge gauge_of(const std::string& value, const std::string& where) {
    GaugeLineValue v = read_gauge_value(value, where);
    try {
        // Called for its exceptions alone; the text it returns is dropped.
        gauge_value_text(v);
    } catch (const HostError& e) {
        throw bad_input(where + ": " + e.what());
    }
    return {v.module, v.gauge, v.place.x, v.place.y, v.place.width, v.place.height};
}

// A path of the package's folder, as package.cfg names it: relative, each
// part a plain name (no drive, device, "." or ".."), and no link on the way
// out of the folder.
std::string in_folder(const std::string& folder, std::string path, const std::string& where,
                      std::set<std::string>& plain_folders) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Grows by one part a turn, and each stage is tested for a link: "Gauges\holdlamp.gau" tests
    // folder/Gauges, then folder/Gauges/holdlamp.gau.
    std::string out = folder;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        try {
            require_plain_file_name(part, "a part of a path in the package's folder");
        } catch (const HostError& e) {
            throw bad_input(where + ": '" + excerpt(printable(path)) +
                            "' is not a file of the package's folder: " + e.what());
        }
        out += "/" + part;
        // (A folder of a path before is looked at once.)
        if (!plain_folders.count(out) && is_link(out))
            throw bad_input(where + ": '" + excerpt(printable(path)) +
                            "' leads out of the package's folder through a link");
        if (slash == std::string::npos)
            return out;
        // Reached for folders alone, since the last part returns above; the file itself is tested
        // for a link on each call.
        plain_folders.insert(out);
        start = slash + 1;
    }
}

} // namespace

Package read_package(const std::string& folder) {
    std::string path = folder + "/package.cfg";
    std::vector<uint8_t> bytes = read_input_file(path, 1 << 20, "a package.cfg");
    Package p;
    p.folder = folder;
    std::string section, text(bytes.begin(), bytes.end());
    int number = 0;
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < text.size()) {
        size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string line = text.substr(at, end - at);
        // CR LF counts as one line end, which keeps the line numbers in messages right. After a
        // last line without an end, `at` passes the size and the loop stops.
        at = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        ++number;
        std::string where = path + ":" + std::to_string(number);
        // Here ';' starts no comment, unlike in a panel.cfg.
        size_t comment = line.find("//");
        line = trimmed(comment == std::string::npos ? line : line.substr(0, comment));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            section = lower_case(line);
            // The [window] branches below dereference p.window without a test, relying on this
            // header having come first. A repeated header starts the window afresh.
            if (section == "[window]")
                p.window.emplace();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw bad_input(where + ": '" + excerpt(line) + "' is not key=value");
        std::string key = lower_case(trimmed(line.substr(0, eq))),
                    value = trimmed(line.substr(eq + 1));
        if (section == "[package]" && key == "name")
            p.name = value;
        else if (section == "[package]" && key == "version")
            p.version = value;
        else if (section == "[modules]" && key == "module")
            p.modules.push_back(value);
        else if (section == "[gauges]" && key == "gauge")
            p.gauges.push_back(gauge_of(value, where));
        else if (section == "[window]" && key == "title")
            p.window->title = value;
        else if (section == "[window]" && key == "bitmap")
            p.window->bitmap = value;
        else if (section == "[window]") {
            // The key goes in lower-cased and the blanks around '=' are gone: "Size_mm = 120" is
            // kept as "size_mm=120". Title and bitmap have fields of their own and are not among
            // these lines.
            p.window->lines.push_back(key + "=" + value);
            if (key == "ident") {
                auto [ptr, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), p.window->ident);
                // from_chars stops at the first character it cannot use, so the end test is what
                // refuses "41a".
                if (ec != std::errc() || ptr != value.data() + value.size())
                    throw bad_input(where + ": ident=" + excerpt(value) + " is not a number");
            }
        } else
            throw bad_input(where + ": '" + excerpt(line) + "' is no line of a package.cfg");
    }
    if (p.name.empty() || p.name.find_first_of("/\\:*?\"<>|") != std::string::npos ||
        p.modules.empty() || p.gauges.empty())
        throw bad_input(path + ": no package name, module or gauge");
    // An ident of 0 counts as none, being the value the field starts with.
    if (p.window && (!p.window->ident || p.window->bitmap.empty()))
        throw bad_input(path + ": its [Window] has no ident= or no bitmap=");
    // Shared by all the calls below, so modules in one folder have that folder tested for a link
    // once.
    std::set<std::string> plain_folders;
    for (std::string& m : p.modules)
        m = in_folder(folder, m, path, plain_folders);
    if (p.window)
        p.window->bitmap = in_folder(folder, p.window->bitmap, path, plain_folders);
    for (const std::string& f : p.modules)
        check_input_file(f, uint64_t(64) << 20, "a gauge module");
    if (p.window)
        check_input_file(p.window->bitmap, uint64_t(256) << 20, "a bitmap");
    return p;
}

} // namespace host
