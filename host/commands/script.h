// The options that script a run of a gauge, shared by render and trace:
// --named, --withdraw, --click, --frames and --sleep act in the order given.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace host {

class PanelHost;
class ProgressLine;

class Script {
  public:
    double vertical_speed = 0.0;

    void declare(CLI::App& command);
    // The frames the --frames options add up to.
    long long frames_asked() const;
    // Runs the script in the order `parsed` took the options; if no frame
    // follows the last action, runs `last_frames`.
    void run(PanelHost& host, const CLI::App& parsed, int last_frames,
             ProgressLine& progress) const;

    // The help text's sentence on the order; `last` ends it.
    static std::string order_rule(const std::string& last);

  private:
    std::vector<std::string> named_, withdrawn_, clicks_;
    std::vector<int> frames_, sleeps_;
    CLI::Option *named_opt_ = nullptr, *withdraw_opt_ = nullptr, *click_opt_ = nullptr,
                *frames_opt_ = nullptr, *sleep_opt_ = nullptr;
};

// What the gauge did with named variables, after a run: "named variables:"
// and a line for each one it looked up, or "named variables: none looked up".
void print_named_variable_uses(const PanelHost& host, std::ostream& out);

// An option that may be given many times, one value each time.
template <class T>
CLI::Option* repeated_option(CLI::App& command, const char* name, T& into, const char* what) {
    return command.add_option(name, into, what)->take_all()->expected(1)->allow_extra_args(false);
}

} // namespace host
