// The standard streams while a save's new text runs. A top-level statement that makes a stream
// anew over the same file (`sys.stdout = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8")`,
// `codecs.getwriter("utf-8")(sys.stdout.buffer)`) makes one more at each save, and the stream of
// the program's that it replaces, once nothing holds it, closes that file as it is let go: the
// program's next `print` fails with `ValueError: I/O operation on closed file`, where a fresh run
// makes the stream once and prints. For the scope, a standard stream (`sys.stdin`, `sys.stdout`,
// `sys.stderr`) that the run replaces by one over the same file descriptor is flushed and kept
// for the rest of the process, so that the run's stream goes on over an open file (and what the
// program still writes through the one it holds arrives too). A stream that the run replaces by
// one of another file (a log that its statement opens) is let go as before.
#pragma once

#include <pybind11/pybind11.h>

#include <array>

namespace tolcore::objects {

namespace py = pybind11;

class StandardStreamsKept {
public:
    StandardStreamsKept();
    ~StandardStreamsKept();
    StandardStreamsKept(const StandardStreamsKept&) = delete;
    StandardStreamsKept& operator=(const StandardStreamsKept&) = delete;

private:
    std::array<py::object, 3> before_;  // sys.stdin, sys.stdout and sys.stderr as the run began
};

}  // namespace tolcore::objects
