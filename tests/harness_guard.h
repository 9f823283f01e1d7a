// A harness (the host mutants, the soak, the bench) that dies says how,
// and ends with exit code 3: its own crash is never taken for a pass, nor
// its missing summary for a run with nothing to say.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace test {

// What the harness had done when it died: "1999 of 3000 mutants".
inline std::atomic<long> harness_done{0}, harness_total{0};
inline const char* harness_name = "harness";
inline const char* harness_unit = "steps";

inline LONG WINAPI harness_died(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD& r = *e->ExceptionRecord;
    std::fprintf(stderr, "%s: died of exception 0x%08lx at %p (%s) after %ld of %ld %s\n",
                 harness_name, r.ExceptionCode, r.ExceptionAddress,
                 r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION  ? "a page fault"
                 : r.ExceptionCode == EXCEPTION_STACK_OVERFLOW ? "a stack overflow"
                                                               : "not handled",
                 harness_done.load(), harness_total.load(), harness_unit);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

inline void guard_harness(const char* name, const char* unit) {
    harness_name = name;
    harness_unit = unit;
    SetUnhandledExceptionFilter(harness_died);
    // No dialog and no debugger: the filter's line, then exit 3.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

} // namespace test
