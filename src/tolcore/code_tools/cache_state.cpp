#include "tolcore/code_tools/cache_state.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/recursion.hpp"

#include <string>
#include <unordered_set>

namespace tolcore::code_tools::cache_state {

namespace {

// The unpickler class, made on first use (pickle costs at start); like bytes_io, kept for the
// load path.
pyutil::LazyValue unpickler_class;
// Leaked on purpose: it lives as long as the interpreter.
PyObject* bytes_io = nullptr;

bool is_atom(PyObject* v) {
    PyTypeObject* t = Py_TYPE(v);
    return v == Py_None || t == &PyBool_Type || t == &PyLong_Type || t == &PyFloat_Type ||
           t == &PyUnicode_Type || t == &PyBytes_Type;
}

std::string repr_of(PyObject* v) {
    return py::repr(py::handle(v)).cast<std::string>();
}

// The first value below `v` that is not plain data, or null; `where` then leads to it.
PyObject* find_non_plain(PyObject* v, std::string& where, std::unordered_set<PyObject*>& seen) {
    if (is_atom(v)) return nullptr;
    PyTypeObject* t = Py_TYPE(v);
    const bool dict = t == &PyDict_Type;
    const bool sequence = t == &PyList_Type || t == &PyTuple_Type;
    const bool set = t == &PySet_Type || t == &PyFrozenSet_Type;
    if (!dict && !sequence && !set) return v;
    // Shared and cyclic containers are fine for pickle; each is checked once.
    if (!seen.insert(v).second) return nullptr;
    pyutil::RecursionGuard guard(" while checking a cache entry's state");
    const std::size_t mark = where.size();
    if (dict) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &key, &value)) {
            if (PyObject* bad = find_non_plain(key, where, seen)) {
                where.insert(mark, " key");
                return bad;
            }
            where += "[" + repr_of(key) + "]";
            if (PyObject* bad = find_non_plain(value, where, seen)) return bad;
            where.resize(mark);
        }
        return nullptr;
    }
    if (sequence) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
        PyObject** items = PySequence_Fast_ITEMS(v);
        for (Py_ssize_t i = 0; i < n; ++i) {
            where += "[" + std::to_string(i) + "]";
            if (PyObject* bad = find_non_plain(items[i], where, seen)) return bad;
            where.resize(mark);
        }
        return nullptr;
    }
    py::iterator it = py::iter(py::handle(v));
    for (py::handle item : it) {
        if (PyObject* bad = find_non_plain(item.ptr(), where, seen)) {
            where.insert(mark, " member");
            return bad;
        }
    }
    return nullptr;
}

py::object make_plain_unpickler(py::module_& m) {
    // The accelerator's classes are pickle's own, without the module's import.
    py::object pickle = pyutil::import_module("_pickle");
    py::object error = pickle.attr("UnpicklingError");
    return pyutil::ClassBuilder(m, "_PlainDataUnpickler", py::make_tuple(pickle.attr("Unpickler")))
        .doc("Unpickles plain data only: every global is refused.")
        .def(
            "find_class",
            [error](py::object, py::str module, py::str name) -> py::object {
                pyutil::raise(error(
                    py::str("cache data may not name the global {}.{}").format(module, name)));
            },
            py::arg("module"), py::arg("name"))
        .build();
}

}  // namespace

void add_plain_unpickler(py::module_& m) {
    unpickler_class.declare(m, "_PlainDataUnpickler", &make_plain_unpickler);
    if (!bytes_io)
        bytes_io = py::object(pyutil::import_module("io").attr("BytesIO")).release().ptr();
}

void check_plain(py::handle value, const char* what) {
    std::string where = what;
    std::unordered_set<PyObject*> seen;
    PyObject* bad = find_non_plain(value.ptr(), where, seen);
    if (!bad) return;
    pyutil::raise(PyExc_TypeError, "cache entries store plain data only, but " + where + " is a " +
                                       Py_TYPE(bad)->tp_name + " object");
}

py::bytes dumps_plain(py::handle value) {
    check_plain(value);
    return pyutil::import_module("_pickle").attr("dumps")(value,
                                                          py::int_(compat::kHighestPickleProtocol));
}

py::object loads_plain(py::handle data) {
    py::object file = py::handle(bytes_io)(data);
    return unpickler_class.get()(file).attr("load")();
}

}  // namespace tolcore::code_tools::cache_state
