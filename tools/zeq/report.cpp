// The one place where a failure becomes a message and an exit status.
#include <cerrno>
#include <new>
#include <string>

#include "imageio/image.hpp"
#include "wave/errors.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

namespace {

// The English texts of the codec's I/O errors, for image files too.
std::string FileErrorText(const imageio::FileError& e) {
  // A host error number decides before the operation does. Only when it is 0 does a failed read
  // become kReadPastEnd and a failed write kDiskFull.
  int code = 0;
  if (e.hostError() == ENOSPC || e.hostError() == EDQUOT)
    code = wave::io::kDiskFull;  // the codec's "Disk Full", not a bare host number
  else if (e.hostError() != 0)
    code = wave::IoCodeFromHostError(e.hostError());
  else if (e.op() == imageio::FileError::Op::Read)
    code = wave::io::kReadPastEnd;
  else if (e.op() == imageio::FileError::Op::Write)
    code = wave::io::kDiskFull;
  else
    code = 31;  // a general failure without a host error number
  return wave::IoErrorMessage(code, wave::Flavour::Full);
}

// An empty subject drops its colon too, leaving "zeq: message".
void Say(std::ostream& err, const std::string& subject, const std::string& message) {
  err << "zeq: ";
  if (!subject.empty()) err << subject << ": ";
  err << message << '\n';
}

}  // namespace

void WarnOfShortStreams(const std::string& file, const wave::CodeCoverage& coverage,
                        std::ostream& err) {
  // The first index is whether there are exactly three channels, so a single channel reads "grey"
  // and channel 1 of three reads "U".
  static constexpr const char* kNames[2][3] = {{"grey", "", ""}, {"Y", "U", "V"}};
  for (int c = 0; c < coverage.channels; ++c) {
    const std::uint64_t covered = coverage.covered[static_cast<std::size_t>(c)];
    if (covered >= coverage.codesPerChannel) continue;
    Say(err, file,
        "warning: premature end of the streams of channel " + std::to_string(c) + " (" +
            kNames[coverage.channels == 3][c] + "): they cover " + std::to_string(covered) +
            " of " + std::to_string(coverage.codesPerChannel) +
            " codes; the rest decode as zero");
  }
}

int ReportFailure(const Report& report, std::ostream& err) {
  try {
    // Rethrows the exception the caller is handling so that the clauses below can sort it by type.
    // With no exception in flight this would end the program through std::terminate. Derived types
    // must stand before their bases: UsageError is also a std::exception, and placed after that
    // clause it would lose its hint and status 2.
    throw;
  } catch (const UsageError& e) {
    Say(err, "", e.what());
    // For the command "encode" this reads "Run 'zeq encode --help' for usage."; without a command
    // it names plain zeq.
    err << "Run 'zeq" << (report.command.empty() ? "" : " " + report.command)
        << " --help' for usage.\n";
    return 2;
  } catch (const imageio::FileError& e) {
    // The exception carries its own path, which is used in place of report.subject.
    Say(err, e.path(), FileErrorText(e));
  } catch (const wave::OutOfMemoryError& e) {
    // A refusal over the pixel count keeps its own text, with the option hint added for decode
    // alone; other limits are worded as running out of memory.
    if (e.limit() == wave::OutOfMemoryError::Limit::Pixels)
      Say(err, report.subject,
          std::string(e.what()) +
              (report.command == "decode" ? "; --max-pixels N raises the limit" : ""));
    else
      Say(err, report.subject, std::string("Out of memory (") + e.what() + ")");
  } catch (const wave::Error& e) {
    Say(err, report.subject, e.what());
  } catch (const std::bad_alloc&) {
    Say(err, report.subject, "Out of memory");
  } catch (const std::exception& e) {
    // ToolError has no clause of its own and ends here, with status 1.
    Say(err, report.subject, e.what());
  } catch (...) {
    Say(err, report.subject, "unknown failure");
  }
  return 1;
}

}  // namespace zeq
