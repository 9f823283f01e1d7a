// panelhost edit: a window's gauge lines moved, added and removed from the
// command line, for scripts and installers, in the order given and saved
// once, as place mode saves them.
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "drawing/picture.h"
#include "editing/edit_history.h"
#include "editing/edited_file.h"
#include "editing/line_diff.h"
#include "panel/file_lint.h"
#include "panel/panel_config_edit.h"
#include "panel/panel_lint.h"
#include "panel/panel_session.h"
#include "panel/placed_gauge.h"

namespace host {

namespace {

// "gaugeNN" of the window: the index of its line.
size_t line_of(const PanelConfig& config, const PanelWindow& window, const std::string& key,
               const std::string& option) {
    // Keys match without regard to case and by number, not spelling, so "Gauge007" finds the line
    // whose number is 7. The length limit of 10 leaves at most five digits, which std::stoi cannot
    // overflow on.
    std::string k = lower_case(key);
    size_t digits = k.find_first_not_of("0123456789", 5);
    if (k.rfind("gauge", 0) != 0 || k.size() == 5 || digits != std::string::npos || k.size() > 10)
        throw bad_input(option + ": '" + excerpt(key) + "' is not a gauge line's key gaugeNN");
    int number = std::stoi(k.substr(5));
    std::optional<size_t> found;
    // The search goes on after a match because a key used twice is ambiguous: it is refused, with
    // both line numbers, rather than settled in favour of the first.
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
    // Starting with one empty part keeps empty fields visible: "1,,2" splits into "1", "" and "2",
    // and the empty one is refused below instead of being skipped.
    std::vector<std::string> parts(1);
    for (char c : text)
        if (c == ',')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    // Reads one field in full, from least up to 100000. Coordinates may be negative, sizes start
    // at 1, and trailing characters, spaces included, are refused.
    auto whole = [&](const std::string& part, int least) {
        int n = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || n < least ||
            n > 100000)
            throw bad_input(option + ": '" + excerpt(text) +
                            "' is not X,Y[,WIDTH[,HEIGHT]] in whole units (sizes from 1)");
        return n;
    };
    // The empty part makes whole throw its usual message; the call is made for that alone, so the
    // code below can rely on two to four parts.
    if (parts.size() < 2 || parts.size() > 4)
        whole("", 0);
    // X,Y alone keeps the size the line has now. A width given without a height clears the old
    // height: 10,20,50 on a line sized 100 by 80 leaves width 50 and no height.
    GaugePlacement p = now;
    p.x = whole(parts[0], -100000);
    p.y = whole(parts[1], -100000);
    if (parts.size() > 2) {
        p.width = whole(parts[2], 1);
        p.height = parts.size() > 3 ? std::optional<int>(whole(parts[3], 1)) : std::nullopt;
    }
    return p;
}

// "MODULE!GAUGE, X, Y[, W, H]" in the file's code page, read by the
// panel.cfg grammar itself.
EditedLine parse_added(const std::string& text, const PanelConfig& config) {
    // The value becomes a single line of the file, so a line end would split it in two, and a
    // semicolon or double slash would turn its tail into a comment.
    if (text.find_first_of("\r\n;") != std::string::npos || text.find("//") != std::string::npos)
        throw bad_input("--add '" + excerpt(printable(text)) +
                        "': one gauge line's value, no comment or line end");
    // The text is converted to the file's code page before it is parsed, so the module and gauge
    // names are held in the same encoding as those of the lines already there.
    GaugeLineValue v = read_gauge_value(in_code_page_of(config, text, "--add"), "--add");
    return {std::nullopt, v.module, v.gauge, v.place, ""};
}

// Replays the edit options in the order they were typed on a copy of the file held in memory.
// After each write the bytes are parsed again, so the next edit sees current keys and line
// numbers. The result is then compared with the findings and lines from before the edits, and only
// when nothing is refused is it printed as a diff or saved, which is why the errors can say that
// nothing changed.
class EditCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.description(c.get_description() +
                      ".\nEach edit acts on the file as the one before it left it; the file is "
                      "saved once, as run's place mode saves: only the numbers and lines the "
                      "edits change, a removed line's followers numbered on without gaps, the "
                      "file as it was kept as PANEL.CFG.bak (or the first free PANEL.CFG.bak-N: "
                      "a backup that is there stays), its mode and links kept, a read-only file "
                      "refused. A line written wholly off the window's background, or with "
                      "--gauges naming what the folder lacks, is refused.");
        c.add_option("config", config_, "the panel.cfg file")->required()->type_name("PANEL.CFG");
        c.add_option("--window", window_, "the window [WindowNN] whose lines change")
            ->required()
            ->check(number_within(0, 99));
        // The option pointers returned here and below are kept so that run can recognise each
        // entry of the parse order by comparing addresses.
        set_ = repeated_option(c, "--set", sets_,
                               "a setting of the window: KEY=VALUE for file, size_mm, position "
                               "(0 to 8), visible (0 or 1) or ident; KEY= removes it");
        title_ = repeated_option(c, "--title", titles_,
                                 "the window's title under [Window Titles]; \"\" removes it");
        add_window_ = c.add_flag("--add-window", add_window_flag_,
                                 "add the window: a section [WindowNN] at the file's end, for the "
                                 "edits after it to fill");
        remove_window_ = c.add_flag("--remove-window", remove_window_flag_,
                                    "remove the window's section and its title");
        move_ = repeated_option(c, "--move", moves_,
                                "place a line: gaugeNN=X,Y[,WIDTH[,HEIGHT]] in size_mm units");
        add_ = repeated_option(c, "--add", adds_,
                               "add a line after the window's last: \"MODULE!GAUGE, X, Y[, WIDTH[, "
                               "HEIGHT]]\", numbered on after its highest");
        remove_ = repeated_option(c, "--remove", removes_,
                                  "remove a line: gaugeNN (the lines after it numbered on)");
        c.add_option("--gauges", gauges_dir_,
                     "the folder of the .gau modules: a line the edits write must name a module "
                     "and gauge there, as lint --gauges checks");
        c.add_flag("--force", force_,
                   "write a line lint will find fault with (wholly off the background, a module "
                   "or gauge not there), saying what it will find");
        add_failed_lines_option(c, failed_lines_);
        c.add_flag("--dry-run", dry_run_,
                   "print what would change, as a unified diff that patch applies; write nothing");
        c.footer(example("  panelhost edit panel.cfg --window 0 --move gauge01=150,36\n"
                         "  panelhost edit panel.cfg --window 2 --add-window --set "
                         "file=radio.bmp --set size_mm=160 --title Radio\n"
                         "  panelhost edit panel.cfg --window 0 --add \"holdlamp!Tarvo Fly "
                         "Holding, 20, 38\" --dry-run\n"
                         "  panelhost edit panel.cfg --window 0 --remove gauge02"));
    }

    int run(const CommandContext& context) override {
        PanelConfig config = read_panel_config(config_);
        // A dry run takes no part in the backup, since it writes nothing.
        if (!dry_run_)
            begin_backup(config_, largest_panel_config);
        // The window has to exist unless --add-window is among the options. When it does exist it
        // must be well formed even then, because --remove-window or other edits may come before
        // the addition.
        const bool adds_window = context.parsed.count("--add-window") > 0;
        if (!adds_window || config.window_numbered(window_))
            require_well_formed(find_window(config, window_, std::nullopt));
        // The bytes as first read stay untouched through all the edits: the diff, the test for a
        // change and the save each compare against them.
        const Bytes original = config.bytes;
        // Copies of the lines as they were, empty for a window yet to be added.
        // what_lint_will_find uses them to tell the lines these edits wrote from those that were
        // there.
        const std::vector<EditedLine> before =
            config.window_numbered(window_) ? lines_of_window(*config.window_numbered(window_))
                                            : std::vector<EditedLine>{};
        const std::vector<std::string> lint_before = file_and_window_lint(config);
        // The parse order names the option at each step but not its value, so each repeatable
        // option has its own counter into its texts. For --add A --move B --add C, next_add is 0
        // at A and 1 at C.
        size_t next_move = 0, next_add = 0, next_remove = 0, next_set = 0, next_title = 0;
        std::vector<std::string> said;
        // Moves keep every line and key where it is: a run of them is
        // written, and the file read again, once; an addition or a removal
        // is written as it comes, since the keys after it are its own.
        std::optional<std::vector<EditedLine>> moved;
        const std::string section =
            std::string("Window") + (window_ < 10 ? "0" : "") + std::to_string(window_);
        // Looks the window up afresh on each call. write_bytes replaces config, so a PanelWindow
        // reference taken before a write must not be used after it. The window can also be gone by
        // now, after an earlier --remove-window.
        auto the_window = [&](const std::string& option) -> const PanelWindow& {
            if (const PanelWindow* w = config.window_numbered(window_))
                return *w;
            throw bad_input(option + ": " + config_ + " has no [" + section +
                            "] (any more); nothing changed");
        };
        // Every edit passes through here. The size limit is tested before parsing, so the result
        // stays a file panelhost can read back, and the new parse brings keys and line numbers up
        // to date. Only memory changes; the disk is left alone until the save.
        auto write_bytes = [&](Bytes edited) {
            if (edited.size() > largest_panel_config)
                throw bad_input(config_ + ": the edits make it " + std::to_string(edited.size()) +
                                " bytes, more than the " +
                                std::to_string(largest_panel_config >> 20) +
                                " MiB panelhost reads; nothing changed");
            config = parse_panel_config(config_, std::move(edited));
        };
        // The option name is only for an error that is not reached here: each caller has already
        // found the window, and nothing has removed it since.
        auto write = [&](std::vector<EditedLine> lines) {
            write_bytes(with_window_lines(config, the_window("--move"), lines));
        };
        // Writes the pending run of moves, if there is one. A moved-from vector still leaves the
        // optional engaged, so without the reset the next call would write that emptied list over
        // the window's lines.
        auto write_moves = [&] {
            if (moved)
                write(std::move(*moved));
            moved.reset();
        };
        for (const CLI::Option* opt : context.parsed.parse_order()) {
            // These edits replace config too, so pending moves go in first. Otherwise the moves
            // would be written later from a list of lines taken before this edit, and out of the
            // order given.
            if (opt == add_window_ || opt == remove_window_ || opt == set_ || opt == title_)
                write_moves();
            if (opt == add_window_) {
                // The test is against the file as edited so far, so --remove-window followed by
                // --add-window starts the window again from nothing.
                if (config.window_numbered(window_))
                    throw bad_input("--add-window: " + config_ + " has [" +
                                    config.window_numbered(window_)->section +
                                    "] already; nothing changed");
                write_bytes(with_window_added(config, window_));
                said.push_back("added [" + section + "]");
            } else if (opt == remove_window_) {
                // w points into config, so the message is put together before write_bytes replaces
                // what it refers to.
                const PanelWindow& w = the_window("--remove-window");
                said.push_back("removed [" + w.section + "] (lines " + std::to_string(w.line) +
                               " on)");
                write_bytes(with_window_removed(config, w));
            } else if (opt == set_) {
                const PanelWindow& w = the_window("--set");
                const std::string& text = sets_[next_set++];
                size_t eq = text.find('=');
                // The first equals sign splits the text, so a value may itself contain one. An
                // empty key is refused, while an empty value is allowed and means removal.
                if (eq == std::string::npos || eq == 0)
                    throw bad_input("--set '" + excerpt(text) + "' is not KEY=VALUE");
                std::string key = lower_case(text.substr(0, eq)), value = text.substr(eq + 1);
                write_bytes(with_window_setting_typed(config, w, key, value, "--set "));
                // The section's name is read from the new config because w refers to the one just
                // replaced.
                said.push_back("[" + config.window_numbered(window_)->section + "] " +
                               (value.empty() ? key + " removed" : key + "=" + excerpt(value)));
            } else if (opt == title_) {
                // Called only for its error when the window is missing; the title itself is found
                // by the window's number.
                the_window("--title");
                const std::string& text = titles_[next_title++];
                write_bytes(with_window_title_typed(config, window_, text, "--title"));
                said.push_back(text.empty() ? "removed the title of [" + section + "]"
                                            : "titled [" + section + "] " + excerpt(text));
            }
            if (opt == move_) {
                const PanelWindow& w = the_window("--move");
                // The first move of a run copies the window's lines, and later moves change that
                // same copy. The index from line_of is used on both lists, so lines_of_window must
                // give one entry for each gauge, in the same order.
                if (!moved)
                    moved = lines_of_window(w);
                const std::string& text = moves_[next_move++];
                size_t eq = text.find('=');
                if (eq == std::string::npos)
                    throw bad_input("--move '" + excerpt(text) + "' is not gaugeNN=X,Y[,W[,H]]");
                // The present place comes from the pending copy, not the file, so moves of one
                // line build on each other: gauge01=10,20,50 and then gauge01=30,40 ends at 30,40
                // with width 50 kept.
                size_t i = line_of(config, w, text.substr(0, eq), "--move");
                (*moved)[i].place = parse_place(text.substr(eq + 1), "--move", (*moved)[i].place);
                said.push_back("line " + std::to_string(w.gauges[i].line) + ": " +
                               excerpt(text.substr(0, eq)) + " placed at " +
                               excerpt(text.substr(eq + 1)));
            } else if (opt == add_ || opt == remove_) {
                // Pending moves are written before the window is looked up, because that write
                // replaces config and would leave w dangling.
                write_moves();
                const PanelWindow& w = the_window(opt == add_ ? "--add" : "--remove");
                std::vector<EditedLine> lines = lines_of_window(w);
                if (opt == add_) {
                    lines.push_back(parse_added(adds_[next_add++], config));
                    said.push_back("added " + excerpt(lines.back().module) + "!" +
                                   excerpt(lines.back().gauge) + " to [" + w.section + "]");
                } else {
                    // The key is looked up in the file as the earlier edits left it. Since the
                    // followers of a removed line are numbered on, giving --remove gauge01 twice
                    // takes away two neighbouring lines, not one line twice. The counter advances
                    // only in the message below, after both uses of the text.
                    size_t i = line_of(config, w, removes_[next_remove], "--remove");
                    said.push_back("line " + std::to_string(w.gauges[i].line) + ": " +
                                   excerpt(removes_[next_remove++]) + " removed");
                    lines.erase(lines.begin() + long(i));
                }
                write(std::move(lines));
            }
        }
        // A run of moves at the end of the options has no later edit to write it.
        write_moves();
        // Each kind of edit adds at least one sentence to said, so an empty list means that no
        // edit option was given.
        if (said.empty())
            throw bad_input("edit " + config_ +
                            ": no edit given (--move, --add, --remove, --set, --title, "
                            "--add-window or --remove-window)");
        // what_lint_will_find needs the window to exist, so it is passed over when the edits
        // removed it. It throws for a refused edit, and as it runs before anything is printed, a
        // refusal is not preceded by a list of edits that look done.
        std::vector<std::string> notes = config.window_numbered(window_)
                                             ? what_lint_will_find(config, before)
                                             : std::vector<std::string>{};
        // What lint finds of the file and the window now that it did not.
        for (const std::string& f : file_and_window_lint(config))
            if (std::find(lint_before.begin(), lint_before.end(), f) == lint_before.end() &&
                std::find(notes.begin(), notes.end(), f) == notes.end())
                notes.push_back(f);
        for (const std::string& s : said)
            context.out << s << "\n";
        for (const std::string& note : notes)
            context.out << "edit: lint will find: " << note << "\n";
        if (dry_run_) {
            context.out << unified_diff(original, config.bytes, config_, config_ + " (edited)");
            return 0;
        }
        // Edits can cancel out or ask for what is there already, such as a move to the line's own
        // place; then nothing is saved.
        if (config.bytes == original) {
            context.out << "nothing to save: " << config_ << " holds the edits already\n";
            return 0;
        }
        // The history starts from the bytes as read and records the edited ones as one step, which
        // gives the save both sides of the change when the file on disk has been altered in the
        // meantime.
        EditHistory history(original);
        history.record(config.bytes);
        bool backup_written = false;
        EditHistory::SaveOutcome saved =
            history.save(config_, backup_written, largest_panel_config);
        // The edits did change the bytes read at the start, but the file on disk may have come to
        // hold the same changes since, leaving nothing to write.
        if (!saved.wrote) {
            context.out << "nothing to save: " << config_
                        << " holds the edits already, with the changes made to it on disk\n";
            return 0;
        }
        context.out << "saved " << config_
                    << (saved.how == EditHistory::Saved::merged
                            ? ", with the changes made to it on disk meanwhile"
                            : "")
                    << (saved.backup.empty() ? "" : "; the file as it was is " + saved.backup)
                    << "\n";
        return 0;
    }

    // Only with --gauges does lint_window get a folder of modules to work with. That happens
    // before the save, so a worker started again with --failed-line repeats the edits from a file
    // this command has not yet written.
    bool drives_panel_lines() const override { return !gauges_dir_.empty(); }

  private:
    // lint's findings of the file itself and of the window's text (its
    // gauges not run), to say what an edit of its settings brings.
    std::vector<std::string> file_and_window_lint(const PanelConfig& config) const {
        std::vector<std::string> found = lint_panel_file(config);
        if (const PanelWindow* w = config.window_numbered(window_)) {
            auto read = std::make_shared<const PanelConfig>(config);
            try {
                // The empty folder name keeps the gauges from being run, so this can be called
                // both before and after the edits at little risk of a module's fault.
                for (std::string& f : lint_window(read, *w, ""))
                    found.push_back(std::move(f));
            } catch (const HostError& e) {
                // Only bad input becomes a finding; an error of another kind still ends the
                // command.
                if (e.code() != ExitCode::bad_input)
                    throw;
                found.push_back(e.what()); // a bitmap not there yet, say
            }
        }
        return found;
    }

    // What lint finds of the lines the edits wrote (a line added, or one
    // placed anew): a place wholly off the window's background, and with
    // --gauges a module or gauge that is not there, refuse the edit unless
    // --force; the rest is said.
    std::vector<std::string> what_lint_will_find(const PanelConfig& config,
                                                 const std::vector<EditedLine>& before) const {
        const PanelWindow& w = *config.window_numbered(window_);
        // Holds the file line numbers of the lines that the edits wrote, the form in which lint's
        // findings name them.
        std::set<int> written;
        std::vector<const EditedLine*> unmatched;
        for (const EditedLine& l : before)
            unmatched.push_back(&l);
        for (const PanelGaugeLine& g : w.gauges) {
            // Lines are matched by module, gauge and place, not by key or line number, which shift
            // when a line is removed. Each old line can account for one new line only: with A
            // before and A, A now, the second A finds no partner and counts as written.
            auto same = std::find_if(unmatched.begin(), unmatched.end(), [&](const EditedLine* l) {
                return l->module == g.module && l->gauge == g.gauge && l->place == g.placement();
            });
            if (same == unmatched.end())
                written.insert(g.line);
            else
                unmatched.erase(same);
        }
        std::vector<std::string> findings, refusals;
        auto about_written = [&](const std::string& f) {
            for (int line : written)
                if (f.rfind(config.path + ":" + std::to_string(line) + ":", 0) == 0)
                    return true;
            return false;
        };
        if (!gauges_dir_.empty()) {
            auto read = std::make_shared<const PanelConfig>(config);
            // Findings on lines the edits did not touch are dropped, so faults that were there
            // before do not block an unrelated edit.
            for (const std::string& f :
                 lint_window(read, w, gauges_dir_, parse_failed_lines(failed_lines_)))
                if (about_written(f))
                    findings.push_back(f);
            for (const PanelGaugeLine& g : w.gauges)
                if (written.count(g.line) &&
                    path_kind(module_file(gauges_dir_, g.module)) != PathKind::regular)
                    refusals.push_back(config.path + ":" + std::to_string(g.line) + ": no module " +
                                       excerpt(g.module) + ".gau in " + gauges_dir_);
        } else {
            for (const std::string& f : off_background(config, w, written))
                findings.push_back(f);
        }
        // Refusals are picked out by their wording. The first phrase is also the one
        // off_background writes, so rewording it in one place alone would let such a line through
        // without --force.
        for (const std::string& f : findings)
            if (f.find("lies wholly off") != std::string::npos ||
                f.find(": no gauge named") != std::string::npos)
                refusals.push_back(f);
        // Only the first refusal is quoted and the others are counted: three of them give the
        // first and "(and 2 more)".
        if (!refusals.empty() && !force_)
            throw bad_input(refusals.front() +
                            (refusals.size() > 1
                                 ? " (and " + std::to_string(refusals.size() - 1) + " more)"
                                 : "") +
                            "; nothing changed (--force writes it as it is)");
        return findings;
    }

    // Without the modules, what the line itself says of its place: its
    // box where it gives its size, else its top-left corner alone.
    std::vector<std::string> off_background(const PanelConfig& config, const PanelWindow& w,
                                            const std::set<int>& written) const {
        std::vector<std::string> findings;
        // With no line written there is nothing to place, so the bitmap is not opened.
        if (written.empty())
            return findings;
        Frame background;
        try {
            background = window_background(config.path, w);
        } catch (const HostError& e) {
            if (e.code() != ExitCode::bad_input)
                throw;
            return findings; // no bitmap to place against: the lint says so
        }
        PanelUnits units = units_of(w, background.width);
        for (const PanelGaugeLine& g : w.gauges) {
            if (!written.count(g.line))
                continue;
            // Places are in the window's units and the background is in pixels, so they are
            // converted before being compared.
            int x = units.pixels(g.x), y = units.pixels(g.y);
            int width = g.width ? units.pixels(*g.width) : 1;
            int height = g.height ? units.pixels(*g.height) : 1;
            // Without a width, a corner left of the background proves nothing, as the gauge may
            // reach into it; past the right or bottom edge it is off whatever its size. With one,
            // x = -50 and width 40 end at -10, wholly off, while width 60 leaves 10 pixels
            // showing.
            bool known = g.width.has_value();
            if (x >= background.width || y >= background.height ||
                (known && (x + width <= 0 || y + height <= 0)))
                findings.push_back(
                    config.path + ":" + std::to_string(g.line) + ": " + excerpt(g.module) + "!" +
                    excerpt(g.gauge) + " at " + std::to_string(x) + "," + std::to_string(y) +
                    " pixels lies wholly off the " + std::to_string(background.width) + " x " +
                    std::to_string(background.height) + " background");
        }
        return findings;
    }

  private:
    std::string config_, gauges_dir_;
    std::vector<std::string> failed_lines_;
    bool force_ = false;
    int window_ = 0;
    // The texts of each repeatable option in the order given, read one by one through the matching
    // counter in run.
    std::vector<std::string> moves_, adds_, removes_, sets_, titles_;
    // Set by declare and compared in run, so declare must have been called on the same object
    // first.
    CLI::Option *move_ = nullptr, *add_ = nullptr, *remove_ = nullptr, *set_ = nullptr,
                *title_ = nullptr, *add_window_ = nullptr, *remove_window_ = nullptr;
    // The two window flags only give add_flag something to fill; run goes by the parse order,
    // because when the window is added or removed matters as much as whether.
    bool dry_run_ = false, add_window_flag_ = false, remove_window_flag_ = false;
};

} // namespace

std::unique_ptr<Command> make_edit_command() {
    return std::make_unique<EditCommand>();
}

} // namespace host
