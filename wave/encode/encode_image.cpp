// EncodeImage: pixels to an image file with the bytes of the plain encode
// road. A thresholded image takes the road that keeps only what the
// threshold leaves of the finest group (sparse_road.cpp), unless too much
// is left; the others go one channel at a time through one plane
// (dense_road.cpp).
#include "wave/encode.hpp"

#include <limits>

#include "common/numeric.hpp"
#include "encode/encode_steps.hpp"
#include "file/contract.hpp"
#include "wave/types.hpp"

namespace wave {

void EncodeImage(std::string_view fileName, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                 std::uint32_t levels, std::int32_t bits0, std::int32_t bits1,
                 std::int32_t bits2, double threshold) {
  using encode::kOp;
  const bool colour = pixelType == kPixelTypeColour;
  contract::Require(colour || pixelType == kPixelTypeGrey, kOp, "pixel type must be 8 or 24");
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();
  contract::Require(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide, kOp,
                    "sides must be 1..65535");
  const int channels = colour ? 3 : 1;
  const encode::Shape shape{width, height, std::size_t{width} * height, channels};
  contract::Require(pixels.size() / static_cast<std::size_t>(channels) >= shape.elements, kOp,
                    "fewer pixel bytes than width x height pixels");
  contract::Require(levels <= std::numeric_limits<std::uint8_t>::max(), kOp,
                    "levels must be 0..255");
  const encode::EncodeRequest request{fileName, pixels,    shape,
                                      pixelType, levels,   {bits0, bits1, bits2},
                                      threshold};
  for (int c = 0; c < channels; ++c)
    contract::Require(contract::ValidBits(request.bits[static_cast<std::size_t>(c)]), kOp,
                      "bit widths must be 1..8");

  numeric::ScopedExtendedPrecision precision;
  encode::CodedChannels coded(shape);
  if (!(threshold > 0) || !encode::EncodeSparse(request, coded)) encode::EncodeDense(request, coded);
  coded.Write(request);
}

}  // namespace wave
