/*
 * Mirrors module names that the source's symbol table either does not record or records as
 * foreign, and decides what a save does to them. Each decision starts from the Binder that
 * binder_of reads from that table: the kind's match, the value comparison and the deletion all
 * rest on it. Foreigner::compare then yields a full update with its dependents, a Move that only
 * swaps code objects, or nothing. MovedFunctions finds the pairs for a Move by walking the live
 * value and its fresh counterpart in step. Both actions keep what their rollback needs, so execute
 * has to come before rollback.
 */
#include "tolcore/objects/base/foreigner.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace {

// What binds `path` in the table of `owner`'s source.
Binder binder_of(const NodePtr& owner, const std::string& path) {
    py::object table = owner ? owner->symbol() : py::none();
    // A native symbol table is asked directly and any other through symbol_get; both routes give
    // the same three answers, none, import and other.
    if (const source_model::Symbol* own = native_symbol(table)) {
        source_model::Symbol::Ptr found = own->get(path);
        if (!found) return Binder::none;
        return found->is_foreign() ? Binder::import : Binder::other;
    }
    py::object found = symbol_get(table, path);
    if (found.is_none()) return Binder::none;
    return symbol_is_foreign(found) ? Binder::import : Binder::other;
}

// Matches by name alone, the value being ignored. A path with a symbol that is not foreign gives
// Binder::other and is left to other kinds; a foreign symbol or no symbol at all matches.
bool foreign_name(Kind&, py::handle key, py::handle, Container* container) {
    if (!container) return false;
    if (!PyUnicode_Check(key.ptr())) return false;
    std::string path = container->child_path(py::cast<std::string>(key));
    return binder_of(container->module(), path) != Binder::other;
}

// Whether `code` is `new_code` moved to other lines: the same text compiled where it stands now.
bool moved_code(py::handle code, py::handle new_code) {
    if (!values_equal(code.attr("co_qualname"), new_code.attr("co_qualname"))) return false;
    long shift = py::cast<long>(code.attr("co_firstlineno")) -
                 py::cast<long>(new_code.attr("co_firstlineno"));
    return shift != 0 && values_equal(code, code_tools::moved_down(new_code, shift));
}

// The live functions of the module's namespace `names` that `live` is or holds, each with the
// code of its counterpart in `fresh` where that is its own code moved to other lines: a
// function, the functions of its closure (a decorator's wrapper holds the definition), the
// function of a static or class method, the accessors of a property and the members of a class
// of the module's own (one that an `else` branch defines).
class MovedFunctions {
public:
    // `names` is a borrowed dictionary, compared by identity with each function's globals, so the
    // module has to outlive the search.
    explicit MovedFunctions(PyObject* names) : names_(names) {}

    void walk(py::handle live, py::handle fresh, int depth = 0) {
        // Closures and classes can reach themselves (a recursive inner function sits in its own
        // cell), so each live object is entered once, and paired with the first counterpart it was
        // met with. The depth limit bounds long chains.
        if (depth > 20 || !seen_.insert(live.ptr()).second) return;
        if (PyFunction_Check(live.ptr()) && PyFunction_Check(fresh.ptr())) {
            // A function with other globals ends the walk here, its closure included: its code
            // does not belong to this module's source.
            if (PyFunction_GET_GLOBALS(live.ptr()) != names_) return;
            py::handle code = PyFunction_GET_CODE(live.ptr());
            py::handle new_code = PyFunction_GET_CODE(fresh.ptr());
            // The fresh code is kept, not the fresh function, since the live function stays the
            // same object and only its code is exchanged.
            if (moved_code(code, new_code))
                found.emplace_back(py::reinterpret_borrow<py::object>(live),
                                   py::reinterpret_borrow<py::object>(new_code));
            walk_closures(live, fresh, depth);
            return;
        }
        // From here on the pair must have exactly the same type, so a plain function set against a
        // static method, or a missing accessor (None) against a present one, is not followed.
        if (Py_TYPE(live.ptr()) != Py_TYPE(fresh.ptr())) return;
        if (PyObject_TypeCheck(live.ptr(), &PyStaticMethod_Type) ||
            PyObject_TypeCheck(live.ptr(), &PyClassMethod_Type)) {
            walk(live.attr("__func__"), fresh.attr("__func__"), depth + 1);
        } else if (PyObject_TypeCheck(live.ptr(), &PyProperty_Type)) {
            for (const char* accessor : {"fget", "fset", "fdel"})
                walk(live.attr(accessor), fresh.attr(accessor), depth + 1);
        } else if (PyType_Check(live.ptr())) {
            walk_members(live, fresh, depth);
        }
    }

    std::vector<std::pair<py::object, py::object>> found;

private:
    void walk_closures(py::handle live, py::handle fresh, int depth) {
        // Owned: the walk below calls into Python.
        auto cells = py::reinterpret_borrow<py::object>(PyFunction_GET_CLOSURE(live.ptr()));
        auto new_cells = py::reinterpret_borrow<py::object>(PyFunction_GET_CLOSURE(fresh.ptr()));
        // Functions without a closure give null here. Cells are paired by position, so tuples of
        // different lengths cannot be matched.
        if (!cells || !new_cells ||
            PyTuple_GET_SIZE(cells.ptr()) != PyTuple_GET_SIZE(new_cells.ptr()))
            return;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cells.ptr()); ++i) {
            auto held =
                py::reinterpret_borrow<py::object>(PyCell_GET(PyTuple_GET_ITEM(cells.ptr(), i)));
            auto new_held = py::reinterpret_borrow<py::object>(
                PyCell_GET(PyTuple_GET_ITEM(new_cells.ptr(), i)));
            // A cell is empty while its variable is unassigned, which gives null. Only functions
            // are followed out of a closure, not classes or descriptors.
            if (held && new_held && PyFunction_Check(held.ptr())) walk(held, new_held, depth + 1);
        }
    }

    void walk_members(py::handle live, py::handle fresh, int depth) {
        auto own = py::reinterpret_borrow<py::object>(compat::type_dict(live));
        auto new_own = py::reinterpret_borrow<py::object>(compat::type_dict(fresh));
        if (!own || !new_own) return;
        // The class's own entries as they are now: the searches below read, and change, nothing.
        auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(own.ptr())));
        for (py::handle item : items) {
            auto pair = py::reinterpret_borrow<py::tuple>(item);
            // Members are paired by name; one that only the live class has is passed over.
            if (py::object counterpart = pyutil::dict_entry(new_own, pair[0]))
                walk(pair[1], counterpart, depth + 1);
        }
    }

    PyObject* names_;
    std::unordered_set<PyObject*> seen_;
};

// What of `live`, a value that its statements keep, a save only moved: see MovedFunctions.
std::vector<std::pair<py::object, py::object>> moved_functions(const Object& live,
                                                               const Object& fresh) {
    NodePtr owner = live.module();
    if (!owner || !PyModule_Check(owner->py_obj.ptr())) return {};
    // A class counts as the module's own when its `__module__` equals the module's `__name__`,
    // which keeps an imported class from being entered.
    const bool own_class = PyType_Check(live.py_obj.ptr()) &&
                           values_equal(py::getattr(live.py_obj, "__module__", py::none()),
                                        py::getattr(owner->py_obj, "__name__", py::none()));
    PyObject* value = live.py_obj.ptr();
    if (!own_class && !PyFunction_Check(value) &&
        !PyObject_TypeCheck(value, &PyStaticMethod_Type) &&
        !PyObject_TypeCheck(value, &PyClassMethod_Type) &&
        !PyObject_TypeCheck(value, &PyProperty_Type))
        return {};
    MovedFunctions search(PyModule_GetDict(owner->py_obj.ptr()));
    search.walk(live.py_obj, fresh.py_obj);
    // `found` is a member, not a local, so without the move the vector and its references would be
    // copied.
    return std::move(search.found);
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

// A key that is not text, or a node without a parent, answers other, so such a node counts neither
// as an import nor as outside the model.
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
    // The None test matters when neither object has the attribute: None would otherwise equal None
    // and pass as a match.
    return !defined_in.is_none() && defined_in.equal(name);
}

bool Foreigner::same_value(const BaseObject& other) const {
    // An import is compared by identity: two equal but distinct lists count as different values,
    // and the name must be bound to the new one.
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
    // A value that its own statements keep is not replaced by the fresh one, even though
    // update_actions saw a difference.
    if ((outside_the_model() || defined_by_its_module()) &&
        kept_by_its_statements(*this, *as_object(new_obj))) {
        // The search serves only as a test here; ForeignerMove::post_init runs it again to collect
        // the pairs.
        if (!moved_functions(*this, *as_object(new_obj)).empty())
            return {kind().action("Move").create(self_node(), new_obj)};
        return {};
    }
    Actions users = dependent_updates();
    actions.insert(actions.end(), users.begin(), users.end());
    return actions;
}

// A name that has no symbol and that bound_by_statements does not report either yields no delete,
// so its absence from the new tree leaves the live binding alone.
Actions Foreigner::delete_actions() {
    if (outside_the_model() && !bound_by_statements(*this)) return {};
    return Object::delete_actions();
}

void Foreigner::reclass_instance(Container& container) {
    if (py::object made = over_live_globals(*this, container)) {
        // The defaults are handed over while py_obj still holds the original function; the move on
        // the next line replaces it.
        give_live_defaults(made, py_obj);
        py_obj = std::move(made);
        return;
    }
    Object::reclass_instance(container);
}

void ForeignerUpdate::execute(py::list actions) {
    ObjectUpdate::execute(actions);
    NodePtr owner = obj->module();
    // Both values are read after the base's execute, because binding the new child may run
    // reclass_instance, which can put another function in its py_obj.
    PyObject* old_value = obj->py_obj.ptr();
    PyObject* new_value = new_obj->py_obj.ptr();
    if (!owner || !PyModule_Check(owner->py_obj.ptr()) || !PyFunction_Check(old_value) ||
        !PyFunction_Check(new_value))
        return;
    py::handle names = PyModule_GetDict(owner->py_obj.ptr());
    // Only a function that runs over this module's own dictionary has the functions made by its
    // code updated as well.
    if (PyFunction_GET_GLOBALS(old_value) != names.ptr()) return;
    restore_made_ = update_functions_made_by(PyFunction_GET_CODE(old_value),
                                             PyFunction_GET_CODE(new_value), names);
}

void ForeignerUpdate::rollback() {
    // Undone in the reverse order of execute. The exchange empties the callback before calling it,
    // so a second rollback does not run it again.
    if (restore_made_) std::exchange(restore_made_, nullptr)();
    ObjectUpdate::rollback();
}

void ForeignerMove::post_init() {
    ObjectUpdate::post_init();
    for (auto& [function, code] : moved_functions(*as_object(obj), *as_object(new_obj))) {
        // The old code is captured when the action is set up, before execute overwrites it, so
        // rollback and replaced_code can still give it.
        py::object old_code = function.attr(pyutil::name<"__code__">());
        moved_.push_back(Moved{function, old_code, code});
    }
}

// Answers with the first moved function's code, or a null object when nothing moved.
py::object ForeignerMove::replaced_code() const {
    return moved_.empty() ? py::object() : moved_.front().old_code;
}

// ObjectUpdate::execute is deliberately not run: the name keeps its object, and whoever holds the
// function sees the new line numbers through it.
void ForeignerMove::execute(py::list actions) {
    record(actions);
    for (const Moved& moved : moved_)
        moved.function.attr(pyutil::name<"__code__">()) = moved.new_code;
}

// No slot was rebound, so putting the codes back is the whole rollback. The order is free, as the
// search lists a function at most once.
void ForeignerMove::rollback() {
    for (const Moved& moved : moved_)
        moved.function.attr(pyutil::name<"__code__">()) = moved.old_code;
}

Kind& foreigner_kind() {
    static Kind& k = []() -> Kind& {
        Kind& f = declare_kind<Foreigner>(
            object_kind(), "Foreigner",
            {.weight = 10000,
             .matches = &foreign_name,
             .container_class = [](Kind&) -> std::vector<Kind*> { return {&module_kind()}; }});
        declare_action<ForeignerUpdate>(f, "Update");
        // Has to follow the declaration of Update, which it looks up as its base.
        declare_action<ForeignerMove>(f, "Move", {.name = "Move", .base = &f.action("Update")});
        return f;
    }();
    return k;
}

}  // namespace tolcore::objects
