#include "tolcore/public/public.hpp"

#include <string>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/support/dataclasses.hpp"

namespace tolcore::public_api {

namespace {

using Body = void (*)(pyutil::ClassBuilder&, py::module_&);

struct ViewSpec {
    const char* name;
    const char* bases[2];
    bool exported;  // listed in __all__
    Body body;      // nullptr: the class only names its bases
};

void object_body(pyutil::ClassBuilder& b, py::module_& m);
void module_body(pyutil::ClassBuilder& b, py::module_& m);
void action_body(pyutil::ClassBuilder& b, py::module_& m);

// Every view class in the order of definition; bases in the order the class declares them.
constexpr ViewSpec kViews[] = {
    {"Object", {}, true, &object_body},
    {"Variable", {"Object"}, true, nullptr},
    {"All", {"Object"}, true, nullptr},
    {"Dictionary", {"Object"}, true, nullptr},
    {"Import", {"Object"}, true, nullptr},
    {"Iterable", {"Object"}, true, nullptr},
    {"List", {"Iterable"}, true, nullptr},
    {"Tuple", {"Iterable"}, true, nullptr},
    {"Function", {"Object"}, true, nullptr},
    {"DecoratedFunctionObject", {"Function"}, false, nullptr},
    {"CachedFunction", {"Function"}, false, nullptr},
    {"MockedFunction", {"Object"}, false, nullptr},
    {"DecoratedFunction", {"Function"}, false, nullptr},
    {"Lambda", {"Function"}, true, nullptr},
    {"Container", {"Object"}, true, nullptr},
    {"Class", {"Container"}, true, nullptr},
    {"DataClass", {"Class"}, true, nullptr},
    {"Method", {"Function"}, true, nullptr},
    {"LambdaMethod", {"Method", "Function"}, true, nullptr},
    {"PropertyMethod", {"Method"}, true, nullptr},
    {"PropertyGet", {"PropertyMethod"}, true, nullptr},
    {"PropertyDel", {"PropertyMethod"}, true, nullptr},
    {"PropertySet", {"PropertyMethod"}, true, nullptr},
    {"Property", {"Method"}, true, nullptr},
    {"ClassMethod", {"Method"}, true, nullptr},
    {"StaticMethod", {"Method"}, true, nullptr},
    {"CachedStaticMethod", {"Method"}, false, nullptr},
    {"CachedClassMethod", {"Method"}, false, nullptr},
    {"DecoratedStaticMethod", {"Method"}, false, nullptr},
    {"DecoratedMethodObject", {"Method"}, false, nullptr},
    {"Enum", {"Class"}, true, nullptr},
    {"EnumAttr", {"Object"}, true, nullptr},
    {"Foreigner", {"Object"}, true, nullptr},
    {"Reference", {"Object"}, true, nullptr},
    {"Module", {"Object"}, true, &module_body},
    {"Action", {}, true, &action_body},
    {"Add", {"Action"}, true, nullptr},
    {"Update", {"Action"}, true, nullptr},
    {"Delete", {"Action"}, true, nullptr},
    {"DeepUpdate", {"Action"}, true, nullptr},
    {"UpdateFrame", {"Action"}, true, nullptr},
};

// format(value, "")
py::str formatted(py::handle value) {
    PyObject* s = PyObject_Format(value.ptr(), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// "<namespace>." when the namespace is true, else nothing.
void append_namespace_prefix(py::list& parts, py::handle namespace_) {
    int truth = PyObject_IsTrue(namespace_.ptr());
    if (truth < 0) throw py::error_already_set();
    if (truth) {
        parts.append(formatted(namespace_));
        parts.append(py::str("."));
    }
}

py::str joined(const py::list& parts) {
    return py::str("").attr("join")(parts);
}

py::object class_name_of(py::handle obj) {
    return obj.attr("__class__").attr("__name__");
}

// "app.views.handler: Function", "app.data.frame: Pandas.Object"
py::str object_repr(py::object self) {
    py::list prefix;
    append_namespace_prefix(prefix, self.attr("namespace"));
    py::list parts;
    parts.append(formatted(self.attr("fullname")));
    parts.append(py::str(": "));
    parts.append(joined(prefix));
    parts.append(formatted(class_name_of(self)));
    return joined(parts);
}

// "Update Function: app.views.handler", "Update Pandas.Object: app.data.frame"
py::str action_repr(py::object self) {
    py::list prefix;
    append_namespace_prefix(prefix, self.attr("obj").attr("namespace"));
    py::list parts;
    parts.append(formatted(self.attr("name")));
    parts.append(py::str(" "));
    parts.append(joined(prefix));
    parts.append(formatted(class_name_of(self.attr("obj"))));
    parts.append(py::str(": "));
    parts.append(formatted(self.attr("obj").attr("fullname")));
    return joined(parts);
}

py::object builtin(const char* name) {
    return py::module_::import("builtins").attr(name);
}

// `module` refers to the Module view, which does not exist yet: a forward reference.
py::object optional_module(py::module_& m) {
    return m.attr("Optional")[py::str("Module")];
}

void object_body(pyutil::ClassBuilder& b, py::module_& m) {
    b.field("py_obj", m.attr("Any"))
        .field("module", optional_module(m))
        .field("name", builtin("str"))
        .field("fullname", builtin("str"))
        .field("namespace", builtin("str"))
        .def("__repr__", &object_repr);
}

void module_body(pyutil::ClassBuilder& b, py::module_& m) {
    // Declared again so that it keeps its place but is no constructor argument; reads None from
    // the class-level default.
    py::object no_module =
        m.attr("field")(py::arg("init") = false, py::arg("default") = py::none());
    b.field("module", optional_module(m), no_module).field("path", m.attr("Path"));
}

void action_body(pyutil::ClassBuilder& b, py::module_& m) {
    auto name = py::cpp_function([](py::object self) -> py::str { return class_name_of(self); },
                                 py::name("name"), py::arg("self"),
                                 py::doc("The name of the action's own class."));
    b.field("obj", m.attr("Object"))
        .attr("name", builtin("property")(name))
        .def("__repr__", &action_repr);
}

py::tuple bases_of(const ViewSpec& spec, py::module_& m) {
    py::list bases;
    for (const char* base : spec.bases)
        if (base) bases.append(m.attr(base));
    return py::tuple(bases);
}

void body(py::module_& m) {
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    auto typing = py::module_::import("typing");
    for (const char* name : {"TYPE_CHECKING", "Any", "Optional"}) m.attr(name) = typing.attr(name);
    py::module_ dataclasses = support::dataclasses_module();
    m.attr("field") = dataclasses.attr("field");
    // The one configured decorator of every view: no generated text form.
    m.attr("dataclass") = dataclasses.attr("dataclass")(py::arg("repr") = false);

    py::list all;
    for (const auto& spec : kViews)
        if (spec.exported) all.append(spec.name);
    m.attr("__all__") = all;

    // make_dataclass with repr=False is what the configured decorator does to a class.
    for (const auto& spec : kViews) {
        pyutil::ClassBuilder b(m, spec.name, bases_of(spec, m));
        if (spec.body) spec.body(b, m);
        b.dataclass_option("repr", py::bool_(false)).build_dataclass_into_module();
    }
}

}  // namespace

py::module_ public_module() {
    return pyutil::submodule("public", &body);
}

py::object view_class(std::string_view class_name) {
    for (const auto& spec : kViews)
        if (class_name == spec.name) return public_module().attr(spec.name);
    throw py::value_error("No public view class named " + std::string(class_name));
}

py::object make_view(py::handle view_class, const py::dict& fields) {
    return py::reinterpret_borrow<py::object>(view_class)(**fields);
}

py::object make_view(std::string_view class_name, const py::dict& fields) {
    return make_view(view_class(class_name), fields);
}

}  // namespace tolcore::public_api
