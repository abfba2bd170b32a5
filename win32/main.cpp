// The window as a native Windows program: Form1 drawn with the Win32 API from the form's
// control table, its events forwarded to the form's rules.
#include <windows.h>

#include "win32/form_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    HWND window = plcmodbus::win32::CreateFormWindow(instance);
    if (!window) return 1;
    ShowWindow(window, show);
    return plcmodbus::win32::RunMessageLoop(window);
}
