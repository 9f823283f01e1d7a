// The floor of a panelhost command: a program that starts itself once as a
// child and waits for it, as panelhost's supervisor starts its worker.
//   self_starting [DLL...]   the child also loads each DLL, as a worker does
//                            the libraries its module imports
// Through the Linux launcher (a copy named panelhost.exe beside a copy of
// it) it is the floor of a command as a user runs it.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") {
        for (int i = 2; i < argc; ++i)
            if (!LoadLibraryA(argv[i]))
                return 2;
        return 0;
    }
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string line = std::string("\"") + path + "\" --child";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        return 1;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    // Run through the Linux launcher, as panelhost.exe is, it says its
    // verdict where the launcher reads panelhost's.
    char verdict[MAX_PATH];
    if (GetEnvironmentVariableA("PANELHOST_VERDICT", verdict, sizeof verdict)) {
        // As the supervisor holds it: deleted as it is closed.
        HANDLE file =
            CreateFileA(verdict, FILE_APPEND_DATA | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::string said = "started\nverdict " + std::to_string(code) + "\n";
            DWORD written = 0;
            WriteFile(file, said.data(), DWORD(said.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    return int(code);
}
