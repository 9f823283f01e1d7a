// The live window's keys: the world steered, the view zoomed and its strip
// asked for more, and in place mode the editor's steps, with the numbers a
// designer types for them.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/host_error.h"
#include "common/names.h"
#include "common/number_text.h"
#include "live/live_view.h"
#include "world/simulated_world.h"

namespace host {

namespace {

// "x,y[,width[,height]]", a field left empty for no change.
bool parse_numbers(const std::string& text, std::optional<int> (&fields)[4]) {
    // Each comma closes a field, and so does the end of the text, which is why the loop runs one
    // step past the last character. "10,,30" sets fields 0 and 2 to 10 and 30 and leaves field 1
    // empty.
    size_t field = 0, start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != ',')
            continue;
        // A fifth field is refused even when it is empty, so "1,2,3,4," fails as "1,2,3,4,5" does.
        if (field == 4)
            return false;
        std::string part = text.substr(start, at - start);
        // from_chars takes no leading space and would stop at a trailing one, so both are cut
        // before the part is read.
        while (!part.empty() && part.front() == ' ')
            part.erase(part.begin());
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (!part.empty()) {
            int n = 0;
            auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
            // The number must fill the whole part, so "12-3" is refused where from_chars stops at
            // the minus. Positions may be negative, but width and height (fields 2 and 3) must be
            // above zero. On a refusal the fields read before it stay set, so the caller must drop
            // them all.
            if (error != std::errc() || end != part.data() + part.size() || n < -100000 ||
                n > 100000 || (field >= 2 && n <= 0))
                return false;
            fields[field] = n;
        }
        ++field;
        start = at + 1;
    }
    return true;
}

} // namespace

std::vector<std::string> key_help(bool placing) {
    if (!placing)
        return {"Up/Down, PgUp/PgDn, the wheel: vertical speed by 100 or 1000; 0: level",
                "A: the add-on's state; T: whether it takes toggle requests; C: click areas",
                "V: set a named variable (NAME=VALUE); , and .: step the one set last (or the "
                "first the gauges use) by 1",
                "+/-, Ctrl+wheel: zoom about the pointer; E: place mode; Tab: the panel.cfg's "
                "next window; F1: these keys; F2: latest calls; Esc: close"};
    return {
        "a press on a gauge selects it, Shift-press adds it or takes it out, a drag on "
        "the background selects what its box touches; a drag moves the selection, a "
        "drag from a corner resizes (Shift: keeps proportions)",
        "arrows: nudge by 1 unit (Shift: 10); Ctrl+arrows: align left, right, top, bottom, "
        "Ctrl+Home, Ctrl+End: centres across, down (Shift: to the first selected; after P: "
        "to the panel)",
        "W, H: the same width, height as the first selected; X, Y: distribute along x, y "
        "with even gaps (Shift: even centres; Ctrl+Shift: a gap typed in units)",
        "N: type x,y[,width[,height]]; I: add a gauge of the gauges folder; D: duplicate; "
        "Del: delete (the lines after it numbered on); Ctrl+A: select all; O: a setting of "
        "the window (file, size_mm, position, visible, ident, title =VALUE)",
        "Tab (Shift+Tab): the next (last) window of the panel.cfg, the edits carried; Ctrl+C, "
        "Ctrl+V: copy the selection, paste it here or in another window; L: pick a line of "
        "the window by its name",
        "G: grid, [ ]: its size (it and other gauges' edges and centres snap); U, Ctrl+Z: "
        "undo; R, Ctrl+Y: redo; S: save; E: back to clicks; wheel: scroll (Shift: sideways); Alt "
        "while dragging: no snapping; Esc: deselect",
        "after a change on disk that meets your unsaved edits: K keeps yours, F takes the "
        "file's, a clash at a time"};
}

// The clamp keeps the speed within five digits either way: 99950 stepped by 100 gives 99999, not
// 100050.
void LiveView::change_vertical_speed(double by) {
    world_.vertical_speed = std::clamp(world_.vertical_speed + by, -99999.0, 99999.0);
}

// Goes round three states: absent or an even status becomes 1, an odd status other than 3 becomes
// 3, and 3 becomes absent. A status of 4 set by hand thus goes to 1, and one of 5 to 3.
void LiveView::next_addon_state() {
    std::optional<uint32_t> status = world_.named.value(holding_status_name);
    if (!status || (*status != 3 && !(*status & 1))) {
        world_.named.publish(holding_status_name, 1);
        world_.named.publish(holding_possible_name, 1);
        // A toggle value that is already there is kept; 0 is only its start.
        if (!world_.named.published(holding_toggle_name))
            world_.named.publish(holding_toggle_name, 0);
    } else if (*status != 3) {
        world_.named.publish(holding_status_name, 3);
    } else {
        // All three go together, so the next press finds no status and begins the round again at
        // 1.
        for (const char* name : {holding_status_name, holding_possible_name, holding_toggle_name})
            world_.named.withdraw(name);
    }
}

void LiveView::step_named(int by) {
    std::string name = stepped_named();
    if (name.empty())
        return say("the gauges use no named variable; V sets one");
    // An absent variable counts as 0. The sum is unsigned and wraps: a step of -1 from 0 gives
    // 4294967295.
    uint32_t value = world_.named.value(name).value_or(0) + uint32_t(by);
    world_.named.publish(name, value);
    say(name + " = " + std::to_string(value));
}

// The gauges Ctrl+C copied, for Ctrl+V in this window or another: kept by
// the process, as the views of the windows come and go.
std::vector<EditedLine>& copied_gauges() {
    static std::vector<EditedLine> copied;
    return copied;
}

// Where the next alignment lines up: the panel after P (once), the first
// selected with Shift, else the selection.
AlignTo LiveView::align_to(bool shift) {
    // The exchange reads and clears the flag at once, so P holds for one alignment, and for that
    // one it wins over Shift.
    if (std::exchange(to_panel_, false))
        return AlignTo::panel;
    return shift ? AlignTo::first_selected : AlignTo::selection;
}

// Needs the editor, so a view that has none can't enter place mode. Other code relies on this when
// it uses editor_ wherever placing_ is set.
void LiveView::toggle_place_mode() {
    if (!editor_)
        return say("placing needs a panel.cfg window");
    editor_->cancel_drag();
    placing_ = !placing_;
    entry_kind_ = 0;
    say(placing_ ? "place mode: press a gauge to select it, drag it or a corner; F1: every key"
                 : "click mode: clicks reach the gauges");
    strip_rows_ = 0; // the strip fits the mode's rows afresh
    layout();
}

// Prepares the typed line that type() fills and finish_entry() acts on; `kind` tells both what is
// being typed. A refusal returns before entry_kind_ is set, so no entry opens. Kinds other than
// 'v' belong to place mode, and several of them use editor_ untested.
void LiveView::open_entry(char kind) {
    if (kind == 'n' && editor_->selection().empty())
        return say("nothing selected to place: click a gauge first");
    // The pictures are kept by index into addable_, so they must be cleared whenever that list is
    // built anew.
    addable_.clear();
    palette_names_.clear();
    palette_pictures_.clear();
    if (kind == 'i') {
        for (const ModuleGauges& m : editor_->available())
            for (const std::string& g : m.gauges) {
                // Both lists grow in step: one index names a gauge in addable_ and its words in
                // palette_names_.
                addable_.push_back({m.module, g});
                palette_names_.push_back(m.module + "!" + g);
            }
        if (addable_.empty())
            return say("no module in " + panel_->gauges_folder() + " to add a gauge of");
    }
    if (kind == 'l') {
        // The names keep the order of the window's gauge lines, since finish_entry() passes the
        // index found here straight to the editor's select().
        for (const PanelGaugeLine& g : panel_->window()->gauges)
            palette_names_.push_back(gauge_key(g.number) + " " + g.module + "!" + g.gauge);
        if (palette_names_.empty())
            return say("the window has no gauge line to pick");
    }
    entry_kind_ = kind;
    entry_.clear();
    // The key press that opens the entry also arrives as a character. It is noted in lower case so
    // that type() can drop it.
    opening_key_ = char(std::tolower(static_cast<unsigned char>(kind)));
}

// Acts on what was typed, by the entry's kind. Branches that end in the editor fall through to the
// last line, which shows the editor's own words; the others return with words of their own.
void LiveView::finish_entry() {
    // Cleared before anything is checked, so a wrong text closes the entry too and has to be typed
    // again from the start.
    char kind = std::exchange(entry_kind_, 0);
    if (kind == 'v') {
        try {
            auto [name, value] = parse_named(entry_, "the named variable");
            world_.named.publish(name, value);
            chosen_named_ = name;
            return say(name + " = " + std::to_string(value));
        } catch (const HostError& e) {
            return say(e.what());
        }
    }
    if (kind == 'o') {
        // Only the first '=' parts key from value, so a value may hold more of them. An empty
        // value is let through, an empty key is not.
        size_t eq = entry_.find('=');
        if (eq == std::string::npos || eq == 0)
            return say("'" + entry_ + "' is not KEY=VALUE");
        // The key is taken in any letter case; the value goes on as typed.
        std::string key = lower_case(entry_.substr(0, eq)), value = entry_.substr(eq + 1);
        if (key == "title")
            editor_->set_title(value);
        else
            editor_->set_setting(key, value);
    } else if (kind == 'x' || kind == 'y') {
        int gap = 0;
        auto [end, error] = std::from_chars(entry_.data(), entry_.data() + entry_.size(), gap);
        // The whole text must be one number within 10000 either way. A negative gap is accepted.
        if (entry_.empty() || error != std::errc() || end != entry_.data() + entry_.size() ||
            gap < -10000 || gap > 10000)
            return say("'" + entry_ + "' is not a gap in whole units");
        editor_->distribute(kind == 'x', Spacing::fixed_gap, gap);
    } else if (kind == 'n') {
        std::optional<int> f[4];
        if (!parse_numbers(entry_, f))
            return say("'" + entry_ + "' is not x,y[,width[,height]] in whole units");
        editor_->set_numbers(f[0], f[1], f[2], f[3]);
    } else if (kind == 'i' || kind == 'l') {
        // The same list the strip numbers for the designer, so a typed number means the row shown
        // beside it. n starts at 1, so Enter without a number takes the first match.
        std::vector<size_t> matches = palette_matches();
        size_t n = 1;
        // Digits alone are read as a row number, not as part of a name; palette_matches() makes
        // the same test and then lists every name. A number too large for size_t fails in
        // from_chars and is refused like one past the list.
        bool number =
            !entry_.empty() && entry_.find_first_not_of("0123456789") == std::string::npos;
        if (number) {
            auto [end, error] = std::from_chars(entry_.data(), entry_.data() + entry_.size(), n);
            if (error != std::errc() || n < 1 || n > matches.size())
                return say("'" + entry_ + "' is not one of the gauges' numbers");
        } else if (matches.empty()) {
            return say(std::string(kind == 'i' ? "no gauge of " + panel_->gauges_folder()
                                               : "no line of the window") +
                       " has '" + entry_ + "' in its name");
        }
        size_t chosen = matches[n - 1];
        if (kind == 'l') {
            editor_->select({chosen});
            return say(editor_->selection_words());
        }
        // At the pointer, or where the viewport starts.
        std::optional<std::pair<double, double>> at;
        if (pointer_at_)
            at = panel_point(pointer_at_->first, pointer_at_->second);
        // With no pointer, or one off the panel, the view's top left corner serves. That point is
        // not held to the panel's bounds, as panel_coordinates() tests only the viewport.
        if (!at)
            at = panel_coordinates(0, 0);
        auto [x, y] = at.value_or(std::pair{0.0, 0.0});
        const PanelUnits& units = panel_->units();
        // The cast drops the fraction, so 12.9 units become 12.
        editor_->add(addable_[chosen].first, addable_[chosen].second, int(units.units(x)),
                     int(units.units(y)));
    }
    say(editor_->said());
}

// Takes the characters of the keys that key() left unused while an entry is open. Without an entry
// they are ignored.
void LiveView::type(char c) {
    if (!entry_kind_)
        return;
    // The first character clears the note whether or not it matches, so just one can be dropped.
    // After N the "n" of that press goes; after V a second "v" is kept as the start of a name.
    if (std::exchange(opening_key_, 0) == std::tolower(static_cast<unsigned char>(c)) &&
        entry_.empty())
        return;
    // Each kind lets through only what its reader can use: a named variable takes no space, a gap
    // only digits and minus, and the palettes and settings any printable ASCII character.
    bool fits = entry_kind_ == 'v'   ? c > ' ' && c <= '~'
                : entry_kind_ == 'n' ? (c >= '0' && c <= '9') || c == ',' || c == '-' || c == ' '
                : entry_kind_ == 'x' || entry_kind_ == 'y' ? (c >= '0' && c <= '9') || c == '-'
                : entry_kind_ == 'i' || entry_kind_ == 'o' || entry_kind_ == 'l'
                    ? c >= ' ' && c <= '~'
                    : c >= '0' && c <= '9';
    // A character past the limit, or one that doesn't fit the kind, is dropped without a message.
    if (fits && entry_.size() < (entry_kind_ == 'o' ? 260u : entry_kind_ == 'v' ? 120u : 40u))
        entry_ += c;
    compose();
}

// Returns whether the key was used. An open entry comes first and takes Enter, Esc and Backspace;
// a false for other keys lets them arrive as characters, so letters typed there start no command.
bool LiveView::key(int vk, bool shift, bool ctrl) {
    if (entry_kind_) {
        if (vk == VK_RETURN)
            finish_entry();
        else if (vk == VK_ESCAPE)
            entry_kind_ = 0;
        else if (vk == VK_BACK && !entry_.empty())
            entry_.pop_back();
        else
            return false; // its characters come through type()
        layout();
        return true;
    }
    // Holds the null test for the editor: the cases below use editor_ only where `place` is true.
    bool place = placing_ && editor_;
    int step = shift ? 10 : 1;
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
        // Outside place mode only Up and Down steer; Left and Right are reported as unused.
        if (!place) {
            if (vk == VK_UP || vk == VK_DOWN)
                change_vertical_speed(vk == VK_UP ? 100 : -100);
            return vk == VK_UP || vk == VK_DOWN;
        }
        // Shift means two things here: with Ctrl it picks what to align to, without Ctrl it makes
        // the nudge ten units.
        if (ctrl)
            editor_->align(vk == VK_LEFT    ? Edge::left
                           : vk == VK_RIGHT ? Edge::right
                           : vk == VK_UP    ? Edge::top
                                            : Edge::bottom,
                           align_to(shift));
        else
            editor_->nudge(vk == VK_LEFT    ? -step
                           : vk == VK_RIGHT ? step
                                            : 0,
                           vk == VK_UP     ? -step
                           : vk == VK_DOWN ? step
                                           : 0);
        break;
    case VK_PRIOR:
    case VK_NEXT:
        change_vertical_speed(vk == VK_PRIOR ? 1000 : -1000);
        return true;
    case '0':
    case VK_NUMPAD0:
        world_.vertical_speed = 0.0;
        return true;
    case 'A':
        // Only Ctrl+A in place mode selects; a plain A there still moves the add-on to its next
        // state.
        if (place && ctrl) {
            std::set<size_t> all;
            for (size_t i = 0; i < panel_->gauges().size(); ++i)
                all.insert(i);
            editor_->select(std::move(all));
            say(editor_->selection_words());
            break;
        }
        next_addon_state();
        return true;
    case 'T':
        world_.addon.enabled = !world_.addon.enabled;
        return true;
    case 'V':
        if (place && ctrl) {
            editor_->paste(copied_gauges());
            say(editor_->said());
            // The view holds its own list of these windows, so it is fetched again after an edit
            // that may have changed them.
            toggled_windows_ = panel_->toggled_windows();
            break;
        }
        // A plain V is left unused in place mode; the entry for a named variable opens from click
        // mode only.
        if (place)
            return false;
        open_entry('v');
        layout();
        return true;
    case VK_OEM_COMMA:
    case VK_OEM_PERIOD:
        if (place)
            return false;
        step_named(vk == VK_OEM_PERIOD ? 1 : -1);
        break;
    case VK_TAB:
        // panel_ is null after a failed load, and a lone module has no window, so both are tested
        // before the config is read.
        if (panel_ && panel_->window() && panel_->config().windows.size() > 1) {
            const auto& windows = panel_->config().windows;
            size_t at = 0;
            while (at < windows.size() && windows[at].number != panel_->window()->number)
                ++at;
            // Going back is done by adding size - 1, which keeps the unsigned sum from falling
            // below zero: of three windows, Shift+Tab at index 0 gives (0 + 2) % 3 = 2.
            size_t next = (at + (shift ? windows.size() - 1 : 1)) % windows.size();
            // Only the wish is noted here; this view goes on showing its own window.
            switch_to_ = windows[next].number;
        } else {
            say("the panel.cfg has no other window");
        }
        return true;
    case 'C':
        if (place && ctrl) {
            // The list is replaced even when the editor returns nothing, so Ctrl+C without a
            // selection also drops what was copied before.
            copied_gauges() = editor_->copy();
            say(copied_gauges().empty()
                    ? "nothing selected to copy: click a gauge first"
                    : "copied " + std::to_string(copied_gauges().size()) +
                          " gauge(s): Ctrl+V pastes them here, or in another window (Tab)");
            break;
        }
        show_click_areas_ = !show_click_areas_;
        say(show_click_areas_ ? "click areas shown" : "click areas hidden");
        break;
    case 'E':
        toggle_place_mode();
        return true;
    case VK_F1:
        help_ = !help_;
        // layout() only ever raises the row count, so it is zeroed here to let the strip shrink
        // when the help goes.
        strip_rows_ = 0;
        break;
    case VK_F2:
        calls_ = !calls_;
        strip_rows_ = 0;
        break;
    case VK_OEM_PLUS:
    case VK_ADD:
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
        zoom(vk == VK_OEM_PLUS || vk == VK_ADD ? 1 : -1);
        return true;
    case VK_ESCAPE:
        // Each press undoes one thing, the innermost first: the drag, then the selection. Only
        // with neither left, and no unsaved edits, does Esc close the view.
        if (place && editor_->dragging())
            editor_->cancel_drag();
        else if (place && !editor_->selection().empty())
            editor_->select({});
        else if (unsaved())
            say("unsaved edits: S saves them; closing the window asks before it ends without "
                "them");
        else
            closing_ = true;
        break;
    default:
        // The keys from here on edit. Cases that break reach the shared end below the inner
        // switch; those that return have shown their words and laid out themselves, or were not
        // used.
        if (!place)
            return false;
        switch (vk) {
        case 'W':
        case 'H':
            editor_->same_size(vk == 'W', vk == 'H');
            break;
        case 'X':
        case 'Y':
            // Plain Ctrl+Y must be tested before the gap entry, which takes the other Ctrl presses
            // of X and Y.
            if (vk == 'Y' && ctrl && !shift)
                editor_->redo();
            else if (ctrl) { // Ctrl+Shift: a gap of the units typed next
                open_entry(vk == 'X' ? 'x' : 'y');
                layout();
                return true;
            } else
                editor_->distribute(vk == 'X', shift ? Spacing::centres : Spacing::gaps);
            break;
        case VK_HOME:
        case VK_END:
            if (!ctrl)
                return false;
            editor_->align(vk == VK_HOME ? Edge::centre : Edge::middle, align_to(shift));
            break;
        case 'P':
            // A second P takes the choice back; otherwise the next align_to() uses it up.
            to_panel_ = !to_panel_;
            say(to_panel_ ? "the next alignment lines up with the panel" : "aligning as before");
            layout();
            return true;
        case 'D':
            editor_->duplicate();
            break;
        case VK_DELETE:
        case VK_BACK:
            editor_->remove();
            break;
        case 'L':
        case 'O':
        case 'N':
        case 'I':
            open_entry(vk == 'N' ? 'n' : vk == 'O' ? 'o' : vk == 'L' ? 'l' : 'i');
            layout();
            return true;
        case 'G':
            grid_shown_ = !grid_shown_;
            // A hidden grid is given to the editor as 0, while grid_ keeps its size for when it is
            // shown again.
            editor_->set_grid(grid_shown_ ? grid_ : 0);
            say(grid_shown_ ? "grid of " + std::to_string(grid_) + " units; [ and ] change it"
                            : "no grid");
            break;
        case VK_OEM_4: // [
        case VK_OEM_6: // ]
            // Halving rounds down, so sizes don't retrace their steps: 10, 5, 2, 1 going down,
            // then 2, 4, 8 going up. Doubling 800 stops at 1000.
            grid_ = std::clamp(vk == VK_OEM_6 ? grid_ * 2 : grid_ / 2, 1, 1000);
            editor_->set_grid(grid_shown_ ? grid_ : 0);
            say("grid of " + std::to_string(grid_) + " units");
            break;
        case 'Z':
            if (!ctrl)
                return false;
            shift ? editor_->redo() : editor_->undo();
            break;
        case 'U':
            editor_->undo();
            break;
        case 'R':
            editor_->redo();
            break;
        case 'S':
            save();
            return true;
        case 'K':
        case 'F':
            editor_->settle_clash(vk == 'K');
            break;
        default:
            return false;
        }
        // The grid keys have just said their own words, which the editor's last message would
        // replace.
        if (vk != 'G' && vk != VK_OEM_4 && vk != VK_OEM_6)
            say(editor_->said());
        // After a further key in place mode the warning is due again, so the next may_close() with
        // unsaved edits refuses once more.
        close_asked_ = false;
        toggled_windows_ = panel_->toggled_windows();
        layout();
        return true;
    }
    // The arrows leave the outer switch by its break and miss the shared end above, so their
    // outcome is shown here.
    if (place && (vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT)) {
        say(editor_->said());
        toggled_windows_ = panel_->toggled_windows();
    }
    layout();
    return true;
}

} // namespace host
