#include <iostream>

#include "commands/panelhost_cli.h"
#include "supervision/supervisor.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--worker")
        return host::run_worker({args.begin() + 1, args.end()});
    auto parsed = host::parse_command_line(args, std::cout, std::cerr);
    if (parsed->answered())
        return parsed->exit_code();
    return host::run_supervised(*parsed, args);
}
