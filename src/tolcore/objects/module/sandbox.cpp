#include "tolcore/objects/module/sandbox.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/code_tools/statement_text.hpp"
#include "tolcore/objects/module/bytecode_cache.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/module/trimming.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/index_services.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::objects {

namespace {

constexpr int kReadAttempts = 5;
constexpr double kEmptyPause = 0.1;

std::string path_text(py::handle path) {
    return pyutil::require_new(PyOS_FSPath(path.ptr())).cast<std::string>();
}

// The pause before an empty file is read again. Within an exclusive pass it keeps the
// interpreter: the program's threads must see the pass whole.
void pause_before_reading_again() {
    if (pyutil::ExclusivePass::holding())
        std::this_thread::sleep_for(std::chrono::duration<double>(kEmptyPause));
    else
        utils::sleep(py::float_(kEmptyPause));
}

bool is_decoding_failure(const py::error_already_set& e) {
    return e.matches(PyExc_SyntaxError) || e.matches(PyExc_UnicodeError);
}

// The file as it was read, decoded as the interpreter decodes source, with the state it was read
// in. The watcher's merge period is the settling window of a save: the file is read once, and
// read again at once only when its state (size, modification time, inode) changed while it was
// read, or when the read failed (a text that does not decode is the user's error at once). An
// empty text is read again after 0.1 s (an editor may truncate the file before it writes), and
// stays empty after five empty reads. A file that changes at every read gives its last text: its
// writer's events bring the next reload. The last failure when every attempt failed.
source_index::ModuleNode::Read read_saved_text(py::handle path) {
    namespace files = code_tools::cache_files;
    py::str text_path(path_text(path));
    std::optional<py::error_already_set> failure;
    source_index::ModuleNode::Read last;
    bool empty = false;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (empty) pause_before_reading_again();
        failure.reset();
        empty = false;
        bool unchanged = false;
        try {
            files::UnchangedRead read = files::read_unchanged(text_path);
            unchanged = read.unchanged;
            // The state taken before the read: a file changed while it was read shows a newer
            // one at the next check of the table made from it.
            last = source_index::ModuleNode::Read::of(read, py::str(""));
            if (PyBytes_GET_SIZE(read.data.ptr()) == 0) {
                empty = unchanged;
                continue;
            }
            last.text = code_tools::decode_source(read.data);
            if (unchanged) return last;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            failure = std::move(e);
            if (unchanged) break;  // the text itself does not decode
        }
    }
    if (failure && code_tools::is_undecodable(*failure))
        module_services::raise_as_user_code_failure(
            code_tools::as_compiler_reports(last.data, text_path, std::move(*failure)));
    if (failure && is_decoding_failure(*failure))
        module_services::raise_as_user_code_failure(*failure);
    if (failure) throw *failure;
    return last;
}

// Runs `step`; a failure that `is_users` picks is the user's error.
template <class Step>
void users_failure_when(bool (*is_users)(const py::error_already_set&), Step&& step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (!is_users(e)) throw;
        module_services::raise_as_user_code_failure(e);
    }
}

// A package's submodules that the program has loaded are names of the package: the import
// system binds each in its parent as it loads it, so the saved text of the package reads them as
// a fresh run does (`from .core import *`, then `core.__all__`), though none is loaded again.
void bind_loaded_submodules(py::handle live, py::handle own, const std::string& package) {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed, the interpreter's own
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(live)) {
        if (!PyUnicode_Check(key.ptr()) || !PyModule_Check(value.ptr())) continue;
        py::str dotted(package + "." + key.cast<std::string>());
        PyObject* loaded = PyDict_GetItemWithError(modules, dotted.ptr());  // borrowed
        if (!loaded && PyErr_Occurred()) throw py::error_already_set();
        if (loaded == value.ptr()) own[key] = value;
    }
}

// The text that the watcher read ahead while it merged the save's events, when the file still
// holds those bytes.
std::optional<source_index::TextReadAhead> read_ahead(py::handle path) {
    py::object index = source_index::index_services::published_source_index();
    if (!py::isinstance<source_index::SourceIndex>(index)) return std::nullopt;
    return index.cast<source_index::SourceIndex&>().read_ahead.take(path_text(path));
}

}  // namespace

SandboxModule::SandboxModule(Kind& kind, NodeArgs args, py::object path, std::string name)
    : Module(kind, std::move(args), std::move(path)) {
    module_name = std::move(name);
}

void SandboxModule::post_init() {
    if (given) {
        saved_ = std::exchange(given, std::nullopt);
    } else if (auto ahead = read_ahead(path)) {
        saved_ = std::move(ahead->read);
        code_ahead_ = std::move(ahead->code);
    } else {
        saved_ = read_saved_text(path);
    }
    source = saved_->text;
    if (PyUnicode_GET_LENGTH(source.ptr()) == 0) {
        // Nothing to run and nothing to compare: the module update ends here.
        empty_ = true;
        Object::post_init();
        set_module(self_node());
        return;
    }
    py::module_ machinery = pyutil::import_module("importlib.machinery");
    py::module_ util = pyutil::import_module("importlib.util");
    py::str name(module_name);
    py::object loader = machinery.attr("SourceFileLoader")(name, py::str(path_text(path)));
    py::str file_name = pyutil::path_name(path);
    bool is_package =
        file_name.equal(py::str("__init__.py")) || file_name.equal(py::str("__main__.py"));
    py::object spec =
        util.attr("spec_from_loader")(name, loader, py::arg("is_package") = is_package);
    if (!pyutil::truth(spec)) pyutil::assertion_failed();
    py_obj = util.attr("module_from_spec")(spec);
    Module::post_init();
    // Relative imports resolve as in the live module (pkg/__main__.py run with -m has the
    // package "pkg", which the `ModuleSpec` of a "__main__" module would not give).
    py::object live = live_namespace();
    refuse_what_python_refuses_as_script(live);
    if (!live.is_none() && live.contains("__package__"))
        py_obj.attr("__package__") = live["__package__"];
    // So do the builtins: a main module's `__builtins__` is the builtins module, not its
    // dictionary, which the new text's top level may read (`__builtins__.len`).
    if (!live.is_none() && live.contains("__builtins__"))
        py_obj.attr("__builtins__") = live["__builtins__"];
    if (!live.is_none() && live.contains("__path__"))
        bind_loaded_submodules(live, py_obj.attr("__dict__"), module_name);
    module_node = make_module_node();
    symbol_ = module_node.attr("symbol");
    symbol_set_ = true;
}

void SandboxModule::refuse_what_python_refuses_as_script(py::handle live) const {
    if (module_name != "__main__" || !saved_ || !saved_->data) return;
    // The program's script has no ModuleSpec; a main module run with -m has one, and is
    // compiled as an import compiles it.
    if (live.is_none() || !live.contains("__spec__") || !live["__spec__"].is_none()) return;
    try {
        code_tools::refuse_undecodable_script(saved_->data, py::str(path_text(path)));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError)) throw;
        module_services::raise_as_user_code_failure(e);
    }
}

py::object SandboxModule::live_module() const {
    if (registry.is_none()) return py::none();
    py::dict table = modules_of_file(registry, path);
    py::str name(module_name);
    if (!table.contains(name)) return py::none();
    return py::cast<Module&>(table[name]).py_obj;
}

py::object SandboxModule::live_namespace() const {
    py::object live = live_module();
    return live.is_none() ? live : py::object(live.attr("__dict__"));
}

py::object SandboxModule::make_module_node() {
    py::object index = source_index;
    // The node registers its table while it is built (its imports link against the index);
    // the index then gets the live table back, and the new one is staged.
    py::object previous = index.attr("get")(path);
    auto restore = [&] {
        if (!previous.is_none() && !index.attr("get")(path).is(previous))
            index.attr("register")(previous);
    };
    // What the node cannot take of the new text is the user's error: what it reads, decodes
    // and parses, and a nesting deeper than its model of the whole file reaches.
    py::object node;
    try {
        users_failure_when(&code_tools::refuses_source, [&] {
            // The model is of the text just read, never of a later read of the file: that
            // text is the one the sandbox runs.
            auto engine_index = source_index::index_services::engine_source_index()
                                    .cast<std::shared_ptr<source_index::SourceIndex>>();
            node = py::cast(source_index::ModuleNode::make_from(path_text(path), fullname(),
                                                                engine_index, std::move(*saved_)));
            saved_.reset();
            place_in_package(node);
            node.attr("preprocess")();
        });
        // The program need not wait for the cache file of the new table: the module update
        // writes it once the program runs on.
        auto& model = node.cast<source_index::ModuleNode&>();
        model.write_table_later = true;
        model.links_imports_after_run = true;
        users_failure_when(&code_tools::is_compiler_limit, [&] { node.attr("process")(); });
        table_write_ = model.take_table_write();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    index.attr("stage")(node.attr("symbol"));
    return node;
}

std::vector<bool> SandboxModule::statements_to_run(py::handle tree) {
    py::list body = tree.attr("body");
    cut_ = Cut{};
    trim_to_frames(tree);
    cut_.main_tests = module_name == "__main__";
    std::vector<bool> run = left_out_statements(body, cut_.line, cut_.main_tests);
    std::vector<py::object> left_out;
    for (size_t i = 0; i < run.size(); ++i) {
        run[i] = !run[i];
        if (!run[i]) left_out.push_back(body[i]);
    }
    kept_names_ = names_bound_by(left_out);
    if (left_out.empty()) run.clear();
    return run;
}

namespace {

// The module tree with only the statements to run, sharing them with `tree`.
py::object select(py::handle tree, const std::vector<bool>& run) {
    py::list body = tree.attr("body"), kept;
    for (size_t i = 0; i < run.size() && i < body.size(); ++i)
        if (run[i]) kept.append(body[i]);
    return pyutil::import_module("ast").attr("Module")(
        py::arg("body") = kept, py::arg("type_ignores") = tree.attr("type_ignores"));
}

// The saved text's tree is compiled as an import compiles a file (compile_for_load), also where
// it was compiled ahead (source_index/read_ahead): the compiler's warnings of the new text (a
// SyntaxWarning for `x is 1`) are the program's, shown as python3 shows them when it imports the
// saved file. The reading of the text, whose model parsed it with its name, has shown those of
// the tokenizer (`invalid escape sequence`); a compile of the text itself, which reads it again,
// is quiet.

// Compiled as the interpreter compiles a file: from its text, which needs no recursion of the
// interpreter's own. What the compiler refuses is the user's error, shown as python3 shows it.
py::object compile_text(py::handle text, py::handle filename) {
    py::object code;
    users_failure_when(&code_tools::refuses_source,
                       [&] { code = code_tools::compile_source(text, filename, py::str("exec")); });
    return code;
}

// The whole file, compiled from the tree its model was built from, so that its text is not
// parsed a second time. Where the compiler refuses the tree (it nests deeper than the text, or
// the text holds an error the compiler finds), the text is compiled, and says it as python3 does.
py::object compile_whole(py::handle tree, py::handle text, py::handle filename) {
    try {
        return code_tools::compile_for_load(tree, filename);
    } catch (py::error_already_set& e) {
        if (!code_tools::refuses_source(e)) throw;
    }
    return compile_text(text, filename);
}

// Compiling a syntax tree converts it back into the compiler's own, which nests deeper than
// compiling text: code that python3 runs may lie beyond the limit there. The save is then the
// user's error, saying what could not be done; the program runs on with its code. A syntax
// error the compiler finds (`return` outside a function) is the user's as it is.
template <class Compile>
py::object compile_tree(py::handle filename, const char* what, Compile&& compile) {
    try {
        return compile();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_SyntaxError)) module_services::raise_as_user_code_failure(e);
        if (!code_tools::is_compiler_limit(e)) throw;
        std::string reason = py::str(e.value());
        std::string message =
            "the new code of " + std::string(py::str(filename)) + " cannot " + what + ": it " +
            (e.matches(PyExc_RecursionError) ? "nests too deeply" : "is too large") +
            " to be compiled";
        if (!reason.empty()) message += " (" + reason + ")";
        try {
            pyutil::raise(e.type().ptr(), message);
        } catch (py::error_already_set& refused) {
            module_services::raise_as_user_code_failure(refused);
        }
    }
}

constexpr const char* kWithoutStatements =
    "be applied without the top-level statements that must not run again";
constexpr const char* kWithFrameReloading = "be instrumented for frame reloading";

}  // namespace

void SandboxModule::let_go_of_run() {
    children.clear();
    py_obj = py::none();
    code = py::object();
}

py::object SandboxModule::get_code() {
    py::object symbol = require_symbol();
    py::str filename(path), mode("exec");
    py::object full = syntax_tree();
    std::vector<bool> run = statements_to_run(full);
    py::object instrumenter = module_services::frame_instrumenter();
    // The whole file's code compiled ahead, from the same text, where it has the same name.
    py::object ahead = std::exchange(code_ahead_, py::object());
    if (ahead && !py::object(ahead.attr("co_filename")).equal(filename)) ahead = py::object();
    if (instrumenter.is_none()) {
        py::object text = source_text();
        if (run.empty()) return ahead ? ahead : compile_whole(full, text, filename);
        py::object part = code_tools::text_of_statements(text, full.attr("body"), run);
        if (!part.is_none()) return compile_text(part, filename);
        return compile_tree(filename, kWithoutStatements, [&] {
            return code_tools::compile_for_load(select(full, run), filename);
        });
    }
    // The cache keeps the code of the whole file, for the next start of the program.
    py::object code = compile_tree(filename, kWithFrameReloading, [&] {
        return instrumenter.attr("inject_module")(symbol, full);
    });
    registry.attr("cache").attr("put")(cached_code_for(symbol, code));
    if (run.empty()) return code;
    // The instrumenter rewrote `full`: the statements to run come from a fresh tree.
    py::object fresh = code_tools::parse(source_text(), filename, mode);
    return compile_tree(filename, kWithFrameReloading, [&] {
        return instrumenter.attr("inject_module")(symbol, select(fresh, run));
    });
}

void SandboxModule::take_live_values() {
    if (kept_names_.empty()) return;
    py::object live = live_namespace();
    if (live.is_none()) return;
    py::object own = py_obj.attr("__dict__");
    // The live value wins even where a statement that ran binds the name too: a fresh run
    // would have run the left-out statement after it (a running loop's counter, a name the
    // main guard sets), so the value the sandbox got is not what the program holds.
    for (const std::string& name : kept_names_) {
        py::str key(name);
        if (live.contains(key)) own[key] = live[key];
    }
}

void SandboxModule::keep_definitions_read_back() {
    // `_base = logging.getLogRecordFactory()` (or `_previous = sys.excepthook`), edited after
    // the first run set the factory to the module's `factory`: the run reads the live `factory`
    // back, which a fresh run could not bind there (its own `factory` is another object, and
    // the library's slot held the default then). Bound as the new value, the factory would call
    // itself. The name keeps what the first run read.
    py::object live = live_namespace();
    if (live.is_none() || !PyDict_Check(live.ptr())) return;
    py::object own = py_obj.attr("__dict__");
    std::unordered_map<PyObject*, py::object> live_definitions;  // a function, its name
    py::list live_items =
        py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(live.ptr())));
    for (auto item : live_items) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (PyFunction_Check(pair[1].ptr()) && PyFunction_GET_GLOBALS(pair[1].ptr()) == live.ptr())
            live_definitions.emplace(pair[1].ptr(), pair[0]);
    }
    if (live_definitions.empty()) return;
    py::list own_items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(own.ptr())));
    for (auto item : own_items) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        auto found = live_definitions.find(pair[1].ptr());
        if (found == live_definitions.end() || found->second.equal(pair[0])) continue;
        // The run binds a function of its own under that name; a kept name binds the live one.
        py::object run_own = pyutil::dict_entry(own, found->second);
        py::object kept = pyutil::dict_entry(live, pair[0]);
        if (!run_own || run_own.is(pair[1]) || !kept) continue;
        pyutil::require(PyDict_SetItem(own.ptr(), pair[0].ptr(), kept.ptr()));
    }
}

std::vector<Kind*> SandboxModule::candidate_types() const {
    return engine_registry().for_container(live_module_kind());
}

Py_hash_t SandboxModule::hash() const {
    return py::hash(py::str(name));
}

py::dict SandboxModule::frame_spans() {
    return py::reinterpret_borrow<py::object>(sandbox_module_kind().py_class).attr("frame_spans");
}

Kind& sandbox_module_kind() {
    // Not registered: its kinds are those of a live module.
    static Kind& k = declare_kind<SandboxModule>(live_module_kind(), "Module");
    return k;
}

std::shared_ptr<SandboxModule> make_sandbox(py::object key, py::object path,
                                            std::string module_name,
                                            std::optional<source_index::ModuleNode::Read> text) {
    auto node = make_node<SandboxModule>(sandbox_module_kind(),
                                         NodeArgs{nullptr, py::none(), std::move(key), nullptr, {}},
                                         std::move(path), std::move(module_name));
    node->given = std::move(text);
    node->post_init();
    return node;
}

}  // namespace tolcore::objects
