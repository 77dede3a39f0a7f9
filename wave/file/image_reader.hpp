// The reader core shared by ReadWaveFile and ReadWaveStream.
#pragma once

#include "file/byte_source.hpp"
#include "wave/types.hpp"

namespace wave::file {

// Reads one image from source: the header, then for pixel type 8 or 24 the
// scale tables and the channels' codes. Returns the header it read.
WaveHeader ReadImage(ByteSource& source, CodePlane plane0, CodePlane plane1, CodePlane plane2,
                     ScaleTable scale0, ScaleTable scale1, ScaleTable scale2);

}  // namespace wave::file
