// Symbol and the nested SymbolType classes: identity by full name, the tree operations and the
// views of a symbol's descendants.
#include <pybind11/stl.h>

#include "tolcore/source_model/model_classes.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::source_model {

namespace {

// A symbol class in `scope`, made from a name, full name, span and kind.
template <typename T, typename... Base>
py::class_<T, Base..., std::shared_ptr<T>> symbol_class(py::handle scope, const char* name) {
    // The shared_ptr holder matches how the tree owns its nodes: Python and C++ share one object,
    // and shared_from_this works on symbols made from Python. `Base` makes the Python class a
    // subclass, and pybind11 needs that base registered beforehand.
    py::class_<T, Base..., std::shared_ptr<T>> cls(scope, name);
    // A span of None arrives as a null pointer, which the tree code accepts as a symbol without a
    // position.
    cls.def(py::init([](std::string name, std::string full_name, std::shared_ptr<SourceSpan> span,
                        std::string kind) {
                return std::make_shared<T>(std::move(name), std::move(full_name), std::move(span),
                                           std::move(kind));
            }),
            py::arg("name"), py::arg("full_name"), py::arg("span"), py::arg("kind"));
    return cls;
}

}  // namespace

// Insertion follows the order of `entries`, so a pre-order list gives a pre-order dict. A repeated
// key keeps its first place but takes the later symbol.
py::dict symbol_dict(const std::vector<std::pair<std::string, Symbol::Ptr>>& entries) {
    py::dict result;
    for (const auto& [key, symbol] : entries) result[py::str(key)] = symbol;
    return result;
}

// The node classes in `nodes` must be registered before this runs, because they are the scopes the
// nested symbol classes are created in.
void bind_symbol_classes(py::module_& m, const NodeClasses& nodes) {
    symbol_class<Symbol>(m, "Symbol")
        .def_property("name", &Symbol::name, &Symbol::set_name)
        .def_property("full_name", &Symbol::full_name, &Symbol::set_full_name)
        .def_readwrite("span", &Symbol::span)
        .def_readwrite("origin_name", &Symbol::origin_name)
        .def_readwrite("kind", &Symbol::kind)
        .def_property_readonly("children",
                               [](const Symbol& s) {
                                   // Built anew at each access, so it is a snapshot: adding to or
                                   // deleting from the dict leaves the tree as it was. Changes to
                                   // the tree go through add_child.
                                   py::dict result;
                                   for (const auto& c : s.children())
                                       result[py::str(c->name())] = c;
                                   return result;
                               })
        .def_readwrite("in_main_guard", &Symbol::in_main_guard)
        .def_property(
            "parent", [](const Symbol& s) { return s.parent.lock(); },
            [](Symbol& s, std::shared_ptr<Symbol> p) { s.parent = p; })
        .def("sort_children", &Symbol::sort_children)
        .def("get", &Symbol::get, py::arg("full_name"))
        .def("__eq__",
             [](const Symbol& s, py::handle other) {
                 // The type check comes first because the cast throws for a foreign object;
                 // comparing with a str therefore gives False. The hash uses the full name too, so
                 // renaming a symbol that is already a set member or dict key makes later lookups
                 // miss it.
                 return py::isinstance<Symbol>(other) &&
                        py::cast<const Symbol&>(other).full_name() == s.full_name();
             })
        .def("__hash__", [](const Symbol& s) { return py::hash(py::str(s.full_name())); })
        .def("__str__", [](const Symbol& s) { return s.full_name(); })
        .def(
            "set_file_lines",
            [](Symbol& s, py::handle lines) { s.set_file_lines(FileLines::from_list(lines)); },
            py::arg("file_lines"))
        .def_property_readonly("relative_name", &Symbol::relative_name)
        .def_property_readonly("root", &Symbol::root)
        .def_property_readonly("descendants",
                               [](const Symbol& s) { return symbol_dict(s.flatten()); })
        .def_property_readonly("relative_descendants",
                               [](const Symbol& s) { return symbol_dict(s.flatten_relative()); })
        .def("is_foreign", &Symbol::is_foreign)
        .def(
            "flatten",
            [](const Symbol& s, std::string path) { return symbol_dict(s.flatten(path)); },
            py::arg("path") = "")
        .def("flatten_relative", [](const Symbol& s) { return symbol_dict(s.flatten_relative()); })
        .def("add_child", &Symbol::add_child, py::arg("symbol"), py::arg("first") = false)
        .def("create_child", &Symbol::create_child, py::arg("new_parent"), py::arg("line"),
             py::arg("kind"));

    // The order follows the inheritance chain, since pybind11 rejects a class whose base is not
    // registered yet. The five classes can share one Python name because they live in different
    // scopes.
    symbol_class<NamedSymbol, Symbol>(nodes.named, "SymbolType");
    symbol_class<BlockSymbol, NamedSymbol>(nodes.block, "SymbolType");
    symbol_class<DecoratedSymbol, BlockSymbol>(nodes.decorated, "SymbolType");
    symbol_class<FunctionSymbol, DecoratedSymbol>(nodes.function, "SymbolType")
        .def("anonymized_fields", &FunctionSymbol::anonymized_fields);
    symbol_class<ClassSymbol, DecoratedSymbol>(nodes.klass, "SymbolType");
}

}  // namespace tolcore::source_model
