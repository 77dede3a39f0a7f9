#include "zeq/pictures.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "wave/cpu.hpp"
#include "wave/decode.hpp"

namespace zeq {

imageio::Limits InputLimits() {
  imageio::Limits limits;
  limits.maxSide = 1u << 20;
  limits.maxPixels = 1ull << 28;
  return limits;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four pixels at a time with one byte shuffle: words B, G, R, 0 become
// R, G, B; each store writes 16 bytes of which the next one overwrites the
// last 4. Returns the pixels done (a multiple of 4, leaving at least 2 so
// that no store passes the end).
__attribute__((target("ssse3"))) std::size_t WordsToRgbSsse3(const std::uint8_t* words,
                                                              std::uint8_t* rgb, std::size_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 6 <= n; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * i), _mm_shuffle_epi8(four, order));
  }
  return i;
}
// Every x86-64 level above the reference has SSSE3.
bool HasSsse3() {
  const wave::CpuSet set = wave::ActiveCpuSet();
  return set == wave::CpuSet::Avx2 || set == wave::CpuSet::Avx512;
}
#endif

}  // namespace

void WordsToRgb(std::span<const std::uint8_t> words, std::uint8_t* rgb) {
  const std::size_t n = words.size() / 4;
  std::size_t i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HasSsse3()) i = WordsToRgbSsse3(words.data(), rgb, n);
#endif
  for (; i < n; ++i) {
    rgb[3 * i] = words[4 * i + 2];
    rgb[3 * i + 1] = words[4 * i + 1];
    rgb[3 * i + 2] = words[4 * i];
  }
}

imageio::Image PixelsToImage(const wave::PixelBuffer& pixels, const wave::WaveHeader& header) {
  imageio::Image image;
  image.width = header.width;
  image.height = header.height;
  const std::uint64_t n = image.PixelCount();
  if (header.pixelType == wave::kPixelTypeGrey) {
    image.channels = 1;
    image.samples.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n));
    return image;
  }
  image.channels = 3;
  image.samples.resize(3 * n);
  WordsToRgb(std::span(pixels).first(static_cast<std::size_t>(4 * n)), image.samples.data());
  return image;
}

bool IsZeqFile(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos) {
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "zeq") return true;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       std::fclose);
  if (!file) return false;  // the loader reports why it cannot be opened
  char magic[3] = {};
  return std::fread(magic, 1, 3, file.get()) == 3 && magic[0] == 'Z' && magic[1] == 'E' &&
         magic[2] == 'Q';
}

imageio::Image DecodeZeqPicture(const std::string& path, Report& report) {
  report.subject = path;
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeImage(pixels, header, path, true);
  if (header.pixelType != wave::kPixelTypeGrey && header.pixelType != wave::kPixelTypeColour)
    throw ToolError("pixel type " + std::to_string(header.pixelType) +
                    " is neither grey (8) nor colour (24); there is no image to decode");
  if (header.width == 0 || header.height == 0)
    throw ToolError("the image is empty (" + std::to_string(header.width) + " x " +
                    std::to_string(header.height) + " pixels)");
  return PixelsToImage(pixels, header);
}

imageio::Image LoadPicture(const std::string& path, Report& report) {
  if (IsZeqFile(path)) return DecodeZeqPicture(path, report);
  report.subject = path;
  return imageio::LoadImage(path, InputLimits());
}

const char* KindName(const imageio::Image& image) { return image.IsGrey() ? "grey" : "colour"; }

}  // namespace zeq
