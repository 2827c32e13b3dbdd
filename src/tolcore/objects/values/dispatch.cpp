#include "tolcore/objects/values/dispatch.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// What an implementation's update copies, as a function update does.
constexpr const char* kPatched[] = {"__code__", "__defaults__", "__kwdefaults__", "__doc__",
                                    "__annotations__"};

py::object attribute(py::handle value, const char* name) {
    return own_attribute(value, py::str(name));
}

bool is_dispatcher(py::handle value) {
    if (!PyFunction_Check(value.ptr())) return false;
    return attribute(value, "registry") && attribute(value, "dispatch") &&
           attribute(value, "_clear_cache");
}

py::object registry_of(py::handle dispatcher) {
    return attribute(dispatcher, "registry");
}

bool contains(py::handle mapping, py::handle key) {
    return pyutil::require(PySequence_Contains(mapping.ptr(), key.ptr())) == 1;
}

// The type that a key of the new registry stands for in the live program: itself, unless it is
// a class of the module (the sandbox's), whose live class of the same name it then is. A class
// the live module does not have (yet) stays the new one.
py::object live_type(py::handle key, py::handle live_registry, py::handle module) {
    py::object same = py::reinterpret_borrow<py::object>(key);
    if (!PyType_Check(key.ptr()) || contains(live_registry, key)) return same;
    py::object owner = py::getattr(key, "__module__", py::none());
    if (owner.is_none() || !owner.equal(module.attr("__name__"))) return same;
    py::object found = py::reinterpret_borrow<py::object>(module);
    for (auto part : py::str(key.attr("__qualname__")).attr("split")(".")) {
        found = attribute(found, py::str(part).cast<std::string>().c_str());
        if (!found) return same;
    }
    return PyType_Check(found.ptr()) ? found : same;
}

bool same_code(py::handle live, py::handle fresh) {
    if (!values_equal(live.attr("__code__"), fresh.attr("__code__"))) return false;
    for (const char* name : {"__defaults__", "__kwdefaults__"})
        if (!user_values_equal(live.attr(name), fresh.attr(name))) return false;
    return true;
}

// Whether an implementation is a classmethod or staticmethod (a singledispatchmethod registers
// them as they are).
bool is_method_wrapper(py::handle value) {
    return PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type) ||
           PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type);
}

}  // namespace

py::object implementation_function(py::handle value) {
    if (PyFunction_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (!is_method_wrapper(value)) return py::object();
    py::object function = attribute(value, "__func__");
    if (!function) function = py::getattr(value, "__func__", py::none());
    return PyFunction_Check(function.ptr()) ? function : py::object();
}

namespace {

// Whether an implementation is a function of another module's (`@render.register` in a module
// that imports `render`): that module's run registered it, and the new text's run, which never
// runs that module, leaves it out of the new registry. A fresh run of the program registers it
// again, so the live registry keeps it.
bool registered_elsewhere(py::handle implementation, py::handle globals) {
    py::object function = implementation_function(implementation);
    return function && globals && PyFunction_GetGlobals(function.ptr()) != globals.ptr();
}

// What following the new registry in the live one changes.
struct Plan {
    std::vector<std::pair<py::object, py::object>> patch;  // live implementation, new one
    std::vector<std::pair<py::object, py::object>> add;    // live type, new implementation
    std::vector<py::object> remove;                        // live type
    bool empty() const { return patch.empty() && add.empty() && remove.empty(); }
};

Plan plan(py::handle live, py::handle fresh, py::handle module) {
    Plan out;
    py::object live_registry = registry_of(live), new_registry = registry_of(fresh);
    // The generic function itself is the registry's entry for `object`: the node's own update.
    py::object live_generic = attribute(live, "__wrapped__");
    py::object new_generic = attribute(fresh, "__wrapped__");
    py::list kept;
    for (auto item : new_registry.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object type = live_type(pair[0], live_registry, module);
        py::object implementation = pair[1];
        kept.append(type);
        if (new_generic && implementation.is(new_generic)) continue;
        if (!contains(live_registry, type)) {
            out.add.emplace_back(type, implementation);
            continue;
        }
        py::object current = live_registry[type];
        if (current.is(implementation) || (live_generic && current.is(live_generic))) continue;
        py::object current_function = implementation_function(current);
        py::object new_function = implementation_function(implementation);
        if (!current_function || !new_function) continue;
        if (!same_code(current_function, new_function))
            out.patch.emplace_back(current_function, new_function);
    }
    py::object globals = attribute_mapping(module);
    for (auto type : live_registry.attr("keys")()) {
        py::object current = live_registry[type];
        if (live_generic && current.is(live_generic)) continue;
        if (registered_elsewhere(current, globals)) continue;
        if (!pyutil::require(PySequence_Contains(kept.ptr(), type.ptr())))
            out.remove.push_back(py::reinterpret_borrow<py::object>(type));
    }
    return out;
}

// The new implementation as a function of the live module: its code with the live globals,
// in a classmethod or staticmethod of its own where the new one is in one. Another callable is
// registered as it is.
py::object made_in_live_module(const Function& live, py::handle implementation) {
    py::object function = implementation_function(implementation);
    if (!function) return py::reinterpret_borrow<py::object>(implementation);
    if (!function.attr("__closure__").is_none()) refuse_changed_closure(live);
    py::object made = function_over(function, live.module()->py_obj.attr("__dict__"));
    if (!is_method_wrapper(implementation)) return made;
    return py::type::handle_of(implementation)(made);
}

}  // namespace

py::object dispatcher_of(py::handle value) {
    if (is_dispatcher(value)) return py::reinterpret_borrow<py::object>(value);
    // A singledispatchmethod keeps its dispatcher in its attributes.
    if (PyType_Check(value.ptr()) || PyFunction_Check(value.ptr())) return {};
    py::object found = attribute(value, "dispatcher");
    return found && is_dispatcher(found) ? found : py::object();
}

py::object registry_dict(py::handle dispatcher) {
    py::list held = pyutil::import_module("gc").attr("get_referents")(registry_of(dispatcher));
    for (auto item : held)
        if (PyDict_Check(item.ptr())) return py::reinterpret_borrow<py::object>(item);
    pyutil::assertion_failed("a dispatch registry without its dictionary");
}

bool is_registered_implementation(const Function& node) {
    if (!PyFunction_Check(node.py_obj.ptr()) || is_dispatcher(node.py_obj)) return false;
    ContainerPtr holder = node.parent();
    // A module's or a class's namespace; a property, which holds accessors, has none.
    py::object names = holder ? attribute_mapping(holder->py_obj) : py::object();
    if (!names || !PyDict_Check(names.ptr())) return false;
    py::list values = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Values(names.ptr())));
    // Only a dispatcher of this module's own: the registry update follows its implementations.
    // One imported from another module leaves them to their names, as any function.
    auto module = node.module();
    py::object globals = module ? attribute_mapping(module->py_obj) : py::object();
    for (auto value : values) {
        py::object dispatcher = dispatcher_of(value);
        if (!dispatcher) continue;
        py::object generic = attribute(dispatcher, "__wrapped__");
        if (!generic || !PyFunction_Check(generic.ptr()) ||
            PyFunction_GetGlobals(generic.ptr()) != globals.ptr())
            continue;
        for (auto implementation : registry_of(dispatcher).attr("values")())
            if (implementation.is(node.py_obj)) return true;
    }
    return false;
}

Actions with_registry_update(Function& live, Actions actions, const NodePtr& new_obj) {
    for (const ActionPtr& action : actions)
        if (action->kind().derives_from(live.kind().action("DeepUpdate")))
            return with_new_dispatcher_registry(live, std::move(actions), new_obj);
    auto fresh = as_function(new_obj);
    if (!fresh || !live.module()) return actions;
    py::object mine = dispatcher_of(live.py_obj), theirs = dispatcher_of(fresh->py_obj);
    if (!mine || !theirs || plan(mine, theirs, live.module()->py_obj).empty()) return actions;
    actions.push_back(live.kind().action("UpdateRegistry").create(live.self_node(), new_obj));
    return actions;
}

Actions with_new_dispatcher_registry(const Function& live, Actions actions,
                                     const NodePtr& new_obj) {
    if (!live.module() || !new_obj || dispatcher_of(live.py_obj) ||
        !dispatcher_of(new_obj->py_obj) || !new_obj->kind().has_action("UpdateRegistry"))
        return actions;
    ActionPtr update = new_obj->kind().action("UpdateRegistry").create(live.self_node(), new_obj);
    // The rebinding puts the dispatcher it makes into the new node: the run's is kept here.
    if (auto registry = std::dynamic_pointer_cast<DispatchUpdate>(update))
        registry->run_dispatcher = dispatcher_of(new_obj->py_obj);
    actions.push_back(std::move(update));
    return actions;
}

void DispatchUpdate::execute(py::list actions) {
    record(actions);
    const Function& live = *as_function(obj);
    dispatcher_ = dispatcher_of(live.py_obj);
    // A function that became a dispatcher: the one its rebinding bound in the live namespace.
    if (!dispatcher_) {
        ContainerPtr holder = live.parent();
        py::object bound = holder ? holder->bound_child_value(live) : py::object();
        dispatcher_ = bound ? dispatcher_of(bound) : py::object();
        if (!dispatcher_) return;
    }
    py::object fresh = run_dispatcher ? run_dispatcher : dispatcher_of(new_obj->py_obj);
    Plan steps = plan(dispatcher_, fresh, live.module()->py_obj);
    registry_ = registry_dict(dispatcher_);
    py::object clear = dispatcher_.attr("_clear_cache");
    for (auto& [current, implementation] : steps.patch) {
        if (!values_equal(current.attr("__code__").attr("co_freevars"),
                          implementation.attr("__code__").attr("co_freevars")))
            refuse_changed_closure(live);
        Patched saved{current, py::dict()};
        for (const char* name : kPatched) saved.saved[name] = current.attr(name);
        patched_.push_back(saved);
        for (const char* name : kPatched) py::setattr(current, name, implementation.attr(name));
    }
    for (auto& [type, implementation] : steps.add) {
        py::object made = made_in_live_module(live, implementation);
        added_.push_back(type);
        dispatcher_.attr("register")(type, made);
    }
    for (py::object& type : steps.remove) {
        removed_.emplace_back(type, registry_[type]);
        pyutil::require(PyDict_DelItem(registry_.ptr(), type.ptr()));
    }
    clear();
}

void DispatchUpdate::rollback() {
    for (auto& [function, saved] : patched_)
        for (auto item : saved) py::setattr(function, item.first, item.second);
    if (!registry_) return;
    for (py::object& type : added_)
        if (pyutil::require(PyDict_Contains(registry_.ptr(), type.ptr())))
            pyutil::require(PyDict_DelItem(registry_.ptr(), type.ptr()));
    for (auto& [type, implementation] : removed_) registry_[type] = implementation;
    dispatcher_.attr("_clear_cache")();
}

}  // namespace tolcore::objects
