/*
 * Makes methods out of plain C functions and sorts the raw vectorcall arguments that those
 * functions receive. `bind_arguments` does not throw: it returns false with a Python error set, so
 * its caller must then return null at once.
 */
#include "tolcore/pyutil/fastcall.hpp"

#include <cstring>
#include <vector>

namespace tolcore::pyutil {

py::object fast_method(py::handle module, const char* name, FastMethodImpl impl, const char* doc,
                       py::handle data) {
    // Method definitions must live as long as the functions made from them.
    auto* def =
        new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(impl)),
                        METH_FASTCALL | METH_KEYWORDS, doc};
    // A class scope gives its module's name as `__module__`, a module as `__name__`.
    py::object module_name =
        py::isinstance<py::module_>(module) ? module.attr("__name__") : module.attr("__module__");
    // `data` takes the place of the C function's own self, which is why the instance arrives in
    // `args[0]`.
    py::object func = require_new(PyCFunction_NewEx(def, data.ptr(), module_name.ptr()));
    // A builtin function is no descriptor and would not bind the instance; the instance method
    // wrapper does.
    return require_new(PyInstanceMethod_New(func.ptr()));
}

bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::initializer_list<const char*> names, size_t required,
                    PyObject** out) {
    const size_t count = names.size();
    // `nargs` and `count` include self, the message leaves it out: with three names and four
    // positional values it says "at most 2 arguments (3 given)".
    if (static_cast<size_t>(nargs) > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", function,
                     count - 1, nargs - 1);
        return false;
    }
    // `out` needs room for `count` entries; the checks below rely on null marking an unfilled one.
    for (size_t i = 0; i < count; ++i) out[i] = i < static_cast<size_t>(nargs) ? args[i] : nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const char* text = PyUnicode_AsUTF8(key);
            if (!text) return false;
            size_t i = 0;
            for (const char* name : names) {
                if (std::strcmp(name, text) == 0) break;
                ++i;
            }
            // Index 0 is self, which no keyword may set; `count` means that no name matched.
            if (i == 0 || i == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'",
                             function, text);
                return false;
            }
            if (out[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                             function, text);
                return false;
            }
            // Keyword values follow the positional ones in the order of `kwnames`: with `nargs` 2,
            // the first is `args[2]`.
            out[i] = args[nargs + k];
        }
    }
    size_t i = 0;
    for (const char* name : names) {
        // `required` counts self too: 2 makes the first name after it mandatory and leaves later
        // ones null when omitted.
        if (i < required && !out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, name);
            return false;
        }
        ++i;
    }
    return true;
}

}  // namespace tolcore::pyutil
