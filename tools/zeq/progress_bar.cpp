/*
 * Draws a one-line progress bar that rewrites itself in place and is erased on destruction. Show
 * can be called often: it writes nothing while disabled, during the first second, or until the
 * whole percentage changes.
 */
#include "zeq/progress_bar.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace zeq {

namespace {

constexpr int kWidth = 30;
constexpr auto kQuietSpell = std::chrono::milliseconds(1000);

}  // namespace

ProgressBar::ProgressBar(std::ostream& err, bool enabled)
    : err_(err), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  if (drawn_) err_ << "\r\033[K" << std::flush;
}

void ProgressBar::Show(double done) {
  if (!enabled_) return;
  // Once drawn, the bar no longer depends on the clock; a run that ends within the quiet spell
  // leaves no trace.
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < kQuietSpell) return;
  const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  // Integer division rounds down: 45 percent fills 13 of 30 cells, and the bar is full at 100
  // alone.
  const int filled = percent * kWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
  const std::string figure = std::to_string(percent);
  // The clamp above keeps the figure to three digits at most, so the padding count cannot go below
  // zero.
  err_ << "\rzeq: encoding [" << bar << "] " << std::string(3 - figure.size(), ' ') << figure
       << '%' << std::flush;
  drawn_ = true;
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

}  // namespace zeq
