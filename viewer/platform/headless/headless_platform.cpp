/*
 * Answers the viewer's window calls from a few fields in memory, after first writing each call to
 * a log that tests can search. A class must be registered before a window can be created, and the
 * live window then gates painting, device contexts and dispatch. GetMessageA feeds scripted steps
 * to the caller's message loop, DispatchMessageA hands them to the registered window procedure,
 * and that procedure calls back into this object to draw or to close. Some messages skip the loop
 * and go straight to the procedure through Send.
 */
#include "platform/headless/headless_platform.hpp"

#include <cstdio>
#include <stdexcept>

#include "platform/stretch.hpp"

namespace viewer::platform {

namespace {

// Distinct addresses that stand for the handles this backend hands out.
char instanceTag, iconTag, cursorTag, brushTag, windowTag, dcTag;

// The result is only an address to compare and pass around; the handle types have no definition
// here, and nothing reads through it.
template <typename T>
T* Handle(char& tag) {
  return reinterpret_cast<T*>(&tag);
}

// Null prints without quotes, which keeps it apart from an empty string, printed as a pair of
// quotes.
std::string Quote(const char* s) { return s == nullptr ? "null" : "\"" + std::string(s) + "\""; }

// Ten characters and the terminator fit the buffer for any 32-bit value.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

// Compares addresses only, so any pointer may be passed. Unknown ones all print as "pointer",
// which keeps raw addresses, different from run to run, out of the log.
std::string HeadlessPlatform::Name(const void* h) const {
  if (h == nullptr) return "null";
  if (h == &instanceTag) return "instance";
  if (h == &iconTag) return "icon";
  if (h == &cursorTag) return "cursor";
  if (h == &brushTag) return "brush";
  if (h == &windowTag) return "window";
  if (h == &dcTag) return "dc";
  return "pointer";
}

std::vector<std::string> HeadlessPlatform::CallsNamed(const std::string& name) const {
  std::vector<std::string> out;
  // rfind from position 0 can match only at the start of the line. The "-> 15" lines that Send
  // logs have no parenthesis after the number, so they are not found by message number.
  for (const std::string& c : calls_)
    if (c.rfind(name + "(", 0) == 0) out.push_back(c);
  return out;
}

int HeadlessPlatform::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i].rfind(name + "(", 0) == 0) return static_cast<int>(i);
  return -1;
}

InstanceHandle HeadlessPlatform::ModuleInstance() {
  Log("ModuleInstance()");
  return Handle<InstanceObject>(instanceTag);
}

std::int32_t HeadlessPlatform::StartupShowState() {
  Log("StartupShowState()");
  return options_.startupShowState;
}

IconHandle HeadlessPlatform::LoadIconA(InstanceHandle instance, std::uint32_t resource) {
  Log("LoadIconA(" + Name(instance) + ", " + std::to_string(resource) + ")");
  return Handle<IconObject>(iconTag);
}

CursorHandle HeadlessPlatform::LoadCursorA(InstanceHandle instance, std::uint32_t resource) {
  Log("LoadCursorA(" + Name(instance) + ", " + std::to_string(resource) + ")");
  return Handle<CursorObject>(cursorTag);
}

GdiObjectHandle HeadlessPlatform::GetStockObject(std::int32_t object) {
  Log("GetStockObject(" + std::to_string(object) + ")");
  return Handle<GdiObject>(brushTag);
}

ClassAtom HeadlessPlatform::RegisterClassA(const WindowClass& c) {
  Log("RegisterClassA(style " + Hex(c.style) + ", proc " + (c.windowProcedure ? "set" : "null") +
      ", extra " + std::to_string(c.classExtraBytes) + " " + std::to_string(c.windowExtraBytes) +
      ", " + Name(c.instance) + ", " + Name(c.icon) + ", " + Name(c.cursor) + ", " +
      Name(c.background) + ", menu " + Quote(c.menuName) + ", class " + Quote(c.className) + ")");
  // A refused registration is still logged but leaves registered_ as it was, so without an earlier
  // class CreateWindowExA fails as well.
  if (options_.failRegisterClass) return 0;
  // Copies the structure but not the strings it points to: className must stay valid until
  // CreateWindowExA has compared it.
  registered_ = c;
  return 0xC001;
}

std::int32_t HeadlessPlatform::GetSystemMetrics(std::int32_t index) {
  Log("GetSystemMetrics(" + std::to_string(index) + ")");
  switch (index) {
    case kSmCxFrame:
    case kSmCyFrame: return options_.frame;
    case kSmCyCaption: return options_.caption;
    case kSmCyBorder: return options_.border;
    default: return 0;
  }
}

WindowHandle HeadlessPlatform::CreateWindowExA(std::uint32_t exStyle, const char* className,
                                               const char* windowName, std::uint32_t style,
                                               std::int32_t x, std::int32_t y,
                                               std::int32_t width, std::int32_t height,
                                               WindowHandle parent, MenuHandle menu,
                                               InstanceHandle instance, void* param) {
  // The position is logged in hex so that kCwUseDefault shows as 0x80000000 rather than as a large
  // negative number.
  Log("CreateWindowExA(" + std::to_string(exStyle) + ", " + Quote(className) + ", " +
      Quote(windowName) + ", " + Hex(style) + ", " + Hex(std::uint32_t(x)) + ", " +
      Hex(std::uint32_t(y)) + ", " + std::to_string(width) + ", " + std::to_string(height) +
      ", " + Name(parent) + ", " + Name(menu) + ", " + Name(instance) + ", " + Name(param) +
      ")");
  // The class name is compared by its text, not by its pointer.
  if (options_.failCreateWindow || !registered_ || className == nullptr ||
      std::string(className) != registered_->className)
    return nullptr;
  windowAlive_ = true;
  // Takes the frame off the outer size. With the default options that is 8 in width and 19 - 1 + 8
  // = 26 in height, so a 648x506 window has a 640x480 client area.
  ResizeClient(width - 2 * options_.frame,
               height - (options_.caption - options_.border + 2 * options_.frame));
  return Handle<WindowObject>(windowTag);
}

void HeadlessPlatform::ResizeClient(std::int32_t width, std::int32_t height) {
  // Negative sizes become 0 before the product is taken; converted to std::size_t they would turn
  // into huge counts.
  clientWidth_ = width < 0 ? 0 : width;
  clientHeight_ = height < 0 ? 0 : height;
  // Every resize, even to the same size, clears what was drawn to 0.
  framebuffer_.assign(std::size_t(clientWidth_) * std::size_t(clientHeight_), 0);
}

bool HeadlessPlatform::ShowWindow(WindowHandle window, std::int32_t showCommand) {
  Log("ShowWindow(" + Name(window) + ", " + std::to_string(showCommand) + ")");
  return false;  // it was hidden before
}

bool HeadlessPlatform::UpdateWindow(WindowHandle window) {
  Log("UpdateWindow(" + Name(window) + ")");
  if (window != Handle<WindowObject>(windowTag) || !windowAlive_) return false;
  // The paint runs inside this call, ahead of any scripted message, and is sent whether or not
  // anything has changed.
  Send(kWmPaint, 0, 0);
  return true;
}

DeviceContext HeadlessPlatform::GetDC(WindowHandle window) {
  Log("GetDC(" + Name(window) + ")");
  if (!windowAlive_) return nullptr;
  dcTaken_ = true;
  return Handle<DeviceContextObject>(dcTag);
}

std::int32_t HeadlessPlatform::ReleaseDC(WindowHandle window, DeviceContext dc) {
  Log("ReleaseDC(" + Name(window) + ", " + Name(dc) + ")");
  // One flag tracks the device context, so a second release in a row returns 0.
  if (!dcTaken_ || dc != Handle<DeviceContextObject>(dcTag)) return 0;
  dcTaken_ = false;
  return 1;
}

bool HeadlessPlatform::GetClientRect(WindowHandle window, Rect& rect) {
  Log("GetClientRect(" + Name(window) + ")");
  if (window != Handle<WindowObject>(windowTag) || !windowAlive_) return false;
  rect = ClientRect();
  return true;
}

std::int32_t HeadlessPlatform::StretchDIBits(DeviceContext dc, std::int32_t xDest,
                                             std::int32_t yDest, std::int32_t destWidth,
                                             std::int32_t destHeight, std::int32_t xSrc,
                                             std::int32_t ySrc, std::int32_t srcWidth,
                                             std::int32_t srcHeight, const void* bits,
                                             const BitmapInfoHeader* info, std::uint32_t usage,
                                             std::uint32_t rop) {
  Log("StretchDIBits(" + Name(dc) + ", " + std::to_string(xDest) + ", " + std::to_string(yDest) +
      ", " + std::to_string(destWidth) + ", " + std::to_string(destHeight) + ", " +
      std::to_string(xSrc) + ", " + std::to_string(ySrc) + ", " + std::to_string(srcWidth) +
      ", " + std::to_string(srcHeight) + ", " + (bits ? "bits" : "null") + ", " +
      (info ? "header" : "null") + ", " + std::to_string(usage) + ", " + Hex(rop) + ")");
  // Recorded before the checks below, so a test can inspect a refused draw too. Only the pointer
  // is kept, not the pixels; a null header leaves the previous one in place.
  lastBits_ = bits;
  if (info != nullptr) lastHeader_ = *info;
  // Drawing needs a context taken with GetDC and not yet released. This and the other refusals
  // return 0 and leave paintsDrawn_ unchanged.
  if (!dcTaken_ || dc != Handle<DeviceContextObject>(dcTag) || info == nullptr) return 0;
  if (xDest != 0 || yDest != 0 || destWidth != clientWidth_ || destHeight != clientHeight_)
    return 0;  // the viewer always fills the whole client area
  if (!StretchBitmap(bits, *info, xSrc, ySrc, srcWidth, srcHeight, framebuffer_, destWidth,
                     destHeight))
    return 0;
  ++paintsDrawn_;
  return destHeight;
}

std::int32_t HeadlessPlatform::GetMessageA(Message& message, WindowHandle window,
                                           std::uint32_t filterMin, std::uint32_t filterMax) {
  Log("GetMessageA(" + Name(window) + ", " + std::to_string(filterMin) + ", " +
      std::to_string(filterMax) + ")");
  message = Message{};
  // Script steps come before a posted quit, so steps still queued when PostQuitMessage is called
  // are delivered first.
  while (!script_.empty()) {
    const ScriptStep step = script_.front();
    script_.pop_front();
    // A resize takes effect without a message of its own, and the loop goes on to the next step
    // within the same call.
    if (step.resizeWidth > 0) {
      ResizeClient(step.resizeWidth, step.resizeHeight);
      continue;
    }
    // After the window is destroyed, scripted messages carry a null window and DispatchMessageA
    // drops them.
    message.window = windowAlive_ ? Handle<WindowObject>(windowTag) : nullptr;
    message.message = step.message;
    return 1;
  }
  if (quitPosted_) {
    message.message = kWmQuit;
    return 0;
  }
  // idlePaints_ is never reset, so the limit covers the object's whole life: with the default of
  // 1000, the next idle request after the 1000th throws.
  if (windowAlive_ && idlePaints_ < options_.idlePaintLimit) {
    ++idlePaints_;
    message.window = Handle<WindowObject>(windowTag);
    message.message = kWmPaint;
    return 1;
  }
  throw std::logic_error("headless platform: the message script ended without WM_QUIT");
}

bool HeadlessPlatform::TranslateMessage(const Message& message) {
  Log("TranslateMessage(" + std::to_string(message.message) + ")");
  return false;
}

LResult HeadlessPlatform::DispatchMessageA(const Message& message) {
  Log("DispatchMessageA(" + std::to_string(message.message) + ")");
  if (message.window == nullptr || !windowAlive_ || !registered_) return 0;
  return registered_->windowProcedure(message.window, message.message, message.wParam,
                                      message.lParam);
}

void HeadlessPlatform::Sleep(std::uint32_t milliseconds) {
  Log("Sleep(" + std::to_string(milliseconds) + ")");
  // Adds up the time without waiting, so tests run at full speed.
  slept_ += milliseconds;
}

LResult HeadlessPlatform::DefWindowProcA(WindowHandle window, std::uint32_t message,
                                         WParam wParam, LParam lParam) {
  Log("DefWindowProcA(" + Name(window) + ", " + std::to_string(message) + ", " +
      std::to_string(wParam) + ", " + std::to_string(lParam) + ")");
  // Only a close of a live window has an effect; other messages are just logged. The flag is
  // cleared after Send because the WM_DESTROY handler may still call GetClientRect or GetDC, which
  // fail once it is false.
  if (message == kWmClose && windowAlive_) {
    // DestroyWindow: WM_DESTROY while the handle is still valid, then gone.
    Send(kWmDestroy, 0, 0);
    windowAlive_ = false;
  }
  return 0;
}

void HeadlessPlatform::PostQuitMessage(std::int32_t exitCode) {
  Log("PostQuitMessage(" + std::to_string(exitCode) + ")");
  // Only marks the quit; GetMessageA reports it once the script is empty. The exit code is kept in
  // the log alone.
  quitPosted_ = true;
}

std::int32_t HeadlessPlatform::MessageBoxA(WindowHandle owner, const char* text,
                                           const char* caption, std::uint32_t type) {
  Log("MessageBoxA(" + Name(owner) + ", " + Quote(text) + ", " + Quote(caption) + ", " +
      Hex(type) + ")");
  // Returns at once, as if the user had pressed OK; the text can be read back from the log.
  return kIdOk;
}

// Needs a registered class. Both callers check windowAlive_ first, and it becomes true only after
// a registration, which is never undone. The arrow line precedes whatever the procedure logs, so a
// paint shows as "-> 15" followed by the calls it made.
LResult HeadlessPlatform::Send(std::uint32_t message, WParam wParam, LParam lParam) {
  Log("-> " + std::to_string(message));
  return registered_->windowProcedure(Handle<WindowObject>(windowTag), message, wParam, lParam);
}

}  // namespace viewer::platform
