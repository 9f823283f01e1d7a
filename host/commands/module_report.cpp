#include "commands/module_report.h"

#include <iomanip>
#include <sstream>

#include "common/names.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "module/module_image.h"
#include "module/module_resources.h"
#include "module/pe_file.h"
#include "module/wave_description.h"

namespace host {

namespace {

class Report {
  public:
    Report(std::ostream& out, uintptr_t base) : out_(out), base_(base) {}
    // An address as an offset into the module, which stays the same wherever
    // Windows loads it.
    std::string at(const void* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        std::ostringstream s;
        s << "+0x" << std::hex << std::setw(4) << std::setfill('0') << a - base_;
        return s.str();
    }
    std::ostream& line(int indent) { return out_ << std::string(2 * indent, ' '); }

  private:
    std::ostream& out_;
    uintptr_t base_;
};

const char* element_kind(uint32_t type) {
    switch (type) {
    case element_static_image:
        return "static image";
    case element_icon:
        return "icon";
    case element_moving_image:
        return "moving image";
    }
    return "element";
}

// "2 rows below the bottom": how far a click area reaches past the picture.
std::string beyond_picture(const MouseRect& a, int width, int height) {
    std::string past;
    auto add = [&](int64_t n, const char* unit, const char* where) {
        if (n > 0)
            past += (past.empty() ? "" : " and ") + std::to_string(n) + " " + unit +
                    (n == 1 ? "" : "s") + " " + where;
    };
    add(-int64_t(a.box_x), "column", "left of the left edge");
    add(-int64_t(a.box_y), "row", "above the top");
    add(int64_t(a.box_x) + a.box_width - width, "column", "right of the right edge");
    add(int64_t(a.box_y) + a.box_height - height, "row", "below the bottom");
    return past;
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

void print_element(Report& r, PanelHost& h, ElementHeader* e, int indent) {
    const Bitmap& bmp = h.bitmap(e->resource_id);
    auto& line = r.line(indent) << element_kind(e->element_type) << " at " << r.at(e) << ": bitmap "
                                << e->resource_id << " (" << bmp.width << " x " << bmp.height
                                << ") at " << e->position_x << "," << e->position_y << ", flags "
                                << hex(e->image_flags);
    if (e->image_flags & image_transparent)
        line << " (black is see-through)";
    line << "\n";
    if (e->element_type == element_icon) {
        auto* icon = reinterpret_cast<IconElement*>(e);
        r.line(indent + 1) << icon->image_count << " images (bitmaps " << e->resource_id
                           << " + 3 x i), variable " << icon->variable.variable_id
                           << ", value callback "
                           << r.at(reinterpret_cast<void*>(icon->value_callback)) << "\n";
    } else if (e->element_type == element_moving_image) {
        auto* moving = reinterpret_cast<MovingImageElement*>(e);
        for (auto [name, axis] : {std::pair{"x", &moving->x_axis}, {"y", &moving->y_axis}})
            r.line(indent + 1) << name << " axis: variable " << axis->variable.variable_id
                               << ", bounds " << number(axis->first_bound) << " to "
                               << number(axis->second_bound) << ", value callback "
                               << r.at(reinterpret_cast<void*>(axis->value_callback)) << "\n";
    }
    if (e->failure_list) {
        auto& f = r.line(indent + 1) << "failure list:";
        for (FailureRecord* rec = e->failure_list; rec->failure_key; ++rec)
            f << " key " << rec->failure_key << " action " << rec->failure_action << ";";
        f << "\n";
    }
}

// Loads the gauge, prints its records, runs one install, update, draw and
// kill. Returns the faults found.
std::vector<std::string> check_gauge(const std::string& path, const std::string& gauge,
                                     std::ostream& out) {
    PanelHost h;
    try {
        h.load(path, gauge);
    } catch (const HostError& e) {
        if (e.code() != ExitCode::faulty_gauge)
            throw;
        return {e.what()};
    }
    Report r(out, reinterpret_cast<uintptr_t>(h.module()));
    const GaugeHeader& header = h.header();
    r.line(1) << "gauge \"" << gauge << "\": header at " << r.at(&header) << ", version "
              << header.header_version << ", host parameter " << hex(header.host_parameter)
              << ", picture " << h.gauge_width() << " x " << h.gauge_height() << "\n";
    r.line(2) << "element tree:\n";
    for (const TreeNode& node : h.records().tree)
        print_element(r, h, node.element, 3 + node.depth);
    std::vector<std::string> faults;
    try {
        h.start();
        const MouseRect* list = h.registered_mouse_rects();
        if (!list) {
            r.line(2) << "mouse areas: none\n";
        } else {
            r.line(2) << "mouse areas (list at " << r.at(list) << "):\n";
            for (const MouseRect* a : h.mouse().areas()) {
                r.line(3) << a->box_x << "," << a->box_y << " " << a->box_width << " x "
                          << a->box_height << ", cursor " << cursor_name(a->cursor) << ", events "
                          << mouse_events(a->mouse_flags) << ", callback "
                          << r.at(reinterpret_cast<void*>(a->callback)) << "\n";
                if (std::string past = beyond_picture(*a, h.gauge_width(), h.gauge_height());
                    !past.empty())
                    r.line(4) << "note: the area reaches " << past << " of the " << h.gauge_width()
                              << " x " << h.gauge_height()
                              << " picture; clicks there reach it all the same\n";
            }
        }
        h.run_frames(1);
        h.stop();
    } catch (const HostError& e) {
        if (e.code() != ExitCode::faulty_gauge)
            throw; // the faults themselves are in the host's list
    }
    for (const auto& f : h.faults())
        faults.push_back(f);
    std::map<std::string, int> services;
    for (const auto& rec : h.log().records())
        if (rec.kind == CallRecord::Kind::service || rec.kind == CallRecord::Kind::platform)
            ++services[rec.name];
    auto& calls = r.line(2) << "services and platform calls in one cycle:";
    for (const auto& [name, count] : services)
        calls << " " << name << " x" << count;
    calls << "\n";
    return faults;
}

} // namespace

int check_module(const std::string& path, std::ostream& out) {
    PeFile pe = read_pe_file(path);
    require_32_bit_dll(pe);
    out << "module " << path << ": " << pe.file_size << " bytes, sections";
    for (const auto& s : pe.sections)
        out << " " << s.name;
    out << "\n";
    for (const auto& note : pe.notes())
        out << "  note: " << note << "\n";
    out << "exports:\n";
    for (const auto& e : pe.exports)
        out << "  " << (e.name.empty() ? "(no name)" : e.name) << ", ordinal " << e.ordinal << ", "
            << (e.in_data_section ? "data" : "code") << " at rva " << hex(e.rva) << "\n";
    out << "imports:" << (pe.imports.empty() ? " none" : "") << "\n";
    for (const auto& i : pe.imports) {
        out << "  " << i.dll << ":";
        for (const auto& n : i.names) {
            out << " " << n;
            if (n.rfind('#', 0) == 0)
                if (std::string name = export_name_at(i.dll, std::stoul(n.substr(1)));
                    !name.empty())
                    out << " (" << name << ")";
        }
        out << "\n";
    }
    // A file the loader or the host would trip over is not loaded at all.
    std::vector<std::string> faults;
    for (const PeProblem& p : pe.problems)
        faults.push_back(p.describe());
    if (faults.empty())
        for (const std::string& import : unresolved_imports(pe))
            faults.push_back("the import " + import +
                             " does not resolve, so Windows would not load the module");
    for (size_t i = 0; i < faults.size(); ++i)
        count_worker_fault();
    std::vector<std::string> gauges;
    std::ostringstream resources;
    if (faults.empty()) {
        // One load for what the module holds; each gauge is then checked in a
        // host of its own.
        PanelHost probe;
        try {
            probe.load(path);
            gauges = probe.gauge_names();
            for (const auto& key : list_resources(probe.module())) {
                uint32_t size = 0;
                const uint8_t* bytes = resource_bytes(probe.module(), key, size);
                resources << "  " << resource_type_name(key.type) << " "
                          << (key.name.empty() ? std::to_string(key.id)
                                               : "\"" + printable(key.name) + "\"")
                          << ", language " << hex(key.language).replace(2, 4, "") << ", " << size
                          << " bytes";
                if (key.type == "WAVE" && bytes) {
                    resources << ": " << describe_wave(bytes, size);
                    if (auto verdict = sound_player_verdict(bytes, size); !verdict.words.empty())
                        resources << "; " << verdict.words;
                }
                resources << "\n";
            }
        } catch (const HostError& e) {
            if (e.code() != ExitCode::faulty_gauge)
                throw;
            faults.push_back(e.what());
            count_worker_fault();
        }
        out << "gauges: " << gauges.size() << "\n";
    }
    for (const auto& g : gauges)
        for (auto& f : check_gauge(path, g, out))
            faults.push_back("gauge \"" + g + "\": " + f);
    if (!gauges.empty())
        out << "resources:\n" << resources.str();
    for (const auto& f : faults)
        out << "FAULT: " << f << "\n";
    out << (faults.empty() ? "no fault found\n"
                           : std::to_string(faults.size()) + " fault(s) found\n");
    return faults.empty() ? 0 : 1;
}

} // namespace host
