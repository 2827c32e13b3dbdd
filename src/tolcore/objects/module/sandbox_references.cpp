#include "tolcore/objects/module/sandbox_references.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/partials.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/module/run_finalizers.hpp"
#include "tolcore/objects/module/sandbox.hpp"
#include "tolcore/objects/module/sandbox_library_items.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

using pyutil::items_of;
using pyutil::values_of;

// The containers a registry is made of, of their exact types, and the two mappings of the
// standard library that registries are made of as often (`defaultdict(list)` of listeners, an
// `OrderedDict`), written through their own item protocol: another subclass (a list type of
// the program's) keeps its own state beside the data.
bool is_library_mapping(py::handle value) {
    if (PyDict_CheckExact(value.ptr()) || !PyDict_Check(value.ptr())) return false;
    py::object collections = pyutil::import_module("collections");
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    return type.is(collections.attr("defaultdict")) || type.is(collections.attr("OrderedDict"));
}

// A registry keyed weakly by classes (`weakref.WeakKeyDictionary`, exactly), whose keys its own
// protocol holds. Its type's name is read first: the sweep asks of every value it meets (the
// millions of entries of a cache), and most are no such registry.
bool is_weak_key_mapping(py::handle value) {
    if (std::string_view(Py_TYPE(value.ptr())->tp_name) != "WeakKeyDictionary") return false;
    if (PyDict_Check(value.ptr()) || PyList_Check(value.ptr()) || PyAnySet_Check(value.ptr()))
        return false;
    py::object weakref = pyutil::loaded_module("weakref");
    return weakref && py::type::handle_of(value).is(weakref.attr("WeakKeyDictionary"));
}

// A `collections.deque`, exactly (a queue of work items, a bounded history), written through
// its own item protocol. Its type's name is read first: most values are no deque.
bool is_deque(py::handle value) {
    if (std::string_view(Py_TYPE(value.ptr())->tp_name) != "collections.deque") return false;
    py::object collections = pyutil::loaded_module("collections");
    return collections && py::type::handle_of(value).is(collections.attr("deque"));
}

bool is_container(py::handle value) {
    return PyDict_CheckExact(value.ptr()) || PyList_CheckExact(value.ptr()) ||
           Py_IS_TYPE(value.ptr(), &PySet_Type) || is_library_mapping(value) ||
           is_weak_key_mapping(value) || is_deque(value);
}

// Whether the class `inner` was made by the body of the class `outer`.
bool nested_in(py::handle inner, py::handle outer) {
    py::object inner_name =
        pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(inner.ptr())));
    py::object outer_name =
        pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(outer.ptr())));
    std::string in = py::cast<std::string>(inner_name), out = py::cast<std::string>(outer_name);
    return in.size() > out.size() + 1 && in.compare(0, out.size(), out) == 0 &&
           in[out.size()] == '.' && in.find('.', out.size() + 1) == std::string::npos;
}

// Whether a name of a class body is one of the class machinery's own (`__module__`, an enum's
// `_member_map_`): each run's class makes its own, which no program takes for the other's.
bool machinery_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return true;
    Py_ssize_t size = PyUnicode_GET_LENGTH(name.ptr());
    return size > 2 && PyUnicode_READ_CHAR(name.ptr(), 0) == '_' &&
           PyUnicode_READ_CHAR(name.ptr(), size - 1) == '_';
}

// The sandbox's values that did not become the live ones, each with the live value of its name:
// its definitions, and the objects its run made that no other run could share (an `object()`
// sentinel, a list, set or dictionary, an instance of one of the module's classes).
class Successors {
public:
    Successors(py::handle live_names, py::handle sandbox_names, py::handle module_name)
        : sandbox_names_(sandbox_names), module_name_(module_name) {
        // The run's values that the update bound in the live module itself (a variable that the
        // save computed anew): they are the program's now, and stand for nothing older. An enum
        // member is not: it becomes the live enum's member (enum_members). No value is one while
        // the enumeration library is not loaded.
        py::object enums = pyutil::loaded_module("enum");
        py::object member_type = enums ? py::object(enums.attr("Enum")) : py::object();
        for (auto item : items_of(sandbox_names)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::object live = pyutil::dict_entry(live_names, pair[0]);
            if (!live || !live.is(pair[1])) continue;
            if (member_type && PyObject_TypeCheck(pair[1].ptr(), reinterpret_cast<PyTypeObject*>(
                                                                     member_type.ptr())))
                continue;
            adopted_.insert(pair[1].ptr());
        }
        for (auto item : items_of(sandbox_names)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::handle made = pair[1];
            // A member is its enum's member of the same name, whatever a name holds now.
            if (members_.count(made.ptr()) ||
                !(made_by(made, sandbox_names, module_name) || library_object(made)))
                continue;
            py::object live = pyutil::dict_entry(live_names, pair[0]);
            if (!live || live.is(made) || !alike(live, made)) continue;
            map_.emplace(made.ptr(), live);
            keep_.push_back(py::reinterpret_borrow<py::object>(made));
            if (!PyType_Check(made.ptr())) continue;
            live_classes_.insert(live.ptr());
            enum_members(made, live);
            class_values(made, live);
        }
        note_live_values();
    }
    // One class standing for a live one: the scratch class a member's class statement made over
    // the live module's namespace.
    struct ScratchClass {
        py::handle scratch, live, module_names;
    };
    explicit Successors(const ScratchClass& made)
        : sandbox_names_(py::none()), module_name_(py::none()) {
        map_.emplace(made.scratch.ptr(), py::reinterpret_borrow<py::object>(made.live));
        keep_.push_back(py::reinterpret_borrow<py::object>(made.scratch));
        live_classes_.insert(made.live.ptr());
        scratch_functions(made.scratch, made.live, made.module_names);
        note_live_values();
    }
    bool empty() const { return map_.empty(); }
    // The run's classes that live classes stand for.
    std::vector<py::object> run_classes() const {
        std::vector<py::object> classes;
        for (const auto& [made, live] : map_)
            if (PyType_Check(made) && PyType_Check(live.ptr()) && live.ptr() != made)
                classes.push_back(py::reinterpret_borrow<py::object>(made));
        return classes;
    }
    // Whether `type` is a live class that one of the run's classes stands for.
    bool is_live_class(py::handle type) const { return live_classes_.count(type.ptr()) != 0; }
    // Whether `value` is one of the run's values that the update bound in the live module.
    bool is_adopted(py::handle value) const { return adopted_.count(value.ptr()) != 0; }
    // Whether `value` is a member of one of the run's enums: a value that a program holds many
    // times over (a table of transitions), never a registration to be kept once.
    bool is_member(py::handle value) const { return members_.count(value.ptr()) != 0; }
    // Whether `value` is a live definition that one of the run's stands for (a function or a
    // class, or a method of one): what a registration of the first run left, never a value
    // that the program made since.
    bool is_live_definition(py::handle value) const {
        py::handle definition =
            PyMethod_Check(value.ptr()) ? PyMethod_GET_FUNCTION(value.ptr()) : value;
        if (!PyFunction_Check(definition.ptr()) && !PyType_Check(definition.ptr())) return false;
        return live_values_.count(definition.ptr()) != 0;
    }
    // The live value for `value`, or null. A method bound to one of the run's values (`G.hello`
    // of an instance `G` the live module keeps) is the live value's method of the same name.
    py::object of(py::handle value) const {
        if (PyMethod_Check(value.ptr())) return live_method(value);
        auto found = map_.find(value.ptr());
        return found == map_.end() ? py::object() : found->second;
    }

private:
    void note_live_values() {
        for (const auto& [made, live] : map_) live_values_.insert(live.ptr());
    }

    py::object live_method(py::handle method) const {
        py::object live_self = of(PyMethod_GET_SELF(method.ptr()));
        if (!live_self) return py::object();
        py::object name =
            user_attribute(PyMethod_GET_FUNCTION(method.ptr()), pyutil::name<"__name__">());
        if (!name) return py::object();
        // The function as the live class's own table holds it, found without running code.
        py::handle cls = PyType_Check(live_self.ptr()) ? live_self : py::type::handle_of(live_self);
        for (py::handle base : cls.attr(pyutil::name<"__mro__">())) {
            py::object entry = own_attribute(base, name);
            if (!entry) continue;
            if (Py_IS_TYPE(entry.ptr(), &PyClassMethod_Type) ||
                Py_IS_TYPE(entry.ptr(), &PyStaticMethod_Type))
                entry = entry.attr("__func__");
            if (!PyFunction_Check(entry.ptr())) return py::object();
            return pyutil::require_new(PyMethod_New(entry.ptr(), live_self.ptr()));
        }
        return py::object();
    }

    // The members of the run's enum `made` (and of the enums nested in it), each with the live
    // enum's member of the same name, as the live class's tables hold them after the update:
    // a member cannot be made a member of another class, and a fresh run's table of transitions
    // holds the module's own members.
    void enum_members(py::handle made, py::handle live) {
        pyutil::RecursionGuard guard(" while the run's enums are matched");
        py::object made_map = own_attribute(made, pyutil::name<"_member_map_">());
        py::object live_map = own_attribute(live, pyutil::name<"_member_map_">());
        if (made_map && live_map && PyDict_CheckExact(made_map.ptr()) &&
            PyDict_CheckExact(live_map.ptr()) &&
            PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(made.ptr()), enum_type()))
            for (auto item : items_of(made_map)) {
                py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                py::object member = pyutil::dict_entry(live_map, pair[0]);
                // The run's member may be of the live class already: the update that wrote it
                // into a live container gave it the live class.
                if (!member ||
                    !Py_IS_TYPE(member.ptr(), reinterpret_cast<PyTypeObject*>(live.ptr())))
                    continue;
                if (!members_.insert(pair[1].ptr()).second) continue;  // an alias
                map_.insert_or_assign(pair[1].ptr(), member);
                keep_.push_back(pair[1]);
            }
        py::object names = attribute_mapping(made);
        if (!names) return;
        for (auto item : items_of(names)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (!PyType_Check(pair[1].ptr()) || !nested_in(pair[1], made)) continue;
            py::object inner = own_attribute(live, pair[0]);
            if (inner && PyType_Check(inner.ptr()) && !inner.is(pair[1]))
                enum_members(pair[1], inner);
        }
    }

    // The values the body of the run's class `made` (and of the classes nested in it) left as
    // its attributes that no other run could share (`_UNSET = object()`, a list, an instance of
    // one of the module's classes, a method), each with the live class's attribute of the same
    // name: `{"x": Field._UNSET}` computed anew holds the program's sentinel, as a fresh run's.
    void class_values(py::handle made, py::handle live) {
        pyutil::RecursionGuard guard(" while the run's classes are matched");
        py::object names = attribute_mapping(made);
        if (!names || !PyDict_Check(names.ptr())) return;
        for (auto item : items_of(names)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::handle value = pair[1];
            if (machinery_name(pair[0]) || members_.count(value.ptr())) continue;
            py::object own = own_attribute(live, pair[0]);
            if (!own || own.is(value)) continue;
            if (PyType_Check(value.ptr())) {
                if (PyType_Check(own.ptr()) && nested_in(value, made)) class_values(value, own);
                continue;
            }
            // A class attribute that copies a module variable (`class Holder: Q = Q`) whose new
            // value the live module took holds that value, not the live class's older one.
            if (map_.count(value.ptr()) || adopted_.count(value.ptr()) ||
                !made_by(value, sandbox_names_, module_name_) || !alike(own, value))
                continue;
            map_.emplace(value.ptr(), own);
            keep_.push_back(py::reinterpret_borrow<py::object>(value));
        }
    }

    // The functions that the scratch class's statement made, each with the live class's function
    // of the same name: a decorator of a method registered the scratch one where the program
    // keeps the live one (`ROUTES["/a"] = fn` by `@route("/a")`), which is the one a save edits.
    // A member that the live class lacks (the one being made) stays the scratch class's: it
    // becomes the live member.
    void scratch_functions(py::handle scratch, py::handle live, py::handle module_names) {
        py::object names = attribute_mapping(scratch);
        if (!names || !PyDict_Check(names.ptr())) return;
        // The type's own name, which no metaclass answers for.
        py::object qualname =
            pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(scratch.ptr())));
        const Body body{qualname.cast<std::string>() + ".", module_names};
        for (auto item : items_of(names)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (machinery_name(pair[0])) continue;
            py::object made = body_function(pair[1]);
            py::object own = body_function(own_attribute(live, pair[0]));
            if (made && own) pair_functions(made, own, body, kWrapperDepth);
        }
    }

    // What tells the functions that a class statement made: their code's qualified name lies
    // under the class's, and they run on the module's globals.
    struct Body {
        std::string prefix;
        py::handle module_names;
    };

    // A decorator's wrapper holds the method it wraps in its closure, and the decorator may
    // have registered that one (`ROUTES[path] = fn`, then `return wrapper`): the functions of
    // the two closures pair up where the wrappers are made by the same code.
    static constexpr int kWrapperDepth = 3;
    void pair_functions(py::handle made, py::handle own, const Body& body, int depth) {
        if (own.is(made) || map_.count(made.ptr()) || !made_by_body(made, body, depth)) return;
        map_.emplace(made.ptr(), py::reinterpret_borrow<py::object>(own));
        keep_.push_back(py::reinterpret_borrow<py::object>(made));
        PyObject* made_cells = PyFunction_GetClosure(made.ptr());  // borrowed
        PyObject* own_cells = PyFunction_GetClosure(own.ptr());
        if (depth == 0 || !made_cells || !own_cells ||
            PyTuple_GET_SIZE(made_cells) != PyTuple_GET_SIZE(own_cells) ||
            !same_free_names(PyFunction_GetCode(made.ptr()), PyFunction_GetCode(own.ptr())))
            return;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(made_cells); ++i) {
            py::object inner = cell_function(PyTuple_GET_ITEM(made_cells, i));
            py::object live_inner = cell_function(PyTuple_GET_ITEM(own_cells, i));
            if (inner && live_inner) pair_functions(inner, live_inner, body, depth - 1);
        }
    }

    // Whether the class statement made `function`: one of its body's definitions, or a
    // decorator's wrapper around one. A function that the body only names (`static =
    // staticmethod(on_key)`, also wrapped there anew) is the program's own, never paired.
    static bool made_by_body(py::handle function, const Body& body, int depth) {
        auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GetCode(function.ptr()));
        PyObject* qualname = compat::code_qualname(code);  // borrowed
        if (PyFunction_GetGlobals(function.ptr()) == body.module_names.ptr() &&
            PyUnicode_Check(qualname)) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(qualname, &size);
            if (!text) throw py::error_already_set();
            if (std::string_view(text, static_cast<size_t>(size)).starts_with(body.prefix))
                return true;
        }
        PyObject* cells = PyFunction_GetClosure(function.ptr());  // borrowed
        if (depth == 0 || !cells) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cells); ++i) {
            py::object inner = cell_function(PyTuple_GET_ITEM(cells, i));
            if (inner && made_by_body(inner, body, depth - 1)) return true;
        }
        return false;
    }

    static py::object cell_function(PyObject* cell) {
        PyObject* content = PyCell_Check(cell) ? PyCell_GET(cell) : nullptr;  // borrowed
        if (!content || !PyFunction_Check(content)) return py::object();
        return py::reinterpret_borrow<py::object>(content);
    }

    // The names of two code objects' free variables are strings: comparing them runs no code of
    // the program.
    static bool same_free_names(PyObject* made_code, PyObject* own_code) {
        py::object made_names = py::handle(made_code).attr(pyutil::name<"co_freevars">());
        py::object own_names = py::handle(own_code).attr(pyutil::name<"co_freevars">());
        return made_names.equal(own_names);
    }

    // The function a class body binds under a name, also inside a class or static method.
    static py::object body_function(py::handle value) {
        if (!value) return py::object();
        py::object function = py::reinterpret_borrow<py::object>(value);
        if (Py_IS_TYPE(value.ptr(), &PyClassMethod_Type) ||
            Py_IS_TYPE(value.ptr(), &PyStaticMethod_Type))
            function = value.attr(pyutil::name<"__func__">());
        return PyFunction_Check(function.ptr()) ? function : py::object();
    }

    static PyTypeObject* enum_type() {
        return reinterpret_cast<PyTypeObject*>(pyutil::import_module("enum").attr("Enum").ptr());
    }

    // Whether `function` is the run's: its own definition, or a wrapper that a decorator of
    // another module made around one (its closure holds the run's function), which a
    // registry of that decorator holds in place of the definition.
    static bool run_function(py::handle function, py::handle sandbox_names) {
        if (PyFunction_GetGlobals(function.ptr()) == sandbox_names.ptr()) return true;
        PyObject* closure = PyFunction_GetClosure(function.ptr());  // borrowed
        if (!closure) return false;
        for (py::handle cell : py::reinterpret_borrow<py::tuple>(closure)) {
            PyObject* held = PyCell_GET(cell.ptr());  // borrowed, no code runs meanwhile
            if (held && PyFunction_Check(held) &&
                PyFunction_GetGlobals(held) == sandbox_names.ptr())
                return true;
        }
        return false;
    }

    static bool made_by(py::handle value, py::handle sandbox_names, py::handle module_name) {
        if (PyFunction_Check(value.ptr())) return run_function(value, sandbox_names);
        if (PyType_Check(value.ptr())) {
            py::object owner = type_module(value);
            return owner && user_values_equal(owner, module_name);
        }
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (type == &PyBaseObject_Type || type == &PyList_Type || type == &PyDict_Type ||
            type == &PySet_Type)
            return true;
        if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return false;
        py::object owner = type_module(reinterpret_cast<PyObject*>(type));
        return owner && user_values_equal(owner, module_name);
    }

    // An object of a library's class that the run made under a name whose own value the live
    // module keeps (`word = pp.Word(pp.alphas)`, unchanged): the values the run made anew hold
    // the program's object in its place (`line = word + num`, with `num` edited), as a fresh
    // run's hold the one object of the name, with the parse actions that read the module's
    // state. A library returns the live object itself where it gives each run the same one.
    static bool library_object(py::handle value) {
        return !PyType_Check(value.ptr()) && !PyFunction_Check(value.ptr()) &&
               !PyModule_Check(value.ptr()) &&
               (Py_TYPE(value.ptr())->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0;
    }

    // Whether the live value stands for the same kind of thing: a class for a class, a function
    // for a function, else a value of the type of the same name.
    static bool alike(py::handle live, py::handle made) {
        if (PyType_Check(made.ptr())) return PyType_Check(live.ptr());
        if (PyFunction_Check(made.ptr())) return PyFunction_Check(live.ptr());
        return same_type_name(live, made);
    }

    py::handle sandbox_names_, module_name_;
    std::unordered_map<PyObject*, py::object> map_;
    std::unordered_set<PyObject*> members_;       // the keys of map_ that are enum members
    std::unordered_set<PyObject*> adopted_;       // the run's values the live module binds
    std::unordered_set<PyObject*> live_classes_;  // values of map_, kept alive by the module
    std::unordered_set<PyObject*> live_values_;   // all the values of map_
    std::vector<py::object> keep_;                // the keys of map_ stay alive while it is used
};

class Sweep {
public:
    // `live_names`: the saved module's namespace, over which the update made the run's
    // functions anew (None when no run made any).
    Sweep(const Successors& successors, py::handle sandbox_names, py::handle live_names)
        : successors_(successors), sandbox_names_(sandbox_names), live_names_(live_names) {}

    // A module's namespace: its values, the containers it binds, those of its classes, and the
    // attributes of the objects it binds with their containers.
    // `own`: the saved module's namespace, whose containers are looked at to any depth (a
    // table of transitions whose values are lists of members); other modules' to one level.
    void module(py::handle names, bool own = false) {
        if (names.is(sandbox_names_) || !PyDict_Check(names.ptr()) || !first_visit(names)) return;
        deep_ = own;
        dict(names, /*keys=*/false);
        for (auto value : values_of(names)) {
            made_by_run_ = own && successors_.is_adopted(value);
            if (is_container(value))
                container(value);
            else if (PyType_Check(value.ptr()) && own && successors_.is_live_class(value))
                class_body(value);
            else if (PyType_Check(value.ptr())) {
                rebase(value);
                class_containers(value);
            } else if (!callable_parts(value) && !PyModule_Check(value.ptr()))
                object(value);
            // A single-dispatch function of that module, whose registry the new text filled
            // through it (`reg.render.register(Point, as_json)`).
            if (!own && PyFunction_Check(value.ptr()))
                if (py::object found = dispatcher_of(value)) dispatcher(found);
        }
        deep_ = made_by_run_ = false;
    }

    // A submodule that a package bound by the new text holds (`plug.reg`): its values and the
    // containers it binds, where a registry keeps what the run added (`plug.reg.add(h)`); not
    // its classes and objects, which a library's many submodules hold by the thousand.
    void submodule(py::handle names) {
        if (names.is(sandbox_names_) || !PyDict_Check(names.ptr()) || !first_visit(names)) return;
        dict(names, /*keys=*/false);
        for (auto value : values_of(names))
            if (is_container(value)) container(value);
    }

    // A function that the walk meets, which a save may have made anew (`ADD = make(SEEN)` with
    // `make` edited, a wrapper that a save rebound: `handler = logged(on_key)`): the run's values
    // its closure and its defaults hold become the live ones, so that calling it runs the live
    // function on the live module's state (appends to the program's `SEEN`, not to the run's).
    // Of one that the new text's run made, the attributes too (`__wrapped__`), also where the
    // update made it anew over the live module's globals (a wrapper bound by a statement that
    // the save edited or added), whose attributes are the run's function's.
    void made_function(py::handle function) {
        if (!PyFunction_Check(function.ptr()) || !first_visit(function)) return;
        pyutil::RecursionGuard guard(" while the sweep walks a closure");
        if (PyObject* closure = PyFunction_GetClosure(function.ptr())) {  // borrowed
            py::tuple cells = py::reinterpret_borrow<py::tuple>(closure);
            for (py::handle cell : cells) {
                py::object held = py::reinterpret_borrow<py::object>(PyCell_GET(cell.ptr()));
                if (!held) continue;
                if (py::object live = renewed(held))
                    pyutil::require(PyCell_Set(cell.ptr(), live.ptr()));
                else
                    inner(held);
            }
        }
        if (PyObject* defaults = PyFunction_GetDefaults(function.ptr())) {  // borrowed
            if (py::object live = renewed(defaults))
                pyutil::require(PyFunction_SetDefaults(function.ptr(), live.ptr()));
        }
        if (PyObject* keywords = PyFunction_GetKwDefaults(function.ptr()))  // borrowed
            dict(keywords, /*keys=*/false);
        PyObject* globals = PyFunction_GetGlobals(function.ptr());  // borrowed
        if (globals == sandbox_names_.ptr() || globals == live_names_.ptr()) object(function);
    }

    // The registry of a single-dispatch function of another module, which the new text's
    // `@generic.register` statements fill; its dispatch cache is cleared after a change.
    void dispatcher(py::handle function) {
        py::object registry = registry_dict(function);
        if (!first_visit(registry)) return;
        py::object before = registry.attr("copy")();
        dict(registry, /*keys=*/true);
        if (!user_values_equal(before, registry)) function.attr("_clear_cache")();
    }

    // The containers a class binds (a registry its `__init_subclass__` fills), and the run's
    // values that top-level code set as its attributes (a patch of another module's class,
    // `json.JSONEncoder.default = _default`), which become the live ones of their names: a
    // fresh run's patch holds the module's own function, on the module's state.
    void class_containers(py::handle cls) {
        py::object own = attribute_mapping(cls);
        if (!own || !first_visit(own)) return;
        if (!PyType_Check(cls.ptr()) || !PyDict_Check(own.ptr())) return containers_in(own);
        bool patched = false;
        for (auto item : items_of(own)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::object value = pair[1];
            if (py::object live = machinery_name(pair[0]) ? py::object() : successors_.of(value)) {
                pyutil::require(PyDict_SetItem(own.ptr(), pair[0].ptr(), live.ptr()));
                patched = true;
                value = live;
            }
            if (is_container(value)) container(value);
        }
        if (patched) PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    }

    // A class of the saved module that one of the run's classes stands for, and the classes
    // nested in it: its body's values are looked at as the module's (`start = S.A if True else
    // S.B` computed anew holds the live member), a class or static method's function too. Its
    // namespace is written in place, and its attribute cache told.
    void class_body(py::handle cls) {
        pyutil::RecursionGuard guard(" while the sweep walks a class");
        py::object own = attribute_mapping(cls);
        if (!own || !PyDict_Check(own.ptr()) || !first_visit(own)) return;
        if (dict(own, /*keys=*/false)) PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
        for (auto item : items_of(own)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::handle value = pair[1];
            if (machinery_name(pair[0]) || is_container(value)) continue;  // walked above
            if (PyType_Check(value.ptr())) {
                if (nested_in(value, cls))
                    class_body(value);
                else
                    class_containers(value);
            } else if (Py_IS_TYPE(value.ptr(), &PyClassMethod_Type) ||
                       Py_IS_TYPE(value.ptr(), &PyStaticMethod_Type)) {
                made_function(value.attr("__func__"));
            } else if (!PyFunction_Check(value.ptr()) && !PyMethod_Check(value.ptr()) &&
                       !is_partial(value) && !PyModule_Check(value.ptr())) {
                object(value);
            }
        }
    }

    // A class that the run made by a call and that the program now holds (`Circle =
    // Logged(Shape)` or `Kind = type("Kind", (Base,), {})` computed anew, a class in a registry
    // filled by a loop): its bases that are the run's classes become the live classes they stand
    // for, as a fresh run's class derives from the module's own, so that `issubclass(Circle,
    // Shape)` holds and the live methods' `super()` takes its instances. A layout that differs,
    // or a metaclass that refuses, leaves it as it was made.
    void rebase(py::handle cls) {
        if (successors_.is_live_class(cls) || !first_visit(cls)) return;
        py::tuple bases =
            py::reinterpret_borrow<py::tuple>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_bases);
        py::list live_bases;
        bool changed = false;
        for (py::handle base : bases) {
            py::object live = successors_.of(base);
            changed = changed || (live && PyType_Check(live.ptr()));
            live_bases.append(live && PyType_Check(live.ptr()) ? live : base);
        }
        if (!changed) return;
        py::object live_tuple = pyutil::require_new(PyList_AsTuple(live_bases.ptr()));
        if (PyType_Type.tp_setattro(cls.ptr(), pyutil::name<"__bases__">().ptr(),
                                    live_tuple.ptr()) == 0)
            return;
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
    }

    // An object's attributes and the containers among them (an application's table), and what
    // it keeps in its slots (a werkzeug `LocalProxy` of a lambda, in the lambda's slot and in the
    // closure of the function it reads the lambda with).
    void object(py::handle value) {
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && compat::keeps_fixed_fields(type) &&
            first_visit(value))
            renew_slots(value, [this](py::handle held) {
                if (py::object live = renewed(held)) return live;
                if (is_container(held))
                    container(held);
                else
                    inner(held);
                return py::object();
            });
        py::object own = attribute_mapping(value);
        if (!own || !PyDict_Check(own.ptr()) || !first_visit(own)) return;
        dict(own, /*keys=*/false);
        containers_in(own);
    }

    // The registrations of `weakref.finalize` (its class's registry: for each finalizer, the
    // weak reference to its object, its function and arguments), which no attribute reaches. A
    // finalizer that the run made (`F = weakref.finalize(POOL, close, "pool")` run anew because
    // `close` changed) watches the run's object and calls the run's function, over the run's
    // module variables, which it keeps alive: it is made to watch the live object and call the
    // live function, as a fresh run's does. Answers the finalizers that held values of the run.
    // The registry is walked here alone: as a dictionary it would have its keys, the run's
    // finalizers that stand for kept ones, replaced. Walked before the other places.
    // A finalizer that holds nothing of the run but its object, the library's own for what that
    // object made (a `TemporaryDirectory`'s removal of its folder), stays with the run's object:
    // it cleans up what the run made when the engine lets the run go, as python3 never made it.
    py::list finalizers(py::handle registry) {
        py::list renewed_ones;
        if (!first_visit(registry)) return renewed_ones;
        for (auto item : items_of(registry)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::handle info = pair[1];
            bool changed = false;
            py::object function = info.attr("func");
            if (py::object live = renewed(function)) {
                info.attr("func") = live;
                changed = true;
            } else {
                inner(function);
            }
            py::object args = info.attr("args");
            if (py::object live = renewed(args)) {
                info.attr("args") = live;
                changed = true;
            }
            py::object keywords = info.attr("kwargs");
            if (PyDict_CheckExact(keywords.ptr()) && dict(keywords, /*keys=*/false)) changed = true;
            py::object reference = info.attr("weakref");
            if (!changed && library_owned(reference, function)) continue;
            if (py::object live = renewed_reference(reference)) {
                info.attr("weakref") = live;
                changed = true;
            }
            if (changed) renewed_ones.append(pair[0]);
        }
        return renewed_ones;
    }

    // The instances of the run's classes that the walk met (a value that a save computed anew
    // made them: `CFG = load(TEXT)` holds a `Server` of the run) become instances of the live
    // classes of the same names, as those of a fresh run are of the module's own classes. A
    // layout that differs, or a class that refuses, leaves one as it was made.
    void reclass_instances() {
        // Their attributes first (the members a `Machine(S.IDLE)` keeps), which may meet more.
        for (size_t i = 0; i < reclassed_.size(); ++i) object(py::object(reclassed_[i].first));
        for (auto& [value, live] : reclassed_) {
            if (!live) continue;  // of the live class already
            if (PyObject_GenericSetAttr(value.ptr(), pyutil::name<"__class__">().ptr(),
                                        live.ptr()) == 0)
                continue;
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
        }
        reclassed_.clear();
    }

private:
    bool first_visit(py::handle object) { return visited_.insert(object.ptr()).second; }

    // Values nested deeper than the bound are left as they are: what the run made that deep
    // keeps the run's definitions and classes (pyutil/recursion.hpp).
    pyutil::ValueDepth depth_;

    // The live value for `value`: its successor, a weak reference to it (renewed_reference), or a
    // tuple or frozenset of the exact built-in types made anew with the successors of its items
    // (`(S.IDLE, "go")`, a key of a table of transitions); null when nothing in it is the run's.
    py::object renewed(py::handle value) {
        if (py::object live = successors_.of(value)) return live;
        if (py::object live = renewed_reference(value)) return live;
        if (library_.holds_items(value)) return library_value(value);
        if (py::object live = remade_over_live(value)) return live;
        const bool tuple = PyTuple_CheckExact(value.ptr());
        if (!tuple && !PyFrozenSet_CheckExact(value.ptr())) return py::object();
        pyutil::ValueDepth::Level level(depth_);
        if (level.too_deep()) return py::object();
        pyutil::RecursionGuard guard(" while the sweep walks a tuple");
        py::list items =
            py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(value.ptr())));
        bool changed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            py::object item = items[i];
            if (py::object live = renewed(item)) {
                items[i] = live;
                changed = true;
            } else {
                inner(item);
            }
        }
        if (!changed) return py::object();
        return tuple ? pyutil::require_new(PyList_AsTuple(items.ptr()))
                     : pyutil::require_new(PyFrozenSet_New(items.ptr()));
    }

    // An array, series, frame or index, whose items are walked once, as a list's are: what
    // stands in its place (an index with the live labels), or null.
    py::object library_value(py::handle value) {
        pyutil::ValueDepth::Level level(depth_);
        if (level.too_deep() || !first_visit(value)) return py::object();
        pyutil::RecursionGuard guard(" while the sweep walks an array");
        return library_.renew_items(
            value, [this](py::handle item) { return renewed(item); },
            [this](py::handle item) { inner(item); });
    }

    // A function that the run made and that no definition of the live module stands for (a
    // lambda stored in another module, `sys.excepthook = lambda *info: SEEN.append(info)`, a
    // wrapper that one of the run's functions returned there), made anew over the live module's
    // globals, once for all the places that hold it: the run's reads and writes the run's stale
    // copies of the module's names, a fresh run's the module's own. Its closure and defaults
    // hold the live values first (made_function). Null for any other value.
    py::object remade_over_live(py::handle value) {
        if (!PyFunction_Check(value.ptr()) || !PyDict_Check(live_names_.ptr()) ||
            PyFunction_GET_GLOBALS(value.ptr()) != sandbox_names_.ptr())
            return py::object();
        auto found = remade_.find(value.ptr());
        if (found != remade_.end()) return found->second.second;
        made_function(value);
        py::object made = function_over(value, live_names_);
        remade_.emplace(value.ptr(),
                        std::make_pair(py::reinterpret_borrow<py::object>(value), made));
        return made;
    }

    // Whether `held` is what an earlier run registered where the run registered `remade`, one of
    // its functions made anew over the live globals (remade_over_live): a function of the live
    // module whose code has the same qualified name (`copyreg.pickle(Point, lambda p: ...)` of the
    // first run, whose lambda the save edits).
    bool earlier_of_form(py::handle held, py::handle remade) const {
        if (!PyFunction_Check(held.ptr()) || !PyFunction_Check(remade.ptr()) ||
            PyFunction_GET_GLOBALS(held.ptr()) != live_names_.ptr())
            return false;
        bool made_here = std::any_of(remade_.begin(), remade_.end(), [&](const auto& entry) {
            return entry.second.second.ptr() == remade.ptr();
        });
        return made_here && code_name(held) == code_name(remade);
    }

    // Whether `held` is a method that the first run registered and that the save gave the class
    // another function for, where the run registered `registered`: a method bound to the same
    // object under the same name (a metaclass's `add_representer(cls, cls.to_yaml)`, where the
    // save gave the class a `to_yaml` of its own in place of the inherited one).
    static bool rebound_method(py::handle held, py::handle registered) {
        if (!PyMethod_Check(held.ptr()) || !PyMethod_Check(registered.ptr()) ||
            PyMethod_GET_SELF(held.ptr()) != PyMethod_GET_SELF(registered.ptr()) ||
            PyMethod_GET_FUNCTION(held.ptr()) == PyMethod_GET_FUNCTION(registered.ptr()))
            return false;
        py::object name =
            user_attribute(PyMethod_GET_FUNCTION(held.ptr()), pyutil::name<"__name__">());
        py::object other =
            user_attribute(PyMethod_GET_FUNCTION(registered.ptr()), pyutil::name<"__name__">());
        return name && other && PyUnicode_CheckExact(name.ptr()) &&
               PyUnicode_CheckExact(other.ptr()) && PyUnicode_Compare(name.ptr(), other.ptr()) == 0;
    }

    // The qualified name of a function's code, read without running the program's code.
    static std::string code_name(py::handle function) {
        py::object name =
            py::handle(PyFunction_GET_CODE(function.ptr())).attr(pyutil::name<"co_qualname">());
        return PyUnicode_Check(name.ptr()) ? name.cast<std::string>() : std::string();
    }

    // Whether a finalizer is a library's own for an object of the run: the object's class is no
    // class of the run, and the function is of that class's module (`TemporaryDirectory` registers
    // its class's `_cleanup`), not one that a statement of the program chose (`shutil.rmtree`).
    bool library_owned(py::handle reference, py::handle function) const {
        if (!PyWeakref_CheckRef(reference.ptr())) return false;
        auto referent = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(reference.ptr()));
        if (referent.is_none() || !successors_.of(referent)) return false;
        py::handle cls = py::type::handle_of(referent);
        if (successors_.of(cls)) return false;
        py::object module = py::getattr(function, pyutil::name<"__module__">(), py::none());
        return PyUnicode_Check(module.ptr()) &&
               module.equal(py::getattr(cls, pyutil::name<"__module__">(), py::none()));
    }

    // A weak reference to one of the run's values (`weakref.ref(handler)`, an entry of a
    // `WeakSet` or of a `WeakValueDictionary`) made anew for the live value, with its callback
    // (and a `KeyedRef` with its key): a fresh run's refers to the module's own. Null for any
    // other value, and for a reference of another class.
    py::object renewed_reference(py::handle value) {
        if (!PyWeakref_CheckRef(value.ptr())) return py::object();
        auto referent = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(value.ptr()));
        py::object live = referent.is_none() ? py::object() : successors_.of(referent);
        if (!live) return py::object();
        py::object callback = value.attr("__callback__");
        PyObject* call = callback.is_none() ? nullptr : callback.ptr();
        if (PyWeakref_CheckRefExact(value.ptr()))
            return pyutil::require_new(PyWeakref_NewRef(live.ptr(), call));
        py::object keyed = pyutil::import_module("weakref").attr("KeyedRef");
        if (!Py_IS_TYPE(value.ptr(), reinterpret_cast<PyTypeObject*>(keyed.ptr())))
            return py::object();
        return keyed(live, callback, value.attr("key"));
    }

    // Notes an instance of one of the run's classes, for reclass_instances; one that the
    // update gave the live class already (writing it into a live container) is looked into too.
    void note_instance(py::handle value) {
        if (PyType_Check(value.ptr())) {
            rebase(value);
            return;
        }
        if (PyModule_Check(value.ptr())) return;
        py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
        py::object live = successors_.of(type);
        if (live && PyType_Check(live.ptr()))
            reclassed_.emplace_back(py::reinterpret_borrow<py::object>(value), std::move(live));
        else if (successors_.is_live_class(type))
            reclassed_.emplace_back(py::reinterpret_borrow<py::object>(value), py::object());
    }

    // A value held inside a container: an instance to reclass, or in the saved module's own
    // containers a container to look into, or, below a value that the save made anew, an object
    // whose attributes are looked at: a werkzeug `Map` holds its `Rule`s in lists, each rule one
    // of the run's functions as its endpoint, which must be the live one its index is keyed by.
    // The program's own containers (a list of a million records that it filled) hold no object
    // of the run's below them, and are not walked object by object.
    void inner(py::handle value) {
        if (deep_ && is_container(value)) {
            container(value);
        } else if (!callable_parts(value)) {
            note_instance(value);
            if (made_by_run_ && !PyType_Check(value.ptr()) && !PyModule_Check(value.ptr())) {
                pyutil::ValueDepth::Level level(depth_);
                if (!level.too_deep()) object(value);
            }
        }
    }

    // A function, a bound method or a partial: what it calls and the values it holds. Whether
    // `value` is one.
    bool callable_parts(py::handle value) {
        if (PyFunction_Check(value.ptr())) {
            made_function(value);
        } else if (PyMethod_Check(value.ptr())) {
            made_function(PyMethod_GET_FUNCTION(value.ptr()));
            note_instance(PyMethod_GET_SELF(value.ptr()));
        } else if (is_partial(value)) {
            partial(value);
        } else {
            return false;
        }
        return true;
    }

    // A partial keeps its function and arguments outside its attribute mapping: a changed one
    // is set with its own `__setstate__`, as a copy restores it.
    void partial(py::handle value) {
        if (!first_visit(value)) return;
        py::object function = value.attr("func"), args = value.attr("args");
        py::object keywords = value.attr("keywords");
        py::object live_function = renewed(function), live_args = renewed(args);
        if (!live_function) inner(function);
        if (PyDict_CheckExact(keywords.ptr())) dict(keywords, /*keys=*/false);
        if (!live_function && !live_args) return;
        py::object own = attribute_mapping(value);
        value.attr("__setstate__")(py::make_tuple(live_function ? live_function : function,
                                                  live_args ? live_args : args, keywords,
                                                  own ? own : py::object(py::none())));
    }

    void containers_in(py::handle names) {
        for (auto value : values_of(names))
            if (is_container(value)) container(value);
    }

    void container(py::handle value) {
        pyutil::ValueDepth::Level level(depth_);
        if (level.too_deep() || !first_visit(value)) return;
        pyutil::RecursionGuard guard(" while the sweep walks a container");
        if (PyDict_Check(value.ptr()))
            dict(value, /*keys=*/true);
        else if (PyList_Check(value.ptr()))
            list(value);
        else if (PyAnySet_Check(value.ptr()))
            set(value);
        else if (is_deque(value))
            deque(value);
        else
            weak_keys(value);
    }

    // A weakly keyed registry, through its own protocol: an entry under one of the run's classes
    // goes to the live class (with the run's definition where the live class holds a live
    // definition, as dict does), and the run's class is let go.
    void weak_keys(py::handle registry) {
        py::list entries(registry.attr("items")());
        for (auto entry : entries) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
            py::object held = pair[1];
            py::object live_value = renewed(held);
            py::object live_key = renewed(pair[0]);
            if (!live_key) {
                if (live_value) registry.attr("__setitem__")(pair[0], live_value);
                continue;
            }
            registry.attr("__delitem__")(pair[0]);
            if (py::cast<bool>(registry.attr("__contains__")(live_key)) &&
                !(live_value && successors_.is_live_definition(registry[live_key])))
                continue;
            registry.attr("__setitem__")(live_key, live_value ? live_value : held);
        }
    }

    // A registry keyed by the identity of what it holds (a signal's receivers, `{id(receiver):
    // weakref.ref(receiver)}`, or the receiver itself where it is held strongly): an entry that
    // the run's registration of one of its values added (`@ping.connect` over the run's
    // function), where the registry holds that value's live successor under the live one's
    // identity, is the run's repeat of the program's registration and goes, as a fresh run
    // registers each receiver once.
    void drop_repeated_registrations(py::handle names,
                                     std::vector<std::pair<py::object, py::object>>& entries) {
        auto held_object = [](py::handle held) -> PyObject* {
            if (!PyWeakref_CheckRef(held.ptr())) return held.ptr();
            PyObject* target = PyWeakref_GetObject(held.ptr());  // borrowed
            return target == Py_None ? nullptr : target;
        };
        auto keyed_by_identity = [&](const std::pair<py::object, py::object>& entry,
                                     PyObject* target) {
            if (!target || !PyLong_CheckExact(entry.first.ptr())) return false;
            void* key = PyLong_AsVoidPtr(entry.first.ptr());
            if (!key && PyErr_Occurred()) {
                PyErr_Clear();  // a number of another size: no identity
                return false;
            }
            return key == target;
        };
        std::unordered_set<PyObject*> program_holds;
        for (const auto& entry : entries) {
            PyObject* target = held_object(entry.second);
            if (keyed_by_identity(entry, target) && !successors_.of(target))
                program_holds.insert(target);
        }
        if (program_holds.empty()) return;
        const bool own_protocol = !PyDict_CheckExact(names.ptr()) && is_library_mapping(names);
        auto repeated = [&](const std::pair<py::object, py::object>& entry) {
            PyObject* target = held_object(entry.second);
            if (!keyed_by_identity(entry, target)) return false;
            py::object live = successors_.of(target);
            return live && program_holds.count(live.ptr()) != 0;
        };
        std::vector<py::object> dropped;
        for (const auto& entry : entries)
            if (repeated(entry)) dropped.push_back(entry.first);
        if (dropped.empty()) return;
        for (const py::object& key : dropped)
            pyutil::require(own_protocol ? PyObject_DelItem(names.ptr(), key.ptr())
                                         : PyDict_DelItem(names.ptr(), key.ptr()));
        entries.erase(std::remove_if(entries.begin(), entries.end(), repeated), entries.end());
    }

    // No code of the program runs while the entries are walked: the changes are applied after.
    // Whether it changed.
    bool dict(py::handle names, bool keys) {
        std::vector<std::pair<py::object, py::object>> entries;
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t at = 0;
        while (PyDict_Next(names.ptr(), &at, &key, &value))
            entries.emplace_back(py::reinterpret_borrow<py::object>(key),
                                 py::reinterpret_borrow<py::object>(value));
        if (keys) drop_repeated_registrations(names, entries);
        std::vector<py::object> live_keys(entries.size());  // null: the key stays
        std::vector<bool> definitions(entries.size());      // the value was one of the run's
        bool moves = false, changes = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            auto& [at_key, held] = entries[i];
            if (py::object live = renewed(held)) {
                definitions[i] = PyFunction_Check(live.ptr()) || PyType_Check(live.ptr()) ||
                                 PyMethod_Check(live.ptr());
                held = live;
                changes = true;
            } else if (keys && PyList_CheckExact(held.ptr())) {
                // A registry's bucket (`LISTENERS[event].append(fn)`): one level further.
                container(held);
            } else {
                inner(held);
            }
            if (keys && (live_keys[i] = renewed(at_key))) moves = true;
        }
        // A mapping of the library keeps its order or default through its own protocol.
        const bool own_protocol = !PyDict_CheckExact(names.ptr()) && is_library_mapping(names);
        auto put = [&](py::handle key, py::handle held) {
            pyutil::require(own_protocol ? PyObject_SetItem(names.ptr(), key.ptr(), held.ptr())
                                         : PyDict_SetItem(names.ptr(), key.ptr(), held.ptr()));
        };
        if (!moves) {
            if (changes)
                for (auto& [at_key, held] : entries) put(at_key, held);
            return changes;
        }
        // The entries in their order, each moved key in its place; where the dictionary holds
        // the live key already, that entry stays and the moved one goes. The run registered its
        // own definition under its class (`SERIALIZERS[Point] = as_json`, `copyreg.pickle(Point,
        // reduce_b)`), as a fresh run does: where the live key holds a live definition that the
        // first run registered, or a method of the same object and name that the class no longer
        // resolves to (rebound_method), that entry takes the run's definition in its place.
        py::dict staying, refilled, registered;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!live_keys[i])
                staying[entries[i].first] = py::none();
            else if (definitions[i])
                registered[live_keys[i]] = entries[i].second;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            py::object& at_key = live_keys[i] ? live_keys[i] : entries[i].first;
            if (live_keys[i] &&
                (pyutil::dict_entry(staying, at_key) || pyutil::dict_entry(refilled, at_key)))
                continue;
            py::object held = entries[i].second;
            if (!live_keys[i])
                if (py::object run_own = pyutil::dict_entry(registered, at_key))
                    if (successors_.is_live_definition(held) || earlier_of_form(held, run_own) ||
                        rebound_method(held, run_own))
                        held = run_own;
            pyutil::require(PyDict_SetItem(refilled.ptr(), at_key.ptr(), held.ptr()));
        }
        if (own_protocol) {
            names.attr("clear")();
            for (auto item : items_of(refilled)) {
                py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                put(pair[0], pair[1]);
            }
        } else {
            PyDict_Clear(names.ptr());
            pyutil::require(PyDict_Update(names.ptr(), refilled.ptr()));
        }
        return true;
    }

    // Whether the tuple `made` holds one of the run's definitions (a function or a class, or a
    // method of one of its values) as an item: the record a registration keeps, `(priority,
    // handler)`.
    bool holds_definition(py::handle made) const {
        if (!PyTuple_CheckExact(made.ptr())) return false;
        for (py::handle item : py::reinterpret_borrow<py::tuple>(made))
            if ((PyFunction_Check(item.ptr()) || PyType_Check(item.ptr()) ||
                 PyMethod_Check(item.ptr())) &&
                successors_.of(item))
                return true;
        return false;
    }

    // Whether two items of records are the same: the very object, a method of the same object
    // and function, or equal texts, bytes or numbers of the exact built-in types (each run
    // makes its own constants), compared without running the program's code.
    static bool same_item(py::handle a, py::handle b) {
        if (a.is(b)) return true;
        PyTypeObject* type = Py_TYPE(a.ptr());
        if (type != Py_TYPE(b.ptr())) return false;
        // Each lookup of a method makes a new one: the same object and function.
        if (type == &PyMethod_Type)
            return PyMethod_GET_SELF(a.ptr()) == PyMethod_GET_SELF(b.ptr()) &&
                   PyMethod_GET_FUNCTION(a.ptr()) == PyMethod_GET_FUNCTION(b.ptr());
        if (type != &PyUnicode_Type && type != &PyBytes_Type && type != &PyLong_Type &&
            type != &PyFloat_Type)
            return false;
        return pyutil::require(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1;
    }

    // Whether `held` holds a tuple whose items are those of `live` (same_item).
    static bool holds_same_tuple(const std::vector<py::object>& held, py::handle live) {
        Py_ssize_t size = PyTuple_GET_SIZE(live.ptr());
        for (const py::object& other : held) {
            if (!PyTuple_CheckExact(other.ptr()) || PyTuple_GET_SIZE(other.ptr()) != size) continue;
            bool same = true;
            for (Py_ssize_t i = 0; i < size && same; ++i)
                same = same_item(PyTuple_GET_ITEM(other.ptr(), i), PyTuple_GET_ITEM(live.ptr(), i));
            if (same) return true;
        }
        return false;
    }

    // The live form of a dictionary of text keys that records one of the run's definitions as
    // a value (`{"path": "/", "handler": index}`): a registration, as such a tuple is; the same
    // keys, with the live definitions in place of the run's. Null when it is no such record.
    py::object renewed_record(py::handle item) const {
        if (!PyDict_CheckExact(item.ptr())) return py::object();
        py::dict live;
        bool definition = false;
        for (auto entry : items_of(item)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
            if (!PyUnicode_CheckExact(pair[0].ptr())) return py::object();
            py::handle value = pair[1];
            py::object successor;
            if (PyFunction_Check(value.ptr()) || PyType_Check(value.ptr()))
                successor = successors_.of(value);
            definition = definition || successor;
            live[pair[0]] = successor ? successor : py::reinterpret_borrow<py::object>(value);
        }
        return definition ? py::object(live) : py::object();
    }

    // Whether the dictionary `held` has the keys of `record` (texts, so no code runs to compare
    // them) and the same items as their values (same_item).
    static bool same_record(py::handle held, py::handle record) {
        if (!PyDict_CheckExact(held.ptr()) || PyDict_Size(held.ptr()) != PyDict_Size(record.ptr()))
            return false;
        for (auto entry : items_of(record)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
            py::object value = pyutil::dict_entry(held, pair[0]);
            if (!value || !same_item(value, pair[1])) return false;
        }
        return true;
    }

    // Whether `item` is an instance of one of the run's classes that stands for a live class
    // (a plugin instance that a registering decorator made: `INSTANCES.append(cls())`), in a
    // list that holds an instance of that live class already: the one the first run made,
    // which a fresh run's list holds alone.
    bool instance_held_already(py::handle item, const py::list& snapshot) const {
        if (PyType_Check(item.ptr()) || PyModule_Check(item.ptr())) return false;
        py::object live = successors_.of(reinterpret_cast<PyObject*>(Py_TYPE(item.ptr())));
        if (!live || !PyType_Check(live.ptr())) return false;
        for (py::handle other : snapshot)
            if (Py_TYPE(other.ptr()) == reinterpret_cast<PyTypeObject*>(live.ptr())) return true;
        return false;
    }

    // Whether `items` holds a method bound to the same object as `method`, of the same function
    // (`bus.subscribe(PLUGIN.handle)` run again: the live plugin's method, registered already).
    static bool holds_same_method(const py::list& items, py::handle method) {
        for (py::handle other : items)
            if (same_item(other, method)) return true;
        return false;
    }

    void list(py::handle items) {
        py::list snapshot =
            py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(items.ptr())));
        bool changed = false;
        std::unordered_set<PyObject*> held;
        std::vector<py::object> tuples, records;
        for (auto item : snapshot) {
            held.insert(item.ptr());
            if (PyTuple_CheckExact(item.ptr()))
                tuples.push_back(py::reinterpret_borrow<py::object>(item));
            else if (PyDict_CheckExact(item.ptr()))
                records.push_back(py::reinterpret_borrow<py::object>(item));
        }
        py::list kept;
        // The live module's functions in the list, by their code's qualified name, each with its
        // place in `kept`: what an earlier run registered (`LISTENERS.append(lambda: ...)`),
        // which the run's function of that name made anew stands for, the first for the first.
        std::unordered_map<std::string, std::vector<size_t>> live_places;
        std::unordered_map<std::string, size_t> paired;
        for (auto item : snapshot) {
            py::object live = renewed(item);
            if (live && remade_.count(item.ptr())) {
                std::string name = code_name(item);
                auto places = live_places.find(name);
                size_t& used = paired[name];
                if (places != live_places.end() && used < places->second.size()) {
                    changed = true;
                    kept[places->second[used++]] = live;
                    continue;
                }
            }
            if (!live) {
                if (py::object record = renewed_record(item)) {
                    // Kept once, as a tuple that records a definition is (below), and with the
                    // live definitions written into it when it is the only such record.
                    changed = true;
                    bool twice = std::any_of(records.begin(), records.end(), [&](const auto& r) {
                        return !r.is(item) && same_record(r, record);
                    });
                    if (twice) continue;
                    pyutil::require(PyDict_Update(item.ptr(), record.ptr()));
                    kept.append(item);
                    continue;
                }
                if (instance_held_already(item, snapshot)) {
                    changed = true;
                    continue;
                }
                inner(item);
                if (PyFunction_Check(item.ptr()) &&
                    PyFunction_GET_GLOBALS(item.ptr()) == live_names_.ptr())
                    live_places[code_name(item)].push_back(kept.size());
                kept.append(item);
                continue;
            }
            changed = true;
            // Registered by its own statement too: once is what a fresh run holds. A member of
            // an enum, or a tuple, is a value a list may hold many times; but a tuple that
            // records one of the run's definitions is a registration, which the list holds
            // once with the live definition.
            if (!successors_.of(item) && holds_definition(item)) {
                if (holds_same_tuple(tuples, live)) continue;
                tuples.push_back(live);
                kept.append(live);
            } else if (PyMethod_Check(live.ptr()) && holds_same_method(snapshot, live)) {
                continue;  // each lookup of a method makes a new one: the same self and function
            } else if (held.insert(live.ptr()).second || successors_.is_member(item) ||
                       !successors_.of(item)) {
                kept.append(live);
            }
        }
        if (changed)
            pyutil::require(PySequence_SetSlice(items.ptr(), 0, PY_SSIZE_T_MAX, kept.ptr()));
    }

    // Each place keeps its item, the live one where the run's stood.
    void deque(py::handle items) {
        py::list snapshot =
            py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(items.ptr())));
        for (size_t at = 0; at < snapshot.size(); ++at) {
            py::object item = snapshot[at];
            if (py::object live = renewed(item))
                pyutil::require(PyObject_SetItem(items.ptr(), py::int_(at).ptr(), live.ptr()));
            else
                inner(item);
        }
    }

    void set(py::handle items) {
        py::list snapshot =
            py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(items.ptr())));
        for (auto item : snapshot) {
            py::object live = renewed(item);
            if (!live) continue;
            pyutil::require(PySet_Discard(items.ptr(), item.ptr()));
            pyutil::require(PySet_Add(items.ptr(), live.ptr()));
        }
    }

    const Successors& successors_;
    py::handle sandbox_names_, live_names_;
    LibraryItems library_;
    std::unordered_set<PyObject*> visited_;
    // The run's functions made anew over the live globals (remade_over_live): each run
    // function, kept alive while its address is a key, and the function made of it.
    std::unordered_map<PyObject*, std::pair<py::object, py::object>> remade_;
    bool deep_ = false;
    bool made_by_run_ = false;  // below a value of the saved module's that the run made
    // An instance, its live class (null: it has it already).
    std::vector<std::pair<py::object, py::object>> reclassed_;
};

}  // namespace

namespace {

// Sweeps a module's namespace of another module through `sweep`, found by the `__module__` that
// `value` names.
class ModuleOf {
public:
    explicit ModuleOf(Sweep& sweep) : sweep_(sweep) {
        modules_ = pyutil::import_module("sys").attr("modules");
        if (!PyDict_Check(modules_.ptr())) modules_ = py::object();
    }
    void operator()(py::handle value) const {
        py::object name = user_attribute(value, py::str("__module__"));
        if (!name || !PyUnicode_Check(name.ptr())) return;
        py::object module = modules_ ? pyutil::dict_entry(modules_, name) : py::object();
        if (module && PyModule_Check(module.ptr()))
            if (py::object names = attribute_mapping(module)) sweep_.module(names);
    }

private:
    Sweep& sweep_;
    py::object modules_;
};

// The submodules that a package the new text binds holds as its attributes, under their own
// names (`plug.reg` for `import plug.reg`, which binds `plug`), that the text spells: a registry
// there (`plug.reg.add(h)`) is reached through the package, by its dotted name. One level only:
// a library's deeper submodules are many.
std::vector<py::object> submodules_of(py::handle package, std::string_view text) {
    std::vector<py::object> found;
    // Read from the namespace: a module's `__getattr__` is the program's code.
    py::object names = attribute_mapping(package);
    if (!names || !PyDict_Check(names.ptr()) || !pyutil::dict_entry(names, py::str("__path__")))
        return found;
    py::object name = pyutil::dict_entry(names, py::str("__name__"));
    if (!name || !PyUnicode_Check(name.ptr())) return found;
    std::string prefix = name.cast<std::string>() + ".";
    for (auto item : items_of(names)) {
        py::handle key = item[py::int_(0)], value = item[py::int_(1)];
        if (!PyModule_Check(value.ptr()) || !PyUnicode_Check(key.ptr())) continue;
        py::object own = attribute_mapping(value);
        py::object own_name = own ? pyutil::dict_entry(own, py::str("__name__")) : py::object();
        std::string dotted = prefix + key.cast<std::string>();
        if (own_name && PyUnicode_Check(own_name.ptr()) && own_name.cast<std::string>() == dotted &&
            text.find(dotted) != std::string_view::npos)
            found.push_back(std::move(own));
    }
    return found;
}

// The parts of the error reporter's client (sentry_sdk's, where loaded) that hold the program's
// functions: the client, whose options hold `before_send` and the like, and its transport, which
// holds a function given as `transport=`. The new text's `sentry_sdk.init(...)` binds a client of
// its own to the reporter's global hub, which no name of the module reaches.
std::vector<py::object> reporter_client_parts() {
    std::vector<py::object> parts;
    py::object hub_module = pyutil::loaded_module("sentry_sdk.hub");
    if (!hub_module) return parts;
    py::object hub = py::getattr(hub_module, "GLOBAL_HUB", py::none());
    py::object client = hub.is_none() ? hub : py::getattr(hub, "client", py::none());
    if (client.is_none()) return parts;
    py::object transport = py::getattr(client, "transport", py::none());
    parts.push_back(std::move(client));
    if (!transport.is_none()) parts.push_back(std::move(transport));
    return parts;
}

}  // namespace

void point_scratch_class_at_live(const BaseObject& live_module, py::handle scratch,
                                 py::handle live) {
    py::object names = attribute_mapping(live_module.py_obj);
    if (!names || scratch.is(live)) return;
    Successors successors(Successors::ScratchClass{scratch, live, names});
    Sweep sweep(successors, py::none(), py::none());
    ModuleOf module_of(sweep);
    // The class statement ran with the live module's globals: what its decorators and its
    // bases' `__init_subclass__` reach is the live module, the modules of the functions and
    // classes it binds (a registering decorator's own module), and the bases' modules.
    sweep.module(names);
    for (auto value : values_of(names)) {
        if (PyFunction_Check(value.ptr()))
            sweep.module(py::handle(PyFunction_GetGlobals(value.ptr())));
        else if (PyType_Check(value.ptr()))
            module_of(value);
    }
    for (py::handle base : live.attr(pyutil::name<"__mro__">())) {
        sweep.class_containers(base);
        module_of(base);
    }
    // A metaclass's `__new__` or `__init__` registers the classes it makes where the metaclass
    // keeps them: its own module (`REG[name] = cls`) or its class (`Meta.made.append(cls)`).
    for (py::handle meta : py::type::handle_of(live).attr(pyutil::name<"__mro__">())) {
        sweep.class_containers(meta);
        module_of(meta);
    }
    sweep.reclass_instances();
}

namespace {

// The abstract classes of the program (of ABCMeta or a metaclass derived from it), the run's own
// among them: where the new text registered a class, also an abstract class it reaches through
// a package's submodules (`a.b.shapes.Shape.register(Local)`) or through a function.
std::vector<py::object> abstract_classes(py::handle meta) {
    std::vector<py::object> found;
    py::handle object = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    for (py::object& cls : live_subclasses(object))
        if (has_type(cls, meta)) found.push_back(std::move(cls));
    return found;
}

// What the new text registered with an abstract class (`Shape.register(Other)`): the run's
// class with the live abstract class, or with the run's own one, in a registry of the
// interpreter's that the sweep does not reach. The live class is registered with the live
// abstract class, as a fresh run registers it; so is a class that the run did not make anew
// (`Shape.register(int)`, a class of another module, one the save adds), registered with the
// run's own abstract class as it is. After a run whose changes do not apply (`applied` false),
// only the program's abstract classes, which hold the run's classes, take the live ones.
void register_live_classes(const Successors& successors, bool applied) {
    py::object abc = pyutil::loaded_module("abc");
    py::object internal = pyutil::loaded_module("_abc");
    if (!abc || !internal) return;
    py::object meta = abc.attr("ABCMeta");
    py::object dump = internal.attr("_get_dump");
    for (const py::object& abstract : abstract_classes(meta)) {
        py::object target = successors.of(abstract);
        if (!target)
            target = abstract;
        else if (!applied)
            continue;  // the live class stays as the code the program goes on running left it
        py::object registry = py::tuple(dump(abstract))[0];
        for (py::handle reference : py::list(registry)) {
            py::object registered = reference();
            if (registered.is_none()) continue;
            py::object live = successors.of(registered);
            if (!live) {
                // The live abstract class itself holds what the run registered with it.
                if (target.is(abstract)) continue;
                live = registered;
            }
            if (!PyType_Check(live.ptr())) continue;
            try {
                target.attr("register")(live);
            } catch (py::error_already_set& failure) {
                // Refused by the live classes (a cycle of registrations): they stay as they are.
                if (!failure.matches(PyExc_Exception)) throw;
            }
        }
    }
}

// The generators of the live module's names that the update made again over its namespace and
// that the run gave one of its values that the live module keeps under its name (`IT =
// iter(BAG)` made anew, `BAG` kept): made again with the live value, as a fresh run's iterates
// the module's own `BAG`.
void renew_generators(py::handle live_names, const Successors& successors) {
    for (auto item : items_of(live_names)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object again = resumable_with(pair[1], live_names,
                                          [&](py::handle value) { return successors.of(value); });
        if (again) pyutil::require(PyDict_SetItem(live_names.ptr(), pair[0].ptr(), again.ptr()));
    }
}

// The instances of the run's classes that the sweep left of those classes are the run's own,
// which no place of the program holds (`POOL = Conn("pool")` made again while the live module
// keeps its `POOL`): a fresh run never made them. They go with the run, and their `__del__`
// would act on the program's resources as they go (close its connection, remove its files): the
// run's classes that live classes stand for lose their own `__del__`, so they go silently.
void silence_run_finalization(const Successors& successors) {
    py::str name("__del__");
    for (const py::object& cls : successors.run_classes()) {
        py::object own = attribute_mapping(cls);
        if (!own || !PyDict_Check(own.ptr()) || PyDict_Contains(own.ptr(), name.ptr()) != 1)
            continue;
        if (PyType_Type.tp_setattro(cls.ptr(), name.ptr(), nullptr) == 0) continue;
        if (!PyErr_ExceptionMatches(PyExc_TypeError) &&
            !PyErr_ExceptionMatches(PyExc_AttributeError))
            throw py::error_already_set();
        PyErr_Clear();
    }
}

}  // namespace

py::list point_sandbox_references_at_live(const Module& live, const Module& sandbox, bool applied) {
    py::list run_finalizers;
    py::object live_names = attribute_mapping(live.py_obj);
    py::object sandbox_names = attribute_mapping(sandbox.py_obj);
    if (!live_names || !sandbox_names) return run_finalizers;
    Successors successors(live_names, sandbox_names, py::str(live.fullname()));
    if (successors.empty()) return run_finalizers;
    renew_generators(live_names, successors);
    Sweep sweep(successors, sandbox_names, live_names);
    // What the new text could reach, as it ran: the modules it uses names of (where their
    // functions keep their registries), their classes and objects; and the module itself.
    ModuleOf module_of(sweep);
    auto* run = dynamic_cast<const SandboxModule*>(&sandbox);
    std::string_view text;
    if (run && PyUnicode_Check(run->source.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(run->source.ptr(), &size);
        if (!data) throw py::error_already_set();
        text = std::string_view(data, size_t(size));
    }
    if (py::object registry = finalizer_registry()) run_finalizers = sweep.finalizers(registry);
    sweep.module(live_names, /*own=*/true);
    for (auto value : values_of(sandbox_names)) {
        // A class statement runs its bases' `__init_subclass__` and its metaclass, which keep
        // the class where they keep the classes they see: in their classes and their modules,
        // also a base's base of another module than the one the new text imports from.
        if (PyType_Check(value.ptr())) {
            for (py::handle base : value.attr(pyutil::name<"__mro__">())) {
                sweep.class_containers(base);
                module_of(base);
            }
            for (py::handle meta : py::type::handle_of(value).attr(pyutil::name<"__mro__">())) {
                sweep.class_containers(meta);
                module_of(meta);
            }
        }
        if (successors.of(value)) continue;  // the new text's own definitions
        if (PyModule_Check(value.ptr())) {
            if (py::object names = attribute_mapping(value)) sweep.module(names);
            for (const py::object& names : submodules_of(value, text)) sweep.submodule(names);
        } else if (PyFunction_Check(value.ptr())) {
            sweep.module(py::handle(PyFunction_GetGlobals(value.ptr())));
            if (py::object dispatcher = dispatcher_of(value)) sweep.dispatcher(dispatcher);
        } else if (PyType_Check(value.ptr())) {
            sweep.class_containers(value);
            module_of(value);
        } else if (!is_container(value)) {
            sweep.object(value);
            module_of(py::type::handle_of(value));
        }
    }
    for (const py::object& part : reporter_client_parts()) sweep.object(part);
    sweep.reclass_instances();
    silence_run_finalization(successors);
    if (!run || run->registered_with_abstract_classes()) register_live_classes(successors, applied);
    return run_finalizers;
}

}  // namespace tolcore::objects
