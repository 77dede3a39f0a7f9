// zeq compare: PSNR and largest difference of two pictures of equal size.
#include <cmath>
#include <cstdio>
#include <string>

#include "imageio/image.hpp"
#include "zeq/pictures.hpp"
#include "zeq/quality.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

namespace {

std::string Decibels(double psnr) {
  // Identical pictures have no error and so an infinite PSNR, which is printed bare, without the
  // unit.
  if (std::isinf(psnr)) return "inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f dB", psnr);
  return text;
}

std::string Fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

}  // namespace

// Both pictures are loaded and their sizes checked before the first write to out, so a failure
// there leaves no partial report.
void RunCompare(const CompareOptions& options, Report& report, std::ostream& out) {
  imageio::Image first = LoadPicture(options.first, report);
  imageio::Image second = LoadPicture(options.second, report);
  // From here on a failure concerns the pair, not one input, and the size message names both files
  // itself.
  report.subject.clear();
  if (first.width != second.width || first.height != second.height)
    throw ToolError("the images differ in size: " + options.first + " is " +
                    std::to_string(first.width) + " x " + std::to_string(first.height) +
                    ", " + options.second + " is " + std::to_string(second.width) + " x " +
                    std::to_string(second.height));
  // A grey and a colour picture are compared in grey, the colour one
  // converted with the codec's luminance weights (as zeq encode --grey does).
  std::string converted;
  // When the channel counts differ, the picture with 3 channels is the one converted. The name in
  // converted stays empty for pictures of the same kind, and that later suppresses the
  // convertedToGrey line.
  if (first.channels != second.channels) {
    if (first.channels == 3) {
      first = imageio::ToGrey(first);
      converted = options.first;
    } else {
      second = imageio::ToGrey(second);
      converted = options.second;
    }
  }
  const Difference d = MeasureDifference(first, second);
  // The kind is taken after any conversion, so for a mixed pair it describes the grey pictures
  // that were measured.
  out << "size: " << first.width << " x " << first.height << '\n'
      << "kind: " << KindName(first) << '\n';
  if (!converted.empty()) out << "convertedToGrey: " << converted << '\n';
  out << "psnr: " << Decibels(d.overall.psnr) << '\n';
  static const char* const kGrey[] = {"grey"};
  static const char* const kColour[] = {"red", "green", "blue"};
  // The labels are indexed by the same c as perChannel, so their order must match the channel
  // order of the samples.
  const char* const* names = d.channels == 1 ? kGrey : kColour;
  for (std::uint32_t c = 0; c < d.channels; ++c)
    out << "psnr[" << names[c] << "]: " << Decibels(d.perChannel[c].psnr) << '\n';
  out << "mse: " << Fixed(d.overall.meanSquaredError) << '\n'
      << "maxDifference: " << d.overall.maxDifference << '\n';
  for (std::uint32_t c = 0; c < d.channels; ++c)
    out << "maxDifference[" << names[c] << "]: " << d.perChannel[c].maxDifference << '\n';
}

}  // namespace zeq
