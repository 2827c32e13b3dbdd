// The process-wide signal dispatcher of `utils.common`: several components react to one signal,
// in priority order, through Python-level handlers.
//
// `install` remembers the handler it replaces. After the registered handlers, a previous Python
// handler is called, a previous default handler is restored and the signal raised again (so the
// signal still ends the process), and an ignored signal stays ignored. SIGSEGV, SIGBUS, SIGILL
// and SIGFPE keep their defaults: a Python-level handler there cannot run.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// Adds SignalDispatcher.
void add_signal_dispatcher(py::module_& m);

// Makes the SignalHandler dataclass for `m` (the caller binds it: `utils.common` makes it on
// first use).
py::object make_signal_handler_class(py::module_& m);

// SIGSEGV, SIGBUS, SIGILL and SIGFPE: signals whose handling stays at the default, because a
// Python-level handler for them cannot run.
bool keeps_default_action(py::handle signum);

// SignalDispatcher.register(SignalHandler(callback=..., signals=..., priority=...)).
void register_signal_handler(py::object callback, py::object signals, int priority);

// While the program runs, SIGINT is the interpreter's own handler when the dispatcher took it
// over from that one: what checks for it finds it as under python3 (asyncio.run then makes the
// first Ctrl-C a cancel of its main task). Called on the main thread before the program's code.
void hand_sigint_to_interpreter();

// The dispatcher takes SIGINT back for the process's end, where it was handed over and the
// program left the interpreter's handler there, so that a Ctrl-C does not cut the exit short.
// Off the main thread, SIGINT stays as it is.
void take_sigint_back();

}  // namespace tolcore::utils
