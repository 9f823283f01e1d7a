// The floor of a panelhost command: a program that starts itself once as a
// child and waits for it, as panelhost's supervisor starts its worker.
#include <windows.h>

#include <string>

int main(int argc, char**) {
    if (argc > 1)
        return 0; // the child
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string line = std::string("\"") + path + "\" child";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        return 1;
    WaitForSingleObject(child.hProcess, INFINITE);
    return 0;
}
