// Loading: the one step that runs a module's code. A live module runs in place, in the namespace
// the import system made for it, with the debugger's trace function only where it is needed; a
// sandbox runs in its own fresh namespace under the user-code guard, with no trace function, and
// the interpreter's built-ins as they were before whatever the new code did to them
// (sandbox_builtins.hpp).
#include <optional>

#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/module/sandbox.hpp"
#include "tolcore/objects/module/sandbox_builtins.hpp"
#include "tolcore/objects/module/sandbox_c_callbacks.hpp"
#include "tolcore/objects/module/sandbox_context.hpp"
#include "tolcore/objects/module/sandbox_coverage.hpp"
#include "tolcore/objects/module/sandbox_event_loop.hpp"
#include "tolcore/objects/module/sandbox_exit_handlers.hpp"
#include "tolcore/objects/module/sandbox_log_handlers.hpp"
#include "tolcore/objects/module/sandbox_loggers.hpp"
#include "tolcore/objects/module/sandbox_module_aliases.hpp"
#include "tolcore/objects/module/sandbox_module_entry.hpp"
#include "tolcore/objects/module/sandbox_open_files.hpp"
#include "tolcore/objects/module/sandbox_own_entries.hpp"
#include "tolcore/objects/module/sandbox_patchers.hpp"
#include "tolcore/objects/module/sandbox_pickle_extensions.hpp"
#include "tolcore/objects/module/sandbox_process_settings.hpp"
#include "tolcore/objects/module/sandbox_readline_hooks.hpp"
#include "tolcore/objects/module/sandbox_signals.hpp"
#include "tolcore/objects/module/sandbox_sockets.hpp"
#include "tolcore/objects/module/sandbox_standard_streams.hpp"
#include "tolcore/objects/module/sandbox_submodules.hpp"
#include "tolcore/objects/module/sandbox_tracers.hpp"
#include "tolcore/objects/module/sandbox_warning_filters.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/module_symbol.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/trace.hpp"
#include "tolcore/utils/trace_control.hpp"

namespace tolcore::objects {

void Module::load() {
    py::object obtained;
    // What the compiler refuses of the text (a syntax error, a NUL character, nesting beyond its
    // limits) is the importer's to see, as under python3, not an engine failure: a module that
    // keeps its source meets the compiler before any parse.
    std::optional<py::error_already_set> refused;
    module_services::critical_internal_guard([&] {
        try {
            obtained = get_code();
        } catch (py::error_already_set& e) {
            if (!code_tools::refuses_source(e)) throw;
            refused = std::move(e);
        }
    });
    if (refused) throw *refused;
    code = obtained;
    run();
    // A package's new text running on this thread binds its submodule as the import system
    // binds it in the live package (a sandbox of its own is in no `sys.modules`).
    SubmodulesBound::after_load(module_name);
    if (keeps_source()) {
        code = py::object();
        released_code_ = true;
    }
}

void Module::run() {
    bool traced = false;
    py::object bridge = module_services::debugger();
    if (!bridge.is_none())
        for (py::handle file : bridge.attr("initial_breakpoint_files"))
            if (resolved_path_of(file) == resolved_path()) traced = true;
    if (!traced) traced = name == "__main__";

    // The thread's trace function is switched for the run only under the debugger back end,
    // whose trace function it is: without one it is the program's own (pdb's, a coverage tool's),
    // which sees the module's lines as under python3. An untraced module that finds none has
    // nothing to switch, and a body that sets one keeps it, as under python3.
    std::optional<utils::TraceSuspended> scope;
    if (!bridge.is_none() && (traced || !utils::current_trace().is_none())) scope.emplace(traced);
    // Its text is made only for a logger that takes it: one per module the program imports.
    if (utils::passes_level(utils::Severity::debug))
        utils::log_debug(
            py::str("Executing module {}").format(utils::anonymize_dotted(py::str(fullname()))));
    // A save's run of a module imported inside a running loop finds one (sandbox_event_loop.hpp).
    note_import_in_running_loop(module_name);
    try {
        // The warning filters that its top level adds are the module's, which a save's run
        // replaces with its own (sandbox_warning_filters.hpp).
        WarningFiltersNoted filters(warning_filters);
        // The main module runs below no frame, as python3 runs it; an imported one below its
        // importer, through the frame that the import machinery leaves out of tracebacks.
        if (name == "__main__") {
            utils::ProgramBody body;
            utils::exec_below_nothing(code, py_obj.attr("__dict__"));
        } else
            pyutil::import_module("importlib._bootstrap")
                .attr("_call_with_frames_removed")(pyutil::import_module("builtins").attr("exec"),
                                                   code, py_obj.attr("__dict__"));
    } catch (py::error_already_set& e) {
        // An instrumented module body ends itself this way once a restarted body has run.
        if (!module_services::is_return_from_module(e)) throw;
    }
}

void SandboxModule::load() {
    utils::log_info(py::str("Loading Sandbox"));
    {
        // The built-in names stay the program's; what the run wrote is noted
        // (sandbox_builtins.hpp).
        BuiltinsKept builtins(py_obj.attr("__dict__"), builtins_written_);
        Module::load();
    }
    link_imports_of_the_run();
    take_live_values();
    keep_definitions_read_back();
    process();
}

void SandboxModule::link_imports_of_the_run() {
    if (!symbol_set_ || !py::isinstance<source_index::ModuleSymbol>(symbol_) ||
        !py::isinstance<source_index::SourceIndex>(source_index))
        return;
    auto& index = source_index.cast<source_index::SourceIndex&>();
    symbol_.cast<source_index::ModuleSymbol&>().link_known_imports(
        [&](const std::string& module) { return index.find_module_by_name(module) != nullptr; });
}

namespace {

// The abstract classes' cache token, which every registration with one of them moves; None
// while no abstract class can exist.
py::object abstract_cache_token() {
    py::object abc = pyutil::loaded_module("abc");
    return abc ? py::object(abc.attr("get_cache_token")()) : py::object(py::none());
}

}  // namespace

void SandboxModule::run() {
    // The private source node holds the syntax tree, which nothing reads once the code is made:
    // dropped before the new code runs, a collection that its run starts does not walk it.
    module_node = py::object();
    // The integrations' reload contexts hold while the new text runs (Flask's routes register
    // nothing then), the program's signal handlers stay (sandbox_signals.hpp), and so do its
    // line editor's hooks (sandbox_readline_hooks.hpp), its exit handlers
    // (sandbox_exit_handlers.hpp) and the hooks the interpreter keeps for the process
    // (sandbox_process_hooks.hpp), its loggers stay enabled (sandbox_loggers.hpp) with the
    // handlers they had (sandbox_log_handlers.hpp), the text runs in a copy of the main thread's
    // context (sandbox_context.hpp), the settings of the process that it makes again stay the
    // program's unless its changed statements make them (sandbox_process_settings.hpp), the
    // reload's thread has an event loop to answer (sandbox_event_loop.hpp), a timer that an
    // unchanged statement starts again is not started (sandbox_timers.hpp), a process pool that
    // it makes again ends once the save applies (sandbox_pools.hpp), a server that the
    // text makes on a port of the program's own servers binds elsewhere (sandbox_sockets.hpp),
    // a file that it opens for writing anew while the program holds it open is not emptied
    // (sandbox_open_files.hpp), a patch that it starts again over the program's is stopped
    // (sandbox_patchers.hpp), and a standard stream that the text makes anew over the same file
    // leaves that file open (sandbox_standard_streams.hpp). Coverage that the text starts again
    // leaves the program's measuring (sandbox_coverage.hpp), and a trace or profile function
    // that it sets is noted for the main thread, not set on the reload's (sandbox_tracers.hpp). The
    // warning filters that the module's last applied run added are out of the program's list while
    // a run of the whole text adds its own (sandbox_warning_filters.hpp). The program's
    // `sys.modules` entry of the module stays the object it holds, and the run reads the live
    // module there (sandbox_module_entry.hpp), as do the entries under other names that hold the
    // program's objects (sandbox_module_aliases.hpp). The pickle extension codes of the module's
    // names are the run's own to register (sandbox_pickle_extensions.hpp). The C callbacks that the
    // run makes stay alive, as C may hold them (sandbox_c_callbacks.hpp).
    py::object token = abstract_cache_token();
    // A package's text binds the submodules that it loads as a fresh run does.
    py::object live = live_namespace();
    std::optional<SubmodulesBound> submodules;
    if (!live.is_none() && live.contains("__path__"))
        submodules.emplace(live, py_obj.attr("__dict__"), module_name);
    // The new text runs below none of the reload thread's frames, as python3 runs a main
    // module: it reads no stack of the engine's (a warning's stack level past its body names
    // `sys:1`).
    auto run = [&](py::object code_run, py::object ns) {
        run_user_code([&] {
            ProcessSettingsKept settings(process_settings_);
            StandardStreamsKept streams;
            utils::ProfileKept profile;
            utils::NoTrace untraced;
            TracersKept tracers(ns, tracers_asked_);
            SignalsKept handlers(ns, signals_asked_);
            ReadlineHooksKept readline_hooks(ns, readline_hooks_asked_);
            ExitHandlersKept exit_handlers(ns, exit_handlers_);
            ProcessHooksKept process_hooks(ns, process_hooks_asked_);
            LoggersKept loggers;
            HandlersKept log_handlers(repeated_handlers_);
            EventLoopLent loop(module_name, ns);
            HeldAddressesLent addresses;
            TimersHeld timers(
                ns, live, process_settings_ ? process_settings_->old_text() : py::object(),
                process_settings_ ? process_settings_->new_text() : py::object(), timers_of_run_);
            PoolsOfRun pools(
                ns, live, process_settings_ ? process_settings_->old_text() : py::object(),
                process_settings_ ? process_settings_->new_text() : py::object(), pools_repeated_);
            HeldFilesKept files;
            StartedPatchesKept patches;
            MainThreadContext context(context_values_, live);
            ModuleEntryKept entry(py::str(module_name), live_module(), module_class_of_run_);
            ModuleAliasesKept aliases(py::str(module_name), ns, module_aliases_);
            PickleExtensionsKept extensions(py::str(module_name), pickle_extensions_);
            CCallbacksKept c_callbacks(ns);
            CoverageKept coverage(ns);
            WarningFiltersNoted filters(warning_filters,
                                        runs_whole_text() ? warning_filters_aside_ : py::handle());
            utils::exec_below_nothing(code_run, ns);
        });
    };
    // What the run puts in the live module through `sys.modules` (`enum.global_enum`) is its
    // own namespace's (sandbox_own_entries.hpp).
    OwnEntriesOfRun own_entries(live);
    try {
        module_services::in_reload_scope(code, py_obj.attr("__dict__"), run);
    } catch (...) {
        own_entries.settle(py_obj.attr("__dict__"));
        throw;
    }
    own_entries.settle(py_obj.attr("__dict__"));
    abstract_registrations_ = !abstract_cache_token().equal(token);
}

}  // namespace tolcore::objects
