/*
 * Brackets a save's run with a copy of the built-in dictionary, then carries over selected
 * changes. BuiltinsKept copies the dictionary as it opens; its destructor fills the
 * BuiltinsWritten list from the differences and undoes them in place. set_written_builtins
 * therefore has to run after that scope has ended: it filters the list by the names that added or
 * changed statements mention, writes to the same dictionary and returns what it replaced.
 * put_builtins_back takes that result to undo the writes.
 */
#include "tolcore/objects/module/sandbox_builtins.hpp"

#include <utility>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

py::object builtin_namespace() {
    return pyutil::import_module("builtins").attr("__dict__");
}

// The names that `node` and the nodes below it give as an attribute, a text or a keyword: those
// a statement may write into the built-in namespace under.
void collect_named(py::handle node, const py::object& attribute, const py::object& constant,
                   const py::object& keyword, py::set& names) {
    // Matches by spelling alone, whatever object the attribute belongs to: `builtins.tr = f` gives
    // "tr" here, `setattr(builtins, "tr", f)` gives it as a constant, and
    // `vars(builtins).update(tr=f)` as a keyword. Extra names do no harm, since they only select
    // among names that the run wrote.
    if (py::isinstance(node, attribute))
        names.add(node.attr("attr"));
    else if (py::isinstance(node, constant)) {
        py::object value = node.attr("value");
        if (PyUnicode_Check(value.ptr())) names.add(value);
    } else if (py::isinstance(node, keyword)) {
        py::object arg = node.attr("arg");
        // A `**mapping` argument is a keyword node whose `arg` is None.
        if (!arg.is_none()) names.add(arg);
    }
    // Children are walked even below a match, as `builtins.a.b` holds the attribute `a` inside the
    // node for `b`.
    for (py::handle child : code_tools::child_nodes(node))
        collect_named(child, attribute, constant, keyword, names);
}

}  // namespace

// The copy is shallow and holds a reference to each value, so comparing pointers later is sound:
// no old value can be freed and its address reused during the run.
BuiltinsKept::BuiltinsKept(py::object run_namespace, BuiltinsWritten& written)
    : namespace_(builtin_namespace()),
      saved_(pyutil::require_new(PyDict_Copy(namespace_.ptr()))),
      run_namespace_(std::move(run_namespace)),
      written_(written) {
    written_.clear();
}

// Noting comes first because it needs the differences that the second step erases. Each step has
// its own try block, so a failed noting does not prevent the restoring.
BuiltinsKept::~BuiltinsKept() {
    py::error_scope in_flight;  // a failure of the run is still being raised
    // What the run wrote, by the names of its namespace that bind the values.
    try {
        auto names = py::reinterpret_borrow<py::dict>(run_namespace_);
        auto note = [&](py::handle name, py::handle value) {
            BuiltinWritten entry;
            entry.name = py::reinterpret_borrow<py::object>(name);
            if (!value) {
                entry.removed = true;
                written_.push_back(std::move(entry));
                return;
            }
            entry.bound_as = pyutil::name_binding(names, value);
            // For a lambda of the run that no name binds, both `bound_as` and `value` stay empty,
            // which set_written_builtins skips.
            if (entry.bound_as.empty() && !of_the_run(value, run_namespace_))
                entry.value = py::reinterpret_borrow<py::object>(value);
            written_.push_back(std::move(entry));
        };
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        // Compares identity, not equality: a name set again to the same object is not noted, while
        // a new name has no saved entry and so differs.
        while (PyDict_Next(namespace_.ptr(), &position, &name, &value))
            if (pyutil::dict_entry(saved_, name).ptr() != value) note(name, value);
        position = 0;
        while (PyDict_Next(saved_.ptr(), &position, &name, &value))
            if (!pyutil::dict_entry(namespace_, name)) note(name, py::handle());
    } catch (py::error_already_set& e) {
        // Drops a partial list, so that set_written_builtins then changes nothing.
        written_.clear();
        e.discard_as_unraisable("noting the built-in names of a save's run");
    }
    // The namespace as it was.
    try {
        // Works from a list of the keys, since a dictionary must not lose entries while
        // PyDict_Next walks it.
        py::list names =
            py::reinterpret_steal<py::list>(pyutil::require(PyDict_Keys(namespace_.ptr())));
        for (py::handle name : names)
            if (!pyutil::require(PyDict_Contains(saved_.ptr(), name.ptr())))
                pyutil::require(PyDict_DelItem(namespace_.ptr(), name.ptr()));
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(saved_.ptr(), &position, &name, &value))
            if (pyutil::dict_entry(namespace_, name).ptr() != value)
                pyutil::require(PyDict_SetItem(namespace_.ptr(), name, value));
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("putting back the built-in names after a save's run");
    }
}

BuiltinsSet set_written_builtins(const BuiltinsWritten& written, py::handle live_namespace,
                                 py::handle old_text, py::handle new_text) {
    BuiltinsSet set;
    if (written.empty() || !PyDict_Check(live_namespace.ptr())) return set;
    ChangedStatements statements(old_text, new_text);
    py::module_ ast = pyutil::import_module("ast");
    py::object attribute = ast.attr("Attribute"), constant = ast.attr("Constant"),
               keyword = ast.attr("keyword");
    py::set named;
    for (py::handle statement : statements.statements())
        if (statements.added_or_changed(statement))
            collect_named(statement, attribute, constant, keyword, named);
    if (py::len(named) == 0) return set;
    py::object space = builtin_namespace();
    for (const BuiltinWritten& entry : written) {
        if (!named.contains(entry.name)) continue;
        py::object value = entry.value;
        // Looks the name up in the live module, so `builtins.tr = translate` gets the live
        // `translate` rather than the run's function.
        if (!entry.bound_as.empty())
            value = pyutil::dict_entry(live_namespace, py::str(entry.bound_as));
        if (!value && !entry.removed) continue;  // the run's own code, or no longer bound
        py::object previous = pyutil::dict_entry(space, entry.name);
        // Also covers a removed name that is already absent, where both are null, so the deletion
        // below always finds its key.
        if (previous.ptr() == value.ptr()) continue;
        // The third item tells a name that held None from one that was absent.
        set.replaced.append(py::make_tuple(entry.name, previous ? previous : py::none(),
                                           static_cast<bool>(previous)));
        if (value)
            pyutil::require(PyDict_SetItem(space.ptr(), entry.name.ptr(), value.ptr()));
        else
            pyutil::require(PyDict_DelItem(space.ptr(), entry.name.ptr()));
    }
    return set;
}

void put_builtins_back(BuiltinsSet& set) noexcept {
    py::error_scope in_flight;
    try {
        // Empties `set` first, so a second call puts nothing back.
        py::list replaced = std::exchange(set.replaced, py::list());
        py::object space = builtin_namespace();
        // The last name set first: a name set twice gets the value it had before both.
        for (Py_ssize_t i = py::len(replaced) - 1; i >= 0; --i) {
            py::tuple triple = replaced[i];
            if (triple[2].cast<bool>())
                pyutil::require(PyDict_SetItem(space.ptr(), triple[0].ptr(), triple[1].ptr()));
            else if (pyutil::dict_entry(space, triple[0]))
                pyutil::require(PyDict_DelItem(space.ptr(), triple[0].ptr()));
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting back the built-in names a save set");
    }
}

}  // namespace tolcore::objects
