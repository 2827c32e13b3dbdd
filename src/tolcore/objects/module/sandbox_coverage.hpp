// Coverage measurement that the program started, while a save's new text runs. A module whose top
// level starts coverage (`COV = coverage.Coverage()`, `COV.start()`) starts one more at each
// save, the run's own object, on the reload's thread: coverage keeps one stack of collectors for
// the process, and a collector that starts pauses the one below it, whose tracers then take
// themselves off the threads they measure. The program's measurement ended at the first save, of
// the main thread and of its other threads alike, where a fresh run measures all along. For the
// scope, `coverage.Coverage.start` called from the run's module body on the thread that opened
// it starts nothing: the program's coverage goes on measuring (the run's object stays unstarted,
// as the live module keeps the program's one under its unchanged name). Other threads' calls,
// and calls after the scope, are coverage's own.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class CoverageKept {
public:
    explicit CoverageKept(py::object run_namespace);
    ~CoverageKept();
    CoverageKept(const CoverageKept&) = delete;
    CoverageKept& operator=(const CoverageKept&) = delete;

private:
    py::object class_;  // coverage's Coverage, when loaded
    py::object start_;  // its own start
    py::object namespace_;
};

}  // namespace tolcore::objects
