#include "tolcore/utils/anonymizer.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/runtime_services.hpp"
#include "tolcore/utils/word_lists.hpp"

#include <string>

namespace tolcore::utils {

namespace {

// Module-level constants, made once and never replaced (leaked: they live as long as the
// interpreter). Kept here because every name passes through them. The alias words are
// ALIAS_WORDS's, read from its tables (`alias_word`).
PyObject* keep_patterns = nullptr;  // the built-in KEEP_PATTERNS list
PyObject* shared_instance = nullptr;

// An attribute read for every name: an interned name, no fresh string per read.
py::object attr_of(py::handle obj, py::handle name) {
    return pyutil::require_new(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

bool is_dunder_text(PyObject* name) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (n < 2) return false;
    auto at = [&](Py_ssize_t i) { return PyUnicode_READ_CHAR(name, i); };
    return at(0) == '_' && at(1) == '_' && at(n - 2) == '_' && at(n - 1) == '_';
}

// A name that one of the keep patterns matches at its start stays as it is.
bool kept_by_pattern(PyObject* self, PyObject* name) {
    py::object patterns = attr_of(self, pyutil::name<"KEEP_PATTERNS">());
    if (patterns.ptr() == keep_patterns && PyList_GET_SIZE(keep_patterns) == 2) {
        // The built-in patterns "\*+" and "~" match exactly the names that start with * or ~.
        if (PyUnicode_GET_LENGTH(name) == 0) return false;
        Py_UCS4 first = PyUnicode_READ_CHAR(name, 0);
        return first == '*' || first == '~';
    }
    auto match = pyutil::import_module("re").attr("match");
    for (auto pattern : patterns)
        if (!match(pattern, py::handle(name)).is_none()) return true;
    return false;
}

py::object alias_of(PyObject* self, PyObject* aliases, PyObject* name) {
    if (!PyUnicode_Check(name)) pyutil::raise(PyExc_TypeError, "a name to anonymise must be a str");
    if (is_dunder_text(name) || kept_by_pattern(self, name))
        return py::reinterpret_borrow<py::object>(name);
    PyObject* known = PyDict_GetItemWithError(aliases, name);
    if (known) {
        if (pyutil::truth(known)) return py::reinterpret_borrow<py::object>(known);
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    Py_ssize_t position = PyDict_Size(aliases);
    const auto count = Py_ssize_t(alias_word_count());
    const char* word = alias_word(size_t(position % count));
    Py_ssize_t round = position / count;
    py::object alias = pyutil::require_new(round == 0 ? PyUnicode_FromString(word)
                                                      : PyUnicode_FromFormat("%s%zd", word, round));
    pyutil::require(PyDict_SetItem(aliases, name, alias.ptr()));
    return alias;
}

py::object aliases_of(py::handle self) {
    py::object aliases = attr_of(self, pyutil::name<"aliases">());
    if (!PyDict_Check(aliases.ptr()))
        pyutil::raise(PyExc_TypeError, "Anonymizer.aliases must be a dict");
    return aliases;
}

py::object name_op(py::handle self, py::handle name) {
    if (runtime_services::no_anonymize()) return py::reinterpret_borrow<py::object>(name);
    return alias_of(self.ptr(), aliases_of(self).ptr(), name.ptr());
}

py::object dotted_op(py::handle self, py::handle name) {
    if (runtime_services::no_anonymize()) return py::reinterpret_borrow<py::object>(name);
    if (!PyUnicode_Check(name.ptr()))
        pyutil::raise(PyExc_TypeError, "a name to anonymise must be a str");
    py::object aliases = aliases_of(self);
    py::handle dot = pyutil::name<".">();
    py::object parts = pyutil::require_new(PyUnicode_Split(name.ptr(), dot.ptr(), -1));
    Py_ssize_t n = PyList_GET_SIZE(parts.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object alias = alias_of(self.ptr(), aliases.ptr(), PyList_GET_ITEM(parts.ptr(), i));
        PyList_SetItem(parts.ptr(), i, alias.release().ptr());
    }
    return pyutil::require_new(PyUnicode_Join(dot.ptr(), parts.ptr()));
}

// pathlib's stem and suffix of one component: the suffix starts at the last dot, unless that dot
// opens the name or ends it.
std::pair<py::object, py::object> stem_and_suffix(py::handle component) {
    PyObject* name = component.ptr();
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    Py_ssize_t dot = n > 0 ? PyUnicode_FindChar(name, '.', 0, n, -1) : -1;
    if (dot == -2) throw py::error_already_set();
    if (dot > 0 && dot < n - 1)
        return {pyutil::require_new(PyUnicode_Substring(name, 0, dot)),
                pyutil::require_new(PyUnicode_Substring(name, dot, n))};
    return {py::reinterpret_borrow<py::object>(component), py::str("")};
}

py::object path_op(py::handle self, py::handle path) {
    if (runtime_services::no_anonymize()) return pyutil::normal_path(path);
    py::list parts = pyutil::path_parts(path);
    // An absolute path loses its root; a relative one keeps every component.
    size_t first =
        parts.size() > 0 && pyutil::truth(py::str(parts[0]).attr("startswith")("/")) ? 1 : 0;
    py::object aliases = aliases_of(self);
    py::list pieces;
    for (size_t i = first; i < parts.size(); ++i) {
        auto [stem, suffix] = stem_and_suffix(parts[i]);
        pieces.append(alias_of(self.ptr(), aliases.ptr(), stem.ptr()) + suffix);
    }
    py::str sep = platform_module().attr("PATH_SEP");
    return sep + sep.attr("join")(pieces);
}

// Replaces every occurrence of `folder`, unless it is the file-system root (which would eat every
// separator of the text).
py::object replace_folder(py::object text, py::object folder, py::object by) {
    std::string f = py::cast<std::string>(py::str(folder));
    if (f.empty() || f == "/") return text;
    return text.attr("replace")(py::str(f), by);
}

py::object text_op(py::handle, py::handle text) {
    if (runtime_services::no_anonymize()) return py::reinterpret_borrow<py::object>(text);
    py::object out = py::reinterpret_borrow<py::object>(text);
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (modules.contains("tolvane")) {
        py::object package = modules["tolvane"];
        py::object file = py::getattr(package, "__file__", py::none());
        if (!file.is_none()) {
            py::object folder = pyutil::import_module("os.path").attr("dirname")(file);
            out = replace_folder(out, folder, py::str(".../") + py::str(package.attr("__name__")));
        }
    }
    out = replace_folder(out, pyutil::import_module("os").attr("getcwd")(), py::str("<cwd>"));
    // Path.home()'s text.
    py::str home = pyutil::normal_path(pyutil::import_module("os.path").attr("expanduser")("~"));
    return replace_folder(out, home, py::str("<home>"));
}

// Names and dotted names pass here by the thousand: bound by hand, without a conversion layer.
template <py::object (*op)(py::handle, py::handle)>
PyObject* name_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr const char* method = op == &name_op ? "anonymize_name" : "anonymize_dotted";
    PyObject* a[2] = {};
    if (!pyutil::bind_arguments(method, args, nargs, kwnames, {"self", "name"}, 2, a))
        return nullptr;
    return pyutil::fast_call([&] { return op(a[0], a[1]).release().ptr(); });
}

void body(py::module_& m) {
    py::list patterns;
    patterns.append(py::str("\\*+"));
    patterns.append(py::str("~"));
    keep_patterns = patterns.inc_ref().ptr();

    py::object cls =
        pyutil::ClassBuilder(m, "Anonymizer")
            .doc("Turns the project's names and paths into stable aliases.")
            .attr("KEEP_PATTERNS", patterns)
            .def("__init__", [](py::object self) { self.attr("aliases") = py::dict(); })
            .attr("anonymize_name", pyutil::fast_method(m, "anonymize_name", &name_method<&name_op>,
                                                        "The alias of one identifier."))
            .attr("anonymize_dotted",
                  pyutil::fast_method(m, "anonymize_dotted", &name_method<&dotted_op>,
                                      "Each part of a dotted name through anonymize_name."))
            .def("anonymize_path", &path_op, py::arg("path"))
            .def(
                "anonymize_mapping",
                [](py::object self, py::object mapping) {
                    py::list out;
                    for (auto item : mapping.attr("items")()) {
                        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                        out.append(py::str(dotted_op(self, kv[0])) + py::str(": ") +
                                   py::str(kv[1].attr("type_name")));
                    }
                    return out;
                },
                py::arg("mapping"))
            .def(
                "anonymize_list",
                [](py::object, py::object items) {
                    py::list out;
                    for (auto item : items) out.append(item.attr("describe_pretty")());
                    return out;
                },
                py::arg("items"))
            .def("anonymize_text", &text_op, py::arg("text"))
            .def("clear",
                 [](py::object self) {
                     self.attr("aliases").attr("clear")();
                     return py::none();
                 })
            .build_into_module();
    py::object instance = cls();
    m.attr("anonymizer") = instance;
    shared_instance = instance.inc_ref().ptr();
}

py::handle shared_anonymizer() {
    if (!shared_instance) anonymizer_module();
    return shared_instance;
}

}  // namespace

py::module_ anonymizer_module() {
    utils_package();
    return pyutil::submodule("utils.anonymizer", &body);
}

py::str anonymize_name(py::handle name) {
    return py::str(name_op(shared_anonymizer(), name));
}
py::str anonymize_dotted(py::handle name) {
    return py::str(dotted_op(shared_anonymizer(), name));
}
py::str anonymize_path(py::handle path) {
    return py::str(path_op(shared_anonymizer(), path));
}
py::str anonymize_text(py::handle text) {
    return py::str(text_op(shared_anonymizer(), text));
}

}  // namespace tolcore::utils
