// Form1 as a Win32 window: the controls of the form's table as the system's own STATIC,
// BUTTON and EDIT windows at the table's twip rectangles, and its rules on their events.
#pragma once

#include <windows.h>

namespace plcmodbus::win32 {

// The window class's name, which a test program finds the form by.
inline constexpr wchar_t kFormClass[] = L"Form1";

// The form, not yet shown; nothing when the system refuses it.
HWND CreateFormWindow(HINSTANCE instance);

// Runs the messages until the form is closed; the exit code.
int RunMessageLoop(HWND form);

}  // namespace plcmodbus::win32
