// Registrations with an abstract class that a save takes out of a module's top level
// (`Shape.register(Local)` no longer in the text): the interpreter keeps a class registered for
// as long as the abstract class lives, so the program would go on answering `isinstance` and
// `issubclass` as before the save, where a fresh run answers false. Such a save is refused, as
// one that takes a `@Shape.register` decorator off a class is. Only statements of the plain form
// `<names>.register(<names>)` are read, and only in a text that holds `.register(` at all.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Refuses the save (a reload failure, "Registration taken out") when a top-level registration
// statement of the old module symbol's text is not in the new symbol's text while the live
// abstract class that `live_names` (the live module's namespace) reaches through its names still
// holds the class it registered.
void refuse_taken_out_registrations(py::handle old_symbol, py::handle new_symbol,
                                    py::handle live_names);

}  // namespace tolcore::objects
