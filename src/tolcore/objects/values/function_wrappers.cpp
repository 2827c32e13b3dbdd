#include "tolcore/objects/values/function_wrappers.hpp"

#include <unordered_set>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/values/variable.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

py::object optional_attr(py::handle obj, py::handle name) {
    PyObject* result = nullptr;
    pyutil::require(_PyObject_LookupAttr(obj.ptr(), name.ptr(), &result));
    return py::reinterpret_steal<py::object>(result);
}

bool code_lies_in(py::handle function, const DefinitionLines& lines) {
    py::object code = function.attr(pyutil::name<"__code__">());
    std::string file = py::cast<std::string>(py::str(code.attr("co_filename")));
    return lines.holds(file, py::cast<long>(code.attr("co_firstlineno")));
}

// The functions held by a function's closure cells, in the order of its free variables; empty
// cells are passed over.
std::vector<py::object> closure_functions(py::handle function) {
    std::vector<py::object> found;
    PyObject* closure = PyFunction_GET_CLOSURE(function.ptr());
    if (!closure) return found;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
        PyObject* content = PyCell_GET(PyTuple_GET_ITEM(closure, i));
        if (content && PyFunction_Check(content))
            found.push_back(py::reinterpret_borrow<py::object>(content));
    }
    return found;
}

class Search {
public:
    explicit Search(const std::optional<DefinitionLines>& lines) : lines_(lines) {}

    py::object run(py::handle value) {
        pyutil::RecursionGuard guard(" while looking for a decorated function");
        if (!seen_.insert(value.ptr()).second) return py::object();
        if (is_definition(value)) return py::reinterpret_borrow<py::object>(value);
        if (py::object wrapped = optional_attr(value, pyutil::name<"__wrapped__">())) {
            if (py::object found = run(wrapped)) return found;
        }
        if (!PyFunction_Check(value.ptr())) return py::object();
        for (py::object& inner : closure_functions(value)) {
            if (!lines_) {
                // Without the definition's lines: the first cell that holds a function.
                py::object found = run(inner);
                return found ? found : inner;
            }
            if (py::object found = run(inner)) return found;
        }
        return lines_ ? py::object() : py::reinterpret_borrow<py::object>(value);
    }

private:
    // A function whose code lies within the definition's lines is the definition itself.
    bool is_definition(py::handle value) const {
        return lines_ && PyFunction_Check(value.ptr()) && code_lies_in(value, *lines_);
    }

    const std::optional<DefinitionLines>& lines_;
    std::unordered_set<PyObject*> seen_;
};

bool hides_a_function(Kind&, py::handle key, py::handle value, Container* container) {
    if (!PyFunction_Check(value.ptr())) return false;
    py::object found = find_wrapped_function(value, lines_in(container, key));
    return !found.is(value) && PyFunction_Check(found.ptr());
}

bool is_cached_function(Kind&, py::handle key, py::handle value, Container* container) {
    if (!is_lru_cache_wrapper(value)) return false;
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

py::object find_wrapped_function(py::handle value, const std::optional<DefinitionLines>& lines) {
    py::object found = Search(lines).run(value);
    return found ? found : py::reinterpret_borrow<py::object>(value);
}

py::object find_function_attribute(py::handle value, const std::string& key,
                                   const std::optional<DefinitionLines>& lines) {
    py::object through = find_wrapped_function(value, lines);
    if (!through.is(value) && PyFunction_Check(through.ptr())) return through;
    py::object attributes = optional_attr(value, pyutil::name<"__dict__">());
    if (!attributes || !PyDict_Check(attributes.ptr())) return py::object();
    Py_ssize_t pos = 0;
    PyObject *name, *attribute;
    while (PyDict_Next(attributes.ptr(), &pos, &name, &attribute)) {
        if (!PyFunction_Check(attribute)) continue;
        py::object inner = find_wrapped_function(attribute, lines);
        py::object inner_name = optional_attr(inner, pyutil::name<"__name__">());
        if (inner_name && values_equal(inner_name, py::str(key))) return inner;
    }
    return py::object();
}

std::optional<DefinitionLines> lines_in(Container* container, py::handle key) {
    if (!container) return std::nullopt;
    auto owner = container->module();
    return definition_lines(symbol_get(container->symbol(), key_text(key)), owner.get());
}

bool is_lru_cache_wrapper(py::handle value) {
    py::object wrapper_type = py::module_::import("functools").attr("_lru_cache_wrapper");
    return pyutil::require(PyObject_IsInstance(value.ptr(), wrapper_type.ptr())) == 1;
}

// ---- kinds

py::object DecoratedFunction::get_function() const {
    return find_wrapped_function(py_obj, definition_lines(symbol(), module().get()));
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
    if (!found) pyutil::raise(PyExc_RuntimeError, "Could not extract function from " + type_name());
    return found;
}

py::object DecoratedFunctionObject::public_view() const {
    return to_public(public_api::view_class("DecoratedFunctionObject"));
}

Kind& decorated_function_kind() {
    static Kind& k = declare_kind<DecoratedFunction>(function_kind(), "DecoratedFunction",
                                                     {.weight = 30, .matches = &hides_a_function});
    return k;
}

Kind& cached_function_kind() {
    static Kind& k = declare_kind<CachedFunction>(decorated_function_kind(), "CachedFunction",
                                                  {.weight = 40, .matches = &is_cached_function});
    return k;
}

Kind& decorated_function_object_kind() {
    static Kind& k =
        declare_kind<DecoratedFunctionObject>(function_kind(), "DecoratedFunctionObject",
                                              {.weight = 30, .matches = &holds_decorated_function});
    return k;
}

}  // namespace tolcore::objects
