// Multi-level 2-D Haar transforms and the colour transforms joined to them.
#pragma once

#include <cstdint>

#include "wave/types.hpp"

namespace wave {

// levels + 1 analysis steps over the top-left width x height region; each
// step splits the current low band into four bands. source may be
// destination. Only the region of destination is written.
// At a step of odd size the unpaired last column (row) passes through the row
// (column) pass unchanged, and InverseHaar passes it back; a step on a region
// narrower (lower) than 2 leaves that direction as it is. Steps past a 1 x 1
// or empty region change nothing, so any levels are safe.
// Throws OutOfMemoryError when its scratch memory cannot be had.
void ForwardHaar(ConstCoefPlane source, CoefPlane destination, std::uint32_t width,
                 std::uint32_t height, std::uint32_t stride, std::uint32_t planeRows,
                 std::uint32_t levels);

// levels + 1 synthesis steps, coarsest first, with the edge-aware rule for
// zero details. When levels > 0 the source's top-left quarter region is
// rebuilt in place. source may be destination.
void InverseHaar(CoefPlane source, CoefPlane destination, std::int32_t width,
                 std::int32_t height, std::int32_t stride, std::int32_t planeRows,
                 std::int32_t levels);

// R, G, B samples to Y, U, V, then ForwardHaar on each.
void RgbToYuvPlanes(ConstCoefPlane red, ConstCoefPlane green, ConstCoefPlane blue,
                    CoefPlane y, CoefPlane u, CoefPlane v, std::uint32_t width,
                    std::uint32_t height, std::uint32_t stride, std::uint32_t planeRows,
                    std::uint32_t levels);

// InverseHaar on Y, U, V (consuming their quarter regions), then R, G, B.
// Every one of stride x planeRows elements of red, green, blue is written;
// outside the region they are converted from zeros, giving 0.
void YuvToRgbPlanes(CoefPlane y, CoefPlane u, CoefPlane v, CoefPlane red, CoefPlane green,
                    CoefPlane blue, std::int32_t width, std::int32_t height,
                    std::int32_t stride, std::int32_t planeRows, std::int32_t levels);

}  // namespace wave
