/*
 * Collects the parts of a Python class (namespace, bases, class keywords, field declarations) and
 * has Python make the class from them. The setters only store what they are given and return the
 * builder for chaining; a build call at the end turns the stored parts into a plain class, a
 * dataclass or a record. A record build adds its field table and generated methods to the stored
 * namespace and then goes through the plain build. The variants that end in a module bind the
 * result under the class's name. Helpers beside the builder make abstract methods, dataclass
 * fields and enumerations.
 */
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/records.hpp"

#include <cstring>
#include <map>
#include <string>

namespace tolcore::pyutil {

// pybind11 marks a function with either of these two names as a constructor and checks its `self`
// as an instance of a bound C++ type, which a class made by Python is not. Other names come back
// as the same pointer, so the result lives no longer than the argument.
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
    // The builder needs a module to start from; the `__module__` it takes from `builtins` is
    // overwritten by the next call.
    auto builtins = pyutil::import_module("builtins");
    ClassBuilder b(builtins, "abstract_method");
    b.attr("__module__", py::str("tolvane.tolcore"));
    // ABCMeta reads this attribute from each value of a class body, so a class holding such a
    // descriptor counts the method as abstract until a subclass overrides it.
    b.attr("__isabstractmethod__", py::bool_(true));
    b.attr("__slots__", py::make_tuple("__func__"));
    b.def("__init__", [](py::object self, py::object func) { self.attr("__func__") = func; });
    b.def(
        "__get__",
        [](py::object self, py::object obj, py::object type) {
            // The wrapped callable does its own binding, so a lookup through an instance gives a
            // bound method just as for an undecorated function.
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
    // `module` may also be a class, for a nested one: the module name is then read from its
    // `__module__`, and the class itself serves as the methods' scope.
    const bool in_module = py::isinstance<py::module_>(module_);
    py::object module_name = in_module ? module_.attr("__name__") : module_.attr("__module__");
    scope_ = in_module && py::isinstance<py::str>(module_name) ? method_scope(module_name)
                                                               : py::handle(module_);
    ns_["__module__"] = module_name;
    ns_["__qualname__"] = py::str(qualname.empty() ? name_ : qualname);
}

// A later value for the same name replaces the earlier one, including the `__module__` and
// `__qualname__` that the constructor stored.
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
    fields_.push_back({name, std::move(type), py::object(), FieldOptions{}});
    return *this;
}

ClassBuilder& ClassBuilder::field(const char* name, py::object type, py::object default_or_field) {
    fields_.push_back({name, std::move(type), std::move(default_or_field), FieldOptions{}});
    return *this;
}

ClassBuilder& ClassBuilder::field(const char* name, py::object type, FieldOptions options) {
    fields_.push_back({name, std::move(type), py::object(), std::move(options)});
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

// `types.new_class` works out the metaclass from the bases and the keywords, so a `metaclass`
// keyword takes effect here.
py::object ClassBuilder::build() {
    // exec_body(namespace) runs namespace.update(ns_).
    py::object exec_body = pyutil::import_module("operator").attr("methodcaller")("update", ns_);
    return pyutil::import_module("types").attr("new_class")(py::str(name_), bases_, keywords_,
                                                            exec_body);
}

py::object ClassBuilder::build_dataclass() {
    py::list fields;
    for (const Field& f : fields_) {
        const FieldOptions& o = f.options;
        // This tests for a null handle, not Python truth: a default of None or 0 still counts as
        // given.
        if (f.default_or_field) {
            fields.append(py::make_tuple(f.name, f.type, f.default_or_field));
        } else if (!o.init || !o.repr || o.default_value || o.default_factory) {
            py::dict kw;
            kw["init"] = o.init;
            kw["repr"] = o.repr;
            if (o.default_value) kw["default"] = o.default_value;
            if (o.default_factory) kw["default_factory"] = o.default_factory;
            fields.append(py::make_tuple(f.name, f.type, dataclass_field(py::kwargs(kw))));
        } else {
            fields.append(py::make_tuple(f.name, f.type));
        }
    }
    py::dict kwargs = dataclass_options_;
    kwargs["bases"] = bases_;
    kwargs["namespace"] = ns_;
    return pyutil::import_module("dataclasses")
        .attr("make_dataclass")(py::str(name_), fields, **kwargs);
}

// Later entries win in place. With bases (A, B), A having x, y and B having y, z, B gives [y, z],
// then A replaces y and appends x: [y, z, x]. An own field z then takes over the second position.
py::object ClassBuilder::build_record() {
    // The bases' fields first, the first base's winning; a field of this class replaces an
    // inherited one of its name in place, as in a dataclass.
    std::vector<py::tuple> specs;
    auto put = [&specs](py::tuple spec) {
        for (py::tuple& known : specs) {
            if (py::object(known[0]).equal(spec[0])) {
                known = std::move(spec);
                return;
            }
        }
        specs.push_back(std::move(spec));
    };
    // The index is signed so that the downward loop ends, and is skipped at once when there are no
    // bases. A base without a field table adds nothing.
    for (Py_ssize_t i = Py_ssize_t(py::len(bases_)) - 1; i >= 0; --i)
        for (py::handle spec : py::tuple(py::getattr(bases_[i], "__record_fields__", py::tuple())))
            put(py::reinterpret_borrow<py::tuple>(spec));
    py::dict annotations;
    for (const Field& f : fields_) {
        FieldOptions o = f.options;
        if (f.default_or_field) o.default_value = f.default_or_field;
        put(record_field_spec(f.name, o));
        // Only the class's own fields are annotated; inherited annotations stay on the bases.
        annotations[py::str(f.name)] = f.type;
    }
    py::tuple table(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) table[i] = specs[i];
    // The table holds inherited and own fields together, so a class derived from this one needs to
    // read only its direct bases.
    ns_["__record_fields__"] = table;
    ns_["__annotations__"] = annotations;
    // Of the dataclass options, records know `eq`.
    const bool eq = !dataclass_options_.contains("eq") || truth(dataclass_options_["eq"]);
    // This must come before `build()`, which copies the namespace into the new class.
    add_record_methods(scope_, ns_, eq);
    return build();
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

py::object ClassBuilder::build_record_into_module() {
    py::object cls = build_record();
    module_.attr(name_.c_str()) = cls;
    return cls;
}

py::object dataclass_field(py::kwargs kwargs) {
    return pyutil::import_module("dataclasses").attr("field")(**kwargs);
}

// Calls the enum class with a name and members, which creates a new enumeration. Without a `base`
// that is `enum.Enum`. Module and qualified name are passed explicitly because enum would
// otherwise guess the module from the calling Python frame, and pickling finds members through
// these names.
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
