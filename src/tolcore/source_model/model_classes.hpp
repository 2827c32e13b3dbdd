// The Python classes of the source model, as tolvane.tolcore.source_model's body binds them:
// the node classes first, since the span and symbol classes are nested in them
// (FunctionNode.SpanType, ClassNode.SymbolType, ...).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolcore/source_model/nodes.hpp"
#include "tolcore/source_model/python_conversions.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::source_model {

namespace py = pybind11;

// The node classes that hold a nested span or symbol class.
struct NodeClasses {
    py::object base, named, block, decorated, function, klass, lambda;
};

// The node classes, each recorded for its node kind, and NODE_CLASSES, the registry from
// syntax classes to node classes as Python sees it.
NodeClasses bind_node_classes(py::module_& m);
// SourceSpan and the SpanType of each node class that has one.
void bind_span_classes(py::module_& m, const NodeClasses& nodes);
// Symbol and the SymbolType of each named node class.
void bind_symbol_classes(py::module_& m, const NodeClasses& nodes);

// A dict of symbols by name, in the order of the pairs (a later pair replaces an earlier one).
py::dict symbol_dict(const std::vector<std::pair<std::string, Symbol::Ptr>>& entries);

// A node class in `m` with its `type_name` (none: the class has none of its own), recorded for
// its node kind when it makes nodes of one.
template <typename T, typename... Base>
py::class_<T, Base..., std::shared_ptr<T>> node_class(py::module_& m, const char* name,
                                                      const char* type_name,
                                                      std::optional<NodeKind> kind = std::nullopt) {
    py::class_<T, Base..., std::shared_ptr<T>> cls(m, name);
    if (type_name) cls.attr("type_name") = type_name;
    if (kind) record_node_class(cls, *kind);
    return cls;
}

// Sets the class's `ast_types`, the syntax classes (named in `ast`) it makes nodes of.
void set_ast_types(py::handle cls, std::initializer_list<const char*> names);

// Enters the class in NODE_CLASSES under each of its `ast_types`, replacing the class entered
// there before.
void add_to_node_classes(py::handle cls);

// A span class in `scope`: made from a list of file lines, pickled as its stored state and
// unpickled without lines, as an instance of that very class.
template <typename T, typename... Base>
py::class_<T, Base..., std::shared_ptr<T>> span_class(py::handle scope, const char* name) {
    py::class_<T, Base..., std::shared_ptr<T>> cls(scope, name);
    cls.def(py::init(
                [](py::handle lines) { return std::make_shared<T>(FileLines::from_list(lines)); }),
            py::arg("file_lines"))
        .def(py::pickle([](const T& span) { return span.state(); },
                        [](py::dict state) {
                            auto empty = FileLines::make_empty();
                            auto span = SourceSpan::from_state(T(empty).qualname(), state, empty);
                            return std::static_pointer_cast<T>(span);
                        }));
    return cls;
}

}  // namespace tolcore::source_model
