/*
 * Keeps the host in control of calls into a module, in two ways. When a module faults, the
 * exception filter records the fault and resumes at host_call_recover, and take_module_fault later
 * turns the record into text. For calls that do not return, ModuleCallTimer publishes the running
 * routine and its start time, and the thread begun by watch_module_calls ends the process once the
 * limit is passed.
 */
#include "module_call.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

extern "C" {
// The filter takes any value but 0 to mean that a module call is in progress.
extern uint32_t host_guard_esp;
void host_call_recover();
}

namespace host {

namespace {

struct ModuleFault {
    DWORD code = 0;
    uintptr_t address = 0;
    ULONG_PTR access = 0, target = 0;
    // Set by the filter and cleared by take_module_fault, so that each recorded fault is reported
    // once.
    bool pending = false;
};
ModuleFault last_fault;

bool in_host_image(uintptr_t address) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    uintptr_t start = reinterpret_cast<uintptr_t>(base);
    // The first test keeps the subtraction from wrapping for addresses below the image.
    return address >= start && address - start < nt->OptionalHeader.SizeOfImage;
}

// Only a fault while a module call is in progress, and not in the host's
// own code, which has frames to unwind that the recovery would skip.
LONG WINAPI module_fault_filter(EXCEPTION_POINTERS* e) {
    auto address = reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress);
    if (!host_guard_esp || in_host_image(address))
        return EXCEPTION_CONTINUE_SEARCH;
    last_fault = {e->ExceptionRecord->ExceptionCode, address, 0, 0, true};
    // An access violation carries two parameters: the kind of access, 0 for a read and 1 for a
    // write, and the address that was touched.
    if (e->ExceptionRecord->NumberParameters >= 2) {
        last_fault.access = e->ExceptionRecord->ExceptionInformation[0];
        last_fault.target = e->ExceptionRecord->ExceptionInformation[1];
    }
    // Execution continues from the changed context, so the faulting instruction is not tried
    // again.
    e->ContextRecord->Eip = reinterpret_cast<DWORD>(&host_call_recover);
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string describe(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_BREAKPOINT:
        return "breakpoint";
    }
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08lx", static_cast<unsigned long>(code));
    return text;
}

} // namespace

void guard_module_calls() {
    static bool installed = false;
    if (!installed)
        SetUnhandledExceptionFilter(module_fault_filter);
    installed = true;
}

std::optional<std::string> take_module_fault(uintptr_t image_base, size_t image_size) {
    if (!last_fault.pending)
        return std::nullopt;
    last_fault.pending = false;
    char text[160];
    std::string what = describe(last_fault.code);
    if (last_fault.code == EXCEPTION_ACCESS_VIOLATION)
        std::snprintf(text, sizeof text, " %s 0x%08lx", last_fault.access ? "writing" : "reading",
                      static_cast<unsigned long>(last_fault.target));
    else
        text[0] = 0;
    // Appended before the buffer is used again for the place of the fault.
    what += text;
    uintptr_t a = last_fault.address;
    // With the image at 0x10000000, a fault at 0x10001234 is given as +0x1234, which stays the
    // same wherever the module is loaded.
    if (a >= image_base && a - image_base < image_size)
        std::snprintf(text, sizeof text, " at +0x%04lx in the module",
                      static_cast<unsigned long>(a - image_base));
    else
        std::snprintf(text, sizeof text, " at 0x%08lx, outside the module",
                      static_cast<unsigned long>(a));
    return what + text;
}

namespace {

// Only the pointer is kept and the watching thread prints it, so the name must outlive the call; a
// string literal does.
std::atomic<const char*> routine_running{nullptr};
std::atomic<uint32_t> running_since{0};
std::atomic<uint32_t> call_limit_ms{0};

} // namespace

// Only the outermost timer sets the clock, so a nested call counts towards the limit of the one
// around it.
ModuleCallTimer::ModuleCallTimer(const char* routine) : outermost_(!routine_running.load()) {
    if (outermost_) {
        // The start time is stored before the name, so the watcher cannot pair a new routine with
        // an old start.
        running_since.store(GetTickCount());
        routine_running.store(routine);
    }
}

ModuleCallTimer::~ModuleCallTimer() {
    if (outermost_)
        routine_running.store(nullptr);
}

void watch_module_calls(uint32_t limit_ms) {
    // When a limit is already set, this only replaces it; the running thread reads the new one on
    // its next round.
    bool started = call_limit_ms.exchange(limit_ms) != 0;
    if (started)
        return;
    std::thread([] {
        for (;;) {
            Sleep(100);
            const char* routine = routine_running.load();
            uint32_t limit = call_limit_ms.load();
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
            // is 512 ms. With a look every 100 ms, the end may come slightly after the limit.
            if (routine && GetTickCount() - running_since.load() > limit) {
                std::fprintf(stderr, "panelhost: the module's %s did not return within %lu ms\n",
                             routine, static_cast<unsigned long>(limit));
                std::fflush(stderr);
                ExitProcess(1);
            }
        }
    }).detach();
}

} // namespace host
