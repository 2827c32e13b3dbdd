#include "tolcore/objects/base/class_successor.hpp"

#include <optional>

#include "tolcore/objects/base/rehash.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool is_heap_class(py::handle value) {
    return PyType_Check(value.ptr()) &&
           PyType_HasFeature(reinterpret_cast<PyTypeObject*>(value.ptr()), Py_TPFLAGS_HEAPTYPE);
}

// The names of the fields that a class library keeps in the class's own namespace under `name`:
// a dataclass's field dictionary, attrs' attribute tuple; null when the class has none there.
py::object field_names(py::handle cls, const char* name) {
    py::object held = own_attribute(cls, py::str(name));
    if (!held) return held;
    if (PyDict_Check(held.ptr()))
        return py::reinterpret_steal<py::object>(pyutil::require(PyDict_Keys(held.ptr())));
    py::list names;
    if (!PyTuple_Check(held.ptr())) return held;
    for (py::handle attribute : py::reinterpret_borrow<py::tuple>(held))
        names.append(user_attribute(attribute, pyutil::name<"name">()));
    return names;
}

bool same_entry(const py::object& a, const py::object& b) {
    if (!a || !b) return !a && !b;
    return user_values_equal(a, b);
}

// Whether the instances of `old_class` keep their data where `new_class` reads it: the same
// fields, in the same order, as each class's creation generated them.
bool same_fields(py::handle old_class, py::handle new_class) {
    for (const char* name : {"_fields", "__slots__", "__match_args__"})
        if (!same_entry(own_attribute(old_class, py::str(name)),
                        own_attribute(new_class, py::str(name))))
            return false;
    for (const char* name : {"__dataclass_fields__", "__attrs_attrs__"})
        if (!same_entry(field_names(old_class, name), field_names(new_class, name))) return false;
    return true;
}

// Whether `new_class` is the class that the statement binding `name` made again: of the same
// module, and both of that qualified name.
bool made_again(py::handle old_class, py::handle new_class, const std::string& name) {
    py::object old_module = type_module(old_class), new_module = type_module(new_class);
    py::object old_name = user_attribute(old_class, pyutil::name<"__qualname__">());
    py::object new_name = user_attribute(new_class, pyutil::name<"__qualname__">());
    py::str bound(name);
    return old_module && new_module && old_name && new_name &&
           user_values_equal(old_module, new_module) && user_values_equal(old_name, bound) &&
           user_values_equal(new_name, bound);
}

// Whether the instances hash or compare otherwise as instances of `new_class`: the `__hash__`
// or `__eq__` that each class gives them is another (a function of other code or held values,
// a generated one that another option made, or none).
bool hashes_otherwise(py::handle old_class, py::handle new_class) {
    for (py::handle name : {pyutil::name<"__hash__">(), pyutil::name<"__eq__">()}) {
        py::object old_holder = defining_class(old_class, name);
        py::object new_holder = defining_class(new_class, name);
        py::object before = old_holder ? own_attribute(old_holder, name) : py::object();
        py::object after = new_holder ? own_attribute(new_holder, name) : py::object();
        if (!before || !after) {
            if (before || after) return true;
            continue;
        }
        if (before.is(after) || (PyFunction_Check(before.ptr()) && PyFunction_Check(after.ptr()) &&
                                 same_made_function(before, after)))
            continue;
        return true;
    }
    return false;
}

// Sets the instance's class as `object.__setattr__` does, never through the program's own
// `__setattr__`; false when the interpreter refuses the layout.
bool set_class(py::handle instance, py::handle cls) {
    if (PyObject_GenericSetAttr(instance.ptr(), pyutil::name<"__class__">().ptr(), cls.ptr()) == 0)
        return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// Sets a class's bases as type's own `__setattr__` does, never through its metaclass's; false
// when the interpreter refuses the layout.
bool set_bases(py::handle cls, py::handle bases) {
    if (PyType_Type.tp_setattro(cls.ptr(), pyutil::name<"__bases__">().ptr(), bases.ptr()) == 0)
        return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// The class's bases with `old_class` replaced by `new_class`.
py::tuple bases_with(py::handle cls, py::handle old_class, py::handle new_class) {
    py::tuple bases =
        py::reinterpret_borrow<py::tuple>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_bases);
    py::list replaced;
    for (py::handle base : bases) replaced.append(base.is(old_class) ? new_class : base);
    return py::reinterpret_steal<py::tuple>(pyutil::require(PyList_AsTuple(replaced.ptr())));
}

}  // namespace

void ClassSuccessor::follow(py::handle old_value, py::handle new_value, const std::string& name) {
    if (old_value.is(new_value) || !is_heap_class(old_value) || !is_heap_class(new_value) ||
        !made_again(old_value, new_value, name) || !same_fields(old_value, new_value))
        return;
    // The program's sets and dictionaries that hold the instances place them by the hash they
    // had (base/rehash.hpp).
    rehashes_ = hashes_otherwise(old_value, new_value);
    std::optional<Rehash> rehash;
    if (rehashes_) rehash.emplace(old_value);
    // An instance of a heap class holds its class, so the collector reports it as a referrer.
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(old_value);
    for (py::handle holder : holders) {
        if (Py_TYPE(holder.ptr()) != reinterpret_cast<PyTypeObject*>(old_value.ptr())) continue;
        // One refusal holds for every instance: the two layouts differ.
        if (!set_class(holder, new_value)) break;
        moved_.push_back(py::reinterpret_borrow<py::object>(holder));
    }
    if (rehash) rehash->refill();
    // The class's direct subclasses, by type's own `__subclasses__`, which runs no code of the
    // program's metaclasses.
    py::list subclasses =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))
            .attr("__subclasses__")(old_value);
    for (py::handle subclass : subclasses) {
        if (!is_heap_class(subclass)) continue;
        auto earlier = py::reinterpret_borrow<py::object>(
            reinterpret_cast<PyTypeObject*>(subclass.ptr())->tp_bases);
        if (set_bases(subclass, bases_with(subclass, old_value, new_value)))
            rebased_.emplace_back(py::reinterpret_borrow<py::object>(subclass), earlier);
    }
    if (!moved_.empty() || !rebased_.empty()) {
        old_class_ = py::reinterpret_borrow<py::object>(old_value);
        new_class_ = py::reinterpret_borrow<py::object>(new_value);
    }
}

void ClassSuccessor::put_back() {
    for (auto at = rebased_.rbegin(); at != rebased_.rend(); ++at) set_bases(at->first, at->second);
    std::optional<Rehash> rehash;
    if (rehashes_ && !moved_.empty()) rehash.emplace(new_class_);
    for (const py::object& instance : moved_) set_class(instance, old_class_);
    if (rehash) rehash->refill();
    rebased_.clear();
    moved_.clear();
    old_class_ = new_class_ = py::object();
}

}  // namespace tolcore::objects
