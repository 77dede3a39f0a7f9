// The pieces both roads of EncodeImage share: the image's shape, the
// thresholding and extremes of detail rows, the first analysis step's row
// work, the scales of the coarser groups, and the coded channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "file/buffers.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "kernels/encode_kernels.hpp"
#include "wave/encode.hpp"
#include "wave/stream.hpp"

namespace wave::encode {

inline constexpr const char* kOp = "EncodeImage";

struct Shape {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t elements;
  int channels;  // 1 (grey) or 3 (Y, U, V from R, G, B)
};

// The image's pixel rows, top to bottom, one at a time.
class PixelRows {
 public:
  virtual ~PixelRows() = default;
  // Row y (width * channels bytes), valid until the next call.
  virtual const std::uint8_t* Row(std::uint32_t y) = 0;
};

// Where the file goes: a stream when one is given, else the named file.
struct Destination {
  std::string_view fileName;
  ByteStream* stream = nullptr;
};

// What EncodeImage was asked for, checked.
struct EncodeRequest {
  Destination destination;
  PixelRows& pixels;
  Shape shape;
  std::uint32_t pixelType;
  std::uint32_t levels;
  std::array<std::int32_t, 3> bits;
  double threshold;
};

// Thresholds (when threshold > 0) and scans for extremes `count` detail
// coefficients of one group.
inline void SettleDetails(double* coefficients, std::size_t count, double threshold, double& lo,
                          double& hi, const kernels::EncodeKernels& k) {
  if (threshold > 0) k.thresholdRow(coefficients, count, threshold);
  k.scanExtremesRow(coefficients, count, lo, hi);
}

// Group 0's extremes (its coefficients final and thresholded), found by
// the first step as it writes them.
struct FinestGroup {
  double threshold;
  double lo = quantise::kExtremesLowStart;
  double hi = quantise::kExtremesHighStart;
};

// Pixel row y of every channel as samples: R, G, B bytes converted to Y,
// U and V, or grey bytes widened (width doubles each).
void PixelRowSamples(const EncodeRequest& request, std::uint32_t y, double* const samples[3],
                     const kernels::EncodeKernels& k);

// The scales of all of a plane's groups. The first ones' extremes are
// known (`known`: groups 0 .. known.size() - 1); the others lie in rows
// 0 .. (height >> known.size()) - 1 of `region` (rows `stride` apart, column
// x of the plane at element x), whose details (groups up to levels) are
// thresholded here and every group scanned for its extremes.
std::vector<double> GroupScales(double* region, std::size_t stride, const Shape& shape,
                                std::uint32_t levels, std::int32_t bits,
                                std::span<const FinestGroup> known,
                                const kernels::EncodeKernels& k);

// The coded streams of the image's channels, written to the file at the end.
class CodedChannels {
 public:
  explicit CodedChannels(const Shape& shape);
  // Room for channel c's symbols and values (a plane of N codes never gives
  // more than N of either).
  std::span<std::uint8_t> symbols(int c) { return streams_[Index(c, 0)].span(); }
  std::span<std::uint8_t> values(int c) { return streams_[Index(c, 1)].span(); }
  void Done(int c, std::vector<double> scales, std::uint32_t symbolCount,
            std::uint32_t valueCount);
  // Writes the file; returns its bytes.
  std::uint64_t Write(const EncodeRequest& request);

 private:
  static std::size_t Index(int c, int which) { return static_cast<std::size_t>(2 * c + which); }
  std::array<file::ByteArray, 6> streams_;
  std::array<std::vector<double>, 3> scales_;
  std::array<std::uint32_t, 3> symbolCounts_{};
  std::array<std::uint32_t, 3> valueCounts_{};
};

// The plain road: one channel at a time through one plane of doubles.
void EncodeDense(const EncodeRequest& request, CodedChannels& coded);

// The road of thresholded images: all channels at once, each holding its
// coarser groups in a quarter plane and its finest group as the
// coefficients the threshold leaves. Returns false, having coded nothing,
// when those grow past about one per pixel (the plain road then costs
// less memory).
bool EncodeSparse(const EncodeRequest& request, CodedChannels& coded);

// The plain road from pixels the caller holds, or from a source of rows,
// with EncodeImage's checks and file; returns the file's bytes.
std::uint64_t EncodeHeld(const Destination& destination, std::span<const std::uint8_t> pixels,
                         std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                         std::uint32_t levels, const std::array<std::int32_t, 3>& bits,
                         double threshold);
std::uint64_t EncodeSourced(const Destination& destination, const PixelRowSource& rows,
                            std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                            std::uint32_t levels, const std::array<std::int32_t, 3>& bits,
                            double threshold);

}  // namespace wave::encode
