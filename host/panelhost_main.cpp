/*
 * Runs in one of two roles: with --worker first it passes the remaining arguments to run_worker;
 * otherwise it answers the command line itself or calls run_supervised, then flushes its output
 * and gives the verdict.
 */
#include <iostream>

#include "commands/panelhost_cli.h"
#include "supervision/interruption.h"
#include "supervision/supervisor.h"
#include "supervision/verdict.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--worker") {
        host::ignore_interruptions();
        return host::run_worker({args.begin() + 1, args.end()});
    }
    host::take_verdict_file();
    host::catch_interruptions();
    auto parsed = host::parse_command_line(args, std::cout, std::cerr);
    int code = parsed->answered() ? parsed->exit_code() : host::run_supervised(*parsed, args);
    std::cout.flush();
    std::cerr.flush();
    host::give_verdict(code);
    return code;
}
