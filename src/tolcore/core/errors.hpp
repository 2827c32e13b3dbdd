// The engine's exception kinds (tolvane.tolcore.core.errors), made once as real Python exception
// classes, and the printing of a failure of the user's code.
//
//   EngineException(Exception)        the engine's expected failures; never raised itself
//   ReloadFailure(EngineException)    `info`: the reason dictionary of a change that cannot be
//                                     applied in place ("reason" and the keys it names);
//                                     `subject`, where set: the dotted name, in the clear, of
//                                     what it refused, for the notice the user sees (records
//                                     carry the info's anonymised names only)
//   InternalError(Exception)          `exception`: the internal failure that was reported
//   UserError(BaseException)          `exception`: the failure of the user's code; passes every
//                                     handler of the Exception family
//   ReportedError(Exception)          `message`: a text for the user
//   ReturnFromModule(Exception)       leaves a restarted module body
//   ReloadSuperseded(BaseException)   interrupts the new code of a file saved again meanwhile
//
// The record kinds take their one field by position or by name and show it in their
// representation; their text is the interpreter's default, made from the positional arguments.
// The error guards of the same Python module are in guards.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::core {

namespace py = pybind11;

// tolvane.tolcore.core.errors, with the guards.
py::module_ errors_module();

// The exception classes that C++ raises or tells apart, read from the module.
py::object engine_exception_class();
py::object reload_failure_class();
py::object internal_error_class();
py::object user_error_class();
py::object reload_superseded_class();

// Raises ReloadFailure(info), with its `subject` when that is not None: the one way C++ raises
// it.
[[noreturn]] void raise_reload_failure(py::dict info, py::object subject = py::none());

// Whether an exception object (or class) is of one of the kinds.
bool is_user_error(py::handle exception);
bool is_engine_exception(py::handle exception);
bool is_reload_superseded(py::handle exception);

// Runs `hook`, code of the user's that runs while one of the engine's exceptions is being handled
// (a refusal, a failed reload, the engine's wrapper of a failure of the program's code): a failure
// of its own leaves with its chain of contexts ended before that exception, so that it shows as
// the user's own error.
void run_beside_engine_exception(const std::function<void()>& hook);

// The traceback text without the engine's own frames and the import machinery's frozen frames.
py::str clean_traceback(py::handle text);

// Shows a failure of the user's code: its traceback in red on the real standard error, with the
// user's frames and their caret lines, without the engine's frames and the interpreter's frozen
// ones; causes, contexts and the members of exception groups included, then cleaned as text.
void print_user_exception(py::handle exception);
// The text that print_user_exception shows.
py::str user_exception_text(py::handle exception);

}  // namespace tolcore::core
