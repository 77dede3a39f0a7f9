// The viewer's window layer: exactly the window-system calls the viewer
// makes, with the values it passes, so that the viewer itself is written once
// and runs on any backend (win32/, xlib/, headless/).
//
// The calls keep the names, argument order and results of the Windows API
// the viewer was first written against; handles are opaque pointers that only
// the backend that made them understands.
#pragma once

#include <cstdint>

namespace viewer::platform {

// Opaque handles. Each backend defines what they point at.
struct WindowObject;
struct DeviceContextObject;
struct InstanceObject;
struct IconObject;
struct CursorObject;
struct GdiObject;
struct MenuObject;
using WindowHandle = WindowObject*;
using DeviceContext = DeviceContextObject*;
using InstanceHandle = InstanceObject*;
using IconHandle = IconObject*;
using CursorHandle = CursorObject*;
using GdiObjectHandle = GdiObject*;
using MenuHandle = MenuObject*;
using ClassAtom = std::uint16_t;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

using WindowProcedure = LResult (*)(WindowHandle window, std::uint32_t message, WParam wParam,
                                    LParam lParam);

struct WindowClass {
  std::uint32_t style = 0;
  WindowProcedure windowProcedure = nullptr;
  std::int32_t classExtraBytes = 0;
  std::int32_t windowExtraBytes = 0;
  InstanceHandle instance = nullptr;
  IconHandle icon = nullptr;
  CursorHandle cursor = nullptr;
  GdiObjectHandle background = nullptr;
  const char* menuName = nullptr;
  const char* className = nullptr;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct Message {
  WindowHandle window = nullptr;
  std::uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::uint32_t time = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The 40-byte header of a device-independent bitmap, field for field.
struct BitmapInfoHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // negative: top-down, the first row is the top row
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Values the viewer passes and receives.
inline constexpr std::uint32_t kCsByteAlignClient = 0x1000;
inline constexpr std::uint32_t kIdiApplication = 32512;
inline constexpr std::uint32_t kIdcArrow = 32512;
inline constexpr std::int32_t kBlackBrush = 4;
inline constexpr std::int32_t kSmCyCaption = 4;
inline constexpr std::int32_t kSmCyBorder = 6;
inline constexpr std::int32_t kSmCxFrame = 32;
inline constexpr std::int32_t kSmCyFrame = 33;
inline constexpr std::int32_t kCwUseDefault = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsThickFrame = 0x00040000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr std::int32_t kSwHide = 0;
inline constexpr std::int32_t kSwShowDefault = 10;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kDibRgbColors = 0;
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
inline constexpr std::uint32_t kMbOk = 0x0000;
inline constexpr std::uint32_t kMbIconError = 0x0010;
inline constexpr std::uint32_t kMbTaskModal = 0x2000;
inline constexpr std::int32_t kIdOk = 1;

// One backend of the window layer. Every call behaves as its namesake in
// the Windows API for the arguments the viewer passes.
class Platform {
 public:
  virtual ~Platform() = default;

  // The program module and the show state the process was started with
  // (the launcher's when it gave one, else kSwShowDefault).
  virtual InstanceHandle ModuleInstance() = 0;
  virtual std::int32_t StartupShowState() = 0;

  virtual IconHandle LoadIconA(InstanceHandle instance, std::uint32_t resource) = 0;
  virtual CursorHandle LoadCursorA(InstanceHandle instance, std::uint32_t resource) = 0;
  virtual GdiObjectHandle GetStockObject(std::int32_t object) = 0;
  virtual ClassAtom RegisterClassA(const WindowClass& windowClass) = 0;
  virtual std::int32_t GetSystemMetrics(std::int32_t index) = 0;
  virtual WindowHandle CreateWindowExA(std::uint32_t exStyle, const char* className,
                                       const char* windowName, std::uint32_t style,
                                       std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height, WindowHandle parent,
                                       MenuHandle menu, InstanceHandle instance,
                                       void* param) = 0;
  virtual bool ShowWindow(WindowHandle window, std::int32_t showCommand) = 0;
  virtual bool UpdateWindow(WindowHandle window) = 0;
  virtual DeviceContext GetDC(WindowHandle window) = 0;
  virtual std::int32_t ReleaseDC(WindowHandle window, DeviceContext dc) = 0;
  virtual bool GetClientRect(WindowHandle window, Rect& rect) = 0;
  virtual std::int32_t StretchDIBits(DeviceContext dc, std::int32_t xDest, std::int32_t yDest,
                                     std::int32_t destWidth, std::int32_t destHeight,
                                     std::int32_t xSrc, std::int32_t ySrc,
                                     std::int32_t srcWidth, std::int32_t srcHeight,
                                     const void* bits, const BitmapInfoHeader* info,
                                     std::uint32_t usage, std::uint32_t rop) = 0;
  // Non-zero for every message but WM_QUIT.
  virtual std::int32_t GetMessageA(Message& message, WindowHandle window,
                                   std::uint32_t filterMin, std::uint32_t filterMax) = 0;
  virtual bool TranslateMessage(const Message& message) = 0;
  virtual LResult DispatchMessageA(const Message& message) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual LResult DefWindowProcA(WindowHandle window, std::uint32_t message, WParam wParam,
                                 LParam lParam) = 0;
  virtual void PostQuitMessage(std::int32_t exitCode) = 0;
  // Returns once the user has dismissed the box. A null caption shows
  // "Error".
  virtual std::int32_t MessageBoxA(WindowHandle owner, const char* text, const char* caption,
                                   std::uint32_t type) = 0;
};

}  // namespace viewer::platform

namespace viewer::platform {

// The backend of the system the program was built for (Win32 on Windows,
// Xlib elsewhere); one per process.
Platform& NativePlatform();

}  // namespace viewer::platform
