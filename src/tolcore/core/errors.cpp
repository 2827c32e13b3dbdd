#include "tolcore/core/errors.hpp"

#include <unordered_set>
#include <vector>

#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/error_output.hpp"

namespace tolcore::core {

namespace {

py::object builtin(const char* name) {
    return pyutil::import_module("builtins").attr(name);
}

// A plain kind: no body of its own.
void plain_kind(py::module_& m, const char* name, py::handle base) {
    pyutil::ClassBuilder(m, name, py::make_tuple(base)).build_into_module();
}

// A record kind with one field: Kind(field) or Kind(field=...), shown as Kind(field=value).
void record_kind(py::module_& m, const char* name, py::handle base, const char* field) {
    std::string field_name = field;
    pyutil::ClassBuilder(m, name, py::make_tuple(base))
        .def(
            "__init__",
            [field_name](py::object self, py::object value) {
                self.attr(field_name.c_str()) = value;
            },
            py::arg(field))
        .def("__repr__",
             [field_name](py::object self) {
                 return py::str("{}({}={!r})")
                     .format(py::type::of(self).attr("__qualname__"), field_name,
                             self.attr(field_name.c_str()));
             })
        .build_into_module();
}

void body(py::module_& m) {
    py::list all;
    for (const char* name : {"ReloadFailure", "ReportedError", "internal_guard", "UserError",
                             "user_code_guard", "clean_traceback"})
        all.append(name);
    m.attr("__all__") = all;

    plain_kind(m, "EngineException", builtin("Exception"));
    record_kind(m, "ReloadFailure", m.attr("EngineException"), "info");
    record_kind(m, "InternalError", builtin("Exception"), "exception");
    record_kind(m, "UserError", builtin("BaseException"), "exception");
    record_kind(m, "ReportedError", builtin("Exception"), "message");
    plain_kind(m, "ReturnFromModule", builtin("Exception"));
    // Raised by the watcher into the reload thread while it runs the new code of a file that
    // was saved again: outside the Exception family, so the program's handlers let it pass.
    plain_kind(m, "ReloadSuperseded", builtin("BaseException"));

    m.def("clean_traceback", &clean_traceback, py::arg("text"),
          "The traceback text without the engine's frames and the import machinery's frozen "
          "frames.");
    m.def("print_user_exception", &print_user_exception, py::arg("exception"),
          "Prints the cleaned traceback of a failure of user code in red on the real stderr.");
    add_guards(m);
}

py::object kind(const char* name) {
    return errors_module().attr(name);
}

}  // namespace

py::module_ errors_module() {
    core_package();
    return pyutil::submodule("core.errors", &body);
}

py::object engine_exception_class() {
    return kind("EngineException");
}
py::object reload_failure_class() {
    return kind("ReloadFailure");
}
py::object internal_error_class() {
    return kind("InternalError");
}
py::object user_error_class() {
    return kind("UserError");
}
py::object reload_superseded_class() {
    return kind("ReloadSuperseded");
}

void raise_reload_failure(py::dict info, py::object subject) {
    py::object failure = reload_failure_class()(std::move(info));
    if (!subject.is_none()) failure.attr("subject") = std::move(subject);
    pyutil::raise(failure);
}

namespace {

bool is_a(py::handle exception, const py::object& cls) {
    return PyErr_GivenExceptionMatches(exception.ptr(), cls.ptr()) != 0;
}

}  // namespace

bool is_user_error(py::handle exception) {
    return is_a(exception, user_error_class());
}

bool is_engine_exception(py::handle exception) {
    return is_a(exception, engine_exception_class());
}

bool is_reload_superseded(py::handle exception) {
    return is_a(exception, reload_superseded_class());
}

void run_beside_engine_exception(const std::function<void()>& hook) {
    try {
        hook();
    } catch (py::error_already_set& e) {
        py::object link = e.value();
        for (int depth = 0; depth < 100; ++depth) {
            py::object context = link.attr("__context__");
            if (context.is_none()) break;
            // The engine's wrapper of the user's failure is the engine's too.
            if (is_engine_exception(context) || is_user_error(context)) {
                link.attr("__context__") = py::none();
                break;
            }
            link = std::move(context);
        }
        throw;
    }
}

namespace {

// The engine's package directory, or None when the package has no file.
py::object engine_directory() {
    py::object file = py::getattr(pyutil::root_package(), "__file__", py::none());
    if (file.is_none()) return file;
    return pyutil::import_module("os.path").attr("dirname")(file);
}

// A frame of the engine, or of the import system's frozen bootstrap (both its parts). The
// other frozen modules' frames are the program's calls (`<frozen os>` under `os.makedirs`),
// which python3 shows.
bool foreign_frame(py::handle frame, py::handle directory) {
    py::str file(frame.attr("filename"));
    if (pyutil::truth(file.attr("startswith")("<frozen importlib._bootstrap"))) return true;
    return !directory.is_none() && pyutil::truth(file.attr("startswith")(directory));
}

// Drops the engine's frames and the import system's frozen frames from every stack of a
// traceback exception: its own, its causes' and contexts', and those of the members of
// exception groups, so that a group is printed whole with only the user's frames. A work list,
// not a recursion: a chain of exceptions can be as long as the program makes it.
void drop_foreign_frames(py::object formatted, py::handle directory) {
    py::object summary_class = pyutil::import_module("traceback").attr("StackSummary");
    std::vector<py::object> pending{std::move(formatted)};
    std::unordered_set<PyObject*> seen;
    while (!pending.empty()) {
        py::object current = std::move(pending.back());
        pending.pop_back();
        if (current.is_none() || !seen.insert(current.ptr()).second) continue;
        py::list kept;
        for (py::handle frame : current.attr("stack"))
            if (!foreign_frame(frame, directory)) kept.append(frame);
        current.attr("stack") = summary_class.attr("from_list")(kept);
        pending.push_back(current.attr("__cause__"));
        pending.push_back(current.attr("__context__"));
        py::object members = py::getattr(current, "exceptions", py::none());
        if (!members.is_none())
            for (py::handle member : members)
                pending.push_back(py::reinterpret_borrow<py::object>(member));
    }
}

}  // namespace

py::str clean_traceback(py::handle text) {
    py::module_ re = pyutil::import_module("re");
    py::object multiline = re.attr("MULTILINE");
    py::object result = py::reinterpret_borrow<py::object>(text);
    // Worked out at every call, as the package may be found elsewhere by then.
    py::object folder = engine_directory();
    if (!folder.is_none()) {
        py::str frame = py::str("^.*{}.*?\\n(?:     *.*?\\n)*").format(re.attr("escape")(folder));
        result = re.attr("sub")(frame, "", result, py::arg("flags") = multiline);
    }
    return re.attr("sub")("^\\s*File \"<frozen importlib._bootstrap.*?\\n", "", result,
                          py::arg("flags") = multiline);
}

py::str user_exception_text(py::handle exception) {
    py::object formatted = pyutil::import_module("traceback")
                               .attr("TracebackException")(exception.attr("__class__"), exception,
                                                           exception.attr("__traceback__"));
    drop_foreign_frames(formatted, engine_directory());
    py::object lines = formatted.attr("format")();
    return clean_traceback(py::str("").attr("join")(lines));
}

void print_user_exception(py::handle exception) {
    utils::print_error(user_exception_text(exception));
}

}  // namespace tolcore::core
