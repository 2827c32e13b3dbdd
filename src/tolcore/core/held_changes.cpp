/*
 * Answers its two questions from different sources. catch_up_order asks the tables of the running
 * modules who imports whom, while needs_held_change parses the texts on disk and compares them
 * with the live namespace of the held module. The two meet in CatchUpFile::needed, which the
 * ordering reads but does not set, so it has to be filled in before the files are passed. Nothing
 * here applies a change or keeps state between calls.
 */
#include "tolcore/core/held_changes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::core {

namespace {

// Whether the running table of `module` names the module `name`: it star-imports it, or refers
// to it or to a name in it (`import name`, `from name import x`).
bool refers_to(py::handle module, const std::string& name) {
    py::object table = py::getattr(module, "symbol", py::none());
    if (table.is_none()) return false;
    py::object imports = py::getattr(table, "imports", py::none());
    if (!imports.is_none() && pyutil::truth(imports.attr("__contains__")(name))) return true;
    py::object references = py::getattr(table, "references", py::none());
    if (references.is_none()) return false;
    // The dot keeps the match on whole name parts: for pkg.mod, the reference pkg.mod.x counts and
    // pkg.model does not.
    const std::string inside = name + ".";
    for (py::handle reference : references) {
        if (!PyUnicode_Check(reference.ptr())) continue;
        std::string text = py::cast<std::string>(reference);
        if (text == name || text.compare(0, inside.size(), inside) == 0) return true;
    }
    return false;
}

// True when one module of `file` refers to one module of `other`; a module without a string
// `fullname` cannot be matched and is skipped.
bool imports_any(const CatchUpFile& file, const CatchUpFile& other) {
    for (py::handle imported : other.modules) {
        py::object name = py::getattr(imported, "fullname", py::none());
        if (!PyUnicode_Check(name.ptr())) continue;
        const std::string text = py::cast<std::string>(name);
        for (py::handle module : file.modules)
            if (refers_to(module, text)) return true;
    }
    return false;
}

// The syntax tree of the file's text, or None when it cannot be read or parsed: the update
// itself reports that.
py::object tree_of(py::handle path) {
    try {
        py::object data = code_tools::cache_files::read_bytes(path, /*no_follow=*/false,
                                                              /*missing_ok=*/true);
        if (!data) return py::none();
        return code_tools::parse(code_tools::decode_source(data));
    } catch (py::error_already_set& e) {
        // Failures such as a SyntaxError become None, but KeyboardInterrupt and SystemExit lie
        // outside the Exception family and must go on to the caller.
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
}

// Walks the whole target, so unpacking is covered: `a, (b, c) = ...` gives a, b and c.
void add_targets(py::handle ast, py::handle target, py::set& names) {
    for (py::handle node : ast.attr("walk")(target))
        if (py::isinstance(node, ast.attr("Name"))) names.add(node.attr("id"));
}

// The names that the top-level statements of `tree` bind.
py::set top_level_names(py::handle ast, py::handle tree) {
    py::set names;
    // Looks at the direct statements of the body and does not descend into them, so names local to
    // a function or class stay out.
    for (py::handle statement : tree.attr("body")) {
        if (py::isinstance(statement,
                           py::make_tuple(ast.attr("FunctionDef"), ast.attr("AsyncFunctionDef"),
                                          ast.attr("ClassDef")))) {
            names.add(statement.attr("name"));
        } else if (py::isinstance(statement, ast.attr("Assign"))) {
            for (py::handle target : statement.attr("targets")) add_targets(ast, target, names);
        } else if (py::isinstance(statement,
                                  py::make_tuple(ast.attr("AnnAssign"), ast.attr("AugAssign")))) {
            add_targets(ast, statement.attr("target"), names);
        } else if (py::isinstance(statement,
                                  py::make_tuple(ast.attr("Import"), ast.attr("ImportFrom")))) {
            for (py::handle alias : statement.attr("names")) {
                py::object as = alias.attr("asname");
                // `import a.b` binds a, hence the part before the first dot; `import a.b as c`
                // binds c.
                names.add(as.is_none() ? py::tuple(alias.attr("name").attr("partition")("."))[0]
                                       : as);
            }
        }
    }
    return names;
}

// The identifiers that `tree` uses: names, attribute names, imported names.
py::set used_names(py::handle ast, py::handle tree) {
    // Attribute names count whatever object they are read from, so both `held.helper()` and `from
    // held import helper` yield helper.
    py::set names;
    for (py::handle node : ast.attr("walk")(tree)) {
        if (py::isinstance(node, ast.attr("Name")))
            names.add(node.attr("id"));
        else if (py::isinstance(node, ast.attr("Attribute")))
            names.add(node.attr("attr"));
        else if (py::isinstance(node, ast.attr("alias")))
            names.add(node.attr("name"));
    }
    return names;
}

}  // namespace

std::vector<CatchUpFile> catch_up_order(std::vector<CatchUpFile> files) {
    std::vector<CatchUpFile> order;
    order.reserve(files.size());
    // Each round scans from the front again, which keeps the given order where no import decides:
    // for a, b, c with a importing b, the rounds pick b, a, c.
    while (!files.empty()) {
        // The first file that imports none of the others left; the first one in a cycle.
        size_t pick = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            bool waits = false;
            // The tables describe the code that is running, so an import that is new in the saved
            // text does not show in them; the `needed` flag makes the saved file wait in that
            // case.
            for (size_t j = 0; j < files.size() && !waits; ++j)
                waits = j != i &&
                        ((files[i].saved && files[j].needed) || imports_any(files[i], files[j]));
            if (!waits) {
                pick = i;
                break;
            }
        }
        order.push_back(std::move(files[pick]));
        // Erasing in place keeps the remaining files in their given order, which the next scan
        // relies on.
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return order;
}

bool needs_held_change(py::handle saved_path, py::handle held_module) {
    py::object held_tree = tree_of(held_module.attr("path"));
    if (held_tree.is_none()) return false;
    py::module_ ast = pyutil::import_module("ast");
    py::set added = top_level_names(ast, held_tree);
    py::object live = py::getattr(held_module, "py_obj", py::none());
    py::object namespace_ = live.is_none() ? py::none() : py::getattr(live, "__dict__", py::none());
    // If the held text binds run and helper and the running module has run, helper remains.
    // Without a live namespace every bound name counts as added.
    if (!namespace_.is_none()) added = py::set(added.attr("difference")(namespace_));
    // With nothing added the answer is settled, and the saved file need not be read or parsed.
    if (py::len(added) == 0) return false;
    py::object saved_tree = tree_of(saved_path);
    if (saved_tree.is_none()) return false;
    return !pyutil::truth(added.attr("isdisjoint")(used_names(ast, saved_tree)));
}

}  // namespace tolcore::core
