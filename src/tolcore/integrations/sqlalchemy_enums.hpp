// The members that SQLAlchemy's `Enum` types list, after a reload that changed an enum class.
//
// An `Enum(State)` column type reads its enum's members once, as it is made, into the lookups
// that turn members into stored values and back (and so does each dialect's copy of it). A save
// that adds, removes or changes a member of `State` gives a fresh run lookups of the new
// members: after such a reload, every `Enum` type of the program made from one of the changed
// enum classes reads its members again, as its construction did, and so again after a rollback
// that undid such a reload (a burst of saves that a later file failed), which gives the classes
// back their old members. The database keeps what it has (a native enum type or a column's
// length are not altered), as after a restart.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// After a reload whose executed `actions` changed members of enum classes, or a rollback that
// undid them: the `Enum` types made from those classes take their current members. Does nothing
// before the program has loaded SQLAlchemy's types, or when no action touched an enum class; a type
// that fails to take them is left as it was (logged on `logger`).
void refresh_enum_types(py::handle actions, py::handle logger);

}  // namespace tolcore::integrations
