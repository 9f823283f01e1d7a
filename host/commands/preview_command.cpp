// panelhost preview: every look of a gauge as PNG files and a contact sheet.

#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/preview.h"
#include "commands/progress_line.h"
#include "commands/script.h"
#include "common/output_file.h"

namespace host {

namespace {

// Parsing fills the members through the references bound in declare, so run reads them only once
// the command line has been taken.
class PreviewCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        add_gauge_options(c, module_, gauge_name_);
        c.add_option("--out", out_dir_, "the folder to write into (made if missing)")
            ->required()
            ->type_name("DIR");
        c.add_option("--scale", scale_, "pixels per gauge pixel, 1 to 64 (default 8)")
            ->check(number_within(1, 64));
        repeated_option(c, "--named", named_,
                        "publish a named 32-bit variable, NAME=VALUE, in every look");
        c.footer(
            example("  panelhost preview climbtape.gau --out previews\n"
                    "  panelhost preview holdlamp.gau --named TARVELLO_FLY_HOLDING_TOGGLE=1 --out "
                    "previews"));
    }

    int run(const CommandContext& context) override {
        std::vector<std::pair<std::string, uint32_t>> named;
        // Every NAME=VALUE is parsed before the folder is made, so an error thrown here leaves no
        // new folder behind.
        for (const std::string& n : named_)
            named.push_back(parse_named(n));
        // write_previews needs a folder that is already there, so this must come before it.
        make_folders(out_dir_);
        // The callback holds `context` by reference, so it must not be kept past this call.
        // ProgressLine drops what it is given when the run is quiet or not on a terminal, so no
        // test is needed here.
        write_previews(
            module_, gauge_name_, named, out_dir_, scale_, context.out,
            [&](int done, int total) { context.progress.show("drawing look", done, total); });
        return 0;
    }

  private:
    std::string module_, gauge_name_, out_dir_;
    std::vector<std::string> named_;
    int scale_ = 8;
};

} // namespace

std::unique_ptr<Command> make_preview_command() {
    return std::make_unique<PreviewCommand>();
}

} // namespace host
