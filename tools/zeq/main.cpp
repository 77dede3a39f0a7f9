// zeq: the command-line tool of the wave codec.
//   zeq encode INPUT OUTPUT.zeq [--size BYTES|--bpp X|--psnr DB|--quality Q]
//              [--levels N] [--bits B|BY,BU,BV] [--threshold T] [--grey] [--print-psnr]
//              [--max-memory SIZE] [--threads N] [--effort N] [--quiet]
//   zeq decode INPUT.zeq OUTPUT [--format png|pnm|raw|f64] [--max-memory SIZE]
//              [--max-pixels N]
//   zeq info INPUT.zeq
//   zeq compare A B
// Every verb also takes --cpu reference|avx2|avx512|neon.
// Exit status: 0 success, 1 failure, 2 bad usage. Messages go to stderr as
// "zeq: <message>".
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "wave/cpu.hpp"
#include "wave/version.hpp"
#include "zeq/huge_page_heap.hpp"
#include "zeq/verbs.hpp"

namespace {

// Shown below the option list of zeq encode --help, with its line breaks as typed. The default
// quality and threshold are written out here and again in the option texts in main, so a changed
// default has to be edited in both places.
constexpr const char* kEncodeFooter = R"(
The image becomes samples 0..255 (alpha dropped, 16-bit samples scaled to
8 bits). Grey images make a grey .zeq file (pixel type 8), colour images a
colour one (pixel type 24, channels Y, U, V).

Rate control, as one target: --size BYTES or --bpp X (the largest file that
fits), --psnr DB (the smallest file that reaches it, RGB PSNR for colour) or
--quality Q (0-100, one knob for every choice). Each searches the choices the
format leaves to the encoder: levels, bits and zeroing per channel, scales
that may clip a few outliers, codes dropped where their bits buy too little.
--levels and --bits then fix those choices; --threshold does not go with a
target. Without any option the encoder works at quality 75 (about 42 dB on
photographs). --effort 1-4 then moves the chosen codes wherever the decoder's
own synthesis says the file gains (the same size and more PSNR, or the same
PSNR in fewer bytes), several times slower with each step; see
doc/rate-control-rd.md. Rate control takes about 16 bytes per pixel of a
12-megapixel colour image at quality 75, 18 for a size and 23 for a PSNR
(about 12 to 15 of a grey one), fewer on larger images.

With --levels, --bits or --threshold and no target, the plain encoder: every
channel goes through N+1 Haar analysis steps, zeroing of detail coefficients
of magnitude at most T, and a quantiser that maps each sub-band group's
largest magnitude onto 2^B - 1; unset ones default to 5 levels (fewer when
the image is too small), bits 8 for grey and 8,7,7 for colour, threshold 4.
Images may have at most 65535 pixels per side, and every analysis step needs
a region of at least 2 x 2 pixels.)";

constexpr const char* kDecodeFooter = R"(
Formats (taken from OUTPUT's extension unless --format is given):
  png  .png                PNG, grey or RGB
  pnm  .pgm .ppm .pnm      binary PGM (grey) or PPM (colour)
  raw  .raw                the decoder's pixel buffer as it is: grey W x H
                           bytes; colour W x H little-endian 32-bit words
                           0x00RRGGBB
  f64  .f64                the sample planes just before packing, as
                           little-endian doubles: grey one plane, colour the
                           R, G and B planes in that order)";

// Prints the message with a pointer to the right help and returns the exit status for bad usage. A
// verb has a parent app and is named in the hint, as in 'zeq encode --help'; a null command, or
// the top-level app, gives plain 'zeq --help'.
int UsageFailure(const std::string& message, const CLI::App* command) {
  std::cerr << "zeq: " << message << '\n'
            << "Run 'zeq" << (command && command->get_parent() ? " " + command->get_name() : "")
            << " --help' for usage.\n";
  return 2;
}

// --cpu SET on a verb: the kernel set it runs, which must run here.
void AddCpuOption(CLI::App* command, std::string& cpu) {
  // The validator runs while the command line is parsed. An empty string from it accepts the
  // value; other text becomes a parse error, which main turns into a usage failure.
  command
      ->add_option("--cpu", cpu,
                   "kernel set: reference, avx2, avx512 or neon [default: the best this "
                   "processor runs, or WAVE_CPU]")
      ->type_name("SET")
      ->check(CLI::Validator(
          [](std::string& name) -> std::string {
            // Names that do not parse are stopped here, which is why main can dereference the
            // result of a second ParseCpuSet without testing it.
            const auto set = wave::ParseCpuSet(name);
            if (!set) return "expected reference, avx2, avx512 or neon, not '" + name + "'";
            // A known set can still be unusable on this machine; the reason is passed on to the
            // user instead of falling back to another set.
            if (const std::string why = wave::CpuSetMissing(*set); !why.empty())
              return std::string(wave::CpuSetTitle(*set)) + " kernels cannot run here: " + why;
            return {};
          },
          "", "CPU set"));
}

}  // namespace

// Works in three stages: it describes the verbs and binds their options to local variables, lets
// CLI11 parse into those variables, then completes the options of the chosen verb and runs it.
// Parse errors end in UsageFailure, later ones in ReportFailure.
int main(int argc, char** argv) {
  // 256 MiB of heap in huge pages: a decode or plain encode of some 150
  // megapixels fits in it; beyond, pages come 4 KiB at a time as before.
  zeq::BackHeapWithHugePages(std::size_t{256} << 20);
  CLI::App app{"zeq: make, read and compare .zeq images of the wave codec.", "zeq"};
  app.set_version_flag("--version", std::string("zeq ") + wave::Version());
  // Exactly one verb per run. The dispatch below relies on it, and so does the cpu string that all
  // the verbs share.
  app.require_subcommand(1);
  app.get_formatter()->column_width(34);

  // CLI11 keeps references to these variables and writes to them during app.parse, so they must
  // stay alive and in place until then. The same goes for the decode, info and compare options.
  zeq::EncodeOptions encode;
  // Levels, bits, threshold and the targets land in plain variables first. They are copied into
  // the options after parsing, when the option was really given, so that unset stays distinct from
  // a typed 0.
  int levels = 0;
  std::string bits;
  CLI::App* encodeCommand =
      app.add_subcommand("encode", "Encode a PNG, JPEG or binary PGM/PPM image as a .zeq file");
  encodeCommand->add_option("INPUT", encode.input, "PNG, JPEG or binary PGM/PPM image")
      ->required()
      ->type_name("");
  encodeCommand->add_option("OUTPUT", encode.output, "the .zeq file to write")
      ->required()
      ->type_name("");
  // The option pointer is kept so that count() can tell later whether the user gave it. The
  // emptied description keeps the range check from adding its own text to the help.
  CLI::Option* levelsOption =
      encodeCommand
          ->add_option("--levels", levels,
                       "wavelet levels 0-16 [default: 5, fewer for small images]")
          ->type_name("N")
          ->check(CLI::Range(0, 16).description(""));
  // Taken as text, since it may be one width or a list; ParseBits reads it after the parse, so its
  // errors go through ReportFailure rather than UsageFailure.
  CLI::Option* bitsOption =
      encodeCommand
          ->add_option("--bits", bits,
                       "bits per code 1-8, all channels or Y,U,V [default: 8 grey, 8,7,7]")
          ->type_name("B|BY,BU,BV");
  std::string threshold;
  CLI::Option* thresholdOption =
      encodeCommand
          ->add_option("--threshold", threshold,
                       "zero detail coefficients of magnitude <= T, 0 for none [default: 4]")
          ->type_name("T");
  encodeCommand->add_flag("--grey", encode.grey, "convert a colour image to grey first");
  std::uint64_t sizeTarget = 0;
  // A size of 0 is refused during the parse, so a target that reaches the encoder is at least one
  // byte.
  CLI::Option* sizeOption =
      encodeCommand->add_option("--size", sizeTarget, "target file size in bytes, at most")
          ->type_name("BYTES")
          ->check(CLI::PositiveNumber.description(""));
  double bppTarget = 0;
  CLI::Option* bppOption =
      encodeCommand->add_option("--bpp", bppTarget, "target file size in bits per pixel")
          ->type_name("X")
          ->check(CLI::PositiveNumber.description(""));
  double psnrTarget = 0;
  CLI::Option* psnrOption =
      encodeCommand->add_option("--psnr", psnrTarget, "target PSNR in dB, at least")
          ->type_name("DB")
          ->check(CLI::PositiveNumber.description(""));
  double qualityTarget = 0;
  CLI::Option* qualityOption =
      encodeCommand
          ->add_option("--quality", qualityTarget,
                       "quality 0-100 [default without options: 75]")
          ->type_name("Q")
          ->check(CLI::Range(0.0, 100.0).description(""));
  encodeCommand->add_flag("--print-psnr", encode.printPsnr,
                          "print the PSNR of the written file against INPUT");
  // Written straight into the options. EncodeToTarget reads 0 as not given and then uses the
  // default limit. AsSizeValue(false) counts in powers of 1024: 512M becomes 536870912 bytes.
  encodeCommand
      ->add_option("--max-memory", encode.maxMemory,
                   "most working memory rate control may take, e.g. 512M or 2G; it searches "
                   "its level counts one after the other to stay within it, and refuses an "
                   "image that needs more [default: half the physical memory]")
      ->type_name("SIZE")
      ->transform(CLI::AsSizeValue(false).description(""));
  encodeCommand
      ->add_option("--threads", encode.threads,
                   "threads rate control runs on; the file is the same for any count "
                   "[default: every core zeq may use]")
      ->type_name("N")
      ->check(CLI::Range(1, 1024).description(""));
  // The level goes straight into the options, but its pointer is kept as well: effortSet records
  // whether it was typed, which a value of 0 alone would not show.
  CLI::Option* effortOption =
      encodeCommand
          ->add_option("--effort", encode.effort,
                       "how hard rate control works on the codes, 0-4: above 0 every code "
                       "may still move where the decoder's own synthesis says the file gains "
                       "(more PSNR at the same size, a smaller file at the same PSNR); each "
                       "step slower [default: 0]")
          ->type_name("N")
          ->check(CLI::Range(0, wave::kMaxEncodeEffort).description(""));
  encodeCommand->add_flag("--quiet", encode.quiet,
                          "no progress bar (shown on a terminal for encodes longer than a second)");
  encodeCommand->footer(kEncodeFooter);

  zeq::DecodeOptions decode;
  std::string format;
  CLI::App* decodeCommand =
      app.add_subcommand("decode", "Decode a .zeq file to an image, pixels or samples");
  decodeCommand->add_option("INPUT", decode.input, "the .zeq file to decode")
      ->required()
      ->type_name("");
  decodeCommand->add_option("OUTPUT", decode.output, "the file to write")
      ->required()
      ->type_name("");
  // The membership check lets four names through, so FormatFromName is called with one of these
  // and nothing else.
  CLI::Option* formatOption =
      decodeCommand
          ->add_option("--format", format, "output format [default: from OUTPUT's extension]")
          ->type_name("png|pnm|raw|f64")
          ->check(CLI::IsMember({"png", "pnm", "raw", "f64"}).description(""));
  decodeCommand
      ->add_option("--max-memory", decode.maxMemory,
                   "most working memory the decode may take, e.g. 512M or 2G; a larger image "
                   "is refused [default: half the physical memory]")
      ->type_name("SIZE")
      ->transform(CLI::AsSizeValue(false).description(""));
  // Zero is refused here, so it cannot be used to mean no limit.
  decodeCommand
      ->add_option("--max-pixels", decode.maxPixels,
                   "largest image to decode, in pixels (width x height); a larger one is "
                   "refused before any work [default: " +
                       std::to_string(wave::kDefaultMaxPixels) + "]")
      ->type_name("N")
      ->check(CLI::PositiveNumber.description(""));
  decodeCommand->footer(kDecodeFooter);

  zeq::InfoOptions info;
  CLI::App* infoCommand =
      app.add_subcommand("info", "Show the header of a .zeq file and the sizes it implies");
  infoCommand->add_option("INPUT", info.input, "the .zeq file")->required()->type_name("");

  zeq::CompareOptions compare;
  CLI::App* compareCommand = app.add_subcommand(
      "compare", "PSNR and largest difference of two images of equal size");
  compareCommand->add_option("A", compare.first, "PNG, JPEG, PGM/PPM or .zeq")
      ->required()
      ->type_name("");
  compareCommand->add_option("B", compare.second, "PNG, JPEG, PGM/PPM or .zeq")
      ->required()
      ->type_name("");
  compareCommand->footer(R"(
A .zeq file counts as the pixels its decode shows (8-bit, rounded and
clamped). When one picture is grey and the other colour, the colour one is
made grey with the codec's luminance weights first. Prints key: value lines:
psnr overall and per channel (inf for equal pictures), mse, maxDifference.)");

  std::string cpu;
  // One string serves the four verbs, because a run parses just one of them. It stays empty unless
  // --cpu is given, and that is what the dispatch tests.
  for (CLI::App* command : {encodeCommand, decodeCommand, infoCommand, compareCommand})
    AddCpuOption(command, cpu);

  // A mistyped verb gets a message listing the valid ones before CLI11 sees it. Arguments that
  // start with a dash, such as --help or --version, pass on to the parser, and so does an empty
  // command line, which then fails for want of a verb.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string verb = argv[1];
    if (verb != "encode" && verb != "decode" && verb != "info" && verb != "compare")
      return UsageFailure("unknown verb '" + verb + "': expected encode, decode, info or compare",
                          nullptr);
  }

  // The order of the handlers matters. The help and version requests are themselves kinds of
  // ParseError, so they come first; app.exit prints their text and returns 0. Under the last
  // handler alone, zeq --help would end as bad usage with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Finds the verb that parsing had reached, so that the hint names its own help. It stays null
    // when the error came before any verb.
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : {encodeCommand, decodeCommand, infoCommand, compareCommand})
      if (sub->parsed()) command = sub;
    return UsageFailure(e.what(), command);
  }

  // Declared outside the try block so that the handler can still read the command and subject
  // recorded up to the failure.
  zeq::Report report;
  try {
    // The option, or else the environment (whose mistakes show here, before
    // any work).
    if (!cpu.empty()) wave::SetCpuSet(*wave::ParseCpuSet(cpu));
    else wave::ActiveCpuSet();
    if (encodeCommand->parsed()) {
      report.command = "encode";
      // Left unset without --levels, which UsesRateControl and the encoder read as a free choice.
      // Copying the initial 0 regardless would fix the levels at 0.
      if (levelsOption->count() > 0) encode.levels = levels;
      if (bitsOption->count() > 0) encode.bits = zeq::ParseBits(bits);
      if (thresholdOption->count() > 0) {
        encode.threshold = zeq::ParseThreshold(threshold);
        // The flag, not the value, tells a given threshold from the default one: --threshold 0 is
        // a valid request and still selects the plain encoder.
        encode.thresholdSet = true;
      }
      // Targets given together are all copied here; EncodeToTarget counts them and refuses more
      // than one.
      if (sizeOption->count() > 0) encode.size = sizeTarget;
      if (bppOption->count() > 0) encode.bpp = bppTarget;
      encode.effortSet = effortOption->count() > 0;
      if (psnrOption->count() > 0) encode.psnr = psnrTarget;
      if (qualityOption->count() > 0) encode.quality = qualityTarget;
      zeq::RunEncode(encode, report, std::cout);
    } else if (decodeCommand->parsed()) {
      report.command = "decode";
      // Without --format the field keeps its initial state, and the format follows from the
      // extension of OUTPUT.
      if (formatOption->count() > 0) decode.format = zeq::FormatFromName(format);
      zeq::RunDecode(decode, report);
    } else if (infoCommand->parsed()) {
      report.command = "info";
      zeq::RunInfo(info, report, std::cout);
    } else if (compareCommand->parsed()) {
      report.command = "compare";
      zeq::RunCompare(compare, report, std::cout);
    }
    // Output may still sit in the stream's buffer, so a full disk or closed pipe can first show at
    // the flush. Without this check zeq info could lose its output and still return 0.
    std::cout.flush();
    if (!std::cout) throw zeq::ToolError("cannot write to standard output");
    return 0;
  } catch (...) {
    // The exception is not passed along, so the call has to stay inside the handler, where it is
    // still the current exception. The result becomes the exit status.
    return zeq::ReportFailure(report, std::cerr);
  }
}
