// The live module: the root node of the object tree of one watched source file. It holds the
// file's path, its source node and symbol table, the code it last ran, and the tree that mirrors
// its namespace (rebuilt by `process` at every reload). A module is never a child of another node.
//
// A module that no one asks the model of while it loads (every one but the program's main module,
// while nothing instruments module code) keeps the text it ran and that text's file state in
// place of a model (`keep_source`): the source index builds its node from that text on first
// need, and `build_model` takes the node and its table then. The code it runs is compiled from
// the kept bytes, as the interpreter compiles a source file.
//
// Paths: `path` is the path as the file was imported (code file names and views show it); every
// comparison of paths uses the resolved path (`resolved_path`), so a project reached through a
// symbolic link is still one file.
//
// The operations are spread over the units of the folder: the node itself here, its code in
// compilation.cpp, loading and running in loading.cpp; the sandbox (sandbox.hpp) derives from it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/source_index/module_node.hpp"

namespace tolcore::objects {

class Module : public SymbolicContainer {
public:
    Module(Kind& kind, NodeArgs args, py::object path = py::none());

    py::object path;  // the text it was given until path_object() makes it a Path
    // `path` as a pathlib.Path, made so on its first read (what Python reads as `path`).
    py::object path_object();
    std::string module_name;
    py::object module_node;  // null until preprocess
    py::object registry;     // the engine's ModuleRegistry
    py::object source_index;
    // Null until load; a module that keeps its source lets its code go once it has run, as the
    // interpreter lets a module's code go (`ran_code` makes it again).
    py::object code;
    py::object lock;  // serialises process
    // What stands for "__main__" in the main tests of the module's body (main_guards.hpp): set
    // for the program's main module by the engine's loader, None for every other module.
    py::object main_stand_in = py::none();
    // The entries of `warnings.filters` that its last applied run added at its top level
    // (sandbox_warning_filters.hpp).
    py::list warning_filters;

    const std::string& resolved_path() const { return resolved_path_; }
    // The file's resolution of now, for a module whose path resolves elsewhere than it did when
    // it was loaded (a link replaced by a file, or retargeted).
    void set_resolved_path(std::string resolved) { resolved_path_ = std::move(resolved); }
    bool has_symbol() const { return symbol_set_; }
    // The symbol table (a kept source's model built first), or AttributeError while it is
    // absent.
    py::object require_symbol();
    // The module node, a kept source's model built first; null until preprocess.
    py::object model_node();

    void post_init() override;
    std::string fullname() const override { return module_name; }
    virtual void set_symbol(py::object table);
    // Rebuilds the children from the live namespace; a child that fails to build is logged and
    // its error raised again (a partial tree would read as deletions).
    void process() override;
    // The container comparison, with the values that keep what the program made of them
    // settled against what the comparison and its reload pass rebind (kept_values.hpp).
    Actions compare(const NodePtr& new_obj) override;
    // A pair's comparison, where a function of the file whose name the program has bound to
    // another value (a mock's patch, `svc.fetch = stub`) updates that function and keeps the
    // program's value (values/shadowed_functions.hpp).
    Actions compare_child(const NodePtr& old_child, const NodePtr& new_child) override;
    virtual py::object make_module_node();
    void preprocess();
    // In place of preprocess: reads the file and keeps what was read, with the names its
    // imports name, in the source index; no model is built.
    void keep_source();
    bool keeps_source() const { return kept_.has_value(); }
    // Takes the model of a kept source from the source index, which builds it from the kept
    // text if no look-up has yet; does nothing for any other module.
    void build_model();
    // A kept source that did not compile is no loaded module's: its deferral ends unbuilt.
    void forget_kept_source();
    bool should_ignore(py::handle key, py::handle value) const override;
    py::object public_view() const override;
    virtual Py_hash_t hash() const;
    // Whether `actions` holds a module update of a module loaded from the same file.
    bool is_updated_in(py::handle actions) const;

    // compilation.cpp
    virtual py::object get_code();
    // The code the module last ran (null before load): a kept source's is compiled again from
    // the text it ran, an equal code object.
    py::object ran_code();
    // loading.cpp
    virtual void load();
    virtual void run();

protected:
    // Tells `node`, the module's source node, the package a main module runs in (-m), which
    // its name "__main__" does not give: its relative imports link within that package.
    void place_in_package(py::handle node) const;
    // The package a main module run with -m is in ("" for any other module).
    std::string main_package_name() const;
    // The file's text as the symbol table read it.
    py::object source_text();
    // The syntax tree of that text: the source node's own parse when it kept one, else a new
    // parse.
    py::object syntax_tree();
    bool symbol_set_ = false;
    bool released_code_ = false;  // a kept source's code, let go once it ran
    // What keep_source read, until build_model.
    std::optional<source_index::ModuleNode::Read> kept_;

private:
    std::string resolved_path_;
};

// The resolved form of a path, as text (os.path.realpath).
std::string resolved_path_of(py::handle path);

Kind& live_module_kind();

// Makes a module node for a live module object, its key and its file.
std::shared_ptr<Module> make_module(py::object py_obj, py::object key, py::object path);

// tolvane.tolcore.objects.module: Module, ModuleRegistry, UpdateModule, and the module model's
// other classes.
py::module_ module_model_module();

}  // namespace tolcore::objects
