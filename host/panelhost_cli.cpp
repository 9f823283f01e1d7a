#include "panelhost_cli.h"

#include <CLI/CLI.hpp>
#include <stb_image_write.h>

#include <charconv>
#include <cmath>

#include "panel_host.h"

namespace host {

namespace {

uint32_t parse_u32(const std::string& text, const std::string& what) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = begin != end && *begin == '-';
    int base = 10;
    if (negative)
        ++begin;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    if (begin == end || ec != std::errc() || ptr != end ||
        value > (negative ? 0x80000000ull : 0xFFFFFFFFull))
        throw HostError(what + ": '" + text + "' is not a 32-bit number");
    return negative ? static_cast<uint32_t>(-static_cast<int64_t>(value))
                    : static_cast<uint32_t>(value);
}

std::pair<std::string, uint32_t> parse_named(const std::string& text) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw HostError("--named: '" + text + "' is not NAME=VALUE");
    std::string name = text.substr(0, eq);
    for (char c : name)
        if (c <= ' ' || c > '~')
            throw HostError("--named: '" + name + "' is not a variable name");
    return {name, parse_u32(text.substr(eq + 1), "--named " + name)};
}

std::pair<int, int> parse_point(const std::string& text) {
    auto comma = text.find(',');
    int x = 0, y = 0;
    auto whole = [&](const std::string& part, int& out) {
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && ptr == part.data() + part.size();
    };
    if (comma == std::string::npos || !whole(text.substr(0, comma), x) ||
        !whole(text.substr(comma + 1), y))
        throw HostError("--click: '" + text + "' is not a point X,Y");
    return {x, y};
}

void write_png(const Frame& frame, int scale, const std::string& path) {
    int w = frame.width * scale, h = frame.height * scale;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = frame.at(x / scale, y / scale);
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    if (!stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3))
        throw HostError(path + ": cannot write the picture");
}

} // namespace

int run_panelhost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"panelhost: loads a gauge module (.gau), drives it as the simulator's panel "
                 "system would, checks every record and call, and traces or draws it.\n"
                 "The options --named, --withdraw, --click, --frames and --sleep act in the order "
                 "given."};
    app.name("panelhost");
    app.allow_windows_style_options(false); // paths such as /tmp/a.gau are not options
    std::string command, gauge, out_path;
    double vertical_speed = 0.0;
    int scale = 1;
    std::vector<std::string> named, withdrawn, clicks;
    std::vector<int> frames, sleeps;
    app.add_option("command", command,
                   "render: write a PNG of the gauge; trace: print the call log")
        ->required()
        ->check(CLI::IsMember({"render", "trace"}));
    app.add_option("gauge", gauge, "the gauge module to load")->required();
    app.add_option("--vertical-speed", vertical_speed, "simulator variable 65");
    auto* named_opt = app.add_option("--named", named, "publish NAME=VALUE (32-bit word)")
                          ->take_all()
                          ->expected(1)
                          ->allow_extra_args(false);
    auto* withdraw_opt = app.add_option("--withdraw", withdrawn, "withdraw a published NAME")
                             ->take_all()
                             ->expected(1)
                             ->allow_extra_args(false);
    auto* click_opt = app.add_option("--click", clicks, "click at X,Y of the gauge picture")
                          ->take_all()
                          ->expected(1)
                          ->allow_extra_args(false);
    auto* frames_opt = app.add_option("--frames", frames, "run N frames")
                           ->take_all()
                           ->expected(1)
                           ->allow_extra_args(false)
                           ->check(CLI::Range(0, 10000000));
    auto* sleep_opt = app.add_option("--sleep", sleeps, "wait MS milliseconds (a sound plays out)")
                          ->take_all()
                          ->expected(1)
                          ->allow_extra_args(false)
                          ->check(CLI::Range(0, 60000));
    app.add_option("--out", out_path, "render: the PNG file to write");
    app.add_option("--scale", scale, "render: pixels per gauge pixel")->check(CLI::Range(1, 64));

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "panelhost: " << e.what() << "\n";
        return 2;
    }
    try {
        if (command == "render" && out_path.empty())
            throw HostError("render needs --out FILE.png");
        PanelHost host;
        host.vertical_speed = vertical_speed;
        host.load(gauge);
        size_t next_named = 0, next_withdraw = 0, next_click = 0, next_frames = 0, next_sleep = 0;
        bool drawn = false;
        for (const CLI::Option* opt : app.parse_order()) {
            if (opt == named_opt) {
                auto [name, value] = parse_named(named[next_named++]);
                host.named().publish(name, value);
                host.note("published " + name + " = " + std::to_string(value));
            } else if (opt == withdraw_opt) {
                host.named().withdraw(withdrawn[next_withdraw]);
                host.note("withdrew " + withdrawn[next_withdraw++]);
            } else if (opt == click_opt) {
                auto [x, y] = parse_point(clicks[next_click++]);
                host.click(x, y);
                drawn = false;
            } else if (opt == frames_opt) {
                host.run_frames(frames[next_frames++]);
                drawn = true;
            } else if (opt == sleep_opt) {
                Sleep(sleeps[next_sleep++]);
            }
        }
        if (!drawn)
            host.run_frames(command == "trace" ? 3 : 1);
        host.stop();
        if (command == "trace")
            out << host.log().format();
        else
            write_png(host.picture(), scale, out_path);
        return 0;
    } catch (const HostError& e) {
        err << "panelhost: " << e.what() << "\n";
        return 1;
    }
}

} // namespace host
