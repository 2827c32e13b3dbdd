// The frame description: the back end's own `make_thread_stack_str(factory, py_db, frames_list)`
// is kept, with its text format, and given a copy of the frames list that holds only the frames
// the IDE is to show. Walking the list innermost first:
//   - a frame of the back end's own files (DONT_TRACE says PYDEV_FILE) is passed over, unless it
//     holds the exception of a syntax error the user is to see;
//   - every other frame is shown; after the first module body called from a function (the main
//     module as the runner executes it, or a module the import machinery executes) the list
//     ends;
//   - the callers of a shown frame that are hidden are stepped over: the engine's own code (the
//     launcher package), a frame that frame reloading has marked with its mode, and the import
//     machinery.
// An error during the walk is printed with its traceback and the frames collected until then
// are described.
#include <string>

#include "tolcore/debugger/backend.hpp"
#include "tolcore/debugger/patches.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::debugger {

namespace {

// What the frames list carries besides its frames, copied to the filtered list.
constexpr const char* kListAttributes[] = {"frame_id_to_lineno", "frame_id_to_line_col_info",
                                           "exc_type",           "exc_desc",
                                           "trace_obj",          "current_frame",
                                           "exc_context_msg"};

bool text_contains(py::handle text, const char* part) {
    return PyUnicode_Check(text.ptr()) &&
           pyutil::require(PySequence_Contains(text.ptr(), py::str(part).ptr()));
}

bool text_starts_with(py::handle text, const char* prefix) {
    return PyUnicode_Check(text.ptr()) &&
           pyutil::truth(py::reinterpret_borrow<py::str>(text).attr("startswith")(prefix));
}

py::object local(py::handle frame, py::handle name) {
    return py::object(frame.attr("f_locals")).attr("get")(name);
}

struct Walk {
    py::object dont_trace_get;  // DONT_TRACE.get
    py::object pydev_file;
    py::object path_and_base;  // get_abs_path_real_path_and_base_from_frame
    py::object mode_var;       // FrameInstrumenter.mode_var
    std::string package_dir;   // the launcher package's folder, with a trailing separator

    bool back_end_frame(py::handle frame) const {
        py::object base = py::tuple(path_and_base(frame))[2];
        if (!dont_trace_get(base).equal(pydev_file)) return false;
        // The syntax error of the user's code that the back end reports from its own frame.
        py::object exception = local(frame, py::str("__exception__"));
        return !(pyutil::truth(exception) &&
                 py::object(exception[py::int_(0)]).is(py::handle(PyExc_SyntaxError)));
    }

    bool hidden(py::handle frame) const {
        py::object code = frame.attr("f_code");
        py::object file = code.attr("co_filename");
        py::module_ os = pyutil::import_module("os");
        if (!package_dir.empty() &&
            text_starts_with(os.attr("path").attr("abspath")(file), package_dir.c_str()))
            return true;
        if (pyutil::truth(local(frame, mode_var))) return true;
        py::object module_file = py::object(frame.attr("f_globals")).attr("get")("__file__");
        if (pyutil::truth(module_file) && text_contains(module_file, "_bootstrap.py")) return true;
        // The import machinery is frozen into the interpreter: its files have no path.
        if (text_starts_with(file, "<frozen importlib._bootstrap")) return true;
        return py::object(code.attr("co_name")).equal(py::str("_call_with_frames_removed"));
    }
};

bool is_module_body(py::handle frame) {
    return py::object(frame.attr("f_code").attr("co_name")).equal(py::str("<module>"));
}

bool is_stack_bottom(py::handle frame) {
    py::object back = frame.attr("f_back");
    if (back.is_none()) return true;
    return is_module_body(frame) && !is_module_body(back);
}

std::string package_dir() {
    py::object file = py::getattr(pyutil::import_module("tolvane"), "__file__", py::none());
    if (file.is_none()) return {};
    py::object path = pyutil::import_module("os").attr("path");
    return std::string(py::str(path.attr("dirname")(path.attr("abspath")(file)))) + "/";
}

void copy_frames(const Walk& walk, py::handle frames_list, py::handle result) {
    py::list frames(py::reinterpret_borrow<py::object>(frames_list));
    const size_t count = py::len(frames);
    size_t i = 0;
    try {
        while (i < count) {
            py::object frame = frames[i];
            py::object code = frame.attr("f_code");
            if (code.is_none() || py::object(code.attr("co_name")).is_none()) break;
            if (walk.back_end_frame(frame)) {
                ++i;
                continue;
            }
            result.attr("append")(frame);
            if (is_stack_bottom(frame)) break;
            ++i;
            while (i < count && walk.hidden(frames[i])) ++i;
        }
    } catch (py::error_already_set& e) {
        pyutil::import_module("traceback").attr("print_exception")(e.type(), e.value(), e.trace());
    }
}

py::object filtered(const Walk& walk, py::handle frames_list) {
    py::object result = py::type::of(frames_list)();
    for (const char* name : kListAttributes)
        if (py::hasattr(frames_list, name)) py::setattr(result, name, frames_list.attr(name));
    py::object chained = py::getattr(frames_list, "chained_frames_list", py::none());
    if (!chained.is_none()) result.attr("chained_frames_list") = filtered(walk, chained);
    copy_frames(walk, frames_list, result);
    return result;
}

Walk walk_now(py::handle instrumenter) {
    py::module_ dont_trace = backend::module("_pydevd_bundle.pydevd_dont_trace_files");
    return Walk{
        py::object(dont_trace.attr("DONT_TRACE")).attr("get"),
        dont_trace.attr("PYDEV_FILE"),
        backend::module("pydevd_file_utils").attr("get_abs_path_real_path_and_base_from_frame"),
        instrumenter.attr("mode_var"),
        package_dir(),
    };
}

}  // namespace

void patch_frame_description(py::object) {
    py::object instrumenter = frame_instrumenter_class();
    py::object factory =
        backend::module("_pydevd_bundle.pydevd_net_command_factory_xml").attr("NetCommandFactory");
    py::object original = factory.attr("make_thread_stack_str");
    py::setattr(
        factory, "make_thread_stack_str",
        pyutil::make_method(
            factory, "make_thread_stack_str",
            [original, instrumenter](py::object self, py::object db, py::object frames_list) {
                // The back end's names are read at every call, as the back end has them.
                return original(self, db, filtered(walk_now(instrumenter), frames_list));
            },
            py::arg("py_db"), py::arg("frames_list")));
}

}  // namespace tolcore::debugger
