#include <windows.h>

#include <iostream>

#include "commands/panelhost_cli.h"
#include "supervision/interruption.h"
#include "supervision/supervisor.h"
#include "supervision/verdict.h"

namespace {

// panelhost's text is UTF-8 where its manifest took (Windows 10 1903 on,
// Wine): a console shows it as such while panelhost runs, and gets its own
// code page back after.
class Utf8Console {
  public:
    Utf8Console() : output_(GetConsoleOutputCP()) {
        if (GetACP() == CP_UTF8 && output_ != 0 && output_ != CP_UTF8)
            SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8Console() {
        if (output_ != 0 && GetConsoleOutputCP() != output_)
            SetConsoleOutputCP(output_);
    }

  private:
    UINT output_;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--worker") {
        host::ignore_interruptions();
        return host::run_worker({args.begin() + 1, args.end()});
    }
    Utf8Console console;
    host::take_verdict_file();
    host::catch_interruptions();
    auto parsed = host::parse_command_line(args, std::cout, std::cerr);
    int code = parsed->answered() ? parsed->exit_code() : host::run_supervised(*parsed, args);
    std::cout.flush();
    std::cerr.flush();
    host::give_verdict(code);
    return code;
}
