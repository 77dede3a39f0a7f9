// The progress bar of long encodes on a terminal's stderr.
#pragma once

#include <chrono>
#include <ostream>

namespace zeq {

// Draws "zeq: encoding [#####     ]  45%" on one line of `err`, once the
// work has taken about a second, and clears that line when done. Shown only
// when `enabled` (the caller's --quiet and whether err is a terminal).
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The share done, 0..1.
  void Show(double done);

 private:
  std::ostream& err_;
  bool enabled_;
  bool drawn_ = false;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

// True when file descriptor 2 is a terminal.
bool StderrIsTerminal();

}  // namespace zeq
