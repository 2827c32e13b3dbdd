#include "tolcore/public/public.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/support/dataclasses.hpp"

namespace tolcore::public_api {

namespace {

struct Views;
using Body = void (*)(pyutil::ClassBuilder&, py::module_&, Views&);

struct ViewSpec {
    const char* name;
    const char* bases[2];
    bool exported;  // listed in __all__
    Body body;      // nullptr: the class only names its bases
    // Without a docstring of its own, make_dataclass builds one from inspect.signature, which
    // costs more than the rest of the class.
    const char* doc;
};

void object_body(pyutil::ClassBuilder& b, py::module_& m, Views& views);
void module_body(pyutil::ClassBuilder& b, py::module_& m, Views& views);
void action_body(pyutil::ClassBuilder& b, py::module_& m, Views& views);

// Every view class in the order of definition; bases in the order the class declares them.
constexpr ViewSpec kViews[] = {
    {"Object",
     {},
     true,
     &object_body,
     "The view of one object of the live program: the base of every object view."},
    {"Variable",
     {"Object"},
     true,
     nullptr,
     "The view of a plain value bound to a name, including a dictionary entry."},
    {"All", {"Object"}, true, nullptr, "The view of a module's __all__."},
    {"Dictionary", {"Object"}, true, nullptr, "The view of a dictionary."},
    {"Import", {"Object"}, true, nullptr, "The view of a name bound to a module object."},
    {"Iterable",
     {"Object"},
     true,
     nullptr,
     "The view of a sequence, whose items are keyed by their index."},
    {"List", {"Iterable"}, true, nullptr, "The view of a list."},
    {"Tuple", {"Iterable"}, true, nullptr, "The view of a tuple."},
    {"Function", {"Object"}, true, nullptr, "The view of a function."},
    {"DecoratedFunctionObject",
     {"Function"},
     false,
     nullptr,
     "The view of a callable object made by decorating a function."},
    {"CachedFunction",
     {"Function"},
     false,
     nullptr,
     "The view of a function wrapped by functools.lru_cache."},
    {"MockedFunction",
     {"Object"},
     false,
     nullptr,
     "The view of a function whose own __name__ differs from the name it is bound to."},
    {"DecoratedFunction",
     {"Function"},
     false,
     nullptr,
     "The view of a function wrapped by decorators."},
    {"Lambda", {"Function"}, true, nullptr, "The view of a lambda."},
    {"Container",
     {"Object"},
     true,
     nullptr,
     "The view of a container without a more specific kind."},
    {"Class", {"Container"}, true, nullptr, "The view of a class."},
    {"DataClass", {"Class"}, true, nullptr, "The view of a dataclass."},
    {"Method", {"Function"}, true, nullptr, "The view of a method."},
    {"LambdaMethod",
     {"Method", "Function"},
     true,
     nullptr,
     "The view of a lambda in a class body."},
    {"PropertyMethod",
     {"Method"},
     true,
     nullptr,
     "The view of an accessor function of a property."},
    {"PropertyGet", {"PropertyMethod"}, true, nullptr, "The view of a property getter."},
    {"PropertyDel", {"PropertyMethod"}, true, nullptr, "The view of a property deleter."},
    {"PropertySet", {"PropertyMethod"}, true, nullptr, "The view of a property setter."},
    {"Property", {"Method"}, true, nullptr, "The view of a property."},
    {"ClassMethod", {"Method"}, true, nullptr, "The view of a class method."},
    {"StaticMethod", {"Method"}, true, nullptr, "The view of a static method."},
    {"CachedStaticMethod", {"Method"}, false, nullptr, "The view of a cached static method."},
    {"CachedClassMethod", {"Method"}, false, nullptr, "The view of a cached class method."},
    {"DecoratedStaticMethod", {"Method"}, false, nullptr, "The view of a decorated static method."},
    {"DecoratedMethodObject",
     {"Method"},
     false,
     nullptr,
     "The view of a callable object made by decorating a method."},
    {"Enum", {"Class"}, true, nullptr, "The view of an enumeration class."},
    {"EnumAttr", {"Object"}, true, nullptr, "The view of an enumeration member."},
    {"Foreigner",
     {"Object"},
     true,
     nullptr,
     "The view of a name that a module's source imports from another module."},
    {"Reference",
     {"Object"},
     true,
     nullptr,
     "The view of a name bound to an object that the tree already holds under another name."},
    {"Module", {"Object"}, true, &module_body, "The view of a module."},
    {"Action",
     {},
     true,
     &action_body,
     "The view of one change the engine applied or is about to roll back."},
    {"Add", {"Action"}, true, nullptr, "The view of an object added to the live program."},
    {"Update",
     {"Action"},
     true,
     nullptr,
     "The view of an object whose value or code was updated, or of a whole module's update."},
    {"Delete", {"Action"}, true, nullptr, "The view of an object removed from the live program."},
    {"DeepUpdate",
     {"Action"},
     true,
     nullptr,
     "The view of the rewriting of references that still point to a replaced object."},
    {"UpdateFrame",
     {"Action"},
     true,
     nullptr,
     "The view of the restart of a running frame with new code."},
};

constexpr size_t kViewCount = sizeof(kViews) / sizeof(kViews[0]);

constexpr size_t index_of(std::string_view name) {
    for (size_t i = 0; i < kViewCount; ++i)
        if (name == kViews[i].name) return i;
    return kViewCount;
}

// The views whose annotations name another view by a forward reference: the referenced view is
// made right after, so that typing.get_type_hints resolves the reference in the module.
constexpr std::pair<size_t, size_t> kCompanions[] = {{index_of("Object"), index_of("Module")}};

// The view classes of one module body, made on first use. Deliberately leaked: the classes live
// as long as the interpreter, and a later body (after a failed package initialisation) starts a
// new set while the old module keeps its own.
struct Views {
    PyObject* module = nullptr;          // strong reference
    PyObject* classes[kViewCount] = {};  // strong references, nullptr until made
};

py::module_ module_of(const Views& views) {
    return py::reinterpret_borrow<py::module_>(views.module);
}

py::object view_class_at(Views& views, size_t index);

// format(value, "")
py::str formatted(py::handle value) {
    return pyutil::require_new(PyObject_Format(value.ptr(), nullptr));
}

// "<namespace>." when the namespace is true, else nothing.
void append_namespace_prefix(py::list& parts, py::handle namespace_) {
    if (pyutil::truth(namespace_)) {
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
    return pyutil::import_module("builtins").attr(name);
}

// `module` refers to the Module view, which does not exist yet: a forward reference.
py::object optional_module(py::module_& m) {
    return m.attr("Optional")[py::str("Module")];
}

void object_body(pyutil::ClassBuilder& b, py::module_& m, Views&) {
    b.field("py_obj", m.attr("Any"))
        .field("module", optional_module(m))
        .field("name", builtin("str"))
        .field("fullname", builtin("str"))
        .field("namespace", builtin("str"))
        .def("__repr__", &object_repr);
}

void module_body(pyutil::ClassBuilder& b, py::module_& m, Views&) {
    // Declared again so that it keeps its place but is no constructor argument; reads None from
    // the class-level default.
    py::object no_module =
        m.attr("field")(py::arg("init") = false, py::arg("default") = py::none());
    b.field("module", optional_module(m), no_module).field("path", m.attr("Path"));
}

void action_body(pyutil::ClassBuilder& b, py::module_&, Views& views) {
    auto name = py::cpp_function([](py::object self) -> py::str { return class_name_of(self); },
                                 py::name("name"), py::arg("self"),
                                 py::doc("The name of the action's own class."));
    b.field("obj", view_class_at(views, index_of("Object")))
        .attr("name", builtin("property")(name))
        .def("__repr__", &action_repr);
}

// The view class `index`, made (its bases first) when it does not exist yet. Every base is the
// class made for that view, whatever the module binds under its name by then, so the tree stays
// one tree. Making a class runs Python code that may switch threads: a class that another thread
// finished meanwhile wins, and the module binds the first one made unless something else is
// bound under the name already. A view class made and then deleted from the module stays
// missing there, as any other deleted name.
py::object view_class_at(Views& views, size_t index) {
    if (views.classes[index]) return py::reinterpret_borrow<py::object>(views.classes[index]);
    const ViewSpec& spec = kViews[index];
    py::list bases;
    for (const char* base : spec.bases)
        if (base) bases.append(view_class_at(views, index_of(base)));

    py::module_ m = module_of(views);
    pyutil::ClassBuilder b(m, spec.name, py::tuple(bases));
    if (spec.body) spec.body(b, m, views);
    // make_dataclass with repr=False is what the configured decorator does to a class.
    py::object cls = b.doc(spec.doc).dataclass_option("repr", py::bool_(false)).build_dataclass();
    if (views.classes[index]) return py::reinterpret_borrow<py::object>(views.classes[index]);
    views.classes[index] = cls.inc_ref().ptr();
    pyutil::bind_made_attribute(m, spec.name, cls);

    for (auto [view, companion] : kCompanions)
        if (view == index) view_class_at(views, companion);
    return cls;
}

void body(py::module_& m) {
    // The typing names of the views' declarations come up on first read, as the views do.
    pyutil::lazy_attributes(
        m, {"TYPE_CHECKING", "Any", "Optional"},
        [](py::module_&, std::string_view name) -> py::object {
            return pyutil::import_module("typing").attr(py::str(name.data(), name.size()));
        });
    py::list all;
    for (const auto& spec : kViews)
        if (spec.exported) all.append(spec.name);
    m.attr("__all__") = all;

    // The view classes come up when they are first asked for, from Python or from the engine;
    // so do the `Path` that the Module view's annotation names and the record machinery.
    auto* views = new Views();
    views->module = m.inc_ref().ptr();
    std::vector<std::string> names;
    for (const auto& spec : kViews) names.emplace_back(spec.name);
    pyutil::lazy_attributes(m, names, [views](py::module_&, std::string_view name) {
        return view_class_at(*views, index_of(name));
    });
    pyutil::lazy_attributes(
        m,
        {{"Path",
          [](py::module_&) { return py::object(pyutil::import_module("pathlib").attr("Path")); }},
         {"field",
          [](py::module_&) { return py::object(support::dataclasses_module().attr("field")); }},
         // The one configured decorator of every view: no generated text form.
         {"dataclass", [](py::module_&) {
              return py::object(
                  support::dataclasses_module().attr("dataclass")(py::arg("repr") = false));
          }}});
}

}  // namespace

py::module_ public_module() {
    return pyutil::submodule("public", &body);
}

py::object view_class(std::string_view class_name) {
    size_t index = index_of(class_name);
    if (index == kViewCount)
        pyutil::raise(PyExc_ValueError, "No public view class named " + std::string(class_name));
    py::module_ m = public_module();
    // As the module binds it now; one not made yet is made on the module's own path.
    return py::getattr(m, kViews[index].name);
}

py::object make_view(py::handle view_class, const py::dict& fields) {
    return py::reinterpret_borrow<py::object>(view_class)(**fields);
}

py::object make_view(std::string_view class_name, const py::dict& fields) {
    return make_view(view_class(class_name), fields);
}

}  // namespace tolcore::public_api
