#include "tolcore/objects/classes/dataclass.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "tolcore/compat.hpp"

#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/objects/classes/method.hpp"
#include "tolcore/objects/classes/wrapper_descriptor.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace {

// What the dataclass machinery sets on a class besides __init__ and __repr__. Its `__hash__` is
// the implicit attributes' (base/implicit_attributes.hpp), which place the instances anew in the
// program's dictionaries and sets when it changes, and back on a rollback.
const std::vector<std::string>& generated_attributes() {
    static const auto* names = new std::vector<std::string>{"__dataclass_fields__",
                                                            "__annotations__",
                                                            "__dataclass_params__",
                                                            "__eq__",
                                                            "__lt__",
                                                            "__le__",
                                                            "__gt__",
                                                            "__ge__",
                                                            "__setattr__",
                                                            "__delattr__",
                                                            "__match_args__",
                                                            "__getstate__",
                                                            "__setstate__"};
    return *names;
}

bool generates(const std::string& name) {
    const auto& names = generated_attributes();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The static lookup of `__dataclass_fields__` from the classes' own dicts, when every class of
// the MRO is made by `type` itself: then nothing can stand in for a dict or for type's lookup,
// and the interpreter's static lookup reads the same dicts. Empty when another metaclass is
// involved.
std::optional<bool> fields_in_plain_classes(py::handle cls) {
    PyObject* mro = compat::type_mro(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    if (!mro || !PyTuple_Check(mro)) return std::nullopt;
    py::handle key = pyutil::name<"__dataclass_fields__">();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i)
        if (!Py_IS_TYPE(PyTuple_GET_ITEM(mro, i), &PyType_Type)) return std::nullopt;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* dict =
            compat::type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (dict && pyutil::require(PyDict_Contains(dict, key.ptr()))) return true;
    }
    return false;  // nor does `type` itself have one
}

bool is_dataclass(Kind&, py::handle key, py::handle value, Container* container) {
    // The class kind also takes an object that keeps a decorated statement's class (a proxy).
    if (!PyType_Check(value.ptr()) || !class_kind().accepts(key, value, container)) return false;
    // The static lookup of the interpreter: the class's own table or a base's, found without
    // running descriptors; an empty table counts.
    if (std::optional<bool> found = fields_in_plain_classes(value)) return *found;
    py::object lookup = pyutil::import_module("inspect").attr("getattr_static");
    try {
        lookup(value, "__dataclass_fields__");
        return true;
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_AttributeError)) throw;
        return false;
    }
}

// The class's own value of an attribute, or null: what a base holds is the base's business.
py::object own_value(py::handle cls, const std::string& name) {
    py::object names = cls.attr("__dict__");
    py::str key(name);
    if (!pyutil::require(PySequence_Contains(names.ptr(), key.ptr()))) return py::object();
    return names[key];
}

bool same_repr(const py::object& a, const py::object& b) {
    if (!a || !b) return !a && !b;
    if (same_made_function(a, b)) return true;
    return py::cast<std::string>(py::repr(a)) == py::cast<std::string>(py::repr(b));
}

// The two versions' fields, field by field and attribute by attribute: a `default_factory`
// lambda is another function object in each run, and its text names its address.
bool same_fields(const py::object& a, const py::object& b) {
    if (!a || !b || !PyDict_Check(a.ptr()) || !PyDict_Check(b.ptr())) return same_repr(a, b);
    py::dict old_fields = py::reinterpret_borrow<py::dict>(a);
    py::dict new_fields = py::reinterpret_borrow<py::dict>(b);
    if (!same_repr(py::list(old_fields.attr("keys")()), py::list(new_fields.attr("keys")())))
        return false;
    for (auto item : old_fields) {
        py::object old_field = py::reinterpret_borrow<py::object>(item.second);
        py::object new_field = new_fields[item.first];
        py::object slots = py::getattr(py::type::handle_of(old_field), "__slots__", py::none());
        if (slots.is_none() || !py::type::handle_of(new_field).is(py::type::handle_of(old_field))) {
            if (!same_repr(old_field, new_field)) return false;
            continue;
        }
        for (py::handle slot : slots)
            if (!same_repr(old_field.attr(slot), new_field.attr(slot))) return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& dataclass_attributes() {
    static const auto* names = new std::vector<std::string>{
        "__dataclass_fields__", "__annotations__", "__dataclass_params__"};
    return *names;
}

void DataClass::process() {
    Class::process();
    for (const char* name : {"__init__", "__repr__"}) {
        if (children.contains(name)) continue;
        add_child(wrapper_descriptor_kind().create_for(
            {module(), py_obj.attr(name), py::str(name),
             std::static_pointer_cast<Container>(self_node()), py::none()}));
    }
}

Actions DataClass::compare(const NodePtr& new_obj) {
    Actions actions = Class::compare(new_obj);
    // A new version of another kind: the class kind has answered.
    auto fresh_class = std::dynamic_pointer_cast<DataClass>(new_obj);
    if (!fresh_class) return actions;
    py::object fresh = new_obj->py_obj;
    bool remade = false;
    for (const std::string& name : dataclass_attributes()) {
        py::object mine = own_value(py_obj, name), theirs = own_value(fresh, name);
        if (!(name == "__dataclass_fields__" ? same_fields(mine, theirs)
                                             : same_repr(mine, theirs))) {
            remade = true;
            break;
        }
    }
    // The parameters that the class keeps leave out `match_args` (the interpreter's 3.11 records
    // only the older options): `match_args=False` shows as the generated `__match_args__` gone.
    const char* match_args = "__match_args__";
    if (!fresh_class->children.contains(match_args) &&
        !same_repr(own_value(py_obj, match_args), own_value(fresh, match_args)))
        remade = true;
    // A method of the body that the new body leaves to the machinery (its own `__eq__` taken
    // out) is not deleted: the generated one takes its place, as in the new class.
    auto handed_over = [&](const ActionPtr& action) {
        if (!dynamic_cast<const ObjectDelete*>(action.get()) || !action->obj ||
            action->obj->parent().get() != this)
            return false;
        const std::string& name = as_object(*action->obj).name;
        return generates(name) && own_value(fresh, name);
    };
    const bool hands_over = std::erase_if(actions, handed_over) > 0;
    if (remade || hands_over)
        actions.push_back(kind().action("UpdateAttrs").create(self_node(), new_obj));
    // A dataclass's fields, constructor, text and comparisons are made from its bases' as its
    // class statement runs, and its constructor calls `__post_init__` only where a class of its
    // MRO had one then: the subclasses of other modules are made again, as a fresh run makes them.
    const char* post_init = "__post_init__";
    if (!remade && children.contains(post_init) == fresh_class->children.contains(post_init))
        return actions;
    auto dataclasses = [](py::handle sub) {
        return static_cast<bool>(own_value(sub, "__dataclass_fields__"));
    };
    for (ActionPtr& update : subclass_module_updates(*this, dataclasses))
        actions.push_back(std::move(update));
    return actions;
}

py::object DataClass::public_view() const {
    return to_public(public_api::view_class("DataClass"));
}

void UpdateAttrs::post_init() {
    ObjectUpdate::post_init();
    auto fresh = std::static_pointer_cast<Container>(new_obj);
    for (const std::string& name : generated_attributes()) {
        // The new body's own definitions are its members' business; one that only the live body
        // has gives way to the generated value.
        if (fresh->children.contains(name)) continue;
        names_.push_back(name);
        if (py::object value = own_value(obj->py_obj, name))
            saved_dataclass_attributes[py::str(name)] = value;
    }
}

void UpdateAttrs::execute(py::list actions) {
    record(actions);
    auto owner = obj->module();
    if (!owner) throw std::runtime_error("Internal error: a dataclass outside a module");
    py::object live = obj->py_obj;
    py::object made = scratch_class(as_object(*new_obj), *owner, *obj);
    for (const std::string& name : names_) {
        py::str key(name);
        if (py::object value = own_value(made, name)) {
            point_at_live_class(value, made, live);
            py::setattr(live, key, value);
        } else if (own_value(live, name)) {
            py::delattr(live, key);
        }
    }
}

void UpdateAttrs::rollback() {
    py::object live = obj->py_obj;
    for (const std::string& name : names_) {
        py::str key(name);
        if (saved_dataclass_attributes.contains(key))
            py::setattr(live, key, saved_dataclass_attributes[key]);
        else if (own_value(live, name))
            py::delattr(live, key);
    }
}

Kind& dataclass_kind() {
    static Kind& k = []() -> Kind& {
        Kind& d = declare_kind<DataClass>(class_kind(), "DataClass", {.matches = &is_dataclass});
        declare_action<UpdateAttrs>(d, "UpdateAttrs",
                                    {.name = "UpdateAttrs", .base = &d.action("Update")});
        return d;
    }();
    return k;
}

}  // namespace tolcore::objects
