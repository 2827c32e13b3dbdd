#include "tolcore/objects/values/definitions.hpp"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/quiet_scopes.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/source_model/text.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace sm = source_model;

namespace {

py::object attribute_or_none(py::handle obj, const char* name) {
    return py::getattr(obj, name, py::none());
}

// A span's field through its Python surface; None when it has none or reading it fails with an
// attribute error (an unset field).
py::object span_field(py::handle symbol, const char* name) {
    if (symbol.is_none()) return py::none();
    py::object span = attribute_or_none(symbol, "span");
    if (span.is_none()) return span;
    return attribute_or_none(span, name);
}

std::string qualname_of_type(py::handle obj) {
    return py::cast<std::string>(py::type::handle_of(obj).attr("__qualname__"));
}

std::optional<DefinitionLines> lines_of(const sm::Symbol& symbol) {
    const sm::SourceSpan* span = symbol.span.get();
    if (!span || !span->start_line) return std::nullopt;
    if (auto* block = dynamic_cast<const sm::BlockSpan*>(span); block && block->end_line)
        return DefinitionLines{*span->start_line, *block->end_line, nullptr};
    if (auto* lambda = dynamic_cast<const sm::LambdaSpan*>(span); lambda && lambda->end_line)
        return DefinitionLines{*span->start_line, *lambda->end_line, nullptr};
    return std::nullopt;
}

}  // namespace

std::optional<DefinitionLines> definition_lines(py::handle symbol) {
    if (const sm::Symbol* native = native_symbol(symbol)) return lines_of(*native);
    py::object first = span_field(symbol, "start_line");
    py::object last = span_field(symbol, "end_line");
    if (first.is_none() || last.is_none()) return std::nullopt;
    return DefinitionLines{py::cast<long>(first), py::cast<long>(last), nullptr};
}

std::optional<DefinitionLines> definition_lines(py::handle symbol, const BaseObject* module_node) {
    return with_module(definition_lines(symbol), module_node);
}

std::optional<DefinitionLines> definition_lines_at(py::handle table, const std::string& name,
                                                   const BaseObject* module_node) {
    if (const sm::Symbol* native = native_symbol(table)) {
        sm::Symbol::Ptr found = native->get(name);
        return found ? with_module(lines_of(*found), module_node) : std::nullopt;
    }
    return definition_lines(symbol_get(table, name), module_node);
}

std::optional<DefinitionLines> with_module(std::optional<DefinitionLines> lines,
                                           const BaseObject* module_node) {
    if (lines) lines->module = module_node;
    return lines;
}

bool DefinitionLines::holds(py::handle code_file, long line) const {
    if (line < first || line > last) return false;
    if (!module) return true;
    py::object file = module_file(*module);
    return file.is_none() || values_equal(py::str(file), code_file);
}

std::optional<std::string> definition_text(py::handle symbol) {
    if (const sm::Symbol* native = native_symbol(symbol)) {
        const sm::SourceSpan* span = native->span.get();
        if (auto* block = dynamic_cast<const sm::BlockSpan*>(span)) return block->full_source();
        if (auto* lambda = dynamic_cast<const sm::LambdaSpan*>(span)) return lambda->full_source();
        return std::nullopt;
    }
    py::object text = span_field(symbol, "full_source");
    if (text.is_none()) return std::nullopt;
    return py::cast<std::string>(text);
}

std::optional<std::string_view> definition_text_view(py::handle symbol, std::string& owned) {
    if (const sm::Symbol* native = native_symbol(symbol)) {
        const sm::SourceSpan* span = native->span.get();
        // A module's text is dedented, a lambda's cut from its statement: those are made.
        if (span && typeid(*span) != typeid(sm::ModuleSpan))
            if (auto* block = dynamic_cast<const sm::BlockSpan*>(span))
                return sm::rstrip(block->file_lines->join(block->start() - 1, block->end()));
    }
    std::optional<std::string> made = definition_text(symbol);
    if (!made) return std::nullopt;
    owned = std::move(*made);
    return std::string_view(owned);
}

std::optional<std::string_view> definition_header(py::handle symbol) {
    const sm::Symbol* native = native_symbol(symbol);
    auto* span = native ? dynamic_cast<const sm::FunctionSpan*>(native->span.get()) : nullptr;
    if (!span || !span->def_line || (!span->one_line && !span->body_start_line))
        return std::nullopt;
    return span->header_source();
}

bool decorators_differ(py::handle symbol, py::handle other) {
    const sm::Symbol* mine = native_symbol(symbol);
    const sm::Symbol* theirs = native_symbol(other);
    if (mine && theirs) {
        auto* a = dynamic_cast<const sm::DecoratedSpan*>(mine->span.get());
        auto* b = dynamic_cast<const sm::DecoratedSpan*>(theirs->span.get());
        return (a ? a->decorators() : std::string_view()) !=
               (b ? b->decorators() : std::string_view());
    }
    return decorator_text(symbol) != decorator_text(other);
}

std::string decorator_text(py::handle symbol) {
    if (const sm::Symbol* native = native_symbol(symbol)) {
        if (auto* span = dynamic_cast<const sm::DecoratedSpan*>(native->span.get()))
            return std::string(span->decorators());
        return {};
    }
    py::object text = span_field(symbol, "decorators");
    return text.is_none() ? std::string() : py::cast<std::string>(text);
}

bool is_function_definition(py::handle symbol) {
    if (const sm::Symbol* native = native_symbol(symbol))
        return dynamic_cast<const sm::FunctionSymbol*>(native) != nullptr;
    return !symbol.is_none() && qualname_of_type(symbol) == "FunctionNode.SymbolType";
}

bool is_definition(py::handle symbol) {
    if (const sm::Symbol* native = native_symbol(symbol))
        return dynamic_cast<const sm::FunctionSymbol*>(native) ||
               dynamic_cast<const sm::ClassSymbol*>(native);
    if (symbol.is_none()) return false;
    std::string type = qualname_of_type(symbol);
    return type == "FunctionNode.SymbolType" || type == "ClassNode.SymbolType";
}

py::object symbol_of(const BaseObject& node) {
    py::object own = node.symbol();
    if (!own.is_none()) return own;
    auto owner = node.module();
    if (!owner || owner.get() == &node) return py::none();
    py::object table = owner->symbol();
    if (table.is_none()) return table;
    return table.attr("get")(py::str(node.relative_name()));
}

py::object module_file(const BaseObject& module_node) {
    py::object face = py::cast(module_node.handle());
    py::object path = attribute_or_none(face, "path");
    if (!path.is_none()) return py::str(path);
    return attribute_or_none(module_node.py_obj, "__file__");
}

int future_flags(const BaseObject& node, py::handle code) {
    int flags = 0;
    if (code && !code.is_none() && PyCode_Check(code.ptr()))
        flags |= reinterpret_cast<PyCodeObject*>(code.ptr())->co_flags & PyCF_MASK;
    // `from __future__ import x` binds the feature object under its own name.
    auto owner = node.module();
    if (!owner) return flags;
    py::object names = attribute_or_none(owner->py_obj, "__dict__");
    if (names.is_none() || !PyDict_Check(names.ptr())) return flags;
    // A module that imported a feature loaded `__future__`; importing it here would read files
    // inside the span that runs the definition.
    py::object future = pyutil::loaded_module("__future__");
    if (!future) return flags;
    for (py::handle feature_name : future.attr("all_feature_names")) {
        PyObject* bound = PyDict_GetItemWithError(names.ptr(), feature_name.ptr());
        if (!bound) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        py::object feature = future.attr(feature_name);
        if (bound == feature.ptr()) flags |= py::cast<int>(feature.attr("compiler_flag"));
    }
    return flags;
}

namespace {

// The file whose imported names were asked for last, with those names: the definitions that a
// save adds run one after the other from the same text, whose symbol table is made once.
struct LastImportedNames {
    std::weak_ptr<const sm::FileLines> lines;
    std::vector<std::string> names;
};

// The names that the top level of the file of `symbol` binds by an import statement, as the
// compiler's symbol table of the whole file has them (its raw table of flags: the library's
// `get_symbols` looks each name up among all the children, quadratic in a module of many
// functions); none when the file's text is not known or imports nothing.
std::vector<std::string> imported_names(py::handle symbol) {
    const sm::Symbol* native = native_symbol(symbol);
    if (!native || !native->span || !native->span->file_lines) return {};
    const std::shared_ptr<sm::FileLines>& lines = native->span->file_lines;
    static auto* last = new LastImportedNames();
    if (last->lines.lock() == lines) return last->names;
    std::vector<std::string> names;
    if (lines->text().find("import") == std::string::npos) {
        *last = LastImportedNames{lines, names};
        return names;
    }
    py::str text(lines->text());
    try {
        py::module_ symtable = pyutil::import_module("_symtable");
        py::object table = code_tools::run_quietly(false, [&] {
            pyutil::ProgramLimit limit;
            return symtable.attr("symtable")(text, "<definition>", "exec");
        });
        const long imported = py::cast<long>(symtable.attr("DEF_IMPORT"));
        py::dict flags = table.attr("symbols");
        for (auto [name, value] : flags)
            if (py::cast<long>(value) & imported) names.push_back(py::cast<std::string>(name));
    } catch (py::error_already_set& e) {
        // A text the symbol table refuses compiles nowhere: the definition's own compile says so.
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
    }
    *last = LastImportedNames{lines, names};
    return names;
}

}  // namespace

ParsableDefinition parsable_definition(py::handle symbol) {
    std::optional<std::string> text = definition_text(symbol);
    std::optional<DefinitionLines> lines = definition_lines(symbol);
    if (!text || !lines) {
        // Messages may leave the machine with a crash report: the name is anonymised.
        py::object name = py::getattr(symbol, "full_name", py::str(symbol));
        pyutil::raise(PyExc_AttributeError,
                      "the definition of " +
                          py::cast<std::string>(utils::anonymize_dotted(py::str(name))) +
                          " has no source text to run");
    }
    // A definition in a block stays indented under a header of its own: its lines, columns and
    // multi-line strings are parsed as they are written. (A form feed sets the column back to
    // the first: it does not indent.)
    const size_t first = text->find_first_not_of('\f');
    const bool indented =
        first != std::string::npos && ((*text)[first] == ' ' || (*text)[first] == '\t');
    std::string source = indented ? "if 1:\n" : "";
    source += *text;
    source += '\n';
    // The compiler loads a method of a module the file imports as an attribute (`json.dumps`
    // is no method call on `json`): compiled alone, the definition must know the file's
    // imports to be the code the whole file compiles to. Dead code, never run.
    std::vector<std::string> imported = imported_names(symbol);
    if (!imported.empty()) {
        source += "if 0:\n import ";
        for (size_t i = 0; i < imported.size(); ++i) source += (i ? ", " : "") + imported[i];
        source += '\n';
    }
    return {py::str(source), lines->first - (indented ? 2 : 1), indented};
}

py::object definition_tree(const ParsableDefinition& definition,
                           const std::function<py::object(py::handle)>& parse) {
    py::object tree = parse(definition.source);
    // The wrapping header's body, then what follows it (the file's imports, dead code).
    if (definition.wrapped) {
        py::list body = tree.attr("body");
        py::list statements = body[0].attr("body");
        for (size_t i = 1; i < body.size(); ++i) statements.append(body[i]);
        tree.attr("body") = statements;
    }
    pyutil::import_module("ast").attr("increment_lineno")(tree, definition.shift);
    return tree;
}

namespace {

// `code` (a definition's module code, instrumented) with the fingerprint of `symbol` on the
// code of the definition, which starts on the symbol's first line. The record kind lives
// beside the instrumenter, in the frame-reload module.
py::object fingerprinted_definition(py::handle instrumenter, py::handle code, py::handle symbol) {
    py::object home = pyutil::import_module("sys").attr(
        "modules")[py::type::handle_of(instrumenter).attr("__module__")];
    py::object record = home.attr("FunctionRecord")(code);
    py::dict by_line;
    by_line[symbol.attr("span").attr("start_line")] = symbol;
    record.attr("fingerprint_tree")(by_line);
    return record.attr("py_obj");
}

}  // namespace

void run_definition(py::handle symbol, py::handle filename, py::handle globals, int flags) {
    ParsableDefinition definition = parsable_definition(symbol);
    py::object compile = pyutil::import_module("builtins").attr("compile");
    py::object instrumenter = py::getattr(engine(), "frame_instrumenter", py::none());
    py::object code;
    // The program's limit bounds how deeply the definition may nest, as when python3 compiles it.
    if (instrumenter.is_none()) {
        // Compiled from its text, as the interpreter compiles a file (a syntax tree nests deeper
        // when compiled), then moved down to the file's lines.
        code = code_tools::run_quietly(false, [&] {
            pyutil::ProgramLimit limit;
            return compile(definition.source, filename, "exec", flags,
                           py::arg("dont_inherit") = true);
        });
        code = code_tools::moved_down(code, definition.shift);
    } else {
        // Under frame reloading the definition is instrumented and fingerprinted as its module's
        // code is: a frame of it that the debugger holds restarts at a later save.
        code = code_tools::run_quietly(false, [&] {
            py::object tree = definition_tree(definition, [&](py::handle source) {
                pyutil::ProgramLimit limit;
                return compile(source, filename, "exec", flags | PyCF_ONLY_AST,
                               py::arg("dont_inherit") = true);
            });
            tree = instrumenter.attr("instrument_source")(tree);
            pyutil::ProgramLimit limit;
            return compile(tree, filename, "exec", flags, py::arg("dont_inherit") = true);
        });
        code = fingerprinted_definition(instrumenter, code, symbol);
    }
    // The definition's decorators and default values are the user's code.
    run_user_code([&] { code_tools::load_code(code, globals, py::none()); });
}

bool materialisable(const Object& live, const BaseObject& new_node) {
    auto owner = live.module();
    ContainerPtr parent = live.parent();
    if (!owner || !parent || parent.get() != owner.get()) return false;
    py::object symbol = symbol_of(new_node);
    return is_definition(symbol) && definition_text(symbol) && definition_lines(symbol);
}

py::object materialise(const Object& live, const BaseObject& new_node, py::handle code) {
    auto owner = live.module();
    py::object globals = owner->py_obj.attr("__dict__");
    run_definition(symbol_of(new_node), module_file(*owner), globals, future_flags(new_node, code));
    PyObject* bound = PyDict_GetItemWithError(globals.ptr(), py::str(live.name).ptr());
    if (!bound && PyErr_Occurred()) throw py::error_already_set();
    return bound ? py::reinterpret_borrow<py::object>(bound) : py::object();
}

}  // namespace tolcore::objects
