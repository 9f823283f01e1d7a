#include "calls/module_call.h"
#include "common/names.h"

#include <cstdio>
#include <cstring>

#include "common/worker_channel.h"

extern "C" {
extern host::ModuleCall* host_current_call;
void host_call(host::ModuleCall* call);
double host_call_f64(host::ModuleCall* call);
[[noreturn]] void host_call_recover();
EXCEPTION_DISPOSITION __cdecl host_call_exception_handler(EXCEPTION_RECORD* record, void* frame,
                                                          CONTEXT* context, void* dispatcher);
}

namespace host {

namespace {

// The module's stack: below it nothing is mapped; above its top lies slack,
// so a routine that raises its stack pointer still finds memory there.
constexpr uint32_t module_stack_size = 1 << 20;
constexpr uint32_t module_stack_slack = 64 << 10;
// ebx, esi, edi and ebp point into the middle of this reserved, unmapped span.
constexpr uint32_t poison_span = 64 << 10;
// A module whose callbacks call services that call it again, without end.
constexpr int deepest_nesting = 16;

constexpr DWORD wine_stub_exception = 0x80000100;
constexpr uint32_t direction_flag = 0x400;
// MXCSR's masks, rounding and flush-to-zero bits; the low six are sticky flags.
constexpr uint32_t mxcsr_control_bits = 0xffc0;

struct FloatingPointControl {
    uint16_t x87;
    uint32_t mxcsr;
};

FloatingPointControl floating_point_control() {
    FloatingPointControl c;
    asm volatile("fnstcw %0" : "=m"(c.x87));
    asm volatile("stmxcsr %0" : "=m"(c.mxcsr));
    return c;
}

// Pending x87 exceptions are cleared first: loading the masks must not raise one.
void restore_floating_point_control(FloatingPointControl c) {
    asm volatile("fnclex\n fldcw %0" : : "m"(c.x87));
    asm volatile("ldmxcsr %0" : : "m"(c.mxcsr));
}

uintptr_t stack_bottom = 0, poison_start = 0;
ModuleCall calls[deepest_nesting];
int calls_in_progress = 0;

bool in_host_image(uintptr_t address) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    uintptr_t start = reinterpret_cast<uintptr_t>(base);
    return address >= start && address - start < nt->OptionalHeader.SizeOfImage;
}

// The file name of a loaded library.
std::string library_name(HMODULE module) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return file_name_of(std::string(path, n));
}

// A NUL-terminated string of the exception's, read only where memory is.
std::string text_at(uintptr_t address) {
    std::string text;
    MEMORY_BASIC_INFORMATION m{};
    if (!address || !VirtualQuery(reinterpret_cast<void*>(address), &m, sizeof m) ||
        m.State != MEM_COMMIT || (m.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
        return "?";
    uintptr_t end = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
    for (auto* p = reinterpret_cast<const char*>(address);
         reinterpret_cast<uintptr_t>(p) < end && *p && text.size() < 128; ++p)
        text += *p;
    return text;
}

std::string exception_name(DWORD code) {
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
    case EXCEPTION_SINGLE_STEP:
        return "single step";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    case EXCEPTION_IN_PAGE_ERROR:
        return "in-page error";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "floating-point exception";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        return "an exception that cannot be continued";
    }
    char text[40];
    std::snprintf(text, sizeof text, "exception 0x%08lx", static_cast<unsigned long>(code));
    return text;
}

// The routine of the last module call that crashed, if any: a module that
// crashes may have written anywhere in the process first.
char crashed_routine[64] = "";

// Never redirected to a module call's recovery point: the call in progress,
// if any, is on another thread, whose stack this one knows nothing of.
LONG WINAPI fault_outside_module_calls(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD& r = *e->ExceptionRecord;
    auto address = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    if (in_host_image(address) && crashed_routine[0])
        end_worker(std::string("panelhost faulted after the module's ") + crashed_routine +
                   " crashed, which may have written over panelhost's memory: " +
                   describe_exception(r, 0, 0));
    if (in_host_image(address))
        end_worker("panelhost itself faulted: " + describe_exception(r, 0, 0));
    blame_line_of_address(address);
    end_worker("a fault on thread " + std::to_string(GetCurrentThreadId()) +
               ", not the one the host calls the module on: " + describe_exception(r, 0, 0));
}

} // namespace

void guard_module_calls() {
    if (stack_bottom)
        return;
    auto* stack = static_cast<uint8_t*>(VirtualAlloc(
        nullptr, module_stack_size + module_stack_slack, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    auto* poison = VirtualAlloc(nullptr, poison_span, MEM_RESERVE, PAGE_NOACCESS);
    if (!stack || !poison)
        end_worker("cannot reserve the module stack");
    stack_bottom = reinterpret_cast<uintptr_t>(stack);
    poison_start = reinterpret_cast<uintptr_t>(poison);
    SetUnhandledExceptionFilter(fault_outside_module_calls);
}

RoutineOutcome call_module_routine(const void* routine, const std::vector<uint32_t>& args,
                                   bool returns_double, const char* routine_name) {
    guard_module_calls();
    RoutineOutcome outcome;
    if (calls_in_progress == deepest_nesting) {
        outcome.broken_rules.push_back("calls into the module nested " +
                                       std::to_string(deepest_nesting) +
                                       " deep: a service calling back into it without end?");
        return outcome;
    }
    ModuleCall& call = calls[calls_in_progress];
    std::memset(&call, 0, sizeof call);
    call.routine = routine;
    call.args = args.data();
    call.count = static_cast<uint32_t>(args.size());
    if (calls_in_progress == 0) {
        call.stack_top = static_cast<uint32_t>(stack_bottom + module_stack_size);
        call.stack_base = call.stack_top + module_stack_slack;
        call.stack_limit = static_cast<uint32_t>(stack_bottom);
    }
    call.poison = static_cast<uint32_t>(poison_start + poison_span / 2);
    call.returns_double = returns_double;
    FloatingPointControl control_before = floating_point_control();
    ++calls_in_progress;
    module_call_began(routine_name);
    if (returns_double)
        outcome.f64 = host_call_f64(&call);
    else
        host_call(&call);
    module_call_ended();
    --calls_in_progress;
    outcome.value = call.eax;
    // The control words are the caller's: a routine that unmasks exceptions
    // would have them raised in whatever floating-point code runs next.
    FloatingPointControl control_after = floating_point_control();
    restore_floating_point_control(control_before);
    if (!call.faulted) {
        char words[96];
        if (control_after.x87 != control_before.x87) {
            std::snprintf(words, sizeof words,
                          "did not preserve the x87 control word (0x%04x, left 0x%04x)",
                          control_before.x87, control_after.x87);
            outcome.broken_rules.push_back(words);
        }
        if ((control_after.mxcsr ^ control_before.mxcsr) & mxcsr_control_bits) {
            std::snprintf(words, sizeof words,
                          "did not preserve the SSE control word (MXCSR 0x%04x, left 0x%04x)",
                          unsigned(control_before.mxcsr & mxcsr_control_bits),
                          unsigned(control_after.mxcsr & mxcsr_control_bits));
            outcome.broken_rules.push_back(words);
        }
    }
    if (call.faulted) {
        outcome.fault = call.exception;
        std::snprintf(crashed_routine, sizeof crashed_routine, "%s", routine_name);
        return outcome;
    }
    outcome.stack_left = call.stack_left;
    const std::pair<const char*, uint32_t> kept[] = {
        {"ebx", call.ebx}, {"esi", call.esi}, {"edi", call.edi}, {"ebp", call.ebp}};
    for (auto [name, value] : kept)
        if (value != call.poison)
            outcome.broken_rules.push_back(std::string("did not preserve ") + name);
    if (call.eflags & direction_flag)
        outcome.broken_rules.push_back("returned with the direction flag set");
    return outcome;
}

namespace {

// The size of a loaded library's image, from its own headers.
uintptr_t image_size_of(HMODULE library) {
    auto base = reinterpret_cast<const uint8_t*>(library);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

} // namespace

std::string describe_exception(const EXCEPTION_RECORD& e, uintptr_t image_base, size_t image_size) {
    if (e.ExceptionCode == wine_stub_exception && e.NumberParameters >= 2) {
        uintptr_t function = e.ExceptionInformation[1];
        std::string name = function < 0x10000 ? "#" + std::to_string(function) : text_at(function);
        return "a call of " + text_at(e.ExceptionInformation[0]) + "!" + name +
               ", an import that did not resolve";
    }
    std::string what = exception_name(e.ExceptionCode);
    if (e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && e.NumberParameters >= 2) {
        ULONG_PTR kind = e.ExceptionInformation[0];
        uintptr_t target = e.ExceptionInformation[1];
        what += std::string(kind == 1   ? " writing "
                            : kind == 8 ? " executing "
                                        : " reading ") +
                hex(target);
        if (poison_start && target - poison_start < poison_span)
            what += " (through ebx, esi, edi or ebp, which hold no address at entry)";
    }
    auto a = reinterpret_cast<uintptr_t>(e.ExceptionAddress);
    char at[48];
    if (image_size && a >= image_base && a - image_base < image_size) {
        std::snprintf(at, sizeof at, " at +0x%04lx in the module",
                      static_cast<unsigned long>(a - image_base));
        return what + at;
    }
    HMODULE library = nullptr;
    // Wine answers the program itself for address 0: a library is named only
    // when the address lies in its image.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(a), &library) &&
        a - reinterpret_cast<uintptr_t>(library) < image_size_of(library)) {
        std::snprintf(at, sizeof at, " at +0x%04lx in ",
                      static_cast<unsigned long>(a - reinterpret_cast<uintptr_t>(library)));
        return what + at + library_name(library);
    }
    return what + " at " + hex(a) + ", outside the module";
}

} // namespace host

// Reached for an exception the routine did not handle itself. The host's own
// faults are not the module's: they end the process with a report.
extern "C" EXCEPTION_DISPOSITION __cdecl host_call_exception_handler(EXCEPTION_RECORD* record,
                                                                     void* frame, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    host::ModuleCall* call = host_current_call;
    if (!call || call->frame != reinterpret_cast<uintptr_t>(frame))
        return ExceptionContinueSearch;
    if (host::in_host_image(reinterpret_cast<uintptr_t>(record->ExceptionAddress)))
        host::end_worker("panelhost itself faulted during a module call: " +
                         host::describe_exception(*record, 0, 0));
    call->exception = *record;
    host_call_recover();
}
