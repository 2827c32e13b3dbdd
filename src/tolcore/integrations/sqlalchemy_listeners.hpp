// SQLAlchemy's event listeners that a module's top level adds (`@event.listens_for(User,
// "before_insert")`, `event.listen(engine, "connect", on_connect)`, a lambda given to one)
// follow a save of that module as a fresh run of its new text would add them.
//
// - Once the program has loaded `sqlalchemy.event`, the `listen` of that package and of its api
//   module (which `listens_for` calls) notes each listener that a module body adds, directly or
//   through `listens_for`'s decorator: the program's listeners, by module (record_listeners).
// - While a save's new text runs (the SQLAlchemy reload context), a listener that the run's
//   module body adds on the thread that runs it is noted; a function of the run (its globals are
//   the run's namespace) listens to nothing on that thread, while another module's function
//   listens at once, as SQLAlchemy's own do while it maps the new text's classes
//   (quiet_listeners; the run's notes go to the plug-in as the run ends well,
//   note_asked_listeners).
// - Once the save applied (settle_listeners), the listeners that the new text asked for are
//   taken over the live module: the target that the run's namespace binds by a name is the
//   live module's value of that name (its live class, its engine), the run's function of a
//   name is the live function, and one that no name binds (a lambda) is made anew over the live
//   namespace. Each is paired with a listener of the program of that module with the same
//   target, event and options and the same function (a lambda of the same code): those stay,
//   the program's others are removed (the event or target of a `listens_for` line edited, an
//   `event.listen` line removed) and the new text's others are added. Where a target or a
//   function of the run cannot be found over the live module, the program keeps its listeners.
// - A rollback of that save (put_listeners_back) removes what it added and adds back what it
//   removed.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Makes `listen` of `sqlalchemy.event` and of `sqlalchemy.event.api` note the listeners that
// module bodies add, into the plug-in's `program_listeners`; once per process.
void record_listeners(py::handle plugin);

// For the reload context `context` of a run over `run_namespace`: replaces `listen` of the
// modules where `record_listeners` put it, for the scope, recording each module and its own
// `listen` in `saved` (a list of pairs that leaving sets back), and the run's module body's
// listeners in the context's `asked_listeners`.
void quiet_listeners(py::handle context, py::list& saved, py::handle run_namespace);

// Hands the listeners that the run of `context` asked for to `plugin`, for settle_listeners.
void note_asked_listeners(py::handle context, py::handle plugin);

// Forgets what runs asked for before the save of a file that now begins.
void forget_asked_listeners(py::handle plugin);

// Once a save applied, with its actions: the program's listeners of the modules whose runs
// asked for some become those of their new texts, as above.
void settle_listeners(py::handle plugin, py::handle actions);

// After a rollback of the actions `undone`: the listeners that their saves changed are put
// back.
void put_listeners_back(py::handle plugin, py::handle undone);

}  // namespace tolcore::integrations
