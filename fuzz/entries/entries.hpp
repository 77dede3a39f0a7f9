// The fuzz entries: one function per target, taking arbitrary bytes. Each
// returns normally for every input that the project handles (a decoded
// image or one of the library's own errors) and aborts on a broken
// guarantee; sanitizers report memory errors and undefined behaviour. The
// fuzz targets and the regression replay test call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wave::fuzz {

// A whole .zeq image read and decoded from memory.
void DecodeImageEntry(const std::uint8_t* data, std::size_t size);

// DecodeCodes with the symbol and value unpackings on arbitrary bytes.
void DecodeCodesEntry(const std::uint8_t* data, std::size_t size);

// An image whose shape, codes and scales come from the bytes, written and
// read back: the same codes, scales and header.
void RoundTripEntry(const std::uint8_t* data, std::size_t size);

// An image whose shape, settings and pixels come from the bytes, encoded by
// EncodeImage, EncodeImageRows and the encode road: the same file bytes.
void EncodeImageEntry(const std::uint8_t* data, std::size_t size);

// The zeq tool's image loaders (PNG, JPEG, PGM/PPM) on arbitrary bytes.
void ImageLoadersEntry(const std::uint8_t* data, std::size_t size);

// Stops the process with a message when a guarantee does not hold.
[[noreturn]] void Fail(std::string_view what);
inline void Require(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

// The limit on one decode's working memory inside the fuzz entries: large
// enough for every image of the seed corpus, small enough that the fuzzer
// never has to hold much.
inline constexpr std::uint64_t kFuzzMaxMemory = std::uint64_t{4} << 20;

}  // namespace wave::fuzz
