// Pictures as the verbs see them: image files and .zeq files alike become
// 8-bit grey or RGB images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imageio/image.hpp"
#include "wave/types.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

// Limits for input images: sides that a .zeq header can hold would pass the
// readers, but the total is kept to what an encode can hold in memory.
imageio::Limits InputLimits();

// The decoded pixel buffer of a header with pixel type 8 or 24 as an image.
imageio::Image PixelsToImage(const wave::PixelBuffer& pixels, const wave::WaveHeader& header);

// True when the file is a .zeq image: by its extension, or by its first
// three bytes "ZEQ".
bool IsZeqFile(const std::string& path);

// A .zeq file decoded to pixels; throws ToolError for pixel types other than
// 8 and 24 and for empty images.
imageio::Image DecodeZeqPicture(const std::string& path, Report& report);

// PNG, JPEG, PGM/PPM or .zeq.
imageio::Image LoadPicture(const std::string& path, Report& report);

// "grey" or "colour".
const char* KindName(const imageio::Image& image);

}  // namespace zeq
