// The SQLAlchemy integration's reload context (`SqlalchemyReloadContext`): while a save's new text
// runs (the integrations' reload scope), the classes it defines on a declarative base of the
// running program are mapped in a scratch registry of their own.
//
// The new text runs beside the live module with its imports bound to the live modules, so
// `class User(Base)`, with `Base` from another module, would define the table "users" a second
// time in the live metadata (which SQLAlchemy refuses) and put the new class in the live
// registry's lookup of names. For the scope, each declarative base that maps a class of the
// program holds a new registry with a new metadata (the live registry's constructor kept) in
// place of its own; leaving puts the live ones back and marks the scratch registry as configured,
// so that a later configuration of every registry leaves the new text's classes alone.
//
// The same holds without a declarative base: for the scope, a registry of the program maps the
// classes given to its `mapped`, `map_imperatively` and `map_declaratively` in a scratch registry
// of its own, and a `Table(...)` that the new text defines again on a metadata of the program
// (one of that name is there already) is made in a scratch metadata: a base's live registry and
// metadata, reached without the base (`metadata = Base.metadata` in another module), stand for
// that base's scratch ones.
//
// A run that ends well is then checked: a model class that the new text adds on a table the live
// metadata lacks is refused ("Mapped class added: models.Tag."), since the program's database
// has no table for it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Makes the context class in the integration's module `m` and returns it.
py::object make_sqlalchemy_reload_context_class(py::module_& m);

}  // namespace tolcore::integrations
