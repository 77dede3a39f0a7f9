// Shares of the search's work spread over threads. Which thread runs a
// share never changes what the share computes, so the file is the same for
// every thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "rate/threads.hpp"

#if WAVE_RATE_THREADS
#include <atomic>
#include <mutex>
#include <thread>
#endif

namespace wave::rate {

// The cores this process may run on (its affinity mask where the system
// has one), at least 1.
unsigned UsableCores();

// Runs work(i, worker) for every i in [0, count) on up to `threads`
// threads, the caller's among them, and returns when all are done; worker
// (0 .. threads - 1) tells the threads apart, for working memory of their
// own. The first exception
// a share throws stops the shares not yet begun and is rethrown here.
template <typename Work>
void ForEachShare(std::size_t count, unsigned threads, Work&& work) {
#if WAVE_RATE_THREADS
  const std::size_t helpers = std::min<std::size_t>(threads, count);
  if (helpers > 1) {
    std::atomic<std::size_t> next{0};
    std::mutex failed;
    std::exception_ptr failure;
    const auto run = [&](std::size_t worker) {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        try {
          work(i, worker);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failed);
          if (!failure) failure = std::current_exception();
          next.store(count);
        }
      }
    };
    std::vector<std::thread> others;
    others.reserve(helpers - 1);
    try {
      for (std::size_t t = 1; t < helpers; ++t) others.emplace_back(run, t);
    } catch (...) {
      next.store(count);
      for (std::thread& t : others) t.join();
      throw;
    }
    run(0);
    for (std::thread& t : others) t.join();
    if (failure) std::rethrow_exception(failure);
    return;
  }
#else
  (void)threads;
#endif
  for (std::size_t i = 0; i < count; ++i) work(i, std::size_t{0});
}

}  // namespace wave::rate
