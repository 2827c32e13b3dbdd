// What Python sees of the value kinds: their classes in tolvane.tolcore.objects.values, each with
// its nested action classes, and the module's export list in registration order.
#include <pybind11/stl.h>

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/base/partials.hpp"
#include "tolcore/objects/values/dictionary.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/function_wrappers.hpp"
#include "tolcore/objects/values/high_priority.hpp"
#include "tolcore/objects/values/lambda.hpp"
#include "tolcore/objects/values/module_names.hpp"
#include "tolcore/objects/values/reference.hpp"
#include "tolcore/objects/values/registrations.hpp"
#include "tolcore/objects/values/sequences.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/objects/values/variable.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// The export list: the registration order of the kinds.
constexpr const char* kExports[] = {
    "Reference",  "Function",           "CachedFunction", "Lambda",
    "Dictionary", "DictionaryItem",     "Variable",       "All",
    "Import",     "HighPriorityObject", "Iterable",       "List",
    "Tuple",      "DecoratedFunction",  "MockedFunction", "DecoratedFunctionObject"};

// pybind11 needs a base class registered before a class that names it, so the order here follows
// the inheritance: Function, then DecoratedFunction, then CachedFunction. Every function kind
// takes its constructor with `with_symbol`, as Function derives from SymbolicObject; the kinds
// bound further down use `plain`.
void bind_functions(py::module_& m) {
    Kind& function = function_kind();
    auto cls = bind_kind<Function, SymbolicObject>(m, function);
    bind_node_constructor(cls, function, NodeFields::with_symbol);
    // Read-only for Python: reading `orig_code` works, assigning to it raises AttributeError.
    cls.def_readonly("orig_code", &Function::orig_code)
        .def("get_function", &Function::get_function)
        .def("function_code", &Function::function_code)
        .def("has_code", &Function::has_code)
        .def("snapshot_code", &Function::snapshot_code)
        .def("patched_attributes", &Function::patched_attributes)
        .def("copy_attributes", &Function::copy_attributes, py::arg("source"), py::arg("names"))
        .def("code_changed", &Function::code_changed);
    // Bound ahead of "Move", whose C++ class derives from FunctionUpdate and so offers
    // `saved_attributes` without binding it again.
    bind_action<FunctionUpdate, ObjectUpdate>(function, "Update", ActionFields::new_obj)
        .def_readonly("saved_attributes", &FunctionUpdate::saved_attributes);
    bind_action<FunctionMove, FunctionUpdate>(function, "Move", ActionFields::new_obj);
    // Add actions are bound with `parent`, here and for Import; the other actions of this module
    // use `new_obj`.
    bind_action<FunctionAdd, ObjectAdd>(function, "Add", ActionFields::parent);
    bind_action<FunctionDeepUpdate, ObjectDeepUpdate>(function, "DeepUpdate",
                                                      ActionFields::new_obj);

    auto decorated = bind_kind<DecoratedFunction, Function>(m, decorated_function_kind());
    bind_node_constructor(decorated, decorated_function_kind(), NodeFields::with_symbol);
    bind_action<FunctionRegistryUpdate, ObjectUpdate>(decorated_function_kind(), "UpdateRegistry",
                                                      ActionFields::new_obj);
    auto cached = bind_kind<CachedFunction, DecoratedFunction>(m, cached_function_kind());
    bind_node_constructor(cached, cached_function_kind(), NodeFields::with_symbol);
    // Derives from Function directly, not from DecoratedFunction, so "UpdateRegistry" does not
    // reach it through a base; it has "UpdateRegistrations" of its own instead.
    auto object = bind_kind<DecoratedFunctionObject, Function>(m, decorated_function_object_kind());
    bind_node_constructor(object, decorated_function_object_kind(), NodeFields::with_symbol);
    bind_action<RegistrationsUpdate, ObjectUpdate>(decorated_function_object_kind(),
                                                   "UpdateRegistrations", ActionFields::new_obj);
    auto lambda = bind_kind<Lambda, Function>(m, lambda_kind());
    bind_node_constructor(lambda, lambda_kind(), NodeFields::with_symbol);
}

// Variable comes first because both MockedFunction and DictionaryItem name it as their base.
void bind_variables(py::module_& m) {
    auto variable = bind_kind<Variable, Object>(m, variable_kind());
    bind_node_constructor(variable, variable_kind(), NodeFields::plain);
    // Despite its name a kind of Variable, not of Function: it takes the `plain` constructor and
    // has none of Function's methods.
    auto mocked = bind_kind<MockedFunction, Variable>(m, mocked_function_kind());
    bind_node_constructor(mocked, mocked_function_kind(), NodeFields::plain);

    auto dictionary = bind_kind<Dictionary, Container>(m, dictionary_kind());
    bind_node_constructor(dictionary, dictionary_kind(), NodeFields::plain);
    bind_action<DictionaryFactoryUpdate, ObjectUpdate>(dictionary_kind(), "UpdateFactory",
                                                       ActionFields::new_obj);
    auto item = bind_kind<DictionaryItem, Variable>(m, dictionary_item_kind());
    bind_node_constructor(item, dictionary_item_kind(), NodeFields::plain);
    // Static, so Python can call it on the class with only a key, before there is an item.
    item.def_static("sanitise_key", &sanitise_key, py::arg("key"));

    auto reference = bind_kind<Reference, Object>(m, reference_kind());
    bind_node_constructor(reference, reference_kind(), NodeFields::plain);
    // A property rather than a field: each read calls target() again, so Python sees the current
    // answer.
    reference.def_property_readonly("target",
                                    [](const Reference& self) { return out(self.target()); });

    auto all = bind_kind<All, Object>(m, all_kind());
    bind_node_constructor(all, all_kind(), NodeFields::plain);
    auto import = bind_kind<Import, Object>(m, import_kind());
    bind_node_constructor(import, import_kind(), NodeFields::plain);
    bind_action<ImportAdd, ObjectAdd>(import_kind(), "Add", ActionFields::parent);

    // Gets no node constructor here, unlike the other kinds of this function.
    bind_kind<HighPriorityObject, Object>(m, high_priority_object_kind(), "HighPriorityObject");
}

// Iterable is the shared base of List and Tuple and gets no node constructor itself; the two
// derived kinds each get one.
void bind_sequences(py::module_& m) {
    bind_kind<Iterable, Container>(m, iterable_kind());
    bind_action<IterableUpdate, ObjectUpdate>(iterable_kind(), "Update", ActionFields::new_obj)
        .def_readonly("saved_items", &IterableUpdate::saved_items);
    auto list = bind_kind<List, Iterable>(m, list_kind());
    bind_node_constructor(list, list_kind(), NodeFields::plain);
    // Needs IterableUpdate bound above, from which it takes `saved_items`. Tuple binds no "Update"
    // of its own, only a "DeepUpdate".
    bind_action<ListUpdate, IterableUpdate>(list_kind(), "Update", ActionFields::new_obj);
    auto tuple = bind_kind<Tuple, Iterable>(m, tuple_kind());
    bind_node_constructor(tuple, tuple_kind(), NodeFields::plain);
    bind_action<TupleDeepUpdate, ObjectDeepUpdate>(tuple_kind(), "DeepUpdate",
                                                   ActionFields::new_obj);
}

void body(py::module_& m) {
    // Has to come first: the classes below name bases such as Object, SymbolicObject and Container
    // that are not bound in this module.
    base_module();
    // pybind11 registers a class once per process: later module bodies bind the made classes.
    static std::vector<PyObject*>* made = nullptr;
    if (!made) {
        // No class bound by one of these three functions has its base in another, so the
        // inheritance order matters only within each.
        bind_functions(m);
        bind_variables(m);
        bind_sequences(m);
        made = new std::vector<PyObject*>();
        // A name in kExports that none of the three functions bound raises AttributeError here, so
        // a new kind needs both its binding and its entry in the list.
        for (const char* name : kExports) made->push_back(m.attr(name).ptr());
    } else {
        // `made` was filled in kExports order, so position pairs each name with its class: 0 is
        // Reference, 1 Function, 15 DecoratedFunctionObject. A later module thus gets the same
        // class objects, and type checks agree between modules.
        size_t i = 0;
        for (const char* name : kExports) m.attr(name) = py::handle((*made)[i++]);
    }
    // Follows kExports, not the order of binding: CachedFunction stands before DecoratedFunction
    // here although it is bound after it.
    py::list all;
    for (const char* name : kExports) all.append(name);
    m.attr("__all__") = all;
    // Both calls stand outside the `made` branch, so they run for every module body and have to
    // bear being repeated in one process.
    declare_wrapper_types(m);
    declare_partial_type(m);
}

}  // namespace

// The name is the one under which objects_package declares this module lazily, so the two strings
// change together.
py::module_ values_module() {
    return pyutil::submodule("objects.values", &body);
}

}  // namespace tolcore::objects
