// The decode road shared by every decode entry (by file name, from a
// stream): memory check, reading, dequantiser, inverse transforms, packing.
// Only the step that reads the streams and scale tables differs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "file/image_reader.hpp"
#include "wave/decode.hpp"
#include "wave/types.hpp"

namespace wave::decode {

// Reads the image: fills the scale table of every channel (grey: index 0
// only; the other entries are empty spans) and hands each channel's streams
// to the receiver. The first argument is the number of codes per plane
// that the decode holds (width x height of its header).
using ReadCodesStep = std::function<void(std::uint64_t, const std::array<ScaleTable, 3>&,
                                         const file::ChannelReceiver&)>;

// Bytes that the image announced by `header` takes from its first header
// byte to the end of its last value stream.
std::uint64_t AnnouncedImageBytes(const WaveHeader& header);

// Refuses a header that the decoder cannot hold, with FormatError: more
// levels than its scale tables have room for, or a value width outside 1..8
// in a channel that is read. The file reader makes the same checks; making
// them first lets a decode refuse such a file before allocating anything.
void CheckHeader(const WaveHeader& header);

// Refuses, with OutOfMemoryError (limit Pixels), an image of more pixels
// than options allow.
void CheckPixels(const WaveHeader& header, const DecodeOptions& options);

// A file shorter than its header announces fails at the read that runs
// short; finding that out from the file's size first spares allocating for
// counts that the file cannot hold. Throws IoError(100).
void CheckFileLength(std::string_view fileName, const WaveHeader& header);

// Sets coverage (when there is one) to the header's channels and plane
// size, nothing covered yet.
void StartCoverage(const WaveHeader& header, CodeCoverage* coverage);

// readCodes, counting into coverage (when there is one) how many codes each
// channel's streams decode as they pass.
ReadCodesStep CountingCoverage(ReadCodesStep readCodes, CodeCoverage* coverage);

// Refuses, with OutOfMemoryError and before anything is allocated, a decode
// whose working memory plus outputBytes (the pixel buffer it is to allocate)
// is above the limit of options.
void CheckMemory(const WaveHeader& header, const DecodeOptions& options,
                 std::uint64_t outputBytes);

// The whole road from codes to sample planes for a header of pixel type 8
// or 24 (grey: samples[0]; colour: red, green, blue).
void ReconstructSamples(const WaveHeader& header, const ReadCodesStep& readCodes,
                        std::array<std::vector<double>, 3>& samples);

// Reconstructs the image and packs it into pixels (resized when allocate is
// set, otherwise it must hold the image already). std::bad_alloc becomes
// OutOfMemoryError.
void DecodePixels(const WaveHeader& header, const ReadCodesStep& readCodes, PixelBuffer& pixels,
                  bool allocate);

// Reconstructs the image and hands its packed pixels to sink row by row.
void DecodePixelRows(const WaveHeader& header, const ReadCodesStep& readCodes,
                     const PixelRowSink& sink);

// Bytes of the pixel buffer of an image: N for grey, 4 N for colour.
std::uint64_t PixelBufferBytes(const WaveHeader& header);

bool IsDecodable(const WaveHeader& header);

}  // namespace wave::decode
