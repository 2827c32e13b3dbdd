#include "tolcore/core/watched_loader.hpp"

#include <optional>

#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/sandbox_submodules.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/trace.hpp"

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
    if (pyutil::path_suffix(path).equal(py::str(".pyc"))) return false;
    if (!engine_ready()) return false;
    // The watcher's path filter, which the engine has before its watcher.
    return pyutil::truth(engine().attr("path_filter").attr("is_watched")(path));
}

// The module that the registry holds for `name` loaded from `path`, or None: the one that a
// program's own reload of the module (`importlib.reload`) registers anew.
py::object registration_of(py::handle registry, py::handle path, py::handle name) {
    return registry[path].attr("get")(name);
}

// A module whose source was refused never ran that source: it is no loaded module of the
// program (a later save of the file must not update it), and its import may be tried again.
// The registration that the load replaced comes back: a reload that the program's own
// `importlib.reload` tried keeps the module it had, whose saves the engine goes on applying.
void forget_registration(py::handle registry, py::handle path, py::handle registered,
                         py::handle previous) {
    py::object table = registry[path];
    py::object fullname = registered.attr("fullname");
    if (!table.attr("get")(fullname).is(registered)) return;
    if (previous.is_none())
        table.attr("pop")(fullname);
    else
        table[fullname] = previous;
}

// The loader knows the file by its spec's name, which under -m is not the module's __name__:
// the code is the loader's for that name, run below no frame as python3 runs its main module.
void run_unwatched_main(py::handle self, py::handle module) {
    py::object code = self.attr("get_code")(self.attr("name"));
    utils::ProgramBody body;
    utils::exec_below_nothing(code, module.attr("__dict__"));
}

// What the importer gets for a refused file: the model decodes the text before it parses it,
// while python3 compiles the file's bytes, whose tokenizer reports bytes that do not decode as
// one SyntaxError (also where the decoding raised tokenize's, chained to the codec's), and
// bytes that also hold a NUL as its ValueError. The interpreter's own error is taken for those.
py::error_already_set as_python_reports(py::handle self, py::error_already_set refused) {
    if (!code_tools::is_undecodable(refused)) return refused;
    try {
        py::object file = self.attr("path");
        self.attr("source_to_code")(self.attr("get_data")(file), file);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::move(e);
    }
    return refused;
}

// Completes the source model of a registered module: one that kept its text is built whole
// from it (unless a running main's look-up made its table only); another one, preprocessed at
// its load, is processed.
void complete_model(py::handle registered) {
    const bool kept = pyutil::truth(registered.attr("keeps_source"));
    py::object node = registered.attr("module_node");
    if (!kept || !pyutil::truth(node.attr("processed"))) node.attr("process")();
}

void exec_module(py::handle self, py::object module, py::handle stand_in_class) {
    const bool as_main = pyutil::truth(self.attr("as_main"));
    // The program's main module is "__main__" whatever its spec's name, as under plain Python.
    if (as_main) module.attr("__name__") = pyutil::name<"__main__">();
    // Path(__file__).absolute(), as text: the module's `path` makes it a Path when it is read.
    py::str path = pyutil::absolute_path(module.attr("__file__"));
    const bool is_main = py::str(module.attr("__name__")).equal(pyutil::name<"__main__">());
    if (!is_watched(self, path)) {
        if (is_main) {
            run_unwatched_main(self, module);
            return;
        }
        source_file_loader().attr("exec_module")(self, module);
        // A package's saved text that loads it (`importlib.import_module`) reads it by name.
        objects::SubmodulesBound::after_load(py::str(module.attr("__name__")).cast<std::string>());
        return;
    }
    py::object registry = engine().attr("module_registry");
    // Only instrumented code reads the model while the module loads; every other module keeps
    // its text and gets its model on first need, the main module's at its first main test or
    // once its body has returned at the latest.
    const bool instrumented = !engine().attr("frame_instrumenter").is_none();
    const bool keep = !instrumented;
    py::object registered;
    py::object previous = py::none();
    // A file the interpreter refuses (a syntax error, bytes that do not decode, a NUL
    // character, nesting beyond the compiler's limits) is the importer's to see, as under
    // plain Python: not a failure of the engine.
    std::optional<py::error_already_set> source_error;
    internal_guard(
        [&] {
            previous = registration_of(registry, path, module.attr("__name__"));
            registered =
                registry.attr("create_for")(py::arg("py_obj") = module, py::arg("path") = path);
            try {
                registered.attr(keep ? "keep_source" : "preprocess")();
            } catch (py::error_already_set& e) {
                if (!code_tools::refuses_source(e)) throw;
                source_error = as_python_reports(self, std::move(e));
                forget_registration(registry, path, registered, previous);
                return;
            }
            if (is_main)
                registered.attr("main_stand_in") =
                    stand_in_class(pyutil::name<"__main__">(), registered);
        },
        critical());
    if (source_error) throw *source_error;
    // The module's own failure goes to the importer, or to the run target's user-code guard.
    try {
        registered.attr("load")();
    } catch (py::error_already_set& e) {
        // A kept text first meets the compiler here.
        if (keep && code_tools::refuses_source(e)) {
            internal_guard(
                [&] {
                    registered.attr("forget_kept_source")();
                    forget_registration(registry, path, registered, previous);
                },
                critical());
        }
        throw;
    }
    // A kept module has no model to complete, but for the main module, whose model its body's
    // end completes; the look-up builds a kept one whole.
    if (is_main || !keep) internal_guard([&] { complete_model(registered); }, critical());
}

// ---- The stand-in for "__main__" in the main module's main tests

py::handle str_type() {
    return reinterpret_cast<PyObject*>(&PyUnicode_Type);
}

py::object as_plain_str(py::handle) {
    return py::reinterpret_borrow<py::object>(str_type());
}

// The first main test of the module body: every definition above it exists, the main block
// has not started. The module is let go of then: the module's own code holds this object.
void enter_main(py::handle self) {
    self.attr("entered") = true;
    py::object module = self.attr("module");
    self.attr("module") = py::none();
    if (module.is_none()) return;
    complete_model(module);
    py::dict context;
    // A module's kept text: its `path` attribute would make a Path, and load pathlib, for a
    // record.
    context["file"] = utils::anonymize_path(py::isinstance<objects::Module>(module)
                                                ? module.cast<objects::Module&>().path
                                                : py::object(module.attr("path")));
    utils::log_info(py::str("Entering __main__"), context);
}

// The answer is the plain text's, as `__name__ == "__main__"` gives it without the engine.
py::object stand_in_eq(py::handle self, py::handle other) {
    if (!pyutil::truth(self.attr("entered")) && !py::type::of(other).is(py::type::of(self)) &&
        PyUnicode_Check(other.ptr()) &&
        PyUnicode_CompareWithASCIIString(other.ptr(), "__main__") == 0)
        enter_main(self);
    return pyutil::require_new(PyUnicode_Type.tp_richcompare(self.ptr(), other.ptr(), Py_EQ));
}

py::object make_stand_in_class(py::module_& m) {
    py::object property = pyutil::import_module("builtins").attr("property");
    return pyutil::ClassBuilder(m, "WatchedMainModuleName", py::make_tuple(str_type()))
        .doc(
            "Stands for \"__main__\" in the main tests of the watched main module: the first "
            "test completes the module's source model.")
        .attr("__class__", property(py::cpp_function(&as_plain_str, py::name("__class__"))))
        .def("__hash__", [](py::handle self) { return PyUnicode_Type.tp_hash(self.ptr()); })
        // Pickled and copied as the plain text.
        .def("__reduce__",
             [](py::handle self) {
                 return py::make_tuple(str_type(), py::make_tuple(py::str(self)));
             })
        .def_staticmethod(
            "__new__",
            [](py::handle cls, py::handle value, py::object module) {
                py::object self = str_type().attr("__new__")(cls, value);
                self.attr("module") = module;
                self.attr("entered") = false;
                return self;
            },
            py::arg("cls"), py::arg("value"), py::arg("module") = py::none())
        .def("__eq__", &stand_in_eq, py::arg("other"))
        .build_into_module();
}

}  // namespace

void add_watched_loader(py::module_& m) {
    py::object stand_in_class = make_stand_in_class(m);
    pyutil::ClassBuilder(m, "WatchedSourceLoader", py::make_tuple(source_file_loader()))
        .doc("Executes the files the engine watches through its module registry.")
        .def("__init__", &loader_init)
        .def("is_watched", &is_watched, py::arg("path"))
        .def(
            "exec_module",
            [stand_in_class](py::handle self, py::object module) {
                exec_module(self, std::move(module), stand_in_class);
            },
            py::arg("module"))
        .build_into_module();
}

}  // namespace tolcore::core
