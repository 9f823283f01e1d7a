/*
 * Plans an install or uninstall as new panel.cfg bytes plus a list of file changes, then carries
 * that plan out. Planning reads the files, runs the package's gauges to learn their sizes and
 * builds the edited file in memory, so a refusal comes while the panel.cfg is still untouched.
 * carry_out changes the files first, then saves the panel.cfg, then writes or removes the install
 * record. The package's mark on added text and the bytes in that record are what tie a later
 * uninstall to an earlier install.
 */
#include "panel/installation.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/edit_history.h"
#include "common/edited_file.h"
#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "core/panel_host.h"
#include "panel/panel_config_edit.h"
#include "panel/panel_session.h"

namespace host {

namespace {

// 64 MiB, or 67,108,864 bytes. same_bytes applies it to bitmaps as well as modules.
constexpr uint64_t largest_module = uint64_t(64) << 20;
// First line of each record. If this text changes, records already on disk no longer match and
// uninstall falls back to the marked lines.
constexpr char record_mark[] = "panelhost install record";

struct Rect {
    int x, y, width, height;
    bool overlaps(const Rect& o) const {
        // Edges are half open, so boxes that merely touch do not overlap: x 0 with width 10
        // against x 10 fails the test 10 < 0 + 10.
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

// The nearest place to `preferred` where a `width` x `height` box lies on
// the background and over no box of `taken`, in the window's pixels.
std::optional<std::pair<int, int>> free_place(std::pair<int, int> preferred, int width, int height,
                                              int background_width, int background_height,
                                              const std::vector<Rect>& taken,
                                              const std::function<Rect(int, int)>& as_placed) {
    // Each entry is a squared distance and a place, so sorting puts the nearest first and breaks
    // ties by smaller x, then smaller y. A box larger than the background gets no grid places, and
    // the bounds check below turns down the preferred one.
    std::vector<std::pair<int64_t, std::pair<int, int>>> candidates;
    // The grid is an eighth of the shorter side, at least one pixel: a 40 x 100 box is tried every
    // 5 pixels.
    int step = std::max(1, std::min(width, height) / 8);
    for (int y = 0; y + height <= background_height; y += step)
        for (int x = 0; x + width <= background_width; x += step) {
            int64_t dx = x - preferred.first, dy = y - preferred.second;
            candidates.push_back({dx * dx + dy * dy, {x, y}});
        }
    // A squared distance is never below 0, so -1 sorts ahead of every grid place.
    if (preferred.first >= 0 && preferred.second >= 0)
        candidates.push_back({-1, preferred}); // tried first
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [distance, at] : candidates) {
        Rect r = as_placed(at.first, at.second); // after its units are rounded
        if (r.x < 0 || r.y < 0 || r.x + r.width > background_width ||
            r.y + r.height > background_height)
            continue;
        // The result is the rounded place that was tested, not the grid place it came from.
        if (std::none_of(taken.begin(), taken.end(), [&](const Rect& t) { return t.overlaps(r); }))
            return std::pair{r.x, r.y};
    }
    return std::nullopt;
}

bool same_bytes(const std::string& a, const std::string& b) {
    return read_own_file(a, largest_module, "a file") == read_own_file(b, largest_module, "a file");
}

// "holdlamp.gau.old", or ".old2" on, whichever is not there yet.
std::string unused_name(const std::string& path, const std::string& suffix) {
    for (int n = 1;; ++n) {
        std::string name = path + suffix + (n == 1 ? "" : std::to_string(n));
        if (path_kind(name) == PathKind::missing)
            return name;
    }
}

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The high half of the byte comes first: 0x3f gives "3f".
    for (uint8_t b : bytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Reverses hex(), whose letters are lower case: "3f" gives 3 << 4 | 15 = 63. Text of odd length
// cannot be whole bytes and gives nothing.
std::optional<Bytes> unhex(const std::string& text) {
    if (text.size() % 2)
        return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
        out.push_back(uint8_t(digit(text[i]) << 4 | digit(text[i + 1])));
    }
    return out;
}

// The record of the last install: the file before it and after it.
std::optional<std::pair<Bytes, Bytes>> read_record(const std::string& path) {
    if (path_kind(path) != PathKind::regular)
        return std::nullopt;
    std::vector<uint8_t> bytes = read_own_file(path, uint64_t(64) << 20, "an install record");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string mark, key, original, installed;
    // `key` is used twice, so the order of these tests matters: it must be compared with
    // "original" before the next read overwrites it. Any mismatch gives nothing, which the caller
    // treats as having no record.
    if (!std::getline(in, mark) || mark != record_mark || !(in >> key >> original) ||
        key != "original" || !(in >> key >> installed) || key != "installed")
        return std::nullopt;
    auto before = unhex(original), after = unhex(installed);
    if (!before || !after)
        return std::nullopt;
    return std::pair{*before, *after};
}

std::string with_line_end(const std::string& text, const PanelConfig& c) {
    return text + c.line_end;
}

// The file ends with a line end, or gets one first.
std::string ending(const Bytes& bytes, const PanelConfig& c) {
    return bytes.empty() || bytes.back() == '\n' || bytes.back() == '\r' ? "" : c.line_end;
}

// Inserts `text` before byte `at`; with `at` equal to the size it appends.
Bytes spliced(const Bytes& bytes, size_t at, const std::string& text) {
    Bytes out(bytes.begin(), bytes.begin() + long(at));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), bytes.begin() + long(at), bytes.end());
    return out;
}

// The mark may stand anywhere in the span, so a window section counts as marked when just one of
// its gauge lines carries it. plan_uninstall depends on its order of steps because of this.
bool marked(const PanelConfig& c, ByteSpan span, const std::string& mark) {
    return text_of(c.bytes, span).find(mark) != std::string::npos;
}

} // namespace

// The package's name is part of the path, so packages with different file names keep separate
// records beside the same panel.cfg.
std::string install_record(const std::string& config, const Package& package) {
    return config + "." + file_name_part(package.name) + ".installed";
}

InstallPlan plan_install(const Package& pkg, const std::string& config_path, int number,
                         const std::string& gauges_dir, bool replace) {
    InstallPlan plan;
    plan.config = config_path;
    PanelConfig config = read_panel_config(config_path);
    plan.before = config.bytes;
    const PanelWindow& window = find_window(config, number, std::nullopt);
    require_well_formed(window);
    // The modules: a file of the same name is kept, or kept beside.
    for (const std::string& module : pkg.modules) {
        std::string to = gauges_dir + "/" + file_name_of(module);
        PathKind kind = path_kind(to);
        // A regular file with the same bytes matches none of these branches and adds nothing to
        // the plan, so installing again does not copy the module again.
        if (kind == PathKind::missing) {
            plan.files.push_back({module, to, ""});
            plan.changes.push_back("copies " + file_name_of(module) + " into " + gauges_dir);
        } else if (kind != PathKind::regular) {
            throw bad_input(to + ": " + path_kind_words(kind) + ", where the module goes");
        } else if (!same_bytes(module, to)) {
            // Looked up before `replace` is tested because the refusal names it too.
            std::string old = unused_name(to, ".old");
            if (!replace)
                throw bad_input(to +
                                ": a module of that name with other bytes is there already; "
                                "nothing changed (--replace replaces it, and keeps it as " +
                                file_name_of(old) + ")");
            plan.files.push_back({module, to, old});
            plan.changes.push_back("replaces " + to +
                                   " with the package's, keeping the old one as " +
                                   file_name_of(old));
        }
    }
    // The gauges the window does not show yet, each at its own size.
    std::vector<EditedLine> lines = lines_of_window(window);
    std::vector<std::pair<const Package::Gauge*, std::pair<int, int>>> adding;
    for (const Package::Gauge& g : pkg.gauges) {
        // Module names are compared without regard to case, gauge names exactly.
        bool shown = std::any_of(window.gauges.begin(), window.gauges.end(), [&](const auto& l) {
            return _stricmp(l.module.c_str(), g.module.c_str()) == 0 && l.gauge == g.gauge;
        });
        if (shown)
            continue;
        auto module = std::find_if(pkg.modules.begin(), pkg.modules.end(), [&](const auto& m) {
            return _stricmp(file_name_of(m).c_str(), (g.module + ".gau").c_str()) == 0;
        });
        if (module == pkg.modules.end())
            throw bad_input(pkg.folder + "/package.cfg: no module " + g.module + ".gau for " +
                            g.module + "!" + g.gauge);
        // The package's own copy is loaded, since the one for the gauges folder is merely planned
        // at this point. The size it reports decides how much room the gauge needs.
        PanelHost probe;
        probe.log().keep_records(false);
        probe.load(*module, g.gauge);
        adding.push_back({&g, {probe.gauge_width(), probe.gauge_height()}});
    }
    // A session on the file as it stands gives the pixel boxes of the gauges already there. When
    // the window shows every gauge of the package, none is started.
    if (!adding.empty()) {
        SimulatedWorld world;
        PanelSource source;
        source.config = config_path;
        source.gauges_dir = gauges_dir;
        source.window = number;
        PanelSession session(source, world, PanelSession::Toggles::learned_later);
        const PanelUnits& units = session.units();
        double per_unit = units.pixels_per_unit();
        std::vector<Rect> taken;
        for (const PlacedGauge* g : session.gauges())
            taken.push_back({g->x, g->y, g->width, g->height});
        for (const auto& [g, size] : adding) {
            auto [w, h] = size;
            // Its own size in the window's units: no size written where a
            // unit is a pixel, and never smaller than its picture.
            std::optional<int> width, height;
            // Rounded up: a picture 51 pixels wide at 2 pixels a unit takes 26 units, not 25.
            if (per_unit != 1.0) {
                width = int(std::ceil(w / per_unit));
                height = int(std::ceil(h / per_unit));
            }
            // Takes a pixel place to whole units and back, because the file holds units. At 2
            // pixels a unit, pixel 5 is 2.5 units, which rounds to 3 and so lands on pixel 6.
            // Testing the unrounded place could let a gauge overlap its neighbour once written.
            auto as_placed = [&](int px, int py) {
                GaugePlacement p{int(std::lround(px / per_unit)), int(std::lround(py / per_unit)),
                                 width, height};
                int pw = width ? units.pixels(*width) : units.pixels(w);
                int ph = height ? units.pixels(*height) : units.pixels(h);
                return Rect{units.pixels(p.x), units.pixels(p.y), pw, ph};
            };
            // The size does not depend on the place, so any place serves to get it.
            Rect own = as_placed(0, 0);
            auto at = free_place({units.pixels(g->x), units.pixels(g->y)}, own.width, own.height,
                                 session.width(), session.height(), taken, as_placed);
            if (!at)
                throw bad_input(config_path + ": [" + window.section + "] has no free place for " +
                                g->module + "!" + g->gauge + " (" + std::to_string(own.width) +
                                " x " + std::to_string(own.height) + " pixels); nothing changed");
            Rect placed = as_placed(at->first, at->second);
            // Counts as taken from here on, so that the package's next gauge is not put over this
            // one.
            taken.push_back(placed);
            GaugePlacement p{int(std::lround(at->first / per_unit)),
                             int(std::lround(at->second / per_unit)), width, height};
            // An added line has no line of the file behind it, hence the empty first field. The
            // mark is what uninstall looks for.
            lines.push_back({std::nullopt, g->module, g->gauge, p, pkg.mark()});
            bool preferred = p.x == g->x && p.y == g->y;
            plan.changes.push_back(
                "adds " + g->module + "!" + g->gauge + " to [" + window.section + "] at " +
                std::to_string(p.x) + "," + std::to_string(p.y) +
                (preferred ? ", its place" : ", the free place nearest its own"));
        }
    }
    // The result is parsed again below, so that the window list and the end of the titles fit
    // these bytes and not the file as first read.
    Bytes bytes = with_window_lines(config, window, lines);
    // The window the gauges toggle, when the file has none of its ident.
    PanelConfig edited = parse_panel_config(config_path, bytes);
    if (pkg.window && !edited.window_with_ident(pkg.window->ident)) {
        // One above the highest number among sections and titles, so a title left without its
        // section is not taken over. A highest number of 8 gives "Window09", and 9 gives
        // "Window10".
        int next = -1;
        for (const PanelWindow& w : edited.windows)
            next = std::max(next, w.number);
        for (const WindowTitle& t : edited.titles)
            next = std::max(next, t.window);
        std::string section =
            "Window" + std::string(next + 1 < 10 ? "0" : "") + std::to_string(next + 1);
        std::string bitmap = folder_of(config_path) + "/" + file_name_of(pkg.window->bitmap);
        if (path_kind(bitmap) == PathKind::regular && !same_bytes(bitmap, pkg.window->bitmap))
            bitmap = unused_name(bitmap.substr(0, bitmap.size() - 4), "-2") + ".bmp";
        if (path_kind(bitmap) == PathKind::missing)
            plan.files.push_back({pkg.window->bitmap, bitmap, ""});
        // Finishes an unended last line, leaves an empty line, then opens the section. The comment
        // line carries the mark by which uninstall knows the whole section as added.
        std::string text =
            ending(bytes, edited) + edited.line_end + with_line_end("[" + section + "]", edited) +
            with_line_end("// " + pkg.mark() + "; panelhost uninstall takes it out", edited) +
            with_line_end("file=" + file_name_of(bitmap), edited);
        for (const std::string& l : pkg.window->lines)
            text += with_line_end(l, edited);
        size_t end = bytes.size();
        if (edited.has_titles) {
            size_t at = edited.end_of_titles;
            // Looks just at the bytes up to the insertion point, in case the last title lacks a
            // line end. The title gets its own mark, as it lies outside the section.
            std::string title =
                ending(Bytes(bytes.begin(), bytes.begin() + long(at)), edited) +
                with_line_end(section + "=" + pkg.window->title + " // " + pkg.mark(), edited);
            bytes = spliced(bytes, at, title);
            // The title went in ahead of the section, so the end has moved: in a 1000-byte file, a
            // 40-byte title puts the section at 1040.
            end += title.size();
        }
        bytes = spliced(bytes, end, text);
        plan.changes.push_back("adds [" + section + "] (ident " +
                               std::to_string(pkg.window->ident) + ") at the file's end" +
                               (edited.has_titles ? ", its title under [Window Titles]" : "") +
                               ", its bitmap " + file_name_of(bitmap) + " beside panel.cfg");
    }
    plan.after = std::move(bytes);
    // Both must hold: an install can have a module to copy while the panel.cfg already has all its
    // lines.
    plan.nothing_to_do = plan.after == plan.before && plan.files.empty();
    return plan;
}

InstallPlan plan_uninstall(const Package& pkg, const std::string& config_path,
                           const std::string& gauges_dir, bool remove_gauges) {
    InstallPlan plan;
    plan.config = config_path;
    PanelConfig config = read_panel_config(config_path);
    plan.before = config.bytes;
    const std::string mark = pkg.mark();
    std::vector<std::string> bitmaps; // of the windows taken out
    // Gathered before any edit, while the sections are still there to name their files. A window
    // that just holds an added gauge line is gathered too; its bitmap is spared below because the
    // window still names it.
    for (const PanelWindow& w : config.windows)
        if (marked(config, w.bytes, mark) && !w.file.empty())
            bitmaps.push_back(folder_of(config_path) + "/" + w.file);
    auto record = read_record(install_record(config_path, pkg));
    // The old bytes are given back only when the file is exactly what install left. After any
    // later edit, doing so would lose that edit.
    if (record && record->second == config.bytes) {
        plan.after = record->first;
        plan.changes.push_back("gives back " + config_path + " as it was before install");
    } else {
        // The marked lines alone: gauge lines (those after them numbered
        // on), then titles and whole window sections.
        Bytes bytes = config.bytes;
        // Gauge lines go before the search for marked sections; otherwise a window that merely
        // received a gauge would look marked and be taken out whole. Each pass parses again
        // because the previous one may have moved the offsets, while the index still fits, as no
        // window has gone yet.
        for (size_t i = 0; i < config.windows.size(); ++i) {
            PanelConfig now = parse_panel_config(config_path, bytes);
            const PanelWindow& w = now.windows[i];
            std::vector<EditedLine> kept;
            // `from` is the line's index among the window's gauges, which leads back to its text
            // and line number.
            for (EditedLine& l : lines_of_window(w))
                if (!marked(now, w.gauges[*l.from].text, mark))
                    kept.push_back(std::move(l));
                else
                    plan.changes.push_back("takes out line " +
                                           std::to_string(w.gauges[*l.from].line) + ", " +
                                           l.module + "!" + l.gauge + ", of [" + w.section + "]");
            // A window that lost no line is not rewritten, so its bytes stay as they were.
            if (kept.size() != w.gauges.size())
                bytes = with_window_lines(now, w, kept);
        }
        PanelConfig now = parse_panel_config(config_path, bytes);
        std::vector<ByteSpan> out;
        for (const WindowTitle& t : now.titles)
            if (marked(now, t.bytes, mark))
                out.push_back(t.bytes);
        for (const PanelWindow& w : now.windows)
            if (marked(now, w.bytes, mark)) {
                out.push_back(w.bytes);
                plan.changes.push_back("takes out [" + w.section + "] and its title");
            }
        // Last span first, so that erasing one leaves the offsets of those before it valid: with
        // spans at 100 and 500, erasing at 100 first would shift the other.
        std::sort(out.begin(), out.end(), [](ByteSpan a, ByteSpan b) { return a.begin > b.begin; });
        for (ByteSpan s : out)
            bytes.erase(bytes.begin() + long(s.begin), bytes.begin() + long(s.end));
        plan.after = std::move(bytes);
    }
    // Its bitmap, when no window of the file names it now and it is the
    // package's own.
    PanelConfig after = parse_panel_config(config_path, plan.after);
    // Checked against the file as it will be, without regard to case, as Windows file names are. A
    // bitmap whose bytes differ from the package's stays.
    for (const std::string& b : bitmaps) {
        bool used = std::any_of(after.windows.begin(), after.windows.end(), [&](const auto& w) {
            return !w.file.empty() &&
                   lower_case(folder_of(config_path) + "/" + w.file) == lower_case(b);
        });
        if (!used && pkg.window && path_kind(b) == PathKind::regular &&
            same_bytes(b, pkg.window->bitmap)) {
            plan.files.push_back({"", b, ""});
            plan.changes.push_back("removes " + b);
        }
    }
    if (remove_gauges)
        for (const std::string& module : pkg.modules) {
            std::string at = gauges_dir + "/" + file_name_of(module);
            if (path_kind(at) != PathKind::regular)
                continue;
            if (same_bytes(module, at)) {
                plan.files.push_back({"", at, ""});
                plan.changes.push_back("removes " + at);
            } else {
                // Reported but given no file change, so this line by itself still leaves the plan
                // with nothing to do.
                plan.changes.push_back("leaves " + at + ": its bytes are not the package's");
            }
        }
    plan.nothing_to_do = plan.after == plan.before && plan.files.empty();
    return plan;
}

void carry_out(const InstallPlan& plan, const Package& package, bool installing) {
    bool edits = plan.after != plan.before;
    if (edits)
        EditedFile(plan.config, largest_panel_config); // a read-only file refused before all
    for (const FileChange& f : plan.files) {
        if (f.from.empty()) {
            if (!DeleteFileA(f.to.c_str()))
                throw bad_input(f.to + ": cannot remove it (" + system_message(GetLastError()) +
                                ")");
            continue;
        }
        // Read before the old file is moved away, so a source that cannot be read leaves the one
        // in place.
        std::vector<uint8_t> bytes = read_own_file(f.from, largest_module, "a file");
        // MoveFileA fails if the new name exists, so a file that took the name since planning is
        // not overwritten.
        if (!f.keep_old_as.empty() && !MoveFileA(f.to.c_str(), f.keep_old_as.c_str()))
            throw bad_input(f.to + ": cannot keep it as " + f.keep_old_as + " (" +
                            system_message(GetLastError()) + ")");
        write_whole_file(f.to, bytes.data(), bytes.size(), "the file", true);
    }
    std::string record = install_record(plan.config, package);
    if (edits) {
        EditHistory history(plan.before);
        history.record(plan.after);
        bool backup_written = false;
        history.save(plan.config, plan.config + ".bak", backup_written, largest_panel_config);
        if (installing) {
            // The layout read_record expects: the mark, then the bytes before, then the bytes
            // after. It is written after the save, so a save that throws leaves no record of an
            // install that did not happen.
            std::string text = std::string(record_mark) + "\noriginal " + hex(plan.before) +
                               "\ninstalled " + hex(history.current()) + "\n";
            write_whole_file(record, text.data(), text.size(), "the install record", true);
        }
    }
    // The record describes an install that is now undone, and it goes even when the panel.cfg
    // needed no edit.
    if (!installing && path_kind(record) == PathKind::regular)
        DeleteFileA(record.c_str());
}

} // namespace host
