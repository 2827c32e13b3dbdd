// What the engine may ask of the program's own values, which are opaque to it: reading an
// attribute of one, comparing two or taking the truth of a result runs the program's code (a web
// framework's request proxy raises outside a request, an array compares item by item and has no
// truth value, a lazy proxy answers `__class__` with an error), and what that code raises is no
// error of the engine's. Each helper answers such a failure as "not known", and the caller goes
// by identity: the value is compared as the very object it is and otherwise left alone.
// Exceptions outside the Exception family (KeyboardInterrupt, SystemExit) still pass.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <vector>

#include "tolcore/pyutil/dicts.hpp"

namespace tolcore::objects {

namespace py = pybind11;

// Whether two values count as equal: the same object, or their == taken for its truth; an
// answer of one truth per element (numpy's arrays) counts as unequal, and so does a comparison
// or a truth that raises. Lists, tuples and dictionaries compare their items in this sense.
bool user_values_equal(py::handle a, py::handle b);

// Whether two values that compare equal (user_values_equal) are also written alike, as what a
// program shows of them tells: of one type, a float's or complex number's zeros of the same sign
// (`0.0` and `-0.0`), a `decimal.Decimal` of the same exponent (`1.0` and `1.00`), a
// `datetime.datetime` or `datetime.time` of the same zone and fold, and, in lists, tuples and
// dictionaries, each item so, in their order (`(1, 2)` and `(1, 2.0)`, a dictionary's keys in
// another order). Other values are alike when they are equal. Runs no code of the program's.
bool same_form(py::handle a, py::handle b);

// Whether the value's method `method`, called with `argument`, answers true (pandas' `equals`,
// which compares the elements with their own ==): a call that raises, or an answer whose truth
// raises, counts as false.
bool user_method_true(py::handle value, const char* method, py::handle argument);

// The attribute mapping of a value as the generic attribute code sees it, its own dictionary,
// read without running any code of its class (a `__dict__` or `__getattribute__` of its own);
// null when the value keeps none.
py::object attribute_mapping(py::handle value);

// An entry of the value's own attribute mapping (attribute_mapping), read without running code;
// null when it has no mapping or no such entry.
py::object own_attribute(py::handle value, py::handle name);

// Gives `each` every value that the namespace `names` binds other than a module, and every value
// that the modules it binds hold in their own namespaces (one level), read without running code.
template <typename Each>
void for_each_value_reached(py::handle names, Each&& each) {
    for (py::handle value : pyutil::values_of(names)) {
        if (!PyModule_Check(value.ptr())) {
            each(value);
            continue;
        }
        py::object held = attribute_mapping(value);
        if (held && PyDict_Check(held.ptr()) && !held.is(names))
            for (py::handle reached : pyutil::values_of(held)) each(reached);
    }
}

// An attribute of a value; null when the value has none or reading it raises.
py::object user_attribute(py::handle value, py::handle name);

// The first class along the method resolution order of the class `type` whose own namespace
// holds `name`, read without running code (no descriptor or metaclass); null when none does.
py::object defining_class(py::handle type, py::handle name);

// Whether a value is an instance of `type` (a type object) by its real type: `__class__`, which
// isinstance reads, is never asked.
// Whether the value's equality is that of a built-in data type (a list, set or dict subclass):
// the first class along its method resolution order whose own namespace defines `__eq__` is
// one the program did not make, and not `object`. Such a value holds its data outside its
// attribute mapping.
bool has_builtin_equality(py::handle value);

bool has_type(py::handle value, py::handle type);

// Whether the functions `function` and `other` hold the same values, pairwise: what their cells
// hold, their defaults and keyword defaults. A function or class of a module or class body (no
// `<locals>` in its qualified name) is the same as its version of the same module and qualified
// name, which its own update keeps up to date; a function a call made is compared again by its
// code and what it holds; a member of an enum of a module or class body is the same as its
// version (of the same name and value) of the same enum; any other value by equality (by
// identity where the program's `__eq__` fails).
bool hold_same_values(py::handle function, py::handle other);

// Whether `a` and `b` are one member of an enum of a module or class body in two runs of its
// text: of the enum of the same module and qualified name, with the same name and value.
bool same_enum_member(py::handle a, py::handle b);

// Whether two functions that a class's creation generated (a dataclass's `__init__` or
// `__hash__`, a field's `default_factory` lambda) do the same: the same code, and the same values
// held (hold_same_values). Each run makes its own function objects, which compare by identity.
bool same_made_function(py::handle a, py::handle b);

// Every live subclass of the class `cls`, each once (a class with several bases is found under
// each), a class before its own subclasses; read with type's own `__subclasses__`, which runs no
// code of the program's metaclasses.
std::vector<py::object> live_subclasses(py::handle cls);

// The `__module__` of a type, read from its own namespace; null when it has none.
py::object type_module(py::handle type);

// Whether two values' real types are one type, or two of the same module and qualified name (a
// class and its version made by another run of the module's text).
bool same_type_name(py::handle a, py::handle b);

// Gives `renew` each value that `value` holds in the slots its classes declare (`__slots__`,
// along its method resolution order), read from the object's memory without running code (a
// proxy's `__getattribute__`, which would answer for the object it stands for, is never asked);
// a slot it does not fill is passed over. Where `renew` answers a value, that value is written
// into the slot in place of the one it was given. All the slots are read before `renew` is
// first called.
void renew_slots(py::handle value, const std::function<py::object(py::handle)>& renew);

}  // namespace tolcore::objects
