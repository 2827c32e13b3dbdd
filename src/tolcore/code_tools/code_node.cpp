#include "tolcore/code_tools/code_node.hpp"

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

#include <algorithm>
#include <vector>

namespace tolcore::code_tools {

namespace {

// Every node below `self`, keyed by code object, ordered by first line (stable: inner nodes
// before their node, earlier siblings before later ones).
py::dict flatten(py::object self) {
    py::dict merged;
    for (auto item : py::dict(self.attr("children"))) {
        py::object child = py::reinterpret_borrow<py::object>(item.second);
        // Through the attribute, so that a refinement's own flatten is used.
        merged.attr("update")(child.attr("flatten")());
        merged[item.first] = child;
    }
    struct Entry {
        long line;
        py::object key;
        py::object node;
    };
    std::vector<Entry> entries;
    entries.reserve(py::len(merged));
    for (auto item : merged)
        entries.push_back({py::cast<long>(item.first.attr("co_firstlineno")),
                           py::reinterpret_borrow<py::object>(item.first),
                           py::reinterpret_borrow<py::object>(item.second)});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.line < b.line; });
    py::dict ordered;
    for (auto& e : entries) ordered[e.key] = e.node;
    return ordered;
}

void build(py::object self) {
    py::object cls = py::type::of(self);
    py::object children = self.attr("children");
    py::object constants = self.attr("py_obj").attr("co_consts");
    for (py::handle constant : constants) {
        if (!is_code(constant)) continue;
        children[constant] = cls.attr("create_for")(constant, py::arg("parent") = self,
                                                    py::arg("root") = self.attr("root"));
    }
}

py::str full_name(py::object self) {
    py::object parent = self.attr("parent");
    if (parent.is_none()) return py::str("");
    py::str name = self.attr("name");
    py::str above = parent.attr("full_name");
    if (py::len(above) == 0) return name;
    return py::str(above + py::str(".") + name);
}

py::object make_code_node(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    auto dict_field = [&] {
        py::dict kw;
        kw["default_factory"] = builtins.attr("dict");
        kw["init"] = false;
        return pyutil::dataclass_field(py::kwargs(kw));
    };
    py::object types = pyutil::import_module("types");
    return pyutil::ClassBuilder(m, "CodeNode")
        .doc("A node of the tree of a code object and the code objects nested in it.")
        .field("py_obj", types.attr("CodeType"))
        .field("root", py::str("Optional[CodeNode]"), py::none())
        .field("parent", py::str("Optional[CodeNode]"), py::none())
        .field("children", py::str("Dict[CodeType, CodeNode]"), dict_field())
        .field("descendants", py::str("Dict[CodeType, CodeNode]"), dict_field())
        // Nodes are compared by identity and hashed by their code object; the text form is
        // the full name.
        .dataclass_option("eq", py::bool_(false))
        .dataclass_option("repr", py::bool_(false))
        .def("__post_init__",
             [](py::object self) {
                 // Settled before the children are made, so they all share the top node as root.
                 if (self.attr("root").is_none()) self.attr("root") = self;
                 self.attr("build")();
                 self.attr("descendants") = self.attr("flatten")();
             })
        .def_classmethod("create_for", [](py::object cls, py::args args,
                                          py::kwargs kwargs) { return cls(*args, **kwargs); })
        .def("build", [](py::object self) { build(self); })
        .def("flatten", [](py::object self) { return flatten(self); })
        .def("get_line_table", [](py::object self) { return get_line_table(self.attr("py_obj")); })
        .def_property("name", [](py::object self) { return self.attr("py_obj").attr("co_name"); })
        .def_property("start_line",
                      [](py::object self) { return self.attr("py_obj").attr("co_firstlineno"); })
        .def_property("full_name", [](py::object self) { return full_name(self); })
        .def("__hash__", [](py::object self) { return py::hash(self.attr("py_obj")); })
        .def("__repr__", [](py::object self) { return py::str(self.attr("full_name")); })
        .build_dataclass();
}

}  // namespace

void add_code_node(py::module_& m) {
    pyutil::lazy_attributes(m, {{"CodeNode", &make_code_node}});
}

}  // namespace tolcore::code_tools
