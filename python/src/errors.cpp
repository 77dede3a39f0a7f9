/*
 * Turns a caught C++ exception into a Python one. Describe rethrows it to sort it by type, and
 * RaiseFailure passes the result to zeq._errors, sets the exception object it gets back as the
 * current error and throws error_already_set, with which pybind11 returns to the interpreter.
 */
#include "errors.hpp"

#include <new>
#include <stdexcept>

#include "wave/encode.hpp"
#include "wave/errors.hpp"

namespace py = pybind11;

namespace zeq_python {

namespace {

// What zeq._errors.from_library needs to choose the class: a kind, the
// library's I/O code (0 when there is none) and the message.
struct Failure {
  const char* kind;
  int code;
  std::string message;
};

// The first matching handler wins, so the specific types must stay above wave::Error, and
// std::exception below the standard types named before it.
Failure Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const wave::IoError& e) {
    return {"io", e.code(), e.what()};
  } catch (const wave::OutOfMemoryError& e) {
    return {"memory", 0, e.what()};
  } catch (const wave::TargetError& e) {
    return {"target", 0, e.what()};
  } catch (const wave::Error& e) {
    return {"data", 0, e.what()};  // StreamError, FormatError
  } catch (const std::invalid_argument& e) {
    return {"argument", 0, e.what()};
  } catch (const std::bad_alloc&) {
    return {"memory", 0, "Out of memory"};
  } catch (const std::exception& e) {
    return {"other", 0, e.what()};
  } catch (...) {
    return {"other", 0, "unknown failure"};
  }
}

}  // namespace

void RaiseFailure(std::exception_ptr failure, const std::string* fileName) {
  const Failure described = Describe(failure);
  py::object file = py::none();
  // Passed as bytes because a file name need not be valid UTF-8.
  if (fileName) file = py::bytes(*fileName);
  py::object exception = py::module_::import("zeq._errors")
                             .attr("from_library")(described.kind, described.code,
                                                   described.message, file);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

}  // namespace zeq_python
