// A channel's codes in plane order, decoded from its symbols and values as
// the decoder asks for them: the zero-run decoding of DecodeCodes, taken up
// where it stopped. The decoder thus never holds a whole plane of codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/image_reader.hpp"

namespace wave::decode {

class CodeCursor {
 public:
  // At the first code of the plane. The streams must outlive the cursor.
  explicit CodeCursor(const file::ChannelStreams& streams)
      : symbols_(streams.symbols.data()),
        values_(streams.values.data()),
        symbolCount_(streams.symbolCount),
        valueCount_(streams.valueCount),
        bits_(streams.bits),
        left_(streams.codeCount) {}

  // The next `count` codes; 0 for every code past the point where the
  // symbols, or a value or run length that a symbol needs, ran out, and
  // past the streams' codeCount, as DecodeCodes leaves such codes in a
  // zeroed plane. Codes are -255 .. 255.
  void Read(std::int16_t* out, std::size_t count) { Walk<Pass::Write>(out, count); }
  // The next `count` codes through a table of their dequantised values:
  // out[i] = table[code + 255].
  void ReadThrough(const double* table, double* out, std::size_t count) {
    Walk<Pass::Write>(out, count, table);
  }
  // The same where out already holds table[255] (the dequantised 0) all
  // along: the zero runs are passed over, not written.
  void ReadThroughOnZeros(const double* table, double* out, std::size_t count) {
    Walk<Pass::WriteOnZeros>(out, count, table);
  }
  // Passes over the zeros at the front of the next `count` codes and stops
  // at the first code with a value (other than 0, unless the streams were
  // not the encoder's): how many it passed (`count` when it met no such
  // code). The caller goes on from there without a second scan.
  std::size_t SkipZeros(std::size_t count) { return Walk<Pass::ZerosOnly>(NoCodes(), count); }
  // Passes over the next `count` codes.
  void Skip(std::size_t count) { Walk<Pass::Over>(NoCodes(), count); }
  // Whether the streams ran out before the codes read or passed so far
  // (within the plane: a read past codeCount is not the streams' fault).
  bool RanOut() const noexcept { return ranOut_; }

 private:
  // Write: codes to out. WriteOnZeros: the same, zero runs left as out
  // holds them. Over: codes passed over. ZerosOnly: codes passed over as
  // long as they are 0; the walk stops at any other code, the cursor just
  // before it. Each returns the codes it took.
  enum class Pass { Write, WriteOnZeros, Over, ZerosOnly };
  static std::int16_t* NoCodes() { return nullptr; }
  template <Pass kPass, typename T>
  std::size_t Walk(T* out, std::size_t count, const double* table = nullptr);

  const std::uint8_t* symbols_;
  const std::uint8_t* values_;
  std::uint32_t symbolCount_;
  std::uint32_t valueCount_;
  std::int32_t bits_;
  std::uint32_t symbol_ = 0;  // next symbol
  std::uint32_t value_ = 0;   // next value
  std::uint64_t left_;        // codes the streams may still decode
  std::uint64_t zeros_ = 0;   // zeros of the current run still to come
  bool ended_ = false;        // the streams ran out: zeros from here on
  bool ranOut_ = false;       // they did so within the plane
};

}  // namespace wave::decode
