#include "commands/module_report.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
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
    Report(std::ostream& out, const PanelHost& h)
        : out_(out), base_(reinterpret_cast<uintptr_t>(h.module())), image_(h.image()) {}
    // An address as an offset into the module, which stays the same wherever
    // Windows loads it.
    std::string at(const void* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        std::ostringstream s;
        s << "+0x" << std::hex << std::setw(4) << std::setfill('0') << a - base_;
        return s.str();
    }
    // A routine, by its name in the module's symbol map when it has one:
    // "holdlamp::holding_click (+0x1020)".
    std::string code(const void* p) const {
        std::string routine = image_.routine_at(p);
        return routine.empty() ? at(p) : routine + " (" + at(p) + ")";
    }
    std::ostream& line(int indent) { return out_ << std::string(2 * indent, ' '); }

  private:
    std::ostream& out_;
    uintptr_t base_;
    const ModuleImage& image_;
};

// "2 rows below the bottom": how far a click area reaches past the picture.
std::string beyond_picture(const MouseRect& a, int width, int height) {
    std::string past;
    // Takes an overhang in pixels and adds words only when it is above zero, so a side the area
    // does not cross passes a zero or negative number and leaves no trace.
    auto add = [&](int64_t n, const char* unit, const char* where) {
        if (n > 0)
            past += (past.empty() ? "" : " and ") + std::to_string(n) + " " + unit +
                    (n == 1 ? "" : "s") + " " + where;
    };
    // For a picture 40 wide, an area at x -3 with width 50 gives 3 columns on the left and -3 + 50
    // - 40 = 7 on the right, joined by "and". The values are widened before the negation and the
    // sums, so extreme coordinates in a module's record cannot overflow.
    add(-int64_t(a.box_x), "column", "left of the left edge");
    add(-int64_t(a.box_y), "row", "above the top");
    add(int64_t(a.box_x) + a.box_width - width, "column", "right of the right edge");
    add(int64_t(a.box_y) + a.box_height - height, "row", "below the bottom");
    return past;
}

// Stream formatting drops trailing zeros, so 0.5 prints as 0.5 where std::to_string would give
// 0.500000. It also copes with the non-finite values that findings_of reports.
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
                           << r.code(reinterpret_cast<void*>(icon->value_callback)) << "\n";
    } else if (e->element_type == element_moving_image) {
        auto* moving = reinterpret_cast<MovingImageElement*>(e);
        for (auto [name, axis] : {std::pair{"x", &moving->x_axis}, {"y", &moving->y_axis}})
            r.line(indent + 1) << name << " axis: variable " << axis->variable.variable_id
                               << ", bounds " << number(axis->first_bound) << " to "
                               << number(axis->second_bound) << ", value callback "
                               << r.code(reinterpret_cast<void*>(axis->value_callback)) << "\n";
    }
    if (e->failure_list) {
        auto& f = r.line(indent + 1) << "failure list:";
        for (FailureRecord* rec = e->failure_list; rec->failure_key; ++rec)
            f << " key " << rec->failure_key << " action " << rec->failure_action << ";";
        f << "\n";
    }
}

// A click area may overhang its picture by a little (the simulator takes
// clicks there all the same); past a quarter of the picture's side it takes
// clicks meant for the gauges beside it on a panel.
bool reaches_far_past(const MouseRect& a, int width, int height) {
    // The larger of the two overhangs counts, not their sum. An area wholly inside gives values of
    // zero or less and so cannot pass the test below.
    int64_t columns = std::max(-int64_t(a.box_x), int64_t(a.box_x) + a.box_width - width);
    int64_t rows = std::max(-int64_t(a.box_y), int64_t(a.box_y) + a.box_height - height);
    // Multiplying by 4 avoids a rounded division. On a picture 100 wide, 25 columns give 100 >
    // 100, which is false, and 26 give 104, which is true: exactly a quarter is still allowed.
    return columns * 4 > width || rows * 4 > height;
}

// A static image or a look of an icon that has less than half of its
// pixels on the picture: drawn mostly where nobody sees it. A moving image
// is larger than its picture by design and slides across it.
std::vector<std::string> placement_findings(const Report& r, PanelHost& h) {
    std::vector<std::string> findings;
    const int64_t width = h.gauge_width(), height = h.gauge_height();
    for (const TreeNode& node : h.records().tree) {
        const ElementHeader* e = node.element;
        if (e->element_type == element_moving_image)
            continue;
        uint32_t looks = 1;
        if (e->element_type == element_icon)
            looks = reinterpret_cast<const IconElement*>(e)->image_count;
        for (uint32_t i = 0; i < looks; ++i) {
            uint32_t id = e->element_type == element_icon ? icon_image_resource(e->resource_id, i)
                                                          : e->resource_id;
            const Bitmap& bmp = h.bitmap(id);
            int64_t x0 = std::max<int64_t>(e->position_x, 0),
                    y0 = std::max<int64_t>(e->position_y, 0);
            int64_t x1 = std::min<int64_t>(int64_t(e->position_x) + bmp.width, width),
                    y1 = std::min<int64_t>(int64_t(e->position_y) + bmp.height, height);
            int64_t on = std::max<int64_t>(x1 - x0, 0) * std::max<int64_t>(y1 - y0, 0);
            int64_t all = int64_t(bmp.width) * bmp.height;
            if (on * 2 >= all)
                continue;
            findings.push_back(std::string(element_kind(e->element_type)) + " at " + r.at(e) +
                               ": bitmap " + std::to_string(id) + " (" + std::to_string(bmp.width) +
                               " x " + std::to_string(bmp.height) + ") at " +
                               std::to_string(e->position_x) + "," + std::to_string(e->position_y) +
                               " lies mostly outside the " + std::to_string(width) + " x " +
                               std::to_string(height) + " picture (" + std::to_string(on) +
                               " of its " + std::to_string(all) + " pixels on it)");
            break;
        }
    }
    return findings;
}

// The faults the host recorded, and each value callback that answered with
// no number, prefixed by what was being done.
std::vector<std::string> findings_of(const Report& r, const PanelHost& h,
                                     const std::string& during) {
    // To be called after the cycle, while the host still lives: it reads the lists the run filled,
    // and the elements named there are looked at again for their kind and offset.
    std::vector<std::string> findings;
    for (const auto& f : h.faults())
        findings.push_back(during + f);
    for (const NonFiniteValue& v : h.non_finite_values())
        findings.push_back(during + "the " + v.callback + " of the " +
                           element_kind(v.element->element_type) + " at " + r.at(v.element) +
                           " returned " + number(v.value) + ", not a number the picture can use");
    return findings;
}

// Runs the module's calls in `cycle`; a fault ends them, and is in the
// host's list.
template <typename Cycle> void run_until_fault(Cycle cycle) {
    // Only the faulty_gauge code is swallowed. Bad input or trouble in the host itself is no
    // finding about the gauge and goes on to the caller. The steps of the cycle after the throwing
    // one are skipped, h.stop included.
    try {
        cycle();
    } catch (const HostError& e) {
        if (e.code() != ExitCode::faulty_gauge)
            throw;
    }
}

// A click in the middle of one area, from a fresh start of the gauge as
// the simulator's panel would have it, then a frame to show what it did.
std::vector<std::string> check_click(const std::string& path, const std::string& gauge,
                                     const MouseRect& area, std::ostream& out) {
    int x = area.box_x + (area.box_width - 1) / 2, y = area.box_y + (area.box_height - 1) / 2;
    std::string point = std::to_string(x) + "," + std::to_string(y);
    PanelHost h;
    h.silence_direct_sound(true);
    h.load(path, gauge);
    Report r(out, h);
    run_until_fault([&] {
        h.start();
        std::optional<int32_t> result = h.click(x, y);
        auto& line = r.line(3) << "at " << point << ": ";
        if (result)
            line << "callback " << r.code(reinterpret_cast<void*>(area.callback)) << " returned "
                 << *result << "\n";
        else
            line << "another area lies over it\n";
        h.run_frames(1);
        h.stop();
    });
    return findings_of(r, h, "a click at " + point + ": ");
}

// What the first cycle of a gauge found, and the areas it can be clicked in.
struct FirstCycle {
    std::vector<std::string> faults;
    bool ran = false; // without a fault of the host's
    std::vector<MouseRect> areas;
    std::set<std::string> names; // the named variables it looked up
};

// Loads the gauge, prints its records, runs one install, update, draw and
// kill.
FirstCycle check_first_cycle(const std::string& path, const std::string& gauge, std::ostream& out) {
    PanelHost h;
    try {
        h.load(path, gauge);
    } catch (const HostError& e) {
        if (e.code() != ExitCode::faulty_gauge)
            throw;
        return {{e.what()}, false, {}, {}};
    }
    Report r(out, h);
    const GaugeHeader& header = h.header();
    r.line(1) << "gauge \"" << gauge << "\": header at " << r.at(&header) << ", version "
              << header.header_version << ", host parameter " << hex(header.host_parameter)
              << ", picture " << h.gauge_width() << " x " << h.gauge_height() << "\n";
    r.line(2) << "element tree:\n";
    for (const TreeNode& node : h.records().tree)
        print_element(r, h, node.element, 3 + node.depth);
    std::vector<std::string> faults = placement_findings(r, h);
    std::vector<MouseRect> areas;
    run_until_fault([&] {
        h.start();
        const MouseRect* list = h.registered_mouse_rects();
        if (!list) {
            r.line(2) << "mouse areas: none\n";
        } else {
            r.line(2) << "mouse areas (list at " << r.at(list) << "):\n";
            for (const MouseRect* a : h.mouse().areas()) {
                areas.push_back(*a);
                r.line(3) << a->box_x << "," << a->box_y << " " << a->box_width << " x "
                          << a->box_height << ", cursor " << cursor_name(a->cursor) << ", events "
                          << mouse_events(a->mouse_flags) << ", callback "
                          << r.code(reinterpret_cast<void*>(a->callback)) << "\n";
                std::string past = beyond_picture(*a, h.gauge_width(), h.gauge_height());
                if (past.empty())
                    continue;
                std::string reach = "the area " + std::to_string(a->box_x) + "," +
                                    std::to_string(a->box_y) + " " + std::to_string(a->box_width) +
                                    " x " + std::to_string(a->box_height) + " reaches " + past +
                                    " of the " + std::to_string(h.gauge_width()) + " x " +
                                    std::to_string(h.gauge_height()) + " picture";
                if (reaches_far_past(*a, h.gauge_width(), h.gauge_height()))
                    faults.push_back(reach + ", where it takes clicks meant for the gauges "
                                             "beside it on a panel");
                else
                    r.line(4) << "note: " << reach << "; clicks there reach it all the same\n";
            }
        }
        h.run_frames(1);
        h.stop();
    });
    bool cycle_ran = h.faults().empty();
    for (auto& f : findings_of(r, h, ""))
        faults.push_back(std::move(f));
    std::map<std::string, int> services;
    for (const auto& rec : h.log().records())
        if (rec.kind == CallRecord::Kind::service || rec.kind == CallRecord::Kind::platform)
            ++services[rec.name];
    auto& calls = r.line(2) << "services and platform calls in one cycle:";
    for (const auto& [name, count] : services)
        calls << " " << name << " x" << count;
    calls << "\n";
    return {std::move(faults), cycle_ran, std::move(areas), h.names_looked_up()};
}

// The first cycle, then a click in each area. A module is loaded once in a
// process, so each click's host comes after the last one has gone.
std::vector<std::string> check_gauge(const std::string& path, const std::string& gauge,
                                     const ExerciseOptions& exercise, std::ostream& out) {
    FirstCycle first = check_first_cycle(path, gauge, out);
    // A gauge that faulted in its first cycle would fault again before the
    // click, and say nothing new.
    if (!first.ran)
        return first.faults;
    if (!first.areas.empty()) {
        out << "    clicks, each in the middle of an area from a fresh start, silenced:\n";
        for (const MouseRect& a : first.areas)
            for (auto& f : check_click(path, gauge, a, out))
                first.faults.push_back(std::move(f));
    }
    FaultsOf faults_of = [](const PanelHost& h) {
        std::ostringstream unused;
        return findings_of(Report(unused, h), h, "");
    };
    for (auto& f : exercise_gauge(path, gauge, {first.areas, first.names, first.faults}, faults_of,
                                  exercise, out))
        first.faults.push_back(std::move(f));
    return first.faults;
}

} // namespace

int check_module(const std::string& path, const ExerciseOptions& exercise, std::ostream& out) {
    PeFile pe = read_pe_file(path);
    require_32_bit_dll(pe);
    out << "module " << path << ": " << pe.file_size << " bytes, sections";
    for (const auto& s : pe.sections)
        out << " " << s.name;
    out << "\n";
    std::vector<std::string> notes = pe.notes();
    if (pe.directory_count == IMAGE_NUMBEROF_DIRECTORY_ENTRIES &&
        pe.optional_header_size == sizeof(IMAGE_OPTIONAL_HEADER32))
        out << "  headers: the standard layout, 16 data directories, " << pe.size_of_headers
            << " bytes of headers"
            << (pe.file_size == pe.content_floor() ? ", each section rounded to 512 and no more"
                                                   : "")
            << "\n";
    for (const auto& note : notes)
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
        for (auto& f : check_gauge(path, g, exercise, out))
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
