#include "winpe/windows/progress_window.h"

#include <windows.h>

#include <atomic>

#include "winpe/i18n/i18n.h"
#include "winpe/pages/hit_test.h"
#include "winpe/pages/page_scale.h"
#include "winpe/pages/paint.h"
#include "winpe/windows/gdi_canvas.h"
#include "winpe/windows/gdi_handles.h"

namespace orlix::winpe::windows {

namespace {

constexpr wchar_t windowClassName[] = L"ZunaPartitionProgressWindow";
constexpr UINT repaintMessage = WM_APP + 1;  // 0x8001, posted by workers
// Posted when a lab's machine went down: the window ends as the process
// would on a real machine.
constexpr UINT machineDownMessage = WM_APP + 2;

// The one window of the process and what it shows. Set on the UI thread
// before the window exists; workers only read `window` to post to it.
std::atomic<HWND> window{nullptr};
TaskRunner* runner = nullptr;
std::string taskPath;
std::string pageFace;  // the face the page texts are drawn in

bool taskEnded() { return runner->snapshot().Done; }

pages::Point lParamPoint(LPARAM lParam) {
    // Signed 16-bit halves: screen points left of or above the primary
    // monitor are negative.
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

pages::Size clientSize(HWND hwnd) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    return {rc.right - rc.left, rc.bottom - rc.top};
}

// A client point as a point of the page, which may be drawn smaller.
pages::Point pagePoint(HWND hwnd, POINT client) { return pages::clientToPage({client.x, client.y}, clientSize(hwnd)); }

// A bitmap selected into a memory context: on the way out the previous
// bitmap goes back in and this one is deleted.
class SelectedBitmap {
public:
    SelectedBitmap(HDC memory, HBITMAP bitmap) : memory_(memory), bitmap_(bitmap) {
        previous_ = SelectObject(memory_, bitmap_);
    }
    ~SelectedBitmap() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(memory_, previous_);
        DeleteObject(bitmap_);
    }
    SelectedBitmap(const SelectedBitmap&) = delete;
    SelectedBitmap& operator=(const SelectedBitmap&) = delete;

private:
    HDC memory_;
    HBITMAP bitmap_;
    HGDIOBJ previous_ = nullptr;
};

// BeginPaint / EndPaint.
class PaintScope {
public:
    explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd_, &ps_); }
    ~PaintScope() { EndPaint(hwnd_, &ps_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return dc_; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    HDC dc_ = nullptr;
};

void paintPages(HDC dc, const RECT& rc, const State& state) {
    GdiCanvas canvas(dc, pageFace);
    pages::Paint(canvas, {rc.left, rc.top, rc.right, rc.bottom}, state);
}

void paint(HWND hwnd) {
    // Painting works on a copy, so no worker waits for the GDI calls.
    const State state = runner->snapshot();
    PaintScope scope(hwnd);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0 || scope.dc() == nullptr) return;
    // A window smaller than the page shows the page painted at its own size
    // and stretched: the layout stays as designed.
    const bool scaled = pages::Size{width, height} != pages::pageSize;
    const RECT page = scaled ? RECT{0, 0, pages::pageSize.width, pages::pageSize.height} : rc;

    MemoryDC memory(scope.dc());
    if (memory.get() == nullptr) {
        paintPages(scope.dc(), rc, state);
        return;
    }
    HBITMAP bitmap = CreateCompatibleBitmap(scope.dc(), page.right - page.left, page.bottom - page.top);
    if (bitmap == nullptr) {
        paintPages(scope.dc(), rc, state);
        return;
    }
    SelectedBitmap selected(memory.get(), bitmap);
    paintPages(memory.get(), page, state);
    if (!scaled) {
        BitBlt(scope.dc(), 0, 0, width, height, memory.get(), 0, 0, SRCCOPY);
        return;
    }
    // HALFTONE averages the pixels a target pixel covers, so text stays
    // readable; it needs the brush origin reset after the mode is set.
    SetStretchBltMode(scope.dc(), HALFTONE);
    SetBrushOrgEx(scope.dc(), 0, 0, nullptr);
    StretchBlt(scope.dc(), 0, 0, width, height, memory.get(), 0, 0, page.right - page.left, page.bottom - page.top,
               SRCCOPY);
}

LRESULT hitTest(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const pages::Point screen = lParamPoint(lParam);
    POINT pt{screen.x, screen.y};
    ScreenToClient(hwnd, &pt);
    switch (pages::hitTestWindow(pagePoint(hwnd, pt), taskEnded())) {
        case pages::WindowHit::Client: return HTCLIENT;
        case pages::WindowHit::Caption: return HTCAPTION;
        case pages::WindowHit::Default: break;
    }
    return DefWindowProcW(hwnd, WM_NCHITTEST, wParam, lParam);
}

bool handleCompletionButtonClick(HWND hwnd, LPARAM lParam) {
    // Each click gets its own worker; the runner lets only one power
    // request run at a time.
    const pages::Point client = lParamPoint(lParam);
    switch (pages::completionButtonAt(pagePoint(hwnd, {client.x, client.y}), taskEnded())) {
        case pages::CompletionButton::Restart:
            runner->requestPowerActionAsync("restart", powerFlagsRestart);
            return true;
        case pages::CompletionButton::Shutdown:
            runner->requestPowerActionAsync("shutdown", powerFlagsShutdown);
            return true;
        case pages::CompletionButton::None: break;
    }
    return false;
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            window.store(hwnd);
            runner->start(taskPath);
            return 0;
        case WM_DESTROY:
            window.store(nullptr);
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            // Closing mid-task would end the process in the middle of a
            // partition move and leave the disk half-written; once the
            // task has ended, closing is allowed.
            if (!taskEnded()) return 0;
            break;
        case WM_PAINT: paint(hwnd); return 0;
        case WM_ERASEBKGND: return 1;  // the paint covers the whole client area
        case WM_NCHITTEST: return hitTest(hwnd, wParam, lParam);
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) return 0;
            break;
        case WM_LBUTTONUP:
            if (handleCompletionButtonClick(hwnd, lParam)) return 0;
            break;
        case repaintMessage: InvalidateRect(hwnd, nullptr, FALSE); return 0;
        case machineDownMessage: DestroyWindow(hwnd); return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool registerWindowClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = windowClassName;
    return RegisterClassExW(&wc) != 0;
}

void centerWindow(HWND hwnd, int width, int height) {
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

// The part of the primary screen that windows may cover; the whole screen
// when the system does not say.
RECT workArea() {
    RECT area{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || area.right <= area.left || area.bottom <= area.top)
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return area;
}

// The page's own size centred on the screen; a window shrunk to fit is
// centred on the work area it was fitted to.
void placeWindow(HWND hwnd, const RECT& area, pages::Size size) {
    if (size == pages::pageSize) {
        centerWindow(hwnd, size.width, size.height);
        return;
    }
    const int x = area.left + (area.right - area.left - size.width) / 2;
    const int y = area.top + (area.bottom - area.top - size.height) / 2;
    SetWindowPos(hwnd, nullptr, x, y, size.width, size.height, SWP_NOZORDER);
}

}  // namespace

void postRepaint() {
    if (HWND hwnd = window.load(); hwnd != nullptr) PostMessageW(hwnd, repaintMessage, 0, 0);
}

void postMachineDown() {
    if (HWND hwnd = window.load(); hwnd != nullptr) PostMessageW(hwnd, machineDownMessage, 0, 0);
}

Status runProgressWindow(TaskRunner& taskRunner, std::string path, std::string face) {
    runner = &taskRunner;
    taskPath = std::move(path);
    pageFace = std::move(face);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registerWindowClass(instance)) return fail(Error::make("RegisterClassEx failed"));

    const RECT area = workArea();
    const pages::Size size = pages::fitPageToWorkArea({area.right - area.left, area.bottom - area.top});
    const std::wstring title = pageTextToWide(i18n::T("window.title"));
    HWND hwnd =
        CreateWindowExW(WS_EX_APPWINDOW, windowClassName, title.c_str(), WS_POPUP | WS_MINIMIZEBOX, CW_USEDEFAULT,
                        CW_USEDEFAULT, size.width, size.height, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return fail(Error::make("CreateWindowEx failed"));
    placeWindow(hwnd, area, size);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return ok();
}

}  // namespace orlix::winpe::windows
