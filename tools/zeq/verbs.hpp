// The four verbs of zeq. Each takes its parsed options, writes its results
// to `out`, and reports failure by exception; main catches and reports.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "wave/decode.hpp"
#include "wave/encode.hpp"

namespace zeq {

// Names the file the current step works on, so that main can say which file
// an error is about ("zeq: photo.png: File not found").
struct Report {
  std::string subject;
  std::string command;  // the verb, for the usage hint after a UsageError
};

// A request the tool cannot carry out as given (exit status 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request that the input makes impossible (exit status 1): an image too
// large for the format, levels too deep for the image, ...
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


struct EncodeOptions {
  std::string input;
  std::string output;
  std::optional<int> levels;  // none: the library's default, fewer for small images
  std::vector<int> bits;      // empty, one width, or one per channel
  double threshold = wave::kDefaultThreshold;
  bool thresholdSet = false;  // --threshold given
  bool grey = false;
  // Rate control: at most one target. With none of them and none of levels,
  // bits and threshold set, the encoder works at wave::kDefaultQuality.
  std::optional<std::uint64_t> size;  // bytes of the file, at most
  std::optional<double> bpp;          // bits per pixel of the file, at most
  std::optional<double> psnr;         // dB, at least
  std::optional<double> quality;      // 0..100
  bool printPsnr = false;             // print the PSNR of the written file
  std::uint64_t maxMemory = 0;  // bytes rate control may use; 0: half the physical memory
  std::uint32_t threads = 0;    // threads of the search; 0: every core the process may use
  bool quiet = false;           // no progress bar
};

enum class DecodeFormat { Png, Pnm, Raw, F64 };

struct DecodeOptions {
  std::string input;
  std::string output;
  std::optional<DecodeFormat> format;  // none: from the output's extension
  std::uint64_t maxMemory = 0;  // bytes one decode may use; 0: the library's default
  std::uint64_t maxPixels = wave::kDefaultMaxPixels;  // larger images are refused
};

struct InfoOptions {
  std::string input;
};

struct CompareOptions {
  std::string first;
  std::string second;
};

// Encodes; with printPsnr writes "psnr: <dB>" (as zeq compare does) to out.
void RunEncode(const EncodeOptions& options, Report& report, std::ostream& out);
void RunDecode(const DecodeOptions& options, Report& report);
void RunInfo(const InfoOptions& options, Report& report, std::ostream& out);
void RunCompare(const CompareOptions& options, Report& report, std::ostream& out);

// Warns on err, one line per channel, of every channel whose streams end
// before its codes cover the image ("zeq: FILE: warning: ..."); the decode
// goes on with zeros for the codes that are missing.
void WarnOfShortStreams(const std::string& file, const wave::CodeCoverage& coverage,
                        std::ostream& err);

// Reports the exception being handled as "zeq: [subject: ]message" on err
// and returns the exit status: 2 for a UsageError, 1 for anything else.
// Call only from inside a catch block.
int ReportFailure(const Report& report, std::ostream& err);

// --bits "B" or "BY,BU,BV", each 1 to 8; throws UsageError naming the form.
std::vector<int> ParseBits(const std::string& text);

// --threshold: a finite number 0 or more; throws UsageError otherwise.
double ParseThreshold(const std::string& text);

// The output format that a file name's extension names, if any.
std::optional<DecodeFormat> FormatFromExtension(const std::string& fileName);
std::optional<DecodeFormat> FormatFromName(const std::string& name);

}  // namespace zeq
