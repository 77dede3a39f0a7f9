// The viewer: decodes one image at start-up and shows it, stretched to the
// client area, in a paced, continuously repainted window until it is closed.
// It reaches the window system only through platform::Platform.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/platform.hpp"
#include "wave/types.hpp"

namespace viewer {

// The image file the viewer shows, looked up in the current directory.
inline constexpr const char* kImageFileName = "zeqtest.zeq";
inline constexpr const char* kClassName = "VUNO";
inline constexpr const char* kWindowTitle = "Wavelet";
inline constexpr std::uint32_t kWindowStyle = 0x000F0000;  // sysmenu, sizing frame, min/max boxes
inline constexpr std::uint32_t kPacingMilliseconds = 50;
inline constexpr int kExitClosed = 0;
inline constexpr int kExitStartupFailed = 6;
inline constexpr const char* kRegisterClassFailed = "Register Window Class failed";
inline constexpr const char* kWindowCreateFailed = "Window Create failed";

// Decodes the image file into pixels and header (DecodeImage with allocate
// set). Its exceptions leave RunViewer unchanged.
using DecodeStep = std::function<void(wave::PixelBuffer& pixels, wave::WaveHeader& header)>;

// Start-up, message loop and exit. Returns the exit code: 0 once the window
// has been closed, 6 when the class or the window could not be made.
int RunViewer(platform::Platform& platform, const DecodeStep& decode);

// The 40-byte header of a top-down 32-bit bitmap of width x height.
platform::BitmapInfoHeader MakeBitmapHeader(std::int32_t width, std::int32_t height);

// A grey image as 32-bit words: each byte b becomes 0x00bbbbbb. Reads the
// first width x height bytes of grey and no more.
std::vector<std::uint32_t> ExpandGrey(std::span<const std::uint8_t> grey, std::uint32_t width,
                                      std::uint32_t height);

}  // namespace viewer
