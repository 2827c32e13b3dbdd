#include "tolcore/objects/base/foreigner.hpp"

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace {

// What binds `path` in the table of `owner`'s source.
Binder binder_of(const NodePtr& owner, const std::string& path) {
    py::object table = owner ? owner->symbol() : py::none();
    if (const source_model::Symbol* own = native_symbol(table)) {
        source_model::Symbol::Ptr found = own->get(path);
        if (!found) return Binder::none;
        return found->is_foreign() ? Binder::import : Binder::other;
    }
    py::object found = symbol_get(table, path);
    if (found.is_none()) return Binder::none;
    return symbol_is_foreign(found) ? Binder::import : Binder::other;
}

bool foreign_name(Kind&, py::handle key, py::handle, Container* container) {
    if (!container) return false;
    if (!PyUnicode_Check(key.ptr())) return false;
    std::string path = container->child_path(py::cast<std::string>(key));
    return binder_of(container->module(), path) != Binder::other;
}

// Whether `live` and `fresh` are functions of the live module's own whose code is the same
// but for the lines it stands on: the text of their definition moved.
bool only_moved(const Object& live, const Object& fresh) {
    PyObject* function = live.py_obj.ptr();
    PyObject* made = fresh.py_obj.ptr();
    if (!PyFunction_Check(function) || !PyFunction_Check(made)) return false;
    NodePtr owner = live.module();
    if (!owner || !PyModule_Check(owner->py_obj.ptr()) ||
        PyFunction_GET_GLOBALS(function) != PyModule_GetDict(owner->py_obj.ptr()))
        return false;
    auto code = py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(function));
    auto new_code = py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(made));
    if (!values_equal(code.attr("co_qualname"), new_code.attr("co_qualname"))) return false;
    long shift = py::cast<long>(code.attr("co_firstlineno")) -
                 py::cast<long>(new_code.attr("co_firstlineno"));
    return shift != 0 && values_equal(code, code_tools::moved_down(new_code, shift));
}

}  // namespace

py::object Foreigner::public_view() const {
    return to_public(public_api::view_class("Foreigner"));
}

Equality Foreigner::equals(const BaseObject& other) const {
    if (&other.kind() != &kind()) return Equality::undecided;
    const auto& o = static_cast<const Object&>(other);
    bool equal = same_node(module(), o.module()) && user_values_equal(py_obj, o.py_obj) &&
                 name == o.name && user_values_equal(key, o.key) && same_node(parent(), o.parent());
    return equal ? Equality::equal : Equality::unequal;
}

Binder Foreigner::binder() const {
    ContainerPtr parent = this->parent();
    if (!parent || !PyUnicode_Check(key.ptr())) return Binder::other;
    return binder_of(module(), parent->child_path(name));
}

bool Foreigner::outside_the_model() const {
    return binder() == Binder::none;
}

bool Foreigner::defined_by_its_module() const {
    if (!PyType_Check(py_obj.ptr()) && !PyFunction_Check(py_obj.ptr())) return false;
    NodePtr owner = module();
    if (!owner) return false;
    py::object defined_in = py::getattr(py_obj, "__module__", py::none());
    py::object name = py::getattr(owner->py_obj, "__name__", py::none());
    return !defined_in.is_none() && defined_in.equal(name);
}

bool Foreigner::same_value(const BaseObject& other) const {
    if (binder() == Binder::import) return py_obj.is(other.py_obj);
    // Two functions of empty attributes are other functions when their code differs (one that
    // a `for` loop or an `else` branch defines, edited).
    if (PyFunction_Check(py_obj.ptr()) && PyFunction_Check(other.py_obj.ptr()) &&
        !values_equal(PyFunction_GET_CODE(py_obj.ptr()), PyFunction_GET_CODE(other.py_obj.ptr())))
        return false;
    return Object::same_value(other);
}

Actions Foreigner::compare(const NodePtr& new_obj) {
    Actions actions = update_actions(new_obj);
    if (actions.empty()) return actions;
    if ((outside_the_model() || defined_by_its_module()) &&
        kept_by_its_statements(*this, *as_object(new_obj))) {
        if (only_moved(*this, *as_object(new_obj)))
            return {kind().action("Move").create(self_node(), new_obj)};
        return {};
    }
    Actions users = dependent_updates();
    actions.insert(actions.end(), users.begin(), users.end());
    return actions;
}

Actions Foreigner::delete_actions() {
    if (outside_the_model() && !bound_by_statements(*this)) return {};
    return Object::delete_actions();
}

void Foreigner::reclass_instance(Container& container) {
    if (py::object made = over_live_globals(*this, container)) {
        give_live_defaults(made, py_obj);
        py_obj = std::move(made);
        return;
    }
    Object::reclass_instance(container);
}

void ForeignerMove::post_init() {
    ObjectUpdate::post_init();
    old_code_ = obj->py_obj.attr(pyutil::name<"__code__">());
}

py::object ForeignerMove::replaced_code() const {
    return old_code_;
}

void ForeignerMove::execute(py::list actions) {
    record(actions);
    obj->py_obj.attr(pyutil::name<"__code__">()) = new_obj->py_obj.attr(pyutil::name<"__code__">());
}

void ForeignerMove::rollback() {
    obj->py_obj.attr(pyutil::name<"__code__">()) = old_code_;
}

Kind& foreigner_kind() {
    static Kind& k = []() -> Kind& {
        Kind& f = declare_kind<Foreigner>(
            object_kind(), "Foreigner",
            {.weight = 10000,
             .matches = &foreign_name,
             .container_class = [](Kind&) -> std::vector<Kind*> { return {&module_kind()}; }});
        declare_action<ForeignerMove>(f, "Move", {.name = "Move", .base = &f.action("Update")});
        return f;
    }();
    return k;
}

}  // namespace tolcore::objects
