#include "tolcore/core/watched_loader.hpp"

#include <optional>

#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::core {

namespace {

py::object source_file_loader() {
    return pyutil::import_module("importlib.machinery").attr("SourceFileLoader");
}

// ---- WatchedSourceLoader

void loader_init(py::handle self, py::args args, py::kwargs kwargs) {
    py::object as_main = py::bool_(false);
    if (kwargs.contains("as_main")) as_main = kwargs.attr("pop")("as_main");
    source_file_loader().attr("__init__")(self, *args, **kwargs);
    self.attr("as_main") = as_main;
}

bool is_watched(py::handle, py::object path) {
    if (py::str(path.attr("suffix")).equal(py::str(".pyc"))) return false;
    if (!engine_ready()) return false;
    return pyutil::truth(engine().attr("watcher").attr("is_watched")(path));
}

// A module whose source was refused never ran: it is no loaded module of the program (a later
// save of the file must not update it), and its import may be tried again.
void forget_registration(py::handle registry, py::handle path, py::handle registered) {
    py::object table = registry[path];
    py::object fullname = registered.attr("fullname");
    if (table.attr("get")(fullname).is(registered)) table.attr("pop")(fullname);
}

void exec_module(py::handle self, py::object module, py::handle watched_name,
                 py::handle unwatched_name) {
    py::object path =
        pyutil::import_module("pathlib").attr("Path")(module.attr("__file__")).attr("absolute")();
    const bool as_main = pyutil::truth(self.attr("as_main"));
    if (!is_watched(self, path)) {
        if (as_main) module.attr("__name__") = unwatched_name(module.attr("__name__"));
        source_file_loader().attr("exec_module")(self, module);
        return;
    }
    py::object registry = engine().attr("module_registry");
    py::object registered;
    // A file the interpreter refuses (a syntax error, bytes that do not decode, a NUL
    // character, nesting beyond the compiler's limits) is the importer's to see, as under
    // plain Python: not a failure of the engine.
    std::optional<py::error_already_set> source_error;
    internal_guard(
        [&] {
            registered =
                registry.attr("create_for")(py::arg("py_obj") = module, py::arg("path") = path);
            try {
                registered.attr("preprocess")();
            } catch (py::error_already_set& e) {
                if (!code_tools::refuses_source(e)) throw;
                source_error = std::move(e);
                forget_registration(registry, path, registered);
                return;
            }
            py::object name_now = module.attr("__name__");
            // Registered under its plain name first: the registry and the source index know
            // the module by it.
            if (as_main || name_now.equal(py::str("__main__")))
                module.attr("__name__") = watched_name(name_now, registered);
        },
        critical());
    if (source_error) throw *source_error;
    // The module's own failure goes to the importer, or to the run target's user-code guard.
    registered.attr("load")();
    internal_guard([&] { registered.attr("module_node").attr("process")(); }, critical());
}

// ---- The main-module names

py::handle str_type() {
    return reinterpret_cast<PyObject*>(&PyUnicode_Type);
}

py::object str_new(py::handle cls, py::handle value) {
    return str_type().attr("__new__")(cls, value);
}

py::object as_plain_str(py::handle) {
    return py::reinterpret_borrow<py::object>(str_type());
}

bool equals_main(py::handle other) {
    return pyutil::require(
               PyObject_RichCompareBool(other.ptr(), pyutil::name<"__main__">().ptr(), Py_EQ)) != 0;
}

// The first comparison with "__main__" in the module body is its main-block test: every
// definition above it exists, the main block has not started. The name equals "__main__" and
// its own text: every dictionary keyed by the module's name (sys.modules, pickle's lookup of a
// class's module, logging.getLogger) finds it.
py::object watched_eq(py::handle self, py::handle other) {
    if (!pyutil::truth(self.attr("entered")) && !py::type::of(other).is(py::type::of(self)) &&
        equals_main(other)) {
        self.attr("entered") = true;
        py::object module = self.attr("module");
        module.attr("module_node").attr("process")();
        py::dict context;
        context["file"] = utils::anonymize_path(module.attr("path"));
        utils::log_info(py::str("Entering __main__"), context);
    }
    return py::bool_(py::str(other).equal(pyutil::name<"__main__">()) ||
                     py::str(other).equal(py::str(self)));
}

py::object make_name_class(py::module_& m, const char* cls_name, const char* doc, bool watched) {
    py::object property = pyutil::import_module("builtins").attr("property");
    pyutil::ClassBuilder builder(m, cls_name, py::make_tuple(str_type()));
    builder.doc(doc).attr("__class__",
                          property(py::cpp_function(&as_plain_str, py::name("__class__"))));
    builder.def("__hash__", [](py::handle self) { return PyUnicode_Type.tp_hash(self.ptr()); });
    // Pickled and copied as the plain text: the classes and functions of the main module carry
    // the name as their `__module__`, which pickle writes out.
    builder.def("__reduce__", [](py::handle self) {
        return py::make_tuple(str_type(), py::make_tuple(py::str(self)));
    });
    if (watched) {
        builder
            .def_staticmethod(
                "__new__",
                [](py::handle cls, py::handle value, py::object module) {
                    py::object self = str_new(cls, value);
                    self.attr("module") = module;
                    self.attr("entered") = false;
                    return self;
                },
                py::arg("cls"), py::arg("value"), py::arg("module") = py::none())
            .def("__eq__", &watched_eq, py::arg("other"));
    } else {
        builder.def_staticmethod("__new__", &str_new, py::arg("cls"), py::arg("value"))
            .def(
                "__eq__",
                [](py::handle self, py::handle other) {
                    return equals_main(other) || py::str(other).equal(py::str(self));
                },
                py::arg("other"));
    }
    return builder.build_into_module();
}

}  // namespace

void add_watched_loader(py::module_& m) {
    py::object watched_name = make_name_class(
        m, "WatchedMainModuleName",
        "The __name__ of a watched main module: its first comparison with \"__main__\" "
        "completes the module's source model.",
        true);
    py::object unwatched_name =
        make_name_class(m, "UnwatchedMainModuleName",
                        "The __name__ of an unwatched module run as the main module under its "
                        "dotted name: it equals \"__main__\".",
                        false);
    pyutil::ClassBuilder(m, "WatchedSourceLoader", py::make_tuple(source_file_loader()))
        .doc("Executes the files the engine watches through its module registry.")
        .def("__init__", &loader_init)
        .def("is_watched", &is_watched, py::arg("path"))
        .def(
            "exec_module",
            [watched_name, unwatched_name](py::handle self, py::object module) {
                exec_module(self, std::move(module), watched_name, unwatched_name);
            },
            py::arg("module"))
        .build_into_module();
}

}  // namespace tolcore::core
