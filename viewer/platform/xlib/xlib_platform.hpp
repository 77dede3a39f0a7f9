// The window layer on X11 through Xlib: one real top-level window whose X
// window is the client area (the frame and caption are the window manager's),
// drawn with our own StretchDIBits, and message boxes of our own.
#pragma once

#include <X11/Xlib.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace viewer::platform {

class XlibPlatform final : public Platform {
 public:
  XlibPlatform();
  ~XlibPlatform() override;

  InstanceHandle ModuleInstance() override;
  std::int32_t StartupShowState() override;
  IconHandle LoadIconA(InstanceHandle instance, std::uint32_t resource) override;
  CursorHandle LoadCursorA(InstanceHandle instance, std::uint32_t resource) override;
  GdiObjectHandle GetStockObject(std::int32_t object) override;
  ClassAtom RegisterClassA(const WindowClass& windowClass) override;
  std::int32_t GetSystemMetrics(std::int32_t index) override;
  WindowHandle CreateWindowExA(std::uint32_t exStyle, const char* className,
                               const char* windowName, std::uint32_t style, std::int32_t x,
                               std::int32_t y, std::int32_t width, std::int32_t height,
                               WindowHandle parent, MenuHandle menu, InstanceHandle instance,
                               void* param) override;
  bool ShowWindow(WindowHandle window, std::int32_t showCommand) override;
  bool UpdateWindow(WindowHandle window) override;
  DeviceContext GetDC(WindowHandle window) override;
  std::int32_t ReleaseDC(WindowHandle window, DeviceContext dc) override;
  bool GetClientRect(WindowHandle window, Rect& rect) override;
  std::int32_t StretchDIBits(DeviceContext dc, std::int32_t xDest, std::int32_t yDest,
                             std::int32_t destWidth, std::int32_t destHeight, std::int32_t xSrc,
                             std::int32_t ySrc, std::int32_t srcWidth, std::int32_t srcHeight,
                             const void* bits, const BitmapInfoHeader* info,
                             std::uint32_t usage, std::uint32_t rop) override;
  std::int32_t GetMessageA(Message& message, WindowHandle window, std::uint32_t filterMin,
                           std::uint32_t filterMax) override;
  bool TranslateMessage(const Message& message) override;
  LResult DispatchMessageA(const Message& message) override;
  void Sleep(std::uint32_t milliseconds) override;
  LResult DefWindowProcA(WindowHandle window, std::uint32_t message, WParam wParam,
                         LParam lParam) override;
  void PostQuitMessage(std::int32_t exitCode) override;
  std::int32_t MessageBoxA(WindowHandle owner, const char* text, const char* caption,
                           std::uint32_t type) override;

  struct TopWindow;
  struct DrawingContext;

 private:
  Display* Connection();
  TopWindow* Live(WindowHandle window) const;
  LResult Send(TopWindow& window, std::uint32_t message, WParam wParam, LParam lParam);
  void Destroy(TopWindow& window);
  bool Translate(const XEvent& event, Message& message);
  void PutPixels(TopWindow& window, GC gc, std::int32_t x, std::int32_t y, std::int32_t width,
                 std::int32_t height);

  Display* display_ = nullptr;
  bool connectionTried_ = false;
  Atom wmProtocols_ = 0;
  Atom wmDeleteWindow_ = 0;
  std::optional<WindowClass> class_;
  std::string className_;
  std::unique_ptr<TopWindow> window_;
  std::deque<Message> posted_;
  std::deque<XEvent> held_;  // events that arrived while a message box was up
  bool quitPosted_ = false;
  std::int32_t quitCode_ = 0;
  std::vector<std::uint32_t> frame_;  // the stretched picture, client-sized
};

// The message box: writes "caption: text" to stderr, then shows it on
// display (when there is one) until it is dismissed with Return, Escape,
// Space, its button or the window manager's close button. Events of other
// windows that arrive meanwhile are appended to held.
void ShowXlibMessageBox(Display* display, Window owner, const char* text, const char* caption,
                        std::uint32_t type, std::deque<XEvent>& held);

}  // namespace viewer::platform
