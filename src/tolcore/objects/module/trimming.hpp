// What the sandbox leaves out of the code it runs, so that it never runs again what the live
// program is in the middle of (a top-level loop or blocking call would hang the reload):
//
// - Trimming at the live frame: the main thread's stack is searched for this file's module-body
//   frame (or, when that stack does not hold it, the stacks of the suspended greenlets: a top
//   level that switched into a greenlet waits in the main greenlet); the frame's line (taken from
//   the last instruction when the frame reports none) is mapped into the new text from the span of
//   the text the frame started in, and the cut falls before the first top-level statement that ends
//   at or after the mapped line.
// - In the main file, every top-level statement that holds a main test (main_guards.hpp): an
//   `if` whose test asks for "__main__" in any form (with its else branch), or any other
//   statement that asks it.
//
// The statements left out count among no name's statements for the values a reload keeps
// (values/kept_values.hpp), in the new text and in the live module's alike.
//
// The names that the left-out statements bind keep their live values (the sandbox takes them
// over), so a `with open(...) as fh:` around a top-level loop keeps `fh` and a `def` after the
// cut is not a deleted function.
//
// `SandboxModule.frame_spans` maps each live module-body frame met at a reload to the span of
// the text it runs; frames can't be weakly referenced, so entries of frames that are on no
// thread's stack any more are dropped at each trim.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// The module-body frame of the file (resolved path) on the main thread's stack, or on a
// suspended greenlet's, or None.
py::object live_module_frame(const std::string& resolved_path);

// The line a frame executes: f_lineno, or the line of its last instruction when that is None.
long frame_line(py::handle frame);

// Drops the entries of `spans` (frame -> span) whose frame is on no thread's stack.
void drop_frames_off_stack(py::dict spans);

// The position of the first statement of `body` that ends at or after `line`; the size of the
// body when there is none.
size_t cut_position(py::handle body, long line);

// Which statements of a module body (syntax trees) a run cut at `line` leaves out: those from
// the first that ends at or after it on (none without a line), and, where `main_tests`, every
// one that holds a main test.
std::vector<bool> left_out_statements(py::handle body, std::optional<long> line, bool main_tests);

// The names the statements bind in the module's namespace (assignment targets, definitions,
// imports, loop, `with` and `except` targets, match captures), nested scopes left out.
std::vector<std::string> names_bound_by(const std::vector<py::object>& statements);

}  // namespace tolcore::objects
