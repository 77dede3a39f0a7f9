// The backends' own StretchDIBits: nearest pixel when enlarging, AND of the
// dropped pixels when shrinking, either row order.
#include <gtest/gtest.h>

#include <vector>

#include "platform/stretch.hpp"
#include "viewer.hpp"

namespace viewer::platform {
namespace {

TEST(Stretch, SameSizeCopiesAndEnlargingRepeats) {
  const std::vector<std::uint32_t> src = {1, 2, 3, 4, 5, 6};  // 3 x 2, top-down
  const BitmapInfoHeader h = MakeBitmapHeader(3, 2);
  std::vector<std::uint32_t> out(6);
  ASSERT_TRUE(StretchBitmap(src.data(), h, 0, 0, 3, 2, out, 3, 2));
  EXPECT_EQ(out, src);
  std::vector<std::uint32_t> big(6 * 4);
  ASSERT_TRUE(StretchBitmap(src.data(), h, 0, 0, 3, 2, big, 6, 4));
  EXPECT_EQ(big, (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3,
                                             4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}));
  // With a ratio that is not whole, the source index is rounded down: columns x * 3 / 5 give 0, 0,
  // 1, 1, 2 and rows y * 2 / 3 give 0, 0, 1, so the first row appears twice.
  std::vector<std::uint32_t> odd(5 * 3);  // 3 -> 5 columns, 2 -> 3 rows
  ASSERT_TRUE(StretchBitmap(src.data(), h, 0, 0, 3, 2, odd, 5, 3));
  EXPECT_EQ(odd, (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6}));
}

// Each output pixel is the bitwise AND of the two it covers: 0xF0F0F0 & 0x0FFF00 = 0x00F000, and
// 0xFFFFFF & 0x00FFFF = 0x00FFFF.
TEST(Stretch, ShrinkingAndsTheDroppedPixels) {
  const std::vector<std::uint32_t> src = {0xF0F0F0, 0x0FFF00, 0xFFFFFF, 0x00FFFF};  // 4 x 1
  std::vector<std::uint32_t> out(2);
  ASSERT_TRUE(StretchBitmap(src.data(), MakeBitmapHeader(4, 1), 0, 0, 4, 1, out, 2, 1));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0x00F000, 0x00FFFF}));
}

TEST(Stretch, BottomUpBitmapsAndBadArguments) {
  const std::vector<std::uint32_t> src = {1, 2, 3, 4};  // 2 x 2, bottom row first
  BitmapInfoHeader h = MakeBitmapHeader(2, 2);
  // A positive biHeight marks a bottom-up bitmap, so the row stored last, 3 and 4, comes out on
  // top.
  h.biHeight = 2;
  std::vector<std::uint32_t> out(4);
  ASSERT_TRUE(StretchBitmap(src.data(), h, 0, 0, 2, 2, out, 2, 2));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{3, 4, 1, 2}));
  // Column 1 plus width 2 reaches 3, past the bitmap's 2 columns.
  EXPECT_FALSE(StretchBitmap(src.data(), h, 1, 0, 2, 2, out, 2, 2));  // outside the bitmap
  EXPECT_FALSE(StretchBitmap(nullptr, h, 0, 0, 2, 2, out, 2, 2));
  // A 4 x 4 destination needs 16 elements, but out holds 4.
  EXPECT_FALSE(StretchBitmap(src.data(), h, 0, 0, 2, 2, out, 4, 4));  // destination too small
  // Changed last, because the checks above need h to be valid.
  h.biBitCount = 24;
  EXPECT_FALSE(StretchBitmap(src.data(), h, 0, 0, 2, 2, out, 2, 2));
}

}  // namespace
}  // namespace viewer::platform
