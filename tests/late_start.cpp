// A stand-in for panelhost.exe whose supervisor takes an interrupt late,
// as one does while Wine starts it: through the Linux launcher (a copy
// named panelhost.exe beside a copy of it) it marks its start, waits for
// the test to interrupt the launcher, and only then takes Ctrl+C and says
// "interruptible" in the verdict file. It answers the interrupt the launcher
// hands on with exit code 130 and "took the interrupt".
//   late_start BEGUN_FILE SIGNALLED_FILE
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE interrupted = nullptr;

BOOL WINAPI on_control(DWORD) {
    SetEvent(interrupted);
    return TRUE;
}

bool appears(const char* path) {
    for (int waited = 0; waited < 3000; ++waited) { // 30 s at most
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(10);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    HANDLE begun = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (begun == INVALID_HANDLE_VALUE)
        return 3;
    CloseHandle(begun);
    if (!appears(argv[2]))
        return 4;
    interrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_control, TRUE);
    char name[MAX_PATH];
    if (!GetEnvironmentVariableA("PANELHOST_VERDICT", name, sizeof name))
        return 5;
    HANDLE verdict =
        CreateFileA(name, FILE_APPEND_DATA | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    DWORD wrote = 0;
    const char marks[] = "started\ninterruptible\n";
    WriteFile(verdict, marks, sizeof marks - 1, &wrote, nullptr);
    int code = WaitForSingleObject(interrupted, 30000) == WAIT_OBJECT_0 ? 130 : 0;
    if (code)
        std::printf("took the interrupt\n");
    std::fflush(stdout);
    std::string said = "verdict " + std::to_string(code) + "\n";
    WriteFile(verdict, said.data(), DWORD(said.size()), &wrote, nullptr);
    CloseHandle(verdict);
    return code;
}
