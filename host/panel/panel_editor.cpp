/*
 * Turns pointer gestures, typed numbers and settings into edits of a panel window's gauge lines,
 * made as whole new versions of the file's bytes. An edit builds its bytes from the session's
 * current config, has the session parse and run them, and then enters them in the history, so the
 * session and the history's current bytes stay in step. A drag is different until it ends: press()
 * takes a snapshot, drag_to() only previews in the session, and release() makes one undoable step
 * of the result. Selections are indices into the window's lines, which the session's gauges share,
 * and they are trimmed whenever new bytes are shown. Failures that arrive as HostError end up as
 * words in said_ rather than reaching the caller.
 */
#include "panel/panel_editor.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "common/host_error.h"
#include "common/names.h"
#include "panel/panel_config_edit.h"
#include "panel/panel_lint.h"

namespace host {

namespace {

// Rounds to the nearest unit, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int whole(double units) {
    return int(std::lround(units));
}

// The width decides the wording: 120 with no height reads "120 x its proportions", while no width
// reads as the gauge's own size in pixels.
std::string box_words(const GaugePlacement& p, int own_width, int own_height) {
    std::string size = p.width ? std::to_string(*p.width) + " x " +
                                     (p.height ? std::to_string(*p.height) : "its proportions")
                               : "its own size (" + std::to_string(own_width) + " x " +
                                     std::to_string(own_height) + " pixels)";
    return std::to_string(p.x) + "," + std::to_string(p.y) + ", " + size;
}

} // namespace

// A history carried over a reload may hold edits the file on disk lacks. The session then runs the
// history's bytes, and the disk's bytes are kept aside only if some edits clash with them.
PanelEditor::PanelEditor(PanelSession& session, std::optional<EditHistory> history)
    : session_(session),
      history_(history ? std::move(*history) : EditHistory(session.config().bytes)) {
    clashes_ = history_.clashes_with(session_.config().bytes);
    if (!clashes_.empty())
        on_disk_ = session_.config().bytes;
    if (history_.current() != session_.config().bytes)
        show(history_.current());
    if (!clashes_.empty())
        said_ = "the file changed on disk where your unsaved edits are: " + clash_words();
}

// The number of clashes settled so far is also the index of the next one. With three clashes and
// one settled, this describes the second and adds "(and 1 more clash)".
std::string PanelEditor::clash_words() const {
    if (settled_.size() >= clashes_.size())
        return "";
    const LineChange& c = clashes_[settled_.size()];
    size_t left = clashes_.size() - settled_.size() - 1;
    std::string lines =
        c.new_end - c.new_begin > 1
            ? "lines " + std::to_string(c.new_begin + 1) + " to " + std::to_string(c.new_end)
        : c.new_end > c.new_begin ? "line " + std::to_string(c.new_begin + 1)
                                  : "before line " + std::to_string(c.new_begin + 1);
    return lines + " of the file on disk" +
           (left ? " (and " + std::to_string(left) + " more clash" + (left > 1 ? "es" : "") + ")"
                 : "") +
           ": K keeps yours, F takes the file's";
}

// Answers are only collected until the last clash has one, because the history takes the disk's
// bytes in a single merge that needs an answer for each clash, in their order.
void PanelEditor::settle_clash(bool keep_ours) {
    if (settled_.size() >= clashes_.size())
        return void(said_ = "no clash with the file on disk to settle");
    settled_.push_back(keep_ours);
    if (settled_.size() < clashes_.size())
        return void(said_ = std::string(keep_ours ? "yours kept" : "the file's taken") + "; " +
                            clash_words());
    try {
        history_.follow(on_disk_, &settled_);
        said_ = "merged with the file on disk, each clash as you settled it (S saves)";
    } catch (const HostError& e) {
        said_ = std::string("the clashes could not be settled: ") + e.what();
    }
    clashes_.clear();
    settled_.clear();
    on_disk_.clear();
    show(history_.current());
}

double PanelEditor::units(double pixels) const {
    return session_.units().units(pixels);
}

double PanelEditor::pixels(double units) const {
    return units * session_.units().pixels_per_unit();
}

// Measured from the gauge as the session placed it, in pixels, so it has a size even where the
// line gives none.
Box PanelEditor::box_of(size_t i) const {
    const PlacedGauge& g = *session_.gauges()[i];
    return {units(g.x), units(g.y), units(g.width), units(g.height)};
}

// What a placement may snap to. The moving gauges are left out, or they would snap to their own
// old places.
std::vector<Box> PanelEditor::others(const std::set<size_t>& moving) const {
    std::vector<Box> boxes;
    for (size_t i = 0; i < session_.gauges().size(); ++i)
        if (!moving.count(i))
            boxes.push_back(box_of(i));
    return boxes;
}

std::vector<EditedLine> PanelEditor::lines() const {
    return lines_of_window(*session_.window());
}

// Indices past the window's last gauge are dropped, so a caller may pass a selection made before
// lines were removed. The gauge that counts as first selected stays so while it is in the set;
// otherwise the lowest index takes over, and an empty set leaves it untouched.
void PanelEditor::select(std::set<size_t> lines) {
    size_t count = session_.gauges().size();
    for (auto i = lines.begin(); i != lines.end();)
        i = *i < count ? std::next(i) : lines.erase(i);
    if (!lines.empty() && !lines.count(first_selected_))
        first_selected_ = *lines.begin();
    selection_ = std::move(lines);
}

// Reselecting after the session has changed drops indices the new bytes no longer have, for
// instance after an undo that removes a line.
void PanelEditor::show(const Bytes& bytes) {
    session_.apply(parse_panel_config(session_.config().path, bytes));
    select(selection_);
}

// One undoable change of the gauge lines. Bytes equal to the current ones are not recorded, so
// they add no undo step.
void PanelEditor::step(std::vector<EditedLine> edited, std::set<size_t> selected,
                       const std::string& what) {
    try {
        Bytes next = with_window_lines(session_.config(), *session_.window(), edited);
        if (next == history_.current()) {
            said_ = what + ": nothing changed";
            return;
        }
        // Shown before being recorded: if the session refuses the bytes, the history has not taken
        // them and the handler below can go back to its current ones.
        show(next);
        history_.record(std::move(next));
        // Selected only now, because indices of newly added lines would be trimmed while the
        // session still ran the old bytes.
        select(std::move(selected));
        said_ = selection_.empty() ? what : what + ": " + selection_words();
    } catch (const HostError& e) {
        show(history_.current());
        said_ = what + ": not done: " + e.what();
    }
}

// The edit is called inside the try, so a value its checks refuse becomes a "not done" message, as
// a failed parse does.
template <typename Edit> void PanelEditor::bytes_step(Edit edit, const std::string& what) {
    try {
        Bytes next = edit();
        if (next == history_.current()) {
            said_ = what + ": nothing changed";
            return;
        }
        show(next);
        history_.record(std::move(next));
        said_ = what;
    } catch (const HostError& e) {
        show(history_.current());
        said_ = what + ": not done: " + e.what();
    }
}

// The key is put in lower case once, for both the edit and the message. The message is built
// before the edit runs, so it names the section as it was then.
void PanelEditor::set_setting(const std::string& key, const std::string& value) {
    std::string k = lower_case(key);
    bytes_step(
        [&] {
            return with_window_setting_typed(session_.config(), *session_.window(), k, value, "");
        },
        "[" + session_.window()->section + "] " +
            (value.empty() ? k + " removed" : k + "=" + value));
}

void PanelEditor::set_title(const std::string& title) {
    int window = session_.window()->number;
    bytes_step(
        [&] { return with_window_title_typed(session_.config(), window, title, "the title"); },
        "[" + session_.window()->section + "] " +
            (title.empty() ? "untitled" : "titled " + excerpt(title)));
}

// Decides what the drag will do and records where everything stood. Corners are tried first, over
// all gauges from the topmost down, so a corner within reach wins even where another gauge's
// picture covers it.
void PanelEditor::press(double x, double y, bool shift) {
    // An unfinished drag's previews are put back first, so the snapshot below starts from the
    // lines' own placements.
    cancel_drag();
    Drag d;
    d.shift = shift;
    d.from_x = d.to_x = units(x);
    d.from_y = d.to_y = units(y);
    auto gauges = session_.gauges();
    // A corner of the topmost gauge within reach, inside it or just outside.
    for (size_t i = gauges.size(); i-- > 0 && d.kind == Drag::move;) {
        const PlacedGauge& g = *gauges[i];
        // Bit 0 of the corner picks the right side and bit 1 the bottom: corner 2 is the bottom
        // left, so `left` is true and `top` false.
        for (int corner = 0; corner < 4; ++corner) {
            double cx = g.x + (corner & 1 ? g.width : 0), cy = g.y + (corner & 2 ? g.height : 0);
            if (std::fabs(x - cx) <= reach_pixels_ && std::fabs(y - cy) <= reach_pixels_) {
                d.kind = Drag::resize;
                d.resized = i;
                d.left = !(corner & 1);
                d.top = !(corner & 2);
                if (!selection_.count(i))
                    select({i});
                break;
            }
        }
    }
    // A press on a gauge already selected, without Shift, leaves the selection alone, so that a
    // whole group can be dragged by one of its members.
    if (d.kind != Drag::resize) {
        std::optional<size_t> hit =
            topmost_at(gauges, int(std::floor(x)), int(std::floor(y)), Hit::picture);
        if (!hit) {
            d.kind = Drag::box;
            if (!shift)
                select({});
        } else if (shift) {
            std::set<size_t> s = selection_;
            // Shift toggles. Taking out the last gauge leaves a move drag with nothing to move,
            // which drag_to() ignores.
            s.count(*hit) ? void(s.erase(*hit)) : void(s.insert(*hit));
            select(std::move(s));
        } else if (!selection_.count(*hit)) {
            first_selected_ = *hit;
            select({*hit});
        }
    }
    // `before` and `shown` start equal, which is how release() recognises a press without a
    // change. The boxes are kept as well because a placement may have no width or height.
    for (size_t i : selection_) {
        d.before[i] = d.shown[i] = session_.window()->gauges[i].placement();
        d.boxes[i] = box_of(i);
    }
    drag_ = std::move(d);
    said_ = selection_words();
}

void PanelEditor::drag_to(double x, double y, bool keep_proportions, bool snap) {
    if (!drag_)
        return;
    Drag& d = *drag_;
    d.to_x = units(x);
    d.to_y = units(y);
    // From the press, never from the last motion: many small motions make
    // the same move as one long one.
    double dx = d.to_x - d.from_x, dy = d.to_y - d.from_y;
    // The reach is converted from pixels to units, so snapping feels equally near on the screen
    // whatever the panel's scale.
    SnapRules rules{grid_, units(reach_pixels_)};
    guides_.clear();
    if (d.kind == Drag::box)
        return;
    if (d.kind == Drag::move) {
        if (selection_.empty())
            return;
        // The selection snaps as one box around all its gauges, and the adjusted dx and dy then
        // apply to each of them, so the group moves together instead of each gauge snapping for
        // itself.
        double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        for (const auto& [i, b] : d.boxes) {
            left = std::min(left, b.x), top = std::min(top, b.y);
            right = std::max(right, b.right()), bottom = std::max(bottom, b.bottom());
        }
        if (snap)
            snap_move({left, top, right - left, bottom - top}, others(selection_), rules, dx, dy,
                      guides_);
        for (size_t i : selection_) {
            GaugePlacement p = d.before[i];
            p.x = whole(p.x + dx);
            p.y = whole(p.y + dy);
            d.shown[i] = p;
            session_.preview(i, p);
        }
    } else {
        GaugePlacement p = d.before[d.resized];
        const Box& b = d.boxes[d.resized];
        // Kept above zero because the scale below divides by both sizes.
        double w0 = std::max(b.width, 1e-9), h0 = std::max(b.height, 1e-9);
        double x0 = p.x, y0 = p.y, x1 = p.x + w0, y1 = p.y + h0;
        (d.left ? x0 : x1) += dx;
        (d.top ? y0 : y1) += dy;
        std::vector<Box> rest = others({d.resized});
        // References to the two edges the held corner moves, so assigning to them changes x0 or x1
        // and y0 or y1 while the opposite edges stay put.
        double& moving_x = d.left ? x0 : x1;
        double& moving_y = d.top ? y0 : y1;
        if (keep_proportions) {
            // The larger of the two scales wins. A 100 x 50 gauge pulled by its bottom right
            // corner 20 across and 5 down has scales 1.2 and 1.1, and becomes 120 x 60. Snapping
            // is skipped here, since moving one edge alone would break the proportions.
            double scale = std::max((x1 - x0) / w0, (y1 - y0) / h0);
            moving_x = d.left ? x1 - w0 * scale : x0 + w0 * scale;
            moving_y = d.top ? y1 - h0 * scale : y0 + h0 * scale;
        } else if (snap) {
            moving_x = snap_edge(moving_x, true, rest, rules, guides_);
            moving_y = snap_edge(moving_y, false, rest, rules, guides_);
        }
        // At least one unit is left, even when the corner is dragged past the opposite edge. With
        // the right edge at 200 and the left dragged to 210, the width is 1 and x becomes 199, so
        // the right edge holds still.
        int width = std::max(1, whole(x1 - x0)), height = std::max(1, whole(y1 - y0));
        p.x = d.left ? whole(x1) - width : whole(x0);
        p.y = d.top ? whole(y1) - height : whole(y0);
        // Both sizes are set, so a line that left one to the gauge states it after a resize.
        p.width = width;
        p.height = height;
        d.shown[d.resized] = p;
        session_.preview(d.resized, p);
    }
    said_ = selection_words();
}

std::optional<Box> PanelEditor::box() const {
    if (!drag_ || drag_->kind != Drag::box)
        return std::nullopt;
    const Drag& d = *drag_;
    // Ordered so that a drag in any direction gives a positive size: from 10,40 to 30,20 gives a
    // box at 10,20 of 20 x 20.
    return Box{std::min(d.from_x, d.to_x), std::min(d.from_y, d.to_y), std::fabs(d.to_x - d.from_x),
               std::fabs(d.to_y - d.from_y)};
}

// Ends the drag as a new selection or as one step, however many motions it had.
void PanelEditor::release() {
    if (!drag_)
        return;
    // Read before the drag is cleared, since box() looks at it.
    std::optional<Box> dragged_box = box();
    Drag d = std::move(*drag_);
    // Cleared before the step, so that selection_words() describes the lines as written and no
    // longer the drag's previews.
    drag_.reset();
    guides_.clear();
    if (dragged_box) {
        const Box& b = *dragged_box;
        std::set<size_t> s = d.shift ? selection_ : std::set<size_t>{};
        for (size_t i = 0; i < session_.gauges().size(); ++i) {
            Box g = box_of(i);
            if (g.overlaps(b))
                s.insert(i);
        }
        select(std::move(s));
        said_ = selection_words();
        return;
    }
    if (d.shown == d.before) {
        said_ = selection_words();
        return;
    }
    std::vector<EditedLine> edited = lines();
    for (const auto& [i, p] : d.shown)
        edited[i].place = p;
    step(std::move(edited), selection_, d.kind == Drag::resize ? "resized" : "moved");
}

// Puts back the placements the press recorded. Only previews are undone; the history never saw
// them.
void PanelEditor::cancel_drag() {
    if (!drag_)
        return;
    for (const auto& [i, p] : drag_->before)
        session_.preview(i, p);
    drag_.reset();
    guides_.clear();
}

void PanelEditor::nudge(int dx, int dy) {
    std::vector<EditedLine> edited = lines();
    for (size_t i : selection_) {
        edited[i].place.x += dx;
        edited[i].place.y += dy;
    }
    if (selection_.empty())
        return void(said_ = "nothing selected to move: click a gauge first");
    step(std::move(edited), selection_, "nudged");
}

// Numbers left out keep each line's own. If one size is given, the other is fixed too, from the
// line or else from the gauge as drawn: width 120 for a gauge drawn 100 x 50 with no size in its
// line writes 120 x 50. With neither given, an unsized line stays unsized.
void PanelEditor::set_numbers(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                              std::optional<int> height) {
    if (selection_.empty())
        return void(said_ = "nothing selected: click a gauge first");
    std::vector<EditedLine> edited = lines();
    for (size_t i : selection_) {
        GaugePlacement& p = edited[i].place;
        Box b = box_of(i);
        p.x = x.value_or(p.x);
        p.y = y.value_or(p.y);
        if (width || height) {
            p.width = width.value_or(p.width.value_or(whole(b.width)));
            p.height = height.value_or(p.height.value_or(whole(b.height)));
        }
    }
    step(std::move(edited), selection_, "placed");
}

bool PanelEditor::undo() {
    cancel_drag();
    if (!history_.undo()) {
        said_ = "nothing to undo";
        return false;
    }
    show(history_.current());
    said_ = "undone (" + std::to_string(history_.redo_steps()) + " to redo)";
    return true;
}

bool PanelEditor::redo() {
    cancel_drag();
    if (!history_.redo()) {
        said_ = "nothing to redo";
        return false;
    }
    show(history_.current());
    said_ = "redone";
    return true;
}

// A module that cannot be read is still listed, with the reason in place of its gauges. A folder
// with no match gives an empty list.
std::vector<ModuleGauges> PanelEditor::available() const {
    std::vector<ModuleGauges> modules;
    WIN32_FIND_DATAA found;
    std::string folder = session_.gauges_folder();
    HANDLE search = FindFirstFileA((folder + "/*.gau").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return modules;
    do {
        std::string name = found.cFileName;
        // In a do-while loop, `continue` goes on to the condition, so the search still advances
        // past a folder.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        ModuleGauges m;
        m.module = name.substr(0, name.size() - 4);
        try {
            m.gauges = session_.module_gauges(m.module);
        } catch (const HostError& e) {
            m.problem = e.what();
        }
        modules.push_back(std::move(m));
    } while (FindNextFileA(search, &found) && modules.size() < 100);
    FindClose(search);
    // The search returns names in the file system's order, so they are sorted here without regard
    // to case.
    std::sort(modules.begin(), modules.end(), [](const ModuleGauges& a, const ModuleGauges& b) {
        return lower_case(a.module) < lower_case(b.module);
    });
    return modules;
}

// Returns whether the file was written, which stays false when the save throws. A merge may find
// that the disk already holds every edit and so write nothing.
bool PanelEditor::save(bool& backup_written) {
    cancel_drag();
    const std::string& path = session_.config().path;
    bool wrote = false;
    try {
        EditHistory::SaveOutcome saved = history_.save(path, backup_written, largest_panel_config);
        wrote = saved.wrote;
        std::string backup = saved.backup.empty() ? "" : " (as it was first: " + saved.backup + ")";
        switch (saved.how) {
        case EditHistory::Saved::nothing_to_save:
            said_ = "nothing to save: " + path + " holds every edit";
            break;
        case EditHistory::Saved::saved:
            said_ = "saved " + path + backup;
            break;
        case EditHistory::Saved::merged:
            said_ =
                wrote ? "saved " + path + " with the changes made to it on disk meanwhile" + backup
                      : "nothing to save: " + path +
                            " holds every edit, with the changes made to it on disk";
            break;
        }
    } catch (const HostError& e) {
        said_ = std::string("not saved: ") + e.what();
    }
    // A merge brings the disk's changes into the history's bytes, so the session must be given
    // them to run.
    if (history_.current() != session_.config().bytes)
        show(history_.current());
    return wrote;
}

std::string PanelEditor::selection_words() const {
    if (selection_.empty())
        return "nothing selected";
    std::string words;
    for (size_t i : selection_) {
        const PlacedGauge& g = *session_.gauges()[i];
        GaugePlacement p = g.line->placement();
        // During a drag the lines still hold the old placements, so the one being previewed is
        // described instead.
        if (drag_)
            if (auto shown = drag_->shown.find(i); shown != drag_->shown.end())
                p = shown->second;
        if (!words.empty())
            words += "; ";
        words += gauge_key(g.line->number) + " (line " + std::to_string(g.line->line) + ") " +
                 g.label + " at " + box_words(p, g.own_width, g.own_height) + " units (" +
                 std::to_string(g.x) + "," + std::to_string(g.y) + ", " + std::to_string(g.width) +
                 " x " + std::to_string(g.height) + " pixels)";
        // Cuts a long list short: once the text passes 400 characters, the total count stands for
        // the rest.
        if (words.size() > 400) {
            words += "; " + std::to_string(selection_.size()) + " selected in all";
            break;
        }
    }
    return words;
}

// The lint covers the whole window, and only findings that concern a selected line are kept.
std::vector<std::string> PanelEditor::findings() const {
    std::vector<std::string> found;
    if (selection_.empty())
        return found;
    const PanelConfig& config = session_.config();
    for (const std::string& f : lint_panel_window(config, *session_.window(), session_.gauges(),
                                                  session_.width(), session_.height()))
        for (size_t i : selection_) {
            std::string line = std::to_string(session_.window()->gauges[i].line);
            if (f.rfind(config.path + ":" + line + ": ", 0) == 0 ||
                f.find(" of line " + line + " ") != std::string::npos) {
                found.push_back(f.substr(config.path.size() + 1));
                break;
            }
        }
    return found;
}

} // namespace host
