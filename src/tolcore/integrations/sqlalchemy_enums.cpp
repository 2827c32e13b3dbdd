#include "tolcore/integrations/sqlalchemy_enums.hpp"

#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::integrations {

namespace {

// The real type test: a proxy's `__class__` is not asked.
bool has_type(py::handle value, py::handle type) {
    return PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
}

bool holds(const std::vector<py::object>& found, py::handle value) {
    for (const py::object& item : found)
        if (item.is(value)) return true;
    return false;
}

// The enum classes that the actions' nodes are, or are members of.
std::vector<py::object> touched_enum_classes(py::handle actions, py::handle enum_meta) {
    std::vector<py::object> found;
    auto take = [&](const objects::BaseObject* node) {
        if (node && node->py_obj && has_type(node->py_obj, enum_meta) &&
            !holds(found, node->py_obj))
            found.push_back(node->py_obj);
    };
    for (py::handle action : actions) {
        if (!py::isinstance<objects::Action>(action)) continue;
        const objects::Action& done = py::cast<const objects::Action&>(action);
        if (!done.obj) continue;
        take(done.obj.get());
        take(done.obj->parent().get());
        // An added member is a node of the new tree: its live class is the action's parent.
        if (auto* add = dynamic_cast<const objects::ObjectAdd*>(&done)) take(add->parent.get());
        if (auto* gone = dynamic_cast<const objects::ObjectDelete*>(&done))
            take(gone->parent.get());
    }
    return found;
}

// The referrers of the enum classes that are SQLAlchemy `Enum` types made from one of them:
// the type itself, or the attribute dictionary that holds its `enum_class`.
std::vector<py::object> enum_types_of(const std::vector<py::object>& classes,
                                      py::handle enum_type) {
    py::module_ gc = pyutil::import_module("gc");
    py::tuple targets(classes.size());
    for (size_t i = 0; i < classes.size(); ++i) targets[i] = classes[i];
    std::vector<py::object> types;
    auto take = [&](py::handle candidate) {
        if (has_type(candidate, enum_type) && !holds(types, candidate))
            types.push_back(py::reinterpret_borrow<py::object>(candidate));
    };
    // Only an attribute dictionary whose `enum_class` is one of the classes can be a type's: the
    // module's namespace and the class tables that also refer to them need no second walk.
    py::list dictionaries;
    for (py::handle referrer : gc.attr("get_referrers")(*targets)) {
        if (!PyDict_Check(referrer.ptr())) {
            take(referrer);
            continue;
        }
        PyObject* held_class =
            PyDict_GetItemWithError(referrer.ptr(), pyutil::name<"enum_class">().ptr());
        if (!held_class && PyErr_Occurred()) throw py::error_already_set();
        if (held_class && holds(classes, held_class)) dictionaries.append(referrer);
    }
    if (py::len(dictionaries) == 0) return types;
    std::vector<PyObject*> held;
    for (py::handle dictionary : dictionaries) held.push_back(dictionary.ptr());
    for (py::handle owner : gc.attr("get_referrers")(*dictionaries)) {
        if (!has_type(owner, enum_type)) continue;
        PyObject* own = compat::instance_dict(owner.ptr());
        for (PyObject* dictionary : held)
            if (own == dictionary) take(owner);
    }
    return types;
}

// As the type's construction lists them: its values and members, and the entry for None.
void take_current_members(py::handle type) {
    py::object enum_class = type.attr("enum_class");
    py::tuple parsed = type.attr("_parse_into_values")(py::make_tuple(enum_class), py::dict());
    type.attr("_setup_for_values")(parsed[0], parsed[1], py::dict());
    type.attr("_valid_lookup")[py::none()] = py::none();
    type.attr("_object_lookup")[py::none()] = py::none();
}

}  // namespace

void refresh_enum_types(py::handle actions, py::handle logger) {
    py::object sqltypes = pyutil::loaded_module("sqlalchemy.sql.sqltypes");
    py::object enum_module = pyutil::loaded_module("enum");
    if (!sqltypes || !enum_module) return;
    std::vector<py::object> classes = touched_enum_classes(actions, enum_module.attr("EnumMeta"));
    if (classes.empty()) return;
    py::object enum_type = sqltypes.attr("Enum");
    for (const py::object& type : enum_types_of(classes, enum_type)) {
        if (!holds(classes, py::getattr(type, "enum_class", py::none()))) continue;
        try {
            take_current_members(type);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::dict fields;
            fields["error"] = py::type::of(e.value()).attr("__name__");
            logger.attr("warning")(py::str("Could not give an Enum type its enum's members"),
                                   fields);
        }
    }
}

}  // namespace tolcore::integrations
