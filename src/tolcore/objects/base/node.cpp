#include "tolcore/objects/base/node.hpp"

#include <string_view>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/partials.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/bytes_compare.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace {

// Whether two values hold their items as the same C type, where their equality compares the
// items alone: an `array.array`'s type code (`array("B", [1])` equals `array("H", [1])`).
bool same_type_code(py::handle a, py::handle b) {
    constexpr std::string_view array_type = "array.array";
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr()) || Py_TYPE(a.ptr())->tp_name != array_type)
        return true;
    return user_values_equal(a.attr("typecode"), b.attr("typecode"));
}

// Whether two classes derive from the same bases: the same classes, or classes of the same module
// and qualified name (a base and its version made by another run of the module's text), read
// without running the program's code.
bool same_bases(py::handle a, py::handle b) {
    PyObject* mine = reinterpret_cast<PyTypeObject*>(a.ptr())->tp_bases;    // borrowed
    PyObject* theirs = reinterpret_cast<PyTypeObject*>(b.ptr())->tp_bases;  // borrowed
    if (!mine || !theirs) return mine == theirs;
    Py_ssize_t n = PyTuple_GET_SIZE(mine);
    if (n != PyTuple_GET_SIZE(theirs)) return false;
    py::tuple keep_mine = py::reinterpret_borrow<py::tuple>(mine);
    py::tuple keep_theirs = py::reinterpret_borrow<py::tuple>(theirs);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::handle x = keep_mine[i], y = keep_theirs[i];
        if (x.is(y)) continue;
        py::object x_name = user_attribute(x, pyutil::name<"__qualname__">());
        py::object y_name = user_attribute(y, pyutil::name<"__qualname__">());
        py::object x_module = type_module(x), y_module = type_module(y);
        if (!x_name || !y_name || !x_module || !y_module || !user_values_equal(x_name, y_name) ||
            !user_values_equal(x_module, y_module))
            return false;
    }
    return true;
}

// Number of bytes taken by the first `count` code points of a UTF-8 text.
size_t utf8_prefix_bytes(const std::string& text, size_t count) {
    size_t i = 0;
    while (i < text.size() && count > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return i;
}

size_t utf8_length(const std::string& text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string key_text(py::handle key) {
    if (PyUnicode_Check(key.ptr())) return py::cast<std::string>(key);
    return py::cast<std::string>(pyutil::text_of(key));
}

bool same_node(const NodePtr& a, const NodePtr& b) {
    if (!a || !b) return !a && !b;
    return nodes_equal(*a, *b);
}

// ---- BaseObject

BaseObject::BaseObject(Kind& kind, NodeArgs args)
    : py_obj(std::move(args.py_obj)), kind_(&kind), module_(args.module) {
    if (!py_obj) py_obj = py::none();
}

BaseObject::~BaseObject() = default;

// The record behind every handle of one node: the node itself and the handles of the nodes it
// links to, so a holder keeps the whole chain above the node.
struct BaseObject::HandleRecord {
    NodePtr node;
    NodePtr parent;
    NodePtr module;
};

NodePtr BaseObject::self_node() const {
    NodePtr self = self_.lock();
    if (!self) throw std::logic_error(type_name() + " node not made by make_node");
    return self;
}

NodePtr BaseObject::handle() const {
    std::shared_ptr<HandleRecord> record = handle_.lock();
    if (!record) {
        record = std::make_shared<HandleRecord>();
        record->node = self_node();
        if (NodePtr up = parent()) record->parent = up->handle();
        // A module node is its own module: a handle of itself would hold itself.
        if (NodePtr owner = module(); owner && owner.get() != this)
            record->module = owner->handle();
        handle_ = record;
    }
    return NodePtr(record, const_cast<BaseObject*>(this));
}

void BaseObject::set_module(const std::shared_ptr<BaseObject>& module) {
    module_ = module;
    if (auto record = handle_.lock())
        record->module = (module && module.get() != this) ? module->handle() : nullptr;
}

void BaseObject::parent_changed() {
    if (auto record = handle_.lock()) {
        NodePtr up = parent();
        record->parent = up ? up->handle() : nullptr;
    }
}

std::string BaseObject::label(const std::string& fullname) const {
    std::string prefix = kind_->namespace_.empty() ? "" : kind_->namespace_ + ".";
    return prefix + kind_->type_name + ": " + fullname;
}

bool BaseObject::holds_value(py::handle, py::handle value) const {
    return py_obj.is(value);
}

std::string BaseObject::fullname() const {
    pyutil::not_implemented();
}

std::string BaseObject::describe_pretty() const {
    return label(py::cast<std::string>(utils::anonymize_dotted(py::str(fullname()))));
}

py::object BaseObject::to_public(py::handle public_class, py::dict extra) const {
    py::dict fields;
    fields["py_obj"] = py_obj;
    auto owner = module();
    fields["module"] = owner ? owner->public_view() : py::none();
    fields["name"] = py::str(name);
    fields["fullname"] = py::str(fullname());
    fields["namespace"] = py::str(kind_->namespace_);
    for (auto item : extra) fields[item.first] = item.second;
    return public_api::make_view(public_class, fields);
}

py::object BaseObject::public_view() const {
    return to_public(public_api::view_class("Object"));
}

std::string BaseObject::relative_name() const {
    std::string full = fullname();
    auto owner = module();
    size_t cut = owner ? utf8_prefix_bytes(full, utf8_length(owner->fullname())) : 0;
    std::string rest = full.substr(cut);
    size_t dots = rest.find_first_not_of('.');
    return dots == std::string::npos ? std::string() : rest.substr(dots);
}

bool BaseObject::is_primitive(py::handle value) {
    if (value.is_none()) return true;
    for (PyTypeObject* type : {&PyUnicode_Type, &PyBool_Type, &PyLong_Type, &PyFloat_Type}) {
        if (Py_TYPE(value.ptr()) == type) return true;
        if (value.ptr() == reinterpret_cast<PyObject*>(type)) return true;
    }
    return false;
}

Equality BaseObject::equals(const BaseObject& other) const {
    return fullname() == other.fullname() ? Equality::equal : Equality::unequal;
}

bool nodes_equal(const BaseObject& a, const BaseObject& b) {
    Equality r = a.equals(b);
    if (r == Equality::undecided) r = b.equals(a);
    if (r == Equality::undecided) return &a == &b;
    return r == Equality::equal;
}

bool values_equal(py::handle a, py::handle b) {
    // PyObject_RichCompareBool answers true for the same object without asking it.
    if (pyutil::bytes_never_equal(a, b)) return false;
    return pyutil::require(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1;
}

// ---- Object

Object::Object(Kind& kind, NodeArgs args)
    : BaseObject(kind, args), key(std::move(args.key)), parent_(args.parent) {
    if (!key) key = py::none();
}

void Object::set_parent(const ContainerPtr& parent) {
    parent_ = parent;
    parent_changed();
}

void Object::post_init() {
    BaseObject::post_init();
    name = key_text(key);
}

std::string Object::fullname() const {
    auto up = parent();
    if (up) {
        std::string outer = up->fullname();
        if (!outer.empty()) return outer + "." + name;
    }
    return name;
}

bool Object::same_value(const BaseObject& other) const {
    // The values' own dictionaries, read without their classes' code: a proxy that answers
    // `__dict__` from what it stands for is compared as itself.
    py::object mine = attribute_mapping(py_obj);
    py::object theirs = mine ? attribute_mapping(other.py_obj) : py::object();
    // An equal value of another type is another value: `1` saved as `1.0` or `True`, `b"ab"` as
    // `bytearray(b"ab")`, an `array.array` of another type code (arrays compare their items).
    if (!mine || !theirs)
        return same_type_name(py_obj, other.py_obj) && same_type_code(py_obj, other.py_obj) &&
               user_values_equal(py_obj, other.py_obj) && same_form(py_obj, other.py_obj);
    // Instances of other classes are other values, whatever their attributes (the two versions'
    // classes of one name are other objects, so their names tell).
    if (!same_type_name(py_obj, other.py_obj)) return false;
    if (!user_values_equal(mine, theirs)) return false;
    // A class made by a call (`type("Kind", (B,), {})`) whose bases changed is another class.
    if (PyType_Check(py_obj.ptr()) && PyType_Check(other.py_obj.ptr()) &&
        !same_bases(py_obj, other.py_obj))
        return false;
    // A partial's function and arguments are not in its mapping either.
    if (is_partial(py_obj) && is_partial(other.py_obj)) return same_partial(py_obj, other.py_obj);
    // A list or set subclass's own data is not in its mapping, nor what an instance of a class
    // keeps in its slots or in the fields of a compiled base (a pandas `Categorical`), nor an
    // exception's arguments: its equality tells.
    PyTypeObject* type = Py_TYPE(py_obj.ptr());
    const bool fields_outside =
        (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && compat::keeps_fixed_fields(type)) ||
        PyExceptionInstance_Check(py_obj.ptr());
    return (!has_builtin_equality(py_obj) && !fields_outside) ||
           user_values_equal(py_obj, other.py_obj);
}

void Object::reclass_instance(Container& parent) {
    if (is_partial(py_obj)) {
        call_live_function(py_obj, parent);
        return;
    }
    // A value whose class cannot be read (a proxy that is not set up) is left as it is.
    py::object cls = user_attribute(py_obj, pyutil::name<"__class__">());
    if (!cls) return;
    py::object class_name = user_attribute(cls, pyutil::name<"__name__">());
    if (!class_name) return;
    try {
        NodePtr found = parent.lookup(key_text(class_name));
        if (!found) return;
        // A class bound by a call (`Point = make_dataclass(...)` with new fields) that this
        // reload has rebound already: the instance is of the class the name holds now.
        py::object target = found->py_obj;
        auto named = std::dynamic_pointer_cast<Object>(found);
        if (ContainerPtr holder = named ? named->parent() : nullptr)
            if (py::object now = holder->bound_child_value(*named); now && PyType_Check(now.ptr()))
                target = now;
        if (!target.is(cls)) py_obj.attr("__class__") = target;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_AttributeError)) throw;
    }
}

py::object Object::same_target(const BaseObject& other) const {
    if (pyutil::bytes_never_equal(py_obj, other.py_obj)) return py::bool_(false);
    return pyutil::require_new(PyObject_RichCompare(py_obj.ptr(), other.py_obj.ptr(), Py_EQ));
}

py::object Object::is_changed(const BaseObject& other) const {
    if (pyutil::bytes_never_equal(py_obj, other.py_obj)) return py::bool_(true);
    return pyutil::require_new(PyObject_RichCompare(py_obj.ptr(), other.py_obj.ptr(), Py_NE));
}

Equality Object::equals(const BaseObject& other) const {
    return BaseObject::equals(other);
}

py::dict Object::getstate() const {
    py::dict state;
    state["name"] = py::str(name);
    state["key"] = key;
    for (const char* live : {"py_obj", "sym", "mod", "par", "_abc_cache", "_abc_negative_cache",
                             "_abc_negative_cache_version", "_abc_registry"})
        state[live] = py::none();
    return state;
}

void Object::setstate(const py::dict& state) {
    auto get = [&](const char* k) -> py::object {
        return state.contains(k) ? py::object(state[k]) : py::object(py::none());
    };
    py::object restored_name = get("name");
    name = restored_name.is_none() ? std::string() : key_text(restored_name);
    key = get("key");
    py_obj = get("py_obj");
    set_module(nullptr);
    set_parent(nullptr);
}

// ---- SymbolicObject

SymbolicObject::SymbolicObject(Kind& kind, NodeArgs args)
    : Object(kind, args), symbol_(args.symbol ? args.symbol : py::none()) {}

Equality SymbolicObject::equals(const BaseObject& other) const {
    if (&other.kind() != &kind()) return Equality::undecided;
    const auto& o = static_cast<const Object&>(other);
    bool equal = same_node(module(), other.module()) && user_values_equal(py_obj, o.py_obj) &&
                 name == o.name && user_values_equal(key, o.key) &&
                 same_node(parent(), o.parent()) && values_equal(symbol(), o.symbol());
    return equal ? Equality::equal : Equality::unequal;
}

// ---- class-level operations

NodePtr object_create(Kind& self, py::handle key, py::handle value, Container& container) {
    return self.create_for({container.module(), py::reinterpret_borrow<py::object>(value),
                            py::reinterpret_borrow<py::object>(key), container.self(), py::none()});
}

NodePtr symbolic_object_create(Kind& self, py::handle key, py::handle value, Container& container) {
    auto* symbolic = dynamic_cast<SymbolicContainer*>(&container);
    if (!symbolic) return nullptr;
    py::object symbol = symbol_get(symbolic->symbol(), key_text(key));
    return self.create_for({container.module(), py::reinterpret_borrow<py::object>(value),
                            py::reinterpret_borrow<py::object>(key), container.self(), symbol});
}

std::vector<Kind*> in_containers(Kind&) {
    return {&container_kind()};
}

Object& as_object(BaseObject& node) {
    auto* object = dynamic_cast<Object*>(&node);
    if (!object) throw py::type_error(node.type_name() + " node has no container");
    return *object;
}

std::shared_ptr<Object> as_object(const NodePtr& node) {
    auto object = std::dynamic_pointer_cast<Object>(node);
    if (!object) throw py::type_error("expected a node with a container");
    return object;
}

}  // namespace tolcore::objects
