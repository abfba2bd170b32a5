#include "win32/form_window.h"

#include <commctrl.h>

#include <array>
#include <string>
#include <string_view>

#include "form/form_model.h"

namespace plcmodbus::win32 {

namespace {

constexpr UINT_PTR kBlinkTimer = 1;
constexpr int kFirstId = 100;  // a control's id: kFirstId + its place in the table

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

COLORREF Colour(form::Rgb c) { return RGB(c.red, c.green, c.blue); }

// What the window holds: a handle, font and brush per control, in the table's order.
struct Form {
    int dpi = 96;
    std::array<HWND, form::kControls.size()> controls{};
    std::array<HFONT, form::kControls.size()> fonts{};
    std::array<HBRUSH, form::kControls.size()> brushes{};  // its background, when it has one
    bool blinkPhase = false;
};

std::size_t IndexOf(std::string_view name) {
    for (std::size_t i = 0; i < form::kControls.size(); ++i) {
        if (form::kControls[i].name == name) return i;
    }
    return 0;
}

HWND Control(const Form& f, std::string_view name) { return f.controls[IndexOf(name)]; }

int Pixels(int twips, int dpi) { return MulDiv(twips, dpi, form::kTwipsPerPixel * 96); }

// A control's rectangle in the form's client area: a frame's controls lie inside it.
RECT RectOf(const form::ControlInfo& c, int dpi) {
    int left = c.rect.left, top = c.rect.top;
    if (!c.container.empty()) {
        const form::ControlInfo& frame = form::kControls[IndexOf(c.container)];
        left += frame.rect.left;
        top += frame.rect.top;
    }
    return {Pixels(left, dpi), Pixels(top, dpi), Pixels(left + c.rect.width, dpi),
            Pixels(top + c.rect.height, dpi)};
}

HFONT FontOf(const form::Font& font, int dpi) {
    // The face's own family; Windows has both.
    const std::wstring family = Wide(form::Families(font.face).front());
    return CreateFontW(-MulDiv(static_cast<int>(font.pointSize * 10 + 0.5), dpi, 720), 0, 0, 0,
                       font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, family.c_str());
}

// Keeps a paste to its first line, as the form's paste rule says.
LRESULT CALLBACK AddressField(HWND field, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
    if (message == WM_PASTE) {
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(field)) return 0;
        std::wstring pasted;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
                pasted = text;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        const std::wstring kept = Wide(form::FirstLine(Utf8(pasted)));
        SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.c_str()));
        return 0;
    }
    return DefSubclassProc(field, message, w, l);
}

void CreateControls(HWND window, Form& f) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    for (std::size_t i = 0; i < form::kControls.size(); ++i) {
        const form::ControlInfo& c = form::kControls[i];
        const wchar_t* kind = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        switch (c.kind) {
            case form::ControlKind::Label: style |= SS_LEFT | SS_NOPREFIX; break;
            case form::ControlKind::Frame:
                kind = L"BUTTON";
                style |= BS_GROUPBOX;
                break;
            case form::ControlKind::TextBox:
                kind = L"EDIT";
                style |= WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
                break;
            case form::ControlKind::Button:
                kind = L"BUTTON";
                style |= WS_TABSTOP | BS_OWNERDRAW;  // drawn here, in its own colour
                break;
        }
        const RECT r = RectOf(c, f.dpi);
        HWND control = CreateWindowExW(
            c.kind == form::ControlKind::TextBox ? WS_EX_CLIENTEDGE : 0, kind, Wide(c.text).c_str(),
            style, r.left, r.top, r.right - r.left, r.bottom - r.top, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + i)), instance, nullptr);
        f.controls[i] = control;
        f.fonts[i] = FontOf(c.font, f.dpi);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(f.fonts[i]), FALSE);
        if (c.background) f.brushes[i] = CreateSolidBrush(Colour(*c.background));
    }
    SetWindowSubclass(Control(f, "Text1"), AddressField, 1, 0);
    // The tab order is the order of the siblings: the focus takers in the form's order.
    HWND previous = HWND_TOP;
    for (const std::string_view name : form::FocusOrder()) {
        SetWindowPos(Control(f, name), previous, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = Control(f, name);
    }
}

// A move to a screen of other dots per inch: every control at its twips again, in fonts
// of the new size, in the window Windows suggests.
void OnDpiChanged(HWND window, Form& f, int dpi, const RECT& suggested) {
    f.dpi = dpi;
    for (std::size_t i = 0; i < form::kControls.size(); ++i) {
        const RECT r = RectOf(form::kControls[i], dpi);
        MoveWindow(f.controls[i], r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        HFONT font = FontOf(form::kControls[i].font, dpi);
        SendMessageW(f.controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        DeleteObject(f.fonts[i]);
        f.fonts[i] = font;
    }
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
}

const form::ControlInfo* InfoOf(const Form& f, HWND control) {
    for (std::size_t i = 0; i < f.controls.size(); ++i) {
        if (f.controls[i] == control) return &form::kControls[i];
    }
    return nullptr;
}

// A label's or a text box's colours: its foreground, and its background or the window's.
LRESULT Colours(const Form& f, HDC dc, HWND control, bool edit) {
    const form::ControlInfo* c = InfoOf(f, control);
    if (!c) return 0;
    if (c->foreground) SetTextColor(dc, Colour(*c->foreground));
    const std::size_t i = static_cast<std::size_t>(c - form::kControls.data());
    if (f.brushes[i]) {
        SetBkColor(dc, Colour(*c->background));
        return reinterpret_cast<LRESULT>(f.brushes[i]);
    }
    const int system = edit ? COLOR_WINDOW : COLOR_BTNFACE;
    SetBkColor(dc, GetSysColor(system));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(system));
}

void DrawButton(const Form& f, const DRAWITEMSTRUCT& item) {
    const form::ControlInfo* c = InfoOf(f, item.hwndItem);
    if (!c) return;
    RECT r = item.rcItem;
    const bool pressed = item.itemState & ODS_SELECTED;
    FillRect(item.hDC, &r, f.brushes[static_cast<std::size_t>(c - form::kControls.data())]);
    DrawEdge(item.hDC, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    SetBkMode(item.hDC, TRANSPARENT);
    if (c->foreground) SetTextColor(item.hDC, Colour(*c->foreground));
    const std::wstring text = TextOf(item.hwndItem);
    if (pressed) OffsetRect(&r, 1, 1);
    DrawTextW(item.hDC, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -4, -4);
        DrawFocusRect(item.hDC, &focus);
    }
}

void OnCalculateClick(const Form& f) {
    const form::Calculated shown = form::OnCalculateClick(Utf8(TextOf(Control(f, "Text1"))));
    if (shown.functionCaption)
        SetWindowTextW(Control(f, "Label1"), Wide(*shown.functionCaption).c_str());
    SetWindowTextW(Control(f, "Text2"), Wide(shown.resultText).c_str());
}

void OnAddressTextChange(const Form& f) {
    if (const auto hint = form::OnAddressTextChange(Utf8(TextOf(Control(f, "Text1")))))
        SetWindowTextW(Control(f, "Label3"), Wide(*hint).c_str());
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* f = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE: {
            f = new Form;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f));
            f->dpi = static_cast<int>(GetDpiForWindow(window));
            CreateControls(window, *f);
            SetTimer(window, kBlinkTimer, form::kBlinkIntervalMs, nullptr);
            return 0;
        }
        case WM_TIMER:
            if (w == kBlinkTimer)
                ShowWindow(Control(*f, "Label2"),
                           form::OnBlinkTimer(f->blinkPhase) ? SW_SHOW : SW_HIDE);
            return 0;
        case WM_COMMAND: {
            const HWND from = reinterpret_cast<HWND>(l);
            // Enter anywhere in the form (IDOK, from the dialog keys) presses 计算, as its
            // default button.
            if (LOWORD(w) == IDOK || (from == Control(*f, "Command1") && HIWORD(w) == BN_CLICKED)) {
                OnCalculateClick(*f);
                return 0;
            }
            if (from == Control(*f, "Text1") && HIWORD(w) == EN_CHANGE) OnAddressTextChange(*f);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            if (f)
                return Colours(*f, reinterpret_cast<HDC>(w), reinterpret_cast<HWND>(l),
                               message == WM_CTLCOLOREDIT);
            break;
        case WM_DRAWITEM:
            if (f) DrawButton(*f, *reinterpret_cast<const DRAWITEMSTRUCT*>(l));
            return TRUE;
        case WM_DPICHANGED:
            if (f) OnDpiChanged(window, *f, HIWORD(w), *reinterpret_cast<const RECT*>(l));
            return 0;
        case WM_DESTROY:
            KillTimer(window, kBlinkTimer);
            if (f) {
                for (std::size_t i = 0; i < f->fonts.size(); ++i) {
                    if (f->fonts[i]) DeleteObject(f->fonts[i]);
                    if (f->brushes[i]) DeleteObject(f->brushes[i]);
                }
                delete f;
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            }
            PostQuitMessage(0);
            return 0;
        default: break;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace

HWND CreateFormWindow(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"IDI_ICON1");
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kFormClass;
    if (!RegisterClassExW(&windowClass)) return nullptr;

    // A fixed client area of the form's size, at the screen's dots per inch.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    RECT client{0, 0, Pixels(form::kClientWidthTwips, dpi), Pixels(form::kClientHeightTwips, dpi)};
    AdjustWindowRectEx(&client, style, FALSE, 0);
    return CreateWindowExW(0, kFormClass, Wide(form::kTitle).c_str(), style, CW_USEDEFAULT,
                           CW_USEDEFAULT, client.right - client.left, client.bottom - client.top,
                           nullptr, nullptr, instance, nullptr);
}

int RunMessageLoop(HWND form) {
    // The focus at start: the first control of the tab order.
    SetFocus(GetDlgItem(form, kFirstId + static_cast<int>(IndexOf(form::FocusOrder().front()))));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The dialog keys: Tab and Shift+Tab through the tab order, Enter as 计算.
        if (IsDialogMessageW(form, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace plcmodbus::win32
