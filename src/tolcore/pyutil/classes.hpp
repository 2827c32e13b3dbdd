// Python classes made from C++: real heap classes (types.new_class), dataclasses
// (dataclasses.make_dataclass), records (heap classes with a dataclass's __init__, __repr__ and
// __eq__, made without the dataclass machinery), enums (the functional enum API) and exception
// classes, whose methods are C++ functions.
//
// Every class gets __module__ and __qualname__ in its namespace, and every method is created
// before the class, because ABCMeta and dataclasses inspect the namespace when the class is made.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolcore/pyutil/errors.hpp"

namespace tolcore::pyutil {

namespace py = pybind11;

// "__init__" -> "init", "__setstate__" -> "setstate", anything else unchanged.
const char* internal_method_name(const char* name);

// Makes a plain builtin function bind `self` when it is stored in a class namespace.
// pybind11 treats a cpp_function named __init__ or __setstate__ as the constructor of one of its
// own types, so those two are created under another name and stored under the real one.
template <typename F, typename... Extra>
py::object make_method(py::handle scope, const char* name, F&& f, const Extra&... extra) {
    return py::cpp_function(std::forward<F>(f), py::name(internal_method_name(name)),
                            py::is_method(scope), extra...);
}

// Marks a callable abstract for ABCMeta (abc.abstractmethod cannot mark a builtin function):
// returns a descriptor that binds like the callable and carries __isabstractmethod__ = True.
py::object abstract(py::object callable);

// How a field of a record or a dataclass is made: whether __init__ takes it and repr shows it,
// and its default or the factory of its default (none when null).
struct FieldOptions {
    bool init = true;
    bool repr = true;
    py::object default_value{};
    py::object default_factory{};
};

class ClassBuilder {
public:
    // `module` is the module object the class belongs to; `qualname` defaults to `name`.
    ClassBuilder(py::handle module, std::string name, py::tuple bases = py::tuple(),
                 std::string qualname = {});

    // Instance method; `self` is the first argument of `f`.
    template <typename F, typename... Extra>
    ClassBuilder& def(const char* name, F&& f, const Extra&... extra) {
        ns_[name] = make_method(scope_, name, std::forward<F>(f), extra...);
        return *this;
    }
    // Class method; the class is the first argument of `f`.
    template <typename F, typename... Extra>
    ClassBuilder& def_classmethod(const char* name, F&& f, const Extra&... extra) {
        // Named arguments must name every parameter, the class included.
        constexpr bool named = (std::is_base_of_v<py::arg, Extra> || ...);
        if constexpr (named) {
            ns_[name] = wrap("classmethod", py::cpp_function(std::forward<F>(f), py::name(name),
                                                             py::arg("cls"), extra...));
        } else {
            ns_[name] =
                wrap("classmethod", py::cpp_function(std::forward<F>(f), py::name(name), extra...));
        }
        return *this;
    }
    template <typename F, typename... Extra>
    ClassBuilder& def_staticmethod(const char* name, F&& f, const Extra&... extra) {
        ns_[name] =
            wrap("staticmethod", py::cpp_function(std::forward<F>(f), py::name(name), extra...));
        return *this;
    }
    // Abstract instance method: ABCMeta refuses to instantiate a class that does not override it.
    template <typename F, typename... Extra>
    ClassBuilder& def_abstract(const char* name, F&& f, const Extra&... extra) {
        ns_[name] = abstract(make_method(scope_, name, std::forward<F>(f), extra...));
        return *this;
    }
    // Read-only or read-write property from C++ getter/setter taking `self`.
    template <typename G>
    ClassBuilder& def_property(const char* name, G&& getter) {
        return attr(name, make_property(py::cpp_function(std::forward<G>(getter)), py::none()));
    }
    template <typename G, typename S>
    ClassBuilder& def_property(const char* name, G&& getter, S&& setter) {
        return attr(name, make_property(py::cpp_function(std::forward<G>(getter)),
                                        py::cpp_function(std::forward<S>(setter))));
    }
    // Any other namespace entry (class attributes, descriptors, __slots__, ...).
    ClassBuilder& attr(const char* name, py::object value);
    // Class keyword (metaclass=..., or keywords for __init_subclass__).
    ClassBuilder& keyword(const char* name, py::object value);
    // Docstring.
    ClassBuilder& doc(const std::string& text);

    // Dataclass field: name, annotation and optionally a default or a dataclasses.field(...).
    ClassBuilder& field(const char* name, py::object type);
    ClassBuilder& field(const char* name, py::object type, py::object default_or_field);
    ClassBuilder& field(const char* name, py::object type, FieldOptions options);
    // Option passed to make_dataclass (eq, frozen, repr, order, unsafe_hash, ...); a record
    // takes `eq` alone.
    ClassBuilder& dataclass_option(const char* name, py::object value);

    py::dict& ns() { return ns_; }

    // types.new_class(name, bases, keywords, exec_body): a real heap class.
    py::object build();
    // dataclasses.make_dataclass(name, fields, bases=..., namespace=..., **options).
    py::object build_dataclass();

    // A record: a heap class whose __init__ takes the fields (its bases' records' first), then
    // calls __post_init__ when the class has one, with a dataclass's __repr__ and __eq__ (and so
    // no __hash__). For the engine's own records, which no Python code needs as dataclasses:
    // it costs no dataclasses, inspect or typing import, and no generated code.
    py::object build_record();

    // Binds the built class under its name in the module as well.
    py::object build_into_module();
    py::object build_dataclass_into_module();
    py::object build_record_into_module();

private:
    static py::object wrap(const char* builtin, py::object f);
    static py::object make_property(py::object getter, py::object setter);

    py::object module_;
    // The scope of the methods: pybind11 reads `__module__` from it (or else `__name__`).
    py::handle scope_;
    std::string name_;
    py::tuple bases_;
    py::dict ns_;
    py::dict keywords_;
    struct Field {
        std::string name;
        py::object type;
        py::object default_or_field;  // as given to make_dataclass; null when `options` tell
        FieldOptions options;
    };
    std::vector<Field> fields_;
    py::dict dataclass_options_;
};

// Makes a field object: dataclasses.field(**kwargs).
py::object dataclass_field(py::kwargs kwargs);

// enum.Enum(name, members, module=..., qualname=..., type=...) with `base` (Enum, IntEnum, Flag
// ...). `members` is anything the functional API accepts: a list of (name, value) pairs, a list of
// names, or a mapping.
py::object make_enum(py::handle module, const std::string& name, py::object members,
                     py::handle base = py::handle(), py::handle mixin_type = py::handle(),
                     const std::string& qualname = {});

}  // namespace tolcore::pyutil
