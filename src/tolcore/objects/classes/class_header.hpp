// The header of a class statement, `class Name(bases, keywords):`, as its definition's text
// writes it, and the keyword arguments it passes to the class's creation (`metaclass=`, the
// arguments of `__init_subclass__`), which the class object itself does not keep.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tolcore::objects {

// The header of the class statement in `definition` (decorators, strings and comments skipped),
// from `class` to its colon; none when the text holds no class statement.
std::optional<std::string_view> class_header(std::string_view definition);

// Whether two class symbols' statements pass the same keywords: their headers read the same, or
// parse to keywords of the same syntax. A header that cannot be read counts as the same.
bool same_class_keywords(py::handle old_symbol, py::handle new_symbol);

}  // namespace tolcore::objects
