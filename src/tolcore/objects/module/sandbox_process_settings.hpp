// Settings of the process that a module's top level makes and that a save's run of the module's
// new text makes again: the `random` module's sequence (`random.seed(1)`) and numpy's global one
// (`numpy.random.seed(1)`, where numpy is loaded), the recursion limit,
// the limit of digits in integer conversions, whether bytecode is written, the sockets' default
// timeout, the level below which logging is disabled (`logging.disable`), the stack size of new
// threads, the file mode creation mask, the process environment and the time zone read from it,
// the import path (`sys.path.insert(0, ...)`, which would hold the entry once more at each save),
// the real-time timer (`signal.alarm(5)`, which a save would set going again), the working
// folder, the locale, the main thread's decimal context (sandbox_context.hpp), the switch
// interval (`sys.setswitchinterval`, as the program has it beneath the engine's spans), the
// collector's thresholds (`gc.set_threshold`), the tracing of memory blocks (`tracemalloc.start()`,
// which a save would start again after the program stopped it) and whether faulthandler dumps the
// tracebacks at a fatal error (`faulthandler.enable()`), and the hooks through which the
// interpreter and the library report to the program (`sys.excepthook`, `sys.unraisablehook`,
// `sys.displayhook`, `sys.breakpointhook`, `threading.excepthook`, `warnings.showwarning` and
// `formatwarning`: a save that renames the hook function and is refused leaves the program's
// hook, not the refused run's). A fresh run
// sets them once, as it starts: a save whose run sets them again would take the program's random
// numbers back to the start of their sequence at each save (a module that seeds as it is
// imported, edited in an unrelated function) and undo what the program's own code set later
// (`sys.setrecursionlimit(3000)` in `main()`).
//
// What cannot be read or set back is held instead: the run's calls of faulthandler's timer
// (`faulthandler.dump_traceback_later(60, exit=True)`, `cancel_dump_traceback_later`) and of
// the collector's `gc.freeze()` and `gc.unfreeze()` are answered for the scope (on the thread
// that opened it; the program's threads call them as ever) and made once the run has ended
// where a statement that the save added or changed names one of the group or imports a module,
// as for the settings; otherwise the program's timer runs on from where it was, where each save
// would start its time again, and the run's objects are not frozen, never to be collected.
//
// ProcessSettings holds them for one save; ProcessSettingsKept, the scope of the run, reads them
// as the run begins (for the modules that are loaded) and, as soon as the run has ended, sets
// back a setting that the run changed, unless a top-level statement that the save added or
// changed names one of the functions or attributes that set it (`seed`, `setstate`,
// `setrecursionlimit`, ...) or imports a module: that statement runs as it would in a fresh run,
// and the program takes its setting. A run that fails, and a rollback, set back what the run
// changed.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class ProcessSettings {
public:
    ProcessSettings() = default;
    // For a save of `old_text` as `new_text`.
    ProcessSettings(py::object old_text, py::object new_text);

    // The settings as they are now. Raises what reading one raises.
    void read();

    // After a run that ended: sets back what it changed of the settings that no top-level
    // statement of the new text outside the old one sets. Raises what reading the texts or a
    // setting raises.
    void keep_program_settings();

    // Sets back what the run changed (after keep_program_settings: what it left to the run).
    // Never raises.
    void put_back() noexcept;

    // The save's texts (none for a default-made table).
    const py::object& old_text() const { return old_text_; }
    const py::object& new_text() const { return new_text_; }

private:
    py::object old_text_, new_text_;
    struct Read {
        std::size_t kind = 0;  // the setting's place in the table of settings
        py::object value;      // as it was before the run
    };
    std::vector<Read> before_;
    std::vector<Read> left_to_run_;  // what the run changed by a statement that sets it
    bool settled_ = false;           // keep_program_settings ran
    // The run's held calls, (group, function, arguments, keywords), and what answers them for
    // the scope, (module, name, function, the answers' shared flag).
    py::list held_calls_, answered_;

    void hold_calls();
    void stop_holding_calls() noexcept;
};

// The scope of a save's run: reads the settings as it opens; as it closes, keeps the program's
// settings after a run that ended, or sets back what a failed run changed.
class ProcessSettingsKept {
public:
    explicit ProcessSettingsKept(ProcessSettings* settings);  // null: does nothing
    ~ProcessSettingsKept();
    ProcessSettingsKept(const ProcessSettingsKept&) = delete;
    ProcessSettingsKept& operator=(const ProcessSettingsKept&) = delete;

private:
    ProcessSettings* settings_;
    int unwinding_;  // the exceptions in flight as the scope opened
};

}  // namespace tolcore::objects
