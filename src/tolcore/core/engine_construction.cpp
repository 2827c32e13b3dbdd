// Construction of the engine: the watched globs, the greeting, the SIGINT handler, the
// components in their fixed order, and the publication in builtins, last, so that no component
// finds the engine through the locator while it is being built. The file watcher stands on
// watchdog, which a start need not wait for: the engine makes its path filter here, and the
// watcher itself, with its callback table, on the watcher's start thread (engine_run.cpp), or
// on the first read of `watcher` that comes before.
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/patcher.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/log_record.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/signals.hpp"

namespace tolcore::core::engine_parts {

namespace {

constexpr const char* kEmptyFields[] = {"patcher",
                                        "frame_reload_manager",
                                        "frame_instrumenter",
                                        "path_filter",
                                        "type_registry",
                                        "user_store",
                                        "account",
                                        "run",
                                        "source_index",
                                        "module_registry",
                                        "integrations",
                                        "startup_thread",
                                        "reload_event_thread",
                                        "debugger"};

py::object module_of(const char* relative) {
    return pyutil::import_module((pyutil::package_name() + "." + relative).c_str());
}

// One glob per existing item of TOLVANE_PATH, relative to the current directory. The first
// empty item of the list goes; a further one stands for the current directory.
py::list tolvane_path_globs() {
    py::module_ os = pyutil::import_module("os");
    py::object os_path = os.attr("path");
    py::list items =
        py::str(settings::env().attr("tolvane_path")).attr("split")(os.attr("pathsep"));
    if (items.contains(py::str(""))) items.attr("remove")(py::str(""));
    py::object cwd = os_path.attr("abspath")(os.attr("getcwd")());
    py::list globs;
    for (py::handle item : items) {
        // An empty item left after the first one names the current directory.
        py::str text(item);
        if (!pyutil::truth(os_path.attr("exists")(py::len(text) == 0 ? py::str(".") : text)))
            continue;
        py::object relative = os_path.attr("relpath")(os_path.attr("abspath")(item), cwd);
        globs.append(py::str(relative) + py::str("/**/*.py"));
    }
    return globs;
}

// The configuration's list is copied, never changed in place: a class-level list of the
// project's Config (or BaseConfig's own) stays as the class declares it.
void compose_watched_globs(py::handle config) {
    py::list globs;
    globs.append(py::str("**/*.py"));
    for (py::handle glob : config.attr("watched_paths")) globs.append(glob);
    for (py::handle glob : tolvane_path_globs()) globs.append(glob);
    config.attr("watched_paths") = globs;
}

// On standard error, as every line of the engine's own: the program's standard output, which
// may be piped into a file, gets nothing that plain python3 would not print.
void show_building_cache() {
    py::str text("Building cache. It might take a while...");
    utils::print_notice(text);
    utils::log_at_level(utils::Severity::msg, text);
}

void greet(py::handle self) {
    if (pyutil::truth(settings::env().attr("print_logo")))
        utils::print_notice(settings::constant("LOGO"));
    py::str root = pyutil::stored_path(self, "root");
    py::object os_path = pyutil::import_module("os.path");
    py::object cache_dir = os_path.attr("join")(root, settings::constant("CACHE_DIR_NAME"));
    if (!pyutil::truth(os_path.attr("exists")(cache_dir)) &&
        test_context().attr("test_kind").is_none())
        show_building_cache();
    py::dict fields;
    fields["root"] = utils::anonymize_path(root);
    fields["target"] = self.attr("target").attr("log_fields")();
    fields["cwd"] = utils::anonymize_path(pyutil::import_module("os").attr("getcwd")());
    utils::log_info(py::str("Created Core"), fields);
}

py::object callback_table(py::handle self, py::handle watcher_class) {
    return watcher_class.attr("Callbacks")(
        py::arg("on_file_modified") = self.attr("on_file_modified"),
        py::arg("on_other_modified") = self.attr("on_other_modified"),
        py::arg("on_created") = self.attr("on_file_created"),
        py::arg("on_deleted") = self.attr("on_file_deleted"),
        py::arg("on_paired_change") = self.attr("on_multiple_files_modified"),
        py::arg("on_moved") = self.attr("on_file_moved"),
        py::arg("on_any_event") = self.attr("on_file_event"),
        py::arg("on_pass_end") = self.attr("on_merge_pass_end"));
}

}  // namespace

void construct(py::handle self, py::object root, py::object target) {
    self.attr("root") = root;
    self.attr("target") = target;
    for (const char* field : kEmptyFields) self.attr(field) = py::none();
    self.attr("actions") = py::list();

    compose_watched_globs(config_of(self));
    greet(self);
    utils::register_signal_handler(
        self.attr("on_sigint"),
        py::list(py::make_tuple(pyutil::import_module("_signal").attr("SIGINT"))), 0);
    self.attr("integrations") = make_integrations(self);
    self.attr("type_registry") =
        module_of("objects.type_registry").attr("ObjectTypeRegistry")(self);
    self.attr("patcher") = make_patcher(self);
    // Without a debugger back end there is no frame instrumenter and no frame-reload manager:
    // every reload goes through the patcher.
    py::object bridge = debugger_bridge();
    self.attr("debugger") = bridge;
    if (!bridge.is_none()) {
        py::object instrumenter = make_frame_instrumenter(self, bridge);
        self.attr("frame_instrumenter") = instrumenter;
        self.attr("frame_reload_manager") = make_frame_reload_manager(self, bridge, instrumenter);
        bridge.attr("log_initial_breakpoints")();
    }
    py::object index = module_of("source_index").attr("SourceIndex")(self);
    self.attr("source_index") = index;
    // The cache folder is opened (made, checked, its abandoned temporary files removed) before
    // the file watcher starts, which leaves it unwatched from its first watch; no entry is read.
    py::object sources_cache = index.attr("cache");
    self.attr("module_registry") = module_of("objects.module").attr("ModuleRegistry")(self);
    self.attr("path_filter") = module_of("watcher").attr("PathFilter")(py::arg("core") = self);
    py::setattr(pyutil::import_module("builtins"), settings::constant("ENGINE_BUILTIN_NAME"), self);
}

py::object watcher_maker(py::handle self) {
    py::object engine = py::reinterpret_borrow<py::object>(self);
    return py::cpp_function([engine] {
        py::object watcher_class = file_watcher_class();
        return watcher_class(py::arg("core") = engine,
                             py::arg("callbacks") = callback_table(engine, watcher_class));
    });
}

py::object watcher(py::handle self) {
    py::object filter = py::getattr(self, "path_filter", py::none());
    // While the engine is being built it has no watcher yet.
    if (filter.is_none()) return filter;
    return filter.attr("make_watcher")(watcher_maker(self));
}

}  // namespace tolcore::core::engine_parts
