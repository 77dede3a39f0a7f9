/*
 * Shows one top-level X window behind a Win32-style interface of handles, messages and drawing
 * contexts. Class registration comes first, then window creation, and the window procedure given
 * at registration receives everything through Send. GetMessageA turns X events into messages,
 * makes up paints while the window is visible, and DispatchMessageA passes them on. Drawing runs
 * from StretchDIBits, which scales into frame_, to PutPixels, which sends that buffer to the
 * server. Handles are plain addresses, and Live checks a window handle against the one window
 * before it is used.
 */
#include "platform/xlib/xlib_platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/stretch.hpp"

namespace viewer::platform {

// The window's non-client area as the system metrics describe it; the X
// window itself is the client area, the window manager draws the rest.
namespace {
constexpr std::int32_t kFrame = 4;
constexpr std::int32_t kCaption = 19;
constexpr std::int32_t kBorder = 1;

// Handles for objects that need no data here: only the addresses count, the contents are never
// read.
char instanceTag, iconTag, cursorTag;
// Stock objects by index; only the brushes the viewer can ask for matter.
char stockTags[20];

// Xlib's default handler ends the process, so this one replaces it. Xlib ignores the returned
// value.
int IgnoreXError(Display*, XErrorEvent* error) {
  // A request on a window that has gone (the user's window manager or a
  // test tool destroyed it) is no reason to end the program.
  std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  return 0;
}

// Reverses GetStockObject: the distance from the start of stockTags is the stock index, so
// &stockTags[4] gives 4 and black. A brush from elsewhere, null included, is black too.
unsigned long BrushPixel(Display* d, GdiObjectHandle brush) {
  const auto* tag = reinterpret_cast<const char*>(brush);
  if (tag >= stockTags && tag < stockTags + sizeof stockTags) {
    switch (tag - stockTags) {
      case 0: return WhitePixel(d, DefaultScreen(d));  // WHITE_BRUSH
      default: return BlackPixel(d, DefaultScreen(d));  // LTGRAY .. BLACK_BRUSH
    }
  }
  return BlackPixel(d, DefaultScreen(d));
}

// How a 0x00RRGGBB word becomes a pixel of the visual.
struct ChannelShift {
  int shift;  // position of the channel's top bit, counted as bit 7 of a byte
  unsigned long mask;
};
// Finds the top bit of a channel mask and how far bit 7 of a byte must move to reach it. Mask
// 0xF800 has top bit 15, so the shift is 8; mask 0x1F has top bit 4, so the shift is -3. The zero
// test gives an absent channel an empty mask, so Place returns 0 for it.
ChannelShift ShiftFor(unsigned long mask) {
  if (mask == 0) return {0, 0};
  const int top = 63 - std::countl_zero(static_cast<std::uint64_t>(mask));
  return {top - 7, mask};
}
// A negative shift moves right, dropping the low bits a narrow channel can't hold: 0xFF with mask
// 0x1F becomes 0xFF >> 3 = 0x1F. The final mask cuts off bits that would spill into a neighbouring
// channel.
unsigned long Place(std::uint32_t channel, ChannelShift c) {
  const unsigned long v = c.shift >= 0 ? (unsigned long)channel << c.shift : channel >> -c.shift;
  return v & c.mask;
}

}  // namespace

struct XlibPlatform::TopWindow {
  Window x = 0;
  std::int32_t clientWidth = 0;
  std::int32_t clientHeight = 0;
  bool visible = false;
  XImage* image = nullptr;  // wraps frame_, remade when the size changes
  // True when the words of frame_ already have the visual's layout and PutPixels can send them
  // unconverted.
  bool directPixels = false;
  ChannelShift red{}, green{}, blue{};
};

// What a DeviceContext handle points to. The window is borrowed, so it may be gone by the time the
// context is used; the gc is freed in ReleaseDC.
struct XlibPlatform::DrawingContext {
  TopWindow* window;
  GC gc;
};

XlibPlatform::XlibPlatform() = default;

// XDestroyImage frees the image's data too, so the pointer is cleared first. The image goes before
// the connection is closed, and closing it also removes an X window that still exists. No
// WM_DESTROY is sent on this path.
XlibPlatform::~XlibPlatform() {
  if (window_ && window_->image) {
    window_->image->data = nullptr;  // frame_ owns the pixels
    XDestroyImage(window_->image);
  }
  if (display_) XCloseDisplay(display_);
}

// Opens the display on first use and remembers the attempt, so a failed open is not retried and
// later calls return null again. The atoms are fetched here because CreateWindowExA and Translate
// rely on them.
Display* XlibPlatform::Connection() {
  if (!connectionTried_) {
    connectionTried_ = true;
    display_ = XOpenDisplay(nullptr);
    if (display_) {
      XSetErrorHandler(IgnoreXError);
      wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
      wmDeleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    }
  }
  return display_;
}

// Compares addresses without following the handle, so a stale handle to a destroyed window gives
// null unless a new window has the same address.
XlibPlatform::TopWindow* XlibPlatform::Live(WindowHandle window) const {
  auto* w = reinterpret_cast<TopWindow*>(window);
  return w != nullptr && w == window_.get() ? w : nullptr;
}

InstanceHandle XlibPlatform::ModuleInstance() {
  return reinterpret_cast<InstanceHandle>(&instanceTag);
}

std::int32_t XlibPlatform::StartupShowState() { return kSwShowDefault; }

IconHandle XlibPlatform::LoadIconA(InstanceHandle, std::uint32_t) {
  return reinterpret_cast<IconHandle>(&iconTag);
}

CursorHandle XlibPlatform::LoadCursorA(InstanceHandle, std::uint32_t) {
  return reinterpret_cast<CursorHandle>(&cursorTag);
}

GdiObjectHandle XlibPlatform::GetStockObject(std::int32_t object) {
  if (object < 0 || object >= static_cast<std::int32_t>(sizeof stockTags)) return nullptr;
  return reinterpret_cast<GdiObjectHandle>(&stockTags[object]);
}

// Accepts one class per platform object; a second registration, or one without a name or
// procedure, returns 0.
ClassAtom XlibPlatform::RegisterClassA(const WindowClass& windowClass) {
  if (class_ || windowClass.className == nullptr || *windowClass.className == '\0' ||
      windowClass.windowProcedure == nullptr)
    return 0;
  class_ = windowClass;
  className_ = windowClass.className;
  // Points the stored class at our own copy of the name, so the caller's string need not outlive
  // this call.
  class_->className = className_.c_str();
  return 0xC001;
}

// CreateWindowExA subtracts these same values, so an outer size computed from them gives back the
// wanted client size. The two must stay in step.
std::int32_t XlibPlatform::GetSystemMetrics(std::int32_t index) {
  switch (index) {
    case kSmCxFrame:
    case kSmCyFrame: return kFrame;
    case kSmCyCaption: return kCaption;
    case kSmCyBorder: return kBorder;
    default: return 0;
  }
}

WindowHandle XlibPlatform::CreateWindowExA(std::uint32_t, const char* className,
                                           const char* windowName, std::uint32_t,
                                           std::int32_t x, std::int32_t y, std::int32_t width,
                                           std::int32_t height, WindowHandle, MenuHandle,
                                           InstanceHandle, void*) {
  // Needs a registered class of the same name and no window yet: window_ holds just one.
  if (!class_ || className == nullptr || className_ != className || window_) return nullptr;
  Display* d = Connection();
  if (d == nullptr) return nullptr;

  auto w = std::make_unique<TopWindow>();
  w->clientWidth = width - 2 * kFrame;
  // Undoes the caller's frame sums: an outer size of 648 x 506 gives 648 - 8 = 640 and 506 - (19 -
  // 1 + 8) = 480.
  w->clientHeight = height - (kCaption - kBorder + 2 * kFrame);
  if (w->clientWidth < 0) w->clientWidth = 0;
  if (w->clientHeight < 0) w->clientHeight = 0;
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BrushPixel(d, class_->background);
  // StructureNotifyMask brings the ConfigureNotify and DestroyNotify events that Translate
  // handles. Expose events become no message there, since GetMessageA makes paints itself.
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  const int left = x == kCwUseDefault ? 0 : x;
  const int top = y == kCwUseDefault ? 0 : y;
  // An X window is at least 1 x 1; the client rectangle keeps the true size.
  w->x = XCreateWindow(d, RootWindow(d, screen), left, top,
                       static_cast<unsigned>(w->clientWidth > 0 ? w->clientWidth : 1),
                       static_cast<unsigned>(w->clientHeight > 0 ? w->clientHeight : 1), 0,
                       CopyFromParent, InputOutput, CopyFromParent,
                       CWBackPixel | CWEventMask, &attributes);
  if (w->x == 0) return nullptr;

  const char* title = windowName ? windowName : "";
  XStoreName(d, w->x, title);
  XChangeProperty(d, w->x, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(std::strlen(title)));
  XClassHint hint{};
  char resName[] = "wavelet";
  hint.res_name = resName;
  hint.res_class = className_.data();
  XSetClassHint(d, w->x, &hint);
  // With this protocol set, the window manager's close button arrives as a ClientMessage, which
  // Translate turns into WM_CLOSE.
  XSetWMProtocols(d, w->x, &wmDeleteWindow_, 1);
  // USPosition tells the window manager that the place was chosen on purpose. For a default
  // position no hint is set, leaving the placement to it.
  if (x != kCwUseDefault) {
    XSizeHints size{};
    size.flags = USPosition;
    size.x = left;
    size.y = top;
    XSetWMNormalHints(d, w->x, &size);
  }

  const Visual* visual = DefaultVisual(d, screen);
  w->red = ShiftFor(visual->red_mask);
  w->green = ShiftFor(visual->green_mask);
  w->blue = ShiftFor(visual->blue_mask);
  w->directPixels = DefaultDepth(d, screen) >= 24 && visual->red_mask == 0xFF0000 &&
                    visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
  // From here on Live accepts the handle and Translate accepts the window's events. The handle is
  // a borrowed address; window_ stays the owner.
  window_ = std::move(w);
  return reinterpret_cast<WindowHandle>(window_.get());
}

// Returns whether the window was visible before the call, not whether the call worked.
bool XlibPlatform::ShowWindow(WindowHandle window, std::int32_t showCommand) {
  TopWindow* w = Live(window);
  if (w == nullptr) return false;
  const bool wasVisible = w->visible;
  if (showCommand == kSwHide) {
    XUnmapWindow(display_, w->x);
    w->visible = false;
  } else {
    XMapWindow(display_, w->x);
    // Set for a minimised window as well, so GetMessageA keeps producing paints for it.
    w->visible = true;
    if (showCommand == 2 || showCommand == 6 || showCommand == 7)  // minimised
      XIconifyWindow(display_, w->x, DefaultScreen(display_));
  }
  XFlush(display_);
  return wasVisible;
}

// Calls the window procedure directly, ahead of anything queued, and returns after it has painted.
// A hidden window gets no paint, yet the result is true.
bool XlibPlatform::UpdateWindow(WindowHandle window) {
  TopWindow* w = Live(window);
  if (w == nullptr) return false;
  if (w->visible) Send(*w, kWmPaint, 0, 0);
  return true;
}

// Each context is allocated here and must be handed back to ReleaseDC, which frees it and its GC.
DeviceContext XlibPlatform::GetDC(WindowHandle window) {
  TopWindow* w = Live(window);
  if (w == nullptr) return nullptr;
  auto* dc = new DrawingContext{w, XCreateGC(display_, w->x, 0, nullptr)};
  return reinterpret_cast<DeviceContext>(dc);
}

std::int32_t XlibPlatform::ReleaseDC(WindowHandle, DeviceContext dc) {
  if (dc == nullptr) return 0;
  auto* c = reinterpret_cast<DrawingContext*>(dc);
  XFreeGC(display_, c->gc);
  delete c;
  return 1;
}

bool XlibPlatform::GetClientRect(WindowHandle window, Rect& rect) {
  TopWindow* w = Live(window);
  if (w == nullptr) return false;
  rect = {0, 0, w->clientWidth, w->clientHeight};
  return true;
}

// Returns the destination height on success and 0 when nothing was drawn. Only plain copies of RGB
// colour bitmaps are accepted.
std::int32_t XlibPlatform::StretchDIBits(DeviceContext dc, std::int32_t xDest,
                                         std::int32_t yDest, std::int32_t destWidth,
                                         std::int32_t destHeight, std::int32_t xSrc,
                                         std::int32_t ySrc, std::int32_t srcWidth,
                                         std::int32_t srcHeight, const void* bits,
                                         const BitmapInfoHeader* info, std::uint32_t usage,
                                         std::uint32_t rop) {
  if (dc == nullptr || info == nullptr || usage != kDibRgbColors || rop != kSrcCopy) return 0;
  auto* c = reinterpret_cast<DrawingContext*>(dc);
  TopWindow* w = c->window;
  // The context may outlive its window, so the pointer is compared before anything is read through
  // it.
  if (w != window_.get() || destWidth <= 0 || destHeight <= 0) return 0;
  const std::size_t n = std::size_t(destWidth) * std::size_t(destHeight);
  // The pixel count alone is not enough: going from 4 x 3 to 6 x 2 keeps n at 12, but the image
  // still has the old row length.
  if (frame_.size() != n || w->image == nullptr || w->image->width != destWidth ||
      w->image->height != destHeight) {
    if (w->image) {
      w->image->data = nullptr;
      XDestroyImage(w->image);
      w->image = nullptr;
    }
    // The old image is dropped before this, as the assignment may move the buffer it points to.
    // PutPixels then makes a new one.
    frame_.assign(n, 0);
  }
  if (!StretchBitmap(bits, *info, xSrc, ySrc, srcWidth, srcHeight, frame_, destWidth,
                     destHeight))
    return 0;
  PutPixels(*w, c->gc, xDest, yDest, destWidth, destHeight);
  return destHeight;
}

// Converts frame_ in place when the visual differs from 0x00RRGGBB, so it must run once per
// stretched picture: a second pass would convert converted words.
void XlibPlatform::PutPixels(TopWindow& w, GC gc, std::int32_t x, std::int32_t y,
                             std::int32_t width, std::int32_t height) {
  if (!w.directPixels)
    for (std::uint32_t& p : frame_)
      p = static_cast<std::uint32_t>(Place((p >> 16) & 0xFF, w.red) |
                                     Place((p >> 8) & 0xFF, w.green) | Place(p & 0xFF, w.blue));
  // Made on the first draw and after each size change. Rows are width * 4 bytes with no gap, as in
  // frame_.
  if (w.image == nullptr) {
    const int screen = DefaultScreen(display_);
    w.image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                           ZPixmap, 0, reinterpret_cast<char*>(frame_.data()),
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                           width * 4);
    if (w.image == nullptr) return;
    // The words are in host order; Xlib converts for the server when needed.
    w.image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  }
  w.image->data = reinterpret_cast<char*>(frame_.data());
  XPutImage(display_, w.x, gc, w.image, 0, 0, x, y, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XFlush(display_);
}

// Returns true only when message has been filled. Events of other windows, or those that arrive
// after window_ is reset, are dropped.
bool XlibPlatform::Translate(const XEvent& e, Message& message) {
  TopWindow* w = window_.get();
  if (w == nullptr || e.xany.window != w->x) return false;
  const auto handle = reinterpret_cast<WindowHandle>(w);
  switch (e.type) {
    case ClientMessage:
      if (e.xclient.message_type == wmProtocols_ &&
          static_cast<Atom>(e.xclient.data.l[0]) == wmDeleteWindow_) {
        message = {handle, kWmClose, 0, 0, 0, 0, 0};
        return true;
      }
      return false;
    case ConfigureNotify:
      // Moving a window also sends ConfigureNotify, so an unchanged size makes no message.
      if (e.xconfigure.width == w->clientWidth && e.xconfigure.height == w->clientHeight)
        return false;
      w->clientWidth = e.xconfigure.width;
      w->clientHeight = e.xconfigure.height;
      // Packs height into the high half and width into the low half: 640 x 480 gives 0x01E00280.
      message = {handle, kWmSize, 0,
                 static_cast<LParam>((std::uint32_t(w->clientHeight) << 16) |
                                     (std::uint32_t(w->clientWidth) & 0xFFFF)),
                 0, 0, 0};
      return true;
    case DestroyNotify:
      // Destroyed from outside (not by DefWindowProcA): the window is gone.
      window_->x = 0;
      Destroy(*w);
      return false;
    default:
      return false;
  }
}

// Sources are tried in a fixed order: posted messages, events held back by a message box, new X
// events, quit, then a made-up paint. It returns 0 for quit alone, which ends the caller's loop.
// The window and filter arguments are not used.
std::int32_t XlibPlatform::GetMessageA(Message& message, WindowHandle, std::uint32_t,
                                       std::uint32_t) {
  for (;;) {
    if (!posted_.empty()) {
      message = posted_.front();
      posted_.pop_front();
      return 1;
    }
    while (!held_.empty()) {
      const XEvent e = held_.front();
      held_.pop_front();
      if (Translate(e, message)) return 1;
    }
    // XPending also sends buffered requests and reads what has arrived, so the poll below doesn't
    // sleep on events already in Xlib's queue.
    while (display_ != nullptr && XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (Translate(e, message)) return 1;
    }
    // Must come before the paint step: a visible window always has a paint to offer, and quit
    // would never be reached.
    if (quitPosted_) {
      quitPosted_ = false;
      message = {nullptr, kWmQuit, static_cast<WParam>(quitCode_), 0, 0, 0, 0};
      return 0;
    }
    // The update region is never validated: with nothing else queued the
    // window is asked to paint again.
    if (window_ && window_->visible) {
      message = {reinterpret_cast<WindowHandle>(window_.get()), kWmPaint, 0, 0, 0, 0, 0};
      return 1;
    }
    if (display_ == nullptr) {
      ::pause();  // nothing can ever arrive
      continue;
    }
    // Reached only with no visible window; waits without a time limit until the connection has
    // something to read.
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, -1);
  }
}

bool XlibPlatform::TranslateMessage(const Message&) { return false; }

// The handle is checked again because the window may have gone since the message was made.
LResult XlibPlatform::DispatchMessageA(const Message& message) {
  TopWindow* w = Live(message.window);
  if (w == nullptr || !class_) return 0;
  return Send(*w, message.message, message.wParam, message.lParam);
}

void XlibPlatform::Sleep(std::uint32_t milliseconds) {
  timespec t{static_cast<time_t>(milliseconds / 1000),
             static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into t, so the next round sleeps just the rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

// Closing is the one message with a default action: it destroys the window, and the procedure gets
// WM_DESTROY before this returns.
LResult XlibPlatform::DefWindowProcA(WindowHandle window, std::uint32_t message, WParam,
                                     LParam) {
  TopWindow* w = Live(window);
  if (w != nullptr && message == kWmClose) Destroy(*w);
  return 0;
}

void XlibPlatform::Destroy(TopWindow& w) {
  // WM_DESTROY arrives while the handle is still valid, then it is gone.
  Send(w, kWmDestroy, 0, 0);
  if (w.x != 0) {
    XDestroyWindow(display_, w.x);
    XFlush(display_);
  }
  if (w.image) {
    w.image->data = nullptr;
    XDestroyImage(w.image);
  }
  // Frees w itself, so neither this method nor its callers may touch it afterwards.
  window_.reset();
}

// Only sets a flag; GetMessageA reports it once the queued messages and events are used up.
void XlibPlatform::PostQuitMessage(std::int32_t exitCode) {
  quitPosted_ = true;
  quitCode_ = exitCode;
}

// Relies on class_ being set, which holds for every window because CreateWindowExA refuses to run
// without it.
LResult XlibPlatform::Send(TopWindow& w, std::uint32_t message, WParam wParam, LParam lParam) {
  return class_->windowProcedure(reinterpret_cast<WindowHandle>(&w), message, wParam, lParam);
}

std::int32_t XlibPlatform::MessageBoxA(WindowHandle owner, const char* text, const char* caption,
                                       std::uint32_t type) {
  TopWindow* w = Live(owner);
  // Uses Connection() because a box may be needed before any window has opened the display. Events
  // meant for the viewer's window go to held_, and GetMessageA takes them up before newer ones.
  ShowXlibMessageBox(Connection(), w ? w->x : 0, text ? text : "", caption ? caption : "Error",
                     type, held_);
  return kIdOk;
}

Platform& NativePlatform() {
  // Built on the first call and destroyed at normal program exit, which closes the display.
  static XlibPlatform platform;
  return platform;
}

}  // namespace viewer::platform
