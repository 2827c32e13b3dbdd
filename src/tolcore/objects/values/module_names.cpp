#include "tolcore/objects/values/module_names.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/kind_change.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"

namespace tolcore::objects {

namespace {

bool is_export_list(Kind&, py::handle key, py::handle, Container*) {
    if (PyUnicode_Check(key.ptr()))
        return PyUnicode_CompareWithASCIIString(key.ptr(), "__all__") == 0;
    return key_text(key) == "__all__";
}

bool is_module(Kind&, py::handle, py::handle value, Container*) {
    return PyModule_Check(value.ptr());
}

// Whether `value` is a module that an import loaded: one with its ModuleSpec.
bool imported_module(py::handle value) {
    py::object found = pyutil::dict_entry(value.attr("__dict__"), py::str("__spec__"));
    return found && !found.is_none();
}

std::vector<Kind*> in_modules(Kind&) {
    return {&module_kind()};
}

void append(Actions& to, Actions&& more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// ---- All

Actions All::compare(const NodePtr& new_obj) {
    if (!new_obj || !new_obj->kind().derives_from(all_kind()))
        return replace_actions(*this, new_obj);
    if (values_equal(new_obj->py_obj, py_obj)) return {};
    Actions actions{kind().action("Update").create(self_node(), new_obj)};
    append(actions, importer_updates());
    return actions;
}

py::object All::public_view() const {
    return to_public(public_api::view_class("All"));
}

// ---- Import

Actions Import::compare(const NodePtr& new_obj) {
    if (!new_obj || !new_obj->kind().derives_from(import_kind()))
        return replace_actions(*this, new_obj);
    if (new_obj->py_obj.is(py_obj)) return {};
    // A module object that the module's own code made (`EXTRA = types.ModuleType("extra")`),
    // which no import gave, is a value the program fills: it stays while its statements do.
    if (!imported_module(py_obj) && source_keeps_value(*this, *as_object(new_obj))) return {};
    Actions actions{kind().action("Update").create(self_node(), new_obj)};
    append(actions, dependent_updates());
    return actions;
}

Actions Import::delete_actions() {
    return {};
}

py::object Import::public_view() const {
    return to_public(public_api::view_class("Import"));
}

void ImportAdd::execute(py::list actions) {
    record(actions);
    Object& child = as_object(*obj);
    remember_slot(child);
    if (auto module = as_container(parent->module())) child.reclass_instance(*module);
    // The module the new source imported: `import pkg.json_utils as json` binds that module,
    // whatever the module table holds under "json".
    bind_attribute(parent->py_obj, py::str(child.name), child.py_obj);
}

// ---- kinds

Kind& all_kind() {
    static Kind& k = declare_kind<All>(
        object_kind(), "All",
        {.weight = 80, .matches = &is_export_list, .container_class = &in_modules});
    return k;
}

Kind& import_kind() {
    static Kind& k = []() -> Kind& {
        Kind& i = declare_kind<Import>(
            object_kind(), "Import",
            {.weight = 20000, .matches = &is_module, .container_class = &in_modules});
        declare_action<ImportAdd>(i, "Add");
        return i;
    }();
    return k;
}

}  // namespace tolcore::objects
