// The rate-controlled road of zeq encode: a target file size, PSNR or
// quality, reached by a search over the encoder's choices (zeq_rate).
#pragma once

#include "imageio/image.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

// True when the options ask for the rate-controlled road: a target is given,
// or no option at all (the default quality). --levels, --bits or --threshold
// alone keep the plain road.
bool UsesRateControl(const EncodeOptions& options);

// Encodes the image to options.output for the one target the options name.
// --levels and --bits fix those choices for the search; --threshold does not
// go with a target (UsageError). A target that no file reaches is a
// ToolError that says how near the encoder comes.
void EncodeToTarget(const EncodeOptions& options, Report& report, const imageio::Image& image);

}  // namespace zeq
