// The sandbox module: a second module built from the current content of a changed file, beside
// the live one. The new text runs in a fresh module object that is entered neither in
// sys.modules nor in the registry; its source node is private (its symbol table is staged in the
// source index, not registered: the module update commits it once every action has run). After
// it has run, the sandbox mirrors its namespace as a tree for the comparison with the live tree.
//
// What the sandbox leaves out of the code it runs (trimming.hpp): the top-level statements from
// the one that the main thread is executing in this file's module body onwards, and, in the
// main file, every top-level statement that holds a main test (main_guards.hpp). The names that
// only those statements bind take the live module's values in the sandbox, so the comparison leaves
// them alone.
//
// Compiling: the whole file from the syntax tree its source node was built from, so that the
// text is parsed once; from its text, as the interpreter compiles a file, where the compiler
// refuses that tree (it nests deeper than the text). With statements left out, from the text
// with their lines emptied; from a syntax tree only where one line holds statements on both
// sides of the cut, or for frame reloading. What the compiler refuses, and a nesting beyond
// its limit where a tree must be compiled, is the user's error: the save is not applied.
//
// Reading the file: once, after the watcher's merge period, decoded as the interpreter decodes
// source; again at once while the read fails or the file's state changed while it was read, and
// after 0.1 s while it is empty (an editor between truncating and writing), five attempts in
// all. A file still empty is `empty()`: nothing else is built. A read still failing raises its
// error. The source node is made from that very read, never from a later one. Where the watcher
// read the text ahead, during the merge period (source_index/read_ahead.hpp), and the file
// still holds those bytes, that read is the one: with its syntax tree, and its code where it
// compiled the whole file. A sandbox of the text the live module runs (the update of a user of
// a module the pass updates, where the user's file holds a change held back) reads nothing:
// its source node is made from that text, with the stamp of the live table.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/sandbox_builtins.hpp"
#include "tolcore/objects/module/sandbox_context.hpp"
#include "tolcore/objects/module/sandbox_exit_handlers.hpp"
#include "tolcore/objects/module/sandbox_log_handlers.hpp"
#include "tolcore/objects/module/sandbox_module_aliases.hpp"
#include "tolcore/objects/module/sandbox_pickle_extensions.hpp"
#include "tolcore/objects/module/sandbox_pools.hpp"
#include "tolcore/objects/module/sandbox_process_hooks.hpp"
#include "tolcore/objects/module/sandbox_process_settings.hpp"
#include "tolcore/objects/module/sandbox_readline_hooks.hpp"
#include "tolcore/objects/module/sandbox_signals.hpp"
#include "tolcore/objects/module/sandbox_timers.hpp"
#include "tolcore/objects/module/sandbox_tracers.hpp"
#include "tolcore/source_index/module_node.hpp"

namespace tolcore::objects {

class SandboxModule : public Module {
public:
    SandboxModule(Kind& kind, NodeArgs args, py::object path = py::none(),
                  std::string module_name = {});

    py::object source;  // the text read at construction
    // Set before post_init: the text to run in place of the file's, with its stamp.
    std::optional<source_index::ModuleNode::Read> given;
    bool empty() const { return empty_; }
    // Names that the statements left out of the code bind: they keep their live values.
    const std::vector<std::string>& kept_names() const { return kept_names_; }
    // Where the code run was cut (left_out_statements): the line of the live module-body frame
    // in the new text and in the live module's, none where it was not; whether the statements
    // that hold a main test were left out.
    struct Cut {
        std::optional<long> line, live_line;
        bool main_tests = false;
    };
    const Cut& cut() const { return cut_; }
    // Whether the run registered a class with an abstract class (`Shape.register(Other)`): the
    // sweep of the references looks in the abstract classes' registries only then.
    bool registered_with_abstract_classes() const { return abstract_registrations_; }
    // The handlers of its own that the run registered (sandbox_exit_handlers.hpp), in their
    // order.
    const std::vector<RunExitHandler>& exit_handlers() const { return exit_handlers_; }
    // The logging handlers that the run added again and took out (sandbox_log_handlers.hpp).
    const std::vector<RepeatedHandler>& repeated_handlers() const { return repeated_handlers_; }
    // The signal handlers that the run asked for (sandbox_signals.hpp), in their order.
    const SignalsAsked& signals_asked() const { return signals_asked_; }
    // The timers that the run started, and the program's they replace (sandbox_timers.hpp).
    const TimersOfRun& timers_of_run() const { return timers_of_run_; }
    // The pools that the run made again by unchanged statements (sandbox_pools.hpp).
    const PoolsRepeated& pools_repeated() const { return pools_repeated_; }
    // The line editor's hooks that the run asked for (sandbox_readline_hooks.hpp), in their
    // order.
    const ReadlineHooksAsked& readline_hooks_asked() const { return readline_hooks_asked_; }
    // The trace and profile functions that the run asked for (sandbox_tracers.hpp), in their
    // order.
    const TracersAsked& tracers_asked() const { return tracers_asked_; }
    // The built-in names that the run wrote, put back as it ended (sandbox_builtins.hpp).
    const BuiltinsWritten& builtins_written() const { return builtins_written_; }
    // The values that the run set in its copy of the main thread's context under variables that
    // context does not hold (sandbox_context.hpp).
    const ContextValuesOfRun& context_values() const { return context_values_; }
    // The entries of sys.modules under other names that the run replaced, given back the
    // program's objects as it ended (sandbox_module_aliases.hpp).
    const ModuleAliases& module_aliases() const { return module_aliases_; }
    // The pickle extension codes of the module's names, the program's and the run's
    // (sandbox_pickle_extensions.hpp).
    const PickleExtensions& pickle_extensions() const { return pickle_extensions_; }
    // The class that the run gave the live module, taken back as the run ended
    // (sandbox_module_entry.hpp); null when it gave none.
    py::handle module_class_of_run() const { return module_class_of_run_; }
    // The hooks of its own that the run asked the interpreter to keep
    // (sandbox_process_hooks.hpp).
    const ProcessHooksAsked& process_hooks_asked() const { return process_hooks_asked_; }
    // Whether the run runs every statement of the text (none left out, above).
    bool runs_whole_text() const { return !cut_.line && !cut_.main_tests; }
    // The warning filters of the live module's last applied run, out of the program's list
    // while a run of the whole text runs (sandbox_warning_filters.hpp); `warning_filters` holds
    // those that the run added.
    void set_aside_warning_filters(py::list entries) {
        warning_filters_aside_ = std::move(entries);
    }
    // The settings of the process that the run reads as it begins and keeps the program's as
    // it ends (sandbox_process_settings.hpp); they outlive the run. None while not given.
    void keep_process_settings(ProcessSettings* settings) { process_settings_ = settings; }
    // The write of the new text's stored table into the sources cache, serialised when the
    // text's model was built and left for the module update to run (empty when there is none).
    std::function<void()> take_table_write() { return std::exchange(table_write_, {}); }

    void post_init() override;
    // A copy of `tree` without the statements from the one that holds the live module-body
    // frame's line onwards (recorded in cut()); None when there is nothing to cut.
    py::object trim_to_frames(py::handle tree);
    py::object get_code() override;
    // Drops the run's tree and module object, once the update that ran it has applied: the
    // nodes that its actions hold stay, with their own parents.
    void let_go_of_run();
    void load() override;
    void run() override;
    void set_symbol(py::object) override {}
    py::object make_module_node() override;
    std::vector<Kind*> candidate_types() const override;
    Py_hash_t hash() const override;

    // The shared table of live module-body frames and the span of the file they run.
    static py::dict frame_spans();

private:
    // The live module this sandbox stands beside, or None.
    py::object live_module() const;
    // The namespace of the live module this sandbox stands beside, or None.
    py::object live_namespace() const;
    // A save of the program's script that python3 would not run as one (UTF-8 that does not
    // decode, in a comment too) is the user's error; `live` is the live module's namespace.
    void refuse_what_python_refuses_as_script(py::handle live) const;
    // Which top-level statements of the tree run (all when empty); records the names that only
    // the others bind.
    std::vector<bool> statements_to_run(py::handle tree);
    void take_live_values();
    // A value that the run read back from where the program keeps one of the live module's
    // functions (a hook that the first run set): the name keeps its live value.
    void keep_definitions_read_back();
    // A module that the new text imported for the first time is in the index only once the
    // text has run: the new table's imports from it are linked then, so that a later save of
    // that module reaches this one as its importer, as it reaches those loaded before it.
    void link_imports_of_the_run();

    bool empty_ = false;
    std::vector<std::string> kept_names_;
    Cut cut_;
    bool abstract_registrations_ = false;
    std::vector<RunExitHandler> exit_handlers_;
    std::vector<RepeatedHandler> repeated_handlers_;
    SignalsAsked signals_asked_;
    TimersOfRun timers_of_run_;
    PoolsRepeated pools_repeated_;
    ReadlineHooksAsked readline_hooks_asked_;
    TracersAsked tracers_asked_;
    BuiltinsWritten builtins_written_;
    ModuleAliases module_aliases_;
    ContextValuesOfRun context_values_;
    PickleExtensions pickle_extensions_;
    py::object module_class_of_run_;
    ProcessHooksAsked process_hooks_asked_;
    py::list warning_filters_aside_;
    ProcessSettings* process_settings_ = nullptr;
    // The file as it was read, until the sandbox's source node is made from it.
    std::optional<source_index::ModuleNode::Read> saved_;
    // The code of the whole text read, when the watcher compiled it ahead.
    py::object code_ahead_;
    std::function<void()> table_write_;
};

Kind& sandbox_module_kind();

// `text`: what the sandbox runs in place of the file's current content.
std::shared_ptr<SandboxModule> make_sandbox(
    py::object key, py::object path, std::string module_name,
    std::optional<source_index::ModuleNode::Read> text = std::nullopt);

}  // namespace tolcore::objects
