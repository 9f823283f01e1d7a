#include "panel/panel_view.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "core/panel_host.h"
#include "panel/panel_config.h"

namespace host {

int draw_panel(const std::string& config, const PanelDrawing& drawing, std::ostream& out,
               std::ostream& err) {
    PanelConfig panel_config = read_panel_config(config);
    const PanelWindow& w = find_window(panel_config, drawing.window, std::nullopt);
    size_t slash = config.find_last_of("/\\");
    std::string config_dir = slash == std::string::npos ? "." : config.substr(0, slash);
    Frame panel;
    if (!w.file.empty()) {
        try {
            panel = read_picture(config_dir + "/" + w.file);
        } catch (const HostError& e) {
            throw HostError(e.code(), config + ":" + std::to_string(w.file_line) + ": " + e.what());
        }
    } else if (w.size_mm_width) {
        int width = *w.size_mm_width, height = w.size_mm_height.value_or(width);
        if (width > max_picture_side || height > max_picture_side)
            throw bad_input(config + ": [" + w.section +
                            "] has no file=, and its size_mm=" + std::to_string(width) + "," +
                            std::to_string(height) + " would make a picture larger than the " +
                            std::to_string(max_picture_side) + " pixels a side panelhost draws");
        panel = Frame(width, height, panel_colour);
    } else {
        throw bad_input(config + ": [" + w.section + "] has neither file= nor size_mm=");
    }
    double unit = w.size_mm_width ? double(panel.width) / *w.size_mm_width : 1.0;
    // Panel units in pixels; a gauge placed or sized beyond any picture is an
    // error of its line.
    auto px = [&](double v) {
        double p = std::round(v * unit);
        if (!(std::fabs(p) <= 4.0 * max_picture_side))
            throw bad_input(std::to_string(std::llround(v)) + " units are " +
                            std::to_string(std::llround(p)) +
                            " pixels, beyond any picture panelhost draws");
        return static_cast<int>(p);
    };
    int code = 0;
    for (const PanelGaugeLine& g : w.gauges) {
        std::string where = config + ":" + std::to_string(g.line) + ": " + g.module + "!" + g.gauge;
        std::string module = drawing.gauges_dir + "/" + g.module + ".gau";
        try {
            if (GetFileAttributesA(module.c_str()) == INVALID_FILE_ATTRIBUTES)
                throw bad_input("no " + g.module + ".gau in " + drawing.gauges_dir);
            PanelHost host;
            host.world().vertical_speed = drawing.vertical_speed;
            for (const auto& [name, value] : drawing.named)
                host.world().named.publish(name, value);
            host.load(module, g.gauge);
            host.run_frames(drawing.frames);
            Frame picture = host.picture();
            host.stop();
            int width = g.width ? px(*g.width) : px(picture.width);
            int height = g.height ? px(*g.height)
                         : g.width
                             ? int(std::lround(double(picture.height) * width / picture.width))
                             : px(picture.height);
            paint(panel, scaled(picture, std::max(1, width), std::max(1, height)), px(g.x),
                  px(g.y));
            out << where << ": drawn at " << px(g.x) << "," << px(g.y) << ", " << width << " x "
                << height << " pixels\n";
        } catch (const HostError& e) {
            err << "panelhost: " << where << ": " << e.what() << "\n";
            code = std::max(code, e.exit_code());
        }
    }
    write_png(scaled(panel, drawing.scale), drawing.out_path);
    out << "wrote " << drawing.out_path << " (" << w.gauges.size() << " gauge lines in ["
        << w.section << "])\n";
    return code;
}

} // namespace host
