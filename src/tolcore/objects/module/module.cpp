#include "tolcore/objects/module/module.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/objects/base/implicit_attributes.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/module/taken_out_registrations.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/shadowed_functions.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/source_index/import_edges.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/module_node.hpp"
#include "tolcore/source_model/pyast.hpp"
#include "tolcore/source_model/python_conversions.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

bool is_dunder(const std::string& name) {
    return name.size() >= 4 && name.rfind("__", 0) == 0 &&
           name.compare(name.size() - 2, 2, "__") == 0;
}

// "<text>\"<anonymised full name>\"".
py::str quoted(const char* text, const py::str& anonymised) {
    return py::str(std::string(text) + "\"{}\"").format(anonymised);
}

}  // namespace

std::string resolved_path_of(py::handle path) {
    py::object text = pyutil::require_new(PyOS_FSPath(path.ptr()));
    // The system's realpath for a path that exists (what os.path.realpath gives then, without
    // its walk in Python); os.path.realpath itself for the rest, and for a leading "//", which
    // the two may treat differently.
    if (PyUnicode_Check(text.ptr())) {
        py::object encoded = pyutil::require_new(PyUnicode_EncodeFSDefault(text.ptr()));
        const char* raw = PyBytes_AS_STRING(encoded.ptr());
        if (std::strncmp(raw, "//", 2) != 0) {
            std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(raw, nullptr),
                                                                 &std::free);
            if (resolved) {
                py::object decoded = pyutil::require_new(PyUnicode_DecodeFSDefault(resolved.get()));
                return decoded.cast<std::string>();
            }
        }
    }
    return pyutil::import_module("os.path").attr("realpath")(text).cast<std::string>();
}

Module::Module(Kind& kind, NodeArgs args, py::object file)
    : SymbolicContainer(kind, std::move(args)),
      path(std::move(file)),
      registry(py::none()),
      source_index(py::none()) {
    if (!path) path = py::none();
    lock = pyutil::import_module("threading").attr("Lock")();
}

void Module::post_init() {
    SymbolicContainer::post_init();
    module_name = py::str(py_obj.attr("__name__")).cast<std::string>();
    set_module(self_node());
    set_parent(nullptr);
    registry = module_services::module_registry();
    source_index = module_services::source_index();
    resolved_path_ = path.is_none() ? std::string() : resolved_path_of(path);
}

py::object Module::path_object() {
    if (PyUnicode_Check(path.ptr())) path = pyutil::make_path(path);
    return path;
}

py::object Module::require_symbol() {
    build_model();
    if (!symbol_set_)
        pyutil::raise(PyExc_AttributeError, "'" + type_name() + "' has no symbol table yet");
    return symbol_;
}

void Module::set_symbol(py::object table) {
    symbol_ = std::move(table);
    symbol_set_ = true;
}

void Module::process() {
    build_model();  // the tree reads the table
    children.clear();
    std::optional<py::error_already_set> failure;
    py::str anonymised = utils::anonymize_dotted(py::str(fullname()));
    {
        pyutil::LockHold held(lock);
        py::dict fields;
        fields["fullname"] = anonymised;
        fields["path"] = utils::anonymize_path(path);
        utils::log_info(quoted("Processing module ", anonymised), fields);
        try {
            Container::process();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            failure = std::move(e);
        }
    }
    if (!failure) return;
    if (!module_services::integration_test_run()) {
        module_services::report_exception(failure->value());
        module_services::Handling handling(*failure);
        utils::log_error(quoted("Error during processing module ", anonymised), py::none(),
                         /*exc_info=*/true);
    }
    throw *failure;
}

Actions Module::compare(const NodePtr& new_obj) {
    // Values whose statements did not change are kept provisionally while the children are
    // compared; what the comparison rebinds decides which of them a fresh run would compute anew.
    KeptValues kept;
    if (auto fresh = as_container(new_obj))
        refuse_taken_out_registrations(symbol(), fresh->symbol(), py_obj.attr("__dict__"));
    Actions actions = SymbolicContainer::compare(new_obj);
    if (kept.settle(actions)) sort_by_priority(actions);
    if (auto fresh = as_container(new_obj); fresh && implicit_attributes_differ(*this, *fresh))
        actions.push_back(kind().action("UpdateImplicit").create(self_node(), new_obj));
    return actions;
}

Actions Module::compare_child(const NodePtr& old_child, const NodePtr& new_child) {
    if (std::optional<Actions> own =
            shadowed_function_actions(*this, old_child, new_child, function_kind()))
        return std::move(*own);
    return SymbolicContainer::compare_child(old_child, new_child);
}

py::object Module::make_module_node() {
    py::object node = source_index.attr("add")(path, py::str(fullname()));
    place_in_package(node);
    return node;
}

std::string Module::main_package_name() const {
    if (module_name != "__main__") return {};
    py::object package = py::getattr(py_obj, pyutil::name<"__package__">(), py::none());
    if (PyUnicode_Check(package.ptr()) && PyUnicode_GET_LENGTH(package.ptr()) > 0)
        return package.cast<std::string>();
    return {};
}

void Module::place_in_package(py::handle node) const {
    if (module_name != "__main__" || !py::isinstance<source_index::ModuleNode>(node)) return;
    node.cast<source_index::ModuleNode&>().package = main_package_name();
}

void Module::preprocess() {
    module_node = make_module_node();
    // Nothing reads a live module's syntax tree once its source is processed.
    if (py::isinstance<source_index::ModuleNode>(module_node))
        module_node.cast<source_index::ModuleNode&>().drop_syntax_when_built = true;
    module_node.attr("preprocess")();
    py::object table = module_node.attr("symbol");
    source_index.attr("register")(table);
    set_symbol(table);
}

namespace {

// Whether the module being imported is a package: the import system has put `__path__` in its
// namespace before its body runs.
bool is_package(py::handle module) {
    if (!PyModule_CheckExact(module.ptr())) return py::hasattr(module, "__path__");
    return pyutil::require(PyDict_Contains(PyModule_GetDict(module.ptr()),
                                           pyutil::name<"__path__">().ptr())) == 1;
}

}  // namespace

void Module::keep_source() {
    std::string file = source_model::path_text(path);
    // Nothing is decoded: the code is compiled from the bytes, and a valid __pycache__ file
    // needs neither.
    auto read = source_index::ModuleNode::read_file(file, /*with_lines=*/false, /*decode=*/false);
    // A relative import resolves against the package: a package's own name for its __init__;
    // for a main module run with -m, the package its `__package__` names.
    bool package = is_package(py_obj);
    std::string own = fullname();
    std::string main_package = main_package_name();
    size_t dot = own.rfind('.');
    std::string base = package                     ? own
                       : module_name == "__main__" ? main_package
                       : dot == std::string::npos  ? std::string()
                                                   : own.substr(0, dot);
    std::string_view bytes(PyBytes_AS_STRING(read.data.ptr()),
                           size_t(PyBytes_GET_SIZE(read.data.ptr())));
    // The scan reads text; the code is compiled from the bytes, as the interpreter compiles them.
    std::string decoded;
    if (!code_tools::reads_as_utf8(bytes)) {
        decoded = source_model::pyast::to_str(code_tools::decode_source(read.data));
        bytes = decoded;
    }
    auto imports = source_index::import_edges(bytes, base);
    source_index.cast<source_index::SourceIndex&>().defer(file, own, read, std::move(imports),
                                                          std::move(main_package));
    kept_ = std::move(read);
}

void Module::build_model() {
    if (!kept_) return;
    std::string file = source_model::path_text(path);
    auto& index = source_index.cast<source_index::SourceIndex&>();
    auto node = index.module_at(file, fullname());
    if (!node) {
        // The path holds the node of the same file loaded under another name: this module's
        // own takes its place, as a module node made at load would have.
        index.defer(file, fullname(), *kept_, {}, main_package_name());
        node = index.build_deferred(file);
    }
    kept_.reset();
    module_node = py::cast(node);
    set_symbol(py::cast(node->table()));
}

py::object Module::model_node() {
    build_model();
    return module_node;
}

void Module::forget_kept_source() {
    if (!kept_) return;
    kept_.reset();
    source_index.cast<source_index::SourceIndex&>().drop_deferred(source_model::path_text(path));
}

bool Module::should_ignore(py::handle key, py::handle value) const {
    std::string text = key_text(key);
    const bool dunder = is_dunder(text) && text != "__all__";
    // The interpreter's own entries (`__name__`, `__file__`, `__builtins__`) are left out cheaply.
    if (dunder && !PyFunction_Check(value.ptr())) return true;
    if (text.rfind("_pydev", 0) == 0) return true;
    // Asked for every entry of the namespace: read the source model's own symbol where there is
    // one, without making Python objects.
    bool in_main_guard = false, a_def = false;
    if (const source_model::Symbol* table = native_symbol(symbol_)) {
        auto found = table->get(child_path(text));
        in_main_guard = found && found->in_main_guard;
        a_def = found && found->kind == "Function";
    } else {
        py::object found = symbol_get(symbol_, child_path(text));
        in_main_guard = !found.is_none() && pyutil::truth(found.attr("in_main_guard"));
        a_def = !found.is_none() && py::str(found.attr("kind")).equal(py::str("Function"));
    }
    if (in_main_guard) return true;
    // Of the other double-underscore names, a function the source defines is the program's own:
    // a module's `__getattr__` or `__dir__` follows its edits.
    if (dunder && !a_def) return true;
    // A built-in name is left out only while it holds the built-in itself: a user function
    // named `filter` is the user's.
    PyObject* builtins = PyModule_GetDict(pyutil::require(PyImport_AddModule("builtins")));
    PyObject* builtin = PyDict_GetItemWithError(builtins, py::str(text).ptr());
    if (!builtin && PyErr_Occurred()) throw py::error_already_set();
    return builtin && builtin == value.ptr();
}

py::object Module::public_view() const {
    py::dict fields;
    fields["py_obj"] = py_obj;
    fields["name"] = py::str(name);
    fields["fullname"] = py::str(fullname());
    fields["path"] = path;
    fields["namespace"] = py::str(kind().namespace_);
    return public_api::make_view("Module", fields);
}

Py_hash_t Module::hash() const {
    return py::hash(py::str(fullname()));
}

bool Module::is_updated_in(py::handle actions) const {
    for (py::handle item : actions) {
        auto update = std::dynamic_pointer_cast<UpdateModule>(as_action(item));
        if (update && update->current_module()->resolved_path() == resolved_path_) return true;
    }
    return false;
}

py::object Module::source_text() {
    return require_symbol().attr("span").attr("full_source");
}

py::object Module::syntax_tree() {
    if (module_node) {
        py::object tree = py::getattr(module_node, "node", py::none());
        if (!tree.is_none()) return tree;
    }
    return code_tools::parse(source_text(), py::str(path), py::str("exec"));
}

Kind& live_module_kind() {
    static Kind& k = []() -> Kind& {
        Kind& m = declare_kind<Module>(
            symbolic_container_kind(), "Module",
            {.matches = [](Kind&, py::handle, py::handle, Container*) { return false; },
             .container_class = [](Kind&) -> std::vector<Kind*> { return {}; }});
        declare_update_implicit<ModuleUpdateImplicit>(m);
        return m;
    }();
    return k;
}

std::shared_ptr<Module> make_module(py::object py_obj, py::object key, py::object path) {
    auto node = make_node<Module>(live_module_kind(),
                                  NodeArgs{nullptr, std::move(py_obj), std::move(key), nullptr, {}},
                                  std::move(path));
    node->post_init();
    return node;
}

}  // namespace tolcore::objects
