#include "tolcore/watcher/watched_paths.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/watcher/glob_translation.hpp"
#include "tolcore/watcher/globmatch.hpp"
#include "tolcore/watcher/watcher_services.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

py::object path_class() {
    static PyObject* cls = nullptr;  // deliberately leaked, like the class itself
    if (!cls) cls = py::object(py::module_::import("pathlib").attr("Path")).release().ptr();
    return py::reinterpret_borrow<py::object>(cls);
}

// "start", the separator, then the absolute path text without its leading "/".
py::str normalised_text(py::handle absolute_text) {
    py::str sep = utils::platform_module().attr("PATH_SEP");
    return py::str(py::str("start") + sep + absolute_text.attr("lstrip")("/"));
}

py::str glob_text(py::handle glob) {
    return py::module_::import("os").attr("fsdecode")(glob);
}

// The glob's matcher, or None while the glob cannot be used; the first failure of each glob is
// shown to the user in one red line and logged.
py::object matcher_for(py::handle self, py::handle glob, const char* list) {
    try {
        return globmatch::compile_pattern(normalize_glob(self, glob), false);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::set reported = self.attr(name<"_bad_globs">());
        py::object key = py::isinstance<py::str>(glob) ? py::reinterpret_borrow<py::object>(glob)
                                                       : py::object(py::repr(glob));
        if (reported.contains(key)) return py::none();
        reported.add(key);
        py::object error = e.value();
        py::object detail = py::hasattr(error, "msg") ? error.attr("msg") : py::str(error);
        utils::print_error(
            py::str("The glob \"{}\" of the {} paths is not valid ({}): it is not used.")
                .format(key, list, detail));
        py::dict context;
        context["glob"] = utils::anonymize_path(key);
        context["paths"] = list;
        utils::log_warning(py::str("Invalid glob"), context);
        return py::none();
    }
}

bool any_match(py::handle self, py::handle globs, const char* list, py::handle text) {
    for (py::handle glob : globs) {
        py::object matcher = matcher_for(self, glob, list);
        if (!matcher.is_none() && globmatch::matcher_accepts(matcher, text)) return true;
    }
    return false;
}

}  // namespace

py::tuple builtin_ignored_globs() {
    static PyObject* globs = nullptr;  // deliberately leaked
    if (!globs) {
        py::str config_file = py::str(settings::constant("PROJECT_CONFIG_FILE"));
        globs = py::make_tuple("**/.*", ".**/*", "**/venv/*", "**/*~", "**/__pycache__",
                               py::str("**/") + config_file)
                    .release()
                    .ptr();
    }
    return py::reinterpret_borrow<py::tuple>(globs);
}

void init_filter_state(py::handle self) {
    self.attr(name<"_bad_globs">()) = py::set();
    self.attr(name<"_aliases">()) = py::dict();
}

py::object anchor_at_root(py::handle self, py::handle path) {
    py::object p = py::reinterpret_borrow<py::object>(path);
    if (pyutil::truth(p.attr("is_absolute")())) return p;
    py::object root = self.attr(name<"core">()).attr(name<"root">());
    py::tuple parts = p.attr("parts");
    py::list args;
    args.append(root);
    for (py::handle part : parts) args.append(part);
    return py::type::of(p)(*args);
}

py::str normalize_glob(py::handle self, py::handle glob) {
    // "*" is not a path character to pathlib's resolution: it is carried through it in disguise.
    py::object disguised = glob_text(glob).attr("replace")("*", "__star__");
    py::object anchored = anchor_at_root(self, path_class()(disguised));
    py::str resolved = py::str(anchored.attr("resolve")());
    return normalised_text(resolved.attr("replace")("__star__", "*"));
}

bool is_watched(py::handle self, py::handle path) {
    return services::internal_guard([&] {
        py::list ignored(builtin_ignored_globs());
        for (py::handle glob : py::list(self.attr(name<"ignored_globs">()))) ignored.append(glob);
        py::list watched(self.attr(name<"watched_globs">()));

        py::object absolute = path_class()(path).attr("absolute")();
        py::str resolved = py::str(absolute.attr("resolve")());
        py::str text = normalised_text(resolved);
        if (any_match(self, ignored, "ignored", text)) return false;
        if (!any_match(self, watched, "watched", text)) return false;
        py::str given = py::str(absolute);
        if (!given.equal(resolved)) self.attr(name<"_aliases">())[resolved] = given;
        return true;
    });
}

py::list watch_roots(py::handle self) {
    py::list roots;
    py::object config = self.attr(name<"core">()).attr(name<"config">());
    py::object globs = config.attr("watched_paths");
    for (py::handle glob : globs) {
        py::list kept;
        kept.append(".");
        py::object parts = path_class()(glob).attr("parts");
        for (py::handle part : parts) {
            if (py::str(part).attr("__contains__")("*").cast<bool>()) break;
            kept.append(part);
        }
        py::object root = path_class()(*kept);
        if (pyutil::truth(root.attr("is_file")())) root = root.attr("parent");
        roots.append(root.attr("absolute")().attr("resolve")());
    }
    return roots;
}

void check_glob(py::handle self, py::handle glob, const char* list) {
    matcher_for(self, glob, list);
}

void check_globs(py::handle self) {
    for (py::handle glob : py::list(self.attr(name<"watched_globs">())))
        check_glob(self, glob, "watched");
    for (py::handle glob : py::list(self.attr(name<"ignored_globs">())))
        check_glob(self, glob, "ignored");
}

py::str engine_form(py::handle self, py::handle path_text) {
    py::dict aliases = self.attr(name<"_aliases">());
    if (PyObject* known = PyDict_GetItemWithError(aliases.ptr(), path_text.ptr()))
        return py::reinterpret_borrow<py::str>(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::str>(path_text);
}

}  // namespace tolcore::watcher
