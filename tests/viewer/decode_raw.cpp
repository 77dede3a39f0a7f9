// viewer_decode_raw: decodes an image file with DecodeImage and writes the
// pixels that the viewer shows, so that builds on different systems can be
// compared byte for byte and screenshots checked against them.
//
//   viewer_decode_raw [--lite] [--rgb] [--caller-fpu=53|53down|64] FILE OUT
//
// OUT receives the pixel buffer as decoded (N bytes grey, N words colour),
// or with --rgb three bytes R, G, B per pixel (grey expanded). stdout gets
// "width height pixelType levels". --caller-fpu sets the x87 unit as a
// Windows caller may have left it (53-bit precision, rounding down) before
// the decode and checks that the decode restored it. Exit 0, 2 on a
// library failure (message on stderr), 3 if the caller's FPU state was not
// restored, 64 on a usage error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "wave/decode.hpp"
#include "wave/errors.hpp"

namespace {

std::uint16_t ReadControlWord() {
  std::uint16_t cw = 0;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(cw));
#endif
  return cw;
}

void WriteControlWord(std::uint16_t cw) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fldcw %0" : : "m"(cw));
#else
  (void)cw;
#endif
}

int Usage() {
  std::fprintf(stderr, "usage: viewer_decode_raw [--lite] [--rgb] [--caller-fpu=53|53down|64] FILE OUT\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  bool lite = false, rgb = false;
  std::string fpu = "64";
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--lite") == 0) lite = true;
    else if (std::strcmp(argv[i], "--rgb") == 0) rgb = true;
    else if (std::strncmp(argv[i], "--caller-fpu=", 13) == 0) fpu = argv[i] + 13;
    else return Usage();
  }
  if (argc - i != 2) return Usage();
  const char* in = argv[i];
  const char* out = argv[i + 1];

  // Precision control is bits 8-9 (10: 53 bits, 11: 64 bits), rounding
  // control bits 10-11 (00: nearest, 01: down).
  std::uint16_t callerCw = ReadControlWord() & ~std::uint16_t{0x0F00};
  if (fpu == "53") callerCw |= 0x0200;
  else if (fpu == "53down") callerCw |= 0x0600;
  else if (fpu == "64") callerCw |= 0x0300;
  else return Usage();
  WriteControlWord(callerCw);

  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  try {
    wave::DecodeOptions options;
    options.flavour = lite ? wave::Flavour::Lite : wave::Flavour::Full;
    wave::DecodeImage(pixels, header, in, true, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viewer_decode_raw: %s\n", e.what());
    return 2;
  }
  if (ReadControlWord() != callerCw) {
    std::fprintf(stderr, "viewer_decode_raw: control word 0x%04X after the decode, 0x%04X before\n",
                 ReadControlWord(), callerCw);
    return 3;
  }

  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr) {
    std::perror(out);
    return 2;
  }
  const std::size_t n = std::size_t{header.width} * header.height;
  if (!rgb) {
    std::fwrite(pixels.data(), 1, pixels.size(), f);
  } else if (header.pixelType == wave::kPixelTypeGrey && pixels.size() >= n) {
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint8_t g[3] = {pixels[p], pixels[p], pixels[p]};
      std::fwrite(g, 1, 3, f);
    }
  } else if (header.pixelType == wave::kPixelTypeColour && pixels.size() >= 4 * n) {
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint8_t c[3] = {pixels[4 * p + 2], pixels[4 * p + 1], pixels[4 * p]};
      std::fwrite(c, 1, 3, f);
    }
  }
  std::fclose(f);
  std::printf("%u %u %u %u\n", unsigned{header.width}, unsigned{header.height},
              unsigned{header.pixelType}, unsigned{header.levels});
  return 0;
}
