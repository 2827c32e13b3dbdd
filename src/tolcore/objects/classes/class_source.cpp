#include "tolcore/objects/classes/class_source.hpp"

#include <functional>
#include <string>
#include <vector>

#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/quiet_scopes.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/classes/class_services.hpp"
#include "tolcore/objects/values/definitions.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::objects {

namespace {

py::object builtin(const char* name) {
    // Looked up at each call: tests patch compile.
    return pyutil::import_module("builtins").attr(name);
}

// The future flags of the new source: those its class's functions were compiled with, and
// those its module shows it imported.
int new_source_flags(const Object& node) {
    // Stays null when the namespace holds no plain function: a staticmethod, classmethod or
    // property object fails the check and is passed over. The first function found is enough, as
    // one compilation gives its functions the same future flags.
    py::object code;
    py::object names = py::getattr(node.py_obj, "__dict__", py::none());
    if (!names.is_none()) {
        for (py::handle value : names.attr("values")()) {
            if (PyFunction_Check(value.ptr())) {
                code = value.attr(pyutil::name<"__code__">());
                break;
            }
        }
    }
    return future_flags(node, code ? py::handle(code) : py::handle());
}

// The names of the classes around the node's class in its module, outermost first.
std::vector<std::string> enclosing_classes(const Object& node) {
    // The order matters to `nested_body`, which wraps from the last name and descends from the
    // first. For a class C in A.B the parent's relative name "A.B" gives {"A", "B"}; a parent with
    // an empty relative name gives no names, and the flat code is then used as it is.
    std::vector<std::string> names;
    ContainerPtr parent = node.parent();
    if (!parent) return names;
    std::string relative = parent->relative_name();
    if (relative.empty()) return names;
    for (py::handle part : utils::split_dotted(py::str(relative)))
        names.push_back(py::cast<std::string>(part));
    return names;
}

// The type check comes first because constants also hold strings, numbers and None, which have no
// `co_name`.
bool is_code_named(py::handle value, const std::string& name) {
    return PyCode_Check(value.ptr()) && py::cast<std::string>(value.attr("co_name")) == name;
}

py::object const_code_named(py::handle code, const std::string& name) {
    for (py::handle value : code.attr("co_consts"))
        if (is_code_named(value, name)) return py::reinterpret_borrow<py::object>(value);
    throw std::runtime_error("Internal error: no code for the class body of " + name);
}

// `code` with its constant code object named `name` replaced by `body`.
py::object with_body(py::handle code, const std::string& name, py::handle body) {
    // A code object is immutable, so a copy is made. The bytecode refers to constants by index, so
    // each one must keep its position, and only the matching entry is swapped.
    py::list consts;
    for (py::handle value : code.attr("co_consts"))
        consts.append(is_code_named(value, name) ? body : value);
    return code.attr("replace")(py::arg("co_consts") = py::tuple(consts));
}

// The class-body code that compiling `statement` inside the enclosing class statements gives:
// the same code with the qualified names of the nested position. The other statements of
// `tree` (the file's imports, as dead code) are compiled beside it.
py::object nested_body(py::handle tree, py::handle statement,
                       const std::vector<std::string>& enclosing, const std::string& name,
                       const std::function<py::object(py::handle)>& compile_tree) {
    py::module_ ast = pyutil::import_module("ast");
    py::object inner = py::reinterpret_borrow<py::object>(statement);
    // Wraps from the inside out: for C in {"A", "B"}, first `class B` around C, then `class A`
    // around that. The made nodes need a position before they can be compiled, and borrow the
    // statement's.
    for (auto it = enclosing.rbegin(); it != enclosing.rend(); ++it) {
        py::list body;
        body.append(inner);
        py::object wrapper = ast.attr("ClassDef")(
            py::arg("name") = *it, py::arg("bases") = py::list(), py::arg("keywords") = py::list(),
            py::arg("body") = body, py::arg("decorator_list") = py::list());
        ast.attr("copy_location")(wrapper, statement);
        inner = wrapper;
    }
    // The wrapped class goes first because `const_code_named` takes the first code constant of a
    // name: another statement's code of the same name then comes later and is not picked.
    py::list module_body;
    module_body.append(inner);
    for (py::handle other : tree.attr("body"))
        if (!other.is(statement)) module_body.append(other);
    py::object nested =
        ast.attr("Module")(py::arg("body") = module_body, py::arg("type_ignores") = py::list());
    py::object code = compile_tree(nested);
    // Descends one level per enclosing class, from the module's code to A's, B's and finally C's
    // body. The wrappers are never run, only their constants read.
    for (const std::string& outer : enclosing) code = const_code_named(code, outer);
    return const_code_named(code, name);
}

// Having both `decorator_list` and `bases` tells a class statement from a function, which has only
// the first; `name` is read only after both checks, as an import has none.
py::object class_statement(py::handle tree, const std::string& name) {
    for (py::handle statement : tree.attr("body")) {
        if (py::hasattr(statement, "decorator_list") && py::hasattr(statement, "bases") &&
            py::cast<std::string>(statement.attr("name")) == name)
            return py::reinterpret_borrow<py::object>(statement);
    }
    throw std::runtime_error("Internal error: the source of class " + name + " has no class");
}

}  // namespace

py::object run_class_statement(const Object& new_class, const BaseObject& live_module,
                               py::handle locals, StatementRun run) {
    ParsableDefinition definition = parsable_definition(new_class.symbol());
    py::object filename = module_file(live_module);
    int flags = new_source_flags(new_class);
    // The live dictionary itself, not a copy: a global that the class body or a decorator assigns
    // lands in the live module.
    py::object globals = live_module.py_obj.attr("__dict__");
    const std::string& name = new_class.name;

    // `what` is source text when parsing and a tree when generating code. `dont_inherit` keeps out
    // the future flags of whatever code is calling, so only `flags` counts.
    auto compile = [&](py::handle what, int extra) {
        auto body = [&] {
            pyutil::ProgramLimit limit;
            return builtin("compile")(what, filename, "exec", flags | extra,
                                      py::arg("dont_inherit") = true);
        };
        return run == StatementRun::quiet ? code_tools::run_quietly(false, body) : body();
    };
    run_user_code([&] {
        py::object tree = definition_tree(
            definition, [&](py::handle source) { return compile(source, PyCF_ONLY_AST); });
        // Must precede both compilations below, so that the flat code and the nested body come
        // from the same instrumented tree.
        if (run == StatementRun::instrumented) {
            py::object instrumenter = frame_instrumenter();
            if (!instrumenter.is_none()) tree = instrumenter.attr("instrument_source")(tree);
        }
        py::object code = compile(tree, 0);
        std::vector<std::string> enclosing = enclosing_classes(new_class);
        if (!enclosing.empty()) {
            // Running the nested tree itself would create the enclosing classes anew and bind A
            // instead of C. The flat code still evaluates the decorators and bases and binds C in
            // `locals`, while the body put into it names its members `A.B.C.method`.
            py::object body = nested_body(tree, class_statement(tree, name), enclosing, name,
                                          [&](py::handle t) { return compile(t, 0); });
            code = with_body(code, name, body);
        }
        if (run == StatementRun::quiet)
            code_tools::load_code(code, globals, locals);
        else  // a scratch copy, which must not reach the live frameworks as the class did
            in_reload_scope([&] {
                pyutil::ProgramLimit limit;
                builtin("exec")(code, globals, locals);
            });
    });
    // Read after the decorators have run, so this is whatever the last of them returned.
    return py::reinterpret_borrow<py::object>(locals)[py::str(name)];
}

}  // namespace tolcore::objects
