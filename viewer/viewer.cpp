#include "viewer.hpp"

#include <memory>

namespace viewer {

using namespace platform;

namespace {

// Process-wide state of the viewer, set during start-up and kept until the
// process ends (the window procedure has no other way to reach it).
struct ViewerState {
  Platform* platform = nullptr;
  wave::WaveHeader header{};
  wave::PixelBuffer pixels;             // as decoded: N bytes (grey) or N words (colour)
  std::vector<std::uint32_t> greyWords;  // a grey image expanded to N words
  const void* displayPixels = nullptr;   // N words 0x00RRGGBB, or null: nothing to draw
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  WindowHandle window = nullptr;
  DeviceContext deviceContext = nullptr;  // drawing happens only while it is set
  std::unique_ptr<BitmapInfoHeader> bitmapHeader;
};

ViewerState* state = nullptr;

// The words the bitmap header describes, or null when the image has none:
// an unknown pixel type, an empty image, or a buffer too small for it.
const void* ChooseDisplayPixels(ViewerState& s) {
  const std::uint64_t n = std::uint64_t{s.header.width} * s.header.height;
  if (n == 0) return nullptr;
  if (s.header.pixelType == wave::kPixelTypeColour && s.pixels.size() >= n * 4)
    return s.pixels.data();
  if (s.header.pixelType == wave::kPixelTypeGrey && s.pixels.size() >= n) {
    s.greyWords = ExpandGrey(s.pixels, s.header.width, s.header.height);
    return s.greyWords.data();
  }
  return nullptr;
}

// Draws the whole image into the whole client area; nothing before the
// device context exists or after it has been released.
void PaintImage(const void* pixels) {
  ViewerState& s = *state;
  if (s.deviceContext == nullptr) return;
  Rect client;
  s.platform->GetClientRect(s.window, client);
  if (pixels == nullptr || s.bitmapHeader == nullptr) return;
  s.platform->StretchDIBits(s.deviceContext, 0, 0, client.right, client.bottom, 0, 0,
                            s.imageWidth, s.imageHeight, pixels, s.bitmapHeader.get(),
                            kDibRgbColors, kSrcCopy);
}

// WM_PAINT is never validated, so the system keeps asking for paints while
// the queue is otherwise empty: the image is redrawn continuously.
LResult ViewerWindowProcedure(WindowHandle window, std::uint32_t message, WParam wParam,
                              LParam lParam) {
  ViewerState& s = *state;
  switch (message) {
    case kWmDestroy:
      s.platform->ReleaseDC(s.window, s.deviceContext);
      s.deviceContext = nullptr;
      s.platform->PostQuitMessage(0);
      return 0;
    case kWmPaint:
      PaintImage(s.displayPixels);
      return 0;
    default:
      return s.platform->DefWindowProcA(window, message, wParam, lParam);
  }
}

bool RegisterViewerClass(ViewerState& s) {
  Platform& p = *s.platform;
  WindowClass wc;
  wc.style = kCsByteAlignClient;
  wc.windowProcedure = ViewerWindowProcedure;
  wc.classExtraBytes = 0;
  wc.windowExtraBytes = 0;
  wc.instance = p.ModuleInstance();
  wc.icon = p.LoadIconA(nullptr, kIdiApplication);
  wc.cursor = p.LoadCursorA(nullptr, kIdcArrow);
  wc.background = p.GetStockObject(kBlackBrush);
  wc.menuName = nullptr;
  wc.className = kClassName;
  return p.RegisterClassA(wc) != 0;
}

// On success the window has been shown and its device context taken: the
// paint that UpdateWindow sends still finds no device context.
WindowHandle CreateViewerWindow(ViewerState& s) {
  Platform& p = *s.platform;
  const std::int32_t outerWidth = s.imageWidth + 2 * p.GetSystemMetrics(kSmCxFrame);
  const std::int32_t caption = p.GetSystemMetrics(kSmCyCaption);
  const std::int32_t border = p.GetSystemMetrics(kSmCyBorder);
  const std::int32_t outerHeight =
      caption + s.imageHeight - border + 2 * p.GetSystemMetrics(kSmCyFrame);
  WindowHandle window = p.CreateWindowExA(0, kClassName, kWindowTitle, kWindowStyle,
                                          kCwUseDefault, kCwUseDefault, outerWidth,
                                          outerHeight, nullptr, nullptr, p.ModuleInstance(),
                                          nullptr);
  if (window != nullptr) {
    p.ShowWindow(window, p.StartupShowState());
    p.UpdateWindow(window);
    s.deviceContext = p.GetDC(window);
  }
  return window;
}

}  // namespace

BitmapInfoHeader MakeBitmapHeader(std::int32_t width, std::int32_t height) {
  BitmapInfoHeader h{};
  h.biSize = sizeof(BitmapInfoHeader);
  h.biWidth = width;
  h.biHeight = -height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = kBiRgb;
  return h;
}

std::vector<std::uint32_t> ExpandGrey(std::span<const std::uint8_t> grey, std::uint32_t width,
                                      std::uint32_t height) {
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::uint32_t> words(n);
  const std::size_t available = n < grey.size() ? n : grey.size();
  for (std::size_t i = 0; i < available; ++i) words[i] = grey[i] * 0x010101u;
  return words;
}

int RunViewer(Platform& platform, const DecodeStep& decode) {
  static ViewerState process;  // lives until the process ends
  process = ViewerState{};
  state = &process;
  ViewerState& s = process;
  s.platform = &platform;

  decode(s.pixels, s.header);
  s.imageWidth = s.header.width;
  s.imageHeight = s.header.height;
  s.displayPixels = ChooseDisplayPixels(s);

  if (!RegisterViewerClass(s)) {
    platform.MessageBoxA(nullptr, kRegisterClassFailed, nullptr, kMbOk);
    return kExitStartupFailed;
  }
  s.window = CreateViewerWindow(s);
  if (s.window == nullptr) {
    platform.MessageBoxA(nullptr, kWindowCreateFailed, nullptr, kMbOk);
    return kExitStartupFailed;
  }
  s.bitmapHeader = std::make_unique<BitmapInfoHeader>(MakeBitmapHeader(s.imageWidth, s.imageHeight));

  Message message;
  while (platform.GetMessageA(message, nullptr, 0, 0) != 0) {
    platform.Sleep(kPacingMilliseconds);
    platform.TranslateMessage(message);
    platform.DispatchMessageA(message);
  }
  return kExitClosed;
}

}  // namespace viewer
