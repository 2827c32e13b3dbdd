#include "tolcore/objects/base/services.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/objects/values/closures.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/pyutil/collector_pause.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/interruptible.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

py::object engine() {
    return core::engine();
}

void raise_reload_failure(py::dict info, py::object subject) {
    core::raise_reload_failure(std::move(info), std::move(subject));
}

void refuse_member(const std::string& reason, const BaseObject& member) {
    py::dict info;
    info["reason"] = reason;
    info["member"] = utils::anonymize_dotted(py::str(member.fullname()));
    raise_reload_failure(info, py::str(member.fullname()));
}

ObjectTypeRegistry& engine_kind_registry() {
    return engine_registry();
}

const std::vector<Kind*>& kinds_for_container(ObjectTypeRegistry& registry, const Kind& container) {
    return registry.for_container(container);
}

namespace {

// The value that a symbol class's instance holds, as the caster reads it for a class of one
// C++ base line (no multiple inheritance): its first value.
void* held_value(py::handle instance) {
    return reinterpret_cast<py::detail::instance*>(instance.ptr())
        ->get_value_and_holder()
        .value_ptr();
}

// The last symbol class whose instance the caster loaded, on this thread: the tables are read
// for every entry of every namespace, a few classes in turn. Only a class that pybind11 itself
// registered is kept (such a class lives as long as the interpreter), and only once the caster
// has given its instance's held value.
thread_local PyTypeObject* last_symbol_class = nullptr;

}  // namespace

const source_model::Symbol* native_symbol(py::handle symbol) {
    if (!symbol || symbol.is_none()) return nullptr;
    PyTypeObject* type = Py_TYPE(symbol.ptr());
    if (type == last_symbol_class)
        return static_cast<const source_model::Symbol*>(held_value(symbol));
    // The class's record, found once the source model has registered it (C++ tests without it
    // read every symbol through its surface).
    static const py::detail::type_info* record = nullptr;
    if (!record) record = py::detail::get_type_info(typeid(source_model::Symbol));
    if (!record) return nullptr;
    py::detail::type_caster_generic caster(record);
    if (!caster.load(symbol, false)) return nullptr;
    const py::detail::type_info* own = py::detail::get_type_info(type);
    if (own && own->type == type && caster.value == held_value(symbol)) last_symbol_class = type;
    return static_cast<const source_model::Symbol*>(caster.value);
}

namespace {

const source_model::Symbol* native(py::handle symbol) {
    return native_symbol(symbol);
}

}  // namespace

namespace {

// The last lookup of a source-model symbol while a tree is built: building a node asks for the
// same child symbol several times in a row (the entry filter, the kinds' tests, the node's own
// symbol), and each answer would otherwise be a Python object made anew. It holds the table
// too, so the table's identity stays its own while the answer is kept; one per thread.
struct LastLookup {
    bool building = false;
    PyObject* table = nullptr;
    std::string dotted;
    PyObject* found = nullptr;

    void forget() {
        Py_CLEAR(table);
        Py_CLEAR(found);
    }
};
thread_local LastLookup last_lookup;

}  // namespace

void tree_building(bool building) {
    last_lookup.building = building;
    last_lookup.forget();
}

py::object symbol_get(py::handle symbol, const std::string& dotted) {
    if (symbol.is_none()) return py::none();
    if (const source_model::Symbol* own = native(symbol)) {
        LastLookup& last = last_lookup;
        if (last.building && last.table == symbol.ptr() && last.dotted == dotted)
            return py::reinterpret_borrow<py::object>(last.found);
        source_model::Symbol::Ptr child = own->get(dotted);
        py::object found = child ? py::cast(child) : py::none();
        if (last.building) {
            last.forget();
            last.table = symbol.inc_ref().ptr();
            last.dotted = dotted;
            last.found = found.inc_ref().ptr();
        }
        return found;
    }
    return symbol.attr("get")(py::str(dotted));
}

bool symbol_is_foreign(py::handle symbol) {
    if (const source_model::Symbol* own = native(symbol)) return own->is_foreign();
    return pyutil::truth(symbol.attr("is_foreign")());
}

std::vector<std::string> symbol_child_names(py::handle symbol) {
    std::vector<std::string> names;
    if (symbol.is_none()) return names;
    if (const source_model::Symbol* own = native(symbol)) {
        names.reserve(own->children().size());
        for (const auto& child : own->children()) names.push_back(child->name());
        return names;
    }
    for (py::handle name : symbol.attr("children")) names.push_back(py::cast<std::string>(name));
    return names;
}

Kind& module_kind() {
    return live_module_kind();
}

std::vector<std::shared_ptr<Action>> update_modules_for(py::handle path) {
    return UpdateModule::create_for_users(path);
}

bool kept_by_its_statements(const Object& live, const Object& fresh, bool decorators_count,
                            bool held_in_place) {
    return source_keeps_value(live, fresh, decorators_count, held_in_place);
}

bool bound_by_statements(const Object& live) {
    return statements_bind(live);
}

void give_live_defaults(py::handle function, py::handle fresh) {
    take_live_defaults(function, fresh);
}

std::function<void()> update_functions_made_by(py::handle old_code, py::handle new_code,
                                               py::handle globals) {
    auto made = std::make_shared<std::vector<MadeFunction>>(
        update_made_functions(old_code, new_code, globals));
    return [made] { restore_made_functions(*made); };
}

void run_user_code(const std::function<void()>& block) {
    core::reload_code_guard([&] {
        // Inside the guard: the guard's own printing is no longer the program's code.
        pyutil::UserCodeScope running;
        pyutil::CollectorPause::Resumed collecting;
        block();
    });
}

}  // namespace tolcore::objects
