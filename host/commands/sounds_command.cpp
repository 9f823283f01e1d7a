// panelhost sounds: each WAVE resource of a module as a .wav file a
// designer can play.

#include "commands/command.h"
#include "commands/command_options.h"
#include "common/host_error.h"
#include "common/names.h"
#include "common/output_file.h"
#include "module/module_image.h"
#include "module/module_resources.h"
#include "module/wave_description.h"

namespace host {

namespace {

class SoundsCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.add_option("gauge", module_, "the gauge module (.gau)")->required();
        c.add_option("--out", out_dir_, "the folder to write into (made if missing)")
            ->required()
            ->type_name("DIR");
        c.footer(example("  panelhost sounds viewtoggle.gau --out sounds"));
    }

    int run(const CommandContext& context) override {
        // The module is read before the folder is made, so an error thrown here leaves no empty
        // folder behind.
        ModuleImage image(read_pe_file(module_));
        make_folders(out_dir_);
        std::string name = file_name_of(module_);
        // rfind gives npos when there is no dot, and min then keeps the whole name.
        // "viewtoggle.gau" gives "viewtoggle", and so does "viewtoggle" alone.
        std::string stem = name.substr(0, std::min(name.size(), name.rfind('.')));
        int written = 0;
        for (const ResourceKey& key : list_resources(image.handle())) {
            if (key.type != "WAVE")
                continue;
            uint32_t size = 0;
            // `size` is filled in by this call and goes with `bytes` from here on.
            const uint8_t* bytes = resource_bytes(image.handle(), key, size);
            if (!bytes)
                continue;
            // The resource's name is the module's data: never a path.
            std::string file =
                out_dir_ + "/" + file_name_part(stem) + "_" +
                (key.name.empty() ? std::to_string(key.id) : file_name_part(key.name)) + ".wav";
            // Named resources use their name and the others their number, so number 101 of
            // viewtoggle.gau ends in "viewtoggle_101.wav".
            write_output_file(file, bytes, size, "the sound");
            // The verdict only adds words to the printed line. It is asked after the file is
            // written, so a sound that would not play is still saved for the designer to examine.
            SoundPlayerVerdict verdict = sound_player_verdict(bytes, size);
            context.out << "wrote " << file << " (" << describe_wave(bytes, size)
                        << (verdict.plays || verdict.words.empty() ? "" : "; " + verdict.words)
                        << ")\n";
            ++written;
        }
        if (!written)
            context.out << module_ << " holds no WAVE resource\n";
        // A module without sounds is not an error: the line above says so and the exit code stays
        // 0.
        return 0;
    }

  private:
    std::string module_, out_dir_;
};

} // namespace

std::unique_ptr<Command> make_sounds_command() {
    return std::make_unique<SoundsCommand>();
}

} // namespace host
