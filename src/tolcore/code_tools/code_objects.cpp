#include "tolcore/code_tools/code_objects.hpp"

#include "tolcore/code_tools/code_node.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/lazy_iterator.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolcore::code_tools {

namespace {

py::list code_fields() {
    py::list fields;
    for (const char* name : compat::kCodeFields) fields.append(name);
    return fields;
}

pyutil::LazyValue code_args_class;

// CodeArgs is a TypedDict: constructing it yields a plain dict of the given keys.
py::object make_code_args(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    py::dict annotations;
    for (const char* name : compat::kCodeFields) {
        std::string_view n = name;
        const char* type = n == "co_code" || n == "co_linetable" || n == "co_exceptiontable"
                               ? "bytes"
                           : n == "co_consts" || n == "co_names" || n == "co_varnames" ||
                                   n == "co_freevars" || n == "co_cellvars"
                               ? "tuple"
                           : n == "co_filename" || n == "co_name" || n == "co_qualname" ? "str"
                                                                                        : "int";
        annotations[name] = builtins.attr(type);
    }
    py::object cls = pyutil::import_module("typing").attr("TypedDict")("CodeArgs", annotations,
                                                                       py::arg("total") = false);
    // The functional form names whichever Python frame is innermost as the module.
    cls.attr("__module__") = m.attr("__name__");
    cls.attr("__qualname__") = "CodeArgs";
    return cls;
}

// (item 0, item 1), (item 2, item 3), ... of a line table; an odd last item fails with the
// IndexError of reading past the end, after every complete pair.
py::object line_table_pairs(py::object table) {
    auto index = std::make_shared<std::size_t>(0);
    return lazy_iterator([table, index]() -> py::object {
        const std::size_t i = *index;
        if (i >= py::len(table)) return py::object();
        py::object first = table[py::int_(i)];
        py::object second = table[py::int_(i + 1)];
        *index = i + 2;
        return py::make_tuple(first, second);
    });
}

// Every code object of the tree below `code`, depth first, children before their parent.
py::object walk_code(py::object code) {
    struct Frame {
        py::object code;
        py::object consts;  // null until the code object is first reached
        std::size_t next = 0;
    };
    auto stack = std::make_shared<std::vector<Frame>>();
    stack->push_back({code, py::object()});
    return lazy_iterator([stack]() -> py::object {
        while (!stack->empty()) {
            Frame& top = stack->back();
            if (!top.consts) top.consts = py::tuple(top.code.attr("co_consts"));
            if (top.next < py::len(top.consts)) {
                py::object item = top.consts[py::int_(top.next++)];
                if (is_code(item)) stack->push_back({item, py::object()});
                continue;
            }
            py::object done = top.code;
            stack->pop_back();
            return done;
        }
        return py::object();
    });
}

void body(py::module_& m) {
    py::list all;
    all.append("CodeNode");
    m.attr("__all__") = all;

    m.attr("CODE_FIELDS") = code_fields();
    m.attr("LINE_TABLE_ATTR") = compat::kLineTableAttr;
    // Made on first use, as is the code-object tree's class.
    code_args_class.declare(m, "CodeArgs", &make_code_args);

    m.def(
        "make_code", [](py::object code, py::object args) { return make_code(code, args); },
        py::arg("code"), py::arg("args"),
        "A new code object with the fields named in `args` replaced.");
    m.def(
        "get_line_table", [](py::object code) { return get_line_table(code); }, py::arg("code"),
        "The line table of a code object.");
    m.def(
        "line_table_args",
        [](py::object table) {
            py::dict kwargs;
            kwargs[compat::kLineTableAttr] = table;
            return code_args_class.get()(**kwargs);
        },
        py::arg("table"), "CodeArgs that replace the line table and nothing else.");
    m.def("line_table_pairs", &line_table_pairs, py::arg("table"),
          "The consecutive pairs of a line table, lazily.");
    m.def("walk_code", &walk_code, py::arg("code"),
          "Every code object of the tree below a code object, children before parents, lazily.");

    add_code_node(m);
    add_compile_exec(m);
}

}  // namespace

py::module_ code_objects_module() {
    utils::utils_package();
    return pyutil::submodule("utils.code_objects", &body);
}

bool is_code(py::handle value) {
    return PyCode_Check(value.ptr());
}

std::vector<py::object> nested_codes(py::handle code) {
    std::vector<py::object> found;
    auto below = [&found](py::handle parent, auto& self) -> void {
        for (py::handle constant : parent.attr("co_consts")) {
            if (!PyCode_Check(constant.ptr())) continue;
            found.push_back(py::reinterpret_borrow<py::object>(constant));
            self(constant, self);
        }
    };
    if (PyCode_Check(code.ptr())) below(code, below);
    return found;
}

std::set<std::string> names_read(py::handle code) {
    std::set<std::string> names;
    if (!PyCode_Check(code.ptr())) return names;
    std::vector<py::object> codes = nested_codes(code);
    codes.push_back(py::reinterpret_borrow<py::object>(code));
    for (const py::object& each : codes)
        for (py::handle name : each.attr("co_names"))
            if (PyUnicode_Check(name.ptr())) names.insert(py::cast<std::string>(name));
    return names;
}

py::object make_code(py::handle code, py::handle args) {
    py::list fields = code_fields();
    py::dict replacements;
    for (auto item : py::reinterpret_borrow<py::object>(args).attr("items")()) {
        py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(item));
        // list.index: a name that is no field raises the interpreter's ValueError.
        fields.attr("index")(pair[0]);
        replacements[pair[0]] = pair[1];
    }
    return code.attr("replace")(**replacements);
}

py::object moved_down(py::handle code, long lines) {
    // Walked with a stack of its own, not by recursion: code nested as deeply as the compiler
    // takes (a thousand lambdas) lies beyond the interpreter's recursion limit.
    struct Pending {
        py::object code;
        py::tuple consts;
        py::list moved;
        size_t next = 0;
    };
    std::vector<Pending> stack;
    auto enter = [&](py::object nested) {
        py::tuple consts = nested.attr("co_consts");
        stack.push_back({std::move(nested), consts, py::list(consts.size())});
    };
    enter(py::reinterpret_borrow<py::object>(code));
    for (;;) {
        Pending& top = stack.back();
        if (top.next < top.consts.size()) {
            py::object item = top.consts[top.next];
            if (is_code(item)) {
                enter(std::move(item));
            } else {
                top.moved[top.next++] = item;
            }
            continue;
        }
        long first = py::cast<long>(top.code.attr("co_firstlineno"));
        py::object made = top.code.attr("replace")(py::arg("co_firstlineno") = first + lines,
                                                   py::arg("co_consts") = py::tuple(top.moved));
        stack.pop_back();
        if (stack.empty()) return made;
        Pending& outer = stack.back();
        outer.moved[outer.next++] = made;
    }
}

py::object get_line_table(py::handle code) {
    return code.attr(compat::kLineTableAttr);
}

}  // namespace tolcore::code_tools
