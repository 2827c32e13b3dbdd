#include "tolcore/objects/base/live_functions.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// The namespace of a module node's value, or null when it has none that is a dict.
PyObject* namespace_of(const std::shared_ptr<BaseObject>& module) {
    if (!module) return nullptr;
    py::object names = py::getattr(module->py_obj, pyutil::name<"__dict__">(), py::none());
    return PyDict_Check(names.ptr()) ? names.ptr() : nullptr;
}

// The attribute of a generator (`gi_`), coroutine (`cr_`) or asynchronous generator (`ag_`)
// named `field` (`code`, `frame`).
py::object resumable_attr(py::handle made, const char* field) {
    const char* prefix = PyGen_Check(made.ptr())         ? "gi_"
                         : PyCoro_CheckExact(made.ptr()) ? "cr_"
                                                         : "ag_";
    return made.attr((std::string(prefix) + field).c_str());
}

// What a module-level name of `names` holds, following `path` (`loud`, `Maker.make`) through
// the tables of the classes on the way; null when it holds nothing there.
py::object definition_at(PyObject* names, const std::string& path) {
    py::object at;
    for (size_t start = 0;;) {
        size_t dot = path.find('.', start);
        py::str part(path.substr(start, dot == std::string::npos ? dot : dot - start));
        if (!at)
            at = pyutil::dict_entry(names, part);
        else if (PyType_Check(at.ptr()))
            at = own_attribute(at, part);
        else
            return py::object();
        if (!at) return py::object();
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return at;
}

// The live class that `type`, one of the run's classes, stands for: the class of the live
// module at the same qualified name. Null for another class (the live one itself, a library's,
// one a function made).
py::object live_class_of(py::handle type, PyObject* run_names, PyObject* live_names) {
    py::object qualname =
        pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type.ptr())));
    std::string path = py::cast<std::string>(qualname);
    py::object run = definition_at(run_names, path);
    if (!run || !run.is(type)) return py::object();
    py::object live = definition_at(live_names, path);
    return live && PyType_Check(live.ptr()) && !live.is(type) ? live : py::object();
}

// `value`, an argument that the run gave a generator of its own (`self` in `FEED =
// Bag().items()`, `cls` in `FEED = Maker.feed()`), as the live module holds it: one of the
// run's classes is the live class it stands for, and an instance of one becomes an instance of
// that class, as the instances a save computes anew do (sandbox_references.hpp), where layouts
// allow. Its methods then are the live ones, on the live module's names.
py::object live_argument(py::handle value, PyObject* run_names, PyObject* live_names) {
    auto same = py::reinterpret_borrow<py::object>(value);
    if (PyType_Check(value.ptr())) {
        py::object live = live_class_of(value, run_names, live_names);
        return live ? live : same;
    }
    py::object live =
        live_class_of(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), run_names, live_names);
    if (live &&
        PyObject_GenericSetAttr(value.ptr(), pyutil::name<"__class__">().ptr(), live.ptr()) != 0) {
        // Layouts that differ: it stays an instance of the run's class.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    return same;
}

// Whether a call of `code` can be made again over other globals: it is a code object whose
// free variables are at most a method's `__class__` (`super()`), which holds a class of the
// module; a closure's other cells are shared with the scope that made it, out of reach.
bool callable_again(py::handle code) {
    if (!PyCode_Check(code.ptr())) return false;
    py::tuple free = code.attr("co_freevars");
    return free.empty() ||
           (free.size() == 1 && py::cast<std::string>(py::str(free[0])) == "__class__");
}

// A generator (or coroutine, or asynchronous generator) that has not begun, made again by a
// call of its code over `globals` with the arguments its frame holds, each as `argument` gives it
// (null: the same), and the class its `__class__` cell holds given the same way: nothing of its
// body has run, so the call makes the same generator over those names. Null for one whose code
// cannot be called again (callable_again), and when `changed` is false after the arguments
// were given (none of them is another).
py::object call_again(py::handle made, PyObject* globals, const ArgumentMap& argument,
                      bool changed) {
    py::object code = resumable_attr(made, "code");
    auto* raw = reinterpret_cast<PyCodeObject*>(code.ptr());
    if (!callable_again(code)) return py::object();
    py::object frame = resumable_attr(made, "frame");
    if (frame.is_none()) return py::object();
    py::object locals = frame.attr("f_locals");
    if (!PyDict_Check(locals.ptr())) return py::object();
    auto given = [&](py::object value) {
        py::object other = argument(value);
        if (!other || other.is(value)) return value;
        changed = true;
        return other;
    };
    py::object closure = py::none();
    if (!py::tuple(code.attr("co_freevars")).empty()) {
        py::object owner = pyutil::dict_entry(locals, py::str("__class__"));
        if (!owner) return py::object();
        closure = py::make_tuple(pyutil::require_new(PyCell_New(given(owner).ptr())));
    }
    py::tuple names = code.attr("co_varnames");
    const int positional = raw->co_argcount, keywords = raw->co_kwonlyargcount;
    int at = positional + keywords;
    const int count =
        at + (raw->co_flags & CO_VARARGS ? 1 : 0) + (raw->co_flags & CO_VARKEYWORDS ? 1 : 0);
    std::vector<py::object> values;
    for (int i = 0; i < count; ++i) {
        // An argument the frame no longer holds (deleted through `f_locals`): left as made.
        py::object value = pyutil::dict_entry(locals, names[i]);
        if (!value) return py::object();
        values.push_back(given(std::move(value)));
    }
    if (!changed) return py::object();
    py::list args;
    py::dict kwargs;
    for (int i = 0; i < positional; ++i) args.append(values[i]);
    for (int i = positional; i < at; ++i) kwargs[names[i]] = values[i];
    if (raw->co_flags & CO_VARARGS)
        for (auto value : values[at++]) args.append(value);
    if (raw->co_flags & CO_VARKEYWORDS) kwargs.attr("update")(values[at]);
    py::object function = pyutil::require_new(PyFunction_New(code.ptr(), globals));
    pyutil::require(PyFunction_SetClosure(function.ptr(), closure.ptr()));
    py::setattr(function, "__qualname__", made.attr("__qualname__"));
    py::object again;
    try {
        again = function(*py::tuple(args), **kwargs);
    } catch (py::error_already_set& e) {
        // Arguments that no longer bind (a frame's locals the program rewrote): left as made.
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    }
    return compat::resumable_not_started(again.ptr()) ? again : py::object();
}

// The function a module-level name of `names` holds (a class's member through its table, a
// class or static method's function), following `path`; null when it holds none.
py::object live_function_at(PyObject* names, const std::string& path) {
    py::object at = definition_at(names, path);
    if (!at) return py::object();
    if (PyObject_TypeCheck(at.ptr(), &PyStaticMethod_Type) ||
        PyObject_TypeCheck(at.ptr(), &PyClassMethod_Type))
        at = at.attr(pyutil::name<"__func__">());
    return PyFunction_Check(at.ptr()) ? at : py::object();
}

// `made`, a function that the new text's run made inside a function of the file (a wrapper
// `loud(bye)` returned, a closure of a factory) and that a save binds anew over the live
// globals, given the live factory's nested code object where that is equal to its own: the
// functions that a later edit of the factory finds by its old nested code (closures.hpp) are
// then this one too, as they are when the program's first run made it.
void take_live_nested_code(py::handle made, py::handle live_globals) {
    if (!PyFunction_Check(made.ptr()) || !PyDict_Check(live_globals.ptr())) return;
    py::object code = made.attr(pyutil::name<"__code__">());
    std::string qualname = py::cast<std::string>(py::str(code.attr("co_qualname")));
    size_t local = qualname.find(".<locals>.");
    if (local == std::string::npos) return;
    py::object factory = live_function_at(live_globals.ptr(), qualname.substr(0, local));
    if (!factory) return;
    for (py::object& nested : code_tools::nested_codes(factory.attr(pyutil::name<"__code__">()))) {
        if (nested.is(code) || !values_equal(nested, code)) continue;
        py::setattr(made, pyutil::name<"__code__">(), nested);
        return;
    }
}

// Whether `value` is a cache that functools.lru_cache made (none exists before functools is
// loaded).
bool is_function_cache(py::handle value) {
    py::object functools = pyutil::loaded_module("functools");
    return functools && has_type(value, functools.attr("_lru_cache_wrapper"));
}

// The run's function `made` as a live value over `live_names`: the live module's function of
// its name where the run bound it under that name (the definition it stands for, `bye` of
// `lru_cache(bye)`), else the same function over the live globals.
py::object live_counterpart(py::handle made, PyObject* fresh_names, PyObject* live_names) {
    py::object name = user_attribute(made, pyutil::name<"__name__">());
    if (name && PyUnicode_Check(name.ptr())) {
        py::object bound = pyutil::dict_entry(fresh_names, name);
        py::object live =
            bound && bound.is(made) ? pyutil::dict_entry(live_names, name) : py::object();
        if (live && PyFunction_Check(live.ptr())) return live;
    }
    py::object copy = function_over(made, live_names);
    take_live_nested_code(copy, live_names);
    give_live_defaults(copy, made);
    return copy;
}

// A cache that functools.lru_cache made in the run around one of its functions (`cached =
// lru_cache(bye)`), made again with the same parameters around that function's live
// counterpart, with the attributes that the run's cache has beside those the cache makes: the
// run's cache calls the run's function, which a later edit of the definition never reaches,
// and holds it where no sweep can point it elsewhere. Null for any other value.
py::object cache_over(py::handle cache, PyObject* fresh_names, PyObject* live_names) {
    py::object made = user_attribute(cache, pyutil::name<"__wrapped__">());
    if (!made || !PyFunction_Check(made.ptr()) || PyFunction_GET_GLOBALS(made.ptr()) != fresh_names)
        return py::object();
    py::object parameters;
    try {
        parameters = cache.attr("cache_parameters")();
    } catch (py::error_already_set& e) {
        // A cache the program made otherwise than through lru_cache: left as made.
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    }
    if (!PyDict_Check(parameters.ptr())) return py::object();
    py::object again = pyutil::import_module("functools")
                           .attr("lru_cache")(py::arg("maxsize") = parameters["maxsize"],
                                              py::arg("typed") = parameters["typed"])(
                               live_counterpart(made, fresh_names, live_names));
    py::object own = attribute_mapping(cache);
    py::object fresh_own = attribute_mapping(again);
    if (!own || !fresh_own || !PyDict_Check(own.ptr()) || !PyDict_Check(fresh_own.ptr()))
        return again;
    for (auto item : py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(own.ptr())))) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (!pyutil::dict_entry(fresh_own, pair[0]))
            pyutil::require(PyDict_SetItem(fresh_own.ptr(), pair[0].ptr(), pair[1].ptr()));
    }
    return again;
}

}  // namespace

py::object function_over(py::handle function, py::handle globals) {
    py::object made =
        pyutil::require_new(PyFunction_New(PyFunction_GET_CODE(function.ptr()), globals.ptr()));
    for (const char* name : {"__defaults__", "__kwdefaults__", "__name__", "__qualname__",
                             "__doc__", "__annotations__", "__module__"})
        py::setattr(made, name, function.attr(name));
    if (PyObject* closure = PyFunction_GET_CLOSURE(function.ptr()))
        pyutil::require(PyFunction_SetClosure(made.ptr(), closure));
    py::dict own = function.attr(pyutil::name<"__dict__">());
    if (!own.empty()) made.attr(pyutil::name<"__dict__">()).attr("update")(own);
    return made;
}

bool begun_over_run_globals(const Object& node) {
    py::object resumable = node.py_obj;
    // A context manager of `contextlib.contextmanager` (or `asynccontextmanager`) that the top
    // level entered (`CM = opened("x")`, `CM.__enter__()`): its generator waits at its `yield`.
    if (py::object contextlib = pyutil::loaded_module("contextlib"))
        if (has_type(resumable, contextlib.attr("_GeneratorContextManagerBase")))
            if (py::object held = own_attribute(resumable, py::str("gen"))) resumable = held;
    PyObject* value = resumable.ptr();
    if (!PyGen_Check(value) && !PyCoro_CheckExact(value) && !PyAsyncGen_CheckExact(value))
        return false;
    if (compat::resumable_not_started(value)) return false;
    PyObject* run_names = namespace_of(node.module());
    py::object frame = resumable_attr(resumable, "frame");
    return run_names && !frame.is_none() &&
           py::object(frame.attr("f_globals")).is(py::handle(run_names));
}

py::object resumable_with(py::handle made, py::handle globals, const ArgumentMap& argument) {
    if (!compat::resumable_not_started(made.ptr())) return py::object();
    py::object frame = resumable_attr(made, "frame");
    if (frame.is_none() || !py::object(frame.attr("f_globals")).is(globals)) return py::object();
    return call_again(made, globals.ptr(), argument, /*changed=*/false);
}

bool made_by_edited_code(const Object& live, const Object& fresh) {
    PyObject* made = fresh.py_obj.ptr();
    if (!compat::resumable_not_started(made) || !Py_IS_TYPE(live.py_obj.ptr(), Py_TYPE(made)))
        return false;
    PyObject* run_names = namespace_of(fresh.module());
    py::object frame = resumable_attr(fresh.py_obj, "frame");
    if (!run_names || frame.is_none() ||
        !py::object(frame.attr("f_globals")).is(py::handle(run_names)))
        return false;
    py::object code = resumable_attr(live.py_obj, "code");
    py::object new_code = resumable_attr(fresh.py_obj, "code");
    if (!PyCode_Check(code.ptr()) || !callable_again(new_code) ||
        !values_equal(code.attr("co_qualname"), new_code.attr("co_qualname")))
        return false;
    long shift = py::cast<long>(code.attr("co_firstlineno")) -
                 py::cast<long>(new_code.attr("co_firstlineno"));
    return !values_equal(code, code_tools::moved_down(new_code, shift));
}

py::object over_live_globals(const Object& node, const Container& live) {
    const bool resumable = compat::resumable_not_started(node.py_obj.ptr());
    const bool function = PyFunction_Check(node.py_obj.ptr());
    const bool cache = !function && !resumable && is_function_cache(node.py_obj);
    if (!function && !resumable && !cache) return py::object();
    auto fresh_module = node.module();
    auto live_module = live.module();
    if (!fresh_module || !live_module || fresh_module->py_obj.is(live_module->py_obj))
        return py::object();
    PyObject* fresh_names = namespace_of(fresh_module);
    PyObject* live_names = namespace_of(live_module);
    if (!fresh_names || !live_names) return py::object();
    if (cache) return cache_over(node.py_obj, fresh_names, live_names);
    if (resumable) {
        py::object frame = resumable_attr(node.py_obj, "frame");
        if (frame.is_none() || !py::object(frame.attr("f_globals")).is(py::handle(fresh_names)))
            return py::object();
        // Over other globals: made again whatever its arguments.
        return call_again(
            node.py_obj, live_names,
            [&](py::handle value) { return live_argument(value, fresh_names, live_names); },
            /*changed=*/true);
    }
    if (PyFunction_GET_GLOBALS(node.py_obj.ptr()) != fresh_names) return py::object();
    py::object made = function_over(node.py_obj, live_names);
    take_live_nested_code(made, live_names);
    return made;
}

}  // namespace tolcore::objects
