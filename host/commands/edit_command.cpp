// panelhost edit: a window's gauge lines moved, added and removed from the
// command line, for scripts and installers, in the order given and saved
// once, as place mode saves them.
#include <charconv>
#include <map>

#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "common/edit_history.h"
#include "common/host_error.h"
#include "common/line_diff.h"
#include "common/names.h"
#include "panel/panel_config_edit.h"

namespace host {

namespace {

// "gaugeNN" of the window: the index of its line.
size_t line_of(const PanelConfig& config, const PanelWindow& window, const std::string& key,
               const std::string& option) {
    // Lowered, so GAUGE01 is accepted as well. Position 5 is just past "gauge", and the limit of
    // 10 characters leaves at most five digits, which stoi cannot overflow.
    std::string k = lower_case(key);
    size_t digits = k.find_first_not_of("0123456789", 5);
    if (k.rfind("gauge", 0) != 0 || k.size() == 5 || digits != std::string::npos || k.size() > 10)
        throw bad_input(option + ": '" + excerpt(key) + "' is not a gauge line's key gaugeNN");
    int number = std::stoi(k.substr(5));
    // The search goes on after a match: with two lines of the same number the key is ambiguous,
    // and the edit is refused rather than applied to the first. Numbers are compared, not text, so
    // gauge1 and gauge01 name the same line.
    std::optional<size_t> found;
    for (size_t i = 0; i < window.gauges.size(); ++i)
        if (window.gauges[i].number == number) {
            if (found)
                throw bad_input(option + ": [" + window.section + "] has " + excerpt(key) +
                                " twice (lines " + std::to_string(window.gauges[*found].line) +
                                " and " + std::to_string(window.gauges[i].line) + ")");
            found = i;
        }
    if (!found)
        throw bad_input(option + ": [" + window.section + "] of " + config.path + " has no " +
                        excerpt(key));
    return *found;
}

// X,Y[,W[,H]] in whole numbers.
GaugePlacement parse_place(const std::string& text, const std::string& option,
                           const GaugePlacement& now) {
    // Starts with one empty part and opens another at each comma, so "150," gives "150" and "",
    // and the empty one is refused below.
    std::vector<std::string> parts(1);
    for (char c : text)
        if (c == ',')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    // Reads a part in full or throws, quoting the whole text. Spaces are not skipped, so "150, 36"
    // is refused. The caller sets the lower bound; the upper one is 100000 for positions and sizes
    // alike.
    auto whole = [&](const std::string& part, int least) {
        int n = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || n < least ||
            n > 100000)
            throw bad_input(option + ": '" + excerpt(text) +
                            "' is not X,Y[,WIDTH[,HEIGHT]] in whole units (sizes from 1)");
        return n;
    };
    // An empty part always fails, so this call is there only to throw the shared message for a
    // wrong number of parts.
    if (parts.size() < 2 || parts.size() > 4)
        whole("", 0);
    // What the text leaves out comes from the present placement: "150,36" moves the line and keeps
    // its size.
    GaugePlacement p = now;
    p.x = whole(parts[0], -100000);
    p.y = whole(parts[1], -100000);
    if (parts.size() > 2) {
        p.width = whole(parts[2], 1);
        // A width without a height clears the old height instead of keeping it: "150,36,40" leaves
        // the height unset.
        p.height = parts.size() > 3 ? std::optional<int>(whole(parts[3], 1)) : std::nullopt;
    }
    return p;
}

// "MODULE!GAUGE, X, Y[, W, H]" read by the panel.cfg grammar itself.
EditedLine parse_added(const std::string& text) {
    // The text is pasted into a small panel.cfg below, so a line break could bring in further
    // lines, and comment marks could hide part of the value.
    if (text.find_first_of("\r\n;") != std::string::npos || text.find("//") != std::string::npos)
        throw bad_input("--add '" + excerpt(text) + "': one gauge line's value, no comment");
    std::string cfg = "[Window00]\r\ngauge00=" + text + "\r\n";
    PanelConfig one = parse_panel_config("--add", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    const PanelWindow& w = one.windows.front();
    if (!w.malformed.empty()) {
        std::string why = w.malformed.front();
        // Drops the reason's own prefix, up to and including its first ": ", so that the message
        // begins with --add instead.
        throw bad_input("--add " + why.substr(why.find(": ") + 2));
    }
    const PanelGaugeLine& g = w.gauges.front();
    return {std::nullopt, g.module, g.gauge, g.placement(), ""};
}

// Applies the edits one by one to the bytes in memory and writes once at the end, so an edit that
// throws leaves the file on disk untouched, however many came before it.
class EditCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.description(c.get_description() +
                      ".\nEach edit acts on the file as the one before it left it; the file is "
                      "saved once, as run's place mode saves: only the numbers and lines the "
                      "edits change, a removed line's followers numbered on without gaps, the "
                      "file as it was kept as PANEL.CFG.bak, its mode and links kept, a "
                      "read-only file refused.");
        c.add_option("config", config_, "the panel.cfg file")->required()->type_name("PANEL.CFG");
        c.add_option("--window", window_, "the window [WindowNN] whose gauge lines change")
            ->required()
            ->check(number_within(0, 99));
        // The returned option pointers are kept because run tells the edits apart by comparing
        // them with the entries of the parse order.
        move_ = repeated_option(c, "--move", moves_,
                                "place a line: gaugeNN=X,Y[,WIDTH[,HEIGHT]] in size_mm units");
        add_ = repeated_option(c, "--add", adds_,
                               "add a line after the window's last: \"MODULE!GAUGE, X, Y[, WIDTH[, "
                               "HEIGHT]]\", numbered on after its highest");
        remove_ = repeated_option(c, "--remove", removes_,
                                  "remove a line: gaugeNN (the lines after it numbered on)");
        c.add_flag("--dry-run", dry_run_,
                   "print what would change, as a unified diff; write nothing");
        c.footer(example("  panelhost edit panel.cfg --window 0 --move gauge01=150,36\n"
                         "  panelhost edit panel.cfg --window 0 --add \"holdlamp!Tarvo Fly "
                         "Holding, 20, 38\" --dry-run\n"
                         "  panelhost edit panel.cfg --window 0 --remove gauge02"));
    }

    int run(const CommandContext& context) override {
        PanelConfig config = read_panel_config(config_);
        const PanelWindow& window = find_window(config, window_, std::nullopt);
        require_well_formed(window);
        // A copy, since config is replaced after every edit; both the diff and the save need the
        // bytes as first read.
        const Bytes original = config.bytes;
        // Each edit option has its own vector of texts, which loses the order between different
        // options. The parse order restores it: each appearance of an option takes the next text
        // from that option's vector.
        size_t next_move = 0, next_add = 0, next_remove = 0;
        std::vector<std::string> said;
        for (const CLI::Option* opt : context.parsed.parse_order()) {
            // Looked up afresh on each pass, because the assignment at the end of the loop
            // replaces the config this reference points into. Keys and line numbers therefore
            // refer to the file as the earlier edits left it.
            const PanelWindow& w = *config.window_numbered(window_);
            std::vector<EditedLine> lines = lines_of_window(w);
            if (opt == move_) {
                const std::string& text = moves_[next_move++];
                size_t eq = text.find('=');
                if (eq == std::string::npos)
                    throw bad_input("--move '" + excerpt(text) + "' is not gaugeNN=X,Y[,W[,H]]");
                // The index found in w.gauges is used for lines too, so the two must stay in the
                // same order until the edit is made.
                size_t i = line_of(config, w, text.substr(0, eq), "--move");
                lines[i].place = parse_place(text.substr(eq + 1), "--move", lines[i].place);
                said.push_back("line " + std::to_string(w.gauges[i].line) + ": " +
                               excerpt(text.substr(0, eq)) + " placed at " +
                               excerpt(text.substr(eq + 1)));
            } else if (opt == add_) {
                lines.push_back(parse_added(adds_[next_add++]));
                said.push_back("added " + excerpt(lines.back().module) + "!" +
                               excerpt(lines.back().gauge) + " to [" + w.section + "]");
            } else if (opt == remove_) {
                // The counter advances only in the message below, so both uses read the same key.
                size_t i = line_of(config, w, removes_[next_remove], "--remove");
                said.push_back("line " + std::to_string(w.gauges[i].line) + ": " +
                               excerpt(removes_[next_remove++]) + " removed");
                lines.erase(lines.begin() + long(i));
            } else {
                // Other options, such as --window, also appear in the parse order; they change
                // nothing and skip the new parse.
                continue;
            }
            // Parsing the edited bytes again gives the next edit current line numbers and keys.
            config = parse_panel_config(config_, with_window_lines(config, w, lines));
        }
        // Every edit adds one message, so an empty list means that none was given.
        if (said.empty())
            throw bad_input("edit " + config_ + ": no edit given (--move, --add or --remove)");
        // By now all edits have been parsed and applied in memory, so a dry run reports the same
        // bad input as a real one. It prints the diff alone, without the messages.
        if (dry_run_) {
            context.out << unified_diff(original, config.bytes, config_, config_ + " (edited)");
            return 0;
        }
        EditHistory history(original);
        // All the edits are recorded as a single step from the original bytes.
        history.record(config.bytes);
        bool backup_written = false;
        EditHistory::Saved saved =
            history.save(config_, config_ + ".bak", backup_written, largest_panel_config);
        // Printed only after save has returned, so a save that throws leaves no claim of finished
        // edits on the output.
        for (const std::string& s : said)
            context.out << s << "\n";
        context.out << "saved " << config_
                    << (saved == EditHistory::Saved::merged
                            ? ", with the changes made to it on disk meanwhile"
                            : "")
                    << (backup_written ? "; the file as it was is " + config_ + ".bak" : "")
                    << "\n";
        return 0;
    }

  private:
    std::string config_;
    int window_ = 0;
    std::vector<std::string> moves_, adds_, removes_;
    // Null until declare has run, which must come before run.
    CLI::Option *move_ = nullptr, *add_ = nullptr, *remove_ = nullptr;
    bool dry_run_ = false;
};

} // namespace

std::unique_ptr<Command> make_edit_command() {
    return std::make_unique<EditCommand>();
}

} // namespace host
