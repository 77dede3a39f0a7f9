// The viewer on the headless window layer: the start-up sequence with its
// values and order, painting, the paced loop, closing, and the start-up
// failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.hpp"
#include "viewer.hpp"

namespace viewer {
namespace {

using platform::HeadlessPlatform;
using Step = HeadlessPlatform::ScriptStep;

// A decode step that delivers a fixed image and checks that no window
// call came before it.
struct FakeImage {
  std::uint16_t width = 3;
  std::uint16_t height = 2;
  std::uint8_t pixelType = wave::kPixelTypeColour;
  // Handed over as it is, whatever its length: a buffer too short for width x height is how the
  // tests reach the viewer's size checks.
  std::vector<std::uint8_t> pixels;

  // The returned step keeps `this` and a reference to the platform, so both must outlive the
  // RunViewer call; the tests therefore hold the image in a named variable rather than a
  // temporary.
  DecodeStep Step(const HeadlessPlatform& platform) const {
    return [this, &platform](wave::PixelBuffer& out, wave::WaveHeader& header) {
      EXPECT_TRUE(platform.Calls().empty()) << "decoding comes before any window call";
      // Clears the fields that the lines below do not set, so that nothing left in the caller's
      // header reaches the viewer.
      header = {};
      header.magic = {'Z', 'E', 'Q'};
      header.width = width;
      header.height = height;
      header.pixelType = pixelType;
      out = pixels;
    };
  }
};

// Colour words 0x00RRGGBB, little-endian, one per pixel.
std::vector<std::uint8_t> Words(const std::vector<std::uint32_t>& words) {
  // Lowest byte first whatever the host's byte order: 0x00102030 becomes 30 20 10 00, that is
  // blue, green, red and a zero byte.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return bytes;
}

// Row by row, three words to a row, so the second row starts at 0x00102030. All six differ, and a
// swapped channel, row or column changes the picture.
const std::vector<std::uint32_t> kColour3x2 = {0x00FF0000, 0x0000FF00, 0x000000FF,
                                               0x00102030, 0x00FFFFFF, 0x00000000};

// Six words make 24 bytes, exactly what a 3 x 2 colour image needs.
FakeImage Colour3x2() { return {3, 2, wave::kPixelTypeColour, Words(kColour3x2)}; }

TEST(ViewerStartup, CallsInOrderWithTheirValues) {
  HeadlessPlatform::Options options;
  options.frame = 3;  // metrics unlike each other, so that a swapped one shows
  options.caption = 20;
  options.border = 2;
  options.startupShowState = 3;
  HeadlessPlatform p(options);
  // The close is the only scripted message, so the one paint in this run is the one that
  // UpdateWindow delivers.
  p.Script({HeadlessPlatform::Post(platform::kWmClose)});
  const FakeImage image = Colour3x2();
  ASSERT_EQ(RunViewer(p, image.Step(p)), 0);

  // The whole log is compared, so an extra, missing or moved call fails too. In the height sum
  // below, 20 is the caption, the 2 added is the image height and the 2 taken off is the border.
  // The last GetMessageA has no Sleep after it, because the quit message ends the loop at once.
  const std::vector<std::string> expected = {
      "ModuleInstance()",
      "LoadIconA(null, 32512)",
      "LoadCursorA(null, 32512)",
      "GetStockObject(4)",
      "RegisterClassA(style 0x00001000, proc set, extra 0 0, instance, icon, cursor, brush, "
      "menu null, class \"VUNO\")",
      "GetSystemMetrics(32)",
      "GetSystemMetrics(4)",
      "GetSystemMetrics(6)",
      "GetSystemMetrics(33)",
      "ModuleInstance()",
      // outer width 3 + 2 x 3, outer height 20 + 2 - 2 + 2 x 3
      "CreateWindowExA(0, \"VUNO\", \"Wavelet\", 0x000F0000, 0x80000000, 0x80000000, 9, 26, "
      "null, null, instance, null)",
      "StartupShowState()",
      "ShowWindow(window, 3)",
      "UpdateWindow(window)",
      "-> 15",  // the first paint finds no device context and draws nothing
      "GetDC(window)",
      "GetMessageA(null, 0, 0)",
      "Sleep(50)",
      "TranslateMessage(16)",
      "DispatchMessageA(16)",
      "DefWindowProcA(window, 16, 0, 0)",
      "-> 2",
      "ReleaseDC(window, dc)",
      "PostQuitMessage(0)",
      "GetMessageA(null, 0, 0)",
  };
  EXPECT_EQ(p.Calls(), expected);
  EXPECT_EQ(p.PaintsDrawn(), 0);
}

TEST(ViewerStartup, RegisteredClassAndBitmapHeader) {
  HeadlessPlatform p;
  // The paint must come before the close: a bitmap header is recorded only when something is
  // drawn, and the start-up paint draws nothing.
  p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
  const FakeImage image = Colour3x2();
  ASSERT_EQ(RunViewer(p, image.Step(p)), 0);

  // Fatal on failure, since the next line dereferences the result.
  ASSERT_TRUE(p.RegisteredClass());
  const platform::WindowClass& c = *p.RegisteredClass();
  EXPECT_EQ(c.style, 0x1000u);
  EXPECT_NE(c.windowProcedure, nullptr);
  EXPECT_EQ(c.classExtraBytes, 0);
  EXPECT_EQ(c.windowExtraBytes, 0);
  EXPECT_EQ(c.menuName, nullptr);
  EXPECT_STREQ(c.className, "VUNO");

  ASSERT_TRUE(p.LastBitmapHeader());
  const platform::BitmapInfoHeader& h = *p.LastBitmapHeader();
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 3);
  EXPECT_EQ(h.biHeight, -2);  // top-down
  EXPECT_EQ(h.biPlanes, 1);
  // At 32 bits a row of any width is a multiple of four bytes, as bitmap rows must be, so the
  // pixels need no padding: 3 pixels take 12 bytes.
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biCompression, 0u);
  EXPECT_EQ(h.biSizeImage, 0u);
  EXPECT_EQ(h.biXPelsPerMeter, 0);
  EXPECT_EQ(h.biYPelsPerMeter, 0);
  EXPECT_EQ(h.biClrUsed, 0u);
  EXPECT_EQ(h.biClrImportant, 0u);
}

TEST(ViewerPainting, WholeImageIntoWholeClientOnEveryPaint) {
  HeadlessPlatform p;
  // The resize sits between two paints, so the same image is drawn once at its own size and once
  // stretched.
  p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Resize(6, 6),
            HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
  const FakeImage image = Colour3x2();
  ASSERT_EQ(RunViewer(p, image.Step(p)), 0);

  // Only the destination follows the client area, 3 x 2 and then 6 x 6; the source rectangle stays
  // the whole image.
  const std::vector<std::string> draws = p.CallsNamed("StretchDIBits");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0], "StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, bits, header, 0, 0x00CC0020)");
  EXPECT_EQ(draws[1], "StretchDIBits(dc, 0, 0, 6, 6, 0, 0, 3, 2, bits, header, 0, 0x00CC0020)");
  EXPECT_EQ(p.PaintsDrawn(), 2);
  // The last paint stretched 3 x 2 onto 6 x 6: each pixel twice across and
  // three times down.
  std::vector<std::uint32_t> expected;
  // Integer division maps each target pixel back to its source: x = 2, y = 3 gives (3 / 3) * 3 + 2
  // / 2 = 4, the white word.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) expected.push_back(kColour3x2[(y / 3) * 3 + x / 2]);
  EXPECT_EQ(p.Framebuffer(), expected);
  EXPECT_NE(p.LastBits(), nullptr);
}

TEST(ViewerPainting, NothingIsDrawnBeforeTheDeviceContextExists) {
  HeadlessPlatform p;
  p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
  const FakeImage image = Colour3x2();
  ASSERT_EQ(RunViewer(p, image.Step(p)), 0);
  const int update = p.IndexOf("UpdateWindow");
  const int dc = p.IndexOf("GetDC");
  const int draw = p.IndexOf("StretchDIBits");
  // IndexOf gives -1 for a call that was not made, so these three checks prove that the calls
  // happened as well as their order.
  ASSERT_GE(update, 0);
  ASSERT_GT(dc, update);
  ASSERT_GT(draw, dc);
  // Covers the start-up paint, which runs inside UpdateWindow: it must leave before it even asks
  // for the client size. rfind with position 0 can match only at the start of the string, which
  // makes it a prefix test.
  for (int i = update; i < dc; ++i)
    EXPECT_EQ(p.Calls()[i].rfind("GetClientRect", 0), std::string::npos) << p.Calls()[i];
}

TEST(ViewerLoop, SleepsFiftyMillisecondsBeforeEachDispatch) {
  HeadlessPlatform p;
  p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(0x0200),
            HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
  const FakeImage image = Colour3x2();
  ASSERT_EQ(RunViewer(p, image.Step(p)), 0);
  const auto& calls = p.Calls();
  int dispatches = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("DispatchMessageA(", 0) != 0) continue;
    ++dispatches;
    // The index is unsigned, so i - 3 would wrap round for a smaller i.
    ASSERT_GE(i, 3u);
    EXPECT_EQ(calls[i - 1].rfind("TranslateMessage(", 0), 0u);
    EXPECT_EQ(calls[i - 2], "Sleep(50)");
    EXPECT_EQ(calls[i - 3].rfind("GetMessageA(", 0), 0u);
  }
  // One dispatch for each of the four scripted messages. The start-up paint bypasses the loop and
  // the quit message ends it, so neither adds a dispatch or a sleep: 4 x 50 = 200 ms.
  EXPECT_EQ(dispatches, 4);
  EXPECT_EQ(p.SleptMilliseconds(), 200u);
  // Other messages go to the default handling unchanged.
  EXPECT_EQ(p.CallsNamed("DefWindowProcA"),
            (std::vector<std::string>{"DefWindowProcA(window, 512, 0, 0)",
                                      "DefWindowProcA(window, 16, 0, 0)"}));
}

TEST(ViewerLoop, ContinuousRepaintUntilClosed) {
  // With the script played, the system keeps asking for paints (the update
  // region is never validated) until a close arrives.
  HeadlessPlatform::Options options;
  // Nothing is scripted here and no close ever comes, so this limit is what ends the loop: the
  // platform throws out of RunViewer.
  options.idlePaintLimit = 5;
  HeadlessPlatform p(options);
  const FakeImage image = Colour3x2();
  EXPECT_THROW(RunViewer(p, image.Step(p)), std::logic_error);
  EXPECT_EQ(p.PaintsDrawn(), 5);
  // The exception skips the close handling, where the device context is released.
  EXPECT_EQ(p.IndexOf("ReleaseDC"), -1);
}

TEST(ViewerStartup, ClassRegistrationFailureShowsBoxAndExits6) {
  HeadlessPlatform::Options options;
  options.failRegisterClass = true;
  HeadlessPlatform p(options);
  const FakeImage image = Colour3x2();
  EXPECT_EQ(RunViewer(p, image.Step(p)), 6);
  EXPECT_EQ(p.CallsNamed("MessageBoxA"),
            (std::vector<std::string>{
                "MessageBoxA(null, \"Register Window Class failed\", null, 0x00000000)"}));
  EXPECT_EQ(p.IndexOf("CreateWindowExA"), -1);
  EXPECT_EQ(p.IndexOf("GetMessageA"), -1);
  // The box is the last call of all: no clean-up or quit message follows it.
  EXPECT_EQ(p.Calls().back().rfind("MessageBoxA(", 0), 0u);
}

TEST(ViewerStartup, WindowCreationFailureShowsBoxAndExits6) {
  HeadlessPlatform::Options options;
  options.failCreateWindow = true;
  HeadlessPlatform p(options);
  const FakeImage image = Colour3x2();
  EXPECT_EQ(RunViewer(p, image.Step(p)), 6);
  EXPECT_EQ(p.CallsNamed("MessageBoxA"),
            (std::vector<std::string>{"MessageBoxA(null, \"Window Create failed\", null, 0x00000000)"}));
  // Everything from here on needs a window handle, so none of it may run.
  EXPECT_EQ(p.IndexOf("ShowWindow"), -1);
  EXPECT_EQ(p.IndexOf("GetDC"), -1);
  EXPECT_EQ(p.IndexOf("GetMessageA"), -1);
}

TEST(ViewerGrey, EachByteBecomesAGreyWord) {
  HeadlessPlatform p;
  p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
  // One byte per pixel, taken from both ends and the middle of the range, where a signed byte or a
  // wrong shift would show: 0x80 must give 0x808080, with the top byte still zero.
  const FakeImage image{3, 2, wave::kPixelTypeGrey, {0, 1, 0x7F, 0x80, 0xFE, 0xFF}};
  ASSERT_EQ(RunViewer(p, image.Step(p)), 0);
  EXPECT_EQ(p.Framebuffer(), (std::vector<std::uint32_t>{0x000000, 0x010101, 0x7F7F7F, 0x808080,
                                                         0xFEFEFE, 0xFFFFFF}));
  ASSERT_TRUE(p.LastBitmapHeader());
  EXPECT_EQ(p.LastBitmapHeader()->biBitCount, 32);
}

TEST(ViewerGrey, ExpansionReadsOnlyTheImageBytes) {
  // Exactly N bytes on the heap: a read past them is an error under the
  // address sanitizer; a shorter buffer leaves the rest black.
  const std::vector<std::uint8_t> exact = {9, 8, 7, 6, 5, 4};
  EXPECT_EQ(ExpandGrey(exact, 3, 2),
            (std::vector<std::uint32_t>{0x090909, 0x080808, 0x070707, 0x060606, 0x050505,
                                        0x040404}));
  // 2 x 2 needs four bytes and gets two, so the last two words stay 0.
  const std::vector<std::uint8_t> shorter = {1, 2};
  EXPECT_EQ(ExpandGrey(shorter, 2, 2), (std::vector<std::uint32_t>{0x010101, 0x020202, 0, 0}));
  EXPECT_TRUE(ExpandGrey({}, 0, 5).empty());
}

TEST(ViewerUnknownPixelType, OpensAtTheHeaderSizeAndDrawsNothing) {
  for (std::uint8_t type : {std::uint8_t{16}, std::uint8_t{0}, std::uint8_t{32}}) {
    // A new platform for each type, because the call log builds up over a run.
    HeadlessPlatform p;
    p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
    const FakeImage image{40, 30, type, {}};
    ASSERT_EQ(RunViewer(p, image.Step(p)), 0) << int{type};
    // The default metrics add 8 across and 26 down, 40 + 8 and 30 + 26, which leaves a client area
    // of exactly the header's size.
    EXPECT_EQ(p.CallsNamed("CreateWindowExA").at(0),
              "CreateWindowExA(0, \"VUNO\", \"Wavelet\", 0x000F0000, 0x80000000, 0x80000000, 48, "
              "56, null, null, instance, null)");
    EXPECT_EQ(p.ClientRect().right, 40);
    EXPECT_EQ(p.ClientRect().bottom, 30);
    EXPECT_EQ(p.IndexOf("StretchDIBits"), -1);
  }
}

TEST(ViewerEdgeCases, EmptyOrShortImagesDrawNothing) {
  // Width 0 (buffer released by the decoder), and a colour buffer too small
  // for its header: the viewer never reads past the buffer.
  const FakeImage cases[] = {{0, 5, wave::kPixelTypeColour, {}},
                             {3, 2, wave::kPixelTypeColour, std::vector<std::uint8_t>(23, 0xAA)},
                             {3, 2, wave::kPixelTypeGrey, std::vector<std::uint8_t>(5, 0xAA)}};
  for (const FakeImage& image : cases) {
    HeadlessPlatform p;
    p.Script({HeadlessPlatform::Post(platform::kWmPaint), HeadlessPlatform::Post(platform::kWmClose)});
    ASSERT_EQ(RunViewer(p, image.Step(p)), 0);
    EXPECT_EQ(p.IndexOf("StretchDIBits"), -1);
  }
}

TEST(ViewerStartup, DecodeFailureLeavesBeforeAnyWindowCall) {
  HeadlessPlatform p;
  const DecodeStep failing = [](wave::PixelBuffer&, wave::WaveHeader&) {
    throw std::runtime_error("no file");
  };
  // RunViewer lets the decoder's exception through to its caller instead of turning it into a box
  // and an exit code.
  EXPECT_THROW(RunViewer(p, failing), std::runtime_error);
  EXPECT_TRUE(p.Calls().empty());
}

}  // namespace
}  // namespace viewer
