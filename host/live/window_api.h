// The USER32 and GDI32 routines the live window calls, found when it first
// opens. No other command loads those libraries: under Wine their start
// (the desktop process, the fonts) costs more than the rest of a command.
#pragma once

#include <windows.h>

namespace host {

struct WindowApi {
    decltype(&::AdjustWindowRect) AdjustWindowRect;
    decltype(&::BeginPaint) BeginPaint;
    decltype(&::CreateWindowExA) CreateWindowExA;
    decltype(&::DefWindowProcA) DefWindowProcA;
    decltype(&::DispatchMessageA) DispatchMessageA;
    decltype(&::EndPaint) EndPaint;
    decltype(&::GetCursorPos) GetCursorPos;
    decltype(&::GetKeyState) GetKeyState;
    decltype(&::GetScrollInfo) GetScrollInfo;
    decltype(&::GetSystemMetrics) GetSystemMetrics;
    decltype(&::GetWindowLongA) GetWindowLongA;
    decltype(&::GetWindowRect) GetWindowRect;
    decltype(&::InvalidateRect) InvalidateRect;
    decltype(&::LoadCursorA) LoadCursorA;
    decltype(&::MsgWaitForMultipleObjects) MsgWaitForMultipleObjects;
    decltype(&::PeekMessageA) PeekMessageA;
    decltype(&::PostMessageA) PostMessageA;
    decltype(&::RegisterClassA) RegisterClassA;
    decltype(&::ReleaseCapture) ReleaseCapture;
    decltype(&::ScreenToClient) ScreenToClient;
    decltype(&::SetCapture) SetCapture;
    decltype(&::SetCursor) SetCursor;
    decltype(&::SetScrollInfo) SetScrollInfo;
    decltype(&::SetWindowLongA) SetWindowLongA;
    decltype(&::SetWindowPos) SetWindowPos;
    decltype(&::SetWindowTextA) SetWindowTextA;
    decltype(&::ShowScrollBar) ShowScrollBar;
    decltype(&::ShowWindow) ShowWindow;
    decltype(&::TranslateMessage) TranslateMessage;
    decltype(&::UpdateWindow) UpdateWindow;
    // GDI32's
    decltype(&::SetDIBitsToDevice) SetDIBitsToDevice;
};

// Throws host_trouble when a library or a routine is not there.
const WindowApi& window_api();

} // namespace host
