// Writes the seed corpus of every fuzz target into OUTDIR/<target>/:
//   decode_image   images from the encoder (forward transform, thresholding,
//                  quantiser, writer) at many sizes, levels, bit widths and
//                  thresholds, grey and colour, plus cut and lengthened copies
//   decode_codes   the zero-run streams of encoded planes, in the entry's
//                  input layout
//   round_trip     input shapes of the write/read entry
//   encode_image   shapes, settings and pixels of the encoder entry
//   image_loaders  PNG, JPEG and PGM/PPM files (when the image library is
//                  built)
// Usage: wave_make_seeds OUTDIR

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wave/wave.hpp"

#ifdef WAVE_FUZZ_IMAGE_LOADERS
#include <jpeglib.h>

#include "imageio/image.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Save reads this global, so main sets it before it calls the first seed function.
fs::path outDir;
int written = 0;

// Creates the target's folder on first use and truncates a file of the same name, so names within
// one target have to differ or a later seed replaces an earlier one.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = outDir / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

// A small generator with fixed arithmetic: the same seed gives the same bytes on each run and
// platform, which keeps the corpus reproducible. The unsigned state wraps at 2^32 by design.
class Lcg {
 public:
  // Callers pass consecutive seeds. The multiplier is odd, so different seeds start from different
  // states, and being large it moves neighbours far apart.
  explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 7) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, and callers take small
    // remainders, so the lowest 8 are dropped. Results lie in 0 to 2^24 - 1.
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

// A sample plane of the 0..255 scale: a smooth ramp, noise, hard stripes or
// a flat area, the kinds of content that give the coder runs, large codes
// and zero details.
std::vector<double> Pattern(int kind, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Lcg random(seed);
  std::vector<double> plane(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double v = 0;
      // The remainder matters for colour images, where Encode passes kind, kind + 1 and kind + 2:
      // kind 3 gives a flat red, a ramp for green and noise for blue.
      switch (kind % 4) {
        // The product with 255.0 comes first, which makes the division a floating-point one. The
        // last pixel of an 8 x 8 plane gets 255 * 14 / 16 = 223.125.
        case 0: v = 255.0 * (x + y) / (w + h); break;
        case 1: v = random.Next() % 256; break;
        // Integer division makes blocks 3 wide and 5 high that alternate: x from 0 to 2 in the top
        // row gives 20, x from 3 to 5 gives 230.
        case 2: v = ((x / 3 + y / 5) % 2) ? 230 : 20; break;
        case 3: v = 128; break;
      }
      plane[std::size_t{y} * w + x] = v;
    }
  }
  return plane;
}

// Runs the encode road in memory: sample planes, forward transform, thresholding, quantiser,
// writer. The result is a whole image as bytes, which the caller can also cut or lengthen before
// saving.
Bytes Encode(std::uint32_t w, std::uint32_t h, bool colour, std::uint32_t levels,
             const std::int32_t bits[3], double threshold, int kind, std::uint32_t seed) {
  const std::size_t n = std::size_t{w} * h;
  std::vector<double> coefficients[3];
  std::vector<std::int32_t> codes[3];
  std::vector<double> scales[3];
  // All three channels get full buffers even for a grey image, because the writer call below
  // passes all three. Channels 1 and 2 of a grey image stay zero. Each channel has levels + 2
  // scales.
  for (int c = 0; c < 3; ++c) {
    coefficients[c].assign(n, 0.0);
    codes[c].assign(n, 0);
    scales[c].assign(levels + 2, 0.0);
  }
  if (colour) {
    const auto r = Pattern(kind, w, h, seed), g = Pattern(kind + 1, w, h, seed + 1),
               b = Pattern(kind + 2, w, h, seed + 2);
    wave::RgbToYuvPlanes(r, g, b, coefficients[0], coefficients[1], coefficients[2], w, h, w, h,
                         levels);
    for (auto& plane : coefficients) wave::ThresholdPlane(plane, threshold, w, h, levels);
    wave::QuantizePlanes3(coefficients[0], coefficients[1], coefficients[2], codes[0], codes[1],
                          codes[2], w, h, levels, bits[0], bits[1], bits[2], scales[0],
                          scales[1], scales[2]);
  } else {
    const auto samples = Pattern(kind, w, h, seed);
    wave::ForwardHaar(samples, coefficients[0], w, h, w, h, levels);
    wave::ThresholdPlane(coefficients[0], threshold, w, h, levels);
    wave::QuantizePlane(coefficients[0], codes[0], w, h, levels, bits[0], scales[0]);
  }
  wave::MemoryStream stream;
  wave::WriteWaveStream(stream, codes[0], codes[1], codes[2], w, h,
                        colour ? wave::kPixelTypeColour : wave::kPixelTypeGrey, levels,
                        scales[0], scales[1], scales[2], bits[0], bits[1], bits[2]);
  return stream.bytes();
}

// A running seed picks the settings instead of a full product of them. Seed 1 takes widths 5,5,5,
// threshold 4 and kind 1, and is saved as grey-1x1-l0-b5-t4-k1.zeq. Adding a size or level in the
// middle shifts the seed, and with it the settings and names of the images after it.
void DecodeImageSeeds() {
  struct Size {
    std::uint32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {8, 8}, {16, 9}, {31, 17}, {64, 64}};
  const std::int32_t bitSets[][3] = {{8, 8, 8}, {5, 5, 5}, {3, 3, 3}, {1, 1, 1}, {8, 4, 4}, {8, 7, 7}};
  const double thresholds[] = {0, 4, 20};
  std::uint32_t seed = 1;
  for (const Size& s : sizes) {
    std::uint32_t fitting = 0;  // levels for which every step has 2 x 2
    while ((s.w >> (fitting + 1)) >= 2 && (s.h >> (fitting + 1)) >= 2) ++fitting;
    for (const bool colour : {false, true}) {
      // Small sizes repeat a level: 1 x 1 gives 0, 1, 2, 0, 2. The seed has moved on by then, so
      // the kind differs and the file names do not collide. The last entry goes two levels past
      // what fits.
      for (std::uint32_t levels : {0u, 1u, 2u, fitting, fitting + 2}) {
        if (levels > 16) continue;
        const auto& bits = bitSets[seed % 6];
        const double threshold = thresholds[seed % 3];
        const int kind = static_cast<int>(seed % 4);
        const Bytes image = Encode(s.w, s.h, colour, levels, bits, threshold, kind, seed);
        const std::string name = std::string(colour ? "colour" : "grey") + "-" +
                                 std::to_string(s.w) + "x" + std::to_string(s.h) + "-l" +
                                 std::to_string(levels) + "-b" + std::to_string(bits[0]) +
                                 "-t" + std::to_string(static_cast<int>(threshold)) + "-k" +
                                 std::to_string(kind);
        Save("decode_image", name + ".zeq", image);
        // Cut copies: in the header, in the tables, in the streams; and one
        // with bytes after its end.
        if (seed % 3 == 0) {
          for (const std::size_t keep : {std::size_t{20}, std::size_t{40}, image.size() / 2,
                                         image.size() - 1}) {
            if (keep >= image.size()) continue;
            Save("decode_image", name + "-cut" + std::to_string(keep) + ".zeq",
                 Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(keep)));
          }
          Bytes longer = image;
          longer.insert(longer.end(), 16, 0xA5);
          Save("decode_image", name + "-longer.zeq", longer);
        }
        ++seed;
      }
    }
  }
}

void DecodeCodesSeeds() {
  std::uint32_t seed = 100;
  for (const std::uint32_t w : {1u, 4u, 12u, 33u, 64u}) {
    for (const std::uint32_t h : {1u, 3u, 20u}) {
      for (const std::int32_t bits : {1, 3, 8}) {
        Lcg random(seed++);
        const std::size_t n = std::size_t{w} * h;
        std::vector<std::int32_t> plane(n, 0);
        // The largest magnitude of a code: 7 for 3 bits, so the line below draws 1 to 7. For 1 bit
        // it is 1, and non-zero codes are only 1 and -1.
        const std::int32_t largest = (1 << bits) - 1;
        for (auto& code : plane) {
          // About one code in five is non-zero, which leaves runs of zeros for the coder.
          if (random.Next() % 5 == 0) {
            const auto magnitude = static_cast<std::int32_t>(1 + random.Next() % largest);
            code = random.Next() % 2 ? magnitude : -magnitude;
          }
        }
        // One entry per code is enough, since a plane yields at most n symbols and n values.
        Bytes symbols(n), values(n);
        std::uint32_t symbolCount = 0, valueCount = 0;
        wave::EncodeCodes(plane, symbols, symbolCount, values, valueCount, w, h, bits);
        // Packing works in place: the packed bytes replace the front of the array, and the
        // returned count says how many of them to save.
        const auto symbolBytes = wave::PackSymbols(symbols, symbolCount);
        const auto valueBytes = wave::PackValues(values, valueCount, bits);
        // The six head bytes undo what DecodeCodesEntry does with them: it adds 1 to the first
        // three, so each is stored one lower. The symbol bytes need 16 bits, as 64 x 20 codes can
        // take up to 320. The last byte says how many symbols the final packed byte lacks: 10
        // symbols fill 3 bytes with room for 12, so it is 2.
        Bytes input = {static_cast<std::uint8_t>(w - 1), static_cast<std::uint8_t>(h - 1),
                       static_cast<std::uint8_t>(bits - 1),
                       static_cast<std::uint8_t>(symbolBytes & 0xFF),
                       static_cast<std::uint8_t>(symbolBytes >> 8),
                       static_cast<std::uint8_t>((4 - symbolCount % 4) % 4)};
        input.insert(input.end(), symbols.begin(), symbols.begin() + symbolBytes);
        input.insert(input.end(), values.begin(), values.begin() + valueBytes);
        Save("decode_codes", "codes-" + std::to_string(w) + "x" + std::to_string(h) + "-b" +
                                 std::to_string(bits) + ".bin",
             input);
      }
    }
  }
}

void RoundTripSeeds() {
  std::uint32_t seed = 500;
  for (const std::uint8_t w : {0, 1, 7, 15, 39}) {
    for (const std::uint8_t colour : {0, 1}) {
      for (const std::uint8_t levels : {0, 2, 17}) {
        Lcg random(seed++);
        // RoundTripEntry turns these into its shape: w = 7 gives width 8 and height 5, and 7, 3, 0
        // give value widths of 8, 4 and 1 bits. A code whose first byte is below 160 becomes zero,
        // about five in eight.
        Bytes input = {w, static_cast<std::uint8_t>(w / 2 + 1), colour, levels, 7, 3, 0, 160};
        // Width times height times channels as the entry computes them; the height is w / 2 + 2
        // because the entry adds 1 to the byte above. Change both together.
        const std::size_t codes = (std::size_t{w} + 1) * (w / 2 + 2) * (colour ? 3 : 1);
        for (std::size_t i = 0; i < 2 * codes; ++i)
          input.push_back(static_cast<std::uint8_t>(random.Next()));
        // Ordinary scales: 0.5, 1, 2, ... as little-endian doubles.
        for (int g = 0; g < (levels + 2) * (colour ? 3 : 1); ++g) {
          // The exponent cycles from -1 to 3, so the values run 0.5, 1, 2, 4, 8 and start again.
          const double s = std::ldexp(1.0, g % 5 - 1);
          const auto* raw = reinterpret_cast<const std::uint8_t*>(&s);
          input.insert(input.end(), raw, raw + 8);
        }
        Save("round_trip",
             "shape-" + std::to_string(w) + "-c" + std::to_string(colour) + "-l" +
                 std::to_string(levels) + ".bin",
             input);
      }
    }
  }
}

void EncodeImageSeeds() {
  std::uint32_t seed = 700;
  // Flat, noisy and mixed pixels at the threshold bytes of none, small
  // thresholds and large ones.
  for (const std::uint8_t w : {0, 6, 17, 47}) {
    for (const std::uint8_t colour : {0, 1}) {
      for (const std::uint8_t threshold : {0, 70, 200}) {
        Lcg random(seed++);
        // EncodeImageEntry reads w = 17 as width 18 and height 12, with 3 levels and value widths
        // of 8, 5 and 5 bits. Its ThresholdOf maps the threshold bytes 0, 70 and 200 to 0, 0.21875
        // and 146.
        Bytes input = {w, static_cast<std::uint8_t>(w / 2 + 3), colour, 3, 7, 4, 4, threshold};
        // Exactly the samples that the entry reads, so none is filled in as 0; the height w / 2 +
        // 4 follows from the second head byte.
        const std::size_t pixels = (std::size_t{w} + 1) * (w / 2 + 4) * (colour ? 3 : 1);
        // Every third byte is random and the others are 120. In a colour image that makes red
        // noisy and leaves green and blue flat.
        for (std::size_t i = 0; i < pixels; ++i)
          input.push_back(i % 3 == 0 ? static_cast<std::uint8_t>(random.Next()) : 120);
        Save("encode_image",
             "shape-" + std::to_string(w) + "-c" + std::to_string(colour) + "-t" +
                 std::to_string(threshold) + ".bin",
             input);
      }
    }
  }
}

#ifdef WAVE_FUZZ_IMAGE_LOADERS
Bytes WriteJpeg(const imageio::Image& image, int quality, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before the compressor is created, since creation can
  // already report errors. The standard one ends the process on a fatal error, so no failure
  // returns here.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer, libjpeg allocates the memory itself and may replace it as the
  // output grows. The pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = static_cast<int>(image.channels);
  cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. They also reset quality
  // and scan layout, so both of those are chosen afterwards.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t rowBytes = std::size_t{image.width} * image.channels;
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast is needed because libjpeg takes non-const rows, though it only reads them. Each
    // write advances next_scanline, which ends the loop.
    JSAMPROW row = const_cast<JSAMPLE*>(image.samples.data() + cinfo.next_scanline * rowBytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  // The buffer comes from malloc and jpeg_destroy_compress does not release it, so it is freed
  // here once copied.
  std::free(buffer);
  return bytes;
}

void ImageLoaderSeeds() {
  std::uint32_t seed = 900;
  for (const std::uint32_t w : {1u, 5u, 16u, 40u}) {
    for (const std::uint32_t channels : {1u, 3u}) {
      Lcg random(seed++);
      imageio::Image image;
      image.width = w;
      // The added 1 keeps the height above 0 for w = 1. The largest image, 40 x 21, stays under
      // the 4096 pixels up to which ImageLoadersEntry also checks the PNG and PNM round trips.
      image.height = w / 2 + 1;
      image.channels = channels;
      image.samples.resize(image.PixelCount() * channels);
      for (auto& s : image.samples) s = static_cast<std::uint8_t>(random.Next());
      const std::string name = std::to_string(w) + "-c" + std::to_string(channels);
      Save("image_loaders", name + ".png", imageio::WritePng(image));
      Save("image_loaders", name + ".pnm", imageio::WritePnm(image));
      Save("image_loaders", name + ".jpg", WriteJpeg(image, 75, false));
      Save("image_loaders", name + "-progressive.jpg", WriteJpeg(image, 50, true));
    }
  }
  // PGM/PPM forms the writer does not make: comments, 16-bit samples, odd
  // maximum values.
  const std::string texts[] = {"P5\n# a comment\n2 2\n255\n", "P5 2 1 65535\n", "P6\n1 1\n7\n"};
  // Each tail holds the samples for the header of the same index: four grey bytes, two 16-bit
  // samples with the high byte first, and one RGB pixel with values up to 7.
  const Bytes tails[] = {{0, 64, 128, 255}, {0x12, 0x34, 0xFF, 0xFF}, {1, 5, 7}};
  for (int i = 0; i < 3; ++i) {
    Bytes file(texts[i].begin(), texts[i].end());
    file.insert(file.end(), tails[i].begin(), tails[i].end());
    Save("image_loaders", "handmade-" + std::to_string(i) + ".pnm", file);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wave_make_seeds OUTDIR\n");
    return 2;
  }
  outDir = argv[1];
  try {
    DecodeImageSeeds();
    DecodeCodesSeeds();
    RoundTripSeeds();
    EncodeImageSeeds();
#ifdef WAVE_FUZZ_IMAGE_LOADERS
    ImageLoaderSeeds();
#endif
  } catch (const std::exception& e) {
    // Exceptions such as a folder that cannot be created end up here with exit code 1; wrong usage
    // gives 2.
    std::fprintf(stderr, "wave_make_seeds: %s\n", e.what());
    return 1;
  }
  std::printf("wave_make_seeds: %d files in %s\n", written, outDir.string().c_str());
  return 0;
}
