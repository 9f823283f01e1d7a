#include "supervision/thread_start.h"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace host {

namespace {

// The system's process list as NtQuerySystemInformation returns it on x86:
// each process's threads follow its record.
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 0xB8);
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 0x40);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == 0x44);

// Reserved1 of a thread's record holds its kernel, user and creation times.
constexpr int thread_create_time = 2;

// When the process began to run its own code; a thread created before then
// never reaches a thread-attach notification of this image.
FILETIME image_started{};

// The threads that have reached their thread-attach notification and not yet
// left; a slot is 0 when free. A thread past the last slot is waited for
// as if it were still starting.
volatile LONG attached_threads[256];

void remember_attached(LONG id) {
    for (volatile LONG& slot : attached_threads)
        if (InterlockedCompareExchange(&slot, id, 0) == 0)
            return;
}

void forget_attached(LONG id) {
    for (volatile LONG& slot : attached_threads)
        if (InterlockedCompareExchange(&slot, 0, id) == id)
            return;
}

bool has_attached(LONG id) {
    for (volatile LONG& slot : attached_threads)
        if (slot == id)
            return true;
    return false;
}

// Every thread that has started runs the image's TLS callbacks first.
void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        GetSystemTimeAsFileTime(&image_started);
    else if (reason == DLL_THREAD_ATTACH)
        remember_attached(LONG(GetCurrentThreadId()));
    else if (reason == DLL_THREAD_DETACH)
        forget_attached(LONG(GetCurrentThreadId()));
}

using QuerySystemInformation = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// Whether a thread of this process created after the image started has not
// reached its notification yet; false when the system will not say. One
// query of the process list: a toolhelp snapshot costs some 11 ms under Wine.
bool a_thread_is_starting(std::vector<char>& list) {
    static auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return false;
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status = query(SystemProcessInformation, list.data(), ULONG(list.size()), &needed);
        if (status == NTSTATUS(0xC0000004L)) { // too small
            list.resize(std::max<size_t>(list.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0)
            return false;
        break;
    }
    ULARGE_INTEGER started{{image_started.dwLowDateTime, image_started.dwHighDateTime}};
    auto pid = reinterpret_cast<HANDLE>(uintptr_t(GetCurrentProcessId()));
    for (size_t at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= list.size();) {
        auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
        if (process->UniqueProcessId == pid) {
            auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
            size_t room = (list.size() - at - sizeof *process) / sizeof *threads;
            for (ULONG i = 0; i < process->NumberOfThreads && i < room; ++i) {
                const SYSTEM_THREAD_INFORMATION& t = threads[i];
                auto id = LONG(reinterpret_cast<uintptr_t>(t.ClientId.UniqueThread));
                if (ULONGLONG(t.Reserved1[thread_create_time].QuadPart) > started.QuadPart &&
                    id != LONG(GetCurrentThreadId()) && !has_attached(id))
                    return true;
            }
            return false;
        }
        if (process->NextEntryOffset == 0)
            return false;
        at += process->NextEntryOffset;
    }
    return false;
}

// Whether the calling thread is the process's only one: then none is
// starting, and the process list (some 1 ms under Wine) need not be asked.
bool only_thread() {
    using QueryThread = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    static auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    ULONG last = 0;
    return query &&
           query(GetCurrentThread(), ThreadAmILastThread, &last, sizeof last, nullptr) == 0 && last;
}

} // namespace

extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK host_thread_event_callback = on_thread_event;

void wait_for_threads_to_start() {
    if (only_thread())
        return;
    std::vector<char> list(64 * 1024);
    for (DWORD start = GetTickCount(); GetTickCount() - start < 2000; Sleep(1))
        if (!a_thread_is_starting(list))
            return;
}

} // namespace host
