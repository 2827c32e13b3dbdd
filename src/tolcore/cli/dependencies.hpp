// The packages the engine imports while a program runs (watchdog for the file watcher, the
// Sentry SDK for crash reports), checked by `run` before anything starts: a missing one is one
// red line that names it and how to get it, and the command ends with exit code 1 rather than
// with a traceback from deep inside the engine.
//
// The check finds each package's spec without importing it, so a start pays no import for it.
// Optional packages (the debugger back end, the frameworks) are not checked here: they are
// looked up where they are used. The list is the one pyproject.toml declares.
#pragma once

namespace tolcore::cli {

// True when every run-time dependency can be imported; otherwise shows the red line.
bool run_time_dependencies_present();

}  // namespace tolcore::cli
