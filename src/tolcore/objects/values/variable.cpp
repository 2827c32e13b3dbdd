#include "tolcore/objects/values/variable.hpp"

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/dictionary.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/sequences.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace {

std::vector<Kind*>& other_containers() {
    static auto* kinds = new std::vector<Kind*>();
    return *kinds;
}

std::vector<Kind*> variable_containers(Kind&) {
    std::vector<Kind*> kinds{&module_kind(), &list_kind(), &tuple_kind(), &dictionary_kind()};
    kinds.insert(kinds.end(), other_containers().begin(), other_containers().end());
    return kinds;
}

bool mocked_function_matches(Kind&, py::handle key, py::handle value, Container* container) {
    if (!PyFunction_Check(value.ptr())) return false;
    PyObject* name = nullptr;
    pyutil::require(_PyObject_LookupAttr(value.ptr(), pyutil::name<"__name__">().ptr(), &name));
    if (!name) return false;
    py::object own = py::reinterpret_steal<py::object>(name);
    if (pyutil::require(PyObject_RichCompareBool(own.ptr(), py::str(key).ptr(), Py_NE)) == 0)
        return false;
    // A class's private method is stored under its mangled name: it is still named after it.
    if (container && PyType_Check(container->py_obj.ptr()) && PyUnicode_Check(own.ptr())) {
        py::str class_name = container->py_obj.attr(pyutil::name<"__name__">());
        std::string spelled =
            source_model::spelled_in_class_body(key_text(key), py::cast<std::string>(class_name));
        if (!spelled.empty() && spelled == py::cast<std::string>(own)) return false;
    }
    return true;
}

// Re-points an instance of a class that this reload adds at the live class: the live tree
// has no class of that name yet, and the new tree's node of it holds the live class once its
// addition ran. False when that is not the case (the live class rule of Object applies).
bool repoint_at_added_class(Object& value, Container& live) {
    if (BaseObject::is_primitive(value.py_obj) || PyType_Check(value.py_obj.ptr())) return false;
    // The real type: a proxy's `__class__` is the program's to answer.
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.py_obj.ptr()));
    py::object class_name = user_attribute(type, pyutil::name<"__name__">());
    if (!class_name) return false;
    std::string name = key_text(class_name);
    if (live.lookup(name)) return false;
    ContainerPtr own = value.parent();
    NodePtr added = own ? own->lookup(name) : nullptr;
    if (!added || !PyType_Check(added->py_obj.ptr()) || added->py_obj.is(type)) return false;
    try {
        value.py_obj.attr(pyutil::name<"__class__">()) = added->py_obj;
    } catch (py::error_already_set& e) {
        // Layouts that differ, or a value that refuses: it stays as it was made.
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_AttributeError)) throw;
    }
    return true;
}

}  // namespace

bool variable_matches(Kind&, py::handle key, py::handle, Container*) {
    if (PyUnicode_Check(key.ptr())) {
        // Read in place: every entry of every namespace is asked.
        Py_ssize_t n = PyUnicode_GET_LENGTH(key.ptr());
        int kind = PyUnicode_KIND(key.ptr());
        const void* data = PyUnicode_DATA(key.ptr());
        auto at = [&](Py_ssize_t i) { return PyUnicode_READ(kind, data, i); };
        return !(n >= 2 && at(0) == '_' && at(1) == '_' && at(n - 2) == '_' && at(n - 1) == '_');
    }
    // A key that cannot be shown (a tuple nested deeper than the recursion limit, a `__str__`
    // that raises) is no dunder name.
    std::string text;
    try {
        text = key_text(key);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        return true;
    }
    bool dunder = text.size() >= 2 && text.compare(0, 2, "__") == 0 &&
                  text.compare(text.size() - 2, 2, "__") == 0;
    return !dunder;
}

void admit_variables_into(Kind& container) {
    other_containers().push_back(&container);
}

Actions Variable::compare(const NodePtr& new_obj) {
    Actions actions = update_actions(new_obj);
    if (actions.empty()) return {};
    const Object& fresh = *as_object(new_obj);
    // A generator of a method whose code the save changed is made anew, as that of an edited
    // generator function is; one that the run's top level advanced stays the program's
    // (live_functions.hpp).
    if (!made_by_edited_code(*this, fresh) &&
        (source_keeps_value(*this, fresh) || begun_over_run_globals(fresh)))
        return {};
    Actions users = dependent_updates();
    actions.insert(actions.end(), users.begin(), users.end());
    Actions readers = cache_reader_updates(*this);
    actions.insert(actions.end(), readers.begin(), readers.end());
    Actions lazy = lazy_getter_reader_updates(*this);
    actions.insert(actions.end(), lazy.begin(), lazy.end());
    return actions;
}

void Variable::reclass_instance(Container& container) {
    if (py::object made = over_live_globals(*this, container)) {
        take_live_defaults(made, py_obj);
        py_obj = std::move(made);
        return;
    }
    if (repoint_at_added_class(*this, container)) return;
    Object::reclass_instance(container);
}

bool Variable::same_value(const BaseObject& other) const {
    // A factory's closures of one code differ in what they hold (`make("hello")`, `make("hi")`).
    if (PyFunction_Check(py_obj.ptr()) && PyFunction_Check(other.py_obj.ptr()) &&
        (!values_equal(PyFunction_GET_CODE(py_obj.ptr()),
                       PyFunction_GET_CODE(other.py_obj.ptr())) ||
         !hold_same_values(py_obj, other.py_obj)))
        return false;
    // A member of the file's enum is the run's own object: the same member of the live enum is
    // the same value (`{S.A: S.B}` saved with an entry more leaves its first entries alone).
    return Object::same_value(other) || same_enum_member(py_obj, other.py_obj);
}

py::object Variable::public_view() const {
    return to_public(public_api::view_class("Variable"));
}

py::object MockedFunction::public_view() const {
    return to_public(public_api::view_class("MockedFunction"));
}

Kind& variable_kind() {
    static Kind& k = declare_kind<Variable>(
        object_kind(), "Variable",
        {.weight = 5, .matches = &variable_matches, .container_class = &variable_containers});
    return k;
}

Kind& mocked_function_kind() {
    static Kind& k = declare_kind<MockedFunction>(
        variable_kind(), "MockedFunction", {.weight = 11, .matches = &mocked_function_matches});
    return k;
}

}  // namespace tolcore::objects
