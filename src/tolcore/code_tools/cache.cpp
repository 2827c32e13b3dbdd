#include "tolcore/code_tools/cache.hpp"

#include "tolcore/code_tools/cache_entry.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/cache_services.hpp"
#include "tolcore/code_tools/cache_state.hpp"
#include "tolcore/code_tools/cache_support.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/log_record.hpp"
#include "tolcore/utils/package.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

namespace tolcore::code_tools {

namespace {

using cache_files::FileKind;
using pyutil::name;
using pyutil::truth;
using utils::Severity;

// Entry files and the description are made readable and writable by their owner only.
constexpr unsigned kCacheFileMode = 0600;

// The class, to recognise generic bases; made on first use, as are the other classes of the
// module (their libraries cost at start).
pyutil::LazyValue cache_class;
// Leaked on purpose (they live as long as the interpreter): the entry type found for each
// subclass, and what the class itself has as `deserialize`.
PyObject* entry_types = nullptr;
PyObject* base_deserialize = nullptr;
PyObject* base_put = nullptr;

// Read at every use: the setting may be rebound while the program runs.
bool caching_on() {
    return truth(settings::env().attr(name<"caching">()));
}

py::object tool_version() {
    return pyutil::import_module("tolvane.__version__").attr("version");
}

py::object magic_number() {
    return pyutil::import_module("importlib.util").attr("MAGIC_NUMBER").attr("hex")();
}

// A CacheInfo (a TypedDict, so a plain dict) for the running tool and interpreter.
py::dict current_info() {
    py::dict info;
    info["version"] = tool_version();
    info["magic"] = magic_number();
    return info;
}

// The folder's description file, as text.
py::str info_path_of(py::handle self) {
    return py::str(pyutil::stored_path(self, "folder") + py::str("/info.json"));
}

// ".tolvane" or the cache's own folder is a symbolic link.
bool folder_is_linked(py::object self) {
    py::str folder = pyutil::stored_path(self, "folder");
    py::object parent = pyutil::import_module("os.path").attr("dirname")(folder);
    return cache_files::kind_of(parent) == FileKind::symlink ||
           cache_files::kind_of(folder) == FileKind::symlink;
}

bool unusable(py::object self) {
    py::object own = self.attr(name<"__dict__">());
    PyObject* flag = PyDict_GetItemWithError(own.ptr(), name<"_unusable">().ptr());
    if (!flag && PyErr_Occurred()) throw py::error_already_set();
    return flag && truth(flag);
}

// The cache helps, it never stops the program: at the first fault of its folder (a link, a
// file or folder where the other should be, no access, no space) the user is told once, and
// from then on get and put leave the file system alone.
void run_without(py::object self, py::handle reason) {
    if (unusable(self)) return;
    self.attr("_unusable") = true;
    utils::print_error(py::str("The cache folder {} cannot be used ({}): running without the "
                               "\"{}\" cache.")
                           .format(self.attr("folder"), reason, self.attr("name")));
    cache_services::log_to(self.attr("logger"), Severity::warning,
                           py::str("Running without the cache: {}").format(reason));
}

// Runs a step on the cache's folder; an OSError of the step means running without the cache.
template <class Step>
void on_folder(py::object self, Step&& step) {
    try {
        if (folder_is_linked(self)) {
            run_without(self, py::str("it is a symbolic link"));
            return;
        }
        step();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        run_without(self, pyutil::os_error_reason(e));
    }
}

// A cache's name becomes one folder below ".tolvane".
void check_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        pyutil::raise(PyExc_TypeError,
                      std::string("a cache name is a str, not ") + Py_TYPE(name.ptr())->tp_name);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    if (!utf8) throw py::error_already_set();
    std::string_view text(utf8, std::size_t(size));
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
        pyutil::raise(PyExc_ValueError,
                      "a cache name is one folder name, not " + py::repr(name).cast<std::string>());
}

void post_init(py::object self) {
    py::object name = self.attr("name");
    check_name(name);
    // root / ".tolvane" / name, as text until it is read.
    py::str separator("/");
    self.attr("folder") =
        pyutil::normal_path(pyutil::stored_path(self, "root") + separator +
                            py::str(settings::constant("SETTINGS_DIR_NAME")) + separator + name);
    self.attr("_unusable") = false;
    self.attr("logger") = cache_services::child_logger(
        py::str(name.attr("capitalize")()).cast<std::string>() + "Cache");
    self.attr("validate")();
}

// The bytes json.dumps gives `info` when every member is a text that the encoder writes as it
// stands (printable ASCII without a quote or a backslash), else None.
py::object encoder_form(const py::dict& info) {
    std::string text = "{";
    for (auto item : info) {
        if (!PyUnicode_Check(item.first.ptr()) || !PyUnicode_Check(item.second.ptr()))
            return py::none();
        const std::string key = py::str(item.first), value = py::str(item.second);
        for (const std::string* part : {&key, &value})
            for (unsigned char c : *part)
                if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return py::none();
        text += (text.size() > 1 ? ", \"" : "\"") + key + "\": \"" + value + "\"";
    }
    return py::bytes(text + "}");
}

// The description decoded, or a ValueError (JSONDecodeError, UnicodeDecodeError, or a JSON
// value that is not an object with a text "version"). The one this tool wrote is known by its
// bytes, without the JSON decoder (which costs a start more than reading the folder does).
py::object read_info(py::handle info_path) {
    py::object data = cache_files::read_bytes(info_path, true);
    py::dict current = current_info();
    py::object written = encoder_form(current);
    if (!written.is_none() && written.equal(data)) return current;
    py::object text = data.attr("decode")("utf-8");
    py::object info = pyutil::import_module("json").attr("loads")(text);
    if (!PyDict_Check(info.ptr()) || !py::dict(info).contains("version") ||
        !PyUnicode_Check(py::object(py::dict(info)["version"]).ptr())) {
        pyutil::raise(PyExc_ValueError, "the cache description is not an object with a version");
    }
    return info;
}

// The description checked, the folder emptied when it is not this tool's; in a folder that is
// kept, the temporary files of writes that a killed process left are removed.
void check_folder(py::object self, py::handle info_path) {
    if (cache_files::kind_of(info_path) != FileKind::regular) {
        self.attr("wipe")();
        return;
    }
    py::object info;
    try {
        info = read_info(info_path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        cache_services::log_to(self.attr("logger"), Severity::error,
                               py::str("Error during decoding cache info file"), &e);
        self.attr("wipe")();
        return;
    }
    self.attr("info") = info;
    py::dict members = info;
    py::object magic = members.contains("magic") ? py::object(members["magic"]) : py::none();
    if (!tool_version().equal(members["version"]) || !magic_number().equal(magic)) {
        cache_services::log_to(self.attr("logger"), Severity::info,
                               py::str("Incompatible cache. Deleting."));
        self.attr("wipe")();
        return;
    }
    pyutil::remove_abandoned_temporary_files(pyutil::stored_path(self, "folder"));
}

void validate(py::object self) {
    if (!caching_on()) return;
    py::str info_path = info_path_of(self);
    self.attr("info_path") = info_path;
    on_folder(self, [&] { check_folder(self, info_path); });
}

// The tool's folder, made in the project the program runs in, keeps itself out of version
// control: `git add -A` takes no cache file into a commit (a later checkout would stop at the
// untracked ones a running program writes), and `git stash -u` or `git clean -fd` leave the
// folder of a running program in place. A file of that name there already is left as it is.
void ignore_in_version_control(py::handle folder) {
    py::object parent = pyutil::import_module("os.path").attr("dirname")(folder);
    py::str ignore = py::str(parent) + py::str("/.gitignore");
    if (cache_files::kind_of(ignore) != FileKind::missing) return;
    pyutil::write_file_atomically(ignore, py::bytes("*\n"));
}

void wipe(py::object self) {
    // Never through a link: rmtree would empty whatever it points to.
    if (folder_is_linked(self)) {
        run_without(self, py::str("it is a symbolic link"));
        return;
    }
    py::str folder = pyutil::stored_path(self, "folder");
    if (cache_files::kind_of(folder) != FileKind::missing)
        pyutil::import_module("shutil").attr("rmtree")(folder);
    pyutil::import_module("os").attr("makedirs")(folder, py::arg("exist_ok") = true);
    ignore_in_version_control(folder);
    self.attr("on_wipe")();
    py::object info = current_info();
    self.attr("info") = info;
    py::str info_path = info_path_of(self);
    self.attr("info_path") = info_path;
    // This tool's description needs no JSON encoder (whose import, with the regular expression
    // library, a first start in a project would pay).
    py::object data = encoder_form(info);
    if (data.is_none())
        data = py::str(pyutil::import_module("json").attr("dumps")(info)).attr("encode")("utf-8");
    pyutil::write_file_atomically(info_path, data, kCacheFileMode);
}

// The first argument of a generic alias when it is a class (Cache[CachedCode] -> CachedCode),
// else null (no arguments, or a type variable).
py::object type_argument(py::handle alias) {
    py::object args = py::getattr(alias, "__args__", py::none());
    if (!PyTuple_Check(args.ptr()) || PyTuple_GET_SIZE(args.ptr()) == 0) return py::object();
    PyObject* first = PyTuple_GET_ITEM(args.ptr(), 0);
    if (!PyType_Check(first)) return py::object();
    return py::reinterpret_borrow<py::object>(first);
}

// The entry type of a cache class: the argument of its nearest generic base that is a Cache.
// A base's origin is read as the aliases of both kinds (types and typing) keep it.
py::object entry_type_of_class(py::handle cls) {
    for (py::handle klass : cls.attr("__mro__")) {
        py::object bases = klass.attr("__dict__").attr("get")("__orig_bases__", py::tuple());
        for (py::handle base : bases) {
            py::object origin = py::getattr(base, name<"__origin__">(), py::none());
            if (!PyType_Check(origin.ptr())) continue;
            if (!pyutil::require(PyObject_IsSubclass(origin.ptr(), cache_class.get().ptr())))
                continue;
            if (py::object type = type_argument(base)) return type;
        }
    }
    return cache_entry_class();
}

// The generic parameter of the alias the cache was made through, or of its class.
py::object entry_type(py::object self) {
    py::object own = self.attr(name<"__dict__">());
    PyObject* alias = PyDict_GetItemWithError(own.ptr(), name<"__orig_class__">().ptr());
    if (!alias && PyErr_Occurred()) throw py::error_already_set();
    if (alias)
        if (py::object type = type_argument(alias)) return type;
    py::handle cls = py::type::handle_of(self);
    if (PyObject* known = PyDict_GetItemWithError(entry_types, cls.ptr()))
        return py::reinterpret_borrow<py::object>(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object found = entry_type_of_class(cls);
    pyutil::require(PyDict_SetItem(entry_types, cls.ptr(), found.ptr()));
    return found;
}

py::object deserialize(py::object self, py::object data) {
    return entry_from_state(entry_type(self), cache_state::loads_plain(data));
}

bool is_hex_digest(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text) throw py::error_already_set();
    if (size != 32) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// <folder>/<key>.pkl as text: cheaper than joining path objects on the lookup path.
py::object entry_file(py::object self, py::handle key) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("%U/%U.pkl", pyutil::stored_path(self, "folder").ptr(), key.ptr()));
}

// What `put` writes for `entry`: the entry file and its bytes, serialised now; nothing when it
// writes nothing.
std::optional<std::pair<py::object, py::object>> prepared_write(py::object self, py::object entry) {
    if (!caching_on() || unusable(self)) return std::nullopt;
    if (truth(entry.attr("from_cache"))) {
        try {
            if (!entry_is_modified(entry)) return std::nullopt;
        } catch (py::error_already_set& e) {
            // The file has gone: there is nothing left to keep for it.
            if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_NotADirectoryError))
                return std::nullopt;
            throw;
        }
    }
    py::object key = entry.attr("path_hash");
    // The name comes from the entry, which may have been read from disk: it must not steer
    // the write elsewhere.
    if (!is_hex_digest(key))
        pyutil::raise(PyExc_ValueError, "a cache entry's path_hash is an MD5 hex digest, not " +
                                            py::repr(key).cast<std::string>());
    py::object data = self.attr("serialize")(entry);
    return std::make_pair(entry_file(self, key), std::move(data));
}

void write_entry(py::object self, py::handle file, py::handle data) {
    on_folder(self, [&] { pyutil::write_file_atomically(file, data, kCacheFileMode); });
}

void put(py::object self, py::object entry) {
    if (auto write = prepared_write(self, entry)) write_entry(self, write->first, write->second);
}

py::object get(py::object self, py::object path) {
    return lookup_entry(self, path, [&](py::handle data, py::handle text) -> py::object {
        py::object entry;
        {
            PathHint hint(text, path);
            entry = cache_support::inherited(self, name<"deserialize">(), base_deserialize)
                        ? deserialize(self, py::reinterpret_borrow<py::object>(data))
                        : self.attr(name<"deserialize">())(data);
        }
        if (entry_is_modified(entry)) return py::object();
        return entry;
    });
}

py::object make_cache_info(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    py::dict members;
    members["version"] = builtins.attr("str");
    members["magic"] = builtins.attr("str");
    py::object cls = pyutil::import_module("typing").attr("TypedDict")("CacheInfo", members);
    // The functional form names whichever Python frame is innermost as the module.
    cls.attr("__module__") = m.attr("__name__");
    cls.attr("__qualname__") = "CacheInfo";
    cls.attr("__doc__") = "The cache folder's description: tool version and bytecode magic.";
    return cls;
}

py::object make_entry_type_var(py::module_&) {
    return pyutil::import_module("typing").attr("TypeVar")("T",
                                                           py::arg("bound") = cache_entry_class());
}

// `Cache[CachedCode]` is an alias as the built-in containers give (types.GenericAlias): calling
// it records itself as the instance's __orig_class__, and a class derived from it records it in
// __orig_bases__, which is all the entry type is read from. The typing library is not needed.
py::object class_getitem() {
    return pyutil::require_new(
        PyClassMethod_New(reinterpret_cast<PyObject*>(&Py_GenericAliasType)));
}

py::object make_cache(py::module_& m) {
    py::str path("Path");
    auto builtins = pyutil::import_module("builtins");
    auto later = [](bool repr) { return cache_support::later_field(py::object(), repr); };
    py::object cls =
        pyutil::ClassBuilder(m, "Cache")
            .doc("A persistent cache of per-file results in the project's cache folder.")
            .field("root", path)
            .field("name", builtins.attr("str"))
            .field("folder", path, later(true))
            .field("info_path", path, later(false))
            .attr("root", pyutil::path_property("root"))
            .attr("folder", pyutil::path_property("folder"))
            .attr("info_path", pyutil::path_property("info_path"))
            // By name: the description's class (a TypedDict) would bring the typing library.
            .field("info", py::str("CacheInfo"), later(false))
            .field("logger", py::str("Any"), later(false))
            // Caches are compared by identity.
            .dataclass_option("eq", py::bool_(false))
            .attr("__class_getitem__", class_getitem())
            .def("__post_init__", &post_init)
            .def("validate", &validate)
            .def("on_wipe", [](py::object) {})
            .def("wipe", &wipe)
            // An entry is stored as its state; any other value must be plain data itself.
            .def(
                "serialize",
                [](py::object, py::object obj) {
                    const bool entry = py::isinstance(obj, cache_entry_class());
                    return cache_state::dumps_plain(entry ? obj.attr("__getstate__")() : obj);
                },
                py::arg("obj"))
            .def("deserialize", &deserialize, py::arg("data"))
            .def("put", &put, py::arg("entry"))
            .def("get", &get, py::arg("path"))
            .build_record();
    base_deserialize = py::object(cls.attr("deserialize")).release().ptr();
    base_put = py::object(cls.attr("put")).release().ptr();
    return cls;
}

// Every class of the module, and the entry type variable, come up on first use: nothing at the
// start stores or reads a cache.
void body(py::module_& m) {
    cache_state::add_plain_unpickler(m);
    add_cache_entry(m);
    pyutil::lazy_attributes(m, {{"CacheInfo", &make_cache_info}, {"T", &make_entry_type_var}});
    cache_class.declare(m, "Cache", &make_cache);
    entry_types = pyutil::require(PyDict_New());
}

// The bytes of the entry file for `key`, or null when there are none to use: no such file, or
// a folder that cannot be read (the cache then runs without it). A planted link in the entry's
// place is the entry's failure to load; the next put replaces it.
py::object read_entry_file(py::object self, py::handle key) {
    py::object data;
    try {
        data = cache_files::read_bytes(entry_file(self, key), true, true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        py::object code = py::getattr(e.value(), "errno", py::none());
        if (!code.is_none() && code.cast<int>() == ELOOP) throw;
        run_without(self, pyutil::os_error_reason(e));
        return py::object();
    }
    return data;
}

}  // namespace

py::object lookup_entry(py::object self, py::object path, const EntryLoader& load) {
    py::str text(path);
    py::str key = md5_hex(text);
    if (!caching_on() || unusable(self)) return py::none();
    try {
        py::object data = read_entry_file(self, key);
        if (!data) return py::none();
        py::object entry;
        try {
            entry = load(data, text);
        } catch (py::error_already_set&) {
            throw;
        } catch (...) {
            // A loader's C++ error is a failure to load like any other.
            pyutil::set_error_from_current_exception();
            throw py::error_already_set();
        }
        if (!entry) return py::none();
        entry.attr(name<"from_cache">()) = py::bool_(true);
        if (cache_services::is_test_run())
            cache_services::record_cache_load(self.attr("name"), path);
        return entry;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        cache_services::log_to(self.attr("logger"), Severity::warning,
                               py::str("Couldn't load ") + py::str(self.attr("name")), &e);
        if (cache_services::is_unit_test_run()) throw;
        return py::none();
    }
}

std::function<void()> put_later(py::object cache, py::object entry) {
    if (!cache_support::inherited(cache, name<"put">(), base_put))
        return [cache, entry] { cache.attr(name<"put">())(entry); };
    auto write = prepared_write(cache, entry);
    if (!write) return {};
    return [cache, file = std::move(write->first), data = std::move(write->second)] {
        // Asked again: the setting may have been rebound, or another write found the folder
        // unusable, since the entry was serialised.
        if (caching_on() && !unusable(cache)) write_entry(cache, file, data);
    };
}

py::module_ cache_module() {
    utils::utils_package();
    return pyutil::submodule("utils.cache", &body);
}

}  // namespace tolcore::code_tools
