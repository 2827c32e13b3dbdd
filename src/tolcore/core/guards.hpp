// The error guards: the engine's policy on failures, as C++ scopes and as the Python scopes of
// tolvane.tolcore.core.errors (`internal_guard`, `user_code_guard`, `user_hook_guard`,
// `report_internal`).
//
// - internal_guard(critical, on_error) around the engine's own work: an Exception-family failure
//   runs `on_error`, is reported (crash report, "Tolcore Error" or "Critical tolcore Error" with
//   its traceback, notice) and comes out as InternalError(exception); critical work ends the
//   process with exit code 1 instead.
// - user_code_guard around user code: engine exceptions pass unchanged; any other Exception is
//   logged as "User Error", printed for the user and comes out as UserError(exception).
//   reload_code_guard does the same for the code a reload runs, SystemExit and
//   KeyboardInterrupt included: new code must not end the program from the reload thread; its
//   traceback goes to the thread's ReloadFailureHold when one lives.
// - user_hook_guard(critical) around one user hook: user_code_guard, then a UserError shows the
//   hook notice and is dropped (the caller goes on) or, when critical, ends the process.
//   reload_hook_guard does the same for a hook that runs on the reload thread, where its
//   SystemExit or KeyboardInterrupt cannot end the program: ending that thread would drop the
//   reload and its changes unseen, so they are the hook's failure there too.
// Exceptions outside the Exception family (UserError, KeyboardInterrupt, SystemExit) pass every
// guard unchanged. A guard entered from C++ makes the failure the exception being handled while
// it acts, so the records, the printed tracebacks and the implicit context of the replacing
// exception are those of the failure, as they are for a Python `with` block.
//
//   core::internal_guard([&] { start_services(); }, core::critical());
//   bool ran = core::user_hook_guard([&] { config.attr("on_start")(argv); }, false);
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "tolcore/pyutil/recursion_room.hpp"

namespace tolcore::core {

namespace py = pybind11;

struct InternalGuard {
    bool critical = false;
    py::object on_error;  // called without arguments before the report; may be null or None
};

// The arguments of a critical guard, with `on_error` when given.
inline InternalGuard critical(py::object on_error = py::object()) {
    return {true, std::move(on_error)};
}

// What follows an internal failure, which its notice tells: the program keeps running (the
// change was not applied), it restarts (a full reload comes next) or the process ends.
enum class Aftermath { keeps_running, restarts, ends };

// Reports an internal failure that is being handled (see the top); returns unless the process
// ends (`critical`). A UserError is raised again unchanged instead, unreported. The notice says
// that a report was sent only when the crash report did leave.
void report_internal(py::handle exception, Aftermath after);
void report_internal(py::handle exception, bool critical = false);

// ---- C++ scopes

// What a guard does with a failure: let it pass unchanged, or drop it. A guard that replaces
// the failure throws the replacement.
enum class Outcome { pass, drop };

// While a ReloadFailureHold lives on this thread, the failures of the code a reload runs are
// handed to it as their traceback text instead of being printed: the reload of a file saved
// with others holds them until its merge pass ends, and drops those of a file that a later
// reload of the pass applied (its failure came from a file of the pass not applied yet).
class ReloadFailureHold {
public:
    explicit ReloadFailureHold(std::function<void(py::str)> take);
    ~ReloadFailureHold();
    ReloadFailureHold(const ReloadFailureHold&) = delete;
    ReloadFailureHold& operator=(const ReloadFailureHold&) = delete;

    // Gives `text` to this thread's innermost hold; false when there is none.
    static bool take(py::str text);

private:
    std::function<void(py::str)> take_;
    ReloadFailureHold* outer_;
};

Outcome on_internal_failure(py::handle exception, const InternalGuard& guard);
Outcome on_user_code_failure(py::handle exception);
// The same for the code that a reload runs (a module's new text, a definition, a class body):
// SystemExit, KeyboardInterrupt and the other exceptions outside the Exception family are that
// code's failure too, except the engine's own (UserError, ReloadSuperseded), which pass.
Outcome on_reload_code_failure(py::handle exception);
Outcome on_user_hook_failure(py::handle exception, bool critical);
// A hook's SystemExit or KeyboardInterrupt on the reload thread: logged, shown and replaced by
// UserError(exception); any other exception passes.
Outcome on_hook_exit_on_reload_thread(py::handle exception);

// Inside a catch (...): applies a guard's policy to the current C++ exception, as the Python
// exception it stands for. Throws (the failure unchanged or its replacement) unless the policy
// drops it.
void apply_guard(const std::function<Outcome(py::handle)>& policy);

template <class F>
void internal_guard(F&& block, const InternalGuard& guard = {}) {
    try {
        block();
    } catch (...) {
        apply_guard([&](py::handle e) { return on_internal_failure(e, guard); });
    }
}

template <class F>
void user_code_guard(F&& block) {
    try {
        block();
    } catch (...) {
        apply_guard(&on_user_code_failure);
    }
}

template <class F>
void reload_code_guard(F&& block) {
    try {
        block();
    } catch (...) {
        apply_guard(&on_reload_code_failure);
    }
}

// True when the block completed; false when its failure was dropped.
template <class F>
bool user_hook_guard(F&& block, bool critical) {
    try {
        // The hook is the program's code: the program's recursion limit holds in it.
        pyutil::ProgramLimit limit;
        block();
        return true;
    } catch (...) {
        apply_guard([&](py::handle e) { return on_user_hook_failure(e, critical); });
        return false;
    }
}

// A hook that is not critical, called on the reload thread: user_hook_guard(false), where the
// hook's SystemExit and KeyboardInterrupt are its failure too.
template <class F>
bool reload_hook_guard(F&& block) {
    return user_hook_guard(
        [&] {
            try {
                block();
            } catch (...) {
                apply_guard(&on_hook_exit_on_reload_thread);
            }
        },
        false);
}

// Adds the Python scopes and report_internal to the errors module.
void add_guards(py::module_& m);

}  // namespace tolcore::core
