#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"

#include <cstring>
#include <map>
#include <string>

namespace tolcore::pyutil {

const char* internal_method_name(const char* name) {
    if (std::strcmp(name, "__init__") == 0) return "init";
    if (std::strcmp(name, "__setstate__") == 0) return "setstate";
    return name;
}

namespace {

// The descriptor class behind abstract(): made once and kept for the life of the process.
py::handle abstract_descriptor_class() {
    static PyObject* cls = nullptr;
    if (cls) return cls;
    auto builtins = pyutil::import_module("builtins");
    ClassBuilder b(builtins, "abstract_method");
    b.attr("__module__", py::str("tolvane.tolcore"));
    b.attr("__isabstractmethod__", py::bool_(true));
    b.attr("__slots__", py::make_tuple("__func__"));
    b.def("__init__", [](py::object self, py::object func) { self.attr("__func__") = func; });
    b.def(
        "__get__",
        [](py::object self, py::object obj, py::object type) {
            return self.attr("__func__").attr("__get__")(obj, type);
        },
        py::arg("obj"), py::arg("type") = py::none());
    b.def("__call__", [](py::object self, py::args args, py::kwargs kwargs) {
        return self.attr("__func__")(*args, **kwargs);
    });
    cls = b.build().release().ptr();
    return cls;
}

// The scope of the methods of a class that belongs to the module named `module_name`: an object
// whose `__module__` is that name. A module has no `__module__`, and pybind11 asks for it first
// with hasattr, which costs a formatted AttributeError for every method; the module's
// `__name__` that it reads then is the same name. Kept for the life of the process (pybind11
// holds the scope as a plain handle).
py::handle method_scope(const py::object& module_name) {
    static auto* scopes = new std::map<std::string, PyObject*>();
    std::string key = py::cast<std::string>(module_name);
    auto it = scopes->find(key);
    if (it != scopes->end()) return it->second;
    py::object scope =
        pyutil::import_module("types").attr("SimpleNamespace")(py::arg("__module__") = module_name);
    return scopes->emplace(key, scope.release().ptr()).first->second;
}

}  // namespace

py::object abstract(py::object callable) {
    return abstract_descriptor_class()(callable);
}

ClassBuilder::ClassBuilder(py::handle module, std::string name, py::tuple bases,
                           std::string qualname)
    : module_(py::reinterpret_borrow<py::object>(module)),
      name_(std::move(name)),
      bases_(std::move(bases)) {
    const bool in_module = py::isinstance<py::module_>(module_);
    py::object module_name = in_module ? module_.attr("__name__") : module_.attr("__module__");
    scope_ = in_module && py::isinstance<py::str>(module_name) ? method_scope(module_name)
                                                               : py::handle(module_);
    ns_["__module__"] = module_name;
    ns_["__qualname__"] = py::str(qualname.empty() ? name_ : qualname);
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

ClassBuilder& ClassBuilder::keyword(const char* name, py::object value) {
    keywords_[name] = std::move(value);
    return *this;
}

ClassBuilder& ClassBuilder::doc(const std::string& text) {
    return attr("__doc__", py::str(text));
}

ClassBuilder& ClassBuilder::field(const char* name, py::object type) {
    fields_.append(py::make_tuple(name, std::move(type)));
    return *this;
}

ClassBuilder& ClassBuilder::field(const char* name, py::object type, py::object default_or_field) {
    fields_.append(py::make_tuple(name, std::move(type), std::move(default_or_field)));
    return *this;
}

ClassBuilder& ClassBuilder::dataclass_option(const char* name, py::object value) {
    dataclass_options_[name] = std::move(value);
    return *this;
}

py::object ClassBuilder::wrap(const char* builtin, py::object f) {
    return pyutil::import_module("builtins").attr(builtin)(std::move(f));
}

py::object ClassBuilder::make_property(py::object getter, py::object setter) {
    return pyutil::import_module("builtins").attr("property")(getter, setter);
}

py::object ClassBuilder::build() {
    // exec_body(namespace) runs namespace.update(ns_).
    py::object exec_body = pyutil::import_module("operator").attr("methodcaller")("update", ns_);
    return pyutil::import_module("types").attr("new_class")(py::str(name_), bases_, keywords_,
                                                            exec_body);
}

py::object ClassBuilder::build_dataclass() {
    py::dict kwargs = dataclass_options_;
    kwargs["bases"] = bases_;
    kwargs["namespace"] = ns_;
    return pyutil::import_module("dataclasses")
        .attr("make_dataclass")(py::str(name_), fields_, **kwargs);
}

py::object ClassBuilder::build_into_module() {
    py::object cls = build();
    module_.attr(name_.c_str()) = cls;
    return cls;
}

py::object ClassBuilder::build_dataclass_into_module() {
    py::object cls = build_dataclass();
    module_.attr(name_.c_str()) = cls;
    return cls;
}

py::object dataclass_field(py::kwargs kwargs) {
    return pyutil::import_module("dataclasses").attr("field")(**kwargs);
}

py::object make_enum(py::handle module, const std::string& name, py::object members,
                     py::handle base, py::handle mixin_type, const std::string& qualname) {
    py::object enum_base = base ? py::reinterpret_borrow<py::object>(base)
                                : pyutil::import_module("enum").attr("Enum");
    py::dict kwargs;
    kwargs["module"] = module.attr("__name__");
    kwargs["qualname"] = py::str(qualname.empty() ? name : qualname);
    if (mixin_type) kwargs["type"] = mixin_type;
    return enum_base(py::str(name), members, **kwargs);
}

}  // namespace tolcore::pyutil
