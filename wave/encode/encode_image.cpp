// EncodeImage and EncodeImageRows: pixels (held by the caller, or asked of
// a source a block of rows at a time) to an image file with the bytes of
// the plain encode road. A thresholded image takes the road that streams
// the first analysis steps and keeps only what the threshold leaves of
// their details (sparse_road.cpp), unless too much is left; the others go
// one channel at a time through one plane (dense_road.cpp).
#include "wave/encode.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "common/numeric.hpp"
#include "encode/encode_steps.hpp"
#include "file/buffers.hpp"
#include "file/contract.hpp"
#include "wave/types.hpp"

namespace wave {

namespace {

using encode::kOp;

// Rows of pixels the caller holds.
class HeldRows final : public encode::PixelRows {
 public:
  HeldRows(std::span<const std::uint8_t> pixels, std::size_t rowBytes)
      : pixels_(pixels), rowBytes_(rowBytes) {}
  // No bounds check is made here: EncodeHeld has already required enough bytes for height rows of
  // rowBytes_ each.
  const std::uint8_t* Row(std::uint32_t y) override { return pixels_.data() + y * rowBytes_; }

 private:
  std::span<const std::uint8_t> pixels_;
  std::size_t rowBytes_;
};

// Rows asked of a source a block at a time.
class SourcedRows final : public encode::PixelRows {
 public:
  // Needs rowBytes and height of at least 1, which CheckedShape ensures: the first is a divisor
  // and the second the upper bound of the clamp. A colour image 1000 pixels wide has rows of 3000
  // bytes, so a block is 262144 / 3000 = 87 rows, or the whole image if it is lower than that.
  SourcedRows(const PixelRowSource& source, std::size_t rowBytes, std::uint32_t height)
      : source_(source),
        rowBytes_(rowBytes),
        height_(height),
        // About 256 KiB of rows, at least one.
        blockRows_(static_cast<std::uint32_t>(
            std::clamp<std::size_t>((std::size_t{1} << 18) / rowBytes, 1, height))),
        block_(file::AllocateBytes(std::uint64_t{blockRows_} * rowBytes)) {}

  // A row outside the block refills it starting at that very row, so reading downwards asks for
  // consecutive blocks and going back to an earlier row asks the source again. With 87-row blocks
  // and a height of 100, row 0 fetches rows 0..86 and row 87 the last 13. A refill overwrites the
  // block, which ends the life of pointers given out before. y must be below height_, or the
  // subtraction wraps.
  const std::uint8_t* Row(std::uint32_t y) override {
    if (y < first_ || y >= first_ + count_) {
      first_ = y;
      count_ = std::min(blockRows_, height_ - y);
      source_(first_, count_, block_.data());
    }
    return block_.data() + (y - first_) * rowBytes_;
  }

 private:
  // A reference, so the source has to outlive this object; EncodeSourced keeps it within one call.
  const PixelRowSource& source_;
  std::size_t rowBytes_;
  std::uint32_t height_;
  // Declared before block_, whose initialiser reads it: members are initialised in the order of
  // declaration.
  std::uint32_t blockRows_;
  file::Bytes block_;
  // With count_ at 0 no row counts as held, so the first call to Row fetches.
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

encode::Shape CheckedShape(std::uint32_t width, std::uint32_t height, std::uint32_t pixelType) {
  const bool colour = pixelType == kPixelTypeColour;
  contract::Require(colour || pixelType == kPixelTypeGrey, kOp, "pixel type must be 8 or 24");
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();
  // At the upper limit 65535 x 65535 is 4294836225 elements, which still fits the 32-bit symbol
  // and value counts of a channel.
  contract::Require(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide, kOp,
                    "sides must be 1..65535");
  return {width, height, std::size_t{width} * height, colour ? 3 : 1};
}

std::uint64_t EncodeRoad(const encode::Destination& destination, encode::PixelRows& rows,
                         const encode::Shape& shape, std::uint32_t pixelType,
                         std::uint32_t levels, const std::array<std::int32_t, 3>& bits,
                         double threshold) {
  contract::Require(levels <= std::numeric_limits<std::uint8_t>::max(), kOp,
                    "levels must be 0..255");
  // A grey image has just bits[0] checked; the other two go into the request as they are.
  for (int c = 0; c < shape.channels; ++c)
    contract::Require(contract::ValidBits(bits[static_cast<std::size_t>(c)]), kOp,
                      "bit widths must be 1..8");
  const encode::EncodeRequest request{destination, rows, shape, pixelType, levels, bits, threshold};

  // Stays in scope for the transform, the quantising and the write. EncodeDense relies on it and
  // sets no precision itself.
  numeric::ScopedExtendedPrecision precision;
  encode::CodedChannels coded(shape);
  // The negated test also sends a NaN threshold down the dense road. When EncodeSparse gives up it
  // has coded nothing, so the same `coded` can be filled afresh. The dense road then starts again
  // at row 0, and once more for each further channel, so a source of rows must be able to deliver
  // the same rows repeatedly.
  if (!(threshold > 0) || !encode::EncodeSparse(request, coded)) encode::EncodeDense(request, coded);
  return coded.Write(request);
}

}  // namespace

namespace encode {

std::uint64_t EncodeHeld(const Destination& destination, std::span<const std::uint8_t> pixels,
                         std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                         std::uint32_t levels, const std::array<std::int32_t, 3>& bits,
                         double threshold) {
  const encode::Shape shape = CheckedShape(width, height, pixelType);
  // Dividing the size instead of multiplying the elements cannot overflow. A 2 x 2 colour image
  // has 4 elements: 12 bytes give 12 / 3 = 4 and pass, 11 give 3 and are refused.
  contract::Require(pixels.size() / static_cast<std::size_t>(shape.channels) >= shape.elements,
                    kOp, "fewer pixel bytes than width x height pixels");
  HeldRows rows(pixels, std::size_t{width} * static_cast<std::size_t>(shape.channels));
  return EncodeRoad(destination, rows, shape, pixelType, levels, bits, threshold);
}

std::uint64_t EncodeSourced(const Destination& destination, const PixelRowSource& rows,
                            std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                            std::uint32_t levels, const std::array<std::int32_t, 3>& bits,
                            double threshold) {
  // Comes before SourcedRows is built, because its constructor divides by the row size.
  const encode::Shape shape = CheckedShape(width, height, pixelType);
  SourcedRows sourced(rows, std::size_t{width} * static_cast<std::size_t>(shape.channels), height);
  return EncodeRoad(destination, sourced, shape, pixelType, levels, bits, threshold);
}

}  // namespace encode

void EncodeImage(std::string_view fileName, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                 std::uint32_t levels, std::int32_t bits0, std::int32_t bits1,
                 std::int32_t bits2, double threshold) {
  // Naming the file alone leaves the destination's stream null, so CodedChannels::Write opens the
  // named file. The byte count that comes back is dropped.
  encode::EncodeHeld({fileName}, pixels, width, height, pixelType, levels, {bits0, bits1, bits2},
                     threshold);
}

void EncodeImageRows(std::string_view fileName, const PixelRowSource& rows, std::uint32_t width,
                     std::uint32_t height, std::uint32_t pixelType, std::uint32_t levels,
                     std::int32_t bits0, std::int32_t bits1, std::int32_t bits2,
                     double threshold) {
  encode::EncodeSourced({fileName}, rows, width, height, pixelType, levels,
                        {bits0, bits1, bits2}, threshold);
}

}  // namespace wave
