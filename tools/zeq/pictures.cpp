#include "zeq/pictures.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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
bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
// Sixteen pixels at a time with one byte permute across the vector and a
// store of exactly their 48 bytes. Returns the pixels done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t WordsToRgbAvx512(
    const std::uint8_t* words, std::uint8_t* rgb, std::size_t n) {
  alignas(64) std::uint8_t order[64] = {};
  for (int p = 0; p < 16; ++p)
    for (int c = 0; c < 3; ++c) order[3 * p + c] = static_cast<std::uint8_t>(4 * p + 2 - c);
  const __m512i permute = _mm512_load_si512(order);
  constexpr __mmask64 kFortyEight = (__mmask64{1} << 48) - 1;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i sixteen = _mm512_loadu_si512(words + 4 * i);
    // (The zero-masking form with every lane set: the plain one's undefined
    // pass-through draws a GCC warning.)
    _mm512_mask_storeu_epi8(rgb + 3 * i, kFortyEight,
                            _mm512_maskz_permutexvar_epi8(~__mmask64{0}, permute, sixteen));
  }
  return i;
}
bool HasAvx512Vbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}
#endif

}  // namespace

void WordsToRgb(std::span<const std::uint8_t> words, std::uint8_t* rgb) {
  const std::size_t n = words.size() / 4;
  std::size_t i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HasAvx512Vbmi()) i = WordsToRgbAvx512(words.data(), rgb, n);
  if (HasSsse3()) i += WordsToRgbSsse3(words.data() + 4 * i, rgb + 3 * i, n - i);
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
