// LiveView's drawing of its content and of what lies over it: the panel and
// the windows open beside it, the click areas, the grid, and place mode's
// selection, handles, guides and box.
#include <cmath>

#include "common/names.h"
#include "drawing/overlays.h"
#include "live/live_view.h"
#include "live/view_metrics.h"
#include "world/simulated_world.h"

namespace host {

// The panel as the gauges drew it, and with it each open window that a
// click toggles (in place mode the file's other windows), each where
// measure() laid it; or, when no gauge runs, the last good picture under
// the fault.
void LiveView::draw_content() {
    if (panel_) {
        paint(content_, panel_->picture(), origin_x_, origin_y_);
        if (shows_other_windows())
            for (const OtherWindow& w : other_windows_)
                paint(content_, w.picture, w.at.first, w.at.second);
        else
            for (size_t i = 0; i < toggled_windows_.size(); ++i)
                if (windows_open_[i])
                    paint(content_, toggled_windows_[i].background, toggled_at_[i].first,
                          toggled_at_[i].second);
        return;
    }
    content_ = Frame(content_width_, content_height_, view_canvas);
    if (last_picture_.width) {
        paint(content_, last_picture_, 0, 0);
        for (Rgb& c : content_.pixels)
            c = Rgb{uint8_t(c.r / 3), uint8_t(c.g / 3), uint8_t(c.b / 3)};
    }
    int y = 4;
    size_t fits = size_t(std::max(1, (content_width_ - 8) / 6));
    for (const std::string& line : wrapped("no gauge runs: " + printable(fault()), fits)) {
        if (y + 9 > content_height_)
            break; // the strip has the whole of it
        draw_text(content_, 4, y, line, view_problem, 1);
        y += 9;
    }
}

// Over the viewport at its own pixels: the click areas, the grid, and in
// place mode the selection with its corner handles, the snap guides and
// the dragged box.
void LiveView::draw_overlays() {
    if (!panel_)
        return;
    auto [num, den] = zoom_levels[zoom_];
    double z = double(num) / den;
    Frame view(viewport_width_, viewport_height_, Rgb{0, 0, 0}, false);
    // (The panel edited lies at origin_x_, origin_y_ of the content.)
    auto at_x = [&](double px) { return int(std::floor((px + origin_x_) * z)) - scroll_x_; };
    auto at_y = [&](double py) { return int(std::floor((py + origin_y_) * z)) - scroll_y_; };
    auto gauges = panel_->gauges();
    if (show_click_areas_)
        for (const PlacedGauge* g : gauges)
            if (g->drawn() && g->own_width > 0 && g->own_height > 0)
                draw_click_areas(view, g->areas, (g->x + origin_x_) * z - scroll_x_,
                                 (g->y + origin_y_) * z - scroll_y_, g->width * z / g->own_width,
                                 g->height * z / g->own_height);
    const PanelUnits* units = panel_->window() ? &panel_->units() : nullptr;
    double per_unit = units ? units->pixels_per_unit() : 1;
    if (grid_shown_ && units)
        for (int u = grid_; u * per_unit < std::max(panel_->width(), panel_->height());
             u += grid_) {
            // Over the panel edited only.
            int top = std::max(0, at_y(0)),
                bottom = std::min(viewport_height_, at_y(panel_->height()));
            int left = std::max(0, at_x(0)),
                right = std::min(viewport_width_, at_x(panel_->width()));
            for (int y = top; y < bottom && at_x(u * per_unit) < right; y += 2)
                view.set(at_x(u * per_unit), y, view_dim);
            for (int x = left; x < right && at_y(u * per_unit) < bottom; x += 2)
                view.set(x, at_y(u * per_unit), view_dim);
        }
    if (placing_ && editor_) {
        for (size_t i : editor_->selection()) {
            const PlacedGauge& g = *gauges[i];
            int x0 = at_x(g.x), y0 = at_y(g.y), x1 = at_x(g.x + g.width), y1 = at_y(g.y + g.height);
            outline(view, x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2, view_selected);
            // Handles as large as the zoom allows, never covering the gauge:
            // at most a sixth of its shown side.
            int r = std::clamp(std::min(x1 - x0, y1 - y0) / 6, 1, 3);
            for (auto [hx, hy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}})
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        view.set(hx + dx, hy + dy,
                                 std::abs(dx) == r || std::abs(dy) == r ? Rgb{0, 0, 0}
                                                                        : view_selected);
        }
        for (const Guide& gd : editor_->guides())
            for (int t = 0; t < (gd.vertical ? viewport_height_ : viewport_width_); t += 3)
                gd.vertical ? view.set(at_x(gd.at * per_unit), t, view_guide)
                            : view.set(t, at_y(gd.at * per_unit), view_guide);
        if (auto box = editor_->box()) {
            int x0 = at_x(box->x * per_unit), y0 = at_y(box->y * per_unit);
            outline(view, x0, y0, at_x(box->right() * per_unit) - x0 + 1,
                    at_y(box->bottom() * per_unit) - y0 + 1, view_selected);
        }
    }
    for (int y = 0; y < viewport_height_; ++y)
        for (int x = 0; x < viewport_width_; ++x)
            if (view.drawn_at(x, y))
                pixels_[size_t(y) * width_ + x] = view_pixel(view.at(x, y));
}

} // namespace host
