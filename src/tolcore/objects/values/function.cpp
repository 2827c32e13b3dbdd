#include "tolcore/objects/values/function.hpp"

#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/objects/base/cached_values.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/implicit_attributes.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/rehash.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/binding_scans.hpp"
#include "tolcore/objects/values/closures.hpp"
#include "tolcore/objects/values/definitions.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/objects/values/function_wrappers.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace {

bool is_python_function(Kind&, py::handle, py::handle value, Container*) {
    return PyFunction_Check(value.ptr());
}

std::vector<Kind*> in_modules(Kind&) {
    return {&module_kind()};
}

Function& require_function(const NodePtr& node, const char* role) {
    auto function = as_function(node);
    if (!function) pyutil::assertion_failed(std::string(role) + " is not a function node");
    return *function;
}

py::object code_of(const Function& node) {
    return node.function_code();
}

py::str anonymized_fullname(const BaseObject& node) {
    return utils::anonymize_dotted(py::str(node.fullname()));
}

// Whether the function's name is bound by a statement that is neither a definition nor a lambda
// (`greet = make("hello")`), so that the function was made by the code the statement called.
bool made_by_a_call(const Function& node) {
    py::object symbol = symbol_of(node);
    return !symbol.is_none() && !is_definition(symbol) && !definition_lines(symbol);
}

// The function a call made that a value is: the value itself (a wrapper the call returned holds
// what the call was given), or the function a class or static method object holds
// (`hi = staticmethod(make("hello"))`); null for any other value.
py::object made_function(py::handle value) {
    if (PyFunction_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (!PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) &&
        !PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type))
        return py::object();
    py::object function = value.attr(pyutil::name<"__func__">());
    return PyFunction_Check(function.ptr()) ? function : py::object();
}

}  // namespace

std::shared_ptr<Function> as_function(const NodePtr& node) {
    return std::dynamic_pointer_cast<Function>(node);
}

// ---- Function

void Function::post_init() {
    SymbolicObject::post_init();
    snapshot_code();
}

py::object Function::get_function() const {
    return py_obj;
}

py::object Function::function_code() const {
    return get_function().attr(pyutil::name<"__code__">());
}

void Function::snapshot_code() {
    orig_code = function_code();
}

std::vector<std::string> Function::patched_attributes() const {
    // The docstring and the annotations follow the code: both belong to the definition's text.
    return {"__code__", "__defaults__", "__kwdefaults__", "__doc__", "__annotations__"};
}

namespace {

// Sets on `function` each of `names` that `source` has, to `source`'s value.
void copy_function_attributes(py::handle function, py::handle source,
                              const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        py::str attr(name);
        if (py::hasattr(source, attr)) py::setattr(function, attr, source.attr(attr));
    }
}

}  // namespace

void Function::copy_attributes(py::handle source, const std::vector<std::string>& names) const {
    copy_function_attributes(get_function(), source, names);
}

std::vector<py::object> Function::result_caches() const {
    std::vector<py::object> wrappers, caches;
    find_wrapped_function(py_obj, definition_lines(symbol(), module().get()), &wrappers);
    for (py::object& wrapper : wrappers)
        if (is_lru_cache_wrapper(wrapper)) caches.push_back(std::move(wrapper));
    return caches;
}

void Function::code_changed() const {
    for (const py::object& cache : result_caches()) cache.attr("cache_clear")();
}

bool Function::holds_value(py::handle key, py::handle value) const {
    ContainerPtr container = parent();
    if (!container || !kind().accepts(key, value, container.get())) return false;
    auto candidate = as_function(kind().create_node(key, value, *container));
    return candidate && candidate->get_function().is(get_function());
}

py::object Function::same_target(const BaseObject& other) const {
    const auto* theirs = dynamic_cast<const Function*>(&other);
    if (!theirs) pyutil::assertion_failed("a function compares with functions only");
    std::optional<std::string_view> mine_text = definition_source();
    std::optional<std::string_view> their_text = theirs->definition_source();
    // Without the texts of both definitions, the code decides.
    if (!mine_text || !their_text) return py::bool_(values_equal(code_of(*this), code_of(*theirs)));
    return py::bool_(*mine_text == *their_text);
}

py::object Function::is_changed(const BaseObject& other) const {
    return py::bool_(!pyutil::truth(same_target(other)));
}

namespace {

// Whether `value` is a plain function named other than `name`.
bool holds_other_function(py::handle value, const std::string& name) {
    if (!PyFunction_Check(value.ptr())) return false;
    py::object own = user_attribute(value, pyutil::name<"__name__">());
    return own && PyUnicode_Check(own.ptr()) && py::cast<std::string>(own) != name;
}

}  // namespace

void Function::reclass_instance(Container& container) {
    py::object function = get_function();
    std::string function_name =
        py::cast<std::string>(py::str(function.attr(pyutil::name<"__name__">())));
    // A wrapper that another name binds (`shout = loud(greet)`, `cached = lru_cache(greet)`)
    // carries the name of the function it wraps: it is that name's own value, not a version of
    // the function.
    if (!function.is(py_obj) && key_text(key) != function_name) return;
    if (NodePtr found = container.lookup(function_name)) {
        // What the found name holds now: a deep update may have bound a new value there.
        ContainerPtr holder = found->parent();
        py::object bound = holder ? holder->bound_child_value(as_object(*found)) : py::object();
        py::object live = bound ? bound : found->py_obj;
        // A name whose text rebound it to another function (`fast = faster` after `def fast`)
        // holds no live version of this one: a save that drops the rebinding binds the
        // definition's new function, as a fresh run does.
        if (holds_other_function(live, function_name) && key_text(key) == function_name) {
            if (py::object made = over_live_globals(*this, container)) {
                take_live_defaults(made, py_obj);
                py_obj = made;
            }
            return;
        }
        py_obj = live;
        return;
    }
    // A function that this reload adds is bound in the live module, not yet in its tree.
    if (auto owner = container.module()) {
        py::object names = owner->py_obj.attr("__dict__");
        PyObject* bound = PyDict_GetItemWithError(names.ptr(), py::str(function_name).ptr());
        if (!bound && PyErr_Occurred()) throw py::error_already_set();
        if (bound) py_obj = py::reinterpret_borrow<py::object>(bound);
    }
}

Actions Function::delete_actions() {
    py::dict info;
    info["reason"] = "Function deleted";
    info["function"] = anonymized_fullname(*this);
    raise_reload_failure(info, py::str(fullname()));
}

namespace {

// Whether the name of a plain definition of the module holds a plain function of another
// module's: the program rebound it at run time (`core.render = plugin.render`, a plugin's
// patch), and that function is not this definition's to update. A fresh run's import of the
// patching module rebinds the name again. A wrapper that another module's class decorator put
// in place of a method (`@method_decorator(csrf_exempt, name="dispatch")`) still holds the
// definition's function, which is the one to update.
bool rebound_by_the_program(const Function& node) {
    if (!PyFunction_Check(node.py_obj.ptr())) return false;
    auto owner = node.module();
    if (!owner || !PyModule_Check(owner->py_obj.ptr())) return false;
    PyObject* names = PyModule_GetDict(owner->py_obj.ptr());  // borrowed
    if (!names || PyFunction_GetGlobals(node.py_obj.ptr()) == names) return false;
    py::object symbol = node.symbol();
    if (symbol.is_none() || !definition_header(symbol) || !decorator_text(symbol).empty())
        return false;
    py::object inner = node.get_function();
    return !(PyFunction_Check(inner.ptr()) && !inner.is(node.py_obj) &&
             PyFunction_GetGlobals(inner.ptr()) == names);
}

// Whether `value` keeps results computed by its code: an lru cache, also as a class's static or
// class method (`@staticmethod` over `@functools.cache`), or a `functools.cached_property`.
bool keeps_results(py::handle value) {
    if (is_lru_cache_wrapper(value) || is_cached_property(value)) return true;
    if (!Py_IS_TYPE(value.ptr(), &PyStaticMethod_Type) &&
        !Py_IS_TYPE(value.ptr(), &PyClassMethod_Type))
        return false;
    py::object inner = py::getattr(value, pyutil::name<"__func__">(), py::none());
    return is_lru_cache_wrapper(inner);
}

// The tables of the modules other than `owner`, `node`'s own, that the source index records as
// referring to `node`, or to each of `also` (other names of it), each table once.
std::vector<py::object> other_referrers(const Function& node, const BaseObject& owner,
                                        const std::vector<std::string>& also = {}) {
    py::object view = py::cast(owner.handle());
    py::object index = view.attr("source_index");
    py::object own = view.attr("symbol");
    std::vector<py::object> tables;
    std::vector<std::string> paths{node.import_path()};
    paths.insert(paths.end(), also.begin(), also.end());
    for (const std::string& path : paths) {
        for (py::handle table : index.attr("referrers_of")(py::str(path))) {
            if (values_equal(table, own)) continue;
            bool known = false;
            for (const py::object& kept : tables) known = known || kept.is(table);
            if (!known) tables.push_back(py::reinterpret_borrow<py::object>(table));
        }
    }
    return tables;
}

// The names under which other modules read `node`, a member of the class `cls`, through the
// live subclasses that inherit it (`lib.Sub.make()` for `make` of `lib.Base`): the source index
// records a chain as it is written. A subclass made inside a function has no such name.
std::vector<std::string> inherited_paths(const Function& node, py::handle cls) {
    std::vector<std::string> paths;
    py::str member(node.name);
    for (const py::object& sub : live_subclasses(cls)) {
        py::object holder = defining_class(sub, member);
        py::object module = type_module(sub);
        if (!holder || !holder.is(cls) || !module || !PyUnicode_Check(module.ptr())) continue;
        py::object qualname =
            pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(sub.ptr())));
        if (!PyUnicode_Check(qualname.ptr())) continue;
        std::string name = py::cast<std::string>(qualname);
        if (name.find('<') != std::string::npos) continue;
        paths.push_back(py::cast<std::string>(module) + "." + name + "." + node.name);
    }
    return paths;
}

// The updates of the other modules whose top level reads `node`, a module-level function whose
// code a save changed (`TABLE = lib.build()`, or `feed = produce()` after `from lib import
// produce`), or a member of a class of the module's body (`TABLE = lib.Maker.make()`): the
// values made there follow its new code, as they do in its own module. A module that only calls
// it from its functions is left alone, since comparing it runs its new text.
Actions top_level_callers(const Function& node) {
    auto owner = node.module();
    if (!owner) return {};
    ContainerPtr holder = node.parent();
    while (holder && holder.get() != owner.get() && PyType_Check(holder->py_obj.ptr()))
        holder = holder->parent();
    if (!holder || holder.get() != owner.get()) return {};
    ContainerPtr cls = node.parent();
    std::vector<std::string> also;
    if (cls && PyType_Check(cls->py_obj.ptr())) also = inherited_paths(node, cls->py_obj);
    Actions actions;
    for (const py::object& table : other_referrers(node, *owner, also)) {
        if (!module_body_reads(table, node.py_obj)) continue;
        for (ActionPtr& update : update_modules_for(table.attr("path")))
            actions.push_back(std::move(update));
    }
    return actions;
}

// The updates of the other modules that took a name from `node`, a module's own `__getattr__`
// whose code a save changed, at their top level: a name that the module does not hold itself,
// read by name or through the module (`from lazy import heavy`, `COPY = lazy.heavy`), or
// through a star import of a module whose `__all__` lists such a name. Each of those reads
// called the function as the module ran, so their values follow its new code, as the values
// made by a call written out do (top_level_callers).
Actions lazy_name_readers(const Function& node) {
    auto owner = node.module();
    if (node.name != "__getattr__" || !owner || node.parent().get() != owner.get() ||
        !PyModule_Check(owner->py_obj.ptr()))
        return {};
    // Held, as the index's queries may run Python code.
    py::object names = py::reinterpret_borrow<py::object>(PyModule_GetDict(owner->py_obj.ptr()));
    if (!names) return {};
    auto held = [&](const std::string& name) {
        return bool(pyutil::dict_entry(names.ptr(), py::str(name)));
    };
    py::object view = py::cast(owner->handle());
    py::object own = view.attr("symbol");
    py::object index_view = view.attr("source_index");
    auto& index = index_view.cast<source_index::SourceIndex&>();
    std::string module_name = owner->fullname();
    std::vector<std::shared_ptr<source_index::ModuleSymbol>> tables = index.referrers_of_names_in(
        module_name, [&](const std::string& name) { return !held(name); });
    bool lists_lazy_names = false;
    py::object listed = pyutil::dict_entry(names.ptr(), py::str("__all__"));
    if (listed && (PyList_Check(listed.ptr()) || PyTuple_Check(listed.ptr())))
        for (py::handle entry : listed)
            lists_lazy_names = lists_lazy_names || (PyUnicode_Check(entry.ptr()) &&
                                                    !held(py::cast<std::string>(entry)));
    if (lists_lazy_names)
        for (auto& importer : index.importers_of(module_name)) tables.push_back(importer);
    Actions actions;
    std::set<std::string> done;
    for (const auto& table : tables) {
        py::object seen = py::cast(table);
        if (values_equal(seen, own) || !done.insert(table->path).second) continue;
        for (ActionPtr& update : update_modules_for(seen.attr("path")))
            actions.push_back(std::move(update));
    }
    return actions;
}

// Whether the code of `function` (its nested code too) reads `value` through a global name of
// `module`, bare (`price(n)` after `from pricing import price`) or as an attribute of a module
// it names (`pricing.price(n)`).
bool code_reads_value(py::handle function, py::handle module, py::handle value) {
    std::vector<py::object> names, modules;
    for (const std::string& name :
         code_tools::names_read(py::getattr(function, "__code__", py::none())))
        names.push_back(py::str(name));
    if (names.empty()) return false;
    PyObject* globals = PyModule_GetDict(module.ptr());  // borrowed
    if (!globals) return false;
    for (const py::object& name : names) {
        py::object at = pyutil::dict_entry(globals, name);
        if (at && at.is(value)) return true;
        if (at && PyModule_Check(at.ptr())) modules.push_back(std::move(at));
    }
    for (const py::object& other : modules) {
        PyObject* theirs = PyModule_GetDict(other.ptr());  // borrowed
        if (!theirs) continue;
        for (const py::object& name : names) {
            py::object at = pyutil::dict_entry(theirs, name);
            if (at && at.is(value)) return true;
        }
    }
    return false;
}

// What a module keeps that a save of a function it calls makes stale: the lru caches of its
// namespace, at its top level and in the bodies of its classes (a cached method, also under
// staticmethod or classmethod), and the `functools.cached_property` members of its classes,
// with their class.
struct ResultsKept {
    std::vector<py::object> caches;
    std::vector<std::pair<py::object, py::object>> properties;
};

ResultsKept scan_results_kept_in(py::handle module) {
    ResultsKept found;
    auto take = [&](py::handle value) {
        py::object candidate = py::reinterpret_borrow<py::object>(value);
        if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) ||
            PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type))
            candidate = py::getattr(value, "__func__", py::none());
        if (is_lru_cache_wrapper(candidate)) found.caches.push_back(std::move(candidate));
    };
    PyObject* names = PyModule_GetDict(module.ptr());  // borrowed
    if (!names) return found;
    py::object module_name = pyutil::dict_entry(names, py::str("__name__"));
    py::object values = py::reinterpret_steal<py::object>(PyDict_Values(names));
    if (!values) throw py::error_already_set();
    for (py::handle value : values) {
        take(value);
        if (!PyType_Check(value.ptr()) || !module_name) continue;
        py::object home = own_attribute(value, py::str("__module__"));
        py::object members = attribute_mapping(value);
        if (!home || !user_values_equal(home, module_name) || !members) continue;
        py::object own = py::reinterpret_steal<py::object>(PyMapping_Values(members.ptr()));
        if (!own) throw py::error_already_set();
        for (py::handle member : own) {
            take(member);
            if (is_cached_property(member))
                found.properties.emplace_back(py::reinterpret_borrow<py::object>(member),
                                              py::reinterpret_borrow<py::object>(value));
        }
    }
    return found;
}

}  // namespace

struct BindingScans::Kept {
    struct Bindings {
        py::object owner, also;  // held: the identities compared stay theirs
        std::vector<std::pair<py::object, py::object>> found;
    };
    std::vector<Bindings> bindings;
    std::vector<std::pair<py::object, ResultsKept>> results;  // by module
};

namespace {

thread_local BindingScans* current_scans = nullptr;

ResultsKept results_kept_in(py::handle module) {
    BindingScans::Kept* kept = BindingScans::current();
    if (!kept) return scan_results_kept_in(module);
    for (const auto& [scanned, found] : kept->results)
        if (scanned.is(module)) return found;
    kept->results.emplace_back(py::reinterpret_borrow<py::object>(module),
                               scan_results_kept_in(module));
    return kept->results.back().second;
}

// What the other modules keep that their code computed by calling `node`, a module-level
// function whose code a save changes (`@functools.cache def total(n): return price(n) * n`
// after `from pricing import price`): their results were computed with its old code, and a
// fresh run computes them with the new one. What its own module keeps follows it in that
// module's comparison (keep_results), which a save of another module does not make.
// The watched modules other than `owner` whose namespace binds `owner` itself (`import
// pricing`) or `also` (a class of it, imported by name), each with its file: the source index
// follows no function body, where such a module may read `pricing.price` or `Defaults.TIMEOUT`.
std::vector<std::pair<py::object, py::object>> scan_modules_binding(py::handle owner,
                                                                    py::handle also) {
    std::vector<std::pair<py::object, py::object>> found;
    py::object registry;
    try {
        registry = engine().attr("module_registry");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return found;  // no engine runs: no module is watched
    }
    if (!registry || registry.is_none()) return found;
    py::object files = registry.attr("modules");
    for (py::handle entry : py::list(files.attr("items")())) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        for (py::handle name : py::list(pair[1])) {
            py::object module = pyutil::dict_entry(PyImport_GetModuleDict(), name);
            if (!module || !PyModule_Check(module.ptr()) || module.is(owner)) continue;
            PyObject* names = PyModule_GetDict(module.ptr());  // borrowed
            PyObject *key = nullptr, *value = nullptr;
            Py_ssize_t at = 0;
            bool binds = false;
            while (!binds && PyDict_Next(names, &at, &key, &value))
                binds = value == owner.ptr() || (also && value == also.ptr());
            if (binds) found.emplace_back(pair[0], module);
        }
    }
    return found;
}

std::vector<std::pair<py::object, py::object>> watched_modules_binding(py::handle owner,
                                                                       py::handle also) {
    BindingScans::Kept* kept = BindingScans::current();
    if (!kept) return scan_modules_binding(owner, also);
    for (const BindingScans::Kept::Bindings& scan : kept->bindings)
        if (scan.owner.is(owner) && (also ? scan.also.is(also) : !scan.also)) return scan.found;
    kept->bindings.push_back({py::reinterpret_borrow<py::object>(owner),
                              also ? py::reinterpret_borrow<py::object>(also) : py::object(),
                              scan_modules_binding(owner, also)});
    return kept->bindings.back().found;
}

ResultsKept results_calling(const Function& node) {
    auto owner = node.module();
    if (!owner || node.parent().get() != owner.get() || !PyModule_Check(owner->py_obj.ptr()))
        return {};
    std::vector<py::object> modules;
    auto take = [&](py::object module) {
        if (!module || !PyModule_Check(module.ptr()) || module.is(owner->py_obj)) return;
        for (const py::object& known : modules)
            if (known.is(module)) return;
        modules.push_back(std::move(module));
    };
    for (const py::object& table : other_referrers(node, *owner)) {
        py::object name = py::getattr(table, "full_name", py::none());
        if (PyUnicode_Check(name.ptr())) take(pyutil::dict_entry(PyImport_GetModuleDict(), name));
    }
    for (auto& [path, module] : watched_modules_binding(owner->py_obj, py::handle())) take(module);
    ResultsKept stale;
    for (const py::object& module : modules) {
        ResultsKept kept = results_kept_in(module);
        for (py::object& cache : kept.caches) {
            py::object wrapped = own_attribute(cache, py::str("__wrapped__"));
            if (wrapped && PyFunction_Check(wrapped.ptr()) &&
                code_reads_value(wrapped, module, node.py_obj))
                stale.caches.push_back(std::move(cache));
        }
        for (auto& [property, cls] : kept.properties) {
            py::object function = own_attribute(property, py::str("func"));
            if (function && PyFunction_Check(function.ptr()) &&
                code_reads_value(function, module, node.py_obj))
                stale.properties.emplace_back(std::move(property), std::move(cls));
        }
    }
    return stale;
}

// Whether the code of `function`, of the module `module`, reads the member `name` of `holder` by
// that attribute name: through a global name that binds `holder`, or, for a class of the module
// `home`, through one that binds `home` (`settings.Defaults.TIMEOUT`).
bool code_reads_member(py::handle function, py::handle module, py::handle holder, py::handle home,
                       const std::string& name) {
    const std::set<std::string> names =
        code_tools::names_read(py::getattr(function, "__code__", py::none()));
    if (!names.count(name)) return false;
    PyObject* globals = PyModule_GetDict(module.ptr());  // borrowed
    if (!globals) return false;
    std::string class_name;
    if (home) class_name = py::cast<std::string>(py::str(holder.attr("__name__")));
    for (const std::string& read : names) {
        py::object at = pyutil::dict_entry(globals, py::str(read));
        if (!at) continue;
        if (at.is(holder)) return true;
        if (home && at.is(home) && names.count(class_name)) return true;
    }
    return false;
}

// Whether the function's definition made annotations (evaluated as it ran, unless its file has
// `from __future__ import annotations`, which keeps their texts).
bool has_annotations(py::handle function) {
    if (!PyFunction_Check(function.ptr())) return false;
    PyObject* table = PyFunction_GetAnnotations(function.ptr());  // borrowed
    return table && PyDict_Check(table) && PyDict_GET_SIZE(table) > 0;
}

// Whether two functions' annotations are annotated alike, name by name in order.
bool same_annotation_tables(py::handle function, py::handle other) {
    auto table_of = [](py::handle of) {
        PyObject* table =
            PyFunction_Check(of.ptr()) ? PyFunction_GetAnnotations(of.ptr()) : nullptr;
        return table && PyDict_Check(table)
                   ? py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(table)))
                   : py::list();
    };
    py::list mine = table_of(function), theirs = table_of(other);
    if (mine.size() != theirs.size()) return false;
    for (size_t i = 0; i < mine.size(); ++i) {
        py::tuple a = mine[i], b = theirs[i];
        if (!user_values_equal(a[0], b[0]) || !same_annotation(a[1], b[1])) return false;
    }
    return true;
}

}  // namespace

Actions cache_reader_updates(const Object& variable) {
    auto owner = variable.module();
    ContainerPtr parent = variable.parent();
    if (!owner || !parent || !PyModule_Check(owner->py_obj.ptr())) return {};
    const bool in_module = parent.get() == owner.get();
    py::object holder = parent->py_obj;
    if (!in_module && !PyType_Check(holder.ptr())) return {};
    py::object home = in_module ? py::object() : owner->py_obj;
    py::object view = py::cast(owner->handle());
    // The modules that the dependent updates compare already.
    std::set<std::string> compared;
    for (py::handle table :
         view.attr("source_index").attr("referrers_of")(py::str(variable.import_path())))
        compared.insert(py::cast<std::string>(py::str(table.attr("path"))));
    std::set<std::string> updated;
    Actions actions;
    for (auto& [path, module] :
         watched_modules_binding(owner->py_obj, in_module ? py::handle() : holder)) {
        std::string file = py::cast<std::string>(py::str(path));
        if (compared.count(file) || updated.count(file)) continue;
        ResultsKept kept = results_kept_in(module);
        std::vector<py::object> functions;
        for (const py::object& cache : kept.caches)
            functions.push_back(own_attribute(cache, py::str("__wrapped__")));
        for (const auto& [property, cls] : kept.properties)
            functions.push_back(own_attribute(property, py::str("func")));
        bool reads = false;
        for (const py::object& function : functions)
            reads = reads || (function && PyFunction_Check(function.ptr()) &&
                              code_reads_member(function, module, holder, home, variable.name));
        if (!reads) continue;
        updated.insert(file);
        for (ActionPtr& update : update_modules_for(path)) actions.push_back(std::move(update));
    }
    return actions;
}

Actions lazy_getter_reader_updates(const Object& variable) {
    auto owner = variable.module();
    if (!owner || variable.parent().get() != owner.get() || !PyModule_Check(owner->py_obj.ptr()))
        return {};
    ContainerPtr names = as_container(owner);
    if (!names) return {};
    auto getter = std::dynamic_pointer_cast<Function>(names->children.find("__getattr__"));
    if (!getter || !getter->has_code() ||
        !code_tools::names_read(getter->function_code()).count(variable.name))
        return {};
    return lazy_name_readers(*getter);
}

Actions Function::compare(const NodePtr& new_obj) {
    if (rebound_by_the_program(*this)) return {};
    if (is_reevaluated(*this)) return reevaluated(new_obj);
    ActionPtr chosen =
        kind().first_applying({"DeepUpdate", "Move", "Update"}, self_node(), new_obj);
    if (!chosen) {
        if (std::optional<Actions> answer = other_values(new_obj)) return *answer;
        // A cache's results follow the names the code reads, and so do the values a
        // `functools.cached_property` stored in the instances.
        if (keeps_results(py_obj))
            keep_results(*this, *as_object(new_obj), get_function());
        else
            keep_defaults(new_obj);
        return {};
    }
    // An implementation of a single-dispatch function (a `def _` as a rule) follows its
    // registry's entry, not the name that binds the module's last one (dispatch.hpp).
    if (auto fresh = as_function(new_obj);
        fresh && is_registered_implementation(*this) && is_registered_implementation(*fresh))
        return {};
    if (chosen->kind().derives_from(kind().action("DeepUpdate")))
        return with_new_dispatcher_registry(*this, {chosen}, new_obj);
    Function& fresh = require_function(new_obj, "the new version");
    if (has_code() && fresh.has_code() &&
        !values_equal(get_function().attr(pyutil::name<"__qualname__">()),
                      fresh.get_function().attr(pyutil::name<"__qualname__">())))
        return other_definition(new_obj);
    if (has_code() && fresh.has_code() &&
        !values_equal(function_code().attr("co_freevars"),
                      fresh.function_code().attr("co_freevars")))
        return changed_closure(new_obj);
    // A move keeps the live defaults, as the same text does where it stands.
    if (chosen->kind().derives_from(kind().action("Move"))) {
        if (!is_lru_cache_wrapper(py_obj)) keep_defaults(new_obj);
        return {chosen};
    }
    keep_header_defaults(chosen, fresh, new_obj);
    Actions actions = top_level_callers(*this);
    for (ActionPtr& update : lazy_name_readers(*this)) actions.push_back(std::move(update));
    actions.insert(actions.begin(), chosen);
    return actions;
}

void Function::keep_header_defaults(const ActionPtr& chosen, const Function& fresh,
                                    const NodePtr& new_obj) {
    auto update = std::dynamic_pointer_cast<FunctionUpdate>(chosen);
    if (!update || !has_code() || is_lru_cache_wrapper(py_obj)) return;
    // Only an undecorated definition's signature is followed to the names it reads.
    py::object mine = symbol(), theirs = fresh.symbol();
    if (mine.is_none() || theirs.is_none() || !decorator_text(mine).empty()) return;
    std::optional<std::string_view> header = definition_header(mine);
    std::optional<std::string_view> new_header = definition_header(theirs);
    if (!header || !new_header || *header != *new_header) return;
    update->keeps_defaults = true;
    keeping_defaults_ = update;
    keep_defaults(new_obj);
}

void Function::keep_defaults(const NodePtr& new_obj) {
    // Defaults and annotations are evaluated as the definition runs: they may follow a name it
    // reads (`x=LIMIT`, `v: Vector`).
    py::object function = get_function();
    if (py::getattr(function, pyutil::name<"__defaults__">(), py::none()).is_none() &&
        py::getattr(function, pyutil::name<"__kwdefaults__">(), py::none()).is_none() &&
        !has_annotations(function))
        return;
    if (std::optional<std::string_view> text = definition_source())
        keep_definition(*this, *as_object(new_obj), *text);
}

// Compared again because its definition reads a name the reload rebinds: the update takes the
// new definition's defaults when they differ (its code is of the same text). Under a result
// cache it always comes: the update clears the cache.
Actions Function::reevaluated(const NodePtr& new_obj) {
    if (auto update = keeping_defaults_.lock()) {
        update->keeps_defaults = false;
        return {};
    }
    if (holds_other_values(new_obj)) return other_definition(new_obj);
    if (keeps_results(py_obj)) return {kind().action("Update").create(self_node(), new_obj)};
    Function& fresh = require_function(new_obj, "the new version");
    py::object mine = get_function(), theirs = fresh.get_function();
    // The defaults are the program's values (an array, a frame): compared in its sense, where
    // an answer of one truth per element means "other values", never taken for a truth.
    for (const char* name : {"__defaults__", "__kwdefaults__"})
        if (!user_values_equal(py::getattr(mine, name, py::none()),
                               py::getattr(theirs, name, py::none())))
            return {kind().action("Update").create(self_node(), new_obj)};
    if (!same_annotation_tables(mine, theirs))
        return {kind().action("Update").create(self_node(), new_obj)};
    return {};
}

bool Function::holds_other_values(const NodePtr& new_obj) const {
    if (!new_obj || !made_by_a_call(*this)) return false;
    py::object mine = made_function(py_obj), theirs = made_function(new_obj->py_obj);
    if (!mine || !theirs) return false;
    return values_equal(PyFunction_GET_CODE(mine.ptr()), PyFunction_GET_CODE(theirs.ptr())) &&
           !hold_same_values(mine, theirs);
}

std::optional<Actions> Function::other_values(const NodePtr& new_obj) {
    if (!holds_other_values(new_obj)) return std::nullopt;
    // Kept while its statement stays, as a variable's value is.
    if (source_keeps_value(*this, as_object(*new_obj))) return Actions{};
    return other_definition(new_obj);
}

Actions Function::changed_closure(const NodePtr&) {
    refuse_changed_closure(*this);
}

Actions Function::other_definition(const NodePtr& new_obj) {
    return {kind().action("DeepUpdate").create(self_node(), new_obj)};
}

std::optional<std::string_view> Function::definition_source() const {
    if (!source_read_) {
        py::object own = symbol();
        if (!own.is_none()) source_ = definition_text_view(own, source_made_);
        source_read_ = true;
    }
    return source_;
}

py::object Function::public_view() const {
    return to_public(public_api::view_class("Function"));
}

void refuse_changed_closure(const BaseObject& node) {
    py::dict info;
    info["reason"] = "Changed closure";
    info["function"] = anonymized_fullname(node);
    raise_reload_failure(info, py::str(node.fullname()));
}

// ---- the class-level tests of the nested actions

bool function_deep_update_applies(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj) {
    auto* old = dynamic_cast<const Function*>(obj.get());
    auto* fresh = dynamic_cast<const Function*>(new_obj.get());
    if (old && !fresh) return true;
    if (!old || !fresh) pyutil::assertion_failed("a function's deep update compares functions");
    // An object of a class of the saved module (a descriptor made by `@Counted` over a method)
    // is of the run's class of that name in the new version: the live one's class is the live
    // class, which follows the save in place, so the object is kept with what it holds.
    if (!same_type_name(old->py_obj, fresh->py_obj)) return true;
    py::object old_symbol = old->symbol(), new_symbol = fresh->symbol();
    return !old_symbol.is_none() && !new_symbol.is_none() &&
           decorators_differ(old_symbol, new_symbol);
}

bool function_move_applies(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj) {
    auto* old = dynamic_cast<const Function*>(obj.get());
    auto* fresh = dynamic_cast<const Function*>(new_obj.get());
    if (!old || !fresh || !old->has_code() || !fresh->has_code()) return false;
    if (old->symbol().is_none() || fresh->symbol().is_none()) return false;
    py::object old_code = old->function_code(), new_code = fresh->function_code();
    std::optional<std::string_view> old_text = old->definition_source();
    std::optional<std::string_view> new_text = fresh->definition_source();
    if (!old_text || !new_text || *old_text != *new_text) return false;
    // Code that starts on another line is other code: no need to compare the rest.
    py::handle first_line = pyutil::name<"co_firstlineno">();
    if (!values_equal(old_code.attr(first_line), new_code.attr(first_line))) return true;
    return !values_equal(old_code, new_code);
}

bool function_update_applies(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj) {
    auto* old = dynamic_cast<const Function*>(obj.get());
    auto* fresh = dynamic_cast<const Function*>(new_obj.get());
    if (!old || !fresh) pyutil::assertion_failed("a function's update compares functions");
    return pyutil::truth(old->is_changed(*fresh));
}

// ---- actions

void FunctionUpdate::post_init() {
    ObjectUpdate::post_init();
    Function& live = require_function(obj, "an update's object");
    function_ = live.get_function();
    for (const std::string& name : live.patched_attributes())
        saved_attributes[py::str(name)] = py::getattr(function_, py::str(name), py::none());
    py::object doc = py::getattr(function_, pyutil::name<"__doc__">(), py::none());
    // What took the function's documentation as it was made takes the new one, as a fresh run's
    // does: a property whose getter this is (when it had none of its own), a
    // `functools.cached_property`, a classmethod or staticmethod, and a wrapper that
    // functools.update_wrapper made, which records `__wrapped__` (one whose documentation is
    // None took it only where the update copied the rest with it).
    if (ContainerPtr holder = live.parent();
        holder && PyObject_TypeCheck(holder->py_obj.ptr(), &PyProperty_Type) &&
        py::getattr(holder->py_obj, "fget", py::none()).is(function_) &&
        py::getattr(holder->py_obj, pyutil::name<"__doc__">(), py::none()).is(doc))
        doc_copies_.push_back(holder->py_obj);
    if (is_cached_property(live.py_obj)) {
        py::object func = user_attribute(live.py_obj, py::str("func"));
        py::object copied = user_attribute(live.py_obj, pyutil::name<"__doc__">());
        if (func && func.is(function_) && copied && copied.is(doc))
            doc_copies_.push_back(live.py_obj);
    }
    py::object annotations = saved_attributes.attr("get")("__annotations__");
    py::object wrapper = live.py_obj;
    for (int depth = 0; depth < 100 && !wrapper.is(function_); ++depth) {
        py::object inner = user_attribute(wrapper, pyutil::name<"__wrapped__">());
        if (!inner) break;
        py::object copied = user_attribute(wrapper, pyutil::name<"__doc__">());
        const bool always_copies = PyObject_TypeCheck(wrapper.ptr(), &PyClassMethod_Type) ||
                                   PyObject_TypeCheck(wrapper.ptr(), &PyStaticMethod_Type);
        // A function is asked for its own annotations only, which makes none where it has none;
        // any other wrapper (a classmethod or staticmethod, a `functools.lru_cache` wrapper)
        // holds what it copied in its own dictionary.
        py::object shared;
        if (PyFunction_Check(wrapper.ptr()))
            shared = py::reinterpret_borrow<py::object>(PyFunction_GetAnnotations(wrapper.ptr()));
        else
            shared = own_attribute(wrapper, pyutil::name<"__annotations__">());
        const bool shares_annotations = shared && !annotations.is_none() && shared.is(annotations);
        if (shares_annotations) annotation_copies_.push_back(wrapper);
        // functools.update_wrapper copies the documentation with the annotations, so a None one
        // is the function's too where the wrapper holds the function's annotations, or keeps
        // the documentation in its own dictionary (a `functools.lru_cache` wrapper).
        const bool copied_none =
            always_copies || shares_annotations ||
            (!PyFunction_Check(wrapper.ptr()) && own_attribute(wrapper, pyutil::name<"__doc__">()));
        if (copied && copied.is(doc) && (!doc.is_none() || copied_none))
            doc_copies_.push_back(wrapper);
        wrapper = std::move(inner);
    }
    // An object a decorator returned keeps its own copies (a command's `help`).
    doc_entries_ = entries_holding_documentation(live.py_obj, doc);
}

namespace {

// What a `functools.cached_property` over the function stored in the instances of its class is
// forgotten once the function has other code (base/cached_values.hpp).
void forget_cached_values_of(const Function& live) {
    ContainerPtr holder = live.parent();
    if (holder) forget_cached_values(live.py_obj, holder->py_obj);
}

// Of a class's `__hash__` or `__eq__` that is to take other code, or of a method or a property's
// accessor that the hash reads (`hash(self.ident)`), the containers keyed by its instances,
// refilled once it has (rehash.hpp): keys that the new `__eq__` finds equal join, as in a fresh
// run. None for another function.
std::optional<Rehash> rehash_for(const Function& live) {
    ContainerPtr holder = live.parent();
    std::string name = live.name;
    if (holder && PyObject_TypeCheck(holder->py_obj.ptr(), &PyProperty_Type)) {
        name = holder->name;  // the accessor's: its class reads it by the property's name
        holder = holder->parent();
    }
    if (!holder || !PyType_Check(holder->py_obj.ptr())) return std::nullopt;
    if (name != "__hash__" && name != "__eq__" && !hash_reads(holder->py_obj, name))
        return std::nullopt;
    return Rehash(holder->py_obj);
}

// The live module's values for the new text's run's values of its names (LiveValues::of).
class LiveValues {
public:
    LiveValues(py::handle run_names, py::handle live_names)
        : run_names_(run_names), live_names_(live_names) {}

    // The live value for `value`: the live module's value of the run's name that holds it, where
    // that is another value of the same kind; for a member of one of the run's enums, the live
    // enum's member of its name. Null when there is none.
    py::object of(py::handle value) {
        if (BaseObject::is_primitive(value) || PyModule_Check(value.ptr())) return py::object();
        if (py::object live = live_value(value)) return live;
        py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
        py::object live_enum = live_value(type);
        py::object enums = live_enum ? pyutil::loaded_module("enum") : py::object();
        if (!enums || !has_type(value, enums.attr("Enum"))) return py::object();
        py::object members = own_attribute(live_enum, py::str("_member_map_"));
        py::object name = own_attribute(value, py::str("_name_"));
        if (!members || !name || !PyDict_Check(members.ptr())) return py::object();
        py::object member = pyutil::dict_entry(members, name);
        return member && has_type(member, live_enum) ? member : py::object();
    }

private:
    py::object live_value(py::handle value) {
        if (!names_) {
            names_.emplace();
            auto items =
                py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(run_names_.ptr())));
            for (py::handle item : items) {
                auto pair = py::reinterpret_borrow<py::tuple>(item);
                if (!BaseObject::is_primitive(pair[1]))
                    names_->emplace(pair[1].ptr(),
                                    std::make_pair(py::object(pair[0]), py::object(pair[1])));
            }
        }
        auto found = names_->find(value.ptr());
        if (found == names_->end()) return py::object();
        py::object live = pyutil::dict_entry(live_names_, found->second.first);
        if (!live || live.is(value)) return py::object();
        bool alike = PyType_Check(value.ptr())       ? PyType_Check(live.ptr())
                     : PyFunction_Check(value.ptr()) ? PyFunction_Check(live.ptr())
                                                     : same_type_name(live, value);
        return alike ? live : py::object();
    }

    py::handle run_names_, live_names_;
    // The run's values by identity, each with its name (the pair keeps both alive).
    std::optional<std::unordered_map<PyObject*, std::pair<py::object, py::object>>> names_;
};

// Whether two codes of one definition's text were compiled one under `from __future__ import
// annotations` and the other not: the definition then makes other annotations of the same text
// (their texts, or the values they evaluate to).
bool annotations_compiled_otherwise(const py::object& code, const py::object& other) {
    if (!code || !other || !PyCode_Check(code.ptr()) || !PyCode_Check(other.ptr())) return false;
    auto postponed = [](const py::object& of) {
        return (py::cast<long>(of.attr("co_flags")) & CO_FUTURE_ANNOTATIONS) != 0;
    };
    return postponed(code) != postponed(other);
}

// The live version of an annotation that the new text's run made: the live module's value of
// the run's name that holds it (LiveValues), or a subscripted type whose arguments are made live
// the same way, made anew with them (`list[Shape]`, `Shape | None`, `Optional[Shape]`,
// `Annotated[Shape, ...]`). Null when it holds nothing of the run's, or cannot be made again.
py::object live_annotation(py::handle value, LiveValues& live, int depth = 0) {
    if (py::object found = live.of(value)) return found;
    if (depth > 20 || PyType_Check(value.ptr())) return py::object();
    py::object arguments = user_attribute(value, pyutil::name<"__args__">());
    if (!arguments || !PyTuple_Check(arguments.ptr())) return py::object();
    auto made = py::reinterpret_borrow<py::tuple>(arguments);
    py::list taken;
    bool changed = false;
    for (py::handle argument : made) {
        py::object found = live_annotation(argument, live, depth + 1);
        changed = changed || found;
        taken.append(found ? found : py::reinterpret_borrow<py::object>(argument));
    }
    if (!changed) return py::object();
    try {
        py::object types = pyutil::import_module("types");
        py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
        if (type.is(types.attr("GenericAlias")))
            return types.attr("GenericAlias")(value.attr("__origin__"), py::tuple(taken));
        if (type.is(types.attr("UnionType"))) {
            py::object joined = taken[0];
            for (size_t i = 1; i < taken.size(); ++i) joined = joined | taken[i];
            return joined;
        }
        if (py::object copy = user_attribute(value, py::str("copy_with")))
            return copy(py::tuple(taken));
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
    }
    return py::object();
}

// Gives `function` (a live function, which took the annotations of `fresh`, a function the new
// text's run made) the live values for what they hold of that run: an entry that reads as the
// function's entry of that name read before the update (`before`, its old table) keeps the old
// value, and one that holds values of the run's module names (`by: Shape`, a type alias,
// `list[Shape]`) holds the live module's of those names. Each run makes its own classes:
// without this, `x: Shape` of an edited function would name the run's class, which the
// program's instances are not of.
void take_live_annotations(py::handle function, py::handle fresh, py::handle before) {
    if (!PyFunction_Check(function.ptr()) || !PyFunction_Check(fresh.ptr())) return;
    py::handle run_names = PyFunction_GetGlobals(fresh.ptr());
    py::handle live_names = PyFunction_GetGlobals(function.ptr());
    if (run_names.is(live_names)) return;
    auto table = py::reinterpret_borrow<py::object>(PyFunction_GetAnnotations(function.ptr()));
    if (!table || !PyDict_Check(table.ptr()) || PyDict_GET_SIZE(table.ptr()) == 0) return;
    auto annotations = py::reinterpret_steal<py::dict>(pyutil::require(PyDict_Copy(table.ptr())));
    auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(table.ptr())));
    LiveValues live(run_names, live_names);
    bool changed = false;
    for (py::handle item : items) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        py::object old =
            PyDict_Check(before.ptr()) ? pyutil::dict_entry(before, pair[0]) : py::object();
        py::object value;
        if (old && !old.is(pair[1]) && same_annotation(old, pair[1]))
            value = old;
        else
            value = live_annotation(pair[1], live);
        if (!value) continue;
        annotations[pair[0]] = value;
        changed = true;
    }
    if (changed) py::setattr(function, pyutil::name<"__annotations__">(), annotations);
}

}  // namespace

void take_live_defaults(py::handle function, py::handle fresh) {
    if (!PyFunction_Check(function.ptr()) || !PyFunction_Check(fresh.ptr())) return;
    py::handle run_names = PyFunction_GetGlobals(fresh.ptr());
    py::handle live_names = PyFunction_GetGlobals(function.ptr());
    if (run_names.is(live_names)) return;
    LiveValues live(run_names, live_names);
    py::object defaults = py::getattr(function, "__defaults__", py::none());
    if (PyTuple_Check(defaults.ptr())) {
        py::list values(defaults);
        bool changed = false;
        for (size_t i = 0; i < values.size(); ++i)
            if (py::object value = live.of(values[i])) {
                values[i] = value;
                changed = true;
            }
        if (changed) py::setattr(function, "__defaults__", py::tuple(values));
    }
    py::object keywords = py::getattr(function, "__kwdefaults__", py::none());
    if (PyDict_Check(keywords.ptr())) {
        py::dict values =
            py::reinterpret_steal<py::dict>(pyutil::require(PyDict_Copy(keywords.ptr())));
        bool changed = false;
        auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(values.ptr())));
        for (py::handle item : items) {
            auto pair = py::reinterpret_borrow<py::tuple>(item);
            if (py::object value = live.of(pair[1])) {
                values[pair[0]] = value;
                changed = true;
            }
        }
        if (changed) py::setattr(function, "__kwdefaults__", values);
    }
}

void FunctionUpdate::prepare() {
    caches();
}

py::object FunctionUpdate::replaced_code() const {
    py::object code = saved_attributes.attr("get")("__code__");
    return code.is_none() ? py::object() : code;
}

const std::vector<py::object>& FunctionUpdate::caches() {
    if (caches_) return *caches_;
    Function& live = require_function(obj, "an update's object");
    caches_ = live.result_caches();
    // New code also makes stale what other modules computed by calling it; a move changes
    // only its lines.
    if (dynamic_cast<FunctionMove*>(this)) return *caches_;
    ResultsKept stale = results_calling(live);
    for (py::object& cache : stale.caches) caches_->push_back(std::move(cache));
    stored_elsewhere_ = std::move(stale.properties);
    return *caches_;
}

void FunctionUpdate::execute(py::list actions) {
    record(actions);
    Function& live = require_function(obj, "an update's object");
    Function& fresh = require_function(new_obj, "an update's new object");
    py::object old_code = replaced_code();
    // A move keeps the code that hashes.
    // A move gives the function the code of its new lines, of the same text: the live defaults,
    // docstring and annotations stay (a default that follows a rebound name comes with an
    // update of its own), but for annotations that the saved file's `from __future__ import
    // annotations`, added or taken out, makes otherwise. It keeps the code that hashes.
    const bool move = dynamic_cast<FunctionMove*>(this) != nullptr;
    std::optional<Rehash> rehash;
    if (!move) rehash = rehash_for(live);
    std::vector<std::string> names{"__code__"};
    if (move && annotations_compiled_otherwise(old_code, fresh.function_code()))
        names.push_back("__annotations__");
    if (!move) {
        names = live.patched_attributes();
        if (keeps_defaults)
            std::erase_if(names, [](const std::string& name) {
                return name == "__defaults__" || name == "__kwdefaults__";
            });
    }
    // Into the function found at construction: an update that ran before this one may have
    // moved the code of a wrapper in front of it onto the lines the search reads (the
    // decorator's definition moved down by as many lines as lay between it and this one).
    copy_function_attributes(function_, fresh.get_function(), names);
    if (!move && !keeps_defaults) take_live_defaults(function_, fresh.get_function());
    if (!move)
        take_live_annotations(function_, fresh.get_function(),
                              saved_attributes.attr("get")("__annotations__"));
    py::object new_doc = function_.attr(pyutil::name<"__doc__">());
    for (const py::object& wrapper : doc_copies_) py::setattr(wrapper, "__doc__", new_doc);
    set_documentation_entries(live.py_obj, doc_entries_, new_doc);
    py::object new_annotations = function_.attr(pyutil::name<"__annotations__">());
    for (const py::object& wrapper : annotation_copies_)
        py::setattr(wrapper, pyutil::name<"__annotations__">(), new_annotations);
    if (rehash) rehash->refill();
    for (const py::object& cache : caches()) cache.attr("cache_clear")();
    for (const auto& [property, cls] : stored_elsewhere_) forget_cached_values(property, cls);
    if (!move) forget_cached_values_of(live);
    if (old_code && live.has_code())
        made_ = update_made_functions(old_code, function_.attr(pyutil::name<"__code__">()),
                                      function_.attr("__globals__"));
}

void FunctionUpdate::rollback() {
    Function& live = require_function(obj, "an update's object");
    restore_made_functions(made_);
    std::optional<Rehash> rehash;
    if (!dynamic_cast<FunctionMove*>(this)) rehash = rehash_for(live);
    for (auto item : saved_attributes) py::setattr(function_, item.first, item.second);
    for (const py::object& wrapper : doc_copies_)
        py::setattr(wrapper, "__doc__", saved_attributes["__doc__"]);
    set_documentation_entries(live.py_obj, doc_entries_, saved_attributes["__doc__"]);
    for (const py::object& wrapper : annotation_copies_)
        py::setattr(wrapper, pyutil::name<"__annotations__">(),
                    saved_attributes["__annotations__"]);
    if (rehash) rehash->refill();
    for (const py::object& cache : caches()) cache.attr("cache_clear")();
    for (const auto& [property, cls] : stored_elsewhere_) forget_cached_values(property, cls);
    if (!dynamic_cast<FunctionMove*>(this)) forget_cached_values_of(live);
}

void FunctionAdd::execute(py::list actions) {
    Object& child = as_object(*obj);
    // A name that a statement other than a definition binds to a function of the same name
    // (`helper = helpers.helper`, `handler = make_handler()` returning its `def handler`) has
    // no definition to run: the value is bound as the run made it, over the live module's
    // globals where the run's own code made it, as a variable's is.
    if (!definition_text(symbol_of(child))) {
        if (py::object made = over_live_globals(child, *parent)) {
            take_live_defaults(made, child.py_obj);
            child.py_obj = made;
        }
        ObjectAdd::execute(actions);
        return;
    }
    record(actions);
    remember_slot(child);
    auto owner = parent->module();
    if (!owner) throw std::runtime_error("Internal error: a function is added to a module");
    auto function = as_function(obj);
    py::object code = function ? function->function_code() : py::object();
    run_definition(symbol_of(child), module_file(*owner), owner->py_obj.attr("__dict__"),
                   future_flags(child, code));
    if (py::object bound = parent->bound_child_value(child)) child.py_obj = bound;
}

namespace {

// Whether the new text binds the name of `live` to the function that the definition of another
// name of the module made (`tick = fast_tick`, after `def tick` or in its place): running the
// definition of the name would not make that value. `other` receives the function as the live
// module holds it under that name, on the live module's state (null while it holds none).
bool holds_other_definition(const Object& live, const BaseObject& new_node, py::object& other) {
    auto sandbox = new_node.module();
    auto owner = live.module();
    if (!sandbox || !owner || !PyFunction_Check(new_node.py_obj.ptr()) ||
        !PyModule_Check(sandbox->py_obj.ptr()) || !PyModule_Check(owner->py_obj.ptr()))
        return false;
    py::object name = py::getattr(new_node.py_obj, pyutil::name<"__name__">(), py::none());
    if (!PyUnicode_Check(name.ptr()) || py::cast<std::string>(name) == live.name) return false;
    PyObject* made_in = PyModule_GetDict(sandbox->py_obj.ptr());  // borrowed
    if (!made_in || PyFunction_GetGlobals(new_node.py_obj.ptr()) != made_in) return false;
    py::object bound = pyutil::dict_entry(made_in, name);
    if (!bound || !bound.is(new_node.py_obj)) return false;
    PyObject* names = PyModule_GetDict(owner->py_obj.ptr());  // borrowed
    py::object held = names ? pyutil::dict_entry(names, name) : py::object();
    if (held && PyFunction_Check(held.ptr())) other = held;
    return true;
}

// Gives `made`, the function that the definition run again over the live module made, what the
// rest of the new text's top level set on the run's own function (`job.extra = "e1"` below
// `@tagged("b") def job`) and the definition alone does not make: a fresh run's function has it.
void take_attributes_set_later(py::handle made, py::handle run) {
    py::object theirs = attribute_mapping(run), mine = attribute_mapping(made);
    if (!theirs || !mine || theirs.is(mine) || !PyDict_Check(theirs.ptr()) ||
        !PyDict_Check(mine.ptr()))
        return;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t at = 0;
    std::vector<std::pair<py::object, py::object>> missing;
    while (PyDict_Next(theirs.ptr(), &at, &key, &value)) {
        const int has = PyDict_Contains(mine.ptr(), key);
        if (has < 0) throw py::error_already_set();
        if (!has)
            missing.emplace_back(py::reinterpret_borrow<py::object>(key),
                                 py::reinterpret_borrow<py::object>(value));
    }
    for (auto& [name, held] : missing)
        pyutil::require(PyDict_SetItem(mine.ptr(), name.ptr(), held.ptr()));
}

}  // namespace

void FunctionDeepUpdate::execute(py::list actions) {
    record(actions);
    const Object& live = as_object(*obj);
    ContainerPtr parent = live.parent();
    py::object other;
    if (parent && parent.get() == live.module().get() &&
        holds_other_definition(live, *new_obj, other)) {
        if (other && take_definition(actions, live, other)) return;
        // A later action of the reload that makes that function anew points this name at the
        // new one with the others; one the live module does not hold yet is the run's, which
        // the sweep of the run's references (module/sandbox_references.hpp) makes the live one.
        if (other) new_obj->py_obj = other;
    } else if (parent && materialisable(live, *new_obj)) {
        bound_before_ = parent->bound_child_value(live);
        materialised_ = true;
        auto fresh = as_function(new_obj);
        py::object made =
            materialise(live, *new_obj, fresh ? fresh->function_code() : py::object());
        if (made) {
            take_attributes_set_later(made, new_obj->py_obj);
            new_obj->py_obj = made;
        }
    } else if (parent) {
        // A function that the new text's run made without a definition of its own (a wrapper
        // `loud(bye)` returned, a factory's closure): the same function over the live module's
        // globals, which a later edit of its maker finds, as it finds those of the first run.
        if (py::object made = over_live_globals(as_object(*new_obj), *parent)) {
            take_live_defaults(made, new_obj->py_obj);
            new_obj->py_obj = made;
        }
    }
    collect_references(obj->py_obj, new_obj->py_obj);
}

// A rename that keeps the old name as an alias (`def scale` with `resize = scale` in place of
// `def resize`): the program holds the old function where no reference is rewritten (a queue, a
// list of callbacks, a tuple), and pickles it by its qualified name. As a fresh run's one function
// under both names, the live function takes the new definition and the module binds it under the
// new name too, so what it holds runs the saved code and pickles as `m.scale`. Only a plain
// function of the module's own with no closure, for a definition that this reload just made (no
// reference to it is held elsewhere yet), and once: a second alias points at the first.
bool FunctionDeepUpdate::take_definition(py::list actions, const Object& live, py::handle made) {
    py::handle mine = live.py_obj;
    if (!PyFunction_Check(mine.ptr()) || !PyFunction_Check(made.ptr()) ||
        PyFunction_GET_GLOBALS(mine.ptr()) != PyFunction_GET_GLOBALS(made.ptr()) ||
        PyFunction_GET_CLOSURE(mine.ptr()) || PyFunction_GET_CLOSURE(made.ptr()))
        return false;
    std::shared_ptr<FunctionAdd> add;
    for (py::handle item : actions) {
        auto candidate = std::dynamic_pointer_cast<FunctionAdd>(as_action(item));
        if (candidate && !candidate->taken_over && candidate->obj->py_obj.is(made) &&
            candidate->parent == live.parent())
            add = candidate;
    }
    if (!add) return false;
    static const char* const taken[] = {"__code__",    "__defaults__",    "__kwdefaults__",
                                        "__doc__",     "__annotations__", "__name__",
                                        "__qualname__"};
    py::dict saved;
    for (const char* name : taken) saved[name] = mine.attr(name);
    for (const char* name : taken) py::setattr(mine, name, made.attr(name));
    take_attributes_set_later(mine, made);
    add->parent->restore_child_value(as_object(*add->obj), mine);
    add->obj->py_obj = py::reinterpret_borrow<py::object>(mine);
    add->taken_over = true;
    new_obj->py_obj = py::reinterpret_borrow<py::object>(mine);
    taken_from_ = add;
    made_ = py::reinterpret_borrow<py::object>(made);
    taken_attributes_ = saved;
    return true;
}

void FunctionDeepUpdate::rollback() {
    std::vector<py::error_already_set> errors;
    if (taken_from_)
        collecting(errors, [&] {
            py::handle mine = as_object(*obj).py_obj;
            for (auto item : taken_attributes_) py::setattr(mine, item.first, item.second);
            taken_from_->parent->restore_child_value(as_object(*taken_from_->obj), made_);
            taken_from_->obj->py_obj = made_;
            taken_from_->taken_over = false;
            taken_from_.reset();
        });
    collecting(errors, [&] { ObjectDeepUpdate::rollback(); });
    if (materialised_) {
        collecting(errors, [&] {
            const Object& live = as_object(*obj);
            ContainerPtr parent = require_parent(live, "rolling back a deep update");
            if (bound_before_)
                parent->restore_child_value(live, bound_before_);
            else if (parent->bound_child_value(live))
                parent->remove_child_value(as_object(*obj));
        });
    }
    raise_together(errors, "Deep update rollback failed");
}

// ---- the kind

Kind& function_kind() {
    static Kind& k = []() -> Kind& {
        Kind& f = declare_kind<Function>(
            symbolic_object_kind(), "Function",
            {.weight = 10, .matches = &is_python_function, .container_class = &in_modules});
        declare_action<FunctionUpdate>(f, "Update", {.applies_to = &function_update_applies});
        declare_action<FunctionMove>(
            f, "Move",
            {.name = "Move", .applies_to = &function_move_applies, .base = &f.action("Update")});
        declare_action<FunctionAdd>(f, "Add");
        declare_action<FunctionDeepUpdate>(f, "DeepUpdate",
                                           {.applies_to = &function_deep_update_applies});
        return f;
    }();
    return k;
}

BindingScans::BindingScans() : kept_(std::make_unique<Kept>()), outer_(current_scans) {
    current_scans = this;
}

BindingScans::~BindingScans() {
    current_scans = outer_;
}

BindingScans::Kept* BindingScans::current() {
    return current_scans ? current_scans->kept_.get() : nullptr;
}

}  // namespace tolcore::objects
