#include "tolcore/core/running_lines.hpp"

#include "tolcore/core/locator.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::core {

namespace {

// The names the line cache may keep the module's lines under: its path as imported (its code's
// file name) and its `__file__`.
py::list names_of(py::handle module) {
    py::list names;
    py::object live = py::getattr(module, "py_obj", py::none());
    for (py::object file :
         {py::getattr(module, "path", py::none()), py::getattr(live, "__file__", py::none())}) {
        if (file.is_none()) continue;
        py::str name(file);
        if (!names.contains(name)) names.append(name);
    }
    return names;
}

// The text the module runs, as the line cache's lines: split and ended as its read of the file
// splits and ends them (universal newlines, a last line given its newline). None for a module
// without a table, which has run no text a save held back.
py::object running_lines(py::handle module) {
    py::object table = py::getattr(module, "symbol", py::none());
    if (table.is_none()) return py::none();
    py::object text = table.attr("span").attr("full_source");
    py::list lines = pyutil::import_module("io")
                         .attr("StringIO")(text, py::arg("newline") = py::none())
                         .attr("readlines")();
    if (py::len(lines) > 0) {
        py::str last = lines[py::len(lines) - 1];
        if (!pyutil::truth(last.attr("endswith")("\n")))
            lines[py::len(lines) - 1] = last + py::str("\n");
    }
    return lines;
}

// The entry of the held file's module under each of its names, stamped with the file's state
// of now; a file that cannot be read now keeps no entry.
void show_module_lines(py::handle cache, py::handle module) {
    py::object os = pyutil::import_module("os");
    py::object lines = running_lines(module);
    for (py::handle name : names_of(module)) {
        py::object state;
        try {
            if (!lines.is_none()) state = os.attr("stat")(name);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
        }
        if (!state) {
            cache.attr("pop")(name, py::none());
            continue;
        }
        cache[name] = py::make_tuple(state.attr("st_size"), state.attr("st_mtime"), lines, name);
    }
}

// Calls `each(file, modules)` for every held file, with its modules of the running engine's
// module model; a patcher used without a running engine has no program whose readers it serves.
template <typename Each>
void for_each_held_file(py::handle held_files, Each each) {
    if (py::len(held_files) == 0) return;
    py::object engine = published_engine();
    if (engine.is_none()) return;
    py::object registry = engine.attr("module_registry");
    // A snapshot: nothing here runs the program's code, but the set is the patcher's.
    py::list files =
        py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(held_files.ptr())));
    for (py::handle file : files) each(file, objects::modules_of_file(registry, file));
}

}  // namespace

void forget_cached_lines(py::handle path, py::handle modules) {
    py::object linecache = pyutil::loaded_module("linecache");
    if (!linecache) return;
    py::object cache = linecache.attr("cache");
    cache.attr("pop")(py::str(path), py::none());
    for (py::handle module : modules)
        for (py::handle name : names_of(module)) cache.attr("pop")(name, py::none());
}

void forget_running_lines(py::handle held_files) {
    if (!pyutil::loaded_module("linecache")) return;
    for_each_held_file(held_files, [](py::handle file, const py::dict& modules) {
        forget_cached_lines(file, modules.attr("values")());
    });
}

void show_running_lines(py::handle held_files) {
    // Imported when not loaded yet: a later first reader must not read the held text.
    py::object cache;
    for_each_held_file(held_files, [&](py::handle, const py::dict& modules) {
        if (!cache) cache = pyutil::import_module("linecache").attr("cache");
        for (auto item : modules) show_module_lines(cache, item.second);
    });
}

}  // namespace tolcore::core
