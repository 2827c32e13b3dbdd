// The engine module (tolvane.tolcore.core.engine): the engine object `Core`, which builds and
// owns every component, runs the user's program and reacts to the file watcher's events, with
// the record `EffectiveSettings` and `load_config` (effective_settings.hpp).
//
// The module is lazy: it is made on its first import (the `run` command, the in-process
// runner), never at the package's start, because making it loads the project's
// tolvane_config.py (the type-level `Core.config` and `Core.settings`): `help` and
// `import tolvane.tolcore` run no project code.
//
// How the runner uses it, on the main thread, with the signal dispatcher installed and
// sys.argv set:
//
//   core = Core(pathlib.Path.cwd().absolute(), target=target)
//   core.prepare()   # the per-user settings folder, the on_start hook
//   core.start()     # services, import hooks, target.load(); ends the process
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Declares the lazy engine module (the package's start does this).
void declare_engine_module();

// tolvane.tolcore.core.engine, made now when it is not made yet (importing it does the same).
py::module_ engine_module();

}  // namespace tolcore::core
