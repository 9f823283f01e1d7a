// Calls into a module through a thunk that measures the stack pointer and
// survives a fault in the module's code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
// `stack_left` receives the bytes the callee left on the stack: 0 for a
// routine that removes its own arguments, 4 * count for a cdecl one.
uint32_t host_call_stdcall(const void* routine, const uint32_t* args, uint32_t count,
                           int32_t* stack_left);
double host_call_stdcall_f64(const void* routine, const uint32_t* args, uint32_t count,
                             int32_t* stack_left);
}

namespace host {

// Installs the exception filter that turns a fault inside a module call
// into a return from that call. Once per process; later calls do nothing.
void guard_module_calls();

// What went wrong in the last module call that faulted, if one did since
// the last time this was asked: "access violation writing 0x00000000 at
// 0x10001234". `image_base` and `image_size` place the address in the module.
std::optional<std::string> take_module_fault(uintptr_t image_base, size_t image_size);

// Times the outermost module call in progress, for watch_module_calls.
class ModuleCallTimer {
  public:
    explicit ModuleCallTimer(const char* routine);
    ~ModuleCallTimer();
    ModuleCallTimer(const ModuleCallTimer&) = delete;
    ModuleCallTimer& operator=(const ModuleCallTimer&) = delete;

  private:
    bool outermost_;
};

// Ends the process with exit code 1 and one line on stderr once a module
// call has run for `limit_ms` without returning: a module that never
// returns must not hang its host. The first call starts the watch; a later
// one sets a new limit.
void watch_module_calls(uint32_t limit_ms);

} // namespace host
