#include "tolcore/code_tools/cache_entry.hpp"

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/cache_support.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::code_tools {

namespace {

// The class, made on first use: pathlib and the record machinery cost at start.
pyutil::LazyValue entry_class;
// Leaked on purpose: they live as long as the interpreter and are used on the lookup path; set
// when first needed.
PyObject* md5_function = nullptr;
PyObject* path_class = nullptr;
PyObject* concrete_path_class = nullptr;  // what path_class(...) makes here: PosixPath
// What CacheEntry itself has under these names, to call them directly when not overridden.
PyObject* base_setstate = nullptr;
PyObject* base_is_modified = nullptr;

using pyutil::name;

thread_local PyObject* hint_text = nullptr;
thread_local PyObject* hint_path = nullptr;

// The path object for a stored path text.
py::object restored_path(py::handle text) {
    if (hint_text && PyUnicode_Check(text.ptr())) {
        const int same = PyUnicode_Compare(text.ptr(), hint_text);
        if (same == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (same == 0) return py::reinterpret_borrow<py::object>(hint_path);
    }
    return py::handle(path_class)(text);
}

void post_init(py::object self) {
    // Into the instance itself (a default without init stays a class attribute), so that the
    // stored state holds it.
    self.attr("from_cache") = self.attr("from_cache");
    // The status first: a file changed while it is read then shows a newer time than the one
    // recorded, and is digested again at the next check.
    cache_files::Status st = cache_files::status(self.attr("path"));
    self.attr("mtime") = py::float_(st.mtime);
    self.attr("mtime_ns") = py::int_(st.mtime_ns);
    self.attr("size") = py::int_(st.size);
    self.attr("update_path_hash")();
    self.attr("update_content_hash")();
}

py::dict get_state(py::object self) {
    py::dict state = py::reinterpret_steal<py::dict>(
        pyutil::require(PyDict_Copy(self.attr(name<"__dict__">()).ptr())));
    if (state.contains("path"))
        state["path"] = pyutil::require_new(PyOS_FSPath(py::object(state["path"]).ptr()));
    return state;
}

void set_state(py::object self, py::object state) {
    if (!PyDict_Check(state.ptr()))
        pyutil::raise(PyExc_TypeError, std::string("a cache entry's state is a dict, not ") +
                                           Py_TYPE(state.ptr())->tp_name);
    py::dict attributes =
        py::reinterpret_steal<py::dict>(pyutil::require(PyDict_Copy(state.ptr())));
    if (PyObject* text = PyDict_GetItemWithError(attributes.ptr(), name<"path">().ptr())) {
        py::object path = restored_path(text);
        pyutil::require(PyDict_SetItem(attributes.ptr(), name<"path">().ptr(), path.ptr()));
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    py::dict own = self.attr(name<"__dict__">());
    own.clear();
    pyutil::require(PyDict_Update(own.ptr(), attributes.ptr()));
}

}  // namespace

namespace {

// The interpreter's own MD5 (a built-in module, loaded at no cost) where it has one; hashlib,
// which loads the OpenSSL library first (milliseconds at the first digest), otherwise. Both
// give the same digests.
py::object md5_constructor() {
    try {
        return pyutil::import_module("_md5").attr("md5");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
    return pyutil::import_module("hashlib").attr("md5");
}

}  // namespace

py::str md5_hex(py::handle value) {
    py::object data;
    if (PyUnicode_Check(value.ptr())) {
        // Paths that the file-system encoding could not decode carry their bytes as lone
        // surrogates; they are digested as those bytes rather than refused.
        data =
            pyutil::require_new(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
    } else {
        data = py::reinterpret_borrow<py::object>(value);
    }
    if (!md5_function) md5_function = md5_constructor().release().ptr();
    // A digest for naming and comparing files, not for security (FIPS builds need the flag).
    return py::handle(md5_function)(data, py::arg("usedforsecurity") = false).attr("hexdigest")();
}

PathHint::PathHint(py::handle text, py::handle path)
    : previous_text_(hint_text), previous_path_(hint_path) {
    // Only a path of the very kind a restored one would be, so that the entry looks the same.
    const bool usable = PyUnicode_Check(text.ptr()) &&
                        Py_TYPE(path.ptr()) == reinterpret_cast<PyTypeObject*>(concrete_path_class);
    hint_text = usable ? text.ptr() : nullptr;
    hint_path = usable ? path.ptr() : nullptr;
}

PathHint::~PathHint() {
    hint_text = previous_text_;
    hint_path = previous_path_;
}

py::str hash_path(py::handle path) {
    return md5_hex(py::str(path));
}

namespace {

bool is_modified_here(py::handle entry) {
    py::object path = entry.attr(name<"path">());
    cache_files::Status st = cache_files::status(path);
    if (py::int_(st.size).equal(entry.attr(name<"size">())) &&
        py::int_(st.mtime_ns).equal(entry.attr(name<"mtime_ns">())))
        return false;
    py::str digest = md5_hex(cache_files::read_bytes(path, false));
    return !digest.equal(entry.attr(name<"content_hash">()));
}

}  // namespace

bool entry_is_modified(py::handle entry) {
    if (cache_support::inherited(entry, name<"is_modified">(), base_is_modified))
        return is_modified_here(entry);
    return pyutil::truth(entry.attr(name<"is_modified">()));
}

py::object entry_from_state(py::handle type, py::handle state) {
    py::object entry = type.attr(name<"__new__">())(type);
    if (cache_support::inherited(entry, name<"__setstate__">(), base_setstate))
        set_state(entry, py::reinterpret_borrow<py::object>(state));
    else
        entry.attr(name<"__setstate__">())(state);
    return entry;
}

namespace {

py::object make_has_path(py::module_& m) {
    py::dict has_path_annotations;
    has_path_annotations["path"] = pyutil::import_module("pathlib").attr("Path");
    return pyutil::ClassBuilder(m, "HasPath",
                                py::make_tuple(pyutil::import_module("typing").attr("Protocol")))
        .doc("Anything with a `path` attribute.")
        .attr("__annotations__", has_path_annotations)
        .build();
}

py::object make_cache_entry(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    py::object path = pyutil::import_module("pathlib").attr("Path");
    if (!path_class) {
        path_class = path.inc_ref().ptr();
        concrete_path_class = py::type::of(path(".")).inc_ref().ptr();
    }
    py::object cls =
        pyutil::ClassBuilder(m, "CacheEntry")
            .doc(
                "What the cache stores for one source file: its identity and, in refinements, "
                "the result derived from it.")
            .field("path", path)
            .field("from_cache", builtins.attr("bool"),
                   cache_support::later_field(py::bool_(false)))
            .field("path_hash", builtins.attr("str"), cache_support::later_field())
            .field("content_hash", builtins.attr("str"), cache_support::later_field())
            .field("mtime", builtins.attr("float"), cache_support::later_field())
            .field("mtime_ns", builtins.attr("int"), cache_support::later_field())
            .field("size", builtins.attr("int"), cache_support::later_field())
            .def("__post_init__", &post_init)
            .def("__getstate__", &get_state)
            .def("__setstate__", &set_state, py::arg("state"))
            .def_property("is_modified",
                          [](py::object self) { return py::bool_(is_modified_here(self)); })
            .def("update_content_hash",
                 [](py::object self) {
                     self.attr("content_hash") =
                         md5_hex(cache_files::read_bytes(self.attr("path"), false));
                 })
            .def("update_path_hash",
                 [](py::object self) { self.attr("path_hash") = hash_path(self.attr("path")); })
            .def_classmethod(
                "hash_path", [](py::object, py::object p) { return hash_path(p); }, py::arg("path"))
            .def_classmethod(
                "md5", [](py::object, py::object data) { return md5_hex(data); }, py::arg("data"))
            .build_record();
    base_setstate = py::object(cls.attr("__setstate__")).release().ptr();
    base_is_modified = py::object(cls.attr("is_modified")).release().ptr();
    return cls;
}

}  // namespace

void add_cache_entry(py::module_& m) {
    pyutil::lazy_attributes(m, {{"HasPath", &make_has_path}});
    entry_class.declare(m, "CacheEntry", &make_cache_entry);
}

py::object cache_entry_class() {
    return py::reinterpret_borrow<py::object>(entry_class.get());
}

}  // namespace tolcore::code_tools
