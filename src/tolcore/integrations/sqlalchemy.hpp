// The SQLAlchemy integration (tolvane.tolcore.integrations.sqlalchemy): `SqlalchemyPlugin`,
// active once the program imports sqlalchemy, and its memento `SqlalchemyTransaction`.
//
// While the debugger holds a breakpoint in a function, each entry begins a savepoint on every
// active session whose last transaction began on the entering thread (the plug-in follows
// SQLAlchemy's session events to know; other threads' sessions are left alone). A restart of
// the frame rolls the savepoints back, newest first, with whatever the abandoned run began
// inside them; the frame's end commits them. Either happens once; a savepoint that fails to
// end is logged and the others still end. While a save's new text runs, the classes it maps on
// the program's declarative bases go to scratch registries (sqlalchemy_registries.hpp), and a
// model's columns and relationships stay as the live mapper has them (sqlalchemy_attributes.hpp).
// After a reload that changed an enum class, its `Enum` column types list its members anew
// (sqlalchemy_enums.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// The module's body (the package declares it).
void sqlalchemy_body(py::module_& m);
py::object sqlalchemy_plugin_class();

}  // namespace tolcore::integrations
