// Soak: each gauge driven far past normal use in the panel host, the named
// variables changed and withdrawn at random between frames (seeded), the
// PanelServices table replaced now and then. The call counts must be exactly
// what the gauges' rules predict, no fault may be recorded, and the process's
// memory and handles at the end must equal those after the first second.
//
//   soak.exe GAUGE_DIR [--frames N] [--clicks N] [--aircraft-changes N] [--seed S]
//            [--gauge climbtape|holdlamp|viewtoggle]   that gauge's part alone
//   soak.exe GAUGE_DIR --aircraft-changes N --modules viewtoggle   (real DirectSound)
//   soak.exe GAUGE_DIR --sound-server-steps DIR   (driven by sound_server_faults.sh)
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../harness_guard.h"
#include "core/panel_host.h"

using host::PanelHost;

namespace {

struct Usage {
    size_t private_bytes;
    DWORD handles;
};

// Wine's GetProcessHandleCount answers 0; asking each handle value works on
// every Windows.
DWORD count_handles() {
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles)
        return handles;
    DWORD flags;
    for (uintptr_t value = 4; value < 65536; value += 4)
        handles += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    return handles;
}

// Counting the handles asks the wineserver about each value: `with_handles`
// false leaves it out (0) where only the memory is sampled.
Usage usage(bool with_handles = true) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    DWORD handles = with_handles ? count_handles() : 1;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) || !handles) {
        std::printf("soak: cannot read the process's memory and handles (error %lu)\n",
                    GetLastError());
        std::exit(1);
    }
    return {counters.PagefileUsage, with_handles ? handles : 0};
}

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok && failures++ < 20)
        std::printf("  FAILED: %s\n", what.c_str());
}

void expect_count(PanelHost& h, const std::string& name, size_t expected) {
    size_t got = h.log().total(name);
    check(got == expected,
          name + ": " + std::to_string(got) + " calls, expected " + std::to_string(expected));
}

// The process's memory and handles sampled through a run: real growth is a
// trend over the run, not the page or two that Wine's own threads take and
// give back now and then. The run has grown when even the least of its last
// samples lies past the first by more than the noise allows.
class Growth {
  public:
    static constexpr size_t noise_bytes = 64 << 10;

    // The first and the last sample count the handles too.
    void sample(bool last = false) { samples_.push_back(usage(samples_.empty() || last)); }
    // Prints the samples' first and last, per `per` (cycles or frames) when given.
    void report(const char* unit = nullptr, long count = 0) const {
        const Usage& first = samples_.front();
        Usage last = least_of_last();
        std::printf("  private bytes %zu -> %zu, handles %lu -> %lu", first.private_bytes,
                    last.private_bytes, first.handles, last.handles);
        if (unit && count)
            std::printf(" (%+.1f bytes a %s)",
                        (double(last.private_bytes) - double(first.private_bytes)) / count, unit);
        std::printf("\n");
    }
    // `allowed`: growth the run may have by the rules.
    void check_flat(const std::string& what, size_t allowed = 0) const {
        const Usage& first = samples_.front();
        Usage last = least_of_last();
        check(last.private_bytes <= first.private_bytes + noise_bytes + allowed,
              what + ": memory grew by " +
                  std::to_string(int64_t(last.private_bytes) - int64_t(first.private_bytes)) +
                  " bytes");
        check(last.handles <= first.handles, what + ": handle count grew");
    }

  private:
    Usage least_of_last() const {
        Usage least = samples_.back();
        for (size_t i = samples_.size() >= 3 ? samples_.size() - 3 : 0; i < samples_.size(); ++i)
            least.private_bytes = std::min(least.private_bytes, samples_[i].private_bytes);
        return least;
    }
    std::vector<Usage> samples_;
};

// Runs `frames` frames, calling `between(i)` before each, and watches the
// process's resources from the first second on.
template <class F> void soak_frames(PanelHost& h, long frames, F&& between) {
    Growth growth;
    bool measured = false;
    DWORD start = GetTickCount();
    long samples_from = 0;
    for (long i = 0; i < frames; ++i) {
        between(i);
        if (i % 10007 == 10006)
            h.replace_services_table();
        h.run_frames(1);
        if (!measured && (GetTickCount() - start >= 1000 || i == frames / 10)) {
            growth.sample();
            measured = true;
            samples_from = i;
        } else if (measured && (i - samples_from) % std::max(1L, frames / 20) == 0) {
            growth.sample();
        }
    }
    growth.sample(true);
    growth.report();
    growth.check_flat("frames");
}

void check_faults(PanelHost& h) {
    check(h.faults().empty(), h.faults().empty() ? "" : h.faults().front());
}

// The climb tape: random vertical speeds, NaN and infinities among them.
void soak_climbtape(const std::string& dir, long frames, std::mt19937& random) {
    std::printf("climbtape: %ld frames\n", frames);
    PanelHost h;
    h.log().keep_records(false);
    h.load(dir + "/climbtape.gau");
    const double specials[] = {NAN, INFINITY, -INFINITY, 0.0, -0.0, 2275.84, -1e300};
    std::uniform_real_distribution<double> speed(-8000.0, 8000.0);
    soak_frames(h, frames, [&](long i) {
        h.world().vertical_speed = i % 97 == 0 ? specials[(i / 97) % 7] : speed(random);
    });
    h.stop();
    expect_count(h, "update_element_list", frames);
    expect_count(h, "value callback", 2 * frames);
    expect_count(h, "plot_element_list", frames);
    check_faults(h);
}

// The HOLD button: the add-on comes and goes, its words change, clicks come.
void soak_holdlamp(const std::string& dir, long frames, long clicks, std::mt19937& random) {
    std::printf("holdlamp: %ld frames, %ld clicks\n", frames, clicks);
    PanelHost h;
    h.log().keep_records(false);
    h.world().addon.enabled = false; // the soak is the add-on, so it can predict every word
    h.load(dir + "/holdlamp.gau");
    auto& named = h.world().named;
    const char* status = "TARVELLO_FLY_HOLDING";
    const char* possible = "TARVELLO_FLY_HOLDING_POSSIBLE";
    const char* toggle = "TARVELLO_FLY_HOLDING_TOGGLE";
    const uint32_t words[] = {0, 1, 2, 3, 4, 5, 7, 0xFFFFFFFF};

    // The gauge's rules, as the soak predicts them.
    uint32_t* kept_status = nullptr;
    size_t status_lookups = 0, possible_lookups = 0, toggle_lookups = 0, requests = 0;
    long clicks_done = 0;
    int state = -1;
    std::uniform_int_distribution<int> dice(0, 999);

    soak_frames(h, frames, [&](long i) {
        int roll = dice(random);
        if (roll < 5)
            named.publish(status, words[dice(random) % 8]);
        else if (roll < 7)
            named.withdraw(status);
        else if (roll < 12)
            named.publish(possible, words[dice(random) % 8]);
        else if (roll < 14)
            named.withdraw(possible);
        else if (roll < 17)
            named.publish(toggle, 0);
        else if (roll < 18)
            named.withdraw(toggle);
        else if (roll < 19) {
            h.call(host::GaugeCallbackId::initialize);
            kept_status = nullptr;
            state = -1;
        }
        if (i > 0 && clicks_done < clicks && i % std::max(1L, frames / (clicks + 1)) == 0) {
            uint32_t* toggle_cell = named.cell(toggle);
            uint32_t before = toggle_cell ? *toggle_cell : 0;
            auto result = h.click(18, 11);
            ++clicks_done;
            ++possible_lookups;
            check(result == 1, "holding_click did not return 1");
            std::optional<uint32_t> p = named.value(possible);
            if (p && *p) {
                ++toggle_lookups;
                if (toggle_cell) {
                    ++requests;
                    check(*toggle_cell == 1, "no request written");
                    *toggle_cell = 0; // the add-on takes it
                }
            } else if (toggle_cell) {
                check(*toggle_cell == before, "TOGGLE written without POSSIBLE");
            }
        }
        // The update that follows: predicted before it runs.
        if (!kept_status) {
            ++status_lookups;
            state = -1;
            kept_status = named.cell(status);
        } else {
            uint32_t word = *kept_status;
            state = word == 3 ? 1 : (word & 1) ? 0 : -1;
        }
        (void)state;
    });
    // The last frame's look, checked against the prediction.
    auto* icon = reinterpret_cast<IconElement*>(h.root()->child_list[0]);
    bool hidden = icon->header.image_flags & image_hidden;
    check(hidden == (state < 0), "icon visibility differs from the status");
    check((icon->header.image_flags & ~image_hidden) == 0x7, "icon flags changed");
    h.stop();
    expect_count(h, "update_element_list", frames);
    expect_count(h, "mouse callback", clicks_done);
    size_t lookups = status_lookups + possible_lookups + toggle_lookups;
    expect_count(h, "lookup_named_variable", lookups);
    std::printf("  %zu status lookups, %zu clicks, %zu requests sent\n", status_lookups,
                size_t(clicks_done), requests);
    check_faults(h);
}

// The window switch: every click plays and toggles; one device, one buffer.
void soak_viewtoggle(const std::string& dir, long frames, long clicks) {
    std::printf("viewtoggle: %ld frames, %ld clicks\n", frames, clicks);
    PanelHost h;
    h.log().keep_records(false);
    h.load(dir + "/viewtoggle.gau");
    long clicks_done = 0;
    soak_frames(h, frames, [&](long i) {
        if (i > 0 && clicks_done < clicks && i % std::max(1L, frames / (clicks + 1)) == 0) {
            check(h.click(5, 5) == 0, "window_switch_click did not return 0");
            ++clicks_done;
        }
    });
    h.stop();
    expect_count(h, "mouse callback", clicks_done);
    expect_count(h, "toggle_panel_window", clicks_done);
    check(h.world().windows.toggles(41) == clicks_done, "window 41 toggles");
    expect_count(h, "DirectSoundCreate", 1);
    expect_count(h, "IDirectSound::CreateSoundBuffer", 1);
    expect_count(h, "IDirectSoundBuffer::Play", clicks_done);
    check_faults(h);
}

// Aircraft changes: the simulator frees a panel's modules and loads the next
// aircraft's, so one process loads, drives and frees a module many times.
// Each cycle: load, install, `frames` frames with a click now and then (the
// table swapped in every seventh cycle), kill, FreeLibrary.
// `kept_per_cycle`: what each cycle may leave behind by the rules, so long
// as it is no more (flat when 0; -1 to report only).
void soak_aircraft_changes(const std::string& dir, const std::string& module, long cycles,
                           long frames, long kept_per_cycle) {
    std::printf("%s: %ld aircraft changes of %ld frames each\n", module.c_str(), cycles, frames);
    // The simulator plays its own sounds through DirectSound, so DSOUND.dll
    // stays loaded while modules come and go; so it does here.
    static HMODULE dsound = LoadLibraryA("dsound.dll");
    (void)dsound;
    const bool clicks = module != "climbtape";
    const long warm_up = std::min(50L, cycles / 5);
    Growth growth;
    for (long c = 0; c < cycles; ++c) {
        {
            host::SimulatedWorld world;
            world.named.publish("TARVELLO_FLY_HOLDING", 1);
            world.named.publish("TARVELLO_FLY_HOLDING_POSSIBLE", 1);
            world.named.publish("TARVELLO_FLY_HOLDING_TOGGLE", 0);
            world.vertical_speed = double(c % 61) * 100.0 - 3000.0;
            PanelHost h(world);
            h.log().keep_records(false);
            h.load(dir + "/" + module + ".gau");
            h.start();
            for (long f = 0; f < frames; ++f) {
                if (c % 7 == 3 && f == frames / 2)
                    h.replace_services_table();
                if (clicks && f % 50 == 25)
                    h.click(5, 5);
                h.run_frames(1);
            }
            h.stop();
            check_faults(h);
            if (clicks)
                expect_count(h, "mouse callback", size_t((frames + 24) / 50));
        }
        if (c >= warm_up && (c - warm_up) % std::max(1L, (cycles - warm_up) / 20) == 0)
            growth.sample();
    }
    growth.sample(true);
    growth.report("cycle", cycles - warm_up);
    if (kept_per_cycle >= 0)
        growth.check_flat(module + " aircraft changes",
                          size_t(kept_per_cycle) * (cycles - warm_up));
}

// Waits for `name` in `dir`, which the driving script creates.
bool wait_for(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    for (int i = 0; i < 600; ++i) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(50);
    }
    std::printf("  FAILED: no %s within 30 s\n", name);
    ++failures;
    return false;
}

void signal(const std::string& dir, const char* name) {
    HANDLE f = CreateFileA((dir + "/" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    CloseHandle(f);
}

// One click, and what the module asked of DirectSound on the way.
void logged_click(PanelHost& h, const std::string& step) {
    size_t from = h.log().records().size();
    int toggles = h.world().windows.toggles(41);
    auto result = h.click(5, 5);
    std::printf("  %s: window_switch_click -> %d; window 41 toggled: %s\n", step.c_str(),
                result ? *result : -999,
                h.world().windows.toggles(41) == toggles + 1 ? "yes" : "NO");
    check(result == 0 && h.world().windows.toggles(41) == toggles + 1, step);
    for (size_t i = from; i < h.log().records().size(); ++i) {
        const auto& r = h.log().records()[i];
        if (r.kind == host::CallRecord::Kind::platform)
            std::printf("    %s\n", h.log().format(r).c_str());
    }
}

// The window switch under Wine's real DirectSound: a thousand clicks, then
// the sound server stopped while the module is loaded, then started again.
// `dir` is where this program and the driving script leave each other word.
void sound_server_steps(const std::string& gauge_dir, const std::string& dir) {
    std::printf("viewtoggle, real DirectSound: 1000 clicks\n");
    PanelHost h;
    h.load(gauge_dir + "/viewtoggle.gau");
    h.start();
    Growth growth;
    for (int i = 0; i < 1000; ++i) {
        check(h.click(5, 5) == 0, "click");
        if (i == 99) {
            h.log().clear();
            h.log().keep_records(false);
        }
        if (i >= 149 && i % 50 == 49)
            growth.sample(i == 999); // the counting log holds all its names by now
        if (i % 50 == 0)
            Sleep(5); // let the sound play a little between bursts of clicks
    }
    growth.report();
    growth.check_flat("the clicks");
    expect_count(h, "IDirectSoundBuffer::Play", 900);
    expect_count(h, "toggle_panel_window", 900);
    check(h.log().total("DirectSoundCreate") == 0 &&
              h.log().total("IDirectSound::CreateSoundBuffer") == 0,
          "a second device or buffer");
    h.log().keep_records(true);

    signal(dir, "clicked-1000");
    if (!wait_for(dir, "server-stopped"))
        return;
    logged_click(h, "sound server stopped");
    signal(dir, "clicked-without-server");
    if (!wait_for(dir, "server-started"))
        return;
    logged_click(h, "sound server started again");
    Sleep(700); // the click plays out while the script records it
    h.stop();
    check_faults(h);
    signal(dir, "done");
}

} // namespace

int main(int argc, char** argv) {
    test::guard_harness("soak", "steps");
    if (argc == 4 && std::string(argv[2]) == "--sound-server-steps") {
        try {
            sound_server_steps(argv[1], argv[3]);
        } catch (const host::HostError& e) {
            std::printf("soak: %s\n", e.what());
            return 1;
        }
        std::printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
        return failures ? 1 : 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak GAUGE_DIR [--frames N] [--clicks N] [--aircraft-changes "
                             "N] [--gauge NAME] [--modules NAME] [--seed S]\n");
        return 2;
    }
    std::string dir = argv[1];
    long frames = 1000000, clicks = 10000, cycles = 1000;
    std::string only;  // --modules viewtoggle: the aircraft changes of one module alone
    std::string gauge; // --gauge NAME: that gauge's frames, clicks and changes alone
    unsigned seed = GetTickCount();
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--frames" && value > 0)
            frames = value;
        else if (option == "--clicks" && value > 0)
            clicks = value;
        else if (option == "--aircraft-changes" && value > 0)
            cycles = value;
        else if (option == "--modules")
            only = argv[i + 1];
        else if (option == "--gauge" && (std::string(argv[i + 1]) == "climbtape" ||
                                         std::string(argv[i + 1]) == "holdlamp" ||
                                         std::string(argv[i + 1]) == "viewtoggle"))
            gauge = argv[i + 1];
        else if (option == "--seed")
            seed = unsigned(value);
        else {
            std::fprintf(stderr, "soak: bad option %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
    }
    clicks = std::min(clicks, frames - 1);
    std::printf("soak: seed %u (again with --seed %u)\n", seed, seed);
    std::mt19937 random(seed);
    try {
        if (only.empty()) {
            auto wanted = [&](const char* name) { return gauge.empty() || gauge == name; };
            if (wanted("climbtape")) {
                soak_climbtape(dir, frames, random);
                soak_aircraft_changes(dir, "climbtape", cycles, 300, 0);
            }
            if (wanted("holdlamp")) {
                soak_holdlamp(dir, frames, clicks, random);
                soak_aircraft_changes(dir, "holdlamp", cycles, 300, 0);
            }
            if (wanted("viewtoggle")) {
                soak_viewtoggle(dir, frames, clicks);
                // Each load makes a sound buffer the module never releases, by the
                // ownership rule: the double holds its 628 bytes and 64 of slack.
                soak_aircraft_changes(dir, "viewtoggle", cycles, 300, 1024);
            }
        } else {
            // Real DirectSound: each load also makes a device the module never
            // releases, so the memory is reported, not held to a bound.
            soak_aircraft_changes(dir, only, cycles, 300, -1);
        }
    } catch (const host::HostError& e) {
        std::printf("soak: %s\n", e.what());
        return 1;
    }
    std::printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
