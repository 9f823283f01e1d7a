/*
 * Runs one gauge through a series of separate stages and returns what went wrong as lines of text.
 * Each stage builds its own Exercised, a host and simulated world pair, and drives it through act,
 * which turns a gauge's fault into a false return so that the stage can stop and report. All
 * stages share one seeded generator, one deadline, one step count and one list of findings. As
 * each Exercised is destroyed it adds its moving image ranges to a shared map, so the check on
 * that map has to come after the last run has gone.
 */
#include "commands/gauge_exercise.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

#include "common/host_error.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "world/simulated_world.h"

namespace host {

namespace {

// The values each named variable takes: the ends of the 32-bit range and
// their neighbours, small and large numbers of either sign, the flags and
// counts a gauge compares against, then seeded ones.
std::vector<uint32_t> named_values(std::mt19937_64& random) {
    // 25 set values, with negatives written as their 32-bit patterns: 0xFFFFFC18 is -1000 and
    // 0xFFFFFF9C is -100. The seeded ones below bring the total to 33.
    std::vector<uint32_t> values = {0,          1,          2,          3,          4,
                                    5,          7,          8,          10,         16,
                                    50,         100,        255,        256,        1000,
                                    65535,      65536,      0x7FFFFFFE, 0x7FFFFFFF, 0x80000000,
                                    0x80000001, 0xFFFFFC18, 0xFFFFFF9C, 0xFFFFFFFE, 0xFFFFFFFF};
    // These eight draws come before the click stage takes its own from the same generator, so
    // changing their number or order changes the clicks a given seed produces.
    for (int i = 0; i < 4; ++i)
        values.push_back(uint32_t(random() % 1001));
    for (int i = 0; i < 4; ++i)
        values.push_back(uint32_t(random()));
    return values;
}

// Feet a minute: level, a little and a lot either way, the tapes' ends and past them.
constexpr double vertical_speeds[] = {0,    1,     -1,   100,   -100, 500,   -500,  1000,  -1000,
                                      3000, -3000, 6000, -6000, 9999, -9999, 99999, -99999};

// Values with the top bit set are shown both ways: 0xFFFFFF9C gives "4294967196 (-100)", while 100
// gives just "100".
std::string value_text(uint32_t v) {
    return std::to_string(v) + (v >= 0x80000000 ? " (" + std::to_string(int32_t(v)) + ")" : "");
}

// A moving image as the exercise found it: what its axes answered, over
// every run, and the sizes that decide whether it can move at all.
struct MovingSeen {
    // The range widens over the runs, while the sizes below are overwritten by each run that saw
    // the image.
    MovingRange range;
    int image_width = 0, image_height = 0, picture_width = 0, picture_height = 0;
};
using MovingByOffset = std::map<uintptr_t, MovingSeen>;

// One gauge running for the exercise, in a world of its own.
class Exercised {
  public:
    Exercised(const std::string& path, const std::string& gauge, const FaultsOf& faults_of,
              MovingByOffset& moving, const std::map<std::string, uint32_t>& named,
              double vertical_speed)
        : faults_of_(faults_of), moving_(moving) {
        world_.vertical_speed = vertical_speed;
        for (const auto& [name, value] : named)
            world_.named.publish(name, value);
        // The world is filled before the host exists, so the gauge finds its variables and
        // vertical speed in place from loading onwards.
        host_ = std::make_unique<PanelHost>(world_);
        host_->silence_direct_sound(true);
        host_->log().keep_records(false);
        // Loading is outside act, so any error it throws leaves the constructor. The start below
        // goes through act, so a faulty_gauge error there ends the run's steps without an
        // exception, and the first later act returns false.
        host_->load(path, gauge);
        act([&] { host_->start(); });
    }
    ~Exercised() {
        // A gauge that has already done wrong is not asked to stop, but the ranges it answered are
        // still gathered below.
        if (host_ && ok())
            act([&] { host_->stop(); });
        if (!host_ || !host_->module())
            return;
        // Keyed by offset from the module's base, so the same element matches between runs even if
        // the module loads at another address: an element at 0x10003A40 in a module at 0x10000000
        // has the key 0x3A40.
        auto base = reinterpret_cast<uintptr_t>(host_->module());
        for (const auto& [element, range] : host_->moving_ranges()) {
            MovingSeen& seen = moving_[reinterpret_cast<uintptr_t>(element) - base];
            const Bitmap& image = host_->bitmap(element->resource_id);
            seen.image_width = image.width;
            seen.image_height = image.height;
            seen.picture_width = host_->records().width();
            seen.picture_height = host_->records().height();
            // Pairs each axis of the total with the same axis of this run. An axis that answered
            // nothing is skipped, as its least and greatest would not be real answers.
            for (auto [all, now] : {std::pair{&seen.range.x, &range.x}, {&seen.range.y, &range.y}})
                if (now->answered) {
                    all->add(now->least);
                    all->add(now->greatest);
                }
        }
    }

    // Runs `step`; false once the gauge did something wrong, and `wrong`
    // says what.
    template <typename Step> bool act(Step step) {
        // Once a fault is there, later steps do nothing, so a caller may go on calling act without
        // touching a faulty gauge again.
        if (!ok())
            return false;
        try {
            step();
        } catch (const HostError& e) {
            // Only a faulty_gauge error is absorbed, leaving the fault to be told by faults_of_.
            // Any other HostError is no finding about the gauge and ends the whole exercise.
            if (e.code() != ExitCode::faulty_gauge)
                throw;
        }
        note_worker_progress();
        return ok();
    }
    bool ok() const { return wrong().empty(); }
    std::string wrong() const {
        // Asked anew on each call, with no copy kept here, so the answer covers faults from any
        // step so far. Only the first is returned, and an empty string means none.
        std::vector<std::string> faults = faults_of_(*host_);
        return faults.empty() ? "" : faults.front();
    }
    PanelHost& host() { return *host_; }
    SimulatedWorld& world() { return world_; }

  private:
    // Both references belong to the caller and must outlive this object, since the destructor
    // still uses them.
    const FaultsOf& faults_of_;
    MovingByOffset& moving_;
    // Declared before host_, which is built on it, so that the host is destroyed first and its
    // world is still there meanwhile.
    SimulatedWorld world_;
    std::unique_ptr<PanelHost> host_;
};

// Compares row by row and leaves x and y at the first pixel that differs. When the sizes differ it
// returns false without setting them, so the caller gives them a value beforehand.
bool same_pixels(const Frame& a, const Frame& b, int& x, int& y) {
    if (a.width != b.width || a.height != b.height)
        return false;
    for (y = 0; y < a.height; ++y)
        for (x = 0; x < a.width; ++x)
            if (!(a.at(x, y) == b.at(x, y)))
                return false;
    return true;
}

} // namespace

// Stages run in a fixed order: a probe for names, the sweep of each variable, the vertical speed,
// the clicks, the second initialize, then the moving images. An empty result means nothing was
// found. Errors other than a gauge's fault pass through to the caller.
std::vector<std::string> exercise_gauge(const std::string& path, const std::string& gauge,
                                        const ExerciseStart& start, const FaultsOf& faults_of,
                                        const ExerciseOptions& options, std::ostream& out) {
    const std::vector<MouseRect>& areas = start.areas;
    std::set<std::string> names = start.names;
    WorkerStepContext context("the exercise of \"" + gauge + "\"");
    std::mt19937_64 random(options.seed);
    std::vector<std::string> findings;
    // A fault said once: the same fault met again in a later stage adds nothing.
    std::set<std::string> faults_said;
    auto found = [&](const std::string& how, const std::string& wrong) {
        // Earlier faults are matched by their ending, because a reported line may carry words in
        // front of the fault itself, as the lines built here do.
        for (const std::string& said : start.said)
            if (said.ends_with(wrong))
                return;
        if (faults_said.insert(wrong).second)
            findings.push_back(how + ": " + wrong);
    };
    // Fixed variables are part of the command, as the seed alone would not bring back the same
    // run. Seed 7 with A held at 3 gives "(check --seed 7 --named A=3 repeats it)".
    std::string seed = "(check --seed " + std::to_string(options.seed);
    for (const auto& [name, value] : options.fixed)
        seed += " --named " + name + "=" + std::to_string(value);
    seed += " repeats it)";
    DWORD started = GetTickCount();
    bool out_of_time = false;
    auto in_time = [&] {
        // Once set, the flag stays set, so later stages are cut short too and the closing note can
        // tell of it. The unsigned subtraction stays right when the tick count wraps round to
        // zero. Time is looked at between steps, so a step under way is not interrupted.
        out_of_time |= GetTickCount() - started > DWORD(options.seconds * 1000);
        return !out_of_time;
    };
    std::map<std::string, uint32_t> base = options.fixed;
    // Filled by the destructor of each Exercised, so it must outlive them all.
    MovingByOffset moving;
    // The names it looks up after clicks and frames too.
    {
        Exercised probe(path, gauge, faults_of, moving, base, 0);
        probe.act([&] { probe.host().run_frames(3); });
        for (const MouseRect& a : areas)
            probe.act([&] {
                // The middle of the box: an x of 10 and a width of 20 give 10 + 19 / 2 = 19, and a
                // width of 1 gives the box's own x.
                probe.host().click(a.box_x + (a.box_width - 1) / 2,
                                   a.box_y + (a.box_height - 1) / 2);
                probe.host().run_frames(1);
            });
        // Read even if the probe met a fault, so the names looked up until then are still swept.
        for (const std::string& n : probe.host().names_looked_up())
            names.insert(n);
    }
    // emplace leaves a name that is already there alone, so fixed variables keep their value and
    // the others start at 0.
    for (const std::string& n : names)
        base.emplace(n, 0);
    // Counts each value, each speed and each click, and the whole second initialize stage as one.
    // The probe is not counted.
    int steps = 0;

    // Each named variable over its values, the others at 0 (or as fixed),
    // two frames after each.
    std::vector<uint32_t> values = named_values(random);
    for (const std::string& name : names) {
        if (options.fixed.count(name))
            continue;
        // A fresh gauge for each variable, so a fault or leftover state from one sweep does not
        // reach the next. Within a sweep the state does carry over from value to value, which is
        // why the finding gives the step.
        auto run = std::make_unique<Exercised>(path, gauge, faults_of, moving, base, 0);
        for (size_t i = 0; i < values.size() && in_time(); ++i) {
            ++steps;
            uint32_t v = values[i];
            if (!run->act([&] {
                    run->world().named.publish(name, v);
                    run->host().run_frames(2);
                })) {
                found("with " + name + "=" + value_text(v) + ", step " + std::to_string(i + 1) +
                          " of its sweep " + seed,
                      run->wrong());
                break; // the first fault of a sweep: the others follow from it, often
            }
        }
    }
    // The vertical speed, in feet a minute.
    {
        auto run = std::make_unique<Exercised>(path, gauge, faults_of, moving, base, 0);
        for (double v : vertical_speeds) {
            if (!in_time())
                break;
            ++steps;
            if (!run->act([&] {
                    run->world().vertical_speed = v;
                    run->host().run_frames(2);
                })) {
                // The speeds are whole numbers, so the cast loses nothing.
                found("at a vertical speed of " + std::to_string(int(v)) + " feet a minute " + seed,
                      run->wrong());
                break;
            }
        }
    }
    // Each area pressed three times, then clicks at seeded points of
    // seeded areas, up to two frames between.
    std::string clicks_said;
    if (!areas.empty() && in_time()) {
        Exercised run(path, gauge, faults_of, moving, base, 0);
        std::string sequence;
        auto click = [&](int x, int y, int frames) {
            // Recorded before the click is made, so the click that brings out the fault is the
            // last in the reported sequence.
            sequence +=
                (sequence.empty() ? "" : ", ") + std::to_string(x) + "," + std::to_string(y);
            ++steps;
            return run.act([&] {
                run.host().click(x, y);
                run.host().run_frames(frames);
            });
        };
        bool fine = true;
        for (const MouseRect& a : areas)
            for (int press = 0; press < 3 && fine; ++press)
                fine = click(a.box_x + (a.box_width - 1) / 2, a.box_y + (a.box_height - 1) / 2, 1);
        for (int i = 0; i < 24 && fine && in_time(); ++i) {
            const MouseRect& a = areas[random() % areas.size()];
            // The remainder keeps the point inside the box: a width of 20 gives offsets 0 to 19.
            // The max avoids a division by zero for an empty box. x and y are drawn in separate
            // statements so that the order of the draws, and with it the sequence for a seed, is
            // fixed.
            int x = int(a.box_x + int(random() % uint64_t(std::max(1, int(a.box_width)))));
            int y = int(a.box_y + int(random() % uint64_t(std::max(1, int(a.box_height)))));
            // 0 to 2 frames; with 0 the next click comes before the gauge has drawn again.
            fine = click(x, y, int(random() % 3));
        }
        if (!fine)
            found("after the clicks at " + sequence + " " + seed, run.wrong());
        clicks_said = ", 3 presses of each of its " + std::to_string(areas.size()) +
                      " click areas and 24 clicks in seeded order";
    }
    // A second gauge_initialize after clicks and frames: the gauge starts
    // afresh, drawing what it drew at its first start in the same world.
    std::string afresh_said;
    if (in_time()) {
        Exercised run(path, gauge, faults_of, moving, base, 0);
        std::optional<Frame> first;
        if (run.act([&] { run.host().run_frames(1); }))
            first = run.host().picture();
        // Taken before the clicks, so that a variable changed by them can be put back before the
        // second initialize.
        std::map<std::string, uint32_t> named = run.world().named.snapshot();
        bool fine = first.has_value();
        for (const MouseRect& a : areas)
            fine = fine && run.act([&] {
                run.host().click(a.box_x + (a.box_width - 1) / 2, a.box_y + (a.box_height - 1) / 2);
                run.host().run_frames(2);
            });
        fine = fine && run.act([&] {
            // Moves the gauge away from its starting state. The speed and variables are then put
            // back before initialize, so that a differing picture comes from what the gauge itself
            // kept.
            run.world().vertical_speed = 1500;
            run.host().run_frames(3);
            run.world().vertical_speed = 0;
            for (const auto& [name, value] : named)
                run.world().named.publish(name, value);
            run.host().call(GaugeCallbackId::initialize);
            // One frame, as before the first picture was taken, so the two are drawn at the same
            // point after a start.
            run.host().run_frames(1);
        });
        ++steps;
        int x = 0, y = 0;
        // The pictures are compared only when every step went through. Otherwise the fault is
        // reported instead, including one from the very first frame.
        if (!fine && !run.ok())
            found("clicks and frames, then a second gauge_initialize", run.wrong());
        else if (fine && !same_pixels(*first, run.host().picture(), x, y))
            findings.push_back(
                "it does not start afresh in gauge_initialize: after " +
                (areas.empty() ? std::string()
                               : "a click in each of its " + std::to_string(areas.size()) +
                                     " click area(s) and ") +
                "5 frames, a second gauge_initialize and a frame draw it otherwise than its "
                "first start in the same world (first at pixel " +
                std::to_string(x) + "," + std::to_string(y) + ")");
        afresh_said = ", then a second gauge_initialize";
    }
    // A moving image whose values vary along an axis it cannot move on: an
    // image no larger than the picture that way never shifts.
    for (const auto& [offset, seen] : moving) {
        for (auto [axis, range, image, picture, side] :
             {std::tuple{"x", seen.range.x, seen.image_width, seen.picture_width, "wider"},
              {"y", seen.range.y, seen.image_height, seen.picture_height, "taller"}}) {
            // Reported only if the answers varied and the image has no room to slide. With a
            // picture 200 wide, an image 200 wide answering 0 to 50 is reported, and one 250 wide
            // is not.
            if (!range.answered || range.least == range.greatest || image > picture)
                continue;
            // Room for "+0x", the eight hex digits a 32-bit unsigned long can need, and the ending
            // zero. Short offsets are padded to four digits: 0x1C prints as +0x001c.
            char at[16];
            std::snprintf(at, sizeof at, "+0x%04lx", static_cast<unsigned long>(offset));
            std::ostringstream said;
            said << "the moving image at " << at << ": its " << axis << " axis answered "
                 << range.least << " to " << range.greatest << ", yet its " << seen.image_width
                 << " x " << seen.image_height << " image is no " << side << " than the "
                 << seen.picture_width << " x " << seen.picture_height
                 << " picture, so it never moves (an image that slides is the picture's size "
                    "and its travel together)";
            findings.push_back(said.str());
        }
    }
    out << "    exercise (seed " << options.seed << "): ";
    if (names.empty())
        out << "no named variable looked up";
    else {
        out << "named variables";
        for (const std::string& n : names)
            out << " " << n
                << (options.fixed.count(n) ? "=" + value_text(options.fixed.at(n)) : "");
        out << " over " << values.size() << " values each";
    }
    out << ", the vertical speed over " << std::size(vertical_speeds) << clicks_said << afresh_said
        << ": " << steps << " steps, "
        << (findings.empty() ? "no fault" : std::to_string(findings.size()) + " fault(s)") << "\n";
    if (out_of_time)
        out << "    exercise: stopped at its time limit of " << options.seconds
            << " s (--sweep-seconds)\n";
    return findings;
}

} // namespace host
