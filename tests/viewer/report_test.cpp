// The top-level error report of both programs, built from given failures,
// and the frames a wave::Error records where it is raised.
#include <gtest/gtest.h>

// GCC 12's optimiser reports std::regex's own std::function members as
// maybe uninitialised (a known false alarm in the library's headers).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>

#include "platform/headless/headless_platform.hpp"
#include "program.hpp"
#include "report.hpp"
#include "wave/errors.hpp"

namespace viewer {
namespace {

using platform::HeadlessPlatform;
using wave::Flavour;

// The first frame serves twice, as the address in the heading and as the first line of the list.
// Addresses are padded to 8 hex digits but grow when they need more, as the 12-digit one does. The
// class name does not appear in this format, and the text ends with an empty line.
TEST(ReportText, FullFormatLineByLine) {
  const Failure f{"EInOutError", "File not found", {0x0040A1B2, 0x00401000, 0x7FF1234ABCDE}};
  EXPECT_EQ(FullReportText(f),
            "An unhandled exception occurred at 0x0040A1B2 :\n"
            "File not found\n"
            "  0x0040A1B2\n"
            "  0x00401000\n"
            "  0x7FF1234ABCDE\n"
            "\n");
}

// This format names class and module and prints the given offset as at least 8 hex digits without
// 0x, so 0xABCDEF becomes 00ABCDEF; the frames are not listed. A full stop is added only if the
// message lacks one: "Kaputt." stays as it is, while "(EOF)" gets one.
TEST(ReportText, LiteFormatAndTheFinalFullStop) {
  const Failure io{"EInOutError", "Datei nicht gefunden", {0x1234}};
  EXPECT_EQ(LiteReportText(io, "waveview-lite.exe", 0x0001A2B3),
            "Exception EInOutError im Modul waveview-lite.exe bei 0001A2B3.\n"
            "Datei nicht gefunden.");
  const Failure stop{"EFormatError", "Kaputt.", {}};
  EXPECT_EQ(LiteReportText(stop, "waveview-lite", 0),
            "Exception EFormatError im Modul waveview-lite bei 00000000.\nKaputt.");
  const Failure eof{"EInOutError", "Lesen nach Dateiende (EOF)", {}};
  EXPECT_EQ(LiteReportText(eof, "w", 0xABCDEF),
            "Exception EInOutError im Modul w bei 00ABCDEF.\nLesen nach Dateiende (EOF).");
}

TEST(ReportFailures, MessagesByFailureAndFlavour) {
  struct Case {
    std::exception_ptr error;
    const char* full;
    const char* liteClass;
    const char* lite;
  };
  // Code 32 shows that the flavours differ in more than language: Full has a text for it, Lite
  // falls back to the bare number. Both out-of-memory types must give the same report, so the text
  // "image too large" is dropped.
  const Case cases[] = {
      {std::make_exception_ptr(wave::IoError(2)), "File not found", "EInOutError",
       "Datei nicht gefunden"},
      {std::make_exception_ptr(wave::IoError(100)), "Read past end of file", "EInOutError",
       "Lesen nach Dateiende (EOF)"},
      {std::make_exception_ptr(wave::IoError(32)), "Access denied", "EInOutError",
       "I/O-Fehler 32"},
      {std::make_exception_ptr(wave::OutOfMemoryError("image too large")), "Out of memory",
       "EOutOfMemory", "Speicher reicht nicht aus"},
      {std::make_exception_ptr(std::bad_alloc()), "Out of memory", "EOutOfMemory",
       "Speicher reicht nicht aus"},
  };
  for (const Case& c : cases) {
    const Failure full = FailureFromException(c.error, Flavour::Full, {});
    const Failure lite = FailureFromException(c.error, Flavour::Lite, {});
    EXPECT_EQ(full.message, c.full);
    EXPECT_EQ(lite.className, c.liteClass);
    EXPECT_EQ(lite.message, c.lite);
  }
  // A format error, in contrast, keeps its own text as the message.
  const Failure format =
      FailureFromException(std::make_exception_ptr(wave::FormatError("bad levels")), Flavour::Lite, {});
  EXPECT_EQ(format.className, "EFormatError");
  EXPECT_EQ(format.message, "bad levels");
}

TEST(ReportFailures, TrapsInBothWordings) {
  struct Case {
    Trap trap;
    const char* full;
    const char* liteClass;
    const char* lite;
  };
  // The Overflow literal is split after \x9C because a hex escape takes in every hex digit that
  // follows, and the "be" of "berlauf" would be read as part of it. The other escapes are followed
  // by "k", which is no hex digit, and need no split.
  const Case cases[] = {
      {Trap::InvalidOperation, "Invalid floating point operation", "EInvalidOp",
       "Fehler bei Flie\xC3\x9Fkommaoperation"},
      {Trap::DivisionByZero, "Division by zero", "EZeroDivide",
       "Flie\xC3\x9Fkommadivision durch Null"},
      {Trap::Overflow, "Floating point overflow", "EOverflow",
       "\xC3\x9C" "berlauf bei Flie\xC3\x9Fkommaoperation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureFromTrap(c.trap, Flavour::Full, {1}).message, c.full);
    const Failure lite = FailureFromTrap(c.trap, Flavour::Lite, {1});
    EXPECT_EQ(lite.className, c.liteClass);
    EXPECT_EQ(lite.message, c.lite);
    // The frames handed in must come through unchanged, since the report takes its address from
    // them.
    EXPECT_EQ(lite.frames, std::vector<std::uintptr_t>{1});
  }
}

// Comparing the whole call list also proves that the box is the only platform call made. The
// module base 0x00400000 has no effect here: this flavour prints absolute addresses. The return
// value 217 is the exit code.
TEST(ReportBox, FullFlavourBoxAndExitCode) {
  HeadlessPlatform p;
  const Failure f{"EInOutError", "File not found", {0x00401234, 0x00405678}};
  EXPECT_EQ(ShowReport(p, Flavour::Full, f, {"waveview", 0x00400000}), 217);
  EXPECT_EQ(p.Calls(), (std::vector<std::string>{
                           "MessageBoxA(null, \"An unhandled exception occurred at 0x00401234 :\n"
                           "File not found\n  0x00401234\n  0x00405678\n\n\", \"Error\", 0x00000000)"}));
}

// Lite prints the first frame relative to the module base: 0x00401234 - 0x00400000 = 0x00001234.
// The box flags 0x2010 combine MB_TASKMODAL (0x2000) and MB_ICONERROR (0x10).
TEST(ReportBox, LiteFlavourIsTaskModalWithTheErrorIconAndExits1) {
  HeadlessPlatform p;
  const Failure f{"EInOutError", "Datei nicht gefunden", {0x00401234, 0x00405678}};
  EXPECT_EQ(ShowReport(p, Flavour::Lite, f, {"waveview-lite.exe", 0x00400000}), 1);
  EXPECT_EQ(p.Calls(), (std::vector<std::string>{
                           "MessageBoxA(null, \"Exception EInOutError im Modul waveview-lite.exe bei "
                           "00001234.\nDatei nicht gefunden.\", \"Anwendungsfehler\", 0x00002010)"}));
}

// Each raiser notes its own return address: the frame after the failure
// address must be exactly that, so the failure address lies in the raiser
// (its throw may sit in a cold section far from its entry).
std::uintptr_t raiserReturn = 0;

// Must not be inlined: __builtin_return_address(0) would then yield the return address of the
// enclosing function, and the comparison with the recorded frame would fail.
__attribute__((noinline)) void RaiseNotFound() {
  raiserReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw wave::IoError(2);
}

__attribute__((noinline)) void RaiseFormatError() {
  raiserReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw wave::FormatError("bad");
}

__attribute__((noinline)) void RaiseStreamError() {
  raiserReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw wave::StreamError(wave::StreamError::Kind::Read);
}

// E selects the catch clause, so an exception of another type leaves this function and fails the
// calling test.
template <typename E>
void ExpectFramesFrom(void (*raise)()) {
  try {
    raise();
    FAIL() << "no throw";
  } catch (const E& e) {
    const auto frames = e.Frames();
    // An ASSERT, because the lines below index the frames. Three are required: the failure
    // address, the return address of the raiser, and at least one caller above it.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[1], raiserReturn) << std::hex << frames[0] << " " << frames[1];
    // Rules out a trace that merely lists the return address twice.
    EXPECT_NE(frames[0], frames[1]);
  }
}

TEST(ErrorFrames, RecordedWhereTheErrorIsRaised) {
  ExpectFramesFrom<wave::IoError>(&RaiseNotFound);
  ExpectFramesFrom<wave::FormatError>(&RaiseFormatError);
  ExpectFramesFrom<wave::StreamError>(&RaiseStreamError);
}


// The fallback supplies no frames, so every address in the report must come from the frames that
// the IoError recorded itself.
TEST(ReportProgram, MissingFileEndsInEachFlavoursReport) {
  const DecodeStep notFound = [](wave::PixelBuffer&, wave::WaveHeader&) {
    throw wave::IoError(wave::io::kFileNotFound);
  };
  const auto noFrames = [] { return std::vector<std::uintptr_t>{}; };

  HeadlessPlatform full;
  EXPECT_EQ(RunProgram(full, Flavour::Full, notFound, {"waveview", 0}, noFrames), 217);
  ASSERT_EQ(full.Calls().size(), 1u);
  // A pattern is used because real code addresses vary between builds and runs. The group captures
  // the heading's address, and the frame list must have at least one line.
  const std::regex fullBox(
      "MessageBoxA\\(null, \"An unhandled exception occurred at 0x([0-9A-F]{8,16}) :\n"
      "File not found\n(  0x[0-9A-F]{8,16}\n)+\n\", \"Error\", 0x00000000\\)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(full.Calls()[0], m, fullBox)) << full.Calls()[0];
  // This search can match only in the frame list: the heading has a single space before its
  // address and " :" after it.
  EXPECT_NE(full.Calls()[0].find("  0x" + m[1].str() + "\n"), std::string::npos)
      << "the first frame line is the failure address";

  HeadlessPlatform lite;
  EXPECT_EQ(RunProgram(lite, Flavour::Lite, notFound, {"waveview-lite", 0}, noFrames), 1);
  ASSERT_EQ(lite.Calls().size(), 1u);
  const std::regex liteBox(
      "MessageBoxA\\(null, \"Exception EInOutError im Modul waveview-lite bei [0-9A-F]{8,16}\\.\n"
      "Datei nicht gefunden\\.\", \"Anwendungsfehler\", 0x00002010\\)");
  EXPECT_TRUE(std::regex_match(lite.Calls()[0], liteBox)) << lite.Calls()[0];
}

// std::bad_alloc records no frames, so RunProgram has to use those of the callback. Only the first
// one counts here: 0x1234 minus the base 0x1000 gives 00000234, and 0x5678 does not show up.
TEST(ReportProgram, ExceptionsWithoutFramesTakeTheFallback) {
  const DecodeStep outOfMemory = [](wave::PixelBuffer&, wave::WaveHeader&) {
    throw std::bad_alloc();
  };
  HeadlessPlatform p;
  EXPECT_EQ(RunProgram(p, Flavour::Lite, outOfMemory, {"waveview-lite", 0x1000},
                       [] { return std::vector<std::uintptr_t>{0x1234, 0x5678}; }),
            1);
  EXPECT_EQ(p.Calls().at(0),
            "MessageBoxA(null, \"Exception EOutOfMemory im Modul waveview-lite bei 00000234.\n"
            "Speicher reicht nicht aus.\", \"Anwendungsfehler\", 0x00002010)");
}

TEST(ReportProgram, ClosingNormallyShowsNoReport) {
  HeadlessPlatform p;
  // The close message is queued before RunProgram starts, because that call returns only once the
  // program has ended.
  p.Script({HeadlessPlatform::Post(platform::kWmClose)});
  // Header and buffer have to agree: one grey pixel is 1 x 1 and exactly one byte.
  const DecodeStep grey = [](wave::PixelBuffer& pixels, wave::WaveHeader& header) {
    header.width = 1;
    header.height = 1;
    header.pixelType = wave::kPixelTypeGrey;
    pixels = {7};
  };
  // A normal close returns 0, and IndexOf gives -1 when no such call was recorded.
  EXPECT_EQ(RunProgram(p, Flavour::Full, grey, {"waveview", 0}, [] { return std::vector<std::uintptr_t>{}; }), 0);
  EXPECT_EQ(p.IndexOf("MessageBoxA"), -1);
}

}  // namespace
}  // namespace viewer
