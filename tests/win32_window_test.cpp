// The native window as a Windows program sees it: started, found by its class Form1, its
// children read (class, text, rectangle) against what a user sees, then driven by
// messages as a user would: an address and Enter, a click, a wrong address, the blink.
//     win32_window_test PLC-MODBUS-MAPPER.EXE
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace {

int failures = 0;

void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

std::wstring Wide(std::string_view utf8) {
    std::wstring out(utf8.size(), L'\0');
    out.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                            static_cast<int>(out.size()))));
    return out;
}

std::string Utf8(const std::wstring& wide) {
    std::string out(wide.size() * 3, '\0');
    out.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

std::wstring TextOf(HWND control) {
    wchar_t text[512] = {};
    SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring ClassOf(HWND control) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    return name;
}

// What a user sees of each control, in the order the window makes them (ids 100 on): its
// class, its text at start, and its rectangle in the window's client area, in pixels.
struct Seen {
    const char* name;
    const wchar_t* className;
    const char* text;
    RECT rect;  // left, top, right, bottom
};
constexpr Seen kSeen[] = {
    {"Label2", L"Static", "先输入PLC地址，然后点击计算！", {8, 16, 217, 33}},
    {"Frame2", L"Button", "Norvask PLC 地址", {24, 48, 193, 153}},
    {"Label3", L"Static", "请输入正确的PLC地址...", {40, 72, 177, 89}},
    {"Text1", L"Edit", "%IW0", {40, 104, 177, 130}},
    {"Command1", L"Button", "计算", {64, 160, 161, 185}},
    {"Frame1", L"Button", "Modbus 地址", {24, 192, 193, 297}},
    {"Label1", L"Static", "Modbus Function", {40, 216, 177, 233}},
    {"Text2", L"Edit", "点击[计算]按钮...", {40, 248, 177, 274}},
};
constexpr int kBlinkMs = 800;

// Waits up to `seconds` for `done`.
template <typename Done>
bool Within(double seconds, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: win32_window_test PLC-MODBUS-MAPPER.EXE\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start the window\n");
        return 1;
    }
    HWND window = nullptr;
    Within(60, [&] {
        return (window = FindWindowW(L"Form1", Wide("PLC与Modbus地址映射").c_str())) != nullptr;
    });
    Expect(window != nullptr, "the window Form1 with its title");
    if (!window) return 1;
    WaitForInputIdle(process.hProcess, 10000);

    RECT client;
    GetClientRect(window, &client);
    Expect(client.right == 216 && client.bottom == 308, "the client area is 216 by 308");
    HWND controls[std::size(kSeen)];
    for (std::size_t i = 0; i < std::size(kSeen); ++i) {
        const Seen& c = kSeen[i];
        HWND control = controls[i] = GetDlgItem(window, 100 + static_cast<int>(i));
        const std::string name(c.name);
        Expect(control != nullptr, name + " is there");
        if (!control) return 1;
        Expect(ClassOf(control) == c.className, name + " is a " + Utf8(c.className));
        Expect(TextOf(control) == Wide(c.text), name + "'s text at start");
        RECT r;
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        Expect(r.left == c.rect.left && r.top == c.rect.top && r.right == c.rect.right &&
                   r.bottom == c.rect.bottom,
               name + "'s rectangle");
    }
    const auto control = [&](std::string_view name) {
        for (std::size_t i = 0; i < std::size(kSeen); ++i) {
            if (kSeen[i].name == name) return controls[i];
        }
        return HWND{};
    };
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(process.dwThreadId, &gui);
    Expect(gui.hwndFocus == control("Command1"), "the focus at start");

    // %QW0 typed, then Enter: 2049, with the holding register's function.
    HWND text1 = control("Text1"), text2 = control("Text2"), label1 = control("Label1");
    SendMessageW(text1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"%QW0"));
    Expect(TextOf(control("Label3")) == Wide("PLC Output Variable"), "the hint for %QW0");
    PostMessageW(text1, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(text1, WM_KEYUP, VK_RETURN, 0);
    Expect(Within(5, [&] { return TextOf(text2) == L"2049"; }), "Enter converts %QW0 to 2049");
    Expect(TextOf(label1) == L"03: HOLDING REGISTER", "the function of %QW0");
    // A click on 计算.
    SendMessageW(text1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"%QX1.7"));
    SendMessageW(control("Command1"), BM_CLICK, 0, 0);
    Expect(Within(5, [&] { return TextOf(text2) == L"2064"; }), "a click converts %QX1.7 to 2064");
    Expect(TextOf(label1) == L"01: COIL STATUS", "the function of %QX1.7");
    // The error text.
    SendMessageW(text1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"ABC"));
    SendMessageW(control("Command1"), BM_CLICK, 0, 0);
    Expect(Within(5, [&] { return TextOf(text2) == Wide("PLC地址不正确！"); }), "the error text");
    // The prompt blinks: seen and unseen within two periods, and pictures of the screen
    // where it stands differ.
    bool seen = false, unseen = false;
    Within(3 * kBlinkMs / 1000.0, [&] {
        (IsWindowVisible(control("Label2")) ? seen : unseen) = true;
        return seen && unseen;
    });
    Expect(seen && unseen, "the prompt blinks");
    RECT prompt;
    GetWindowRect(control("Label2"), &prompt);
    const auto picture = [&] {
        HDC screen = GetDC(nullptr);
        std::wstring pixels;
        for (int y = prompt.top; y < prompt.bottom; y += 2) {
            for (int x = prompt.left; x < prompt.right; x += 2)
                pixels += static_cast<wchar_t>(GetPixel(screen, x, y) & 0xFFFF);
        }
        ReleaseDC(nullptr, screen);
        return pixels;
    };
    // Half a blink apart, so that two of four fall into the prompt's two phases.
    const std::wstring first = picture();
    bool changed = false;
    for (int shot = 0; shot < 3 && !changed; ++shot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBlinkMs / 2));
        changed = picture() != first;
    }
    Expect(changed, "pictures of the prompt half a blink apart differ");

    PostMessageW(window, WM_CLOSE, 0, 0);
    Expect(WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0, "the window closes");
    std::fprintf(stderr, "%s\n", failures ? "window test failed" : "window test passed");
    return failures ? 1 : 0;
}
