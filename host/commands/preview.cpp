#include "commands/preview.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/names.h"
#include "common/output_file.h"
#include "core/panel_host.h"

namespace host {

namespace {

// One state of the simulator and its add-ons in which the gauge is drawn.
struct Look {
    std::string stem;  // the file name's end: holdlamp_<stem>.png
    std::string label; // under the picture on the contact sheet
    std::vector<std::pair<std::string, uint32_t>> named;
    double vertical_speed = 0.0;
    bool in_sweep = false;
    // Icons drawn with one of their images each, whatever drives them.
    std::vector<std::pair<const ElementHeader*, uint32_t>> icon_images = {};
};

constexpr int sweep_from = -3000, sweep_to = 3000, sweep_step = 500;
constexpr int frames_per_look = 3; // a named variable found on one update shows on the next

struct Drawn {
    Frame picture;
    std::vector<MouseRect> areas;
    std::map<const ElementHeader*, uint32_t> icon_images; // each icon's image shown
};

// One instance of the module, each look drawn from a fresh start of the
// gauge, as the simulator starts a panel's gauges again without loading
// their module again: the world is the look's alone, while what the
// module keeps in its own data stays.
class LookDrawer {
  public:
    LookDrawer(const std::string& path, const std::string& gauge_name,
               std::vector<std::pair<std::string, uint32_t>> named)
        : named_(std::move(named)) {
        host_.load(path, gauge_name);
    }
    PanelHost& host() { return host_; }

    Drawn draw(const Look& look) {
        SimulatedWorld& world = host_.world();
        for (const auto& [name, value] : world.named.snapshot())
            world.named.withdraw(name);
        world.vertical_speed = look.vertical_speed;
        for (const auto& [name, value] : look.named)
            world.named.publish(name, value);
        for (const auto& [name, value] : named_)
            world.named.publish(name, value);
        for (const auto& [icon, image] : look.icon_images)
            host_.force_icon_image(icon, image);
        host_.start();
        host_.run_frames(frames_per_look);
        Drawn drawn{host_.picture(), {}, {}};
        for (const MouseRect* a : host_.mouse().areas())
            drawn.areas.push_back(*a);
        for (const TreeNode& node : host_.records().tree)
            if (auto image = host_.icon_image_shown(node.element))
                drawn.icon_images[node.element] = *image;
        host_.stop();
        for (const auto& [icon, image] : look.icon_images)
            host_.force_icon_image(icon, std::nullopt);
        return drawn;
    }

  private:
    PanelHost host_;
    std::vector<std::pair<std::string, uint32_t>> named_;
};

// The looks follow from what the gauge asked of the simulator as it was
// first drawn: the navigation add-on's status, the vertical speed, or
// neither.
std::vector<Look> looks_of(const PanelHost& h) {
    std::vector<Look> looks;
    if (h.names_looked_up().count(holding_status_name)) {
        looks.push_back({"absent", "add-on absent", {}});
        looks.push_back({"possible",
                         "holding possible",
                         {{holding_status_name, 1}, {holding_possible_name, 1}}});
        looks.push_back(
            {"active", "holding active", {{holding_status_name, 3}, {holding_possible_name, 1}}});
    }
    if (h.records().variables_read().count(65))
        for (int v = sweep_from; v <= sweep_to; v += sweep_step)
            looks.push_back({std::to_string(v), std::to_string(v), {}, double(v), true});
    if (looks.empty())
        looks.push_back({"default", "as drawn", {}});
    return looks;
}

// A look for each image index that some icon has and none of `drawn`
// showed it at: an icon driven by a named variable of the gauge's own, or
// by a click, shows all of its images too. Look i draws image i of each
// such icon (every digit of a counter at 7, say); the other icons run as
// they are driven.
std::vector<Look> unseen_icon_images(const PanelHost& h, const std::vector<Drawn>& drawn) {
    std::vector<const IconElement*> icons;
    for (const TreeNode& node : h.records().tree)
        if (node.element->element_type == element_icon)
            icons.push_back(reinterpret_cast<const IconElement*>(node.element));
    uint32_t most = 0;
    for (const IconElement* icon : icons)
        most = std::max(most, icon->image_count);
    std::vector<Look> looks;
    for (uint32_t i = 0; i < most; ++i) {
        Look look{(icons.size() == 1 ? "icon_" : "icons_") + std::to_string(i), "", {}};
        std::string which;
        for (size_t k = 0; k < icons.size(); ++k) {
            const ElementHeader* icon = &icons[k]->header;
            bool seen = std::any_of(drawn.begin(), drawn.end(), [&](const Drawn& d) {
                auto shown = d.icon_images.find(icon);
                return shown != d.icon_images.end() && shown->second == i;
            });
            if (i >= icons[k]->image_count || seen)
                continue;
            look.icon_images.push_back({icon, i});
            which += (which.empty() ? " " : ", ") + std::to_string(k + 1);
        }
        if (look.icon_images.empty())
            continue;
        look.label = icons.size() == 1 ? "icon image " + std::to_string(i)
                                       : "image " + std::to_string(i) + " of icon" +
                                             (look.icon_images.size() > 1 ? "s" : "") + which;
        looks.push_back(std::move(look));
    }
    return looks;
}

// A gauge that draws nothing is shown as its bitmap's extent (blue) over a
// checkerboard and its click areas (red), which may reach past the bitmap.
Frame click_area_view(const Drawn& drawn, int scale) {
    int right = drawn.picture.width, bottom = drawn.picture.height;
    for (const MouseRect& a : drawn.areas) {
        right = std::max(right, a.box_x + a.box_width);
        bottom = std::max(bottom, a.box_y + a.box_height);
    }
    const int border = std::max(1, scale / 4);
    Frame view(right * scale + 2 * border, bottom * scale + 2 * border, Rgb{255, 255, 255}, false);
    Frame board =
        checkerboard(drawn.picture.width * scale, drawn.picture.height * scale, std::max(2, scale));
    paint(board, scaled(drawn.picture, scale), 0, 0);
    paint(view, board, border, border);
    auto frame_box = [&](int x, int y, int w, int h, Rgb colour) {
        for (int t = 0; t < border; ++t)
            outline(view, x * scale + t, y * scale + t, w * scale + 2 * border - 2 * t,
                    h * scale + 2 * border - 2 * t, colour);
    };
    frame_box(0, 0, drawn.picture.width, drawn.picture.height, Rgb{40, 90, 220});
    for (const MouseRect& a : drawn.areas)
        frame_box(a.box_x, a.box_y, a.box_width, a.box_height, Rgb{220, 30, 30});
    return view;
}

std::string click_area_label(const Drawn& drawn) {
    if (drawn.areas.empty())
        return "draws nothing, no click area";
    const MouseRect& a = drawn.areas.front();
    return "click area " + std::to_string(a.box_width) + " x " + std::to_string(a.box_height) +
           " at " + std::to_string(a.box_x) + "," + std::to_string(a.box_y) + " of the " +
           std::to_string(drawn.picture.width) + " x " + std::to_string(drawn.picture.height) +
           " bitmap";
}

struct Cell {
    Frame picture;
    std::string label;
};

constexpr Rgb sheet_colour{236, 236, 236};
constexpr Rgb ink{32, 32, 32};

// The widest a sheet grows before its cells go on in a row below.
constexpr int sheet_width_bound = 4096;

Frame contact_sheet(const std::string& title, const std::string& caption,
                    const std::vector<Cell>& cells) {
    const int margin = 16, gap = 16, text = 2, line = text_height(text) + 8;
    // Every column as wide as the widest, so that a sweep's steps are evenly spaced.
    int cell_width = 0, height = 0;
    for (const Cell& c : cells) {
        cell_width = std::max({cell_width, c.picture.width, text_width(c.label, text)});
        height = std::max(height, c.picture.height);
    }
    int per_row = std::clamp((sheet_width_bound - 2 * margin + gap) / (cell_width + gap), 1,
                             std::max<int>(1, int(cells.size())));
    int rows = (int(cells.size()) + per_row - 1) / per_row;
    int row_height = height + line + gap;
    int columns = per_row * (cell_width + gap) - gap;
    int width = std::max({columns + 2 * margin, text_width(title, text) + 2 * margin,
                          text_width(caption, text) + 2 * margin});
    int top = margin + line + 4;
    int bottom = top + rows * row_height - gap;
    Frame sheet(width, bottom + (caption.empty() ? 0 : line) + margin, sheet_colour);
    draw_text(sheet, margin, margin, title, ink, text);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        int x = margin + int(i % per_row) * (cell_width + gap);
        int y = top + int(i / per_row) * row_height;
        paint(sheet, c.picture, x + (cell_width - c.picture.width) / 2, y);
        draw_text(sheet, x + (cell_width - text_width(c.label, text)) / 2, y + height + 8, c.label,
                  ink, text);
    }
    if (!caption.empty())
        draw_text(sheet, margin, bottom + 8, caption, ink, text);
    return sheet;
}

// A gauge name as part of a file name: letters and digits, the rest '_'.
std::string stem_of(const std::string& path) {
    std::string name = file_name_of(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

void write_previews(const std::string& module_path, const std::string& gauge_name,
                    const std::vector<std::pair<std::string, uint32_t>>& named,
                    const std::string& out_dir, int scale, std::ostream& out,
                    const Progress& progress) {
    LookDrawer drawer(module_path, gauge_name, named);
    PanelHost& h = drawer.host();
    const std::string gauge = h.records().gauge_name;
    Look first{"default", "as drawn", {}};
    drawer.draw(first);
    std::vector<Look> looks = looks_of(h);
    std::vector<Drawn> drawn;
    for (size_t i = 0; i < looks.size(); ++i) {
        progress(int(i), int(looks.size()));
        drawn.push_back(drawer.draw(looks[i]));
    }
    std::vector<Look> more = unseen_icon_images(h, drawn);
    for (Look& look : more) {
        progress(int(drawn.size()), int(looks.size() + more.size()));
        drawn.push_back(drawer.draw(look));
        looks.push_back(std::move(look));
    }
    progress(int(looks.size()), int(looks.size()));
    bool invisible = std::all_of(drawn.begin(), drawn.end(),
                                 [](const Drawn& d) { return d.picture.draws_nothing(); });

    // A module of several gauges names the others' files after them too.
    std::string module = stem_of(module_path);
    if (gauge != h.gauge_names().front())
        module += "_" + file_name_part(gauge);
    std::string prefix = out_dir + "/" + module + "_";
    auto wrote = [&](const std::string& file) { out << "wrote " << file << "\n"; };
    std::vector<Cell> cells;
    // Each picture is encoded once, for its file and as a frame of the sweep.
    std::vector<std::vector<uint8_t>> encoded(looks.size());
    std::vector<const std::vector<uint8_t>*> sweep;
    for (size_t i = 0; i < looks.size(); ++i) {
        Frame picture =
            invisible ? click_area_view(drawn[i], scale) : scaled(drawn[i].picture, scale);
        std::string label = invisible ? click_area_label(drawn[i]) : looks[i].label;
        std::string file = prefix + (invisible ? "click_area" : looks[i].stem) + ".png";
        encoded[i] = encode_png(picture);
        write_png(encoded[i], file);
        wrote(file);
        if (looks[i].in_sweep)
            sweep.push_back(&encoded[i]);
        cells.push_back({std::move(picture), label});
    }
    std::string caption;
    if (!sweep.empty()) {
        caption = "vertical speed, simulator variable 65 (metres per unit of time), " +
                  std::to_string(sweep_from) + " to " + std::to_string(sweep_to) + " by " +
                  std::to_string(sweep_step);
        // There and back again, so the loop has no jump.
        std::vector<const std::vector<uint8_t>*> frames = sweep;
        for (size_t i = sweep.size() - 2; i > 0; --i)
            frames.push_back(sweep[i]);
        std::string file = prefix + "sweep_animated.png";
        write_animated_png(frames, 150, file);
        wrote(file);
    }
    if (invisible)
        caption = "the gauge draws nothing: blue its bitmap, red its click area";
    std::string file = prefix + "sheet.png";
    write_png(contact_sheet(module + ".gau: \"" + gauge + "\"", caption, cells), file);
    wrote(file);
}

} // namespace host
