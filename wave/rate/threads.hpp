// Whether the C++ runtime has threads. MinGW's win32 thread model (the
// default of Debian's cross compiler) has neither std::thread nor
// std::mutex; there the search runs every share of its work on the
// caller's thread, for the same file.
#pragma once

#include <cstddef>  // defines __GLIBCXX__ where libstdc++ is the runtime

#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define WAVE_RATE_THREADS 1
#else
#define WAVE_RATE_THREADS 0
#endif
