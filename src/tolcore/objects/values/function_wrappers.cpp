/*
 * Finds the Python function that a decorator hid behind a live value, and defines the kinds whose
 * nodes stand for such values. A depth-first search follows the recorded wrapped object and then
 * closure cells, steered by the definition's lines when they are known. The kind tests run it to
 * decide whether a value belongs to a kind, and get_function runs it again on the node's value, so
 * the test and the later update must agree on what is found. The comparisons start from the
 * function's own and add the registry or registration work, or choose to make the object anew.
 */
#include "tolcore/objects/values/function_wrappers.hpp"

#include <algorithm>
#include <unordered_set>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/partials.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/registrations.hpp"
#include "tolcore/objects/values/variable.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

// The interpreter's cache wrapper type, looked up on first use and kept.
pyutil::LazyValue lru_cache_wrapper;

py::object make_lru_cache_wrapper(py::module_&) {
    return pyutil::import_module("functools").attr("_lru_cache_wrapper");
}

// Only the file and the first line of the code are tested, so a function counts as inside when it
// starts within the definition's lines.
bool code_lies_in(py::handle function, const DefinitionLines& lines) {
    py::object code = function.attr(pyutil::name<"__code__">());
    return lines.holds(code.attr("co_filename"), py::cast<long>(code.attr("co_firstlineno")));
}

// What a function's closure cells hold that may lead to the decorated function, in the order of
// its free variables: functions, and where `wrappers_too` objects that record what they wrap
// (a cache inside a decorator); empty cells are passed over.
std::vector<py::object> closure_contents(py::handle function, bool wrappers_too) {
    std::vector<py::object> found;
    // Null for a function that closes over nothing, which gives an empty result.
    PyObject* closure = PyFunction_GET_CLOSURE(function.ptr());
    if (!closure) return found;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
        PyObject* content = PyCell_GET(PyTuple_GET_ITEM(closure, i));
        if (!content) continue;
        // PyCell_GET gives a borrowed reference; an owned one is taken before the attribute
        // lookup, which may run the program's code and empty the cell.
        auto held = py::reinterpret_borrow<py::object>(content);
        if (PyFunction_Check(content) ||
            (wrappers_too && user_attribute(held, pyutil::name<"__wrapped__">())))
            found.push_back(std::move(held));
    }
    return found;
}

// A search from a live value to the function it hides, remembering the objects it went through.
class Search {
public:
    // The lines are kept by reference, so the optional passed in must outlive the search.
    explicit Search(const std::optional<DefinitionLines>& lines) : lines_(lines) {}

    // Gives null when this branch leads to no function, which lets the caller try its next branch.
    // The seen set ends cycles but not long chains, so the recursion has its own guard.
    py::object run(py::handle value) {
        pyutil::RecursionGuard guard(" while looking for a decorated function");
        if (!seen_.insert(value.ptr()).second) return py::object();
        if (is_definition(value)) return py::reinterpret_borrow<py::object>(value);
        // Pushed before descending and popped on failure, so that after a success the trail holds
        // just the path that led there and no dead ends. A definition recognised by its lines
        // returns earlier and is not on it.
        trail_.push_back(py::reinterpret_borrow<py::object>(value));
        py::object found = inside(value);
        if (!found) trail_.pop_back();
        return found;
    }

    // The objects from the searched value to the one before the function found.
    const std::vector<py::object>& trail() const { return trail_; }

private:
    py::object inside(py::handle value) {
        // A wrapped object that leads nowhere does not end the search: the cells of the same value
        // are still tried.
        if (py::object wrapped = user_attribute(value, pyutil::name<"__wrapped__">())) {
            if (py::object found = run(wrapped)) return found;
        }
        if (!PyFunction_Check(value.ptr())) return py::object();
        // Objects other than functions are followed only when the lines are known, since only then
        // can a wrong turn be told from the definition. Without lines each entry here is a
        // function.
        for (py::object& inner : closure_contents(value, bool(lines_))) {
            if (!lines_) {
                // Without the definition's lines: the first cell that holds a function.
                py::object found = run(inner);
                // The inner search comes back null here only for a function already visited, such
                // as one whose cell holds itself; that function is then the answer.
                return found ? found : inner;
            }
            if (py::object found = run(inner)) return found;
        }
        // Without lines, a function with nothing further inside is the end of the chain and so the
        // answer. With lines, a function that starts outside them is a failed branch.
        return lines_ ? py::object() : py::reinterpret_borrow<py::object>(value);
    }

    // A function whose code lies within the definition's lines is the definition itself.
    bool is_definition(py::handle value) const {
        return lines_ && PyFunction_Check(value.ptr()) && code_lies_in(value, *lines_);
    }

    const std::optional<DefinitionLines>& lines_;
    std::unordered_set<PyObject*> seen_;
    std::vector<py::object> trail_;
};

bool hides_a_function(Kind&, py::handle key, py::handle value, Container* container) {
    if (!PyFunction_Check(value.ptr())) return false;
    // Most functions are plain: nothing in a closure, nothing recorded under __wrapped__.
    if (!PyFunction_GET_CLOSURE(value.ptr()) &&
        !user_attribute(value, pyutil::name<"__wrapped__">()))
        return false;
    // The search hands back the value itself when it finds nothing, so identity with the value
    // means that no function is hidden.
    py::object found = find_wrapped_function(value, lines_in(container, key));
    return !found.is(value) && PyFunction_Check(found.ptr());
}

bool is_cached_function(Kind&, py::handle key, py::handle value, Container* container) {
    if (!is_lru_cache_wrapper(value)) return false;
    // A cache around a builtin or a class leads to no Python function: the search then returns the
    // cache wrapper itself, which fails this check.
    return PyFunction_Check(find_wrapped_function(value, lines_in(container, key)).ptr());
}

bool holds_decorated_function(Kind& self, py::handle key, py::handle value, Container* container) {
    if (!container || !container->kind().is_a_symbolic_container()) return false;
    if (PyFunction_Check(value.ptr())) return false;
    py::object symbol = symbol_get(container->symbol(), key_text(key));
    if (!variable_matches(self, key, value, container)) return false;
    if (!is_function_definition(symbol)) return false;
    auto owner = container->module();
    return bool(
        find_function_attribute(value, key_text(key), definition_lines(symbol, owner.get())));
}

}  // namespace

py::object find_wrapped_function(py::handle value, const std::optional<DefinitionLines>& lines,
                                 std::vector<py::object>* wrappers) {
    Search search(lines);
    py::object found = search.run(value);
    // Callers never receive null: a failed search becomes the value itself, and the wrappers list
    // is left untouched.
    if (!found) return py::reinterpret_borrow<py::object>(value);
    if (wrappers) {
        *wrappers = search.trail();
        // Without lines the function found was pushed on the trail too. For a wrapper w whose cell
        // holds g the trail is [w, g], and dropping g leaves [w]; with lines it is already [w].
        if (!wrappers->empty() && wrappers->back().is(found)) wrappers->pop_back();
    }
    return found;
}

py::object find_function_attribute(py::handle value, const std::string& key,
                                   const std::optional<DefinitionLines>& lines) {
    py::object through = find_wrapped_function(value, lines);
    if (!through.is(value) && PyFunction_Check(through.ptr())) return through;
    // A `functools.partial` keeps its function outside its attribute mapping.
    if (is_partial(value)) {
        // The partial's function may itself be wrapped, so it is searched first and the name is
        // compared on the innermost function. A partial whose function has another name gives
        // null, without a look at its attributes.
        py::object inner = find_wrapped_function(value.attr("func"), lines);
        py::object inner_name = user_attribute(inner, pyutil::name<"__name__">());
        if (PyFunction_Check(inner.ptr()) && inner_name &&
            user_values_equal(inner_name, py::str(key)))
            return inner;
        return py::object();
    }
    py::object attributes = attribute_mapping(value);
    if (!attributes || !PyDict_Check(attributes.ptr())) return py::object();
    // The searches below run the program's code, which may change the dictionary: its values
    // as they are now.
    py::object values = pyutil::require_new(PyDict_Values(attributes.ptr()));
    py::str wanted(key);
    for (py::handle attribute : values) {
        if (!PyFunction_Check(attribute.ptr())) continue;
        py::object inner = find_wrapped_function(attribute, lines);
        // The name is read from the function inside the attribute, not from the attribute's key:
        // an object that stores the function run under the key callback is found when looking for
        // run.
        py::object inner_name = user_attribute(inner, pyutil::name<"__name__">());
        if (inner_name && user_values_equal(inner_name, wanted)) return inner;
    }
    return py::object();
}

// No container means no lines, which switches the search to its rule of taking the first cell that
// holds a function.
std::optional<DefinitionLines> lines_in(Container* container, py::handle key) {
    if (!container) return std::nullopt;
    auto owner = container->module();
    return definition_lines_at(container->symbol(), key_text(key), owner.get());
}

std::vector<py::object> entries_holding_documentation(py::handle value, py::handle doc) {
    std::vector<py::object> names;
    if (!PyUnicode_CheckExact(doc.ptr()) || PyUnicode_IsIdentifier(doc.ptr()) ||
        PyFunction_Check(value.ptr()))
        return names;
    py::object attributes = attribute_mapping(value);
    if (!attributes || !PyDict_Check(attributes.ptr())) return names;
    Py_ssize_t at = 0;
    PyObject *name = nullptr, *held = nullptr;
    // Entries are compared by identity, so a different string with equal text is not taken for the
    // documentation. The loop runs no Python code and leaves the dictionary alone, as PyDict_Next
    // requires.
    while (PyDict_Next(attributes.ptr(), &at, &name, &held))
        if (held == doc.ptr()) names.push_back(py::reinterpret_borrow<py::object>(name));
    return names;
}

void set_documentation_entries(py::handle value, const std::vector<py::object>& names,
                               py::handle doc) {
    if (names.empty()) return;
    py::object attributes = attribute_mapping(value);
    // The mapping is fetched again, not remembered from when the names were collected; a name
    // removed since then is added back.
    if (!attributes || !PyDict_Check(attributes.ptr())) return;
    for (const py::object& name : names)
        pyutil::require(PyDict_SetItem(attributes.ptr(), name.ptr(), doc.ptr()));
}

bool is_lru_cache_wrapper(py::handle value) {
    return has_type(value, lru_cache_wrapper.get());
}

void declare_wrapper_types(py::module_& m) {
    lru_cache_wrapper.declare(m, "_lru_cache_wrapper", &make_lru_cache_wrapper);
}

// ---- kinds

py::object DecoratedFunction::get_function() const {
    return find_wrapped_function(py_obj, definition_lines(symbol(), module().get()));
}

Actions DecoratedFunction::compare(const NodePtr& new_obj) {
    return with_registry_update(*this, Function::compare(new_obj), new_obj);
}

py::object DecoratedFunction::public_view() const {
    return to_public(public_api::view_class("DecoratedFunction"));
}

py::object CachedFunction::public_view() const {
    return to_public(public_api::view_class("CachedFunction"));
}

py::object DecoratedFunctionObject::get_function() const {
    py::object found =
        find_function_attribute(py_obj, key_text(key), definition_lines(symbol(), module().get()));
    // The generic search falls back to the value, but here the value is not a function, so there
    // would be no code to update.
    if (!found) pyutil::raise(PyExc_RuntimeError, "Could not extract function from " + type_name());
    return found;
}

Actions DecoratedFunctionObject::compare(const NodePtr& new_obj) {
    // Compared again because its decorators read a name that the reload binds to another
    // object: made anew, as the saved text's decorators make it.
    if (new_obj && is_reevaluated(*this))
        return with_registrations_update(*this, other_definition(new_obj), new_obj);
    // Both the positional and the keyword arguments must be equal to go on to the function's
    // comparison. With partial(f, 1) live and partial(f, 2) new, the function may be unchanged,
    // yet the live object would keep passing 1.
    if (new_obj && is_partial(py_obj) && is_partial(new_obj->py_obj) &&
        !(user_values_equal(py_obj.attr("args"), new_obj->py_obj.attr("args")) &&
          user_values_equal(py_obj.attr("keywords"), new_obj->py_obj.attr("keywords"))))
        return with_registrations_update(*this, other_definition(new_obj), new_obj);
    Actions actions = Function::compare(new_obj);
    // Held also where only its function takes new code in place (its body or docstring
    // edited): a name its decorators read that the save rebinds makes it anew, with that code.
    if (new_obj && std::all_of(actions.begin(), actions.end(), [this](const ActionPtr& action) {
            // True for an empty list as well, so an unchanged definition is held too. One action
            // on another node, or of a type not derived from FunctionUpdate, prevents it. This
            // must run before the actions are moved below.
            return action->obj.get() == this &&
                   dynamic_cast<const FunctionUpdate*>(action.get()) != nullptr;
        }))
        keep_decorated_definition(*this, *as_object(new_obj), decorator_text(symbol()));
    return with_registrations_update(*this, std::move(actions), new_obj);
}

py::object DecoratedFunctionObject::public_view() const {
    return to_public(public_api::view_class("DecoratedFunctionObject"));
}

// The registry update is declared inside the initialiser of the static, so it is attached once,
// together with the kind, on the first call.
Kind& decorated_function_kind() {
    static Kind& k = []() -> Kind& {
        Kind& d = declare_kind<DecoratedFunction>(function_kind(), "DecoratedFunction",
                                                  {.weight = 30, .matches = &hides_a_function});
        declare_registry_update<FunctionRegistryUpdate>(d);
        return d;
    }();
    return k;
}

Kind& cached_function_kind() {
    static Kind& k = declare_kind<CachedFunction>(decorated_function_kind(), "CachedFunction",
                                                  {.weight = 40, .matches = &is_cached_function});
    return k;
}

// Derives from the plain function kind, not from the decorated one, and so declares the
// registrations update for itself. Its test refuses functions, while the test of DecoratedFunction
// accepts nothing else, so no value passes both.
Kind& decorated_function_object_kind() {
    static Kind& k = []() -> Kind& {
        Kind& d = declare_kind<DecoratedFunctionObject>(
            function_kind(), "DecoratedFunctionObject",
            {.weight = 30, .matches = &holds_decorated_function});
        declare_registrations_update(d);
        return d;
    }();
    return k;
}

}  // namespace tolcore::objects
