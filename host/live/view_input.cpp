// LiveView's pointer: what lies under it, clicks on the gauges, and in
// place mode the presses and drags handed to the editor in the panel's
// pixels; the wheel.
#include <algorithm>
#include <cstdio>

#include "common/names.h"
#include "live/live_view.h"
#include "live/view_metrics.h"
#include "world/simulated_world.h"

namespace host {

// Turns mouse positions in the view into panel pixels and hands them to the running gauges or, in
// place mode, to the editor. panel_point() gives nothing where no panel pixel lies, and the
// callers then leave panel and editor alone. A press in place mode starts what drag_to() and
// release() carry on, and those two act only while the editor says it is dragging. What happened
// is kept in event_ or pointer_, and compose() or layout() then brings the view up to date.
std::optional<int> LiveView::cursor_at(int x, int y) const {
    auto point = panel_point(x, y);
    if (!point || placing_)
        return std::nullopt;
    return panel_->cursor_at(int(point->first), int(point->second));
}

void LiveView::wheel(int notches, bool shift, bool ctrl, int x, int y) {
    pointer_at_ = std::pair{x, y};
    // Ctrl is tested first, so it wins over shift and over place mode. Only the sign of the
    // notches counts: three at once still pass 1.
    if (ctrl)
        return zoom(notches > 0 ? 1 : -1);
    if (placing_)
        return shift ? scroll(-notches * 48, 0) : scroll(0, -notches * 48);
    change_vertical_speed(100.0 * notches);
}

void LiveView::pointer_at(int x, int y) {
    pointer_at_ = std::pair{x, y};
    std::string text;
    if (auto point = panel_point(x, y)) {
        auto [px, py] = *point;
        char where[96];
        std::snprintf(where, sizeof where, "pointer at %d,%d pixels", int(px), int(py));
        text = where;
        if (panel_->window()) {
            std::snprintf(where, sizeof where, ", %.1f,%.1f in size_mm units",
                          panel_->units().units(px), panel_->units().units(py));
            text += where;
        }
        // The topmost gauge there: the last line drawn.
        auto gauges = panel_->gauges();
        if (std::optional<size_t> hit = topmost_at(gauges, int(px), int(py), Hit::picture)) {
            const PlacedGauge& p = *gauges[*hit];
            int gx = 0, gy = 0;
            const MouseRect* a = p.area_at(int(px), int(py), gx, gy);
            text += "; " + (p.line ? "line " + std::to_string(p.line->line) + " " : "") + p.label;
            if (a)
                text += ", its click area at " + std::to_string(a->box_x) + "," +
                        std::to_string(a->box_y) + ", " + std::to_string(a->box_width) + " x " +
                        std::to_string(a->box_height) + ", cursor " + cursor_name(a->cursor);
        }
    }
    // The text starts with whole panel pixels, so a move within one pixel at high zoom usually
    // ends here without composing again. Off the panel the text is empty, which clears the old
    // line once.
    if (text == pointer_)
        return;
    pointer_ = text;
    compose();
}

void LiveView::press(int x, int y, bool shift) {
    if (!placing_)
        return click(x, y);
    auto [num, den] = zoom_levels[zoom_];
    if (auto point = panel_point(x, y)) {
        // Taken anew at each press because the zoom may have changed: at 2/1 the reach is 3 panel
        // pixels, at 1/2 it is 12.
        editor_->set_reach(6.0 * den / num); // six view pixels, in the panel's
        editor_->press(point->first, point->second, shift);
        event_ = editor_->said();
        compose();
    } else if (auto at = content_point(x, y); at && shows_other_windows()) {
        // A press on another window of the file edits it.
        for (const OtherWindow& w : other_windows_)
            if (at->first >= w.at.first && at->first < w.at.first + w.picture.width &&
                at->second >= w.at.second && at->second < w.at.second + w.picture.height) {
                // Only the number is noted here; the switch itself is not made inside the press.
                switch_to_ = w.number;
                return;
            }
    }
}

void LiveView::drag_to(int x, int y, bool shift, bool alt) {
    if (!placing_ || !editor_->dragging())
        return;
    // A drag that leaves the view goes on at its edge: in a viewport 800 wide, x = 900 counts as
    // 799 and x = -20 as 0.
    auto point = panel_coordinates(std::clamp(x, 0, viewport_width_ - 1),
                                   std::clamp(y, 0, viewport_height_ - 1));
    if (!point)
        return;
    editor_->drag_to(point->first, point->second, shift, !alt);
    event_ = editor_->said();
    compose();
}

void LiveView::release() {
    if (!placing_ || !editor_->dragging())
        return;
    editor_->release();
    event_ = editor_->said();
    close_asked_ = false;
    // Read again before layout(), so that the windows are laid out from the panel as the drag left
    // it.
    toggled_windows_ = panel_->toggled_windows();
    layout();
}

void LiveView::click(int x, int y) {
    auto point = panel_point(x, y);
    if (!point)
        return;
    auto [px, py] = std::pair{int(point->first), int(point->second)};
    ClickOutcome click = panel_->click(px, py);
    event_ = "click at " + std::to_string(px) + "," + std::to_string(py);
    // This test comes first because the other two branches read click.gauge.
    if (!click.gauge) {
        event_ += ": no click area";
    } else if (!click.not_run.empty()) {
        event_ += ": " + click.gauge->label + ": " + click.not_run;
    } else {
        // Builds, for example, "click at 40,12: label at 5,3, the callback answers 1; it called a,
        // b; window 7 opened". A missing answer shows as 0.
        event_ += ": " + click.gauge->label + " at " + std::to_string(click.x) + "," +
                  std::to_string(click.y) +
                  (click.fault.empty()
                       ? ", the callback answers " + std::to_string(click.answer.value_or(0))
                       : ", the click faulted");
        for (size_t i = 0; i < click.calls.size(); ++i)
            event_ += (i ? ", " : "; it called ") + click.calls[i];
        for (const auto& w : click.windows)
            event_ += "; window " + std::to_string(w.ident) + (w.now_open ? " opened" : " closed");
    }
    keep_calls();
    compose();
}

} // namespace host
