// The kinds of a module-level function hidden inside a wrapper, and the searches that find it:
//   DecoratedFunction        a function that keeps the decorated function inside it,
//   CachedFunction           the wrapper that functools.lru_cache returns,
//   DecoratedFunctionObject  an object that a decorator returned, holding the function.
// Each is the function kind with another get_function: a changed body gives the function inside
// the wrapper its new code in place, and the wrapper, which the program holds, stays the same.
//
// The function inside is found through `__wrapped__` first (what functools.wraps and the caches
// record), then through the closure cells: the cell whose function's code lies within the lines
// of the definition (a decorator's wrapper may close over other functions too: callbacks,
// hooks), looking through wrappers defined elsewhere; where the definition's lines are not known,
// the first cell that holds a function. An object a decorator returned that holds no such
// function, or a wrapper of something that is not a Python function, is left to other kinds.
//
// The searches are free functions, for the method kinds of the class kinds to use as well.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tolcore/objects/values/definitions.hpp"
#include "tolcore/objects/values/function.hpp"

namespace tolcore::objects {

// The function behind `value` (itself when it hides none); `lines` are the definition's lines.
// `wrappers`, when given, receives the objects between `value` (included) and that function.
py::object find_wrapped_function(py::handle value, const std::optional<DefinitionLines>& lines,
                                 std::vector<py::object>* wrappers = nullptr);

// The function that an object returned by a decorator of the definition `key` holds: through
// `__wrapped__`, else the first function attribute whose function is named `key`; null when
// there is none.
py::object find_function_attribute(py::handle value, const std::string& key,
                                   const std::optional<DefinitionLines>& lines);

// The lines of the definition of `key` in `container`, when the container's source has them.
std::optional<DefinitionLines> lines_in(Container* container, py::handle key);

class DecoratedFunction : public Function {
public:
    using Function::Function;
    py::object get_function() const override;
    // The function's own comparison, then, for a single-dispatch function whose definition
    // stays, its registry's (dispatch.hpp).
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

class CachedFunction : public DecoratedFunction {
public:
    using DecoratedFunction::DecoratedFunction;
    py::object public_view() const override;
};

class DecoratedFunctionObject : public Function {
public:
    using Function::Function;
    // RuntimeError "Could not extract function from DecoratedFunctionObject" when the object
    // holds none (never for a node the tree built: the kind accepts only objects that do).
    py::object get_function() const override;
    // A `functools.partial` that the new run's decorator made over other arguments (the
    // decorator's body edited) is another value, made anew as a fresh run makes it; else the
    // function's own comparison. An object whose definition stays is kept while the names its
    // decorators read stay bound to the same objects (kept_values.hpp), and made anew when
    // one is rebound (`default=LIMIT`). Then the registrations of its object that the saved
    // text no longer makes leave their tables (registrations.hpp).
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

Kind& decorated_function_kind();
Kind& cached_function_kind();
Kind& decorated_function_object_kind();

// The names of the entries of the own attribute mapping of `value`, an object a decorator
// returned, that hold the function's documentation `doc` itself (a command's `help` and
// `__doc__`, which its decorator took from the function). None for a documentation that is no
// text, or one the compiler may share with other constants (an identifier's text).
std::vector<py::object> entries_holding_documentation(py::handle value, py::handle doc);
// Sets those entries (`names`) of the attribute mapping of `value` to `doc`.
void set_documentation_entries(py::handle value, const std::vector<py::object>& names,
                               py::handle doc);

// Whether a value is the interpreter's lru_cache wrapper (by its type).
bool is_lru_cache_wrapper(py::handle value);

// Declares in the value kinds' module `m` the interpreter types that the searches test values
// against, made on first use (`_lru_cache_wrapper`).
void declare_wrapper_types(py::module_& m);

}  // namespace tolcore::objects
