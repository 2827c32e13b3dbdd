// The program's loggers while a save's new text runs: `logging.config.dictConfig(...)` (or
// `fileConfig`) at a module's top level disables every logger that exists when it runs and that
// its configuration does not name, unless it says `"disable_existing_loggers": False`. A fresh
// run makes the program's own loggers after that call, and leaves them enabled; the save's run
// finds them all made, and would silence them. For the scope, a logger that was enabled before
// the run and that the run disabled is enabled again at its end; what else the run configured
// (handlers, levels, formatters) stays, as a fresh run configures it. Nothing is done before the
// program has imported logging.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class LoggersKept {
public:
    LoggersKept();
    ~LoggersKept();
    LoggersKept(const LoggersKept&) = delete;
    LoggersKept& operator=(const LoggersKept&) = delete;

private:
    py::list enabled_;  // the loggers that were enabled as the run began
};

}  // namespace tolcore::objects
