#include "tolcore/objects/classes/class_kind.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/implicit_attributes.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/c_layout.hpp"
#include "tolcore/objects/classes/class_header.hpp"
#include "tolcore/objects/classes/class_source.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/objects/classes/method.hpp"
#include "tolcore/objects/values/kind_change.hpp"
#include "tolcore/objects/values/shadowed_functions.hpp"
#include "tolcore/objects/values/variable.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace {

void append(Actions& to, Actions&& more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Whether a symbol stands for a class statement (its kind label, which the source model's class
// symbols carry).
bool is_class_statement(py::handle symbol) {
    if (symbol.is_none()) return false;
    if (const source_model::Symbol* own = native_symbol(symbol)) return own->kind == "Class";
    py::object kind = py::getattr(symbol, "kind", py::none());
    return PyUnicode_Check(kind.ptr()) && py::cast<std::string>(kind) == "Class";
}

// Whether the object a class statement's decorators returned (a proxy, a factory function) keeps
// the statement's class, which the node then stands for (statement_class).
bool holds_statement_class(py::handle key, py::handle value, Container& container);

// A class bound under its own name by a class statement of the container's source. A class
// made otherwise (collections.namedtuple, type(), a class taken from another module) has no
// body in this source to compare or to run again: it is a value, rebound when it changes.
bool is_named_class(Kind&, py::handle key, py::handle value, Container* container) {
    if (!PyType_Check(value.ptr()))
        return container && holds_statement_class(key, value, *container);
    std::string name = key_text(key);
    if (name != py::cast<std::string>(py::str(value.attr(pyutil::name<"__name__">()))))
        return false;
    if (!container) return true;
    return is_class_statement(symbol_get(container->symbol(), name));
}

std::vector<Kind*> in_classes_and_modules(Kind&) {
    return {&class_kind(), &module_kind()};
}

std::vector<std::string> mro_names(py::handle cls) {
    std::vector<std::string> names;
    for (py::handle base : cls.attr(pyutil::name<"__mro__">()))
        names.push_back(py::cast<std::string>(py::str(base.attr(pyutil::name<"__name__">()))));
    return names;
}

// The bases as the class statement wrote them where a base was subscripted (`Stack[int]`,
// `Generic[T]`), which the class keeps as its own `__orig_bases__`: each by its text, or by its
// type's name where that text names an address. Empty for a class without such a base.
std::vector<std::string> written_bases(py::handle cls) {
    std::vector<std::string> texts;
    py::object written = cls.attr(pyutil::name<"__dict__">())
                             .attr(pyutil::name<"get">())(pyutil::name<"__orig_bases__">());
    if (!PyTuple_Check(written.ptr())) return texts;
    for (py::handle base : written) {
        std::string text = py::repr(base).cast<std::string>();
        if (text.find(" at 0x") != std::string::npos)
            text = py::str(py::type::handle_of(base).attr(pyutil::name<"__qualname__">()));
        texts.push_back(std::move(text));
    }
    return texts;
}

// The names that one entry of the class's own namespace lists: a text (a single slot) or an
// iterable of them; none when the class has no such entry.
std::vector<std::string> own_names(py::handle cls, py::handle entry) {
    std::vector<std::string> names;
    py::object listed = cls.attr(pyutil::name<"__dict__">()).attr(pyutil::name<"get">())(entry);
    if (listed.is_none()) return names;
    if (PyUnicode_Check(listed.ptr())) return {listed.cast<std::string>()};
    for (py::handle name : listed) names.push_back(py::str(name).cast<std::string>());
    return names;
}

// A field as the constructor knows it: its name, and its default where that is a plain value
// (a number, a string, None); a default made by a factory or of another type is left out.
std::string field(py::handle name, py::handle default_value) {
    std::string text = py::str(name).cast<std::string>();
    if (default_value && BaseObject::is_primitive(default_value))
        text += "=" + py::repr(default_value).cast<std::string>();
    return text;
}

// What a lambda's code does: its instructions, the names and the constants they read (`v * 2`
// saved as `v * 3` differs in a constant alone), a nested function's code read the same way.
std::string code_text(py::handle code) {
    std::string text = py::repr(code.attr("co_code")).cast<std::string>() +
                       py::repr(code.attr("co_names")).cast<std::string>();
    for (py::handle constant : code.attr("co_consts"))
        text += PyCode_Check(constant.ptr()) ? "(" + code_text(constant) + ")"
                                             : py::repr(constant).cast<std::string>();
    return text;
}

// What the constructor an attrs class generated calls for a field (its converter, its
// validator, the factory of its default), as the same text for the same callable in both
// versions: a function by its module and qualified name (its body follows an edit in place), a
// lambda by its code, a type or built-in by its name, another object by its text unless that
// names an address, else by its type. Empty for none.
std::string callable_text(py::handle value) {
    if (!value || value.is_none()) return {};
    auto text_of = [](py::handle object, const char* name) {
        py::object found = user_attribute(object, py::str(name));
        return found && PyUnicode_Check(found.ptr()) ? found.cast<std::string>() : std::string();
    };
    if (PyFunction_Check(value.ptr())) {
        std::string name = text_of(value, "__qualname__");
        if (name.find("<lambda>") == std::string::npos)
            return text_of(value, "__module__") + "." + name;
        return "lambda " + code_text(value.attr("__code__"));
    }
    if (PyType_Check(value.ptr()) || PyCFunction_Check(value.ptr()))
        return text_of(value, "__module__") + "." + text_of(value, "__qualname__");
    if (py::object factory = user_attribute(value, py::str("factory")))
        return "factory " + callable_text(factory);
    std::string shown = py::repr(value).cast<std::string>();
    if (shown.find(" at 0x") == std::string::npos) return shown;
    return text_of(py::type::handle_of(value), "__qualname__");
}

// The attributes an attrs class's creation recorded in its own namespace; null for another
// class (every class is compared, so this reads the namespace without a call through Python).
py::object attrs_attributes(py::handle cls) {
    py::object attributes = own_attribute(cls, pyutil::name<"__attrs_attrs__">());
    return attributes && !attributes.is_none() ? attributes : py::object();
}

// The fields that the class's creation built its instances' constructor from, with their plain
// defaults: a named tuple's, or an attrs class's attributes, with what the constructor calls for
// each.
std::vector<std::string> generated_fields(py::handle cls) {
    std::vector<std::string> fields;
    if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), &PyTuple_Type)) {
        py::object defaults = cls.attr("__dict__").attr("get")("_field_defaults");
        for (const std::string& name : own_names(cls, pyutil::name<"_fields">())) {
            py::str key(name);
            fields.push_back(field(key, PyDict_Check(defaults.ptr())
                                            ? pyutil::dict_entry(defaults, key)
                                            : py::object()));
        }
    }
    py::object attributes = attrs_attributes(cls);
    if (attributes)
        for (py::handle attribute : attributes) {
            py::object default_value = attribute.attr("default");
            std::string text = field(attribute.attr("name"), default_value);
            if (!BaseObject::is_primitive(default_value))
                text += " default " + callable_text(default_value);
            text += " converter " + callable_text(user_attribute(attribute, py::str("converter")));
            text += " validator " + callable_text(user_attribute(attribute, py::str("validator")));
            fields.push_back(std::move(text));
        }
    return fields;
}

// Which of the hooks an attrs class's generated constructor calls it has, by the class's own
// lookup (a base's counts): the constructor calls them only when the class had them as it was
// made. Empty for another class.
std::vector<bool> attrs_constructor_hooks(py::handle cls) {
    if (!attrs_attributes(cls)) return {};
    return {py::hasattr(cls, "__attrs_pre_init__"), py::hasattr(cls, "__attrs_post_init__")};
}

// Whether the class's creation generated methods of its own beside the body's: an attrs class,
// or a named tuple.
bool generates_methods(py::handle cls) {
    if (attrs_attributes(cls)) return true;
    return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), &PyTuple_Type) &&
           !cls.attr("__dict__").attr("get")("_fields").is_none();
}

[[noreturn]] void refuse_layout(const char* reason, const BaseObject& node) {
    py::dict info;
    info["reason"] = reason;
    info["class"] = utils::anonymize_dotted(py::str(node.fullname()));
    raise_reload_failure(info, py::str(node.fullname()));
}

py::str anonymized_fullname(const BaseObject& node) {
    return utils::anonymize_dotted(py::str(node.fullname()));
}

// The updates of the other modules than `node`'s that define one of `classes`.
Actions module_updates_of(const BaseObject& node, const std::vector<py::object>& classes) {
    Actions updates;
    auto owner = node.module();
    if (!owner) return updates;
    std::set<std::string> files;
    for (const py::object& sub : classes) {
        py::object name = type_module(sub);
        if (!name || !PyUnicode_Check(name.ptr())) continue;
        py::object module = pyutil::dict_entry(PyImport_GetModuleDict(), name);
        if (!module || module.is(owner->py_obj)) continue;
        py::object file = py::getattr(module, pyutil::name<"__file__">(), py::none());
        if (!PyUnicode_Check(file.ptr()) || !files.insert(file.cast<std::string>()).second)
            continue;
        for (ActionPtr& update : update_modules_for(file)) updates.push_back(std::move(update));
    }
    return updates;
}

// A program without typing has no typed dictionary, and a reload does not load it.
bool is_typed_dict(py::handle cls) {
    py::object typing = pyutil::loaded_module("typing");
    return typing && py::cast<bool>(typing.attr("is_typeddict")(cls));
}

// The typed dictionaries of the program that hold every key of the typed dictionary `cls`:
// those derived from it among them (one may annotate a key anew). The class statement makes each
// a direct subclass of `dict` that keeps no link to the bases it wrote, and merges their keys into
// its own tables. None when `cls` has no keys, which every typed dictionary would hold.
std::vector<py::object> typed_dict_subclasses(py::handle cls) {
    std::vector<py::object> found;
    py::object keys = cls.attr("__dict__").attr("get")("__annotations__");
    if (!PyDict_Check(keys.ptr()) || PyDict_GET_SIZE(keys.ptr()) == 0) return found;
    auto wanted = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Keys(keys.ptr())));
    py::object direct =
        py::handle(reinterpret_cast<PyObject*>(&PyType_Type))
            .attr("__subclasses__")(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)));
    for (py::handle candidate : direct) {
        if (candidate.is(cls) || !is_typed_dict(candidate)) continue;
        py::object held = candidate.attr("__dict__").attr("get")("__annotations__");
        if (!PyDict_Check(held.ptr())) continue;
        bool holds_all = true;
        for (py::handle key : wanted)
            if (!pyutil::dict_entry(held, key)) {
                holds_all = false;
                break;
            }
        if (holds_all) found.push_back(py::reinterpret_borrow<py::object>(candidate));
    }
    return found;
}

}  // namespace

Actions subclass_module_updates(const BaseObject& node,
                                const std::function<bool(py::handle)>& of_interest) {
    std::vector<py::object> picked;
    for (py::object& sub : live_subclasses(node.py_obj))
        if (of_interest(sub)) picked.push_back(std::move(sub));
    return module_updates_of(node, picked);
}

std::shared_ptr<Class> as_class(const NodePtr& node) {
    return std::dynamic_pointer_cast<Class>(node);
}

std::shared_ptr<Class> class_holding(Container& container) {
    for (ContainerPtr at = std::static_pointer_cast<Container>(container.self_node()); at;
         at = at->parent())
        if (auto cls = as_class(at)) return cls;
    throw std::runtime_error("Internal error: a class member outside a class");
}

namespace {

// Whether a class's own namespace is the one a class statement's body filled, for the members
// that body binds: no, when one of them is missing or none of its functions was compiled as a
// member of the class (`Outer.Inner.describe` for `Outer.Inner`); yes, when one was; unknown for
// a body without functions.
enum class BodyVerdict { no, yes, unknown };

BodyVerdict filled_by_body(py::handle cls, const std::vector<std::string>& members) {
    py::object own = attribute_mapping(cls);
    if (!own || !PyDict_Check(own.ptr())) return BodyVerdict::no;
    py::object qualname =
        pyutil::require_new(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(cls.ptr())));
    const std::string prefix = py::cast<std::string>(qualname) + ".";
    bool has_function = false;
    for (const std::string& member : members) {
        py::object value = pyutil::dict_entry(own, py::str(member));
        if (!value) return BodyVerdict::no;
        if (Py_IS_TYPE(value.ptr(), &PyStaticMethod_Type) ||
            Py_IS_TYPE(value.ptr(), &PyClassMethod_Type))
            value = value.attr("__func__");
        else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type))
            value = value.attr("fget");
        if (!PyFunction_Check(value.ptr())) continue;
        has_function = true;
        py::object code_name =
            py::handle(PyFunction_GET_CODE(value.ptr())).attr(pyutil::name<"co_qualname">());
        if (PyUnicode_Check(code_name.ptr()) && py::cast<std::string>(code_name) == prefix + member)
            return BodyVerdict::yes;
    }
    return has_function ? BodyVerdict::no : BodyVerdict::unknown;
}

}  // namespace

namespace {

// Whether `cls` is the class of the statement `name` of the module `module_name` whose body
// binds `members`.
bool is_statement_class(py::handle cls, const std::vector<std::string>& members,
                        const std::string& name, py::handle module_name) {
    py::object own_name = cls.attr(pyutil::name<"__name__">());
    if (!PyUnicode_Check(own_name.ptr()) || own_name.cast<std::string>() != name) return false;
    py::object own_module = own_attribute(cls, pyutil::name<"__module__">());
    if (module_name && PyUnicode_Check(module_name.ptr()) &&
        (!own_module || !user_values_equal(own_module, module_name)))
        return false;
    return filled_by_body(cls, members) != BodyVerdict::no;
}

// Whether a dataclass's or an attrs class's creation generated members from the body.
bool generates_members(py::handle cls) {
    py::object own = attribute_mapping(cls);
    return !own || !PyDict_Check(own.ptr()) ||
           pyutil::dict_entry(own, pyutil::name<"__dataclass_fields__">()) ||
           pyutil::dict_entry(own, pyutil::name<"__attrs_attrs__">());
}

// The classes that an object a class decorator returned keeps of the class it took: in its own
// attributes (a proxy's `self._cls = cls`), under `__wrapped__`, in its closure cells (a
// factory function's `cls`), or as its own class (a singleton's `return cls()`).
std::vector<py::object> kept_classes(py::handle value) {
    std::vector<py::object> found;
    auto take = [&](py::handle held) {
        if (held && PyType_Check(held.ptr()))
            found.push_back(py::reinterpret_borrow<py::object>(held));
    };
    if (PyFunction_Check(value.ptr())) {
        if (PyObject* cells = PyFunction_GET_CLOSURE(value.ptr()))
            for (py::handle cell : py::reinterpret_borrow<py::tuple>(cells))
                if (PyObject* held = PyCell_GET(cell.ptr())) take(held);
    } else if (py::object own = attribute_mapping(value); own && PyDict_Check(own.ptr())) {
        for (py::handle held :
             py::reinterpret_steal<py::list>(pyutil::require(PyDict_Values(own.ptr()))))
            take(held);
    }
    take(user_attribute(value, pyutil::name<"__wrapped__">()));
    if (!PyFunction_Check(value.ptr())) take(py::type::handle_of(value));
    return found;
}

}  // namespace

py::object statement_class(py::handle bound, py::handle symbol, const std::string& name,
                           py::handle module_name) {
    auto same = py::reinterpret_borrow<py::object>(bound);
    if (!is_class_statement(symbol) || !has_class_decorators(symbol)) return same;
    std::vector<std::string> members = symbol_child_names(symbol);
    if (!PyType_Check(bound.ptr())) {
        // A plain class only: what a metaclass or a class library generated from the body (a
        // dataclass's fields, an enum's members) is compared by its own kind, which a class
        // kept inside another object does not get.
        for (py::object& held : kept_classes(bound))
            if (Py_IS_TYPE(held.ptr(), &PyType_Type) && !generates_members(held) &&
                is_statement_class(held, members, name, module_name))
                return held;
        return same;
    }
    if (members.empty() || filled_by_body(bound, members) != BodyVerdict::no) return same;
    py::tuple mro = bound.attr(pyutil::name<"__mro__">());
    for (size_t at = 1; at < mro.size(); ++at)
        if (is_statement_class(mro[at], members, name, module_name))
            return py::reinterpret_borrow<py::object>(mro[at]);
    return same;
}

namespace {

bool holds_statement_class(py::handle key, py::handle value, Container& container) {
    // Most values are no decorator's object: a function or an object with attributes of its own.
    if (!PyFunction_Check(value.ptr()) && !attribute_mapping(value)) return false;
    std::string name = key_text(key);
    py::object symbol = symbol_get(container.symbol(), name);
    if (!is_class_statement(symbol)) return false;
    py::object module_name;
    if (auto owner = container.module())
        module_name = py::getattr(owner->py_obj, pyutil::name<"__name__">(), py::none());
    return PyType_Check(statement_class(value, symbol, name, module_name).ptr());
}

}  // namespace

void Class::post_init() {
    SymbolicContainer::post_init();
    py::object module_name;
    if (auto owner = module())
        module_name = py::getattr(owner->py_obj, pyutil::name<"__name__">(), py::none());
    py_obj = statement_class(py_obj, symbol(), name, module_name);
}

bool Class::should_ignore(py::handle key, py::handle value) const {
    std::string name = key_text(key);
    if (name == "__all__") return false;
    // A slot's descriptor is the class's layout, made by its creation for its own instances
    // (an attrs field's statement binds one): it is compared as the slots are, never moved
    // into the live class.
    if (Py_IS_TYPE(value.ptr(), &PyMemberDescr_Type) ||
        Py_IS_TYPE(value.ptr(), &PyGetSetDescr_Type))
        return true;
    return is_foreign_name(name);
}

Actions Class::changed_kind(const NodePtr& new_obj) {
    // At module level as every value kind does (a deleted class refuses); inside a class the
    // comparison of the enclosing class has refused the change already.
    if (at_module_level()) return replace_actions(*this, new_obj);
    refuse_changed_kind(*this, *required_node(new_obj, "new_obj"));
}

bool Class::at_module_level() const {
    ContainerPtr up = parent();
    return up && !up->parent();
}

Actions Class::compare(const NodePtr& new_obj) {
    auto fresh = as_class(new_obj);
    if (!fresh) return changed_kind(new_obj);
    // A base's arguments (`Stack[int]` saved as `Stack[str]`) are the class's too: typing and
    // the libraries that read its parameters see them in `__orig_bases__`.
    if (mro_names(py_obj) != mro_names(fresh->py_obj) ||
        written_bases(py_obj) != written_bases(fresh->py_obj)) {
        py::dict info;
        info["reason"] = "Changed base class";
        info["class"] = anonymized_fullname(*this);
        raise_reload_failure(info, py::str(fullname()));
    }
    // The keywords went to the class's creation (its metaclass, `__init_subclass__`) once: the
    // class cannot take others in place.
    if (!same_class_keywords(symbol(), fresh->symbol()))
        refuse_layout("Changed class keywords", *this);
    // A plain class went through its decorators once, as it was made (`@register`,
    // `@tagged("a")`, `@functools.total_ordering`): others cannot apply to it in place. The
    // decorators of the other class kinds (a dataclass's options) are theirs to compare.
    // An abstract class's `register` added as a decorator is a registration, as the statement
    // `Shape.register(Leaf)` is.
    if (&kind() == &class_kind() && &fresh->kind() == &kind() &&
        !same_class_decorators(symbol(), fresh->symbol())) {
        auto owner = module();
        if (!owner || !(adds_abstract_registrations_only(symbol(), fresh->symbol(),
                                                         owner->py_obj.attr("__dict__")) ||
                        differs_in_runtime_checkable_only(symbol(), fresh->symbol())))
            refuse_layout("Changed class decorators", *this);
    }
    // Instances made before the save keep the layout they were made with, and the constructor
    // the class's creation generated knows its fields only. Fields first: a slotted attrs class
    // that gains a field gains its slot too, and the field is what the user wrote.
    if (generated_fields(py_obj) != generated_fields(fresh->py_obj))
        refuse_layout("Changed fields", *this);
    if (attrs_constructor_hooks(py_obj) != attrs_constructor_hooks(fresh->py_obj))
        refuse_layout("Changed constructor hooks", *this);
    // A method of the body that the new body leaves to the library (its own `__repr__` taken
    // out): the new class has the one attrs or `namedtuple` generated for it, which no
    // statement binds and the live class cannot take.
    if (generates_methods(fresh->py_obj)) {
        size_t at = 0;
        for (const auto& [name, old_child] : children) {
            if (fresh->children.find(name, at++) || !PyFunction_Check(old_child->py_obj.ptr()))
                continue;
            py::object generated = own_attribute(fresh->py_obj, py::str(name));
            if (generated && PyFunction_Check(generated.ptr()))
                refuse_layout("Method replaced by a generated one", *old_child);
        }
    }
    if (own_names(py_obj, pyutil::name<"__slots__">()) !=
        own_names(fresh->py_obj, pyutil::name<"__slots__">()))
        refuse_layout("Changed slots", *this);
    // A ctypes structure's instances are buffers of the layout its fields were given, which
    // ctypes lets no class change (`_fields_` is final, a `_pack_` set later changes nothing).
    if (c_layout(py_obj) != c_layout(fresh->py_obj)) refuse_layout("Changed fields", *this);
    // Same bases, yet another kind: a plain class became a dataclass, or the reverse.
    if (&fresh->kind() != &kind()) return changed_kind(new_obj);
    size_t at = 0;
    for (const auto& [name, old_child] : children) {
        NodePtr new_child = fresh->children.find(name, at++);
        // A method that the program patched (a mock, a function of its own in its place) is
        // compared as the method its definition made, which the patch binds back as it ends.
        if (new_child && !comparable_members(*old_child, *new_child) &&
            !shadowed_function(*this, old_child, new_child, method_kind()))
            refuse_changed_kind(*old_child, *new_child);
    }
    Actions actions = Container::compare(new_obj);
    if (has_class_decorators(symbol()))
        std::erase_if(actions,
                      [&](const ActionPtr& action) { return decorator_keeps(action, *fresh); });
    if (!implicit_attributes_differ(*this, *fresh)) return actions;
    actions.push_back(kind().action("UpdateImplicit").create(self_node(), new_obj));
    // A typed dictionary's keys are its bases' and its own, merged as its class statement ran:
    // those of other modules derived from it are made again, as a fresh run makes them.
    if (is_typed_dict(py_obj))
        append(actions, module_updates_of(*this, typed_dict_subclasses(py_obj)));
    return actions;
}

bool Class::decorator_keeps(const ActionPtr& action, const Class& fresh) const {
    if (!dynamic_cast<const ObjectDelete*>(action.get()) || !action->obj ||
        action->obj->parent().get() != this)
        return false;
    // A member that the new body leaves out and that the class's decorators set themselves
    // (`cls.__repr__ = __repr__` over the body's own): the new class has the decorators' one,
    // as the live class has it since they ran, made by the same code.
    py::str name(as_object(*action->obj).name);
    py::object live = own_attribute(py_obj, name), made = own_attribute(fresh.py_obj, name);
    if (!live || !made || !PyFunction_Check(live.ptr()) || !PyFunction_Check(made.ptr()))
        return false;
    auto code_name = [](py::handle function) {
        return py::handle(PyFunction_GET_CODE(function.ptr())).attr(pyutil::name<"co_qualname">());
    };
    return user_values_equal(code_name(live), code_name(made));
}

Actions Class::compare_child(const NodePtr& old_child, const NodePtr& new_child) {
    if (std::optional<Actions> own =
            shadowed_function_actions(*this, old_child, new_child, method_kind()))
        return std::move(*own);
    return SymbolicContainer::compare_child(old_child, new_child);
}

Actions Class::add_actions(const ContainerPtr& parent) {
    Actions actions{kind().action("Add").create(self_node(), parent)};
    append(actions, dependent_updates());
    // The modules that import the module see a new module-level class as they see a new
    // function.
    if (parent && !parent->parent() && is_exported()) append(actions, importer_updates());
    return actions;
}

Actions Class::delete_actions() {
    if (at_module_level()) {
        py::dict info;
        info["reason"] = "Class Deleted";
        info["class"] = anonymized_fullname(*this);
        raise_reload_failure(info, py::str(fullname()));
    }
    return Object::delete_actions();
}

py::object Class::public_view() const {
    return to_public(public_api::view_class("Class"));
}

void Class::reclass_instance(Container& parent) {
    std::string own_name = py::cast<std::string>(py::str(py_obj.attr(pyutil::name<"__name__">())));
    if (NodePtr found = parent.lookup(own_name)) py_obj = found->py_obj;
}

void Class::set_child_value(Object& child) {
    SymbolicContainer::set_child_value(child);
    py::object hook =
        user_attribute(py::type::handle_of(child.py_obj), pyutil::name<"__set_name__">());
    if (!hook) return;
    py::object own = attribute_mapping(py_obj);
    // A copy: the class's own mapping is a dictionary the hook writes to. The hook may also
    // change a collection of the class in place (`owner._columns.append(name)`): the contents
    // of its lists, dictionaries and sets are copied too.
    py::dict before, contents;
    if (own) {
        before.attr("update")(own);
        for (auto [key, value] : before)
            if (PyList_CheckExact(value.ptr()) || PyDict_CheckExact(value.ptr()) ||
                PyAnySet_CheckExact(value.ptr()))
                contents[key] = value.attr(pyutil::name<"copy">())();
    }
    {
        pyutil::ProgramLimit limit;  // the program's code
        hook(child.py_obj, py_obj, py::str(child.name));
    }
    // The save's run of the class, where the member comes from it (not a rollback's put-back).
    auto fresh = as_class(child.parent());
    if (!own || !fresh || fresh->py_obj.is(py_obj)) return;
    keep_set_name_writes(before, contents, *fresh, child.name);
}

void Class::keep_set_name_writes(const py::dict& before, const py::dict& contents,
                                 const Class& fresh, const std::string& member) {
    // What the hook wrote on the class beside the member (a collection of the owner's field
    // names, `owner._fields += (name,)`, or `owner._columns.append(name)`) was written once
    // already by the save's run: where that run left the attribute as it stood before the hook,
    // it goes back to that, as a fresh run has it. An attribute that the save's run gives
    // another value (the program's own since, or a member added or taken out of the collection)
    // keeps what the hook made of it. A collection changed in place takes its contents back in
    // place: the program's references to it see them.
    py::object own = attribute_mapping(py_obj);
    auto written = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(own.ptr())));
    for (py::handle item : written) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        py::handle key = entry[0];
        if (!PyUnicode_Check(key.ptr())) continue;
        std::string name = key.cast<std::string>();
        if (name == member || children.contains(name) || fresh.children.contains(name)) continue;
        py::object was = pyutil::dict_entry(before, key);
        if (!was) continue;
        if (was.is(entry[1])) {
            py::object held = pyutil::dict_entry(contents, key);
            if (!held || user_values_equal(held, was)) continue;
            py::object made = own_attribute(fresh.py_obj, key);
            if (!made || !user_values_equal(held, made)) continue;
            if (PyList_CheckExact(was.ptr())) {
                pyutil::require(
                    PyList_SetSlice(was.ptr(), 0, PyList_GET_SIZE(was.ptr()), held.ptr()));
            } else {
                was.attr(pyutil::name<"clear">())();
                was.attr(pyutil::name<"update">())(held);
            }
            continue;
        }
        py::object made = own_attribute(fresh.py_obj, key);
        if (made && user_values_equal(was, made)) py::setattr(py_obj, key, was);
    }
}

void ClassAdd::execute(py::list actions) {
    record(actions);
    auto node = as_class(obj);
    if (!node) throw std::runtime_error("Internal error: Class.Add adds a class node");
    remember_slot(*node);
    auto owner = parent->module();
    if (!owner) throw std::runtime_error("Internal error: a class is added inside a module");
    // The node stands for the statement's own class, also where a decorator bound another.
    py::object module_name = py::getattr(owner->py_obj, pyutil::name<"__name__">(), py::none());
    if (!parent->parent()) {
        py::object made =
            run_class_statement(*node, *owner, owner->py_obj.attr("__dict__"), StatementRun::quiet);
        node->py_obj = statement_class(made, node->symbol(), node->name, module_name);
        return;
    }
    // Names of the class statement's header are found among the enclosing class's attributes
    // first, as they are when the module runs the statement.
    py::dict scope(parent->py_obj.attr("__dict__"));
    py::object made = run_class_statement(*node, *owner, scope, StatementRun::quiet);
    // The new class itself: a namesake found further out must not take its place.
    py::setattr(parent->py_obj, py::str(node->name), made);
    node->py_obj = statement_class(made, node->symbol(), node->name, module_name);
}

Kind& class_kind() {
    static Kind& k = []() -> Kind& {
        Kind& c = declare_kind<Class>(
            symbolic_container_kind(), "Class",
            {.weight = 30, .matches = &is_named_class, .container_class = &in_classes_and_modules});
        declare_action<ClassAdd>(c, "Add");
        declare_update_implicit<UpdateImplicit>(c);
        // Class attributes bound in the body (constants, collections) are variables.
        admit_variables_into(c);
        return c;
    }();
    return k;
}

}  // namespace tolcore::objects
