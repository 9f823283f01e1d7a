/*
 * Works out what putting a package into a panel.cfg, or taking it out, would change, and then does
 * it. plan_install and plan_uninstall build an InstallPlan: the file's bytes before and after, the
 * steps on modules and bitmaps, the words that tell the user, and the new record. They throw where
 * the work can't be done, while the user's files are still as they were. carry_out then runs the
 * plan as one list of steps: the modules and bitmaps, the save of panel.cfg, and last the record,
 * which needs to know what the save wrote. The record is what ties the two plans together, since
 * uninstall takes out what it lists and falls back on the marks in the lines without it.
 */
#include "panel/installation.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "common/text_encoding.h"
#include "core/panel_host.h"
#include "editing/edit_history.h"
#include "editing/edited_file.h"
#include "panel/gauge_box.h"
#include "panel/loaded_modules.h"
#include "panel/panel_config_edit.h"
#include "panel/panel_session.h"
#include "panel/simulator_folders.h"

namespace host {

namespace {

// The most bytes read of a module and of a bitmap, 64 MiB and 256 MiB, since both are held in
// memory whole to be compared and copied.
constexpr uint64_t largest_module = uint64_t(64) << 20;
constexpr uint64_t largest_bitmap = uint64_t(256) << 20;

Bytes file_bytes(const std::string& path, uint64_t limit) {
    return read_own_file(path, limit, "a file");
}

// The name of a replaced file is left empty here; plan_install sets it when it replaces one.
InstalledFile installed_file(const std::string& name, const Bytes& bytes) {
    return {name, bytes.size(), content_hash(bytes), ""};
}

// "holdlamp.gau.old", or ".old2" on, whichever names nothing yet.
std::string kept_name(const std::string& path) {
    // The second name is .old2, with no .old1 between. The name is free when the plan is made, and
    // nothing here holds it until the plan is carried out.
    for (int n = 1;; ++n) {
        std::string name = path + ".old" + (n == 1 ? "" : std::to_string(n));
        if (path_kind(name) == PathKind::missing)
            return name;
    }
}

std::string with_line_end(const std::string& text, const PanelConfig& c) {
    return text + c.line_end;
}

// The file ends with a line end, or gets one first.
std::string ending(const Bytes& bytes, const PanelConfig& c) {
    // A lone \r counts as a line end too, and an empty file needs none before its first line.
    return bytes.empty() || bytes.back() == '\n' || bytes.back() == '\r' ? "" : c.line_end;
}

// Builds a new copy with the text put in before the byte at `at`, which may be the size, to
// append. Offsets past that point taken from the old bytes no longer fit the new ones.
Bytes spliced(const Bytes& bytes, size_t at, const std::string& text) {
    Bytes out(bytes.begin(), bytes.begin() + long(at));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), bytes.begin() + long(at), bytes.end());
    return out;
}

// Takes off spaces and tabs only. A text of nothing else returns early, as there is no first
// character to count from.
std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The comment of a line: after its first // or ;, trimmed; "" for none.
std::string comment_of(const std::string& line) {
    // npos is the largest size_t, so the smaller of the two is the mark that comes first, and npos
    // only when neither is there. In "a ; b // c" the semicolon wins and the comment is "b // c".
    size_t slashes = line.find("//"), semicolon = line.find(';');
    size_t at = std::min(slashes, semicolon);
    if (at == std::string::npos)
        return "";
    return trimmed(line.substr(at + (at == slashes ? 2 : 1)));
}

// A line of the file: what it holds, and its bytes with its line end.
struct FileLine {
    // Without its line end, so lines can be compared whatever line ends they have.
    std::string content;
    ByteSpan whole;
};

// For "ab\r\ncd" from 0 the content is "ab" and the whole is bytes 0 to 4. \r\n counts as one line
// end, a lone \r or \n as one too, and a last line with none ends where its content does.
FileLine line_at(const Bytes& bytes, size_t start) {
    size_t end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    size_t next = end;
    if (next < bytes.size())
        next += bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n' ? 2 : 1;
    return {text_of(bytes, {start, end}), {start, next}};
}

// Where the line before the one starting at `start` starts.
std::optional<size_t> line_before(const Bytes& bytes, size_t start) {
    if (start == 0)
        return std::nullopt;
    // Steps back over the line end that closes the earlier line, both bytes of a \r\n, and then to
    // that line's first byte. In "a\r\nb" the line at 3 leads to 0. `start` must be where a line
    // starts.
    size_t at = start - 1;
    if (bytes[at] == '\n' && at > 0 && bytes[at - 1] == '\r')
        --at;
    while (at > 0 && bytes[at - 1] != '\r' && bytes[at - 1] != '\n')
        --at;
    return at;
}

// What each line of a text holds, its line ends whatever they are.
std::vector<std::string> contents_of(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    std::vector<std::string> lines;
    // Each round moves on by at least one byte, so it ends. "a\r\n\r\nb" gives "a", "" and "b"; a
    // line end at the very end adds no empty line after it.
    for (size_t at = 0; at < bytes.size();) {
        FileLine l = line_at(bytes, at);
        lines.push_back(l.content);
        at = l.whole.end;
    }
    return lines;
}

// The span of the file holding `text` as its lines, with any line ends,
// the first of them `before` lines before the line starting at `start`;
// none when the file does not hold them there.
std::optional<ByteSpan> lines_holding(const Bytes& bytes, size_t start, size_t before,
                                      const std::string& text) {
    // Running out of earlier lines means the text can't be there in full, so it is no match and
    // not a shorter one.
    for (size_t i = 0; i < before; ++i) {
        std::optional<size_t> earlier = line_before(bytes, start);
        if (!earlier)
            return std::nullopt;
        start = *earlier;
    }
    ByteSpan span{start, start};
    for (const std::string& content : contents_of(text)) {
        // The file must have a line for each line of the text, in order and without a gap. The
        // span grows by whole lines with their own line ends, so erasing it leaves no half line
        // behind.
        if (span.end >= bytes.size())
            return std::nullopt;
        FileLine l = line_at(bytes, span.end);
        if (l.content != content)
            return std::nullopt;
        span.end = l.whole.end;
    }
    return span;
}

// A gauge line's text less the digits of its key, which a removal before
// it renumbers.
std::string without_number(const PanelConfig& c, const PanelGaugeLine& g) {
    // The spans count from the start of c.bytes, so `g` must come from this very config and not
    // from an earlier parse. A key gauge03 is compared as gauge, and the rest of the line byte for
    // byte.
    return text_of(c.bytes, {g.text.begin, g.number_text.begin}) +
           text_of(c.bytes, {g.number_text.end, g.text.end});
}
std::string without_number(const std::string& line) {
    // Puts the line into a small panel.cfg of its own, so the same parser finds the digits here as
    // in the real file. A text that does not read as exactly one gauge line comes back unchanged,
    // number and all.
    std::string cfg = "[Window00]\r\n" + line + "\r\n";
    PanelConfig one = parse_panel_config("a line", Bytes(cfg.begin(), cfg.end()));
    if (one.windows.empty() || one.windows[0].gauges.size() != 1)
        return line;
    return without_number(one, one.windows[0].gauges[0]);
}

// The section header's line of install's own window, after its leading
// line ends.
std::string section_mark(const Package& p) {
    // Both the writing of a section and the search for one in entries_from_marks use this text, so
    // with other words sections already installed would not be found.
    return p.mark() + "; panelhost uninstall takes it out";
}

// What a release before the record's form added, as the marks in its lines
// say: lines whose comment is the package's mark, a section whose comment
// line is, and its title.
std::vector<InstallEntry> entries_from_marks(const PanelConfig& c, const Package& p) {
    // Lines are kept under their window's number, and sections under -1 less the number, so window
    // 3 has the keys 3 and -4 and the two never meet. The map's order then brings the sections
    // before the lines.
    std::map<int, InstallEntry> by_window;
    for (const PanelWindow& w : c.windows) {
        for (const PanelGaugeLine& g : w.gauges)
            if (comment_of(text_of(c.bytes, g.text)) == p.mark()) {
                // All marked lines of one window become one install, as the marks don't tell one
                // install from another.
                InstallEntry& e = by_window[w.number];
                e.window = w.number;
                e.lines.push_back({w.number, text_of(c.bytes, g.text)});
            }
        // The section as install wrote it, and nothing else in it: the
        // blank line before it, its header, its mark, its bitmap, the
        // package's lines.
        if (!p.window || !w.gauges.empty())
            continue;
        // Compared byte for byte with what install would write, so a section with an edited line,
        // another bitmap or an added line is not taken for install's own.
        std::string expected = "[" + w.section + "]" + c.line_end + "// " + section_mark(p) +
                               c.line_end + "file=" + w.file + c.line_end;
        for (const std::string& l : p.window->lines)
            expected += l + c.line_end;
        ByteSpan span{w.bytes.begin, w.end_of_lines};
        if (text_of(c.bytes, span) != expected)
            continue;
        // The length of the line end just before `at`: 2 for \r\n, 1 for a lone \r or \n, and 0
        // for none.
        auto line_end_before = [&](size_t at) -> size_t {
            if (at >= 2 && c.bytes[at - 1] == '\n' && c.bytes[at - 2] == '\r')
                return 2;
            return at >= 1 && (c.bytes[at - 1] == '\n' || c.bytes[at - 1] == '\r') ? 1 : 0;
        };
        // The first line end closes the line above the section, and only a second one before it
        // makes a blank line. In "x=1\r\n\r\n[Window03]" the header is at 7 and the text taken
        // starts at 5: the blank line goes with the section, while x=1 keeps its line end.
        size_t first = line_end_before(span.begin);
        size_t blank = first && line_end_before(span.begin - first) ? first : 0;
        InstallEntry& e = by_window[-1 - w.number];
        e.window = -1;
        e.section = InstalledText{w.number, text_of(c.bytes, {span.begin - blank, span.end})};
        for (const WindowTitle& t : c.titles)
            if (t.window == w.number && comment_of(text_of(c.bytes, t.bytes)) == p.mark())
                e.title = InstalledText{w.number, text_of(c.bytes, t.bytes)};
    }
    // A section's entry joins the install whose lines are in a window, or
    // stands alone.
    std::vector<InstallEntry> entries;
    std::optional<InstallEntry> sections;
    for (auto& [key, e] : by_window) {
        if (key < 0) {
            if (!sections)
                sections = e;
            else if (!sections->section)
                sections->section = e.section;
            continue;
        }
        entries.push_back(e);
    }
    // With marked lines about, the section goes to the install in the lowest window number, so
    // taking out that window alone takes the section too. With none, it counts as an install into
    // window 0.
    if (sections) {
        if (entries.empty()) {
            sections->window = 0;
            entries.push_back(*sections);
        } else {
            entries.front().section = sections->section;
            entries.front().title = sections->title;
        }
    }
    return entries;
}

// The gap install leaves around a gauge it places, in the panel's units.
constexpr double placing_gap = 2;

// The nearest place to `preferred`, in whole units, where a `width` x
// `height` box lies on the background and neither over nor within the gap
// of a box of `taken`: all in the panel's units.
std::optional<Box> free_place(std::pair<int, int> preferred, double width, double height,
                              const Box& background, const std::vector<Box>& taken) {
    // Each place with its squared distance, in 64 bits so that large coordinates don't overflow.
    // Sorting puts the nearest first, and among equals the one with the smaller x, then the
    // smaller y.
    std::vector<std::pair<int64_t, std::pair<int, int>>> candidates;
    // An eighth of the box's shorter side, so a 64 x 48 box is tried every 6 units. A smaller box
    // brings more places to try, and the step is never below 1, which would keep the loops from
    // ending.
    int step = std::max(1, int(std::min(width, height) / 8));
    for (int y = 0; y + height <= background.height; y += step)
        for (int x = 0; x + width <= background.width; x += step) {
            int64_t dx = x - preferred.first, dy = y - preferred.second;
            candidates.push_back({dx * dx + dy * dy, {x, y}});
        }
    candidates.push_back({-1, preferred}); // tried first
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [distance, at] : candidates) {
        Box b{double(at.first), double(at.second), width, height};
        // The preferred place is tested like the others, since it may lie off the background. A
        // box exactly 2 units from its neighbour passes: one that ends at 100 grows to 102, and a
        // box starting at 102 does not overlap it.
        if (b.inside(background) && std::none_of(taken.begin(), taken.end(), [&](const Box& t) {
                return t.grown(placing_gap).overlaps(b);
            }))
            return b;
    }
    return std::nullopt;
}

// The package's module of a gauge line's module name.
const std::string* module_of(const Package& p, const std::string& module) {
    // Gauge lines name a module without its .gau, so it is added before comparing, with case
    // ignored. The pointer goes into the package's own list and lasts only as long as that does.
    for (const std::string& m : p.modules)
        if (_stricmp(file_name_of(m).c_str(), (module + ".gau").c_str()) == 0)
            return &m;
    return nullptr;
}

// The new panel.cfg read back: every window as it was but `window`, which
// has its lines and then the added ones; the added section there.
void read_back(const InstallPlan& plan, const PanelConfig& before, int window,
               const std::vector<EditedLine>& added, std::optional<int> new_section,
               std::optional<int> ident) {
    // Parses the planned bytes anew and compares them with the old config, so a mistake in the
    // splicing is found while it is still only in memory.
    PanelConfig after = parse_panel_config(plan.config, plan.after);
    auto fail = [&](const std::string& why) {
        throw bad_input(plan.config +
                        ": the file as install would write it does not read back "
                        "as planned (" +
                        why + "); nothing changed");
    };
    size_t expected_windows = before.windows.size() + (new_section ? 1 : 0);
    if (after.windows.size() != expected_windows)
        fail(std::to_string(after.windows.size()) + " windows");
    for (const PanelWindow& w : before.windows) {
        const PanelWindow* now = after.window_numbered(w.number);
        // The count of malformed lines must stay as it was: a higher one would mean that the edit
        // broke a line.
        if (!now || now->malformed.size() != w.malformed.size())
            fail("[" + w.section + "]");
        size_t expected = w.gauges.size() + (w.number == window ? added.size() : 0);
        if (now->gauges.size() != expected)
            fail("[" + w.section + "] has " + std::to_string(now->gauges.size()) + " lines");
        // Compares what each line means, its module, gauge and placement, and not its number or
        // spacing. The old lines must come first and in their old order.
        for (size_t i = 0; i < w.gauges.size(); ++i)
            if (now->gauges[i].module != w.gauges[i].module ||
                now->gauges[i].gauge != w.gauges[i].gauge ||
                !(now->gauges[i].placement() == w.gauges[i].placement()))
                fail("line " + std::to_string(now->gauges[i].line) + " changed");
        if (w.number == window)
            for (size_t i = 0; i < added.size(); ++i) {
                // The added lines stand right after the old ones, in the order they were planned.
                // The count was checked above, so the index is within the list.
                const PanelGaugeLine& g = now->gauges[w.gauges.size() + i];
                if (g.module != added[i].module || g.gauge != added[i].gauge ||
                    !(g.placement() == added[i].place))
                    fail("the added line " + std::to_string(g.line));
            }
    }
    if (new_section) {
        const PanelWindow* w = after.window_numbered(*new_section);
        // The new section must be found under its number, carry the ident the gauges toggle and
        // hold no gauges.
        if (!w || !w->malformed.empty() || w->ident_number() != ident || !w->gauges.empty())
            fail("the added window " + std::to_string(*new_section));
    }
    if (after.malformed.size() != before.malformed.size())
        fail("a line outside the windows");
}

// The panel.cfg's save as a step of the plan: a read-only file refused
// before anything changes, the careful save, and its bytes put back (and
// the backup it wrote taken away) should a later step fail.
FilePlan::Step save_step(InstallPlan& plan, std::shared_ptr<CarriedOut> done) {
    // The history starts from the bytes the plan was made on and records the new ones as an edit,
    // which lets the save merge what someone else wrote to the file in between.
    auto history = std::make_shared<EditHistory>(plan.before);
    history->record(plan.after);
    auto outcome = std::make_shared<EditHistory::SaveOutcome>();
    std::string path = plan.config;
    // The steps keep a pointer to the plan, so it must stay in place until they have run.
    // carry_out takes it by reference and runs them before it returns.
    InstallPlan* p = &plan;
    return {[path] {
                // Opened and dropped at once: it is here only to throw, before any step has
                // changed something.
                EditedFile(path, largest_panel_config); // read-only, or not openable: refused
                std::string backup = free_backup_name(path);
                if (path_kind(folder_of(backup)) != PathKind::folder)
                    throw bad_input(folder_of(backup) + ": not a folder, where the backup goes");
            },
            [=] {
                bool backup_written = false;
                *outcome = history->save(path, backup_written, largest_panel_config);
                // Kept in the shared result, so that the undo below and carry_out's caller see
                // what the save did.
                done->saved = outcome->wrote;
                done->merged = outcome->how == EditHistory::Saved::merged;
                done->backup = outcome->backup;
                // What the file holds now, with what changed on disk meanwhile.
                p->after = history->current();
                // The record must describe the file as it is now, not as planned. Otherwise a
                // merge would make uninstall think that the file was edited after install.
                if (p->record) {
                    p->record->installed = p->after;
                    if (done->merged) // others' changes in it: not to be given back
                        p->record->original.reset();
                }
            },
            [=] {
                // A save that wrote nothing has nothing to undo. Else the old bytes go back first
                // and the backup is deleted after, so the backup is still there if putting them
                // back throws.
                if (!outcome->wrote)
                    return;
                EditedFile file(path, largest_panel_config);
                file.replace(outcome->replaced);
                if (!outcome->backup.empty())
                    DeleteFileA(outcome->backup.c_str());
                done->saved = false;
            },
            {}};
}

} // namespace

InstallPlan plan_install(const Package& pkg, const std::string& config_path, int number,
                         const std::string& gauges_dir, bool replace,
                         const std::optional<std::string>& aircraft_folder,
                         LoadedModules* modules) {
    // A caller's loaded modules are used when given, so none is loaded twice; else a set that
    // lives as long as this call.
    LoadedModules own;
    LoadedModules& loaded = modules ? *modules : own;
    InstallPlan plan;
    plan.config = config_path;
    plan.words = "installed " + pkg.name + " " + pkg.version + " into " + config_path;
    PanelConfig config = read_panel_config(config_path);
    plan.before = config.bytes;
    // Refers into `config`, so that must stay unchanged to the end. The edits below work on copies
    // of its bytes.
    const PanelWindow& window = find_window(config, number, std::nullopt);
    require_well_formed(window);
    plan.record_path = install_record_path(config_path, pkg.name);
    std::optional<InstallRecord> record = read_install_record(plan.record_path, pkg.name);
    // Read from the file as it is now, before this install's own marked lines are in it, or they
    // would be counted twice. The record is then written in the current form.
    if (record && record->legacy) {
        // A release before this one's record: what it added, from its marks.
        record->installs = entries_from_marks(config, pkg);
        record->legacy = false;
    }
    // What this one install adds. A module or bitmap already there with the same bytes is not
    // listed, as install did not put it there.
    InstallEntry entry;
    entry.window = number;
    // The modules: a file of the same name is kept, or kept beside.
    for (const std::string& module : pkg.modules) {
        std::string name = file_name_of(module);
        require_plain_file_name(name, "a module of " + pkg.folder + "/package.cfg");
        std::string to = gauges_dir + "/" + name;
        Bytes bytes = file_bytes(module, largest_module);
        PathKind kind = path_kind(to);
        // A module that is there as a plain file with the same bytes passes through all the cases
        // below, and nothing is planned for it.
        if (kind == PathKind::missing) {
            plan.files.create(to, bytes, "the module " + name);
            entry.modules.push_back(installed_file(name, bytes));
            plan.changes.push_back("copies " + name + " into " + gauges_dir);
        } else if (kind != PathKind::regular) {
            throw bad_input(to + ": " + path_kind_words(kind) + ", where the module goes");
        } else if (is_link(to)) {
            throw bad_input(to + ": a link to a file elsewhere, where the module goes; panelhost "
                                 "writes no module through a link; nothing changed");
        } else if (file_bytes(to, largest_module) != bytes) {
            // Found before the refusal, so that the message can tell the name --replace would keep
            // the old module under.
            std::string old = kept_name(to);
            if (!replace)
                throw bad_input(to +
                                ": a module of that name with other bytes is there already; "
                                "nothing changed (--replace replaces it, and keeps it as " +
                                file_name_of(old) + ")");
            // Every aircraft that uses the module there, this one's own
            // lines too, must find its gauge in the release's.
            std::string stem = stem_and_extension(name).first;
            // Read from the package's module, not from the one in the folder: the question is what
            // the lines will find once it is replaced.
            std::vector<std::string> gauges = loaded.instance(module).gauge_names();
            std::vector<ModuleUse> uses;
            if (aircraft_folder)
                uses = module_uses(*aircraft_folder, stem, pkg.mark(), config_path);
            // This file's lines come from the config already read, so that they are checked even
            // when no aircraft folder is given.
            for (const PanelWindow& w : config.windows)
                for (const PanelGaugeLine& g : w.gauges)
                    if (_stricmp(as_utf8(g.module).c_str(), stem.c_str()) == 0)
                        uses.push_back(
                            {"this aircraft", config_path, w.section, g.line, g.gauge, false});
            // Gauge names must match exactly, case included, while the module's name above is
            // compared without case. The first use that would find no gauge stops the install.
            for (const ModuleUse& u : uses)
                if (std::find(gauges.begin(), gauges.end(), u.gauge) == gauges.end())
                    throw bad_input("--replace: " + u.config + ":" + std::to_string(u.line) + " (" +
                                    u.aircraft + ") uses " + stem + "!" + excerpt(u.gauge) +
                                    ", a gauge the release's " + name +
                                    " does not have: replacing " + to +
                                    " would break that aircraft; nothing changed");
            plan.files.replace_keeping(to, bytes, old, "the module " + name);
            InstalledFile f = installed_file(name, bytes);
            // Uninstall puts this very file back, even if others named .old have come beside it
            // since.
            f.kept_old_as = file_name_of(old);
            entry.modules.push_back(f);
            plan.changes.push_back("replaces " + to +
                                   " with the package's, keeping the old one as " +
                                   file_name_of(old));
        }
    }
    // The gauges the window does not show yet, each at its own size.
    std::vector<EditedLine> lines = lines_of_window(window);
    std::vector<EditedLine> added;
    std::vector<std::pair<const Package::Gauge*, std::pair<int, int>>> adding;
    for (const Package::Gauge& g : pkg.gauges) {
        // A gauge counts as shown wherever it lies in the window, so a second install of the same
        // package adds no second line for it.
        bool shown = std::any_of(window.gauges.begin(), window.gauges.end(), [&](const auto& l) {
            return _stricmp(l.module.c_str(), g.module.c_str()) == 0 && l.gauge == g.gauge;
        });
        if (shown)
            continue;
        const std::string* module = module_of(pkg, g.module);
        if (!module)
            throw bad_input(pkg.folder + "/package.cfg: no module " + g.module + ".gau for " +
                            g.module + "!" + g.gauge);
        // The gauge is loaded by itself to learn the size of its picture, in pixels. It comes from
        // the package's file, as the gauges folder may not have the module yet.
        PanelHost probe;
        probe.log().keep_records(false);
        probe.load_beside(loaded.instance(*module), g.gauge);
        adding.push_back({&g, {probe.gauge_width(), probe.gauge_height()}});
    }
    // The window is laid out and its gauges loaded only when there is something to place.
    if (!adding.empty()) {
        // Where the window's gauges lie, in its units: each drawn gauge's
        // box, a line whose module is not there at the size it gives.
        SimulatedWorld world;
        PanelSource source;
        source.config = config_path;
        source.gauges_dir = gauges_dir;
        source.window = number;
        // Gives the session the config already read, so that the layout and the edit rest on the
        // same bytes.
        source.read = std::make_shared<const PanelConfig>(config);
        source.modules = &loaded;
        for (const std::string& module : pkg.modules) // there already, the same bytes
            loaded.take_copy(gauges_dir + "/" + file_name_of(module), module);
        PanelSession session(source, world, PanelSession::Toggles::learned_later);
        const PanelUnits& units = session.units();
        // The session measures in pixels, the gauge lines in the panel's units, so everything is
        // divided by this first. A window 1280 pixels wide with 2 pixels to a unit is 640 units
        // wide.
        double per_unit = units.pixels_per_unit();
        Box background{0, 0, session.width() / per_unit, session.height() / per_unit};
        std::vector<Box> taken;
        for (const PlacedGauge* g : session.gauges()) {
            Box b = g->box();
            // A drawn gauge takes up its real box. One that could not be drawn takes up the size
            // its line gives, if it gives both; without that it blocks no place, and the user is
            // told so.
            if (g->drawn()) {
                taken.push_back(
                    {b.x / per_unit, b.y / per_unit, b.width / per_unit, b.height / per_unit});
            } else if (g->line && g->line->width && g->line->height) {
                taken.push_back({double(g->line->x), double(g->line->y), double(*g->line->width),
                                 double(*g->line->height)});
            } else if (g->line) {
                plan.changes.push_back("cannot tell the size of line " +
                                       std::to_string(g->line->line) + ", " + g->label + " (" +
                                       g->failure + "): what it adds may lie over it");
            }
        }
        for (const auto& [g, size] : adding) {
            auto [w, h] = size;
            // The package's size, or the gauge's own in the window's units
            // (never smaller than its picture): none written where a unit
            // is a pixel and the package gives none.
            std::optional<int> width = g->width, height = g->height;
            // Rounded up, so that the gauge is not drawn smaller than its picture: 101 pixels with
            // 2 to a unit become 51 units, not 50.
            if (!width && per_unit != 1.0) {
                width = int(std::ceil(w / per_unit));
                height = int(std::ceil(h / per_unit));
            }
            // A width without a height keeps the picture's shape: a width of 50 for a picture of
            // 100 x 80 takes up a height of 40. That height is used only for finding a place, and
            // the line is written without it.
            double box_width = width ? *width : w / per_unit;
            double box_height = height             ? *height
                                : width && !height ? *width * double(h) / w
                                                   : h / per_unit;
            std::optional<Box> at =
                free_place({g->x, g->y}, box_width, box_height, background, taken);
            if (!at)
                throw bad_input(config_path + ": [" + window.section + "] has no free place for " +
                                g->module + "!" + g->gauge + " (" + std::to_string(int(box_width)) +
                                " x " + std::to_string(int(box_height)) + " units, with a gap of " +
                                std::to_string(int(placing_gap)) +
                                " to its neighbours); nothing changed");
            // The next gauge of the package must keep clear of this one too, so the order of the
            // gauges in the package decides who gets a place first.
            taken.push_back(*at);
            GaugePlacement p{int(at->x), int(at->y), width, height};
            EditedLine line{std::nullopt, g->module, g->gauge, p, pkg.mark()};
            // The window is rewritten from `lines`, old and new together, while `added` holds the
            // new ones alone for read_back.
            lines.push_back(line);
            added.push_back(line);
            bool preferred = p.x == g->x && p.y == g->y;
            plan.changes.push_back(
                "adds " + g->module + "!" + g->gauge + " to [" + window.section + "] at " +
                std::to_string(p.x) + "," + std::to_string(p.y) +
                (preferred ? ", its place" : ", the free place nearest its own"));
        }
    }
    Bytes bytes = with_window_lines(config, window, lines);
    // Parsed again, as the offsets in `config` don't fit the edited bytes. The rest of the plan
    // takes its places from this one.
    PanelConfig edited = parse_panel_config(config_path, bytes);
    // The new lines are those past the old count. Their bytes are recorded as they stand in the
    // file, with the number they were given, since uninstall compares bytes.
    if (const PanelWindow* w = edited.window_numbered(number))
        for (size_t i = window.gauges.size(); i < w->gauges.size(); ++i)
            entry.lines.push_back({number, text_of(edited.bytes, w->gauges[i].text)});
    // The window the gauges toggle, when the file has none of its ident.
    std::optional<int> new_section;
    // A window with that ident already serves the gauges, from this package or not, so none is
    // added beside it.
    if (pkg.window && !edited.window_with_ident(pkg.window->ident)) {
        // One past the highest number in use, gaps not filled. Titles count as well, so that a
        // title left without its window is not taken on by the new one: windows 0 to 2 and a title
        // for 4 give Window05.
        int next = -1;
        for (const PanelWindow& w : edited.windows)
            next = std::max(next, w.number);
        for (const WindowTitle& t : edited.titles)
            next = std::max(next, t.window);
        if (next + 1 > 99)
            throw bad_input(config_path +
                            ": no window number is free for the package's window "
                            "(the file uses up to " +
                            std::to_string(next) + ", and 99 is the last); nothing changed");
        new_section = next + 1;
        std::string section =
            "Window" + std::string(*new_section < 10 ? "0" : "") + std::to_string(*new_section);
        auto [stem, extension] = stem_and_extension(file_name_of(pkg.window->bitmap));
        std::string folder = folder_of(config_path);
        std::string bitmap = folder + "/" + stem + extension;
        Bytes bitmap_bytes = file_bytes(pkg.window->bitmap, largest_bitmap);
        // The bitmap there is used only if it is a plain file with the same bytes. It is then not
        // recorded, so uninstall leaves it in place.
        bool reused = path_kind(bitmap) == PathKind::regular && !is_link(bitmap) &&
                      file_bytes(bitmap, largest_bitmap) == bitmap_bytes;
        if (!reused) {
            // A different file of that name is left alone and the bitmap goes under a free name,
            // which the section's file= line then uses.
            bitmap = free_name(folder + "/" + stem, extension);
            plan.files.create(bitmap, bitmap_bytes, "the window's bitmap");
            entry.bitmap = installed_file(file_name_of(bitmap), bitmap_bytes);
        }
        std::string title_text;
        if (edited.has_titles) {
            // This offset was measured in edited.bytes, which `bytes` still equals here. The title
            // therefore goes in before the section is added at the end.
            size_t at = edited.end_of_titles;
            title_text =
                with_line_end(section + "=" + pkg.window->title + " // " + pkg.mark(), edited);
            // Only the bytes up to the place matter here: if the last title has no line end, it
            // gets one so that the two don't run together. That line end is not recorded, as it is
            // needed even once the title is gone.
            std::string lead = ending(Bytes(bytes.begin(), bytes.begin() + long(at)), edited);
            bytes = spliced(bytes, at, lead + title_text);
            entry.title = InstalledText{*new_section, title_text};
        }
        std::string text = with_line_end("[" + section + "]", edited) +
                           with_line_end("// " + section_mark(pkg), edited) +
                           with_line_end("file=" + file_name_of(bitmap), edited);
        for (const std::string& l : pkg.window->lines)
            text += with_line_end(l, edited);
        // Up to two line ends: one to close a last line that has none, and one for the blank line
        // before the section. Only the blank line is recorded with the section, so uninstall takes
        // it out and leaves the last line closed.
        std::string lead = ending(bytes, edited) + edited.line_end;
        bytes = spliced(bytes, bytes.size(), lead + text);
        entry.section = InstalledText{*new_section, edited.line_end + text};
        plan.changes.push_back("adds [" + section + "] (ident " +
                               std::to_string(pkg.window->ident) + ") at the file's end" +
                               (edited.has_titles ? ", its title under [Window Titles]" : "") +
                               ", its bitmap " + file_name_of(bitmap) + " beside panel.cfg" +
                               (reused ? " (there already)" : ""));
    }
    // Past this size the file could be written but not read again, by uninstall or anything else
    // here.
    if (bytes.size() > largest_panel_config)
        throw bad_input(config_path + ": install would make it " + std::to_string(bytes.size()) +
                        " bytes, more than the " + std::to_string(largest_panel_config >> 20) +
                        " MiB panelhost reads; nothing changed");
    plan.after = std::move(bytes);
    // Checked against the config as first read, and before the record is touched.
    read_back(plan, config, number, added, new_section,
              pkg.window ? std::optional<int>(pkg.window->ident) : std::nullopt);
    // The same bytes and no file to write: the user gets no new backup and the record no empty
    // entry.
    plan.nothing_to_do = plan.after == plan.before && plan.files.empty();
    if (!plan.nothing_to_do) {
        // The first install keeps the file as it was. Later ones keep that same original, as long
        // as the file is still what the last install left, so that taking all of them out leads
        // back to the very beginning.
        if (!record)
            record = InstallRecord{pkg.name, plan.before, {}, {}, false};
        else if (record->installed != plan.before)
            record->original.reset(); // changed since: no longer what to give back
        // The planned bytes for now; the save puts in what it really wrote.
        record->installed = plan.after;
        record->installs.push_back(entry);
        plan.record = record;
        plan.record_changes = true;
    }
    return plan;
}

InstallPlan plan_uninstall(const Package& pkg, const std::string& config_path,
                           const std::string& gauges_dir, bool remove_gauges,
                           std::optional<int> only_window,
                           const std::optional<std::string>& aircraft_folder) {
    InstallPlan plan;
    plan.config = config_path;
    plan.words = "took " + pkg.name + " " + pkg.version + " out of " + config_path;
    PanelConfig config = read_panel_config(config_path);
    plan.before = config.bytes;
    plan.record_path = install_record_path(config_path, pkg.name);
    std::optional<InstallRecord> record = read_install_record(plan.record_path, pkg.name);
    // Without a usable list of installs the marks in the lines are all there is to go by. They
    // know the lines and the section, but no files.
    std::vector<InstallEntry> installs =
        record && !record->legacy ? record->installs : entries_from_marks(config, pkg);
    std::vector<InstallEntry> undone, kept;
    for (const InstallEntry& e : installs)
        (!only_window || e.window == *only_window ? undone : kept).push_back(e);
    bool all = kept.empty();
    std::string folder = folder_of(config_path);
    // Whole: the file as it was before the first install.
    Bytes bytes = config.bytes;
    // The old file is given back byte for byte only if all installs go and nobody has changed it
    // since the last one. Else the user's own edits would be lost, and each piece is taken out by
    // itself.
    bool given_back = record && record->original && all && config.bytes == record->installed;
    std::vector<const InstalledText*> sections_out;
    if (given_back) {
        bytes = *record->original;
        plan.changes.push_back("gives back " + config_path + " as it was before install");
        // The pointers go into `undone`, which must not change from here on. The bitmaps below are
        // matched to their sections by these addresses.
        for (const InstallEntry& e : undone)
            if (e.section)
                sections_out.push_back(&*e.section);
    } else {
        // Each line that is still as install wrote it, the lines after it
        // numbered on; then each section to which nothing was added, and
        // its title.
        for (const PanelWindow& w0 : config.windows) {
            // Parsed anew for each window, since taking lines out of the one before moved the
            // offsets. Only gauge lines have gone so far, so the window is still there to be
            // found.
            PanelConfig now = parse_panel_config(config_path, bytes);
            const PanelWindow& w = *now.window_numbered(w0.number);
            // Without their numbers, since an earlier line taken out by hand or by this loop moves
            // the later numbers down.
            std::vector<std::string> wanted;
            for (const InstallEntry& e : undone)
                for (const InstalledText& l : e.lines)
                    if (l.window == w.number)
                        wanted.push_back(without_number(l.text));
            if (wanted.empty())
                continue;
            std::vector<EditedLine> remaining;
            std::vector<EditedLine> lines = lines_of_window(w);
            for (size_t i = 0; i < lines.size(); ++i) {
                auto hit =
                    std::find(wanted.begin(), wanted.end(), without_number(now, w.gauges[i]));
                if (hit == wanted.end()) {
                    remaining.push_back(lines[i]);
                    continue;
                }
                // Each recorded line takes out one line of the file. If the user copied one, a
                // copy stays.
                wanted.erase(hit);
                plan.changes.push_back("takes out line " + std::to_string(w.gauges[i].line) + ", " +
                                       excerpt(w.gauges[i].module) + "!" +
                                       excerpt(w.gauges[i].gauge) + ", of [" + w.section + "]");
            }
            // What is still wanted was edited or deleted by the user. It is named and left, and
            // the uninstall goes on.
            for (const std::string& left : wanted)
                plan.changes.push_back("leaves '" + excerpt(printable(left)) + "' of [" +
                                       w.section + "]: the line is no longer as install wrote it");
            // A window that lost no line is not written again, so its bytes stay as they are.
            if (remaining.size() != lines.size())
                bytes = with_window_lines(now, w, remaining);
        }
        PanelConfig now = parse_panel_config(config_path, bytes);
        // All spans are measured in `now` and erased only after the last one is found, so none is
        // out of place while the search goes on.
        std::vector<ByteSpan> out;
        for (const InstallEntry& e : undone) {
            if (!e.section)
                continue;
            const PanelWindow* w = now.window_numbered(e.section->window);
            const std::string& text = e.section->text;
            std::string name = "[Window" + std::string(e.section->window < 10 ? "0" : "") +
                               std::to_string(e.section->window) + "]";
            std::vector<std::string> contents = contents_of(text);
            // How many lines of the recorded text come before its header, 1 where it starts with a
            // blank line. The search starts at the header in the file and goes up by that many.
            size_t header = size_t(
                std::find_if(contents.begin(), contents.end(),
                             [](const std::string& l) { return !l.empty() && l[0] == '['; }) -
                contents.begin());
            // As install wrote it, whatever its line ends have become since.
            std::optional<ByteSpan> found =
                w ? lines_holding(now.bytes, w->bytes.begin, header, text) : std::nullopt;
            if (!found) {
                plan.changes.push_back("leaves " + name +
                                       ": it was changed since install wrote it, or is not there");
                continue;
            }
            ByteSpan span = *found;
            // What follows it in its section: blank lines and comments only.
            if (w->end_of_lines > span.end) {
                plan.changes.push_back("leaves " + name + ": lines of yours were added to it");
                continue;
            }
            out.push_back(span);
            sections_out.push_back(&*e.section);
            plan.changes.push_back("takes out " + name + (e.title ? " and its title" : ""));
            // The title is compared by its content, so changed line ends don't matter. One that
            // was reworded stays, while the section still goes.
            if (e.title)
                for (const WindowTitle& t : now.titles)
                    if (t.window == e.title->window &&
                        contents_of(text_of(now.bytes, t.bytes)) == contents_of(e.title->text)) {
                        out.push_back(t.bytes);
                        break;
                    }
        }
        // From the back of the file to the front, so that each erasing leaves the offsets still to
        // come as they were. With spans at 100 and 400, the one at 400 goes first.
        std::sort(out.begin(), out.end(), [](ByteSpan a, ByteSpan b) { return a.begin > b.begin; });
        for (ByteSpan s : out)
            bytes.erase(bytes.begin() + long(s.begin), bytes.begin() + long(s.end));
    }
    plan.after = std::move(bytes);
    // The file as it will be: a bitmap or module may go only if no line here names it.
    PanelConfig after = parse_panel_config(config_path, plan.after);
    // Each bitmap install wrote, when its section went, no window names it
    // and it holds install's bytes.
    for (const InstallEntry& e : undone) {
        // A section that was left because it had been changed still needs its bitmap, so its file
        // is passed over.
        if (!e.bitmap || !e.section ||
            std::none_of(sections_out.begin(), sections_out.end(),
                         [&](const InstalledText* s) { return s == &*e.section; }))
            continue;
        std::string path = folder + "/" + e.bitmap->name;
        bool named = std::any_of(after.windows.begin(), after.windows.end(), [&](const auto& w) {
            return !w.file.empty() && lower_case(as_utf8(w.file)) == lower_case(e.bitmap->name);
        });
        if (named || path_kind(path) != PathKind::regular)
            continue;
        // Another file may have taken the name since, so the bytes must match the recorded size
        // and hash.
        if (is_link(path) || !e.bitmap->holds(file_bytes(path, largest_bitmap))) {
            plan.changes.push_back("leaves " + path + ": its bytes are not the ones install wrote");
            continue;
        }
        // The test keeps its own copy, as it is called when the plan is carried out, after this
        // list is gone.
        InstalledFile f = *e.bitmap;
        plan.files.remove(
            path, [f](const Bytes& b) { return f.holds(b); }, "the window's bitmap");
        plan.changes.push_back("removes " + path);
    }
    // A bitmap a release before the record wrote: the package's bytes.
    if ((!record || record->legacy) && pkg.window)
        for (const InstallEntry& e : undone) {
            if (!e.section)
                continue;
            // The file's name comes from the config before the edit, and the section must be gone
            // from the one after it.
            const PanelWindow* w = config.window_numbered(e.section->window);
            if (!w || w->file.empty() || after.window_numbered(e.section->window))
                continue;
            std::string path = background_file(config_path, *w);
            // There is no recorded hash to go by here, so the package's own bitmap is read and
            // compared in full.
            Bytes own = file_bytes(pkg.window->bitmap, largest_bitmap);
            if (path_kind(path) == PathKind::regular && !is_link(path) &&
                file_bytes(path, largest_bitmap) == own) {
                plan.files.remove(
                    path, [own](const Bytes& b) { return b == own; }, "the window's bitmap");
                plan.changes.push_back("removes " + path);
            }
        }
    if (remove_gauges) {
        // Modules that install copied and files of the package's own bytes
        // (an install that found them there, a copy by hand), while they
        // hold such bytes and no line of the file names them any more.
        std::vector<InstalledFile> modules;
        for (const InstallEntry& e : undone)
            for (const InstalledFile& m : e.modules)
                modules.push_back(m);
        for (const std::string& m : pkg.modules)
            modules.push_back(installed_file(file_name_of(m), file_bytes(m, largest_module)));
        std::vector<std::string> seen;
        for (const InstalledFile& m : modules) {
            // Names are compared in lower case, as Windows takes them for the same file; a second
            // one would plan the same removal twice.
            if (std::find(seen.begin(), seen.end(), lower_case(m.name)) != seen.end())
                continue;
            seen.push_back(lower_case(m.name));
            std::string path = gauges_dir + "/" + m.name;
            // All the contents known for this name, such as that of an earlier release from the
            // record and that of the package now. The file may go if it holds one of them.
            std::vector<InstalledFile> forms;
            for (const InstalledFile& f : modules)
                if (lower_case(f.name) == lower_case(m.name))
                    forms.push_back(f);
            auto holds = [forms](const Bytes& b) {
                return std::any_of(forms.begin(), forms.end(),
                                   [&](const InstalledFile& f) { return f.holds(b); });
            };
            // The name without its last four characters, the .gau, as gauge lines give it. The
            // smaller of 4 and the length keeps a shorter name from counting below zero.
            std::string module =
                m.name.substr(0, m.name.size() - std::min<size_t>(4, m.name.size()));
            // The first line still naming the module once the edit is done, which may be a line of
            // the user's own or of an install that stays.
            const PanelGaugeLine* user = nullptr;
            for (const PanelWindow& w : after.windows)
                for (const PanelGaugeLine& g : w.gauges)
                    if (!user && _stricmp(as_utf8(g.module).c_str(), module.c_str()) == 0)
                        user = &g;
            if (path_kind(path) != PathKind::regular)
                continue;
            std::vector<ModuleUse> elsewhere;
            if (aircraft_folder)
                elsewhere = module_uses(*aircraft_folder, module, pkg.mark(), config_path);
            // The reasons to leave a module, in the order they are told: another aircraft uses it,
            // this one does, it is a link, or its bytes are not known. Only a file that passes all
            // four is removed.
            if (!elsewhere.empty()) {
                const ModuleUse& u = elsewhere.front();
                plan.changes.push_back(
                    "leaves " + path + ": " + u.config + ":" + std::to_string(u.line) + " (" +
                    u.aircraft + ") still names it" +
                    (elsewhere.size() > 1 ? ", and " + std::to_string(elsewhere.size() - 1) +
                                                " more lines of aircraft"
                                          : ""));
            } else if (user) {
                plan.changes.push_back("leaves " + path + ": line " + std::to_string(user->line) +
                                       " of " + config_path + " still names it");
            } else if (is_link(path)) {
                plan.changes.push_back("leaves " + path +
                                       ": a link to a file elsewhere, which panelhost removes "
                                       "nothing through");
            } else if (!holds(file_bytes(path, largest_module))) {
                plan.changes.push_back("leaves " + path + ": its bytes are not the package's");
            } else {
                plan.changes.push_back("removes " + path);
                // The module install replaced comes back: the one the
                // record names, or NAME.gau.old, the name --replace keeps
                // it under.
                std::string kept = m.kept_old_as.empty() ? m.name + ".old" : m.kept_old_as;
                std::string old = gauges_dir + "/" + kept;
                // The kept file may have been moved or deleted since; then the module is only
                // removed.
                if (path_kind(old) == PathKind::regular && !is_link(old)) {
                    plan.files.put_back(path, holds, old, "the module " + m.name);
                    plan.changes.push_back("puts " + kept + " back as " + m.name);
                } else {
                    plan.files.remove(path, holds, "the module " + m.name);
                }
            }
        }
    }
    // A record by itself is something to do: even if all the lines are gone already, it has to be
    // taken away or brought up to date.
    plan.nothing_to_do = plan.after == plan.before && plan.files.empty() && !record;
    if (record) {
        plan.record_changes = true;
        // Installs into other windows stay, so the record is written again without the ones
        // undone. Its original stays only if the file was still as the last install left it.
        if (!kept.empty()) {
            record->installs = kept;
            if (record->installed != plan.before)
                record->original.reset(); // changed since: no longer what to give back
            record->installed = plan.after;
            record->legacy = false;
            plan.record = record;
        } else {
            // plan.record stays empty here, which together with record_changes tells carry_out to
            // delete the file.
            plan.changes.push_back("removes its record " + plan.record_path);
        }
    }
    return plan;
}

CarriedOut carry_out(InstallPlan& plan) {
    // Shared with the save step, which fills it in while the steps run.
    auto done = std::make_shared<CarriedOut>();
    // Takes the steps out of the plan, so a plan can be carried out once. The save and the record
    // are added after the modules and bitmaps, and a panel.cfg never names a new file before it is
    // there.
    FilePlan steps = std::move(plan.files);
    // With no change to the text there is no save and no backup, for example when only a module
    // was copied.
    if (plan.after != plan.before)
        steps.custom(save_step(plan, done));
    if (plan.record_changes) {
        std::string path = plan.record_path;
        if (plan.record) {
            // Written after the save, with what the file then holds.
            InstallPlan* p = &plan;
            // Holds the earlier record's bytes from the write to a possible undo. It stays empty
            // if there was none, and the undo then deletes the new file.
            auto old = std::make_shared<std::optional<Bytes>>();
            steps.custom({[path] {
                              if (path_kind(path) != PathKind::missing &&
                                  (path_kind(path) != PathKind::regular || is_link(path)))
                                  throw bad_input(path + ": not a file of panelhost's, where "
                                                         "install keeps its record");
                          },
                          [p, path, old] {
                              if (path_kind(path) == PathKind::regular)
                                  *old = read_own_file(path, uint64_t(32) << 20, "a record");
                              // Built when the step runs and not when it is planned, since the
                              // save may have changed what the record says of the file.
                              std::string text = install_record_text(*p->record);
                              write_whole_file(path, text.data(), text.size(),
                                               "the record of what install added", true);
                          },
                          [path, old] {
                              if (*old)
                                  write_whole_file(path, (*old)->data(), (*old)->size(),
                                                   "the record of what install added", true);
                              else
                                  DeleteFileA(path.c_str());
                          },
                          {}});
        } else if (path_kind(path) == PathKind::regular) {
            // Any content will do: plan_uninstall read this file as the package's record, and it
            // goes with the last install.
            steps.remove(
                path, [](const Bytes&) { return true; }, "the record of what install added");
        }
    }
    steps.carry_out(plan.words +
                    (done->backup.empty() ? "" : " (the file as it was is " + done->backup + ")"));
    return *done;
}

} // namespace host
