// Calls into a module through a thunk (stdcall_thunk.S) that runs the routine
// on a stack of its own, checks that it kept the calling convention, and
// survives a fault in its code.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// One call, as the thunk reads and writes it. The host's saved state lives
// here, in static memory, where the module's stack cannot reach it.
struct ModuleCall {
    const void* routine;
    const uint32_t* args;
    uint32_t count;
    uint32_t stack_top;   // 0: a nested call, on the stack it was made from
    uint32_t stack_base;  // TEB StackBase and StackLimit while the module's
    uint32_t stack_limit; // own stack is in use
    uint32_t poison;      // ebx, esi, edi and ebp at entry
    uint32_t returns_double;
    // What the routine left.
    uint32_t eax, edx;
    int32_t stack_left; // bytes of arguments it left on the stack: 0 for stdcall
    uint32_t ebx, esi, edi, ebp;
    uint32_t eflags;
    uint32_t faulted;
    // The host's, for the thunk alone.
    uint32_t host_ebx, host_esi, host_edi, host_ebp, host_esp;
    uint32_t host_fs0, teb_stack_base, teb_stack_limit;
    ModuleCall* previous;
    uint32_t frame;
    // The exception that ended the call, when faulted.
    EXCEPTION_RECORD exception;
};
static_assert(offsetof(ModuleCall, returns_double) == 28);
static_assert(offsetof(ModuleCall, eax) == 32);
static_assert(offsetof(ModuleCall, stack_left) == 40);
static_assert(offsetof(ModuleCall, ebp) == 56);
static_assert(offsetof(ModuleCall, faulted) == 64);
static_assert(offsetof(ModuleCall, host_esp) == 84);
static_assert(offsetof(ModuleCall, previous) == 100);
static_assert(offsetof(ModuleCall, frame) == 104);

// How a routine's call went.
struct RoutineOutcome {
    uint32_t value = 0; // eax
    double f64 = 0.0;   // st(0), for a routine that returns a double
    int32_t stack_left = 0;
    // Calling-convention rules the routine broke: "did not preserve ebx", ...
    std::vector<std::string> broken_rules;
    std::optional<EXCEPTION_RECORD> fault;
};

// Calls `routine` with 32-bit `args` in the calling convention of the Win32
// API, on the module stack when no module call is in progress, through the
// recovery point. `routine_name` goes to the supervisor's call watch.
RoutineOutcome call_module_routine(const void* routine, const std::vector<uint32_t>& args,
                                   bool returns_double, const char* routine_name);

// "access violation writing 0x00000000 at +0x1234 in the module".
// `image_base` and `image_size` place an address in the module.
std::string describe_exception(const EXCEPTION_RECORD& e, uintptr_t image_base, size_t image_size);

// Sets up the module stack and the handler for faults outside module calls
// (another thread's, or the host's own), which end the process with a report.
// Once per process; later calls do nothing.
void guard_module_calls();

} // namespace host
