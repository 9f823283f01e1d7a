// Calls into a module through a thunk that measures the stack pointer.
#pragma once

#include <cstdint>

extern "C" {
// `stack_left` receives the bytes the callee left on the stack: 0 for a
// routine that removes its own arguments, 4 * count for a cdecl one.
uint32_t host_call_stdcall(const void* routine, const uint32_t* args, uint32_t count,
                           int32_t* stack_left);
double host_call_stdcall_f64(const void* routine, const uint32_t* args, uint32_t count,
                             int32_t* stack_left);
}
