// The library's failures as Python exceptions, and running its work with
// the interpreter's lock released.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

namespace zeq_python {

// Sets the Python exception for a failure of the library (or of the
// module's own C++ code) and throws pybind11::error_already_set. The
// exception classes and their choice live in zeq._errors; `fileName` is the
// file the call worked on, or null when it worked on bytes. Call with the
// interpreter's lock held.
[[noreturn]] void RaiseFailure(std::exception_ptr failure, const std::string* fileName);

// Runs work() with the interpreter's lock released, so that other Python
// threads run meanwhile; what it throws is raised as a Python exception once
// the lock is back. work() must not touch Python objects.
template <typename Work>
void RunWithoutLock(Work&& work, const std::string* fileName = nullptr) {
  std::exception_ptr failure;
  {
    pybind11::gil_scoped_release release;
    try {
      std::forward<Work>(work)();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) RaiseFailure(failure, fileName);
}

}  // namespace zeq_python
