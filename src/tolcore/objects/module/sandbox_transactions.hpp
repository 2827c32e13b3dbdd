// The database transactions that a save's run leaves open: `conn.execute("insert ...")` at a
// module's top level, without a `commit()`, holds the database's write lock in the connection
// that the run made. The live module keeps its own connection (its statement keeps its value
// while unchanged), and the run's stays held by the reload's records until the next save, so the
// program's next write, and the next save's run, would wait for a lock that nothing lets go.
// Once the module's update has run, applied or not, a `sqlite3` connection that the run bound to
// a module name and that no loaded module binds has its transaction rolled back; one that the
// live module took (its statement changed), or that the new text took from another module, is
// the program's, as after a fresh run. Nothing is done before the program has imported sqlite3.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// `run`: the module that the new text ran in. Never raises: it runs as the update's scope ends.
void end_run_transactions(py::handle run) noexcept;

}  // namespace tolcore::objects
