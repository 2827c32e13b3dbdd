// The context (of `contextvars`) that a save's new text runs in. A fresh run runs a module's top
// level on the program's main thread, in its context: `decimal.getcontext().prec = 10` sets the
// precision that the main thread computes with, and `sentry_sdk.init(...)` binds its client to
// the hub that the main thread's context holds. The save's run is on the engine's thread, whose
// context holds none of those values, so such a statement would change what only that thread
// sees. For the scope, the thread runs in a copy of the main thread's context: the values it
// reads are the main thread's objects (a change made in them is seen there), while a variable
// that the run sets (`REQUEST.set(...)`) stays in the copy, as the main thread's own run keeps
// it where its later code reads it. Nothing is done on the main thread, or while the main
// thread has no context yet.
//
// The decimal module keeps the current arithmetic context in such a variable, and
// `decimal.setcontext(decimal.Context(prec=50))` sets it: in the copy, it would reach no thread
// of the program. When the run ends without a failure with a decimal context of its own in the
// copy (one set, or made by a first `getcontext()`), the main thread's context object takes its
// settings (precision, rounding, exponent limits, capitals, clamp, traps and flags), so that the
// main thread computes as a fresh run's top level leaves it.
//
// A variable that the run made itself and set (`REQUEST = ContextVar("request")` then
// `REQUEST.set(...)`, made anew because the save edited one of them) holds its value only in the
// copy, where no thread of the program reads it. Such values, of variables that the main thread's
// context does not hold and the live module does not bind (the program's), are noted as the run
// ends without a failure (ContextValuesOfRun); once the module's actions are applied, those of the
// variables that the live module binds are set in the main thread's context, as a fresh run's top
// level leaves them there (give_main_thread_values). The values that the program's threads and
// tasks set in the variable the save replaced stay with it. A main thread that has no decimal
// context yet makes its own default one at its first use. Whether the program keeps those
// settings at a save that only runs such a statement again is the settings' own rule
// (sandbox_process_settings.hpp), which reads them through main_thread_decimal_settings.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// (variable, value) pairs.
using ContextValuesOfRun = py::list;

class MainThreadContext {
public:
    // `values`: receives the values of the variables that the run set and the main thread's
    // context does not hold, as the run ends without a failure, but for the variables that
    // `program_namespace` (the live module's namespace, or None) binds: the program's own, whose
    // values in the main thread are the program's.
    MainThreadContext(ContextValuesOfRun& values, py::object program_namespace);
    ~MainThreadContext();
    MainThreadContext(const MainThreadContext&) = delete;
    MainThreadContext& operator=(const MainThreadContext&) = delete;

private:
    py::object main_;     // the main thread's context that was copied, or null
    py::object entered_;  // the copy that the thread runs in, or null
    int unwinding_ = 0;   // the exceptions in flight as the scope opened
    ContextValuesOfRun& values_;
    py::object program_namespace_;
};

// Sets in the main thread's context the noted values of the variables that `live_namespace`
// binds and that context does not hold yet. Raises what setting them raises.
void give_main_thread_values(const ContextValuesOfRun& values, py::handle live_namespace);

// The settings of the decimal context that the main thread computes with, but for its flags
// (which its computations raise), as a tuple that set_main_thread_decimal_settings takes; None
// when the decimal module is not loaded, the main thread has no decimal context yet, or this is
// the main thread.
py::object main_thread_decimal_settings();

// Gives the main thread's decimal context the settings that main_thread_decimal_settings read;
// nothing where it has none, or for None.
void set_main_thread_decimal_settings(py::handle settings);

}  // namespace tolcore::objects
