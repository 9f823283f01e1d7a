#include <iostream>

#include "panelhost_cli.h"

int main(int argc, char** argv) {
    return host::run_panelhost(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                               std::cerr);
}
