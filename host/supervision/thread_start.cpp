#include "supervision/thread_start.h"

#include <windows.h>

#include <tlhelp32.h>

namespace host {

namespace {

volatile LONG threads_at_start = 0, threads_attached = 0, threads_detached = 0;

LONG threads_now() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    LONG count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Every thread that has started runs the image's TLS callbacks first.
void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        threads_at_start = threads_now();
    else if (reason == DLL_THREAD_ATTACH)
        InterlockedIncrement(&threads_attached);
    else if (reason == DLL_THREAD_DETACH)
        InterlockedIncrement(&threads_detached);
}

} // namespace

extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK host_thread_event_callback = on_thread_event;

void wait_for_threads_to_start() {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 2000; Sleep(1)) {
        LONG now = threads_now();
        if (now < 0 || now <= threads_at_start + threads_attached - threads_detached)
            return;
    }
}

} // namespace host
