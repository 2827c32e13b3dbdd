#include "tolcore/cli/supervisor.hpp"

#if defined(__linux__)
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "tolcore/cli/terminal_modes.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/signals.hpp"

namespace tolcore::cli {

namespace {

constexpr int kRestartCode = 3;
constexpr double kRestartPause = 0.5;

// Each signal reaches the current child; one that can no longer be sent is dropped. SIGINT is
// not passed on: Ctrl-C reaches the child from the terminal as it reaches every process of the
// foreground group, and a second one from here would interrupt the clean-up the first one
// started. The supervisor waits on for the child's end meanwhile, as a shell's system() does.
void forward_signals_to(py::object child) {
    py::object forward = py::cpp_function(
        [child](py::object signum, py::object) {
            try {
                child.attr("send_signal")(signum);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
            }
        },
        py::name("forward_signal"), py::arg("signum"), py::arg("frame"));
    // A Python-level handler, not SIG_IGN: an ignored SIGINT would be inherited by the next
    // child, which could then never be interrupted.
    py::object keep_waiting =
        py::cpp_function([](py::object, py::object) {}, py::name("wait_for_child"),
                         py::arg("signum"), py::arg("frame"));
    py::object signal = pyutil::import_module("signal");
    py::object sigint = signal.attr("SIGINT");
    // A SIGINT ignored since the supervisor's start stays so, and each child inherits it
    // ignored, as python3 leaves it for the program it runs.
    const bool sigint_ignored =
        py::object(signal.attr("getsignal")(sigint)).equal(signal.attr("SIG_IGN"));
    for (auto signum : utils::platform_module().attr("HANDLED_SIGNALS")) {
        if (utils::keeps_default_action(signum)) continue;
        if (signum.equal(sigint) && sigint_ignored) continue;
        signal.attr("signal")(signum, signum.equal(sigint) ? keep_waiting : forward);
    }
}

void wait_for(py::handle child) {
    for (;;) {
        try {
            child.attr("communicate")();
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyboardInterrupt)) throw;
        }
    }
}

void announce_restart() {
    py::object stream = pyutil::import_module("sys").attr("__stderr__");
    if (stream.is_none()) return;
    py::str line("Restarting the program: it ended with exit code 3 (a full reload)");
    stream.attr("write")(utils::colorize(line, settings::constant("LOGO_COLOUR")) + py::str("\n"));
    stream.attr("flush")();
}

// Between two children no program runs to take a signal: one that comes then ends the
// supervision as it would have ended the program, Ctrl-C with 0 (as the engine ends a program
// on SIGINT) and any other with its number, but SIGPIPE, which python3 ignores. Returns that
// code, or None when the pause passed without one. The signals stay noted into `received`
// until the next child's handlers replace these: see pass_on_noted_signals.
py::object pause_before_restart(py::list received) {
    py::object note = py::cpp_function(
        [received](py::object signum, py::object) mutable { received.append(signum); },
        py::name("note_signal"), py::arg("signum"), py::arg("frame"));
    py::object signal = pyutil::import_module("signal");
    for (auto signum : utils::platform_module().attr("HANDLED_SIGNALS")) {
        if (utils::keeps_default_action(signum)) continue;
        if (py::hasattr(signal, "SIGPIPE") && signum.equal(signal.attr("SIGPIPE"))) continue;
        signal.attr("signal")(signum, note);
    }
    announce_restart();
    utils::sleep(py::float_(kRestartPause));
    if (py::len(received) == 0) return py::none();
    py::object signum = received[0];
    if (signum.equal(signal.attr("SIGINT"))) return py::int_(0);
    return py::int_(-py::cast<long>(signum));
}

// A signal that came after the pause, while the next child was being started, reached neither
// the pause nor that child's forwarding: it may have come before the child existed, so that a
// Ctrl-C from the terminal missed it too. Each one is sent to the child, SIGINT included (one
// that did reach the child as well comes within its start-up, where a second one ends it no
// differently).
void pass_on_noted_signals(py::handle child, const py::list& received) {
    for (auto signum : received) {
        try {
            child.attr("send_signal")(signum);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
        }
    }
    received.attr("clear")();
}

py::object supervise(py::object self) {
    py::list received;
    // Each child starts on the terminal as the supervisor was given it, as a fresh python3 run
    // starts, whatever mode the child before it was ended in.
    const TerminalModes given;
    for (;;) {
        py::object child = self.attr("start_child")();
        forward_signals_to(child);
        pass_on_noted_signals(child, received);
        wait_for(child);
        py::object code = child.attr("returncode");
        if (!code.equal(py::int_(kRestartCode))) return code;
        given.put_back();
        py::object stopped = pause_before_restart(received);
        if (!stopped.is_none()) return stopped;
    }
}

}  // namespace

void tie_to_supervisor() {
    py::object environ = pyutil::import_module("os").attr("environ");
    py::object text = environ.attr("pop")(kSupervisorPidVariable, py::none());
    if (text.is_none()) return;
    py::object supervisor;
    try {
        supervisor = pyutil::import_module("builtins").attr("int")(text);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return;
    }
#if defined(__linux__)
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return;
    if (!py::int_(getppid()).equal(supervisor)) raise(SIGKILL);
#endif
}

py::object add_process_supervisor(py::module_& m) {
    return pyutil::ClassBuilder(m, "ProcessSupervisor")
        .doc("Runs the command's program in a child process, again after each exit code 3.")
        .field("command", py::str("Any"))
        .def("start_child", [](py::object) { pyutil::not_implemented(); })
        .def("supervise", &supervise)
        .build_record_into_module();
}

}  // namespace tolcore::cli
