#include "tolcore/watcher/watched_paths.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "tolcore/core/library_paths.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/watcher/glob_translation.hpp"
#include "tolcore/watcher/globmatch.hpp"
#include "tolcore/watcher/linked_folders.hpp"
#include "tolcore/watcher/watcher_services.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// Path(path).resolve()'s text: os.path.realpath, which it calls.
py::str resolved_text(py::handle path) {
    return pyutil::import_module("os.path").attr("realpath")(path);
}

// The project's folder, as text.
py::str root_text(py::handle self) {
    return pyutil::stored_path(self.attr(name<"core">()), "root");
}

// "start", the separator, then the absolute path text without its leading "/".
py::str normal_form(py::handle absolute_text) {
    py::str sep = utils::platform_module().attr("PATH_SEP");
    return py::str(py::str("start") + sep + absolute_text.attr("lstrip")("/"));
}

py::str glob_text(py::handle glob) {
    return pyutil::import_module("os").attr("fsdecode")(glob);
}

// The glob's text with the project's folder at its start written as a path, not a pattern: a
// folder whose name holds "[", "*" or "?" (`app [copy]`) then matches only itself
// (glob.escape). `text` is the resolved text of a glob that was anchored at the root.
py::str with_literal_root(py::handle self, py::str text, py::dict& folders) {
    py::str root = root_text(self);
    if (!folders.contains(root)) folders[root] = resolved_text(root);
    py::str real = folders[root];
    // The usual folder holds none of them: glob, which a start needs for nothing else, stays
    // unloaded (a text with lone surrogates has no UTF-8 form and goes to glob).
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(real.ptr(), &size)) {
        if (std::string_view(data, size_t(size)).find_first_of("*?[") == std::string_view::npos)
            return text;
    } else {
        PyErr_Clear();
    }
    py::str escaped = pyutil::import_module("glob").attr("escape")(real);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(real.ptr());
    if (PyUnicode_Tailmatch(text.ptr(), real.ptr(), 0, length, -1) != 1) return text;
    if (PyUnicode_GET_LENGTH(text.ptr()) > length && PyUnicode_READ_CHAR(text.ptr(), length) != '/')
        return text;
    return py::str(escaped + py::str(text.attr("__getitem__")(py::slice(length, {}, {}))));
}

// The normalised text of a glob, as anchoring it at the root and resolving it gives it. Only
// the components before the first one with a "*" can exist, so only they are resolved (the
// rest stays as written, as resolution leaves names that do not exist), and each such leading
// folder once per query: `folders` maps it to its resolved text.
py::str glob_normal_form(py::handle self, py::handle glob, py::dict& folders) {
    // "*" is not a path character to pathlib's resolution: it is carried through it in disguise.
    py::str disguised = glob_text(glob).attr("replace")("*", "__star__");
    auto starts_at_root = [](py::handle text) {
        return PyUnicode_Tailmatch(text.ptr(), py::str("/").ptr(), 0, 1, -1) == 1;
    };
    py::str anchored =
        starts_at_root(disguised) ? disguised : py::str(root_text(self) + py::str("/") + disguised);
    py::list leading, rest;
    bool starred = false, climbs = false;
    for (py::handle part : py::list(anchored.attr("split")("/"))) {
        if (PyUnicode_CompareWithASCIIString(part.ptr(), "") == 0 ||
            PyUnicode_CompareWithASCIIString(part.ptr(), ".") == 0)
            continue;  // as pathlib drops them
        if (!starred)
            starred =
                PyUnicode_Find(part.ptr(), py::str("__star__").ptr(), 0, PY_SSIZE_T_MAX, 1) >= 0;
        if (starred && PyUnicode_CompareWithASCIIString(part.ptr(), "..") == 0) climbs = true;
        (starred ? rest : leading).append(part);
    }
    py::str text;
    if (!starred || climbs) {
        // No wildcard, or ".." after one leads back into folders that exist: resolve it all.
        text = resolved_text(anchored);
    } else {
        py::str folder = py::str("/").attr("join")(leading);
        if (starts_at_root(anchored))
            folder = py::str(py::str("/") + folder);
        else if (py::len(folder) == 0)
            folder = py::str(".");
        if (!folders.contains(folder)) folders[folder] = resolved_text(folder);
        py::str base = folders[folder];
        py::str tail = py::str("/").attr("join")(rest);
        const bool at_root = pyutil::truth(base.attr("endswith")("/"));
        text = py::str(base + (at_root ? tail : py::str(py::str("/") + tail)));
    }
    if (!starts_at_root(disguised)) text = with_literal_root(self, text, folders);
    return normal_form(text.attr("replace")("__star__", "*"));
}

// Shows the first failure of each glob to the user in one red line, and logs it.
void report_bad_glob(py::handle self, py::handle glob, const char* list,
                     const py::error_already_set& e) {
    py::set reported = self.attr(name<"_bad_globs">());
    py::object key = py::isinstance<py::str>(glob) ? py::reinterpret_borrow<py::object>(glob)
                                                   : py::object(py::repr(glob));
    if (reported.contains(key)) return;
    reported.add(key);
    py::object error = e.value();
    py::object detail = py::hasattr(error, "msg") ? error.attr("msg") : py::str(error);
    utils::print_error(py::str("The glob \"{}\" of the {} paths is not valid ({}): it is not used.")
                           .format(key, list, detail));
    py::dict context;
    context["glob"] = utils::anonymize_path(key);
    context["paths"] = list;
    utils::log_warning(py::str("Invalid glob"), context);
}

// The normal form of a glob, worked out once per glob text for the watcher's life: the
// folders before its first wildcard are resolved then. None for a glob that cannot be used
// (shown once); a built-in glob is known to be usable.
py::object cached_normal_form(py::handle self, py::handle glob, const char* list, py::dict& folders,
                              bool builtin) {
    py::dict forms = self.attr(name<"_glob_forms">());
    // A glob that is no text (and may not even hash) fails below, and is kept as unusable.
    py::object key = PyUnicode_Check(glob.ptr()) ? py::reinterpret_borrow<py::object>(glob)
                                                 : py::object(py::repr(glob));
    if (PyObject* known = PyDict_GetItemWithError(forms.ptr(), key.ptr()))
        return py::reinterpret_borrow<py::object>(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object form = py::none();
    try {
        form = glob_normal_form(self, glob, folders);
        if (!builtin) globmatch::check_pattern(form, false);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        report_bad_glob(self, glob, list, e);
        form = py::none();
    }
    forms[key] = form;
    return form;
}

// Whether the glob matches the normalised path text; a glob that cannot be used matches
// nothing.
bool glob_accepts(py::handle self, py::handle glob, const char* list, py::handle text,
                  py::dict& folders, bool builtin) {
    py::object form = cached_normal_form(self, glob, list, folders, builtin);
    return !form.is_none() && globmatch::pattern_accepts(form, text, false, builtin);
}

// The text of an absolute path that pathlib and os.path.normpath leave as it is: one leading
// "/" and no empty, "." or ".." component (so no trailing "/" either).
bool is_plain_absolute(std::string_view text) {
    if (text.size() < 2 || text[0] != '/') return false;
    for (size_t start = 1; start <= text.size();) {
        size_t end = std::min(text.find('/', start), text.size());
        std::string_view part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The class of the concrete paths the engine makes here, whose text is their parts joined; none
// is one while pathlib was never imported.
bool is_posix_path(py::handle path) {
    py::object pathlib = pyutil::loaded_module("pathlib");
    return pathlib &&
           Py_TYPE(path.ptr()) == reinterpret_cast<PyTypeObject*>(pathlib.attr("PosixPath").ptr());
}

// UTF-8 of a text; empty for a text with lone surrogates, which is never plain.
std::string_view utf8_of(py::handle text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string_view(data, size_t(size));
    PyErr_Clear();
    return std::string_view();
}

// The path text the engine judges, str(Path(path).absolute()), and its ".." applied
// (os.path.normpath); `plain` when the text is plain and absolute (both are then that text).
struct JudgedPath {
    py::str given, lexical;
    bool plain = false;
};

JudgedPath judged_path(py::handle path) {
    py::object text;
    if (PyUnicode_CheckExact(path.ptr()))
        text = py::reinterpret_borrow<py::object>(path);
    else if (is_posix_path(path))
        text = py::str(path);
    if (text && is_plain_absolute(utf8_of(text))) {
        auto same = py::reinterpret_borrow<py::str>(text);
        return {same, same, true};
    }
    py::str given = pyutil::absolute_path(path);
    py::str lexical = pyutil::import_module("os.path").attr("normpath")(given);
    return {given, lexical, is_plain_absolute(utf8_of(given))};
}

// os.path.split of a plain absolute text: its folder is all before its last "/" ("/" for a file
// at the root), its name what follows.
std::pair<py::str, py::str> split_plain(std::string_view text) {
    size_t last = text.rfind('/');
    return {py::str(last == 0 ? std::string_view("/") : text.substr(0, last)),
            py::str(text.substr(last + 1))};
}

// os.path.realpath of the judged path, with the resolution of its folder kept for the watcher's
// life: one status query of the file itself (a link resolves whole) instead of one per folder.
py::str resolved_path(py::handle self, const JudgedPath& path) {
    py::object os_path = pyutil::import_module("os.path");
    if (!path.given.equal(path.lexical) || pyutil::truth(os_path.attr("islink")(path.given)))
        return os_path.attr("realpath")(path.given);
    py::object folder, file_name;
    if (path.plain) {
        std::tie(folder, file_name) = split_plain(utf8_of(path.given));
    } else {
        py::tuple parts = os_path.attr("split")(path.given);
        folder = parts[0];
        file_name = parts[1];
    }
    py::dict folders = self.attr(name<"_resolved_folders">());
    PyObject* known = PyDict_GetItemWithError(folders.ptr(), folder.ptr());
    if (!known && PyErr_Occurred()) throw py::error_already_set();
    py::str real =
        known ? py::reinterpret_borrow<py::str>(known) : py::str(os_path.attr("realpath")(folder));
    if (!known) folders[folder] = real;
    if (!path.plain) return os_path.attr("join")(real, file_name);
    // posixpath.join of a folder and a name without a "/".
    const bool at_root =
        PyUnicode_GET_LENGTH(real.ptr()) > 0 &&
        PyUnicode_READ_CHAR(real.ptr(), PyUnicode_GET_LENGTH(real.ptr()) - 1) == '/';
    return py::str(at_root ? py::object(real + file_name)
                           : py::object(real + py::str("/") + file_name));
}

bool any_match(py::handle self, py::handle globs, const char* list, py::handle text,
               py::dict& folders, bool builtin = false) {
    for (py::handle glob : globs)
        if (glob_accepts(self, glob, list, text, folders, builtin)) return true;
    return false;
}

}  // namespace

py::tuple builtin_ignored_globs() {
    static PyObject* globs = nullptr;  // deliberately leaked
    if (!globs) {
        globs = py::make_tuple("**/.*", ".**/*", "**/venv/*", "**/*~", "**/__pycache__",
                               std::string("**/") + settings::kProjectConfigFileName)
                    .release()
                    .ptr();
    }
    return py::reinterpret_borrow<py::tuple>(globs);
}

void init_filter_state(py::handle self) {
    self.attr(name<"_bad_globs">()) = py::set();
    self.attr(name<"_aliases">()) = py::dict();
    self.attr(name<"_glob_forms">()) = py::dict();
    self.attr(name<"_resolved_folders">()) = py::dict();
}

py::object anchor_at_root(py::handle self, py::handle path) {
    py::object p = py::reinterpret_borrow<py::object>(path);
    if (pyutil::truth(p.attr("is_absolute")())) return p;
    py::object root = root_text(self);
    py::tuple parts = p.attr("parts");
    py::list args;
    args.append(root);
    for (py::handle part : parts) args.append(part);
    return py::type::of(p)(*args);
}

py::str normalize_glob(py::handle self, py::handle glob) {
    py::dict folders;
    return glob_normal_form(self, glob, folders);
}

bool is_watched(py::handle self, py::handle path) {
    return services::internal_guard([&] {
        py::list ignored(self.attr(name<"ignored_globs">()));
        py::list watched(self.attr(name<"watched_globs">()));

        // The engine's form of the path, and the two that are judged: the path with its ".."
        // applied (links kept), and the path resolved. realpath leaves a looping link as it is,
        // where resolving raises.
        JudgedPath judged = judged_path(path);
        const py::str& given = judged.given;
        const py::str& lexical = judged.lexical;
        py::str resolved = resolved_path(self, judged);
        // Installed packages are library code wherever they lie, a project's own virtual
        // environment included: no glob makes them the user's.
        if (core::lies_in_library_folder(resolved)) return false;
        py::dict folders;
        auto accepts = [&](py::handle form) {
            py::str text = normal_form(form);
            // The watched globs first: most paths that reach the filter (compiled files,
            // an editor's temporary ones) match none of them, and need no ignored glob.
            return any_match(self, watched, "watched", text, folders) &&
                   !any_match(self, builtin_ignored_globs(), "ignored", text, folders,
                              /*builtin=*/true) &&
                   !any_match(self, ignored, "ignored", text, folders);
        };
        if (lexical.equal(resolved)) {
            if (!accepts(resolved)) return false;
            if (!given.equal(resolved)) self.attr(name<"_aliases">())[resolved] = given;
            return true;
        }
        if (!accepts(lexical) && !accepts(resolved)) return false;
        self.attr(name<"_aliases">())[resolved] = given;
        watch_real_folder(self, resolved);
        return true;
    });
}

py::list watch_root_texts(py::handle self) {
    py::list roots;
    py::object config = self.attr(name<"core">()).attr(name<"config">());
    py::object os_path = pyutil::import_module("os.path");
    for (py::handle glob : config.attr("watched_paths")) {
        // The glob's parts before its first wildcard, below the working folder: Path(".", ...).
        py::list kept;
        kept.append(".");
        for (py::handle part : pyutil::path_parts(glob)) {
            if (pyutil::truth(part.attr("__contains__")("*"))) break;
            kept.append(part);
        }
        py::str root = pyutil::normal_path(os_path.attr("join")(*kept));
        if (pyutil::truth(os_path.attr("isfile")(root))) {
            py::str parent = os_path.attr("dirname")(root);
            root = py::len(parent) == 0 ? py::str(".") : parent;
        }
        roots.append(resolved_text(pyutil::absolute_path(root)));
    }
    return roots;
}

py::list watch_roots(py::handle self) {
    py::list roots;
    for (py::handle text : watch_root_texts(self)) roots.append(pyutil::make_path(text));
    return roots;
}

void check_glob(py::handle self, py::handle glob, const char* list) {
    try {
        globmatch::check_pattern(normalize_glob(self, glob), false);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        report_bad_glob(self, glob, list, e);
    }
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
