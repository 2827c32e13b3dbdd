// The keyword arguments that a class statement's header passes to the class's creation
// (`metaclass=`, the arguments of `__init_subclass__`), and the decorators that the class went
// through once it was made, which the class object itself does not keep: read from the header
// and decorator lines of the statement's span in the source model.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tolcore::objects {

// Whether two class symbols' statements pass the same keywords: their headers read the same, or
// parse to keywords of the same syntax. A header that cannot be read counts as the same.
bool same_class_keywords(py::handle old_symbol, py::handle new_symbol);

// Whether two class symbols' statements have the same decorators, compared as syntax (spacing,
// line breaks and comments aside). Decorator lines that cannot be read count as the same.
bool same_class_decorators(py::handle old_symbol, py::handle new_symbol);

// Whether the new statement's decorators are the old one's and registrations with abstract
// classes of the module's namespace `names` (`@Shape.register` added): the class stays the one
// it is, and the save's run registers the live class. One taken out cannot be undone.
bool adds_abstract_registrations_only(py::handle old_symbol, py::handle new_symbol,
                                      py::handle names);

// Whether the new statement's decorators are the old one's but for `@runtime_checkable` (by
// that name, `typing.runtime_checkable` too) added or taken out: the decorator only marks the
// protocol class, and the mark is compared as the class's implicit attributes are.
bool differs_in_runtime_checkable_only(py::handle old_symbol, py::handle new_symbol);

// Whether a class symbol's statement has decorator lines.
bool has_class_decorators(py::handle symbol);

}  // namespace tolcore::objects
