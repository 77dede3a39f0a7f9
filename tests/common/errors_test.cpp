/*
 * Pins the wording and the codes of the library's errors: the two texts of each listed I/O code,
 * what the exception classes report, and, outside Windows, how errno values map onto the codes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "wave/errors.hpp"

namespace wave {
namespace {

TEST(IoErrorMessages, BothWordingsOfEveryCode) {
  struct Case { int code; const char* english; const char* german; };
  // The Full text may show another number than the code, as 19 gives 150, and pads to three
  // digits, as 18 gives 018; the Lite fallback prints the code itself. The split literal in case 4
  // keeps the letters "ff" out of the hex escape before them.
  const Case cases[] = {
      {2, "File not found", "Datei nicht gefunden"},
      {3, "Invalid filename", "Ung\xC3\xBCltiger Dateiname"},
      {4, "Too many open files", "Zu viele Dateien ge\xC3\xB6" "ffnet"},
      {5, "Access denied", "Dateizugriff verweigert"},
      {6, "Invalid file handle", "I/O-Fehler 6"},
      {32, "Access denied", "I/O-Fehler 32"},
      {100, "Read past end of file", "Lesen nach Dateiende (EOF)"},
      {101, "Disk Full", "Kapazit\xC3\xA4t der Diskette/Festplatte ersch\xC3\xB6pft"},
      {19, "Unknown Run-Time error : 150", "I/O-Fehler 19"},
      {31, "Unknown Run-Time error : 162", "I/O-Fehler 31"},
      {18, "Unknown Run-Time error : 018", "I/O-Fehler 18"},
      {112, "Unknown Run-Time error : 112", "I/O-Fehler 112"},
      {1, "Unknown Run-Time error : 001", "I/O-Fehler 1"},
  };
  for (const Case& c : cases) {
    // The streamed code names the failing case, since all cases share these two lines.
    EXPECT_EQ(IoErrorMessage(c.code, Flavour::Full), c.english) << c.code;
    EXPECT_EQ(IoErrorMessage(c.code, Flavour::Lite), c.german) << c.code;
  }
}

TEST(IoErrorMessages, ErrorsCarryCodeAndText) {
  // Built from a code alone, the error carries the Full wording.
  const IoError e(100);
  EXPECT_EQ(e.code(), 100);
  EXPECT_STREQ(e.what(), "Read past end of file");
  EXPECT_STREQ(e.ClassName(), "EInOutError");
  EXPECT_STREQ(StreamError(StreamError::Kind::Read).what(), "Stream-Read-Error");
  EXPECT_STREQ(StreamError(StreamError::Kind::Write).what(), "Stream-Write-Error");
}

#if !defined(_WIN32)
// The mapping is many to one: ENOTDIR and ENAMETOOLONG share 3, EACCES and EISDIR share 5.
TEST(IoErrorMessages, HostErrorsMapOntoTheCodes) {
  EXPECT_EQ(IoCodeFromHostError(ENOENT), 2);
  EXPECT_EQ(IoCodeFromHostError(ENOTDIR), 3);
  EXPECT_EQ(IoCodeFromHostError(ENAMETOOLONG), 3);
  EXPECT_EQ(IoCodeFromHostError(EMFILE), 4);
  EXPECT_EQ(IoCodeFromHostError(EACCES), 5);
  EXPECT_EQ(IoCodeFromHostError(EISDIR), 5);
  EXPECT_EQ(IoCodeFromHostError(EBADF), 6);
  // No host error may pass for a short read or write.
  EXPECT_NE(IoCodeFromHostError(EIO), 100);
  // Nor may a device error be reported as denied access.
  EXPECT_NE(IoCodeFromHostError(EIO), 5);
}
#endif

}  // namespace
}  // namespace wave
