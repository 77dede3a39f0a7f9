// A window layer with no window system: records every call with its
// arguments, plays a script of messages, and keeps the client area as a
// framebuffer that StretchDIBits draws into. For tests.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace viewer::platform {

class HeadlessPlatform final : public Platform {
 public:
  struct Options {
    bool failRegisterClass = false;
    bool failCreateWindow = false;
    std::int32_t startupShowState = kSwShowDefault;
    // SM_CXFRAME, SM_CYCAPTION, SM_CYBORDER, SM_CYFRAME; the client area is
    // the outer size less the frame these describe.
    std::int32_t frame = 4;
    std::int32_t caption = 19;
    std::int32_t border = 1;
    // After the script is played the system asks for paints, as a window
    // whose update region is never validated does; this many at most, then
    // GetMessageA throws std::logic_error (a test that never closes).
    int idlePaintLimit = 1000;
  };

  // One step of the script: a message posted to the window, or a change of
  // the client size made by the user (resizeWidth > 0).
  struct ScriptStep {
    std::uint32_t message = 0;
    std::int32_t resizeWidth = 0;
    std::int32_t resizeHeight = 0;
  };
  static ScriptStep Post(std::uint32_t message) { return {message, 0, 0}; }
  static ScriptStep Resize(std::int32_t width, std::int32_t height) { return {0, width, height}; }

  HeadlessPlatform() : HeadlessPlatform(Options{}) {}
  explicit HeadlessPlatform(Options options) : options_(options) {}

  void Script(std::vector<ScriptStep> steps) { script_.insert(script_.end(), steps.begin(), steps.end()); }

  // Every call so far, one line each: Name(arg, ...). Handles print as
  // null, instance, icon, cursor, brush, window, dc.
  const std::vector<std::string>& Calls() const { return calls_; }
  // Calls whose line starts with name + "(".
  std::vector<std::string> CallsNamed(const std::string& name) const;
  // Index of the first call named so, or -1.
  int IndexOf(const std::string& name) const;

  const std::optional<WindowClass>& RegisteredClass() const { return registered_; }
  // The bitmap header of the last StretchDIBits, copied at the call.
  const std::optional<BitmapInfoHeader>& LastBitmapHeader() const { return lastHeader_; }
  const void* LastBits() const { return lastBits_; }
  Rect ClientRect() const { return {0, 0, clientWidth_, clientHeight_}; }
  // The client area as 0x00RRGGBB words, top row first, as drawn so far.
  const std::vector<std::uint32_t>& Framebuffer() const { return framebuffer_; }
  int PaintsDrawn() const { return paintsDrawn_; }
  bool WindowAlive() const { return windowAlive_; }
  std::uint32_t SleptMilliseconds() const { return slept_; }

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

 private:
  void Log(std::string line) { calls_.push_back(std::move(line)); }
  std::string Name(const void* handle) const;
  LResult Send(std::uint32_t message, WParam wParam, LParam lParam);
  void ResizeClient(std::int32_t width, std::int32_t height);

  Options options_;
  std::deque<ScriptStep> script_;
  std::vector<std::string> calls_;
  std::optional<WindowClass> registered_;
  std::optional<BitmapInfoHeader> lastHeader_;
  const void* lastBits_ = nullptr;
  bool windowAlive_ = false;
  bool dcTaken_ = false;
  bool quitPosted_ = false;
  int idlePaints_ = 0;
  int paintsDrawn_ = 0;
  std::uint32_t slept_ = 0;
  std::int32_t clientWidth_ = 0;
  std::int32_t clientHeight_ = 0;
  std::vector<std::uint32_t> framebuffer_;
};

}  // namespace viewer::platform
