/*
 * Gives record classes their __init__, __repr__ and __eq__, all driven by the tuples in the
 * class's __record_fields__. record_field_spec writes such a tuple and spec_of reads it back by
 * position, so the two must change together. On a call, record_init first lets check_arguments
 * reject what no field takes, then walks the fields again in the same order to set them.
 * add_record_methods places the methods in a class namespace.
 */
#include "tolcore/pyutil/records.hpp"

#include "tolcore/pyutil/errors.hpp"

namespace tolcore::pyutil {

namespace {

struct Spec {
    py::str name;
    bool init;
    bool repr;
    // Kept apart from the value because a default of None and no default both store None in the
    // entry.
    bool has_default;
    py::object default_value;
    py::object factory;
};

Spec spec_of(py::handle entry) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(entry);
    return {py::str(t[0]), truth(t[1]),      truth(t[2]),
            truth(t[3]),   py::object(t[4]), py::object(t[5])};
}

// Looked up on the type, so an instance attribute of that name cannot stand in, while a subclass
// without its own entry inherits its base's.
py::tuple fields_of(py::handle self) {
    return py::type::handle_of(self).attr("__record_fields__");
}

std::string class_name(py::handle self) {
    return py::str(py::type::handle_of(self).attr("__qualname__")).cast<std::string>();
}

[[noreturn]] void type_error(py::handle self, const std::string& text) {
    raise(PyExc_TypeError, class_name(self) + ".__init__() " + text);
}

// The arguments that no field takes fail the call before any field is set.
void check_arguments(py::handle self, const py::tuple& fields, const py::args& args,
                     const py::kwargs& kwargs) {
    size_t positional = 0;
    py::set names;
    for (py::handle entry : fields) {
        Spec s = spec_of(entry);
        if (!s.init) continue;
        // With fields a and b, the call (1, a=2) fails here: the one positional argument already
        // fills a.
        if (positional < args.size() && kwargs.contains(s.name))
            type_error(self,
                       "got multiple values for argument '" + s.name.cast<std::string>() + "'");
        if (positional < args.size()) ++positional;
        names.add(s.name);
    }
    // Both counts include self: three arguments for two init fields read "takes 3 positional
    // arguments but 4 were given".
    if (positional < args.size())
        type_error(self, "takes " + std::to_string(positional + 1) + " positional arguments but " +
                             std::to_string(args.size() + 1) + " were given");
    for (auto item : kwargs)
        if (!names.contains(item.first))
            type_error(self, "got an unexpected keyword argument '" +
                                 py::str(item.first).cast<std::string>() + "'");
}

void record_init(py::object self, py::args args, py::kwargs kwargs) {
    py::tuple fields = fields_of(self);
    check_arguments(self, fields, args, kwargs);
    size_t next = 0;
    for (py::handle entry : fields) {
        Spec s = spec_of(entry);
        py::object value;
        // Only init fields consume positional arguments, as in check_arguments, so both walks pair
        // the same argument with the same field. A default is one object shared by the records
        // that use it, while a factory is called anew for each record.
        if (s.init && next < args.size())
            value = args[next++];
        else if (s.init && kwargs.contains(s.name))
            value = kwargs[s.name];
        else if (s.has_default)
            value = s.default_value;
        else if (!s.factory.is_none())
            value = s.factory();
        else if (s.init)
            type_error(self, "missing required argument: '" + s.name.cast<std::string>() + "'");
        else
            continue;  // set later, by __post_init__ or the owner
        // Goes through ordinary attribute setting, so a property or __setattr__ of the class sees
        // the value.
        require(PyObject_SetAttr(self.ptr(), s.name.ptr(), value.ptr()));
    }
    if (py::hasattr(py::type::handle_of(self), "__post_init__")) self.attr("__post_init__")();
}

py::object record_repr(py::object self) {
    // A record that holds itself shows "..." there, as a dataclass does.
    int entered = Py_ReprEnter(self.ptr());
    if (entered < 0) throw py::error_already_set();
    // Returns without Py_ReprLeave, because the mark belongs to the outer call still running,
    // which removes it.
    if (entered > 0) return py::str("...");
    try {
        py::list parts;
        for (py::handle entry : fields_of(self)) {
            Spec s = spec_of(entry);
            if (!s.repr) continue;
            parts.append(py::str("{}={}").format(s.name, py::repr(self.attr(s.name))));
        }
        py::str text =
            py::str("{}({})").format(class_name(self), py::str(", ").attr("join")(parts));
        Py_ReprLeave(self.ptr());
        return text;
    } catch (...) {
        // The mark must go on failure too, or later calls on this thread would show the record as
        // "...".
        Py_ReprLeave(self.ptr());
        throw;
    }
}

// Takes all fields, including those hidden from __init__ or __repr__; one that is still unset
// raises AttributeError.
py::tuple values_of(py::handle self, const py::tuple& fields) {
    py::tuple values(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        values[i] = self.attr(py::str(py::tuple(fields[i])[0]));
    return values;
}

py::object record_eq(py::object self, py::object other) {
    // The types must be identical, so a subclass instance is not compared by fields;
    // NotImplemented lets Python try the other operand and then fall back to identity.
    if (!py::type::handle_of(other).is(py::type::handle_of(self)))
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    py::tuple fields = fields_of(self);
    return py::bool_(values_of(self, fields).equal(values_of(other, fields)));
}

}  // namespace

py::tuple record_field_spec(const std::string& name, const FieldOptions& options) {
    // An unset option is a null object, which make_tuple cannot take, so None stands for it.
    auto or_none = [](const py::object& value) { return value ? value : py::none(); };
    return py::make_tuple(py::str(name), options.init, options.repr, bool(options.default_value),
                          or_none(options.default_value), or_none(options.default_factory));
}

void add_record_methods(py::handle scope, py::dict& ns, bool eq) {
    ns["__init__"] = make_method(scope, "__init__", &record_init);
    // An existing __repr__ or __eq__ in the namespace wins, whereas __init__ is always replaced.
    if (!ns.contains("__repr__")) ns["__repr__"] = make_method(scope, "__repr__", &record_repr);
    if (eq && !ns.contains("__eq__")) {
        ns["__eq__"] = make_method(scope, "__eq__", &record_eq, py::arg("other"));
        ns["__hash__"] = py::none();
    }
}

}  // namespace tolcore::pyutil
