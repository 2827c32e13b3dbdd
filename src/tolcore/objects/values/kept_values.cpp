#include "tolcore/objects/values/kept_values.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/code_tools/quiet_scopes.hpp"
#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/module/sandbox.hpp"
#include "tolcore/objects/module/trimming.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/held_parts.hpp"
#include "tolcore/objects/values/registrations.hpp"
#include "tolcore/objects/values/running_values.hpp"
#include "tolcore/objects/values/waiting_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

// What a statement reads when it runs.
struct Reads {
    std::unordered_set<std::string> names;
    // Of `names`, those read somewhere other than as a value the statement only holds (the value
    // bound, `JOB = tick`, or an item of a literal there, `{"run": tick}`): called, given to a
    // call, an attribute read from them. A function whose code changes in place stays the same
    // object, which a value that only holds it holds still.
    std::unordered_set<std::string> used;
    // `a.b.NAME`: a name, then the attributes read from it, in order.
    std::vector<std::vector<std::string>> attributes;
    // `from mod import NAME`: the module as written (with the dots of a relative import), NAME.
    std::vector<std::pair<std::string, std::string>> imported;
};

// A part of a statement that runs with the module: the whole statement, or a definition's
// header (its decorators and signature, or bases and keywords).
struct RunningPiece {
    py::handle node;  // the statement's syntax tree, which its Body keeps
    bool whole = true;
};

// Whether a name of the body holds a value of the built-in kinds whose read-only methods change
// nothing (read_only_method).
using HoldsBuiltin = std::function<bool(const std::string&)>;

// One top-level statement of a body.
struct Statement {
    py::object node;     // its syntax tree
    std::string text;    // its lines, decorators included, as they stand in the file
    std::string header;  // a definition's decorators and signature, up to its body
    bool definition = false;
    bool is_class = false;
    bool decorated = false;
    // Decorated by `staticmethod` or `classmethod` alone: the function they hold keeps the
    // defaults its definition evaluated, as an undecorated one does.
    bool only_method_builtins = false;
    bool star_import = false;               // `from mod import *`: binds names it does not name
    std::unordered_set<std::string> bound;  // names it binds
    // Of a `from mod import NAME as N`: each name it binds, with the module as written and NAME.
    std::unordered_map<std::string, std::pair<std::string, std::string>> imports_from;
    // Names whose values it may change in place: `REG.append(x)`, `app.config["X"] = 1`,
    // `del D[k]`, `with lock:`, a name passed to a call (but to a builtin that only reads it).
    std::unordered_set<std::string> changed;
    // Names it only calls by name (`Row(1, 2)`): a call may change what is called, but a class
    // made by a call (`Row = namedtuple("Row", "a b")`) is not changed by making an instance.
    std::unordered_set<std::string> called;
    // Names only a read-only method of the built-in kinds reads (`VOL = SETTINGS.get("v", 0)`,
    // `S.union(OTHER)`, `", ".join(PARTS)`), each with the names those methods are called on
    // ("" for a literal). They change nothing while the names called on hold values of those
    // kinds; any other object may give a method such a name and change itself, or what it is
    // given, in it (a queue's `get`).
    std::unordered_map<std::string, std::unordered_set<std::string>> read_by_methods;
    Reads reads;                     // of a class, those of its body too
    Reads header_reads;              // of a class, what its header reads
    std::vector<Statement> members;  // of a class, the statements of its body

    bool binds(const std::string& name) const { return bound.count(name) != 0; }
    // A statement that only reads a name (`LIMIT = len(SEEN) + 5`, `{"default": SETTINGS}`,
    // `SETTINGS.get("v")` while `holds_builtin("SETTINGS")`) does not make its value: it is none
    // of that name's statements. Without `holds_builtin`, a read-only method's reads count.
    // With `holds_class`, a name that it only calls and that holds a class is only read.
    bool mentions(const std::string& name, const HoldsBuiltin* holds_builtin = nullptr,
                  const HoldsBuiltin* holds_class = nullptr) const {
        if (binds(name) || changed.count(name) != 0) return true;
        if (called.count(name) != 0 && !(holds_class && (*holds_class)(name))) return true;
        auto read = read_by_methods.find(name);
        if (read == read_by_methods.end()) return false;
        if (!holds_builtin) return true;
        return std::any_of(read->second.begin(), read->second.end(), [&](const std::string& on) {
            return !on.empty() && !(*holds_builtin)(on);
        });
    }

    // What of it runs with the module for `name`, its text and what it reads: all of a statement
    // that binds the name; of a function that only mentions it, the header (the body runs later);
    // of a class, the header and the statements of its body that mention the name.
    // `pieces` receives the syntax of what runs, for the comparison of texts that differ.
    void running_part(const std::string& name, const HoldsBuiltin& holds_builtin, std::string& text,
                      std::vector<const Reads*>& read, std::vector<RunningPiece>& pieces) const {
        if (!definition || binds(name)) {
            text += this->text;
            read.push_back(&reads);
            pieces.push_back({node, true});
            return;
        }
        text += header;
        read.push_back(is_class ? &header_reads : &reads);
        pieces.push_back({node, false});
        for (const Statement& member : members)
            if (member.mentions(name, &holds_builtin))
                member.running_part(name, holds_builtin, text, read, pieces);
    }
};

struct Body {
    py::object lines;  // the file's lines the body was read from (kept: its identity is the key)
    std::string scope;
    bool found = false;
    std::vector<Statement> statements;
    // The statements that each cut asked about leaves out (a cut: the line a running top
    // level has reached, and whether main tests are left out). A save asks the same cuts of a
    // body once for each of its changes.
    mutable std::map<std::pair<std::optional<long>, bool>, std::vector<bool>> left_out;
};

std::string type_name(py::handle node) {
    return py::cast<std::string>(py::type::handle_of(node).attr("__name__"));
}

bool is_one_of(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n) return true;
    return false;
}

py::object child_nodes(py::handle node) {
    return pyutil::import_module("ast").attr("iter_child_nodes")(node);
}

// Methods of the built-in containers and strings (dict, list, tuple, set, frozenset, str,
// bytes, and the dict and sequence kinds of `collections`) that change neither the value they
// are called on nor what they are given. A defaultdict's `get` inserts nothing.
bool read_only_method(const std::string& method) {
    static const auto* readers = new std::unordered_set<std::string>{
        // dict
        "get", "keys", "values", "items", "copy",
        // list, tuple, deque
        "count", "index",
        // set, frozenset
        "union", "intersection", "difference", "symmetric_difference", "issubset", "issuperset",
        "isdisjoint",
        // collections.Counter
        "most_common", "elements", "total",
        // str, bytes
        "capitalize", "casefold", "center", "decode", "encode", "endswith", "expandtabs", "find",
        "format", "format_map", "hex", "isalnum", "isalpha", "isascii", "isdecimal", "isdigit",
        "isidentifier", "islower", "isnumeric", "isprintable", "isspace", "istitle", "isupper",
        "join", "ljust", "lower", "lstrip", "partition", "removeprefix", "removesuffix", "replace",
        "rfind", "rindex", "rjust", "rpartition", "rsplit", "rstrip", "split", "splitlines",
        "startswith", "strip", "swapcase", "title", "upper", "zfill"};
    return readers->count(method) != 0;
}

// Of a call of a read-only method on a bare name or a string literal (`SETTINGS.get("v")`,
// `", ".join(PARTS)`), the name ("" for the literal); nothing for any other call.
std::optional<std::string> read_only_receiver(py::handle function) {
    if (type_name(function) != "Attribute" ||
        !read_only_method(py::cast<std::string>(function.attr("attr"))))
        return std::nullopt;
    py::object on = function.attr("value");
    std::string type = type_name(on);
    if (type == "Name") return py::cast<std::string>(on.attr("id"));
    if (type == "Constant") {
        py::object value = on.attr("value");
        if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return std::string();
    }
    return std::nullopt;
}

// The name that an expression `a.b[k].c` stands on (`a`), or empty. What a read-only method
// answers may be a part of the value (`SETTINGS.get("hooks").append(f)`): it stands on it.
std::string root_name(py::handle node) {
    py::object at = py::reinterpret_borrow<py::object>(node);
    for (std::string type = type_name(at);; type = type_name(at)) {
        if (type == "Attribute" || type == "Subscript") {
            at = at.attr("value");
        } else if (type == "Call" && read_only_receiver(at.attr("func"))) {
            at = at.attr("func").attr("value");
        } else {
            break;
        }
    }
    return type_name(at) == "Name" ? py::cast<std::string>(at.attr("id")) : std::string();
}

void mark_root(py::handle node, std::unordered_set<std::string>& into) {
    if (std::string root = root_name(node); !root.empty()) into.insert(std::move(root));
}

void mark_changed(py::handle node, Statement& into) {
    mark_root(node, into.changed);
}

// Builtins that only read what they are given: a call of one changes none of its arguments
// (`len(SEEN)`, `dict(SETTINGS)`). `print` writes to its `file`.
bool only_reads_its_arguments(py::handle function) {
    static const auto* readers = new std::unordered_set<std::string>{
        "abs",      "all",   "any",      "ascii",      "bin",        "bool",    "bytes",
        "callable", "chr",   "complex",  "dict",       "dir",        "divmod",  "enumerate",
        "filter",   "float", "format",   "frozenset",  "getattr",    "hasattr", "hash",
        "hex",      "id",    "int",      "isinstance", "issubclass", "len",     "list",
        "map",      "max",   "min",      "oct",        "ord",        "pow",     "print",
        "range",    "repr",  "reversed", "round",      "set",        "slice",   "sorted",
        "str",      "sum",   "tuple",    "type",       "vars",       "zip"};
    return type_name(function) == "Name" &&
           readers->count(py::cast<std::string>(function.attr("id"))) != 0;
}

// Marks into `into` what an argument gives a call: a name, the name a part of it stands on
// (`fill(STATE["x"])`), the names a literal holds (`args=(QUEUE,)`), unpacked ones too.
void mark_passed(py::handle argument, std::unordered_set<std::string>& into) {
    py::object arg = py::reinterpret_borrow<py::object>(argument);
    if (type_name(arg) == "Starred") arg = arg.attr("value");
    std::string type = type_name(arg);
    if (is_one_of(type, {"Tuple", "List", "Set", "Dict"})) {
        for (py::handle item : arg.attr(type == "Dict" ? "values" : "elts")) {
            py::object value = py::reinterpret_borrow<py::object>(item);
            if (type_name(value) == "Starred") value = value.attr("value");
            mark_root(value, into);
        }
        return;
    }
    mark_root(arg, into);
}

// Marks what a call may change: what it is called on (`REG.append(x)`, `tracker(x)`) and what
// it is given, but for a builtin that only reads. A read-only method's (`SETTINGS.get(k, 0)`,
// `S.union(OTHER)`) are read by it, as long as what it is called on holds a built-in value.
void mark_call(py::handle call, Statement& into) {
    py::object function = call.attr("func");
    if (std::optional<std::string> receiver = read_only_receiver(function)) {
        std::unordered_set<std::string> read;
        if (!receiver->empty()) read.insert(*receiver);
        for (py::handle arg : call.attr("args")) mark_passed(arg, read);
        for (py::handle keyword : call.attr("keywords")) mark_passed(keyword.attr("value"), read);
        for (const std::string& name : read) into.read_by_methods[name].insert(*receiver);
        return;
    }
    bool reads_only = only_reads_its_arguments(function);
    if (!reads_only && type_name(function) == "Name")
        into.called.insert(py::cast<std::string>(function.attr("id")));
    else if (!reads_only)
        mark_changed(function, into);
    bool prints = reads_only && py::cast<std::string>(function.attr("id")) == "print";
    if (!reads_only)
        for (py::handle arg : call.attr("args")) mark_passed(arg, into.changed);
    for (py::handle keyword : call.attr("keywords")) {
        py::object name = keyword.attr("arg");
        if (!reads_only || (prints && !name.is_none() && py::cast<std::string>(name) == "file"))
            mark_passed(keyword.attr("value"), into.changed);
    }
}

// A call of `signal.signal(signum, handler)` (or of `signal` imported from the module): it keeps
// the handler to call it when the signal comes, without reading its code, so the handler is a
// value the statement only holds. Its answer is the handler it replaced, which the program
// keeps (`_previous = signal.signal(SIGTERM, on_term)`, which `on_term` chains to): an edit of
// `on_term` must not run it again, where the run of a save's text sets no handler and answers
// the one in place, `on_term` itself.
bool sets_signal_handler(py::handle call) {
    py::object function = call.attr("func");
    std::string type = type_name(function);
    if (type == "Attribute") {
        py::object on = function.attr("value");
        return py::cast<std::string>(function.attr("attr")) == "signal" &&
               type_name(on) == "Name" && py::cast<std::string>(on.attr("id")) == "signal";
    }
    return type == "Name" && py::cast<std::string>(function.attr("id")) == "signal";
}

// A statement that is only a method call on a name, `S.enter(0.2, 1, tick)`,
// `BUS.subscribe(on_event)`, `REG.append(handler)`, or on what a name's attributes hold,
// `env.filters.update(shout=shout)`: what it is given by name it keeps (to call later), so a
// function given there is a value it only holds. An edit of `tick` must not make `S` anew: the
// program's running `S.run()` would be left with no events, and end; nor may an edit of `shout`
// make `env` anew, which holds the edited function already.
bool stores_its_arguments(py::handle value) {
    if (type_name(value) != "Call") return false;
    py::object function = value.attr("func");
    if (type_name(function) != "Attribute") return false;
    py::object receiver = function.attr("value");
    while (type_name(receiver) == "Attribute") receiver = receiver.attr("value");
    return type_name(receiver) == "Name";
}

// A call that makes a lazy iterator over the function it is given first (`map(fmt, count(1))`,
// `filter(keep, ROWS)`, `itertools.starmap(add, PAIRS)`): the iterator calls the function as it
// is advanced, never while the statement runs.
bool makes_lazy_iterator(py::handle call) {
    static const auto* builtins = new std::unordered_set<std::string>{"map", "filter"};
    static const auto* of_itertools =
        new std::unordered_set<std::string>{"starmap", "filterfalse", "takewhile", "dropwhile"};
    py::object function = call.attr("func");
    std::string type = type_name(function);
    if (type == "Name") {
        std::string id = py::cast<std::string>(function.attr("id"));
        return builtins->count(id) != 0 || of_itertools->count(id) != 0;
    }
    if (type != "Attribute") return false;
    py::object on = function.attr("value");
    return type_name(on) == "Name" && py::cast<std::string>(on.attr("id")) == "itertools" &&
           of_itertools->count(py::cast<std::string>(function.attr("attr"))) != 0;
}

// Collects what an expression or statement binds and reads, not entering the bodies of
// functions (they run later, not when the body runs). `binds` is false where the names stored
// are another scope's: a comprehension's or lambda's own, a class body's. `held` is true where
// the value is only held (Reads::used).
void collect(py::handle node, Statement& into, Reads& reads, bool binds, int depth,
             bool held = false) {
    // As the source model counts syntax (source_model/nodes.hpp: LevelGuard).
    std::optional<pyutil::RecursionGuard> guard;
    if (depth % 3 == 0) guard.emplace(" while reading statements");
    std::string type = type_name(node);
    if (type == "Name") {
        std::string id = py::cast<std::string>(node.attr("id"));
        if (type_name(node.attr("ctx")) != "Load") {
            if (binds) into.bound.insert(id);
        } else {
            reads.names.insert(id);
            if (!held) reads.used.insert(id);
        }
        return;
    }
    if (is_one_of(type, {"Assign", "AnnAssign"})) {
        py::object targets = type == "Assign" ? node.attr("targets") : py::list();
        if (type == "AnnAssign") {
            targets.attr("append")(node.attr("target"));
            collect(node.attr("annotation"), into, reads, binds, depth + 1);
        }
        for (py::handle target : targets) collect(target, into, reads, binds, depth + 1);
        if (!node.attr("value").is_none())
            collect(node.attr("value"), into, reads, binds, depth + 1, true);
        return;
    }
    if (held && is_one_of(type, {"Tuple", "List", "Set", "Dict"})) {
        // An unpacked item (`[*steps]`, `{**table}`) is read for its items.
        py::object keys = type == "Dict" ? node.attr("keys") : py::list();
        py::object items = node.attr(type == "Dict" ? "values" : "elts");
        for (py::handle key : keys)
            if (!key.is_none()) collect(key, into, reads, binds, depth + 1, true);
        for (size_t i = 0; i < py::len(items); ++i) {
            py::object item = items[py::int_(i)];
            bool unpacked =
                type == "Dict" ? keys[py::int_(i)].is_none() : type_name(item) == "Starred";
            collect(item, into, reads, binds, depth + 1, !unpacked);
        }
        return;
    }
    if (is_one_of(type, {"Attribute", "Subscript"}) && type_name(node.attr("ctx")) != "Load")
        mark_changed(node, into);  // `app.config["X"] = 1`, `del D[k]`, `STATE.count += 1`
    if (type == "Expr" && stores_its_arguments(node.attr("value"))) {
        py::object call = node.attr("value");
        mark_call(call, into);
        collect(call.attr("func"), into, reads, binds, depth + 1);
        for (py::handle arg : call.attr("args"))
            collect(arg, into, reads, binds, depth + 1, type_name(arg) == "Name");
        for (py::handle keyword : call.attr("keywords")) {
            py::object value = keyword.attr("value");
            collect(value, into, reads, binds, depth + 1, type_name(value) == "Name");
        }
        return;
    }
    if (type == "Call") mark_call(node, into);
    if (type == "Call" && held && makes_lazy_iterator(node)) {
        // The iterator that a name keeps (`IDS = map(fmt, count(1))`) only holds the function:
        // an edit of its code reaches the program's iterator in place, which goes on from where
        // it is, where one made anew would hand out its first items again.
        collect(node.attr("func"), into, reads, binds, depth + 1);
        py::list args = node.attr("args");
        for (size_t i = 0; i < py::len(args); ++i) {
            py::object arg = args[py::int_(i)];
            collect(arg, into, reads, binds, depth + 1, i == 0 && type_name(arg) == "Name");
        }
        for (py::handle keyword : node.attr("keywords"))
            collect(keyword.attr("value"), into, reads, binds, depth + 1);
        return;
    }
    if (type == "Call" && sets_signal_handler(node)) {
        collect(node.attr("func"), into, reads, binds, depth + 1);
        py::list args = node.attr("args");
        for (size_t i = 0; i < py::len(args); ++i)
            collect(args[py::int_(i)], into, reads, binds, depth + 1, i == 1);
        for (py::handle keyword : node.attr("keywords")) {
            py::object name = keyword.attr("arg");
            bool handler = !name.is_none() && py::cast<std::string>(name) == "handler";
            collect(keyword.attr("value"), into, reads, binds, depth + 1, handler);
        }
        return;
    }
    if (type == "withitem") mark_changed(node.attr("context_expr"), into);  // `with lock:`
    if (type == "Attribute") {
        std::vector<std::string> chain;
        py::object at = py::reinterpret_borrow<py::object>(node);
        while (type_name(at) == "Attribute") {
            chain.push_back(py::cast<std::string>(at.attr("attr")));
            at = at.attr("value");
        }
        if (type_name(at) == "Name") {
            chain.push_back(py::cast<std::string>(at.attr("id")));
            std::reverse(chain.begin(), chain.end());
            reads.attributes.push_back(std::move(chain));
        }
        collect(at, into, reads, binds, depth + 1);
        return;
    }
    if (type == "Lambda") {
        // Its body runs when it is called, not with the module: what it reads counts, what it
        // would change does not (`lambda t: SEEN.append(t)` leaves `SEEN` to the program).
        collect(node.attr("args"), into, reads, false, depth + 1);
        Statement later;
        collect(node.attr("body"), later, reads, false, depth + 1);
        return;
    }
    if (is_one_of(type, {"ListComp", "SetComp", "DictComp", "GeneratorExp"})) {
        for (py::handle child : child_nodes(node)) collect(child, into, reads, false, depth + 1);
        return;
    }
    if (is_one_of(type, {"FunctionDef", "AsyncFunctionDef"})) {
        if (binds) into.bound.insert(py::cast<std::string>(node.attr("name")));
        for (py::handle d : node.attr("decorator_list")) {
            mark_changed(d, into);  // a decorator is called with the function: `@registry.add`
            collect(d, into, reads, binds, depth + 1);
        }
        collect(node.attr("args"), into, reads, binds, depth + 1);
        if (!node.attr("returns").is_none())
            collect(node.attr("returns"), into, reads, binds, depth + 1);
        return;
    }
    if (type == "ClassDef") {
        if (binds) into.bound.insert(py::cast<std::string>(node.attr("name")));
        for (py::handle d : node.attr("decorator_list")) mark_changed(d, into);
        for (const char* part : {"decorator_list", "bases", "keywords"})
            for (py::handle child : node.attr(part)) collect(child, into, reads, binds, depth + 1);
        for (py::handle stmt : node.attr("body")) collect(stmt, into, reads, false, depth + 1);
        return;
    }
    if (is_one_of(type, {"Import", "ImportFrom"})) {
        std::string from;
        if (type == "ImportFrom") {
            py::object module = node.attr("module");
            from = std::string(py::cast<size_t>(node.attr("level")), '.') +
                   (module.is_none() ? std::string() : py::cast<std::string>(module));
        }
        for (py::handle alias : node.attr("names")) {
            std::string name = py::cast<std::string>(alias.attr("name"));
            if (name == "*") {
                into.star_import = true;
                if (binds && type == "ImportFrom") into.imports_from["*"] = {from, name};
                continue;
            }
            py::object as = alias.attr("asname");
            std::string bound = as.is_none() ? name : py::cast<std::string>(as);
            if (binds) into.bound.insert(bound.substr(0, bound.find('.')));
            if (type == "ImportFrom") reads.imported.emplace_back(from, name);
            if (binds && type == "ImportFrom") into.imports_from[bound] = {from, name};
        }
        return;
    }
    if (is_one_of(type, {"Global", "Nonlocal"}))
        for (py::handle name : node.attr("names")) reads.names.insert(py::cast<std::string>(name));
    for (py::handle child : child_nodes(node)) collect(child, into, reads, binds, depth + 1);
}

std::string lines_text(py::handle lines, long first, long last) {
    std::string text;
    long count = static_cast<long>(py::len(lines));
    for (long i = std::max(0L, first - 1); i < std::min(last, count); ++i)
        text += py::cast<std::string>(lines[py::int_(i)]);
    return text;
}

void merge(Reads& into, const Reads& more) {
    into.names.insert(more.names.begin(), more.names.end());
    into.used.insert(more.used.begin(), more.used.end());
    into.attributes.insert(into.attributes.end(), more.attributes.begin(), more.attributes.end());
    into.imported.insert(into.imported.end(), more.imported.begin(), more.imported.end());
}

Statement read_statement(py::handle lines, py::handle stmt, int depth) {
    Statement s;
    s.node = py::reinterpret_borrow<py::object>(stmt);
    std::string type = type_name(stmt);
    s.definition = is_one_of(type, {"FunctionDef", "AsyncFunctionDef", "ClassDef"});
    s.is_class = type == "ClassDef";
    if (s.is_class) {
        s.bound.insert(py::cast<std::string>(stmt.attr("name")));
        for (py::handle d : stmt.attr("decorator_list")) mark_changed(d, s);
        for (const char* part : {"decorator_list", "bases", "keywords"})
            for (py::handle child : stmt.attr(part)) collect(child, s, s.reads, true, depth + 1);
        s.header_reads = s.reads;
        for (py::handle inner : stmt.attr("body")) {
            s.members.push_back(read_statement(lines, inner, depth + 1));
            merge(s.reads, s.members.back().reads);
            // A name a member binds is the class's own; what a member changes is the module's.
            s.changed.insert(s.members.back().changed.begin(), s.members.back().changed.end());
            s.called.insert(s.members.back().called.begin(), s.members.back().called.end());
            for (const auto& [read, on] : s.members.back().read_by_methods)
                s.read_by_methods[read].insert(on.begin(), on.end());
        }
    } else {
        collect(stmt, s, s.reads, true, depth);
    }
    long first = py::cast<long>(stmt.attr("lineno"));
    py::object decorators = py::getattr(stmt, "decorator_list", py::none());
    if (!decorators.is_none() && py::len(decorators)) {
        first = std::min(first, py::cast<long>(decorators[py::int_(0)].attr("lineno")));
        s.decorated = true;
        s.only_method_builtins = true;
        for (py::handle d : decorators)
            if (type_name(d) != "Name" || (py::cast<std::string>(d.attr("id")) != "staticmethod" &&
                                           py::cast<std::string>(d.attr("id")) != "classmethod"))
                s.only_method_builtins = false;
    }
    s.text = lines_text(lines, first, py::cast<long>(stmt.attr("end_lineno")));
    if (s.definition) {
        // Up to where the first statement of the body starts (a column counts UTF-8 bytes).
        py::object start = stmt.attr("body")[py::int_(0)];
        long line = py::cast<long>(start.attr("lineno"));
        s.header = lines_text(lines, first, line - 1);
        if (line >= 1 && line <= static_cast<long>(py::len(lines)))
            s.header += py::cast<std::string>(lines[py::int_(line - 1)])
                            .substr(0, py::cast<size_t>(start.attr("col_offset")));
    }
    return s;
}

// Whether the syntax `node` reads the plain name `name`.
bool reads_name(py::handle node, const std::string& name) {
    for (py::handle inner : pyutil::import_module("ast").attr("walk")(node))
        if (type_name(inner) == "Name" && py::cast<std::string>(inner.attr("id")) == name)
            return true;
    return false;
}

// What of a function's header runs with the module and reads `name`: the decorators, defaults
// and annotations that read it. The rest (the parameters' names, a default `step=1` added)
// gives the name's value to nothing: `@synchronized(LOCK)` over `def inc():` saved as
// `def inc(step=1):` runs on the same lock as before.
std::string header_syntax(py::handle function, const std::string& name, const py::object& dump) {
    std::vector<py::object> parts;
    for (py::handle d : function.attr("decorator_list"))
        parts.push_back(py::reinterpret_borrow<py::object>(d));
    py::object arguments = function.attr("args");
    for (const char* part : {"defaults", "kw_defaults"})
        for (py::handle value : arguments.attr(part))
            if (!value.is_none()) parts.push_back(py::reinterpret_borrow<py::object>(value));
    std::vector<py::object> args;
    for (const char* part : {"posonlyargs", "args", "kwonlyargs"})
        for (py::handle arg : arguments.attr(part))
            args.push_back(py::reinterpret_borrow<py::object>(arg));
    for (const char* part : {"vararg", "kwarg"})
        if (py::object arg = arguments.attr(part); !arg.is_none()) args.push_back(arg);
    for (const py::object& arg : args)
        if (py::object annotation = arg.attr("annotation"); !annotation.is_none())
            parts.push_back(annotation);
    if (py::object returns = function.attr("returns"); !returns.is_none()) parts.push_back(returns);
    std::string out = type_name(function);
    for (const py::object& part : parts)
        if (reads_name(part, name)) out += " " + py::cast<std::string>(dump(part));
    return out;
}

// The syntax that makes a statement's value: an annotated assignment's value as a plain
// assignment would bind it. Its annotation goes to `__annotations__`, not into the value: `CLIENTS
// = set()` saved as `CLIENTS: set[Writer] = set()` makes the same set.
py::object value_making(py::handle stmt) {
    if (type_name(stmt) != "AnnAssign" || stmt.attr("value").is_none())
        return py::reinterpret_borrow<py::object>(stmt);
    py::list targets;
    targets.append(stmt.attr("target"));
    return pyutil::import_module("ast").attr("Assign")(py::arg("targets") = targets,
                                                       py::arg("value") = stmt.attr("value"));
}

// Whether the annotations of a class's body are only noted in its `__annotations__`: a plain
// class (made by `type` itself), not a dataclass, an attrs class or a named tuple, whose
// machinery makes a field of an annotated name (the metaclasses of typed dictionaries, enums and
// model libraries are not `type`).
bool annotations_only_noted(py::handle cls) {
    if (!PyType_Check(cls.ptr()) || Py_TYPE(cls.ptr()) != &PyType_Type) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (PyType_IsSubtype(type, &PyTuple_Type) || PyType_IsSubtype(type, &PyDict_Type)) return false;
    for (py::handle base : cls.attr("__mro__")) {
        py::object names = base.attr("__dict__");
        if (names.contains("__dataclass_fields__") || names.contains("__attrs_attrs__"))
            return false;
    }
    return true;
}

// What runs, as its syntax says it: the same for texts that differ only in their comments, line
// breaks and spacing, or in the annotation of a variable where it is only noted (`annotated`:
// a module's body, the body of a class whose annotations make no fields); of a function that
// only mentions `name`, what of its header reads it.
std::string syntax_of(const std::vector<RunningPiece>& pieces, const std::string& name,
                      bool annotated) {
    py::object dump = pyutil::import_module("ast").attr("dump");
    std::string out;
    for (const RunningPiece& piece : pieces) {
        if (piece.whole) {
            out += py::cast<std::string>(
                dump(annotated ? value_making(piece.node)
                               : py::reinterpret_borrow<py::object>(piece.node)));
        } else if (is_one_of(type_name(piece.node), {"FunctionDef", "AsyncFunctionDef"})) {
            out += header_syntax(piece.node, name, dump);
        } else {
            out += type_name(piece.node);
            for (const char* part : {"decorator_list", "args", "returns", "bases", "keywords"}) {
                py::object value = py::getattr(piece.node, part, py::none());
                if (value.is_none()) continue;
                out += std::string(" ") + part + "=";
                if (py::isinstance<py::list>(value))
                    for (py::handle item : value) out += py::cast<std::string>(dump(item)) + ",";
                else
                    out += py::cast<std::string>(dump(value));
            }
        }
        out += "\n";
    }
    return out;
}

// The statements of the body at `scope` ("" for the module, "Outer.Inner" for a nested class).
Body read_body(py::handle lines, const std::string& scope) {
    Body body;
    body.lines = py::reinterpret_borrow<py::object>(lines);
    body.scope = scope;
    try {
        py::str text = py::str("").attr("join")(lines);
        // The engine's own reading of a text that the save compiles for the program: what the
        // compiler warns of it (`invalid escape sequence`) is shown once, by that compile.
        py::object statements = code_tools::run_quietly(false, [&] {
                                    return pyutil::import_module("ast").attr("parse")(text);
                                }).attr("body");
        size_t start = 0;
        while (start < scope.size()) {
            size_t dot = scope.find('.', start);
            std::string part = scope.substr(start, dot == std::string::npos ? dot : dot - start);
            py::object inner;
            for (py::handle stmt : statements)
                if (type_name(stmt) == "ClassDef" &&
                    py::cast<std::string>(stmt.attr("name")) == part)
                    inner = stmt.attr("body");  // the last definition of the name is the one bound
            if (!inner) return body;
            statements = inner;
            start = dot == std::string::npos ? scope.size() : dot + 1;
        }
        for (py::handle stmt : statements)
            body.statements.push_back(read_statement(lines, stmt, 0));
    } catch (py::error_already_set& e) {
        // A text the interpreter cannot read (or too deep to walk) keeps nothing.
        if (!e.matches(PyExc_Exception)) throw;
        body.statements.clear();
        return body;
    }
    body.found = true;
    return body;
}

// The bodies read last, most recent first; few, so the lines they keep stay few. A caller holds
// the body it was given while it reads others, which may drop it from these.
std::deque<std::shared_ptr<const Body>>& recent_bodies() {
    static auto* bodies = new std::deque<std::shared_ptr<const Body>>();
    return *bodies;
}

std::shared_ptr<const Body> body_of(py::handle lines, const std::string& scope) {
    auto& bodies = recent_bodies();
    for (const auto& b : bodies)
        if (b->lines.is(lines) && b->scope == scope) return b;
    bodies.push_front(std::make_shared<const Body>(read_body(lines, scope)));
    if (bodies.size() > 8) bodies.pop_back();
    return bodies.front();
}

// The file lines behind a module node's symbol, or null.
py::object file_lines(const BaseObject& node) {
    auto owner = node.module();
    if (!owner) return py::object();
    py::object symbol = owner->symbol();
    if (symbol.is_none()) return py::object();
    py::object span = py::getattr(symbol, "span", py::none());
    if (span.is_none()) return py::object();
    py::object lines = py::getattr(span, "file_lines", py::none());
    return PyList_Check(lines.ptr()) ? lines : py::object();
}

// Whether the syntax `node` (a tree, a list of trees, or None) names `name` anywhere.
bool names_in(py::handle node, const std::string& name) {
    if (node.is_none()) return false;
    if (PyList_Check(node.ptr())) {
        for (py::handle item : node)
            if (names_in(item, name)) return true;
        return false;
    }
    for (py::handle inner : pyutil::import_module("ast").attr("walk")(node))
        if (type_name(inner) == "Name" && py::cast<std::string>(inner.attr("id")) == name)
            return true;
    return false;
}

// A definition of a module body that its decorators alone give the name to (`@register.filter`
// over `def lower`). A definition that a save adds or changes is run by its own update in the
// live module, decorators and all, so they register it with the live value, as a fresh run
// registers it with its one value: the definition makes no fresh value of the name.
bool only_decorates(const Statement& s, const std::string& name) {
    if (!s.definition || !s.decorated || s.binds(name)) return false;
    if (s.is_class)
        return !names_in(s.node.attr("bases"), name) && !names_in(s.node.attr("keywords"), name) &&
               !names_in(s.node.attr("body"), name);
    return !names_in(s.node.attr("args"), name) && !names_in(s.node.attr("returns"), name);
}

// A statement that is only a method call on the name itself (`S.enter(INTERVAL, 1, tick)`,
// `BUS.subscribe(on_event, LEVEL)`): what it did it did to the program's value, which holds it
// (a scheduler its events, a bus its subscribers). A name it reads that a save rebinds does not
// make the value anew while the statement is unchanged: the running `S.run()` would be left
// with no events, and end.
bool only_calls_a_method_of(const Statement& s, const std::string& name) {
    if (type_name(s.node) != "Expr" || !stores_its_arguments(s.node.attr("value"))) return false;
    py::object receiver = s.node.attr("value").attr("func").attr("value");
    return type_name(receiver) == "Name" && py::cast<std::string>(receiver.attr("id")) == name;
}

// Whether a statement binds what a method of the name itself returns (`sub =
// parser.add_subparsers()`, `p = sub.add_parser("run")`), as against a call the name is given
// to (`db = SQLAlchemy(app)`).
bool made_by_method_of(const Statement& s, const std::string& name) {
    if (!is_one_of(type_name(s.node), {"Assign", "AnnAssign"})) return false;
    py::object value = s.node.attr("value");
    if (type_name(value) != "Call" || type_name(value.attr("func")) != "Attribute") return false;
    py::object receiver = value.attr("func").attr("value");
    return type_name(receiver) == "Name" && py::cast<std::string>(receiver.attr("id")) == name;
}

// The innermost statement of `statements` (a body's trees) that holds `line`, entering the
// blocks of compound statements; None where no statement holds it.
py::object statement_at(py::handle statements, long line) {
    for (py::handle statement : statements) {
        if (py::cast<long>(statement.attr("lineno")) > line ||
            py::cast<long>(statement.attr("end_lineno")) < line)
            continue;
        for (const char* block : {"body", "orelse", "finalbody", "handlers", "cases"}) {
            py::object inner = py::getattr(statement, block, py::none());
            if (!PyList_Check(inner.ptr())) continue;
            for (py::handle part : inner) {
                // An `except` clause or a `case` holds statements of its own.
                py::object found = is_one_of(type_name(part), {"ExceptHandler", "match_case"})
                                       ? statement_at(part.attr("body"), line)
                                       : statement_at(py::make_tuple(part), line);
                if (!found.is_none()) return found;
            }
        }
        return py::reinterpret_borrow<py::object>(statement);
    }
    return py::none();
}

// Whether the statement that the module's top level runs at `line` calls a method of `name`
// (`S.run()`, `server.serve_forever()`, `item = Q.get()` in a loop): that call took the live
// value as it began and goes on with it. A value made anew would be the module's but not the
// running call's, and what the program hands the name from then on (the events that `tick`
// enters in `S`, the jobs put in `Q`) would never reach the running call, which would wait for
// ever or end. The header of a compound statement counts for it (`for job in Q.drain():`); the
// statements of its blocks that do not run then do not.
bool running_call_holds(const Body& body, std::optional<long> line, const std::string& name) {
    if (!line || body.statements.empty()) return false;
    py::list trees;
    for (const Statement& s : body.statements) trees.append(s.node);
    py::object running = statement_at(trees, *line);
    if (running.is_none()) return false;
    py::list parts;
    if (!py::hasattr(running, "body"))
        parts.append(running);
    else
        for (const char* header : {"test", "iter", "items", "subject"}) {
            py::object part = py::getattr(running, header, py::none());
            if (PyList_Check(part.ptr()))  // a `with` statement's items
                for (py::handle item : part) parts.append(item);
            else if (!part.is_none())
                parts.append(part);
        }
    for (py::handle part : parts)
        for (py::handle inner : pyutil::import_module("ast").attr("walk")(part)) {
            if (type_name(inner) != "Call") continue;
            py::object function = inner.attr("func");
            if (type_name(function) == "Attribute" && type_name(function.attr("value")) == "Name" &&
                py::cast<std::string>(function.attr("value").attr("id")) == name)
                return true;
        }
    return false;
}

std::vector<const Statement*> mentioning(const Body& body, const std::string& name,
                                         const HoldsBuiltin* holds_builtin = nullptr,
                                         const std::vector<bool>& left_out = {},
                                         const HoldsBuiltin* holds_class = nullptr) {
    std::vector<const Statement*> found;
    for (size_t i = 0; i < body.statements.size(); ++i)
        if ((i >= left_out.size() || !left_out[i]) &&
            body.statements[i].mentions(name, holds_builtin, holds_class))
            found.push_back(&body.statements[i]);
    return found;
}

// The texts of the definitions (`def`, `class`) of `name` in a body, in order.
std::vector<std::string_view> definition_texts(const Body& body, const std::string& name) {
    std::vector<std::string_view> texts;
    for (const Statement& s : body.statements)
        if (s.definition && s.binds(name)) texts.push_back(s.text);
    return texts;
}

// Whether `name` is a definition of the module body that the body deletes again (`def
// _helper(): ...`, `VAL = _helper()`, `del _helper`), so that neither tree holds it and no
// action rebinds it, and whose text differs between the two versions: what reads it then
// runs other code, as in a fresh run.
bool edited_definition_out_of_namespace(const Body& old_body, const Body& new_body,
                                        const std::string& name, py::handle module) {
    PyObject* names = PyModule_GetDict(module.ptr());  // borrowed
    if (!names || pyutil::dict_entry(names, py::str(name))) return false;
    std::vector<std::string_view> after = definition_texts(new_body, name);
    return !after.empty() && after != definition_texts(old_body, name);
}

// The statements of a module body that the sandbox's run left out (a top-level loop that is
// running and those after it, a main block), where its cut falls at `line` of this version.
// What they do was not done again: they are none of a name's statements, and what they read
// makes no value follow a rebound name.
const std::vector<bool>& left_out_by(const Body& body, std::optional<long> line, bool main_tests) {
    auto [at, added] = body.left_out.try_emplace(std::make_pair(line, main_tests));
    if (added && (line || main_tests)) {
        py::list statements;
        for (const Statement& s : body.statements) statements.append(s.node);
        try {
            at->second = left_out_statements(statements, line, main_tests);
        } catch (...) {
            body.left_out.erase(at);
            throw;
        }
    }
    return at->second;
}

// A name of a module's namespace or of a class body in it: (module, class scope or "", name).
using Binding = std::tuple<std::string, std::string, std::string>;

// The name, in a module or class body, whose value holds `node` (or is it).
std::optional<Binding> binding_holding(NodePtr node) {
    if (!node) return std::nullopt;
    ContainerPtr up = node->parent();
    while (up && !up->kind().is_a_symbolic_container()) {
        node = up;  // an entry of a dictionary or sequence changes the value that holds it
        up = node->parent();
    }
    auto owner = node->module();
    if (!up || !owner) return std::nullopt;
    return Binding{owner->fullname(), up->relative_name(), node->name};
}

// The binding an action changes: the name whose value it adds, rebinds, removes or changes in
// place. None for a module update, for a function that only moved (also one outside the
// model), and for an update of a class as a whole (its docstring, a dataclass's generated
// attributes): the class stays the same object and its instances follow it, as they follow its
// members.
std::optional<Binding> changed_binding(const Action& action) {
    if (action.kind().derives_from(function_kind().action("Move")) ||
        dynamic_cast<const ForeignerMove*>(&action))
        return std::nullopt;
    if (action.obj && action.obj->kind().is_a_symbolic_container() &&
        action.obj->kind().has_action("Update") &&
        action.kind().derives_from(action.obj->kind().action("Update")))
        return std::nullopt;
    return binding_holding(action.obj);
}

// For an action on a member of an enum (one added, taken out or given another value), the
// enum's own binding: iterating the enum gives other members (`NAMES = [k.name for k in Kind]`,
// a lexer's table built from its members), though the class stays the same object.
std::optional<Binding> enum_of_member(const Action& action) {
    if (!action.obj) return std::nullopt;
    ContainerPtr cls = action.obj->parent();
    py::object enums = pyutil::loaded_module(pyutil::name<"enum">());
    if (!cls || !enums || !PyType_Check(cls->py_obj.ptr())) return std::nullopt;
    py::object base = py::getattr(enums, pyutil::name<"Enum">(), py::none());
    if (!PyType_Check(base.ptr()) || !action.obj->py_obj ||
        !PyObject_TypeCheck(action.obj->py_obj.ptr(),
                            reinterpret_cast<PyTypeObject*>(cls->py_obj.ptr())) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls->py_obj.ptr()),
                          reinterpret_cast<PyTypeObject*>(base.ptr())))
        return std::nullopt;
    return binding_holding(cls);
}

// Whether an action leaves the binding it changes on the same object: a function given new code
// in place (not one rebound, nor a method made anew for a changed closure), an object whose
// tables follow the saved text's registrations.
bool keeps_the_object(const Action& action) {
    return dynamic_cast<const FunctionUpdate*>(&action) != nullptr ||
           dynamic_cast<const RegistrationsUpdate*>(&action) != nullptr;
}

// A module's entry `name`, read without running code (a module's __getattr__), or null.
py::object module_entry(py::handle module, const std::string& name) {
    PyObject* names = PyModule_GetDict(module.ptr());  // borrowed
    return names ? pyutil::dict_entry(names, py::str(name)) : py::object();
}

// Whether the module `module` gives `name` through a `__getattr__` of its own (PEP 562): its
// namespace does not hold that name.
bool given_by_module_getattr(py::handle module, const std::string& name) {
    if (!module || !PyModule_Check(module.ptr())) return false;
    PyObject* names = PyModule_GetDict(module.ptr());  // borrowed
    return names && !pyutil::dict_entry(names, py::str(name)) &&
           pyutil::dict_entry(names, py::str("__getattr__"));
}

bool given_by_module_getattr(const std::string& module_name, const std::string& name) {
    py::object module = pyutil::dict_entry(PyImport_GetModuleDict(), py::str(module_name));
    return module && given_by_module_getattr(module, name);
}

// What a name that the module `module` (named `module_name`) gives through its `__getattr__`
// reads: that function, and the names of the module that its code reads (`return SEP` for a
// deprecated `DELIM`), so that the value follows an edit of either.
void add_getattr_reads(py::handle module, const std::string& module_name,
                       std::vector<Binding>& into) {
    into.emplace_back(module_name, "", "__getattr__");
    py::object getter =
        module && PyModule_Check(module.ptr()) ? module_entry(module, "__getattr__") : py::object();
    if (!getter || !PyFunction_Check(getter.ptr())) return;
    for (const std::string& name : code_tools::names_read(PyFunction_GET_CODE(getter.ptr())))
        if (name != "__getattr__" && module_entry(module, name))
            into.emplace_back(module_name, "", name);
}

// The module attributes a chain `a.b.NAME` reads, through the live module `owner`, and the
// class attributes it reads on the way (`Config.TIMEOUT`, `settings.Config.TIMEOUT`): a member
// of a class's body, which a reload rebinds in the class's scope.
void add_attribute_reads(const std::vector<std::string>& chain, py::handle owner,
                         std::vector<Binding>& into) {
    py::object at = module_entry(owner, chain[0]);
    for (size_t i = 1; i < chain.size() && at; ++i) {
        if (PyModule_Check(at.ptr())) {
            py::object name = module_entry(at, "__name__");
            if (!name || !PyUnicode_Check(name.ptr())) return;  // not a module of the program's
            into.emplace_back(py::cast<std::string>(name), "", chain[i]);
            // A name that the module's `__getattr__` gives follows an edit of that function.
            if (given_by_module_getattr(at, chain[i]))
                add_getattr_reads(at, py::cast<std::string>(name), into);
            at = module_entry(at, chain[i]);
            continue;
        }
        if (!PyType_Check(at.ptr())) return;
        // The class whose body binds the attribute (`Sub.TIMEOUT` may read `Base`'s), each
        // read from the class's own table: no descriptor or metaclass code runs.
        py::str attribute(chain[i]);
        py::object holder = defining_class(at, attribute);
        if (!holder) holder = at;
        py::object module = own_attribute(holder, py::str("__module__"));
        if (!module || !PyUnicode_Check(module.ptr())) return;
        py::object qualname =
            pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(holder.ptr())));
        into.emplace_back(py::cast<std::string>(module), py::cast<std::string>(qualname), chain[i]);
        at = own_attribute(holder, attribute);
    }
}

// The module a `from ... import` names, resolved against the package of `owner` for a relative
// import; empty when it cannot be.
std::string imported_module(const std::string& from, py::handle owner) {
    if (from.empty() || from[0] != '.') return from;
    py::object package = module_entry(owner, "__package__");
    if (!package || !PyUnicode_Check(package.ptr())) return {};
    try {
        return py::cast<std::string>(
            pyutil::import_module("importlib.util").attr("resolve_name")(from, package));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {};
    }
}

// Whether the name `on` of the live body `body` (a module, or a class whose body reads the
// module's names too) holds a value of exactly one of the built-in kinds whose read-only methods
// (read_only_method) change nothing. A subclass may redefine them.
// The value of a name of a module or class body, or null.
py::object value_named(const Container& body, const std::shared_ptr<BaseObject>& owner,
                       const std::string& on) {
    if (PyModule_Check(body.py_obj.ptr())) return module_entry(body.py_obj, on);
    if (NodePtr child = body.children.find(on)) return child->py_obj;
    if (owner && PyModule_Check(owner->py_obj.ptr())) return module_entry(owner->py_obj, on);
    return py::object();
}

bool holds_a_builtin_value(const Container& body, const std::shared_ptr<BaseObject>& owner,
                           const std::string& on) {
    py::object value = value_named(body, owner, on);
    if (!value) return false;
    PyTypeObject* type = Py_TYPE(value.ptr());
    for (PyTypeObject* builtin : {&PyDict_Type, &PyList_Type, &PyTuple_Type, &PySet_Type,
                                  &PyFrozenSet_Type, &PyUnicode_Type, &PyBytes_Type})
        if (type == builtin) return true;
    py::object collections = pyutil::import_module("collections");
    for (const char* kind : {"Counter", "defaultdict", "OrderedDict", "deque"})
        if (reinterpret_cast<PyObject*>(type) == collections.attr(kind).ptr()) return true;
    return false;
}

// A value kept provisionally: its nodes, its own binding and the bindings its statements read.
struct Provisional {
    NodePtr live, fresh;
    Binding own;
    std::vector<Binding> reads;
    // The bindings its statements only hold (Reads::used): they count once rebound to another
    // object.
    std::vector<Binding> held{};
    bool settled = false;
    // Of a kept definition: its signature's text, and whether `reads` are known. They are read
    // from the syntax tree only once a name that the reload rebinds stands in the signature.
    std::string definition{};
    bool reads_known = true;
    // Of a kept decorated definition: `definition` is its decorator lines, and what its
    // statement reads is held (it counts once bound to another object).
    bool decorated = false;
};

thread_local KeptValues::State* current_keeps = nullptr;
thread_local ReloadPass* current_pass = nullptr;

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Whether the name of one of `bindings` stands in `text` as a whole word: the cheap test before
// a definition's reads are taken from the syntax tree.
bool names_a_binding(std::string_view text, const std::set<Binding>& bindings) {
    for (const Binding& binding : bindings) {
        const std::string& name = std::get<2>(binding);
        for (size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            size_t end = at + name.size();
            if ((at == 0 || !is_name_character(text[at - 1])) &&
                (end == text.size() || !is_name_character(text[end])))
                return true;
        }
    }
    return false;
}

// The index of the last character of the string literal that starts at `at` (a quote), or npos
// when it does not end in `text`.
size_t string_end(std::string_view text, size_t at) {
    const char quote = text[at];
    const size_t width = text.compare(at, 3, std::string(3, quote)) == 0 ? 3 : 1;
    const std::string_view close = text.substr(at, width);
    for (size_t i = at + width; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text.compare(i, width, close) == 0) {
            return i + width - 1;
        }
    }
    return std::string_view::npos;
}

// The signature of a definition's text, `(...) -> ...` of `def name(...) -> ...:`, for the cheap
// test: from the parenthesis after the line that starts with `def` (or `async def`) to the colon
// after its closing one, passing over strings and comments. The whole text when it cannot be
// told.
std::string_view signature_of(std::string_view text) {
    size_t start = 0;
    for (size_t line = 0; line < text.size();) {
        size_t first = text.find_first_not_of(" \t", line);
        if (first != std::string_view::npos &&
            (text.compare(first, 4, "def ") == 0 || text.compare(first, 10, "async def ") == 0)) {
            start = first;
            break;
        }
        size_t next = text.find('\n', line);
        if (next == std::string_view::npos) return text;
        line = next + 1;
    }
    // The parameters on: the definition's own name is not among what it reads.
    start = text.find('(', start);
    if (start == std::string_view::npos) return text;
    int depth = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (c == '#') {
            i = text.find('\n', i);
        } else if (c == '"' || c == '\'') {
            i = string_end(text, i);
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ':' && depth == 0) {
            return text.substr(start, i - start);
        }
        if (i == std::string_view::npos) return text;
    }
    return text;
}

// Whether a signature reads a name as the definition runs: a name outside strings that is not a
// parameter's own (in the parameter list itself, after `(`, `,` or a star) nor a constant
// (None, True, False). A signature of literal defaults (`(x, y=1, seen={})`) reads none.
bool signature_reads_a_name(std::string_view signature) {
    int depth = 0;
    char before = '\0';  // the last character other than a space before the current one
    for (size_t i = 0; i < signature.size(); ++i) {
        char c = signature[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\') continue;
        if (c == '#') {
            i = signature.find('\n', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        if (c == '"' || c == '\'') {
            i = string_end(signature, i);
            if (i == std::string_view::npos) break;
        } else if (c >= '0' && c <= '9') {
            while (i + 1 < signature.size() && is_name_character(signature[i + 1])) ++i;
        } else if (is_name_character(c)) {
            size_t end = i;
            while (end + 1 < signature.size() && is_name_character(signature[end + 1])) ++end;
            std::string_view word = signature.substr(i, end - i + 1);
            bool parameter = depth == 1 && (before == '(' || before == ',' || before == '*');
            if (!parameter && word != "None" && word != "True" && word != "False") return true;
            i = end;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        }
        before = c;
    }
    return false;
}

// What the undecorated definition of the function `live` reads as it runs (its signature's
// defaults and annotations), as bindings; none for a decorated one (but under `staticmethod` or
// `classmethod` alone, which hold the function with its defaults, or where `decorated` asks for
// what its decorators read too), or one that is not the body's only binding of its name.
std::vector<Binding> definition_reads(const Object& live, const Binding& own,
                                      bool decorated = false) {
    std::vector<Binding> reads;
    py::object lines = file_lines(live);
    ContainerPtr parent = live.parent();
    auto owner = live.module();
    if (!lines || !parent || !owner) return reads;
    const auto& [module, where, name] = own;
    const auto held_body = body_of(lines, where);
    const Body& body = *held_body;
    auto statements = mentioning(body, name);
    const Statement* definition = nullptr;
    for (const Statement* statement : statements)
        if (statement->binds(name)) {
            if (definition) return reads;  // bound twice: the text does not say which runs
            definition = statement;
        }
    // A lambda is bound by a statement of another kind (`LIMITED = lambda n=LIMIT: n`): what
    // that statement reads.
    if (!definition || definition->is_class ||
        (definition->decorated && !definition->only_method_builtins && !decorated))
        return reads;
    for (const std::string& read_name : definition->reads.names) {
        if (read_name == name) continue;
        reads.emplace_back(module, where, read_name);
        if (!where.empty()) reads.emplace_back(module, "", read_name);
    }
    if (PyModule_Check(owner->py_obj.ptr())) {
        for (const auto& chain : definition->reads.attributes)
            add_attribute_reads(chain, owner->py_obj, reads);
        for (const auto& [from, imported] : definition->reads.imported)
            if (std::string target = imported_module(from, owner->py_obj); !target.empty())
                reads.emplace_back(std::move(target), "", imported);
    }
    return reads;
}

// The names the code of `function` reads (its own code's and that of the functions and
// comprehensions it makes), as bindings of the module `owner` and of the class body `where`;
// for a name bound to a module, that module's attributes of the same names (`config.LIMIT`).
std::vector<Binding> code_reads(py::handle function, const BaseObject& owner,
                                const std::string& where) {
    py::object own = py::getattr(function, "__code__", py::none());
    if (!PyCode_Check(own.ptr())) return {};
    const std::set<std::string> names = code_tools::names_read(own);
    std::vector<Binding> reads;
    const std::string module = owner.fullname();
    for (const std::string& name : names) {
        reads.emplace_back(module, "", name);
        if (!where.empty()) reads.emplace_back(module, where, name);
        py::object at = module_entry(owner.py_obj, name);
        if (at && PyType_Check(at.ptr())) {
            // A class that the code names (`return Config.MAX`): the members of it that the
            // code's attribute names may read, as a chain of a statement reads them.
            for (const std::string& attribute : names)
                if (attribute != name) add_attribute_reads({name, attribute}, owner.py_obj, reads);
            continue;
        }
        if (!at || !PyModule_Check(at.ptr())) continue;
        py::object other = module_entry(at, "__name__");
        if (!other || !PyUnicode_Check(other.ptr())) continue;
        for (const std::string& attribute : names) {
            reads.emplace_back(py::cast<std::string>(other), "", attribute);
            // A class of that module (`settings.Defaults.TIMEOUT`) and its members.
            py::object member = module_entry(at, attribute);
            if (!member || !PyType_Check(member.ptr())) continue;
            for (const std::string& inner : names)
                if (inner != attribute)
                    add_attribute_reads({name, attribute, inner}, owner.py_obj, reads);
        }
    }
    return reads;
}

// The values that a constructor generated for a class holds to call as it runs: those in its
// closure cells (a dataclass's `default_factory`) and, for one compiled over a namespace of its
// own rather than its module's (an attrs class's `__init__`, over a copy of the module's names
// with its converters, validators and factories added), the entries of that namespace that its
// code reads.
std::vector<py::object> functions_held(py::handle constructor, py::handle module) {
    std::vector<py::object> held;
    if (PyObject* closure = PyFunction_GET_CLOSURE(constructor.ptr()))
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i)
            if (PyObject* content = PyCell_GET(PyTuple_GET_ITEM(closure, i)))
                held.push_back(py::reinterpret_borrow<py::object>(content));
    PyObject* names = PyFunction_GetGlobals(constructor.ptr());  // borrowed
    if (names && PyDict_Check(names) && names != PyModule_GetDict(module.ptr()))
        for (const std::string& name :
             code_tools::names_read(PyFunction_GET_CODE(constructor.ptr())))
            if (py::object entry = pyutil::dict_entry(names, py::str(name)))
                held.push_back(std::move(entry));
    return held;
}

// The functions of the module's own that a call of `value` runs: the function itself, or for a
// class of the module the constructors along its method resolution order that the module's
// code defines (`__new__`, `__init__`, `__post_init__`, attrs's `__attrs_pre_init__` and
// `__attrs_post_init__`), which a call of the class runs, and the module's functions that its
// generated constructors hold to call (`field(converter=to_int)`).
std::vector<py::object> functions_called(py::handle value, py::handle module) {
    auto own = [&](py::handle function) {
        return function && PyFunction_Check(function.ptr()) &&
               PyFunction_GetGlobals(function.ptr()) == PyModule_GetDict(module.ptr());
    };
    if (!value || !PyType_Check(value.ptr())) {
        if (own(value)) return {py::reinterpret_borrow<py::object>(value)};
        return {};
    }
    std::vector<py::object> called;
    PyObject* mro = reinterpret_cast<PyTypeObject*>(value.ptr())->tp_mro;  // borrowed
    if (!mro) return called;
    py::tuple classes = py::reinterpret_borrow<py::tuple>(mro);
    for (py::handle cls : classes)
        for (const char* constructor : {"__new__", "__init__", "__post_init__",
                                        "__attrs_pre_init__", "__attrs_post_init__"}) {
            py::object function = own_attribute(cls, py::str(constructor));
            if (function && Py_IS_TYPE(function.ptr(), &PyStaticMethod_Type))
                function = py::getattr(function, "__func__", py::none());
            if (!function || !PyFunction_Check(function.ptr())) continue;
            for (py::object& held : functions_held(function, module))
                if (own(held)) called.push_back(std::move(held));
            if (own(function)) called.push_back(std::move(function));
        }
    return called;
}

// The names read by the module's own functions that the function `owner` binds under `name`
// calls, and by those they call in turn (`SETTINGS = load()`, with `load` calling `_hosts`):
// `load` is the same object after a save that edits `_hosts` only, and a fresh run computes
// the value with the new `_hosts`. The function's own reads are the statement's already. A
// class of the module stands for its constructors (`SETTINGS = Settings()`, whose `__init__`
// reads `DEBUG`): the class is updated in place, and a fresh run makes the instance with the
// new `DEBUG`.
void add_helper_reads(py::handle module, const BaseObject& owner, const std::string& where,
                      const std::string& name, std::vector<Binding>& into) {
    std::set<std::string> seen{name};
    std::vector<std::string> pending{name};
    while (!pending.empty()) {
        py::object value = module_entry(module, pending.back());
        pending.pop_back();
        for (const py::object& function : functions_called(value, module)) {
            // A function that the call reaches under a name of the module (a converter that
            // the class's generated constructor holds) changes the value when a save edits it.
            py::object called_name = py::getattr(function, "__name__", py::none());
            if (PyUnicode_Check(called_name.ptr())) {
                std::string called = py::cast<std::string>(called_name);
                if (py::object bound = module_entry(module, called);
                    bound && bound.is(function) && seen.insert(called).second) {
                    into.emplace_back(owner.fullname(), "", called);
                    pending.push_back(std::move(called));
                }
            }
            for (Binding& read : code_reads(function, owner, where)) {
                const std::string& read_name = std::get<2>(read);
                if (std::get<0>(read) == owner.fullname() && std::get<1>(read).empty() &&
                    seen.insert(read_name).second)
                    pending.push_back(read_name);
                into.push_back(std::move(read));
            }
        }
    }
}

// Where the function that the module `owner` binds under `name` is defined, when that is
// another module's namespace (`from lib import build`): a name of this module that holds it
// stays bound to the same object when a save gives it new code there, so its reads are those
// of the module that defines it.
std::optional<Binding> imported_function(py::handle owner, const std::string& name,
                                         const std::string& module) {
    py::object value = module_entry(owner, name);
    if (!value || !PyFunction_Check(value.ptr())) return std::nullopt;
    py::object home = pyutil::dict_entry(PyFunction_GetGlobals(value.ptr()), py::str("__name__"));
    py::object own = py::getattr(value, "__name__", py::none());
    if (!home || !PyUnicode_Check(home.ptr()) || !PyUnicode_Check(own.ptr())) return std::nullopt;
    std::string defined_in = py::cast<std::string>(home), function = py::cast<std::string>(own);
    if (defined_in == module) return std::nullopt;
    return Binding{std::move(defined_in), "", std::move(function)};
}

// The binding of another module that `name` takes in a `from mod import NAME` statement of the
// module body `body` (of the live module `owner`), when one statement binds it so.
// A name that no statement binds but one `from mod import *` is mod's of that name, when mod
// holds the very object the module does.
std::optional<Binding> imported_from(const Body& body, const std::string& name, py::handle owner) {
    const Statement* binder = nullptr;
    const Statement* star = nullptr;
    for (const Statement& statement : body.statements) {
        if (statement.star_import) {
            if (star) return std::nullopt;  // two of them: the text does not say which holds
            star = &statement;
        }
        if (!statement.binds(name)) continue;
        if (binder) return std::nullopt;  // bound twice: the text does not say which holds
        binder = &statement;
    }
    if (!binder && star) {
        auto found = star->imports_from.find("*");
        if (found == star->imports_from.end()) return std::nullopt;
        std::string target = imported_module(found->second.first, owner);
        py::object held = module_entry(owner, name);
        py::object modules = pyutil::import_module("sys").attr("modules");
        py::object source =
            target.empty() ? py::object() : pyutil::dict_entry(modules, py::str(target));
        if (!held || !source || !PyModule_Check(source.ptr())) return std::nullopt;
        py::object there = module_entry(source, name);
        if (!there || !there.is(held)) return std::nullopt;
        return Binding{std::move(target), "", name};
    }
    if (!binder) return std::nullopt;
    auto found = binder->imports_from.find(name);
    if (found == binder->imports_from.end()) return std::nullopt;
    std::string target = imported_module(found->second.first, owner);
    if (target.empty()) return std::nullopt;
    return Binding{std::move(target), "", found->second.second};
}

}  // namespace

struct KeptValues::State {
    std::vector<Provisional> kept;
    std::unordered_set<const BaseObject*> reevaluating;
    WaitedValues waited;  // what the program's pending tasks wait in, while the world stands
};

KeptValues::KeptValues() : state_(std::make_unique<State>()), outer_(current_keeps) {
    current_keeps = state_.get();
}

KeptValues::~KeptValues() {
    current_keeps = outer_;
}

bool KeptValues::settle(Actions& actions) {
    if (state_->kept.empty()) return false;
    std::set<Binding> rebound, replaced;  // replaced: bound to another object
    auto note = [&](const ActionPtr& action) {
        if (!action) return;
        if (auto binding = changed_binding(*action)) {
            if (!keeps_the_object(*action)) replaced.insert(*binding);
            rebound.insert(std::move(*binding));
            if (auto of_enum = enum_of_member(*action)) rebound.insert(std::move(*of_enum));
        }
    };
    for (const ActionPtr& action : actions) note(action);
    if (current_pass)
        for (py::handle item : current_pass->actions) note(as_action(item));
    bool appended = false;
    for (bool changed = true; changed;) {
        changed = false;
        // By position: a re-evaluation may keep more values provisionally.
        for (size_t i = 0; i < state_->kept.size(); ++i) {
            Provisional& value = state_->kept[i];
            if (value.settled) continue;
            if (!value.reads_known) {
                if (!names_a_binding(value.definition, rebound)) continue;
                auto& into = value.decorated ? value.held : value.reads;
                into = definition_reads(*as_object(value.live), value.own, value.decorated);
                value.reads_known = true;
            }
            if (std::none_of(value.reads.begin(), value.reads.end(),
                             [&](const Binding& b) { return rebound.count(b) != 0; }) &&
                std::none_of(value.held.begin(), value.held.end(),
                             [&](const Binding& b) { return replaced.count(b) != 0; }))
                continue;
            value.settled = true;
            NodePtr live = value.live, fresh = value.fresh;
            Binding own = value.own;
            state_->reevaluating.insert(live.get());
            Actions more = as_object(live)->compare(fresh);
            changed = true;
            if (more.empty()) continue;
            // A decorated definition held with its function's update in place is made anew
            // instead, with the same code.
            if (value.decorated)
                std::erase_if(actions, [&](const ActionPtr& action) {
                    return action->obj == live &&
                           dynamic_cast<const FunctionUpdate*>(action.get()) != nullptr;
                });
            replaced.insert(own);
            rebound.insert(std::move(own));
            for (const ActionPtr& action : more) note(action);
            actions.insert(actions.end(), more.begin(), more.end());
            appended = true;
        }
    }
    return appended;
}

ReloadPass::ReloadPass(py::handle list)
    : actions(py::reinterpret_borrow<py::object>(list)), outer_(current_pass) {
    current_pass = this;
}

ReloadPass::~ReloadPass() {
    current_pass = outer_;
}

bool source_keeps_value(const Object& live, const Object& fresh, bool decorators_count,
                        bool held_in_place) {
    KeptValues::State* scope = current_keeps;
    if (scope && scope->reevaluating.count(&live)) return false;
    ContainerPtr live_parent = live.parent(), fresh_parent = fresh.parent();
    if (!live_parent || !fresh_parent || !live_parent->kind().is_a_symbolic_container() ||
        !fresh_parent->kind().is_a_symbolic_container())
        return false;
    if (!PyUnicode_Check(live.key.ptr())) return false;
    py::object old_lines = file_lines(live), new_lines = file_lines(fresh);
    if (!old_lines || !new_lines) return false;
    std::string where = live_parent->relative_name();
    SandboxModule::Cut cut;
    if (auto sandbox = std::dynamic_pointer_cast<SandboxModule>(fresh.module());
        sandbox && where.empty())
        cut = sandbox->cut();
    // Held: reading the second body may drop the first from the recent ones.
    const auto held_old = body_of(old_lines, where), held_new = body_of(new_lines, where);
    const Body &old_body = *held_old, &new_body = *held_new;
    if (!old_body.found || !new_body.found) return false;

    const std::string& name = live.name;
    // What the read-only methods of both versions were called on is the live value: the one
    // they ran on, and the one kept.
    auto owner = live.module();
    HoldsBuiltin holds_builtin = [&](const std::string& on) {
        return holds_a_builtin_value(*live_parent, owner, on);
    };
    // Making an instance of a class bound by a call (a named tuple's, `make_dataclass`'s) is
    // no change of it: it keeps the class that the instances the program holds are of.
    HoldsBuiltin holds_class = [&](const std::string& on) {
        py::object value = value_named(*live_parent, owner, on);
        return value && PyType_Check(value.ptr());
    };
    auto before = mentioning(old_body, name, &holds_builtin,
                             left_out_by(old_body, cut.live_line, cut.main_tests), &holds_class);
    auto after = mentioning(new_body, name, &holds_builtin,
                            left_out_by(new_body, cut.line, cut.main_tests), &holds_class);
    if (where.empty() && !decorators_count)
        for (auto* statements : {&before, &after})
            std::erase_if(*statements,
                          [&](const Statement* s) { return only_decorates(*s, name); });
    if (after.empty()) return false;
    // A built-in container's methods return at once: the running call holds no such value.
    if (where.empty() && running_call_holds(old_body, cut.live_line, name) && !holds_builtin(name))
        return true;
    // So does one that a task's coroutine is suspended in (`item = await Q.get()`).
    if (!holds_builtin(name)) {
        WaitedValues unscoped;
        if ((scope ? scope->waited : unscoped).hold(live.py_obj)) return true;
    }
    // So does an event loop that runs: nothing would run one made anew (running_values.hpp).
    if (runs_an_event_loop(live.py_obj)) return true;
    if (before.size() != after.size()) return false;
    bool annotated = where.empty() || annotations_only_noted(live_parent->py_obj);
    std::vector<const Reads*> reads;
    for (size_t i = 0; i < after.size(); ++i) {
        std::string old_text, new_text;
        std::vector<const Reads*> old_reads;
        std::vector<RunningPiece> old_pieces, new_pieces;
        size_t read_before = reads.size();
        before[i]->running_part(name, holds_builtin, old_text, old_reads, old_pieces);
        after[i]->running_part(name, holds_builtin, new_text, reads, new_pieces);
        // A comment or a line break changes the text, not what runs.
        if (old_text != new_text &&
            syntax_of(old_pieces, name, annotated) != syntax_of(new_pieces, name, annotated))
            return false;
        if (only_calls_a_method_of(*after[i], name)) reads.resize(read_before);
    }
    if (where.empty() && PyModule_Check(owner->py_obj.ptr()))
        for (const Reads* read : reads)
            for (const std::string& read_name : read->used)
                if (read_name != name && edited_definition_out_of_namespace(
                                             old_body, new_body, read_name, owner->py_obj))
                    return false;
    // Its statement is the same: a thread or greenlet that the program runs code in goes on,
    // whatever the names the statement reads became (running_values.hpp).
    if (runs_program_code(live.py_obj)) return true;
    if (!scope) return true;

    std::string module = owner->fullname();
    Provisional kept{live.handle(), fresh.handle(), Binding{module, where, name}, {}};
    bool has_namespace = PyModule_Check(owner->py_obj.ptr());
    // A value that the program's framework holds was given the function itself: the function's
    // new code reaches it in place, and only a name bound to another object changes it.
    std::vector<Binding>& used_reads = held_in_place ? kept.held : kept.reads;
    for (const Reads* read : reads) {
        for (const std::string& read_name : read->names) {
            if (read_name == name) continue;
            auto& into = read->used.count(read_name) ? used_reads : kept.held;
            into.emplace_back(module, where, read_name);
            if (!where.empty()) into.emplace_back(module, "", read_name);
            if (!has_namespace) continue;
            if (read->used.count(read_name))
                add_helper_reads(owner->py_obj, *owner, where, read_name, used_reads);
            if (auto origin = imported_function(owner->py_obj, read_name, module))
                into.push_back(std::move(*origin));
            // A name taken by `from mod import NAME` is mod's NAME too: a save of mod that
            // changes its list or dictionary in place rebinds nothing here. Of the module's own
            // statements only: reading its body here could drop the class body `reads` is of.
            if (where.empty())
                if (auto origin = imported_from(new_body, read_name, owner->py_obj))
                    into.push_back(std::move(*origin));
        }
        if (!has_namespace) continue;
        for (const auto& chain : read->attributes)
            add_attribute_reads(chain, owner->py_obj, used_reads);
        for (const auto& [from, imported] : read->imported) {
            std::string target = imported_module(from, owner->py_obj);
            if (target.empty()) continue;
            // A name that the module gives through its `__getattr__` is what that function
            // returns: an edit of the function, or of a name it reads, changes it.
            if (given_by_module_getattr(target, imported))
                add_getattr_reads(pyutil::dict_entry(PyImport_GetModuleDict(), py::str(target)),
                                  target, kept.reads);
            kept.reads.emplace_back(std::move(target), "", imported);
        }
    }
    // What one of its methods made, bound to another name, and the value keeps as a part
    // (`sub = parser.add_subparsers()`): a save that makes the part anew makes it anew too.
    for (const Statement* statement : after)
        if (made_by_method_of(*statement, name))
            for (const std::string& part : statement->bound)
                if (part != name)
                    if (py::object held = value_named(*live_parent, owner, part);
                        held && holds_as_part(live.py_obj, held))
                        kept.held.emplace_back(module, where, part);
    scope->kept.push_back(std::move(kept));
    return true;
}

bool statements_bind(const Object& live) {
    ContainerPtr parent = live.parent();
    py::object lines = file_lines(live);
    if (!parent || !lines || !PyUnicode_Check(live.key.ptr())) return true;
    const auto held_body = body_of(lines, parent->relative_name());
    const Body& body = *held_body;
    if (!body.found) return true;
    for (const Statement& s : body.statements)
        if (s.binds(live.name) || s.star_import) return true;
    return false;
}

namespace {

// The binding under which `live` is held in the comparison scope on this thread: none outside a
// scope, while it is being compared again, or where it is no named entry of a module or class
// body.
std::optional<Binding> holdable(const Object& live) {
    KeptValues::State* scope = current_keeps;
    if (!scope || scope->reevaluating.count(&live)) return std::nullopt;
    ContainerPtr parent = live.parent();
    auto owner = live.module();
    if (!parent || !owner || !parent->kind().is_a_symbolic_container() ||
        !PyUnicode_Check(live.key.ptr()) || !PyModule_Check(owner->py_obj.ptr()))
        return std::nullopt;
    return Binding{owner->fullname(), parent->relative_name(), live.name};
}

}  // namespace

void keep_definition(const Object& live, const Object& fresh, std::string_view definition) {
    // Literal defaults follow no name: such a definition is not kept, and the settling then
    // has nothing to look at for it.
    std::string_view signature = signature_of(definition);
    if (!signature_reads_a_name(signature)) return;
    std::optional<Binding> own = holdable(live);
    if (!own) return;
    Provisional kept{live.handle(), fresh.handle(), std::move(*own), {}};
    kept.definition = std::string(signature);
    kept.reads_known = false;
    current_keeps->kept.push_back(std::move(kept));
}

void keep_decorated_definition(const Object& live, const Object& fresh,
                               std::string_view decorators) {
    if (decorators.empty()) return;
    std::optional<Binding> own = holdable(live);
    if (!own) return;
    Provisional kept{live.handle(), fresh.handle(), std::move(*own), {}};
    kept.definition = std::string(decorators);
    kept.reads_known = false;
    kept.decorated = true;
    current_keeps->kept.push_back(std::move(kept));
}

void keep_results(const Object& live, const Object& fresh, py::handle function) {
    std::optional<Binding> own = holdable(live);
    if (!own) return;
    std::vector<Binding> reads = code_reads(function, *live.module(), std::get<1>(*own));
    current_keeps->kept.push_back(
        Provisional{live.handle(), fresh.handle(), std::move(*own), std::move(reads)});
}

bool keep_alias(const Object& live, const Object& fresh, const Object& target) {
    std::optional<Binding> of_target = holdable(target);
    std::optional<Binding> own = binding_holding(live.handle());
    if (!of_target || !own || current_keeps->reevaluating.count(&live)) return false;
    current_keeps->kept.push_back(
        Provisional{live.handle(), fresh.handle(), std::move(*own), {std::move(*of_target)}});
    return true;
}

bool is_reevaluated(const Object& live) {
    return current_keeps && current_keeps->reevaluating.count(&live) != 0;
}

namespace {

// Whether the chain `a.b.NAME`, read through the live module `module`, ends at `value`: through
// modules' attributes and classes' members (`lib.Maker.make`, `Maker.make` after `from lib import
// Maker`), a member as its class's table holds it (a staticmethod or classmethod object).
bool chain_reaches(py::handle module, const std::vector<std::string>& chain, py::handle value) {
    py::object at = module_entry(module, chain[0]);
    for (size_t k = 1; k < chain.size() && at; ++k) {
        if (PyModule_Check(at.ptr())) {
            at = module_entry(at, chain[k]);
        } else if (PyType_Check(at.ptr())) {
            py::str member(chain[k]);
            py::object holder = defining_class(at, member);
            at = holder ? own_attribute(holder, member) : py::object();
        } else {
            return false;
        }
        if (at && at.is(value)) return true;
    }
    return false;
}

}  // namespace

bool module_body_reads(py::handle table, py::handle value) {
    py::object span = py::getattr(table, "span", py::none());
    py::object lines = span.is_none() ? py::none() : py::getattr(span, "file_lines", py::none());
    py::object name = py::getattr(table, "full_name", py::none());
    if (!PyList_Check(lines.ptr()) || !PyUnicode_Check(name.ptr())) return false;
    py::object module = pyutil::dict_entry(PyImport_GetModuleDict(), name);
    if (!module || !PyModule_Check(module.ptr())) return false;
    const auto held_body = body_of(lines, "");
    const Body& body = *held_body;
    if (!body.found) return false;
    const std::vector<bool>& left_out = left_out_by(body, std::nullopt, true);
    // A top level that runs on past its main block (a loop, a script's steps, a held call) would
    // run its statements before that point again, with what they print and save.
    py::object frame = live_module_frame(resolved_path_of(table.attr("path")));
    if (!frame.is_none() && left_out_by(body, frame_line(frame), true) != left_out) return false;
    for (size_t i = 0; i < body.statements.size(); ++i) {
        const Statement& statement = body.statements[i];
        // Only a value that a name keeps follows; a definition's decorators and defaults are
        // its own text's (function.hpp).
        if ((i < left_out.size() && left_out[i]) || statement.definition || statement.bound.empty())
            continue;
        for (const std::string& read : statement.reads.used) {
            py::object at = module_entry(module, read);
            if (at && at.is(value)) return true;
        }
        for (const auto& chain : statement.reads.attributes)
            if (chain_reaches(module, chain, value)) return true;
    }
    return false;
}

}  // namespace tolcore::objects
