#include "decode/sample_rows.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <limits>
#include <stdexcept>

#include "common/large_blocks.hpp"
#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "transform/synthesis_steps.hpp"

namespace wave::decode {

namespace {

// Input rows of the last step kept at once: low rows L[j-2 .. j+2] and
// detail rows D[j-1 .. j+1] of pair j, in rings of 8 and 4.
constexpr std::size_t kLowRing = 8;
constexpr std::size_t kDetailRing = 4;

constexpr std::size_t kSpareAlign = 64;

struct Channel {
  const std::int16_t* codes;        // W x H
  double* low = nullptr;            // W/2 x H/2, the rebuilt low band
  double factor0 = 0;               // group 0's dequantiser factor
  std::vector<double> rows;         // the rings, then T and sample rows
};

}  // namespace

CodeStore::CodeStore(std::size_t count) : count_(count) {
  if (count == 0) return;
  // 64 bytes more than the codes, so that the spare half can be aligned.
  const std::size_t bytes = count * sizeof(std::int32_t) + kSpareAlign;
  block_.reset(std::calloc(bytes, 1));
  if (!block_) throw std::bad_alloc();
  memory::AdviseHugePages(block_.get(), bytes);
}

CodePlane CodeStore::Wide() { return {static_cast<std::int32_t*>(block_.get()), count_}; }

void CodeStore::Narrow() {
  // Codes read from a file are -255 .. 255 (a value byte and a sign), or 0
  // where the stream ended early. The 16-bit code i (bytes 2i, 2i+1) is
  // written after the 32-bit codes up to i (bytes up to 4i+3) are read, so
  // nothing unread is overwritten.
  auto* bytes = static_cast<unsigned char*>(block_.get());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time: PACKSSDW saturates, so a code that does not fit comes
  // back different when widened again.
  __m128i changed = _mm_setzero_si128();
  for (; i + 8 <= count_; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * i + 16));
    const __m128i packed = _mm_packs_epi32(a, b);
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16);
    changed = _mm_or_si128(changed, _mm_or_si128(_mm_xor_si128(lo, a), _mm_xor_si128(hi, b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * i), packed);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) != 0xFFFF)
    throw std::logic_error("decoded code outside -32768 .. 32767");
#endif
  for (; i < count_; ++i) {
    std::int32_t wide;
    std::memcpy(&wide, bytes + 4 * i, sizeof wide);
    if (wide < std::numeric_limits<std::int16_t>::min() ||
        wide > std::numeric_limits<std::int16_t>::max())
      throw std::logic_error("decoded code outside -32768 .. 32767");
    const auto narrow = static_cast<std::int16_t>(wide);
    std::memcpy(bytes + 2 * i, &narrow, sizeof narrow);
  }
}

std::span<double> CodeStore::Spare() {
  if (!block_) return {};
  const std::size_t offset =
      (count_ * sizeof(std::int16_t) + kSpareAlign - 1) / kSpareAlign * kSpareAlign;
  const std::size_t bytes = count_ * sizeof(std::int32_t) + kSpareAlign - offset;
  return {reinterpret_cast<double*>(static_cast<unsigned char*>(block_.get()) + offset),
          bytes / sizeof(double)};
}

std::uint64_t SampleRowsMemory(std::uint32_t width, std::uint32_t height, int channels) {
  const std::uint64_t n = std::uint64_t{width} * height;
  const std::uint64_t quarter = std::uint64_t{width / 2} * (height / 2);
  // Per channel: the rings, the vertical pass's two rows, and two rows of
  // scratch that the sink takes to finish a row.
  const std::uint64_t rows = std::uint64_t{width} * (kLowRing + kDetailRing + 4) * 8;
  // The code blocks (16-bit codes and the low band inside), the rows, and
  // the coarser steps' scratch quarter when no spare memory takes it.
  return channels * (4 * n + kSpareAlign + rows) + 8 * quarter;
}

void RebuildSampleRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       int channels, std::array<CodeStore, 3>& codes,
                       const std::array<std::vector<double>, 3>& scales,
                       const kernels::DecodeKernels& k, const SampleRowSink& sink,
                       std::span<double> spare) {
  numeric::ScopedExtendedPrecision precision;
  if (width == 0 || height == 0) return;
  const std::size_t W = width, H = height;
  const std::size_t w1 = W / 2, h1 = H / 2;
  const std::int64_t n = levels;

  std::array<Channel, 3> ch;
  for (int c = 0; c < channels; ++c) {
    codes[c].Narrow();
    ch[c].codes = codes[c].Narrowed();
  }

  // Steps n .. 1: the low band, groups 1 .. n+1, as a plane of its own
  // (groups of the W/2 x H/2 plane with levels n-1 are groups 1 .. n+1 of
  // the image).
  {
    std::vector<double> own;
    double* scratch = spare.data();
    if (n > 0 && spare.size() < w1 * h1) {
      own.resize(w1 * h1);
      scratch = own.data();
    }
    for (int c = 0; c < channels; ++c) {
      Channel& C = ch[c];
      C.low = codes[c].Spare().data();  // room for count / 4 >= w1 * h1 doubles
      for (std::int64_t g = 0; g <= n; ++g) {
        const double f = quantise::DequantizeFactor(scales[c][static_cast<std::size_t>(g + 1)]);
        quantise::ForEachGroupRow(
            static_cast<std::uint32_t>(w1), static_cast<std::uint32_t>(h1), n - 1, g,
            [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
              k.dequantizeRow16(C.codes + y * W + begin, C.low + y * w1 + begin,
                                end - begin, f);
            });
      }
      if (n > 0 && w1 > 0 && h1 > 0)
        transform::SynthesiseRegion(C.low, w1, C.low, w1, static_cast<std::uint32_t>(w1),
                                    static_cast<std::uint32_t>(h1),
                                    static_cast<std::uint64_t>(n - 1), scratch, k);
      C.factor0 = quantise::DequantizeFactor(scales[c][0]);
    }
  }

  // Step 0, a pair of rows at a time.
  const std::size_t m = h1;
  for (int c = 0; c < channels; ++c) ch[c].rows.resize((kLowRing + kDetailRing + 2) * W);
  auto lowSlot = [&](int c, std::size_t r) { return ch[c].rows.data() + (r % kLowRing) * W; };
  auto detailSlot = [&](int c, std::size_t r) {
    return ch[c].rows.data() + (kLowRing + r % kDetailRing) * W;
  };
  auto tRow = [&](int c, int i) { return ch[c].rows.data() + (kLowRing + kDetailRing + i) * W; };
  // Input row r of the last step, dequantised into `out`.
  auto inputRow = [&](int c, std::size_t r, double* out) {
    const Channel& C = ch[c];
    const std::int16_t* codeRow = C.codes + r * W;
    if (r < h1) {
      if (w1 != 0) std::memcpy(out, C.low + r * w1, w1 * sizeof(double));
      k.dequantizeRow16(codeRow + w1, out + w1, W - w1, C.factor0);
    } else {
      k.dequantizeRow16(codeRow, out, W, C.factor0);
    }
  };
  std::array<const double*, 3> rows{};
  std::size_t lowReady = 0, detailReady = 0;  // rows materialised so far
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t lowNeed = std::min(j + 3, m), detailNeed = std::min(j + 2, m);
    for (int c = 0; c < channels; ++c) {
      for (std::size_t r = lowReady; r < lowNeed; ++r) inputRow(c, r, lowSlot(c, r));
      for (std::size_t r = detailReady; r < detailNeed; ++r) inputRow(c, m + r, detailSlot(c, r));
    }
    lowReady = lowNeed;
    detailReady = detailNeed;
    for (int c = 0; c < channels; ++c) {
      auto rowOf = [&](std::size_t r) -> const double* {
        return r < m ? lowSlot(c, r) : detailSlot(c, r - m);
      };
      k.synthesisePair(transform::PairRows(j, m, rowOf), tRow(c, 0), tRow(c, 1), W);
    }
    for (int i = 0; i < 2; ++i) {
      for (int c = 0; c < channels; ++c) rows[c] = tRow(c, i);
      sink(static_cast<std::uint32_t>(2 * j + i), rows);
    }
  }
  if (H % 2 != 0) {  // the last row belongs to no pair: the vertical pass copies it
    for (int c = 0; c < channels; ++c) {
      inputRow(c, H - 1, tRow(c, 0));
      rows[c] = tRow(c, 0);
    }
    sink(static_cast<std::uint32_t>(H - 1), rows);
  }
}

}  // namespace wave::decode
