/*
 * Counts console interruptions for callers that poll interrupted(), or has the process ignore
 * Ctrl+C.
 */
#include "supervision/interruption.h"

#include <windows.h>

namespace host {

namespace {

// Windows runs on_control on a thread of its own, hence the interlocked increment.
volatile LONG interruptions = 0;

BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedIncrement(&interruptions);
        return TRUE; // the watch ends the worker and says so
    }
    return FALSE;
}

} // namespace

void catch_interruptions() {
    SetConsoleCtrlHandler(on_control, TRUE);
}

void ignore_interruptions() {
    SetConsoleCtrlHandler(nullptr, TRUE);
}

bool interrupted() {
    return interruptions != 0;
}

} // namespace host
