// make bench: what each gauge's calls cost, side by side in one run with the
// least they could cost (the floors of floor_gauge.cpp, or DirectSound called
// directly), as ratios of medians over rounds; and each module's file size
// against its floor. Prints a table and writes it as JSON.
//
//   bench.exe GAUGE_DIR FLOOR_MODULE JSON_FILE LABEL [--clicks-only]
#include <windows.h>

#include <dsound.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../harness_guard.h"
#include "framework/elements.h"
#include "framework/mouse_rects.h"
#include "live/live_view.h"
#include "module/pe_file.h"
#include "world/simulated_world.h"

namespace {

// ---- The panel services of the bench: as little as a simulator could do ----

uint32_t image_record[8];
// The cells start as a holding pattern in progress with no toggle pending. lookup_service hands
// out pointers into this map; std::map nodes do not move, so a pointer a gauge has kept stays
// valid as long as its entry is not erased.
std::map<std::string, uint32_t> named_cells = {{"TARVELLO_FLY_HOLDING", 3},
                                               {"TARVELLO_FLY_HOLDING_POSSIBLE", 1},
                                               {"TARVELLO_FLY_HOLDING_TOGGLE", 0}};

// An empty body leaves only the call itself in the timings. The signature still has to match the
// table's: under stdcall the callee pops its arguments, so a wrong parameter list would unbalance
// the caller's stack.
void __stdcall element_service(ElementHeader*) {}
void __stdcall element_value_service(ElementHeader*, uint32_t) {}
// Gives the root an image so that it does not look uninstalled to the gauge. The cast is
// unchecked: a module loaded here must have a static image as its root element.
void __stdcall install_service(ElementHeader* root, uint32_t) {
    reinterpret_cast<StaticImageElement*>(root)->image_reference = image_record;
}
void __stdcall install_mouse_service(MouseRect*, GaugeHeader*, uint32_t*) {}
void __stdcall mouse_service(MouseRect*, GaugeHeader*) {}
void __stdcall toggle_service(uint32_t) {}
// Looks the name up afresh at each call and writes the result into the caller's variable. An
// unknown name writes null, so a pointer from an earlier lookup is not left behind.
void __stdcall lookup_service(ModuleVariable* variable, const char* name) {
    auto it = named_cells.find(name);
    variable->value_pointer = it == named_cells.end() ? nullptr : &it->second;
}

// The table is zeroed first, so a service not assigned here is a null pointer, and a gauge that
// calls it would crash.
PanelServices services() {
    PanelServices s{};
    s.query_element_list = element_service;
    s.install_element_list = install_service;
    s.initialize_element_list = element_service;
    s.update_element_list = element_service;
    s.generate_element_list = element_value_service;
    s.plot_element_list = element_service;
    s.kill_element_list = element_service;
    s.install_mouse_rects = install_mouse_service;
    s.register_mouse_rects = mouse_service;
    s.unregister_mouse_rects = mouse_service;
    s.toggle_panel_window = toggle_service;
    s.lookup_named_variable = lookup_service;
    return s;
}
// Modules keep the address of this one table, so it has static lifetime. It is not const because
// main() swaps register_mouse_rects before a gauge is loaded.
PanelServices table = services();

// ---- Timing ----

double now_ns() {
    // Queried once, on the first call; the counter's frequency does not change while the system
    // runs.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // The multiplication is done in double because ticks times 1e9 could overflow 64-bit integers.
    // At a frequency of 10,000,000, 25 ticks give 25 * 1e9 / 1e7 = 2500 ns.
    return double(t.QuadPart) * 1e9 / double(frequency.QuadPart);
}

// Reads the clock only around the whole loop, so its cost and its resolution are spread over the
// calls. The loop and the std::function dispatch are counted too, alike for a call and its floor.
// `calls` must be above zero.
double time_per_call(const std::function<void()>& call, int calls) {
    double start = now_ns();
    for (int i = 0; i < calls; ++i)
        call();
    return (now_ns() - start) / calls;
}

// Several places fill a Row by position, so a new or moved member must keep that order or those
// initializers change meaning. A member added at the end, as `measured` is, leaves them valid.
struct Row {
    std::string section, name, unit;
    double value = 0;
    std::string floor;
    // A ratio_high of 0 means there were no rounds, and report() then leaves the spread column
    // blank.
    double floor_value = 0, ratio = 0, ratio_low = 0, ratio_high = 0;
    double target = 0; // 0: reported, no target
    bool met = true;
    std::string note;
    // A row that could not be measured here is never met, nor missed.
    bool measured = true;
};

// Results in the order they were measured, which is also the order report() prints and writes
// them.
std::vector<Row> rows;
// Odd, so that the median is a round that was really measured: index 21 / 2 = 10, the eleventh of
// the sorted values.
constexpr int rounds = 21;

// Takes a copy, since sorting the caller's vector would break the pairing of its entries by round.
// The vector must not be empty; with an even count this returns the upper of the two middle
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two are timed in turn within each round, so that both see the same
// machine; the ratio is the median of the rounds' ratios.
void compare(const std::string& section, const std::string& name, const std::function<void()>& call,
             const std::string& floor_name, const std::function<void()>& floor, int calls,
             double target) {
    std::vector<double> a, b, r;
    // The added 1 keeps the warm-up from being empty when `calls` is below 10: 2000 calls warm up
    // with 201, 5 calls with 1.
    time_per_call(call, calls / 10 + 1); // warm up
    time_per_call(floor, calls / 10 + 1);
    for (int i = 0; i < rounds; ++i) {
        a.push_back(time_per_call(call, calls));
        b.push_back(time_per_call(floor, calls));
        // Paired by round, so this can differ from the ratio of the two medians: costs 10, 20, 30
        // against floors 10, 10, 30 have medians 20 and 10, a ratio of 2, but round ratios 1, 2,
        // 1, whose median is 1.
        r.push_back(a.back() / b.back());
    }
    Row row{section,
            name,
            "ns",
            median(a),
            floor_name,
            median(b),
            median(r),
            *std::min_element(r.begin(), r.end()),
            *std::max_element(r.begin(), r.end()),
            target,
            true,
            ""};
    // A target of 0 can't be missed. Otherwise a ratio exactly on the target still meets it.
    row.met = target == 0 || row.ratio <= target;
    rows.push_back(row);
}

// ---- panelhost run ----

// The live window's frame (the gauges' frames, the view composed, the
// status drawn) against the same gauges' frames as render drives them, on
// the sample panel. The blit to the screen is the X server's, not timed.
void live_frames(const std::string& dir, const std::string& sample_cfg) {
    // Declared before the view, which is built on it, so that it is destroyed after the view.
    host::SimulatedWorld world;
    host::LiveSource source;
    source.config = sample_cfg;
    source.window = 0;
    source.gauges_dir = dir;
    host::LiveView view(source, world, host::LiveOptions{}, false);
    // Both sides drive the same view object. The target is 0 because the verdict comes from the
    // share of a core worked out below, not from the ratio.
    compare(
        "panelhost run", "frame, sample panel", [&] { view.frame(); },
        "render's frames of its gauges", [&] { view.panel()->run_frames(1); }, 200, 0);
    // Refers to the row compare() has just pushed. The reference is good only until the next
    // push_back, which may move the vector's contents.
    Row& row = rows.back();
    // The fraction of each second spent on 18 frames: a frame of 500,000 ns gives 500000 * 18 /
    // 1e9 = 0.009, or 0.9 % of a core. The limit of 0.01 is reached at about 555,556 ns.
    double share = row.value * 18.0 / 1e9;
    // Replaces the verdict from compare(). row.target stays 0, so the table's target column is
    // blank and the note states the target instead.
    row.met = share <= 0.01;
    char note[160];
    std::snprintf(note, sizeof note,
                  "at 18 frames a second %.1f %% of one core (target: under 1 %%); 3 gauges, "
                  "a %d x %d view",
                  100.0 * share, view.width(), view.height());
    row.note = note;
}

// ---- panelhost's commands, as processes ----

[[noreturn]] void fail(const std::string& what);

// A program run to its end, its output to NUL; nanoseconds.
double run_process(const std::string& exe, const std::vector<std::string>& args) {
    // Each argument is only wrapped in quotes, with no escaping, so an argument must not contain a
    // quote or end in a backslash, or the child would split the line differently.
    std::string line = "\"" + exe + "\"";
    for (const std::string& a : args)
        line += " \"" + a + "\"";
    // The child can use the NUL handle only if it is inheritable and CreateProcessA is told to
    // inherit handles; both are set here.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION p{};
    // The clock starts before the process is created and stops once it has ended, so loading and
    // teardown are part of the figure.
    double start = now_ns();
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &p))
        fail("cannot start " + exe);
    WaitForSingleObject(p.hProcess, INFINITE);
    double took = now_ns() - start;
    // Preset to a failure, so that an exit code that could not be read is not taken for success.
    DWORD exit_code = 1;
    GetExitCodeProcess(p.hProcess, &exit_code);
    // A run that failed early would time a start-up cut short.
    if (exit_code != 0)
        fail(line + " ended with exit code " + std::to_string(exit_code));
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
    CloseHandle(nul);
    return took;
}

// module_imports does three jobs in commands(): it is the floor program's argument list, it picks
// the wording of the floor, and when not empty it asks for a second comparison against the bare
// floor.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    // What the worker's module makes it load, which the floor's child loads
    // too: the switch imports USER32 and DSOUND, whose start-up under Wine
    // (its fonts, its desktop) no command can avoid once it loads the switch.
    std::vector<std::string> module_imports;
};

// Entries at the same index come from the same round, and ratio[i] is command[i] / floor[i].
struct Timed {
    std::vector<double> command, floor, ratio;
};

Timed time_against(const std::string& panelhost, const std::string& floor, const CommandCase& c,
                   const std::vector<std::string>& floor_args) {
    // An untimed run first, so that files read for the first time do not weigh on round one. One
    // call of this function therefore starts 1 + 2 * 21 = 43 processes.
    run_process(panelhost, c.args);
    Timed t;
    for (int i = 0; i < rounds; ++i) {
        t.command.push_back(run_process(panelhost, c.args));
        t.floor.push_back(run_process(floor, floor_args));
        t.ratio.push_back(t.command.back() / t.floor.back());
    }
    return t;
}

// Each command against the self-starting floor program, timed in turn in
// each round as compare() does, both started by this Windows program: for
// the record, with no target (a user meets a command through the Linux
// launcher, whose rows carry the targets, or from a Windows shell).
void commands(const std::string& panelhost, const std::string& floor, const std::string& dir,
              const std::string& sample_cfg) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempPathA returns a path that ends in a backslash, so no separator is added.
    std::string work = std::string(temp) + "panelhost-bench";
    // The result is not checked: a directory left by an earlier run is used again.
    CreateDirectoryA(work.c_str(), nullptr);
    const std::vector<std::string> switch_imports = {"user32.dll", "dsound.dll"};
    // Paths are built from `dir` with forward slashes, which Windows accepts. The cases that load
    // the switch carry its imports; the others are compared with the bare floor alone.
    const CommandCase cases[] = {
        {"check", {"check", dir + "/climbtape.gau"}, {}},
        {"render", {"render", dir + "/holdlamp.gau", "--out", work + "/render.png"}, {}},
        {"panel (sample)",
         {"panel", sample_cfg, "--window", "0", "--gauges", dir, "--out", work + "/panel.png"},
         switch_imports},
        {"trace", {"trace", dir + "/climbtape.gau"}, {}},
        {"sounds", {"sounds", dir + "/viewtoggle.gau", "--out", work + "/sounds"}, switch_imports},
        {"preview (tape)",
         {"preview", dir + "/climbtape.gau", "--quiet", "--out", work + "/preview"},
         {}},
    };
    run_process(floor, {}); // Wine's own start-up, once
    for (const CommandCase& c : cases) {
        Timed t = time_against(panelhost, floor, c, c.module_imports);
        // Built here and not by compare(), which times a call in a loop within this process; here
        // each sample is a whole process.
        Row row{"panelhost commands",
                c.name,
                "ns",
                median(t.command),
                c.module_imports.empty()
                    ? "a program that starts itself once"
                    : "a program that starts itself once, its child loading USER32 and DSOUND",
                median(t.floor),
                median(t.ratio),
                *std::min_element(t.ratio.begin(), t.ratio.end()),
                *std::max_element(t.ratio.begin(), t.ratio.end()),
                0,
                true,
                "launched by a Windows program (the launcher's row holds the target)"};
        // Times the command again, against a floor whose child loads nothing extra. Only that
        // ratio goes into the note; the row's own figures stay those against the matching floor.
        if (!c.module_imports.empty()) {
            Timed bare = time_against(panelhost, floor, c, {});
            char note[160];
            std::snprintf(note, sizeof note,
                          "the module imports USER32 and DSOUND; against the bare floor %.3f; "
                          "launched by a Windows program (the launcher's row holds the target)",
                          median(bare.ratio));
            row.note = note;
        }
        rows.push_back(row);
    }
}

// ---- The modules ----

MouseRect* registered_mouse_rects = nullptr;
// Keeps the list a gauge registers, so that load() can find its click callbacks. The pointer
// belongs to the module and dies with it.
void __stdcall register_service(MouseRect* first, GaugeHeader*) {
    registered_mouse_rects = first;
}

// Does not own its handle: the module stays loaded until FreeLibrary is called or the process
// ends. root() reads the cell at each call and needs a header that is not null.
struct Module {
    HMODULE handle = nullptr;
    GaugeHeader* header = nullptr;
    MouseRect* mouse_rects = nullptr;
    ElementHeader* root() const { return *header->root_cell; }
};

// Ends the process at once. report() runs last, so the rows measured before a failure are neither
// printed nor written.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// Brings a gauge to the state the timings need: loaded, given the service table, installed and
// initialized, in that order. Only the module's first gauge header is used.
Module load(const std::string& path) {
    Module m;
    m.handle = LoadLibraryA(path.c_str());
    if (!m.handle)
        fail("cannot load " + path);
    auto* imports = reinterpret_cast<ImportEntry*>(GetProcAddress(m.handle, "ImportTable"));
    auto* linkage = reinterpret_cast<ModuleLinkage*>(GetProcAddress(m.handle, "Linkage"));
    if (!imports || !linkage)
        fail(path + " is not a gauge module");
    // Must come before gauge_install, because the gauge reaches the panel services through this
    // entry. The floor module is given the same table, so both sides call the same services.
    imports[0].table = &table;
    m.header = linkage->gauge_headers[0];
    if (m.header) {
        // Cleared first, so that a gauge that registers no mouse rectangles gets null and not the
        // list of the module loaded before it.
        registered_mouse_rects = nullptr;
        m.header->gauge_install(0);
        m.header->gauge_initialize();
        m.mouse_rects = registered_mouse_rects;
    }
    return m;
}

// T is not checked against the export. The number after @ in a stdcall name is the bytes of
// arguments on 32-bit x86, which helps to match them: floor_generate@4 takes one uint32_t,
// floor_click@8 two 4-byte arguments.
template <class T> T routine(HMODULE module, const char* name) {
    auto* p = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (!p)
        fail(std::string("no routine ") + name);
    return reinterpret_cast<T>(p);
}

// Writes to a volatile cannot be dropped, so the results of the timed callbacks count as used.
volatile double value_sink;
volatile int32_t click_sink;
// Set by main() before the first routine() call that names it.
HMODULE floor_module;

void per_frame(const std::string& gauge, const Module& m, double update_target) {
    auto floor_update = routine<void(__stdcall*)()>(floor_module, "floor_update@0");
    auto floor_generate = routine<void(__stdcall*)(uint32_t)>(floor_module, "floor_generate@4");
    auto floor_draw = routine<void(__stdcall*)()>(floor_module, "floor_draw@0");
    // Repeated for each gauge, before any timing, so that the floor works with this gauge's root
    // and not the previous one's.
    routine<void(__stdcall*)(ElementHeader*)>(floor_module, "floor_set_root@4")(m.root());
    GaugeHeader* h = m.header;
    compare(
        gauge, "gauge_update", [h] { h->gauge_update(); }, "one update_element_list call",
        [=] { floor_update(); }, 2000000, update_target);
    // The same argument goes to both sides. A target of 1.1 allows the gauge 10 % over the bare
    // service call.
    compare(
        gauge, "gauge_generate", [h] { h->gauge_generate(7); }, "one generate_element_list call",
        [=] { floor_generate(7); }, 2000000, 1.1);
    compare(
        gauge, "gauge_draw", [h] { h->gauge_draw(); }, "one plot_element_list call",
        [=] { floor_draw(); }, 2000000, 1.1);
}

// For the record only: the target of 0 means these rows cannot be missed. The floor receives the
// same variable pointer as the callback.
void value_callback(const std::string& gauge, const std::string& name, ValueCallback callback,
                    ModuleVariable* variable) {
    auto floor_value = routine<ValueCallback>(floor_module, "floor_value@4");
    compare(
        gauge, name, [=] { value_sink = callback(variable); }, "stdcall returning a constant",
        [=] { value_sink = floor_value(variable); }, 2000000, 0);
}

using DirectSoundCreateRoutine = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// window_switch_click after its first play, against SetCurrentPosition and
// Play on a buffer of the bench's own and one toggle_panel_window call.
void window_clicks(const std::string& dir, const std::string& label) {
    std::string section = "viewtoggle, " + label;
    Module m = load(dir + "/viewtoggle.gau");
    // Takes the second rectangle of the registered list, so the switch must register at least two.
    MouseCallback click = m.mouse_rects[1].callback;
    double start = now_ns();
    // Timed alone and before the comparison, because this cost arises once; inside compare() the
    // warm-up would swallow it.
    click_sink = click(nullptr, mouse_flags_child);
    rows.push_back({section, "first window_switch_click", "ns", now_ns() - start, "", 0, 0, 0, 0, 0,
                    true, "creates the device and the buffer; one call"});

    // Only finds a dsound.dll already in the process, which the switch's import has loaded by now,
    // so load() must come first. The function is looked up by ordinal 1, not by name.
    auto create = reinterpret_cast<DirectSoundCreateRoutine>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("dsound.dll"), MAKEINTRESOURCEA(1))));
    IDirectSound* device = nullptr;
    if (!create || create(nullptr, &device, nullptr) != 0) {
        // The final false sets `measured`, which report() tests before `met`, so the row reads NOT
        // MEASURED and not MISSED.
        rows.push_back({section, "window_switch_click", "ns", 0, "", 0, 0, 0, 0, 1.1, false,
                        "no DirectSound device here", false});
        return;
    }
    device->SetCooperativeLevel(GetForegroundWindow(), DSSCL_NORMAL);
    // Two channels of 8 bits make a block of 2 bytes, and 22050 blocks a second make 44100 bytes a
    // second. The 628 bytes asked for below are 314 blocks, about 14 ms of sound.
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
    DSBUFFERDESC description = {};
    description.dwSize = 20;
    description.dwFlags = 0x100E2;
    description.dwBufferBytes = 628;
    description.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (device->CreateSoundBuffer(&description, &buffer, nullptr) < 0)
        fail("cannot create the floor's sound buffer");
    compare(
        section, "window_switch_click", [=] { click_sink = click(nullptr, mouse_flags_child); },
        "SetCurrentPosition, Play, one toggle call",
        [=] {
            // Play on a buffer that is still playing does not restart it, so the position is set
            // back first.
            buffer->SetCurrentPosition(0);
            buffer->Play(0, 0, 0);
            table.toggle_panel_window(41);
        },
        2000, 1.1);
}

void file_size(const std::string& gauge, const std::string& path) {
    std::optional<host::PeFile> pe;
    try {
        pe = host::read_pe_file(path);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    uint64_t floor = pe->content_floor();
    // Stays 0 for a module without a .rsrc section, whose budget is then the flat 4096 bytes.
    uint32_t resources = 0;
    std::string sections;
    for (const auto& s : pe->sections) {
        sections += (sections.empty() ? "" : " ") + s.name;
        if (s.name == ".rsrc")
            resources = s.virtual_size;
    }
    // Resources of 10,000 bytes give 12,500 + 4,096 = 16,596 bytes.
    double budget = 1.25 * resources + 4096;
    // Code with its read-only data, the writable data (records, export
    // directory, imports, zero-filled data), resources, relocations.
    const std::set<std::string> needed = {".text", ".data", ".rsrc", ".reloc"};
    std::string unneeded;
    for (const auto& s : pe->sections)
        if (!needed.count(s.name))
            unneeded += " " + s.name;
    Row row;
    row.section = gauge;
    row.name = "file size";
    row.unit = "bytes";
    row.value = double(pe->file_size);
    row.floor = "512 bytes of headers and each section's content, 512-aligned";
    row.floor_value = double(floor);
    row.ratio = double(pe->file_size) / floor;
    // Two conditions, both required: one section outside the needed set misses the target even
    // when the file is within budget. The ratio plays no part in the verdict.
    row.met = pe->file_size <= budget && unneeded.empty();
    row.note = "sections " + sections + (unneeded.empty() ? "" : "; not needed:" + unneeded) +
               "; resources " + std::to_string(resources) +
               " bytes; budget 1.25 x resources + 4 KiB = " + std::to_string(int(budget));
    rows.push_back(row);
}

// Escapes quotes and backslashes, so that a\b becomes a\\b. Control characters pass through as
// they are, so the text must hold none.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

void report(const std::string& json_path, const std::string& label) {
    std::printf("%-22s %-26s %12s %12s %8s %15s %7s  %s\n", "gauge", "call", "cost", "floor",
                "ratio", "spread", "target", "");
    for (const auto& r : rows) {
        // Empty unless filled below, so a row without rounds or without a target shows blank
        // columns and not zeros.
        char spread[32] = "", target[16] = "";
        if (r.ratio_high > 0)
            std::snprintf(spread, sizeof spread, "%.2f..%.2f", r.ratio_low, r.ratio_high);
        if (r.target > 0)
            std::snprintf(target, sizeof target, "%.2f", r.target);
        std::printf("%-22s %-26s %9.1f %-2s %9.1f %-2s %8.3f %15s %7s  %s%s\n", r.section.c_str(),
                    r.name.c_str(), r.value, r.unit == "ns" ? "ns" : "B", r.floor_value,
                    r.unit == "ns" ? "ns" : "B", r.ratio, spread, target,
                    !r.measured ? "NOT MEASURED "
                    : r.met     ? ""
                                : "MISSED ",
                    r.note.c_str());
    }
    // Numbers go out with the stream's default of six significant digits: 1234567 is written as
    // 1.23457e+06, which JSON accepts.
    std::ofstream out(json_path);
    out << "{\"label\": " << json_string(label) << ", \"rounds\": " << rounds << ", \"rows\": [\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        out << "  {\"gauge\": " << json_string(r.section) << ", \"call\": " << json_string(r.name)
            << ", \"unit\": " << json_string(r.unit) << ", \"value\": " << r.value
            << ", \"floor\": " << json_string(r.floor) << ", \"floor_value\": " << r.floor_value
            << ", \"ratio\": " << r.ratio << ", \"ratio_low\": " << r.ratio_low
            << ", \"ratio_high\": " << r.ratio_high << ", \"target\": " << r.target
            << ", \"met\": " << (r.met ? "true" : "false")
            << ", \"measured\": " << (r.measured ? "true" : "false")
            << ", \"note\": " << json_string(r.note) << "}" << (i + 1 < rows.size() ? "," : "")
            << "\n";
    }
    out << "]}\n";
}

} // namespace

int main(int argc, char** argv) {
    test::guard_harness("bench", "rows");
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench GAUGE_DIR FLOOR_MODULE JSON_FILE LABEL [--clicks-only | "
                             "--all SAMPLE_PANEL_CFG]\n");
        return 2;
    }
    std::string dir = argv[1], label = argv[4];
    // The fifth argument is compared with this one word only. What else runs depends on the count:
    // a sixth argument adds the live view, and a seventh and eighth, panelhost and its floor
    // program, add the commands.
    bool clicks_only = argc > 5 && std::string(argv[5]) == "--clicks-only";
    // Must precede the first load(), which reads the list that register_service stores.
    table.register_mouse_rects = register_service;
    // One core, high priority: fewer interruptions in the few nanoseconds timed.
    SetThreadAffinityMask(GetCurrentThread(), 1);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    floor_module = LoadLibraryA(argv[2]);
    if (!floor_module)
        fail(std::string("cannot load ") + argv[2]);
    // Loaded without load(), since only its import table and its exported routines are used here,
    // not a gauge header.
    reinterpret_cast<ImportEntry*>(GetProcAddress(floor_module, "ImportTable"))[0].table = &table;

    if (!clicks_only) {
        // First: each module is loaded once in a process, and the live
        // view's hosts free theirs when it ends.
        if (argc > 6)
            live_frames(dir, argv[6]);
        if (argc > 8)
            commands(argv[7], argv[8], dir, argv[6]);
        Module tape = load(dir + "/climbtape.gau");
        per_frame("climbtape", tape, 1.1);
        // The cast relies on the module's layout: the moving image must be the root's first child.
        auto* moving = reinterpret_cast<MovingImageElement*>(tape.root()->child_list[0]);
        // A fixed input, so that tape_y_value and its floor do the same arithmetic on the same
        // number in each round.
        moving->y_axis.variable.value = 1000.0;
        auto floor_tape_y = routine<ValueCallback>(floor_module, "floor_tape_y@4");
        ValueCallback tape_y = moving->y_axis.value_callback;
        ModuleVariable* speed = &moving->y_axis.variable;
        compare(
            "climbtape", "tape_y_value", [=] { value_sink = tape_y(speed); },
            "the same arithmetic by hand", [=] { value_sink = floor_tape_y(speed); }, 2000000, 1.5);
        value_callback("climbtape", "tape_x_value", moving->x_axis.value_callback,
                       &moving->x_axis.variable);

        Module lamp = load(dir + "/holdlamp.gau");
        lamp.header->gauge_update(); // resolves the status
        lamp.header->gauge_update();
        per_frame("holdlamp", lamp, 1.3);
        auto* icon = reinterpret_cast<IconElement*>(lamp.root()->child_list[0]);
        value_callback("holdlamp", "holding_icon_value", icon->value_callback, &icon->variable);
        MouseCallback holding_click = lamp.mouse_rects[1].callback;
        auto floor_click = routine<MouseCallback>(floor_module, "floor_click@8");
        compare(
            "holdlamp", "holding_click", [=] { click_sink = holding_click(nullptr, 0); },
            "two lookups, a read, a write", [=] { click_sink = floor_click(nullptr, 0); }, 500000,
            1.1);

        Module toggle = load(dir + "/viewtoggle.gau");
        per_frame("viewtoggle", toggle, 1.1);
        // Unloaded so that window_clicks() gets a fresh copy, whose first click still has the
        // device and the buffer to create.
        FreeLibrary(toggle.handle);

        for (const char* gauge : {"climbtape", "holdlamp", "viewtoggle"})
            file_size(gauge, dir + "/" + gauge + ".gau");
    }
    window_clicks(dir, label);
    report(argv[3], label);
    // Missed targets do not change the exit code; they show only in the table and in the JSON's
    // "met" field.
    return 0;
}
