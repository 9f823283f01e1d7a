/*
 * Turns a command line into one run of a gauge and an exit code. run_panelhost declares the
 * commands with CLI11, parses the arguments into local variables bound by reference, then
 * branches: check, preview and panel go to functions of their own, while render and trace share
 * one path through a PanelHost. On that path a Script replays its options in the order typed;
 * afterwards either the call log is printed, or the picture is laid over a background, scaled and
 * written. Errors travel as exceptions and become exit codes at the end of run_panelhost.
 */
#include "panelhost_cli.h"

#include <CLI/CLI.hpp>

#include <io.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "module_call.h"
#include "module_report.h"
#include "panel_host.h"
#include "panel_view.h"
#include "preview.h"

namespace host {

namespace {

// Must list the same names as the add_subcommand calls in run_panelhost, because a first argument
// not found here is refused before CLI11 sees it.
const std::vector<std::string> verbs = {"render", "trace", "preview", "panel", "check"};

// Reads decimal or 0x hexadecimal, with an optional minus sign, and returns the 32-bit pattern.
// The range runs from -0x80000000 to 0xFFFFFFFF, so "-1" gives 0xFFFFFFFF and "-0x10" gives
// 0xFFFFFFF0. `what` opens the error message.
uint32_t parse_u32(const std::string& text, const std::string& what) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = begin != end && *begin == '-';
    int base = 10;
    if (negative)
        ++begin;
    // More than two characters are needed, so a bare "0x" stays decimal: from_chars reads the 0,
    // stops at the x, and the text is refused below.
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    // The value is parsed in 64 bits, so 4294967296 is read in full and refused by its range;
    // longer overflows show up in ec. Testing ptr against end refuses trailing characters.
    if (begin == end || ec != std::errc() || ptr != end ||
        value > (negative ? 0x80000000ull : 0xFFFFFFFFull))
        throw InputError(what + ": '" + text + "' is not a 32-bit number");
    return negative ? static_cast<uint32_t>(-static_cast<int64_t>(value))
                    : static_cast<uint32_t>(value);
}

// Splits at the first '=', so "A=B=3" gives the name A and the text "B=3", which parse_u32 then
// refuses. An empty value is refused there too.
std::pair<std::string, uint32_t> parse_named(const std::string& text) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw InputError("--named: '" + text + "' is not NAME=VALUE");
    std::string name = text.substr(0, eq);
    // Leaves printable ASCII without the space. A byte above 127 fails whether char is signed
    // (negative, so below the space) or unsigned (above '~').
    for (char c : name)
        if (c <= ' ' || c > '~')
            throw InputError("--named: '" + name + "' is not a variable name");
    return {name, parse_u32(text.substr(eq + 1), "--named " + name)};
}

// Reads "120,40" as {120, 40}. Negative coordinates are accepted, spaces are not, and "1,2,3"
// fails because the second part "2,3" is not a whole number.
std::pair<int, int> parse_point(const std::string& text, const std::string& option) {
    auto comma = text.find(',');
    int x = 0, y = 0;
    // from_chars stops quietly at the first character that is no digit, so success also requires
    // that it reached the end of the part.
    auto whole = [&](const std::string& part, int& out) {
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && ptr == part.data() + part.size();
    };
    if (comma == std::string::npos || !whole(text.substr(0, comma), x) ||
        !whole(text.substr(comma + 1), y))
        throw InputError(option + ": '" + text + "' is not a point X,Y");
    return {x, y};
}

// A number within bounds; the bounds go in the option's own description.
template <class T> CLI::Validator number_within(T min, T max) {
    // CLI11 takes an empty string from a validator as acceptance and any other string as the error
    // message. Both bounds are themselves allowed.
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            T value{};
            if (!CLI::detail::lexical_cast(text, value))
                return "'" + text + "' is not a number";
            // The stream prints a bound of 0.1 as "0.1", where std::to_string would print
            // "0.100000".
            if (value < min || value > max)
                return text + " is not within " +
                       (std::ostringstream() << min << " to " << max).str();
            return "";
        },
        "");
}

// One line on a terminal that a long run rewrites as it goes; nothing
// anywhere else, so logs and test output stay clean.
class ProgressLine {
  public:
    // Compares the stream's address with std::cerr, so a caller that passes a string stream gets
    // no progress text even when stderr is a terminal.
    ProgressLine(std::ostream& err, bool quiet)
        : err_(err), shown_(!quiet && &err == &std::cerr && _isatty(_fileno(stderr))) {}
    // The carriage return makes each call overwrite the line before, and the trailing spaces cover
    // leftovers of a longer text. Calling with done equal to total ends the line, so that should
    // happen once, last.
    void show(const std::string& what, long long done, long long total) {
        if (!shown_)
            return;
        err_ << "\rpanelhost: " << what << " " << done << " of " << total << "   " << std::flush;
        if (done == total)
            err_ << "\n";
    }

  private:
    std::ostream& err_;
    bool shown_;
};

// Runs below 100000 frames go to the host in one call without progress. Longer ones are cut into
// steps: 105000 frames become ten steps of 10000 and one of 5000. The loop shows `done` while it
// is still below `count`, so the newline comes from the final show().
void run_frames(PanelHost& host, int count, ProgressLine& progress) {
    constexpr int step = 10000;
    if (count < 10 * step) {
        host.run_frames(count);
        return;
    }
    for (int done = 0; done < count; done += step) {
        progress.show("frames", done, count);
        host.run_frames(std::min(step, count - done));
    }
    progress.show("frames", count, count);
}

// Options that script a run of the gauge. --named, --withdraw, --click,
// --frames and --sleep act in the order given.
struct Script {
    double vertical_speed = 0.0;
    // Each option gathers its values in its own vector, in order of appearance. How the options
    // were interleaved is not kept here; run() recovers it from CLI11's parse_order().
    std::vector<std::string> named, withdrawn, clicks;
    std::vector<int> frames, sleeps;
    // Owned by the CLI::App and null until add_to() sets them. run() tells options apart by
    // comparing these pointers, so a Script belongs to the one verb it was added to.
    CLI::Option *named_opt = nullptr, *withdraw_opt = nullptr, *click_opt = nullptr,
                *frames_opt = nullptr, *sleep_opt = nullptr;

    // Makes an option that may be given many times and takes one value each time. A following word
    // is therefore not swallowed, and the values match the option's appearances in parse_order()
    // one to one, which run() relies on. `into` is bound by reference and must outlive the parse.
    template <class T>
    CLI::Option* repeated(CLI::App& verb, const char* name, T& into, const char* what) {
        return verb.add_option(name, into, what)->take_all()->expected(1)->allow_extra_args(false);
    }

    // Binds the options to this object's members, so the Script must stay where it is until the
    // parse is over.
    void add_to(CLI::App& verb) {
        verb.add_option("--vertical-speed", vertical_speed, "simulator variable 65 (default 0)");
        named_opt = repeated(verb, "--named", named, "publish a named 32-bit variable");
        withdraw_opt = repeated(verb, "--withdraw", withdrawn, "withdraw a published variable");
        click_opt = repeated(verb, "--click", clicks, "click at a point of the gauge picture");
        frames_opt =
            repeated(verb, "--frames", frames, "run N frames")->check(number_within(0, 10000000));
        sleep_opt = repeated(verb, "--sleep", sleeps, "wait MS milliseconds (a sound plays out)")
                        ->check(number_within(0, 60000));
    }

    // Runs the script; if no frame follows the last action, runs `last_frames`.
    void run(PanelHost& host, CLI::App& verb, int last_frames, ProgressLine& progress) {
        // One cursor per option. For "--frames 2 --click 18,11 --frames 3" the order is frames,
        // click, frames, and the loop takes frames[0], clicks[0] and frames[1].
        size_t next_named = 0, next_withdraw = 0, next_click = 0, next_frames = 0, next_sleep = 0;
        bool drawn = false;
        // parse_order() also holds options that are no part of the script, such as --out; they
        // match no branch and are passed over.
        for (const CLI::Option* opt : verb.parse_order()) {
            if (opt == named_opt) {
                auto [name, value] = parse_named(named[next_named++]);
                host.named().publish(name, value);
                host.note("published " + name + " = " + std::to_string(value));
            } else if (opt == withdraw_opt) {
                // The cursor moves on in the note below, since both lines need the same name.
                host.named().withdraw(withdrawn[next_withdraw]);
                host.note("withdrew " + withdrawn[next_withdraw++]);
            } else if (opt == click_opt) {
                auto [x, y] = parse_point(clicks[next_click++], "--click");
                host.click(x, y);
                // Makes the default frames run after a click unless more --frames follow, so the
                // picture is taken after the gauge has had frames to respond.
                drawn = false;
            } else if (opt == frames_opt) {
                run_frames(host, frames[next_frames++], progress);
                drawn = true;
            } else if (opt == sleep_opt) {
                Sleep(sleeps[next_sleep++]);
            }
        }
        if (!drawn)
            host.run_frames(last_frames);
    }
};

std::string example(const std::string& lines) {
    return "\nExample:\n" + lines + "\n";
}

// Left unfinished on purpose: each verb appends its own default. Those endings must agree with the
// last_frames given to Script::run, 3 for trace and 1 for render.
constexpr const char* script_order =
    "--named, --withdraw, --click, --frames and --sleep act in the order given; if no frame "
    "follows the last of them, ";

} // namespace

int run_panelhost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"panelhost: the panel system of Flight Simulator 98 / 2000, without the "
                 "simulator. It loads a gauge module (.gau) as the simulator does, checks every "
                 "record and call, drives it and draws it.",
                 "panelhost"};
    app.allow_windows_style_options(false); // paths such as /tmp/a.gau are not options
    // Exactly one command is allowed, which is what lets the commands share the variables below.
    app.require_subcommand(1);
    app.fallthrough(); // --quiet may follow the command
    app.get_formatter()->column_width(36);
    app.footer("Exit codes: 0 fine; 1 the gauge did something wrong; 2 bad usage or bad input.\n"
               "Run panelhost COMMAND --help for the options of a command.");
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no progress line on long runs");
    double call_limit = 60.0; // Wine's first DirectSound device can take many seconds
    app.add_option("--call-limit", call_limit,
                   "seconds a call into the module may run before panelhost gives up (default 60)")
        ->type_name("S")
        ->check(number_within(0.1, 3600.0));

    // Several commands bind the same variable, for instance out_path, which is a file for render
    // and panel but a folder for preview.
    std::string gauge, gauge_name, out_path, background, at_text, config, gauges_dir;
    int scale = 1, window = 0, panel_frames = 3;
    // One Script per verb, because each keeps pointers to the options of its own subcommand. The
    // panel command uses just the vertical speed and the named values of its Script and does not
    // call run().
    Script render_script, trace_script, panel_sim;

    auto* render =
        app.add_subcommand("render", "draw the gauge after a script of frames into a PNG");
    render->description(render->get_description() + ".\n" + script_order + "one frame is run.");
    render->add_option("gauge", gauge, "the gauge module (.gau)")->required();
    render->add_option("--gauge", gauge_name, "the gauge, by name (default: the module's first)");
    render_script.add_to(*render);
    render->add_option("--out", out_path, "the PNG file to write")->required();
    render->add_option("--scale", scale, "pixels per gauge pixel, 1 to 64 (default 1)")
        ->check(number_within(1, 64));
    render->add_option("--background", background, "a panel picture (BMP or PNG) to draw over");
    render->add_option("--at", at_text, "where the gauge sits on --background (default 0,0)");
    render->footer(example("  wine panelhost.exe render climbtape.gau --vertical-speed 1000 "
                           "--scale 8 --out tape.png\n"
                           "  wine panelhost.exe render holdlamp.gau --named "
                           "TARVELLO_FLY_HOLDING=3 --background panel.bmp --at 120,40 --out "
                           "placed.png"));

    auto* trace = app.add_subcommand("trace", "print every call between the gauge and the host");
    trace->description(trace->get_description() + ".\n" + script_order + "three frames are run.");
    trace->add_option("gauge", gauge, "the gauge module (.gau)")->required();
    trace->add_option("--gauge", gauge_name, "the gauge, by name (default: the module's first)");
    trace_script.add_to(*trace);
    trace->footer(example("  wine panelhost.exe trace holdlamp.gau --named "
                          "TARVELLO_FLY_HOLDING_POSSIBLE=1 --click 18,11 --frames 2"));

    auto* preview = app.add_subcommand(
        "preview", "draw every look of the gauge: PNG files and a labelled contact sheet");
    preview->add_option("gauge", gauge, "the gauge module (.gau)")->required();
    preview->add_option("--gauge", gauge_name, "the gauge, by name (default: the module's first)");
    preview->add_option("--out", out_path, "the folder to write into (made if missing)")
        ->required();
    preview->add_option("--scale", scale, "pixels per gauge pixel, 1 to 64 (default 8)")
        ->check(number_within(1, 64));
    preview->footer(example("  wine panelhost.exe preview climbtape.gau --out previews"));

    auto* panel = app.add_subcommand(
        "panel", "draw one window of a panel.cfg with its gauges over its background");
    panel->add_option("config", config, "the panel.cfg file")->required();
    panel->add_option("--window", window, "the window section to draw: N for [WindowNN]")
        ->required()
        ->check(number_within(0, 99));
    panel->add_option("--gauges", gauges_dir, "the folder holding the .gau modules")->required();
    panel->add_option("--out", out_path, "the PNG file to write")->required();
    panel->add_option("--scale", scale, "pixels per panel pixel, 1 to 16 (default 1)")
        ->check(number_within(1, 16));
    panel->add_option("--frames", panel_frames, "frames to run each gauge (default 3)")
        ->check(number_within(1, 10000));
    panel->add_option("--vertical-speed", panel_sim.vertical_speed, "simulator variable 65");
    panel_sim.repeated(*panel, "--named", panel_sim.named,
                       "publish a named 32-bit variable for every gauge");
    panel->footer(example("  wine panelhost.exe panel panel.cfg --window 0 --gauges Gauges "
                          "--out panel.png"));

    auto* check = app.add_subcommand(
        "check", "validate a gauge module and report its exports, records and resources");
    check->add_option("gauge", gauge, "the gauge module (.gau)")->required();
    check->footer(example("  wine panelhost.exe check holdlamp.gau"));

    // What each option takes, in the help texts.
    const std::map<std::string, std::string> value_names = {
        {"gauge", "MODULE"},       {"config", "FILE"},     {"--out", "FILE"},
        {"--background", "FILE"},  {"--gauges", "DIR"},    {"--gauge", "NAME"},
        {"--named", "NAME=VALUE"}, {"--withdraw", "NAME"}, {"--click", "X,Y"},
        {"--at", "X,Y"},           {"--frames", "N"},      {"--sleep", "MS"},
        {"--scale", "N"},          {"--window", "N"},      {"--vertical-speed", "V"}};
    // The empty filter selects the overload that lists every subcommand; the one without arguments
    // lists those already parsed, and nothing is parsed yet.
    for (CLI::App* verb : app.get_subcommands({}))
        for (CLI::Option* opt : verb->get_options()) {
            // A positional is named without dashes, so "gauge" (the module) and "--gauge" (a
            // gauge's name) are separate keys.
            auto it = value_names.find(opt->get_name());
            if (it != value_names.end())
                opt->type_name(verb == preview && it->first == "--out" ? "DIR" : it->second);
        }

    // An empty first argument is handled too: its [0] is the terminating NUL, which is not '-', so
    // it is reported as an unknown command. A leading option is left to CLI11.
    if (!args.empty() && args[0][0] != '-' &&
        std::find(verbs.begin(), verbs.end(), args[0]) == verbs.end()) {
        err << "panelhost: unknown command '" << args[0]
            << "'; the commands are render, trace, preview, panel and check\n";
        return 2;
    }
    // CLI11 expects a vector of arguments with the last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // After a command, as in "render --help", CLI11 prints the help of that command. This
        // handler and the next must precede the one for ParseError, their base class.
        out << app.help();
        return 0;
    } catch (const CLI::RequiredError& e) {
        std::string what = e.what();
        // A missing required option arrives as the same exception, so the text decides whether the
        // message is replaced.
        if (what.find("subcommand") != std::string::npos)
            what = "a command is required: render, trace, preview, panel or check "
                   "(panelhost --help)";
        err << "panelhost: " << what.substr(0, what.find('\n')) << "\n";
        return 2;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        err << "panelhost: " << what.substr(0, what.find('\n')) << "\n";
        return 2;
    }
    ProgressLine progress(err, quiet);
    // Takes milliseconds: the default 60 becomes 60000, and the largest limit, 3600 seconds, still
    // fits easily in 32 bits.
    watch_module_calls(static_cast<uint32_t>(call_limit * 1000));
    try {
        if (*check)
            return check_module(gauge, out);
        if (*preview) {
            // `scale` is shared and starts at 1, so preview's default of 8 is set here, and an
            // explicit --scale 1 is kept.
            if (!preview->count("--scale"))
                scale = 8;
            std::error_code ignored; // a folder that cannot be made fails at the first file
            std::filesystem::create_directories(out_path, ignored);
            write_previews(gauge, gauge_name, out_path, scale, out, [&](int done, int total) {
                progress.show("drawing look", done, total);
            });
            return 0;
        }
        if (*panel) {
            PanelDrawing drawing{
                window, gauges_dir, out_path, scale, panel_frames, panel_sim.vertical_speed, {}};
            // Parsed before anything is drawn, so a malformed --named ends the command with exit
            // code 2.
            for (const auto& n : panel_sim.named)
                drawing.named.push_back(parse_named(n));
            return draw_panel(config, drawing, out, err);
        }
        // The other three commands have returned by now, so what is not render is trace.
        CLI::App& verb = *render ? *render : *trace;
        Script& script = *render ? render_script : trace_script;
        if (*render && at_text.size() && background.empty())
            throw InputError("--at needs --background");
        // A trace keeps every call; a render keeps none and may run for ever.
        constexpr long long most_traced_frames = 100000;
        // Summed in 64 bits because --frames may be repeated: 215 uses of the largest value,
        // 10000000, already exceed an int.
        long long frames = 0;
        for (int n : script.frames)
            frames += n;
        if (*trace && frames > most_traced_frames)
            throw InputError("trace keeps every call of at most " +
                             std::to_string(most_traced_frames) + " frames; --frames add up to " +
                             std::to_string(frames) + " (render runs any number)");
        // The log setting and the vertical speed are in place before load(), and the log and
        // picture are read after stop().
        PanelHost host;
        host.log().keep_records(trace->parsed());
        host.vertical_speed = script.vertical_speed;
        host.load(gauge, gauge_name);
        script.run(host, verb, *trace ? 3 : 1, progress);
        host.stop();
        if (*trace) {
            out << host.log().format();
            return 0;
        }
        Frame picture = host.picture();
        if (!background.empty()) {
            auto [x, y] = at_text.empty() ? std::pair{0, 0} : parse_point(at_text, "--at");
            Frame under = read_picture(background);
            // Refuses a gauge that misses the background entirely; partial overlap is fine. A
            // gauge 50 wide at x = -50 is refused, at -49 one column remains. The upper tests come
            // first, so the sums are not formed for a huge x or y.
            if (x >= under.width || y >= under.height || x + picture.width <= 0 ||
                y + picture.height <= 0)
                throw InputError("--at " + std::to_string(x) + "," + std::to_string(y) +
                                 " puts the gauge outside the background (" +
                                 std::to_string(under.width) + " x " +
                                 std::to_string(under.height) + ")");
            paint(under, picture, x, y);
            picture = std::move(under);
        }
        // Scaling comes last, so --at counts background pixels: with --scale 2 a gauge at 120,40
        // lands at 240,80 in the PNG.
        write_png(scaled(picture, scale), out_path);
        return 0;
    } catch (const InputError& e) {
        // Also reached by script values that are parsed late, such as a malformed --click point,
        // which is found while the script is already running.
        err << "panelhost: " << e.what() << "\n";
        return 2;
    } catch (const HostError& e) {
        err << "panelhost: " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << "panelhost: out of memory\n";
        return 1;
    }
}

} // namespace host
