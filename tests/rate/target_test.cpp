// The rate control reaches its targets on the bundled photograph: a size
// within 3% below the target, a PSNR within 0.1 dB above it, a quality knob
// that orders files by size and PSNR, and clear refusals of what no file
// reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "imageio/image.hpp"
#include "rate/measure.hpp"
#include "rate/search.hpp"

namespace rate = wave::rate;

namespace {

const std::string kPhoto = WAVE_SOURCE_DIR "/samples/astronaut.png";

rate::Picture PhotoPicture(bool grey) {
  imageio::Image image = imageio::LoadImage(kPhoto);
  if (grey) image = imageio::ToGrey(image);
  return rate::PictureFromSamples(image.width, image.height, image.channels, image.samples);
}

double FilePsnr(const rate::Result& r, const rate::Picture& picture) {
  return rate::Psnr(rate::DecodedSquaredError(r.file, picture),
                    picture.PixelCount() * picture.channels);
}

TEST(Targets, SizeIsReachedFromBelow) {
  for (const auto& [grey, bpp] : {std::pair{false, 1.0}, std::pair{true, 0.5}}) {
    const rate::Picture picture = PhotoPicture(grey);
    const auto target = static_cast<std::uint64_t>(bpp * picture.PixelCount() / 8);
    const rate::Result r = rate::EncodeToSize(picture, target, {});
    EXPECT_LE(r.file.size(), target) << "grey " << grey << " bpp " << bpp;
    EXPECT_GE(r.file.size(), target * 0.97) << "grey " << grey << " bpp " << bpp;
    EXPECT_DOUBLE_EQ(r.psnr, FilePsnr(r, picture));
  }
}

// The search sizes its files on compact coefficients; the written file is
// quantised from the exact ones and may pass the target by a few codes.
// At these sizes it does (for the grey photograph, at both level counts),
// and the encoder steps its slope up until the exact file fits. Sizes jump
// with the slope (84832 to 81427 bytes at one count near 84201), so the
// file may lie a few percent below the target there.
TEST(Targets, SizeHoldsForTheExactFileWhereTheCompactSizingPassesIt) {
  const rate::Picture picture = PhotoPicture(true);
  for (const std::uint64_t target : {31657u, 84201u}) {
    const rate::Result r = rate::EncodeToSize(picture, target, {});
    EXPECT_LE(r.file.size(), target) << target;
    EXPECT_GE(r.file.size(), target * 0.95) << target;
    EXPECT_DOUBLE_EQ(r.psnr, FilePsnr(r, picture)) << target;
  }
}

TEST(Targets, PsnrIsReachedWithinATenthOfADecibel) {
  const rate::Picture picture = PhotoPicture(false);
  for (double psnr : {36.0}) {
    const rate::Result r = rate::EncodeToPsnr(picture, psnr, {});
    EXPECT_GE(FilePsnr(r, picture), psnr);
    EXPECT_LE(FilePsnr(r, picture), psnr + 0.1);
  }
}

TEST(Targets, QualityOrdersFilesAndConstraintsHold) {
  const rate::Picture picture = PhotoPicture(false);
  double lastPsnr = 0;
  std::size_t lastSize = 0;
  for (double quality : {10.0, 50.0, 90.0}) {
    const rate::Result r = rate::EncodeAtQuality(picture, quality, {});
    EXPECT_GT(r.psnr, lastPsnr) << quality;
    EXPECT_GT(r.file.size(), lastSize) << quality;
    lastPsnr = r.psnr;
    lastSize = r.file.size();
  }
  rate::Constraints fixed;
  fixed.levels = 2;
  fixed.bits = {7, 3, 4};
  const rate::Result r = rate::EncodeToSize(picture, 20000, fixed);
  EXPECT_EQ(r.file[8], 2);  // levels
  EXPECT_EQ(r.file[33], 7);
  EXPECT_EQ(r.file[34], 3);
  EXPECT_EQ(r.file[35], 4);
  EXPECT_LE(r.file.size(), 20000u);
}

TEST(Targets, WhatNoFileReachesIsRefused) {
  const rate::Picture picture = PhotoPicture(false);
  EXPECT_THROW(rate::EncodeToSize(picture, 200, {}), rate::TargetError);
  EXPECT_THROW(rate::EncodeToPsnr(picture, 90, {}), rate::TargetError);
  // A size above the finest file gives the finest file.
  const rate::Result r = rate::EncodeToSize(picture, 10'000'000, {});
  EXPECT_LT(r.file.size(), 10'000'000u);
  EXPECT_GT(r.psnr, 50.0);
}

// Under a memory limit that holds one level count's search but not two, the
// counts are searched one after the other, for the same file; under one
// that holds neither the search is refused before it starts.
TEST(Targets, MemoryLimitSearchesInTurnOrRefuses) {
  const rate::Picture picture = PhotoPicture(false);
  ASSERT_EQ(rate::LevelCandidates(picture.width, picture.height, {}).size(), 2u);
  using Kind = rate::SearchKind;
  const std::uint64_t one = rate::SearchMemory(picture, 1), two = rate::SearchMemory(picture, 2);
  ASSERT_LT(one, two);
  // A quality search takes the least, a PSNR search the most.
  const std::uint64_t quality = rate::SearchMemory(picture, 1, 0, Kind::Quality);
  const std::uint64_t size = rate::SearchMemory(picture, 1, 0, Kind::Size);
  ASSERT_LE(quality, size);
  ASSERT_LE(size, one);
  rate::Constraints inTurn;
  inTurn.memoryLimit = two - 1;
  EXPECT_EQ(rate::EncodeAtQuality(picture, 75, inTurn).file,
            rate::EncodeAtQuality(picture, 75, {}).file);
  EXPECT_EQ(rate::EncodeToSize(picture, 20000, inTurn).file,
            rate::EncodeToSize(picture, 20000, {}).file);
  const auto refused = [&](std::uint64_t needed, auto&& search) {
    rate::Constraints tooLittle;
    tooLittle.memoryLimit = needed - 1;
    try {
      search(tooLittle);
      ADD_FAILURE() << "no MemoryError below " << needed;
    } catch (const rate::MemoryError& e) {
      EXPECT_EQ(e.Needed(), needed);
    }
    rate::Constraints enough;
    enough.memoryLimit = needed;
    EXPECT_NO_THROW(search(enough)) << needed;
  };
  refused(quality, [&](const rate::Constraints& c) { rate::EncodeAtQuality(picture, 75, c); });
  refused(size, [&](const rate::Constraints& c) { rate::EncodeToSize(picture, 20000, c); });
  refused(one, [&](const rate::Constraints& c) { rate::EncodeToPsnr(picture, 35, c); });
}

}  // namespace
