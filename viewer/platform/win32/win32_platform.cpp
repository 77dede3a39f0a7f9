// The window layer on the Windows API itself: every call is its namesake.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/platform.hpp"

namespace viewer::platform {

namespace {

// StretchDIBits passes the viewer's header to the system by a pointer cast, so size and field
// positions must agree.
static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(offsetof(BitmapInfoHeader, biClrImportant) ==
              offsetof(BITMAPINFOHEADER, biClrImportant));
// Message parameters and results cross between the two sets of types without a cast; equal sizes
// keep pointers carried in them whole.
static_assert(sizeof(LRESULT) == sizeof(LResult) && sizeof(WPARAM) == sizeof(WParam) &&
              sizeof(LPARAM) == sizeof(LParam));

// Changes only the static type of a handle; the value stays the same, so a null handle stays null
// and results can be tested as usual.
template <typename To, typename From>
To As(From handle) {
  return reinterpret_cast<To>(handle);
}

// The viewer registers one class; the system calls this procedure, which
// hands every message on to the viewer's.
WindowProcedure registeredProcedure = nullptr;

// The system needs a procedure with its own calling convention and handle types, so this one
// stands between it and the viewer. Until a registration has succeeded there is nothing to forward
// to, and the default handling applies.
LRESULT CALLBACK ForwardingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (registeredProcedure == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  return registeredProcedure(As<WindowHandle>(window), message, wParam, lParam);
}

// The texts are UTF-8; MessageBoxA shows the ANSI code page.
std::string ToAnsi(const char* utf8) {
  if (utf8 == nullptr) return {};
  // A length of -1 makes the conversions include the terminating zero, in their counts as well as
  // in their output. Each conversion runs twice, first to learn the size and then to fill the
  // buffer. For "é" the wide count is 2, and under code page 1252 the narrow count is 2 as well.
  const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  // If a conversion fails, the unconverted text is returned: a garbled message still tells more
  // than none.
  if (wide <= 0) return utf8;
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), wide);
  const int narrow = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return utf8;
  std::string s(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(), narrow, nullptr, nullptr);
  // Drops the terminating zero that was counted, so that size() is the length of the text: 2
  // becomes 1 for "é".
  s.resize(static_cast<std::size_t>(narrow) - 1);
  return s;
}

// The methods bear the names of the API functions they call, so the leading :: is essential:
// without it a call such as Sleep would find the member and recurse without end. The state kept
// here is last_, which links GetMessageA to the two methods that pass a message on.
class Win32Platform final : public Platform {
 public:
  InstanceHandle ModuleInstance() override { return As<InstanceHandle>(::GetModuleHandleA(nullptr)); }

  std::int32_t StartupShowState() override {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoA(&startup);
    // wShowWindow holds a meaningful value only when the flag is set; otherwise the default show
    // state is used.
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  }

  IconHandle LoadIconA(InstanceHandle instance, std::uint32_t resource) override {
    // MAKEINTRESOURCEA packs the number into a pointer, which the system recognises as a resource
    // identifier and not as a name.
    return As<IconHandle>(::LoadIconA(As<HINSTANCE>(instance), MAKEINTRESOURCEA(resource)));
  }

  CursorHandle LoadCursorA(InstanceHandle instance, std::uint32_t resource) override {
    return As<CursorHandle>(::LoadCursorA(As<HINSTANCE>(instance), MAKEINTRESOURCEA(resource)));
  }

  GdiObjectHandle GetStockObject(std::int32_t object) override {
    return As<GdiObjectHandle>(::GetStockObject(object));
  }

  ClassAtom RegisterClassA(const WindowClass& c) override {
    WNDCLASSA wc{};
    wc.style = c.style;
    wc.lpfnWndProc = ForwardingProcedure;
    wc.cbClsExtra = c.classExtraBytes;
    wc.cbWndExtra = c.windowExtraBytes;
    wc.hInstance = As<HINSTANCE>(c.instance);
    wc.hIcon = As<HICON>(c.icon);
    wc.hCursor = As<HCURSOR>(c.cursor);
    wc.hbrBackground = As<HBRUSH>(c.background);
    wc.lpszMenuName = c.menuName;
    wc.lpszClassName = c.className;
    const ATOM atom = ::RegisterClassA(&wc);
    // Set only on success, so a failed registration keeps the earlier procedure. No window of the
    // class can exist before this point, so no message for it is missed.
    if (atom != 0) registeredProcedure = c.windowProcedure;
    return atom;
  }

  std::int32_t GetSystemMetrics(std::int32_t index) override { return ::GetSystemMetrics(index); }

  WindowHandle CreateWindowExA(std::uint32_t exStyle, const char* className,
                               const char* windowName, std::uint32_t style, std::int32_t x,
                               std::int32_t y, std::int32_t width, std::int32_t height,
                               WindowHandle parent, MenuHandle menu, InstanceHandle instance,
                               void* param) override {
    // The system sends messages such as WM_CREATE before this call returns, so the viewer's
    // procedure already runs with a window handle its caller has not yet received.
    return As<WindowHandle>(::CreateWindowExA(exStyle, className, windowName, style, x, y, width,
                                              height, As<HWND>(parent), As<HMENU>(menu),
                                              As<HINSTANCE>(instance), param));
  }

  bool ShowWindow(WindowHandle window, std::int32_t showCommand) override {
    // The result says whether the window was visible before, not whether the call succeeded.
    return ::ShowWindow(As<HWND>(window), showCommand) != FALSE;
  }

  bool UpdateWindow(WindowHandle window) override {
    return ::UpdateWindow(As<HWND>(window)) != FALSE;
  }

  DeviceContext GetDC(WindowHandle window) override {
    return As<DeviceContext>(::GetDC(As<HWND>(window)));
  }

  std::int32_t ReleaseDC(WindowHandle window, DeviceContext dc) override {
    return ::ReleaseDC(As<HWND>(window), As<HDC>(dc));
  }

  bool GetClientRect(WindowHandle window, Rect& rect) override {
    // Zeroed first, because rect is assigned even when the call fails.
    RECT r{};
    const BOOL ok = ::GetClientRect(As<HWND>(window), &r);
    rect = {r.left, r.top, r.right, r.bottom};
    return ok != FALSE;
  }

  std::int32_t StretchDIBits(DeviceContext dc, std::int32_t xDest, std::int32_t yDest,
                             std::int32_t destWidth, std::int32_t destHeight, std::int32_t xSrc,
                             std::int32_t ySrc, std::int32_t srcWidth, std::int32_t srcHeight,
                             const void* bits, const BitmapInfoHeader* info,
                             std::uint32_t usage, std::uint32_t rop) override {
    // A 32-bit BI_RGB bitmap has no colour table: the header is the whole
    // BITMAPINFO the call reads.
    return ::StretchDIBits(As<HDC>(dc), xDest, yDest, destWidth, destHeight, xSrc, ySrc,
                           srcWidth, srcHeight, bits, reinterpret_cast<const BITMAPINFO*>(info),
                           usage, rop);
  }

  std::int32_t GetMessageA(Message& message, WindowHandle window, std::uint32_t filterMin,
                           std::uint32_t filterMax) override {
    MSG m{};
    // The result has three outcomes, which is why it stays an integer: 0 for WM_QUIT, -1 for an
    // error, and another value for an ordinary message. A caller that tests only for nonzero would
    // take the error for a message.
    const BOOL result = ::GetMessageA(&m, As<HWND>(window), filterMin, filterMax);
    message = {As<WindowHandle>(m.hwnd), m.message, m.wParam, m.lParam,
               static_cast<std::uint32_t>(m.time), m.pt.x, m.pt.y};
    // Keeps the full system message for Native to build on when this message is translated or
    // dispatched.
    last_ = m;
    return result;
  }

  bool TranslateMessage(const Message& message) override {
    MSG m = Native(message);
    // Character messages that result are posted to the queue and arrive through a later
    // GetMessageA, so this belongs before the dispatch.
    return ::TranslateMessage(&m) != FALSE;
  }

  LResult DispatchMessageA(const Message& message) override {
    MSG m = Native(message);
    // The system looks up the window's procedure and calls it before returning; for the viewer's
    // class that is ForwardingProcedure.
    return ::DispatchMessageA(&m);
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

  LResult DefWindowProcA(WindowHandle window, std::uint32_t message, WParam wParam,
                         LParam lParam) override {
    return ::DefWindowProcA(As<HWND>(window), message, wParam, lParam);
  }

  void PostQuitMessage(std::int32_t exitCode) override { ::PostQuitMessage(exitCode); }

  std::int32_t MessageBoxA(WindowHandle owner, const char* text, const char* caption,
                           std::uint32_t type) override {
    const std::string t = ToAnsi(text);
    const std::string c = ToAnsi(caption);
    // A null caption must stay null, because the system then shows its default title, whereas an
    // empty string would give an empty one. A null text becomes an empty string in ToAnsi.
    return ::MessageBoxA(As<HWND>(owner), t.c_str(), caption ? c.c_str() : nullptr, type);
  }

 private:
  // The message as the system delivered it, with the viewer's fields.
  MSG Native(const Message& message) const {
    // Starts from the last message retrieved, so whatever the viewer's type does not carry stays
    // as delivered. Pass a message on before fetching the next, or it is combined with the wrong
    // one.
    MSG m = last_;
    m.hwnd = As<HWND>(message.window);
    m.message = message.message;
    m.wParam = message.wParam;
    m.lParam = message.lParam;
    m.time = message.time;
    m.pt = {message.x, message.y};
    return m;
  }

  MSG last_{};
};

}  // namespace

// Built on the first call and shared from then on, so last_ carries over between calls. The caller
// gets a reference and must not delete it.
Platform& NativePlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace viewer::platform
