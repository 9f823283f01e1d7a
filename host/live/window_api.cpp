/*
 * Loads user32.dll and gdi32.dll at run time and fills one table with the addresses of their
 * routines. The first call of window_api runs load, which opens both libraries and looks up one
 * routine after another; later calls return the same table. A missing library or routine ends the
 * load with host_trouble, so a caller that gets the table finds no null pointer in it.
 */
#include "live/window_api.h"

#include <string>

#include "common/host_error.h"

namespace host {

namespace {

HMODULE library(const char* name) {
    HMODULE found = LoadLibraryA(name);
    if (!found)
        throw host_trouble(std::string("cannot load ") + name + " for the window (error " +
                           std::to_string(GetLastError()) + ")");
    return found;
}

// The routine's type comes from the member passed in, so only `name` ties the two: a name unlike
// its member would give a pointer called with the wrong signature.
template <class Routine> void find(Routine& routine, HMODULE library, const char* name) {
    routine = reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (!routine)
        throw host_trouble(std::string("the window's library has no ") + name);
}

WindowApi load() {
    HMODULE user32 = library("user32.dll");
    HMODULE gdi32 = library("gdi32.dll");
    // The members start as null; a routine added to WindowApi needs its own find line here, or it
    // stays null without an error.
    WindowApi api{};
    find(api.AdjustWindowRect, user32, "AdjustWindowRect");
    find(api.BeginPaint, user32, "BeginPaint");
    find(api.CreateWindowExA, user32, "CreateWindowExA");
    find(api.DefWindowProcA, user32, "DefWindowProcA");
    find(api.DispatchMessageA, user32, "DispatchMessageA");
    find(api.EndPaint, user32, "EndPaint");
    find(api.GetCursorPos, user32, "GetCursorPos");
    find(api.GetKeyState, user32, "GetKeyState");
    find(api.GetScrollInfo, user32, "GetScrollInfo");
    find(api.GetSystemMetrics, user32, "GetSystemMetrics");
    find(api.GetWindowLongA, user32, "GetWindowLongA");
    find(api.GetWindowRect, user32, "GetWindowRect");
    find(api.InvalidateRect, user32, "InvalidateRect");
    find(api.LoadCursorA, user32, "LoadCursorA");
    find(api.MsgWaitForMultipleObjects, user32, "MsgWaitForMultipleObjects");
    find(api.PeekMessageA, user32, "PeekMessageA");
    find(api.PostMessageA, user32, "PostMessageA");
    find(api.RegisterClassA, user32, "RegisterClassA");
    find(api.ReleaseCapture, user32, "ReleaseCapture");
    find(api.ScreenToClient, user32, "ScreenToClient");
    find(api.SetCapture, user32, "SetCapture");
    find(api.SetCursor, user32, "SetCursor");
    find(api.SetWindowTextA, user32, "SetWindowTextA");
    find(api.SetScrollInfo, user32, "SetScrollInfo");
    find(api.SetWindowLongA, user32, "SetWindowLongA");
    find(api.SetWindowPos, user32, "SetWindowPos");
    find(api.ShowScrollBar, user32, "ShowScrollBar");
    find(api.ShowWindow, user32, "ShowWindow");
    find(api.TranslateMessage, user32, "TranslateMessage");
    find(api.UpdateWindow, user32, "UpdateWindow");
    find(api.SetDIBitsToDevice, gdi32, "SetDIBitsToDevice");
    return api;
}

} // namespace

const WindowApi& window_api() {
    // Initialised once, even when several threads call; if load throws, the next call tries again.
    static const WindowApi api = load();
    return api;
}

} // namespace host
