#include "tolcore/objects/base/implicit_attributes.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "tolcore/objects/base/rehash.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// Asked of every class a module update compares: the names are the interpreter's interned ones.
// A class body's annotations (`title: str` binds nothing), and the keys a `TypedDict` finds
// in them, are the body's text's too, and so is the mark that `@runtime_checkable` gives a
// protocol class.
std::vector<py::handle> all_names() {
    return {pyutil::name<"__doc__">(),
            pyutil::name<"__hash__">(),
            pyutil::name<"__abstractmethods__">(),
            pyutil::name<"__annotations__">(),
            pyutil::name<"__required_keys__">(),
            pyutil::name<"__optional_keys__">(),
            pyutil::name<"_is_runtime_protocol">()};
}

// The methods that EnumType gives an enum class whose body does not define them
// (`Enum.__str__` in place of the `str.__str__` that `class Color(str, Enum)` would inherit, a
// `StrEnum`'s `str.__format__`).
std::vector<py::handle> enum_method_names() {
    return {pyutil::name<"__repr__">(), pyutil::name<"__str__">(), pyutil::name<"__format__">(),
            pyutil::name<"__reduce_ex__">()};
}

// The names of this kind of a class: those of every class, and an enum's methods of EnumType.
std::vector<py::handle> names_of(py::handle cls) {
    std::vector<py::handle> names = all_names();
    py::object enums = pyutil::loaded_module("enum");
    if (!enums || !PyType_Check(cls.ptr())) return names;
    py::object meta = enums.attr("EnumMeta");
    if (!PyObject_TypeCheck(cls.ptr(), reinterpret_cast<PyTypeObject*>(meta.ptr()))) return names;
    for (py::handle name : enum_method_names()) names.push_back(name);
    return names;
}

// The comparisons of `cls`'s own that `functools.total_ordering` made from the one its body
// defines (`__gt__` as `_gt_from_lt`): a save that changes which one the body defines changes
// them, as the decorator's run over the new body gives them.
std::vector<py::handle> ordering_names(py::handle cls) {
    std::vector<py::handle> names;
    if (!PyType_Check(cls.ptr())) return names;
    py::object functools = pyutil::loaded_module("functools");
    if (!functools) return names;
    py::object made_there = functools.attr(pyutil::name<"__dict__">());
    for (py::handle name : {pyutil::name<"__lt__">(), pyutil::name<"__le__">(),
                            pyutil::name<"__gt__">(), pyutil::name<"__ge__">()}) {
        py::object own = own_attribute(cls, name);
        if (own && PyFunction_Check(own.ptr()) &&
            PyFunction_GET_GLOBALS(own.ptr()) == made_there.ptr())
            names.push_back(name);
    }
    return names;
}

// The attributes of this kind that `fresh` decides: its docstring and its annotations (a
// module's `LIMIT: int = 5` binds `LIMIT`, and annotates it in the module's table) always; for a
// class, also the abstract methods that an ABCMeta class finds, and its `__hash__` and an enum's
// methods of EnumType unless its body defines them (members then, compared as members are).
std::vector<py::handle> implicit_names(const Container& fresh) {
    if (!PyType_Check(fresh.py_obj.ptr()))
        return {pyutil::name<"__doc__">(), pyutil::name<"__annotations__">()};
    std::vector<py::handle> names = names_of(fresh.py_obj);
    std::vector<py::handle> members = enum_method_names();
    members.push_back(pyutil::name<"__hash__">());
    std::erase_if(names, [&](py::handle name) {
        return std::any_of(members.begin(), members.end(),
                           [&](py::handle member) { return member.is(name); }) &&
               fresh.children.contains(py::cast<std::string>(name));
    });
    for (py::handle name : ordering_names(fresh.py_obj))
        if (!fresh.children.contains(py::cast<std::string>(name))) names.push_back(name);
    return names;
}

// A class's annotations: an empty table is none (reading `__annotations__` of a class that has
// none makes one), and two tables are the same when their names, in order, are annotated alike.
bool same_annotations(const py::object& a, const py::object& b) {
    auto empty = [](const py::object& table) {
        return !table || (PyDict_Check(table.ptr()) && PyDict_GET_SIZE(table.ptr()) == 0);
    };
    if (empty(a) || empty(b)) return empty(a) && empty(b);
    if (!PyDict_Check(a.ptr()) || !PyDict_Check(b.ptr())) return a.is(b);
    auto mine = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(a.ptr())));
    auto theirs = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(b.ptr())));
    if (mine.size() != theirs.size()) return false;
    for (size_t i = 0; i < mine.size(); ++i) {
        py::tuple x = mine[i], y = theirs[i];
        if (!user_values_equal(x[0], y[0]) || !same_annotation(x[1], y[1])) return false;
    }
    return true;
}

bool same_entry(py::handle key, const py::object& a, const py::object& b) {
    if (key.is(pyutil::name<"__annotations__">())) return same_annotations(a, b);
    if (!a || !b) return !a && !b;
    return a.is(b) || same_made_function(a, b) || user_values_equal(a, b);
}

// Whether `after` (null: none of the class's own) as the class's `__hash__` in place of `before`
// places its instances elsewhere in the program's dictionaries and sets (base/rehash.hpp): a
// generated one of other code (a dataclass that gained a field) or none of its own any more.
// Instances that cannot hash any more stay where they are.
bool moves_instances(const py::object& before, const py::object& after) {
    return !same_entry(pyutil::name<"__hash__">(), before, after) && !(after && after.is_none());
}

// The containers of the instances of `cls`, read before its `__hash__` becomes `after`, when
// that moves them.
std::optional<Rehash> rehash_for(py::handle cls, const py::object& after) {
    if (!PyType_Check(cls.ptr())) return std::nullopt;
    py::object before = own_attribute(cls, pyutil::name<"__hash__">());
    if (!moves_instances(before, after)) return std::nullopt;
    return Rehash(cls);
}

}  // namespace

bool same_annotation(py::handle a, py::handle b) {
    if (a.is(b) || user_values_equal(a, b)) return true;
    try {
        return py::cast<std::string>(py::repr(a)) == py::cast<std::string>(py::repr(b));
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool implicit_attributes_differ(const Container& live, const Container& fresh) {
    for (py::handle key : implicit_names(fresh)) {
        if (!same_entry(key, own_attribute(live.py_obj, key), own_attribute(fresh.py_obj, key)))
            return true;
    }
    return false;
}

void UpdateImplicit::post_init() {
    ObjectUpdate::post_init();
    for (py::handle key : names_of(obj->py_obj)) saved_names.append(key);
    for (py::handle key : ordering_names(obj->py_obj)) saved_names.append(key);
    if (new_obj)
        for (py::handle key : ordering_names(new_obj->py_obj)) saved_names.append(key);
    for (py::handle key : saved_names)
        if (py::object value = own_attribute(obj->py_obj, key)) saved_attributes[key] = value;
}

void UpdateImplicit::execute(py::list actions) {
    record(actions);
    py::object live = obj->py_obj;
    std::vector<py::handle> names = implicit_names(*as_container(new_obj));
    std::optional<Rehash> rehash;
    if (std::find(names.begin(), names.end(), pyutil::name<"__hash__">()) != names.end())
        rehash = rehash_for(live, own_attribute(new_obj->py_obj, pyutil::name<"__hash__">()));
    for (py::handle key : names) {
        py::object value = own_attribute(new_obj->py_obj, key);
        // What reads alike stays: annotations that name the live module's classes keep them.
        if (same_entry(key, own_attribute(live, key), value)) continue;
        if (value)
            py::setattr(live, key, value);
        else if (own_attribute(live, key))
            py::delattr(live, key);
    }
    if (rehash) rehash->refill();
    py::handle abstract = pyutil::name<"__abstractmethods__">();
    py::object before =
        saved_attributes.contains(abstract) ? saved_attributes[abstract] : py::object();
    if (!PyType_Check(live.ptr()) || same_entry(abstract, before, own_attribute(live, abstract)))
        return;
    // Their own values now, before the actions of the save's other classes change them; found
    // anew once those have run.
    for (py::object& sub : live_subclasses(live)) {
        py::object own = own_attribute(sub, abstract);
        if (!own) continue;  // not a class that ABCMeta made
        saved_subclasses.emplace_back(sub, own);
    }
    abstract_methods_changed_ = true;
}

void UpdateImplicit::pass_on_abstract_methods() {
    if (!abstract_methods_changed_) return;
    abstract_methods_changed_ = false;
    py::object update = pyutil::import_module("abc").attr("update_abstractmethods");
    for (auto& [sub, own] : saved_subclasses) update(sub);
}

void pass_on_abstract_methods(const Actions& actions) {
    for (const ActionPtr& action : actions)
        if (auto update = std::dynamic_pointer_cast<UpdateImplicit>(action))
            update->pass_on_abstract_methods();
}

void UpdateImplicit::rollback() {
    abstract_methods_changed_ = false;
    for (auto it = saved_subclasses.rbegin(); it != saved_subclasses.rend(); ++it)
        py::setattr(it->first, pyutil::name<"__abstractmethods__">(), it->second);
    saved_subclasses.clear();
    py::object live = obj->py_obj;
    py::handle hash = pyutil::name<"__hash__">();
    std::optional<Rehash> rehash = rehash_for(
        live, saved_attributes.contains(hash) ? py::object(saved_attributes[hash]) : py::object());
    for (py::handle key : saved_names) {
        if (saved_attributes.contains(key))
            py::setattr(live, key, saved_attributes[key]);
        else if (own_attribute(live, key))
            py::delattr(live, key);
    }
    if (rehash) rehash->refill();
}

}  // namespace tolcore::objects
