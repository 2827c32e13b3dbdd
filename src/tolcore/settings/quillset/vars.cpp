#include "tolcore/settings/quillset/vars.hpp"

#include <utility>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/exceptions.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/package.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;

namespace {

py::object none() {
    return py::none();
}

bool is_none(py::handle h) {
    return h.is_none();
}

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------------------------
// Type-inspection fallbacks, for interpreters whose typing module lacks get_args/get_origin.

py::object fallback_get_args(py::object t) {
    py::object generic = py::module_::import("typing").attr("Generic");
    if (t.is(generic)) return generic;
    if (py::hasattr(t, "__args__")) return t.attr(interned("__args__"));
    return py::tuple();
}

py::object fallback_get_origin(py::object t) {
    if (py::hasattr(t, "__origin__")) return t.attr(interned("__origin__"));
    return none();
}

void install_typing_fallbacks() {
    py::object typing = py::module_::import("typing");
    try {
        py::object get_args = typing.attr("get_args");
        py::object get_origin = typing.attr("get_origin");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        typing.attr("get_args") =
            py::cpp_function(&fallback_get_args, py::name("get_args"), py::arg("tp"));
        typing.attr("get_origin") =
            py::cpp_function(&fallback_get_origin, py::name("get_origin"), py::arg("tp"));
    }
}

// ---------------------------------------------------------------------------------------------
// BaseVar and FinalVar

void base_init(py::handle self) {
    // Plain stores: on a group they pass its assignment hook, which stores them as new fields.
    py::setattr(self, interned("_root"), none());
    py::setattr(self, interned("_parent"), none());
    py::setattr(self, interned("_name"), py::str(""));
    py::setattr(self, interned("_ready"), py::bool_(false));
}

void final_init(py::handle self) {
    base_init(self);
    py::setattr(self, interned("_type_"), none());
    py::setattr(self, interned("_optional"), py::bool_(false));
    py::setattr(self, interned("_value"), none());
}

py::object fullname_of(py::handle var) {
    return var.attr(interned("_fullname"));
}

// ---------------------------------------------------------------------------------------------
// Var

py::object var_from_str(py::object self, py::object env_value) {
    py::object type = self.attr(interned("_type_"));
    if (type.is(py::handle(reinterpret_cast<PyObject*>(&PyBool_Type))))
        return py::bool_(env_value.equal(py::str("True")));
    return type(env_value);
}

// A union (Union[int, str], int | str) is never type-checked, whichever way it is spelt: the
// instance test accepts both on this interpreter, but `int | str` has no name to report.
bool is_union(py::handle type) {
    py::object typing = py::module_::import("typing");
    if (is_instance(type, py::module_::import("types").attr("UnionType"))) return true;
    try {
        return typing.attr("get_origin")(type).is(typing.attr("Union"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

py::list var_get_errors(py::object self, const Lib* L) {
    py::list own;
    py::object type = self.attr(interned("_type_"));
    if (!truthy(type)) {
        py::list only;
        only.append(L->NoTypeError("var_name"_a = fullname_of(self)));
        return only;
    }
    bool checked = false;
    if (!truthy(self.attr(interned("_optional")))) {
        if (is_none(self.attr(interned("_get_value"))())) {
            own.append(L->NoValueError("type_"_a = type, "var_name"_a = fullname_of(self)));
            checked = true;
        }
    }
    if (!checked && !is_union(type)) {
        // The instance test refuses declared types such as List[int]: such a variable is not
        // type-checked.
        try {
            if (!is_none(self.attr(interned("_get_value"))())) {
                if (!is_instance(self.attr(interned("_get_value"))(), type)) {
                    py::object got = py::type::of(self.attr(interned("_get_value"))());
                    own.append(L->WrongTypeError("type_"_a = type, "var_name"_a = fullname_of(self),
                                                 "got_type"_a = got));
                }
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
        }
    }
    py::list result = py::list(super_attr(L->Var, self, "_get_errors")());
    for (auto error : own) result.append(error);
    return result;
}

// ---------------------------------------------------------------------------------------------
// ComputedMixin: the value comes from a getter and goes to an optional setter. While either
// runs the variable is not ready, so the group hands the getter the variable object when it
// reads its own name. The flag comes back even when the call fails: otherwise the group would
// present the variable object from then on.

struct NotReadyWhile {
    py::handle var;
    explicit NotReadyWhile(py::handle v) : var(v) { raw_set(var, "_ready", py::bool_(false)); }
    ~NotReadyWhile() {
        // Keep a pending Python error intact while the flag is stored.
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        if (PyObject_GenericSetAttr(var.ptr(), interned("_ready").ptr(), Py_True) != 0)
            PyErr_Clear();
        PyErr_Restore(type, value, trace);
    }
};

py::object computed_get_value(py::object self) {
    NotReadyWhile guard(self);
    py::object fget = self.attr(interned("_fget"));
    if (truthy(fget)) return fget(self.attr(interned("_root")));
    return self.attr(interned("_value"));
}

void computed_set_value(py::object self, py::object new_value) {
    NotReadyWhile guard(self);
    py::object fset = self.attr(interned("_fset"));
    if (truthy(fset))
        fset(self.attr(interned("_root")), new_value);
    else
        py::setattr(self, interned("_value"), new_value);
}

py::list computed_get_errors(py::object self, const Lib* L) {
    try {
        self.attr(interned("_get_value"))();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::object exception = exception_object(e);
        py::list only;
        only.append(
            L->ComputedVarError("var_name"_a = fullname_of(self), "exception"_a = exception));
        return only;
    }
    return py::list(super_attr(L->ComputedMixin, self, "_get_errors")());
}

// ---------------------------------------------------------------------------------------------
// VarGroup

bool is_ready_var(py::handle obj, const Lib* L) {
    if (!is_instance(obj, L->FinalVar)) return false;
    py::object ready = py::getattr(obj, interned("_ready"), py::bool_(false));
    return truthy(ready);
}

// The attribute names visible on the instance, ascending by code point (dir() sorts them).
py::list name_list(py::handle self) {
    return py::list(py::module_::import("builtins").attr("dir")(self));
}

// The settings objects bound on a group, found by the static lookup: without running any read
// hook, property or other descriptor.
//
// The lookup gives what inspect.getattr_static gives: the instance's own field, or the object
// of the first class on the MRO whose dict has the name, except that a data descriptor found on
// the class wins over the field. Calling getattr_static for every name of the name list costs
// more than the rest of a group's set-up together, so it is computed here from the dicts where
// the layout is the ordinary one. Where a class or a metaclass replaces `__dict__` or the
// metaclass's attribute lookup, getattr_static may read other mappings or skip classes: there
// it is called.
class BoundVars {
public:
    BoundVars(py::handle self, const Lib* L)
        : self_(self),
          base_var_(L->BaseVar),
          getattr_static_(py::module_::import("inspect").attr("getattr_static")),
          dict_name_("__dict__"),
          get_name_("__get__"),
          set_name_("__set__") {}

    // The object bound to `name` when it is a variable or group; nullptr otherwise.
    py::object var(py::handle name) const {
        py::object obj;
        if (!lookup(name, obj)) {
            try {
                obj = getattr_static_(self_, name);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_AttributeError)) throw;
                return py::object();
            }
        }
        if (!obj || !is_instance(obj, base_var_)) return py::object();
        return obj;
    }

private:
    // The static lookup from the dicts: false where only getattr_static can tell. Read at each
    // call: setting up one variable may run user code that changes the group.
    bool lookup(py::handle name, py::object& found) const {
        PyObject* self = self_.ptr();
        if (PyType_Check(self) || !ordinary_instance_layout(Py_TYPE(self))) return false;

        // Strong references at once: a key with its own hash or equality could run code that
        // changes the dicts.
        py::object field, attr;
        PyObject* item = nullptr;
        PyObject* own = PyObject_GenericGetAttr(self, dict_name_.ptr());
        py::object own_dict = py::reinterpret_steal<py::object>(own);
        if (!own) {
            bool missing = PyErr_ExceptionMatches(PyExc_AttributeError);
            PyErr_Clear();
            if (!missing) return false;
        } else {
            if (!PyDict_Check(own) || !dict_item(own, name.ptr(), item)) return false;
            field = py::reinterpret_borrow<py::object>(item);
        }
        if (!class_item(reinterpret_cast<PyObject*>(Py_TYPE(self)), name.ptr(), item)) return false;
        attr = py::reinterpret_borrow<py::object>(item);

        if (field && attr) {
            PyObject* kind = reinterpret_cast<PyObject*>(Py_TYPE(attr.ptr()));
            PyObject *get = nullptr, *set = nullptr;
            if (!ordinary_classes(kind) || !class_item(kind, get_name_.ptr(), get) ||
                !class_item(kind, set_name_.ptr(), set))
                return false;
            if (get && set) field = py::object();
        }
        found = field ? field : attr;
        return true;
    }

    // ordinary_classes for the type of the group, remembered while the classes stay as they
    // were: the type's version tag changes with any change to it or to a class of its MRO (their
    // dicts, bases, slots), and each metaclass's with any change to that metaclass; a class that
    // gets another metaclass shows in the pointers. Without valid tags it is computed again.
    bool ordinary_instance_layout(PyTypeObject* type) const {
        std::vector<std::pair<PyTypeObject*, unsigned int>> stamp;
        if (layout_stamp(type, stamp) && stamp == stamp_) return stamp_ordinary_;
        bool ordinary = ordinary_classes(reinterpret_cast<PyObject*>(type));
        // Computing it may assign tags: the stamp taken after it is the one to compare with.
        stamp_.clear();
        if (layout_stamp(type, stamp_))
            stamp_ordinary_ = ordinary;
        else
            stamp_.clear();
        return ordinary;
    }

    static bool valid_tag(PyTypeObject* type) { return compat::type_version_tag(type) != 0; }

    static bool layout_stamp(PyTypeObject* type,
                             std::vector<std::pair<PyTypeObject*, unsigned int>>& out) {
        PyObject* mro = type->tp_mro;
        if (!mro || !PyTuple_Check(mro) || !valid_tag(type)) return false;
        out.emplace_back(type, compat::type_version_tag(type));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
            PyTypeObject* meta = Py_TYPE(PyTuple_GET_ITEM(mro, i));
            if (!valid_tag(meta)) return false;
            out.emplace_back(meta, compat::type_version_tag(meta));
        }
        return true;
    }

    // `type` is a class whose MRO classes and their metaclasses keep the interpreter's own
    // `__dict__` and whose metaclasses use type's attribute lookup.
    bool ordinary_classes(PyObject* type) const {
        PyObject* mro = reinterpret_cast<PyTypeObject*>(type)->tp_mro;
        if (!own_dicts(mro)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
            PyTypeObject* meta = Py_TYPE(PyTuple_GET_ITEM(mro, i));
            if (meta->tp_getattro != PyType_Type.tp_getattro || !own_dicts(meta->tp_mro))
                return false;
        }
        return true;
    }

    // The first class on the MRO whose dict has `name`: its object in `found`, or nullptr.
    bool class_item(PyObject* type, PyObject* name, PyObject*& found) const {
        PyObject* mro = reinterpret_cast<PyTypeObject*>(type)->tp_mro;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
            PyObject* dict =
                compat::type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
            if (!dict_item(dict, name, found)) return false;
            if (found) return true;
        }
        found = nullptr;
        return true;
    }

    static bool dict_item(PyObject* dict, PyObject* name, PyObject*& found) {
        found = PyDict_GetItemWithError(dict, name);
        if (found || !PyErr_Occurred()) return true;
        PyErr_Clear();
        return false;
    }

    // Every class of the MRO has a `__dict__` of its own only where the interpreter made that
    // slot for the class itself.
    bool own_dicts(PyObject* mro) const {
        if (!mro || !PyTuple_Check(mro)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i)
            if (replaces_dict(PyTuple_GET_ITEM(mro, i))) return false;
        return true;
    }

    bool replaces_dict(PyObject* entry) const {
        if (!PyType_Check(entry)) return true;
        PyObject* dict = compat::type_dict(reinterpret_cast<PyTypeObject*>(entry));
        if (!dict) return true;
        PyObject* d = nullptr;
        if (!dict_item(dict, dict_name_.ptr(), d)) return true;
        if (!d) return false;
        if (!Py_IS_TYPE(d, &PyGetSetDescr_Type)) return true;
        if (PyDescr_TYPE(d) != reinterpret_cast<PyTypeObject*>(entry)) return true;
        int same = PyUnicode_Compare(PyDescr_NAME(d), dict_name_.ptr());
        if (same == -1 && PyErr_Occurred()) PyErr_Clear();
        return same != 0;
    }

    py::handle self_, base_var_;
    py::object getattr_static_;
    py::str dict_name_, get_name_, set_name_;
    mutable std::vector<std::pair<PyTypeObject*, unsigned int>> stamp_;
    mutable bool stamp_ordinary_ = false;
};

// The group's attribute hooks run on every attribute read and write of a group, the library's
// own included: they are fast methods whose data is a capsule of the Lib, and a missing attribute
// fails without passing through a C++ exception.
const Lib* lib_of(PyObject* capsule) {
    return static_cast<const Lib*>(PyCapsule_GetPointer(capsule, nullptr));
}

PyObject* group_getattribute(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* a[2];
    if (!pyutil::bind_arguments("__getattribute__", args, nargs, kwnames, {"self", "item"}, 2, a))
        return nullptr;
    const Lib* L = lib_of(data);
    if (!L) return nullptr;
    PyObject* found = PyObject_GenericGetAttr(a[0], a[1]);
    if (!found) return nullptr;
    try {
        py::object obj = py::reinterpret_steal<py::object>(found);
        if (is_ready_var(obj, L)) return obj.attr(interned("_get_value"))().release().ptr();
        return obj.release().ptr();
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return nullptr;
    }
}

void group_setattr(py::object self, py::object key, py::object value, const Lib* L) {
    bool present = true;
    {
        PyObject* r = PyObject_GetAttr(self.ptr(), key.ptr());
        if (r) {
            Py_DECREF(r);
        } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            present = false;
        } else {
            throw py::error_already_set();
        }
    }
    if (!present) {
        bool ready = false;
        PyObject* flag = PyObject_GenericGetAttr(self.ptr(), interned("_ready").ptr());
        if (flag) {
            ready = truthy(py::reinterpret_steal<py::object>(flag));
        } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            throw py::error_already_set();
        }
        if (ready)
            pyutil::raise(L->UndefinedVarError(
                "parent_fullname"_a = self.attr(interned("_fullname")), "var_name"_a = key));
        raw_set(self, key, value);
        return;
    }
    py::object obj = raw_get(self, key);
    if (is_ready_var(obj, L))
        obj.attr(interned("_set_value"))(value);
    else
        raw_set(self, key, value);
}

PyObject* group_setattr_fast(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* a[3];
    if (!pyutil::bind_arguments("__setattr__", args, nargs, kwnames, {"self", "key", "value"}, 3,
                                a))
        return nullptr;
    const Lib* L = lib_of(data);
    if (!L) return nullptr;
    try {
        group_setattr(py::reinterpret_borrow<py::object>(a[0]),
                      py::reinterpret_borrow<py::object>(a[1]),
                      py::reinterpret_borrow<py::object>(a[2]), L);
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Annotations of the class and its bases; where several levels annotate one name the most
// basic class's wins. Each class's own table only (class annotations are not inherited).
py::dict merged_annotations(py::handle self) {
    py::dict merged;
    py::tuple mro = py::type::of(self).attr(interned("__mro__"));
    for (auto cls : mro) {
        py::object table = cls.attr(interned("__dict__")).attr("get")("__annotations__");
        if (!table.is_none()) merged.attr("update")(table);
    }
    return merged;
}

void group_process_impl(py::object self, const Lib* L) {
    py::list children = raw_get(self, "_children");
    children.attr("clear")();
    py::dict annotations_by_name = merged_annotations(self);
    py::object typing = py::module_::import("typing");
    py::object union_type = py::module_::import("types").attr("UnionType");
    py::handle none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));

    BoundVars bound(self, L);
    for (auto name : name_list(self)) {
        py::object child = bound.var(name);
        if (!child) continue;
        if (child.is(self.attr(interned("_root"))) || child.is(self.attr(interned("_parent"))))
            continue;
        py::setattr(child, interned("_name"), name);
        py::setattr(child, interned("_root"), self.attr(interned("_root")));
        py::setattr(child, interned("_parent"), self);
        children.append(child);
        if (is_instance(child, L->VarGroup)) {
            child.attr(interned("_process"))();
        } else if (is_instance(child, L->FinalVar)) {
            py::object t = annotations_by_name.attr("get")(name);
            py::object origin = typing.attr("get_origin")(t);
            bool optional = false;
            if (origin.is(typing.attr("Union")) || origin.is(union_type))
                optional =
                    truthy(typing.attr("get_args")(t).attr(interned("__contains__"))(none_type));
            py::setattr(child, interned("_optional"), py::bool_(optional));
            py::setattr(child, interned("_type_"),
                        optional ? py::object(typing.attr("get_args")(t)[py::int_(0)]) : t);
            child.attr(interned("_init_value"))();
        }
        py::setattr(child, interned("_ready"), py::bool_(true));
    }
    py::setattr(self, interned("_ready"), py::bool_(true));
}

py::list group_flat_impl(py::object self, const Lib* L) {
    py::list flat;
    for (auto child : raw_get(self, "_children")) {
        if (is_instance(child, L->VarGroup)) {
            for (auto v : child.attr(interned("_flat"))) flat.append(v);
        } else if (is_instance(child, L->FinalVar)) {
            flat.append(child);
        }
    }
    flat.attr("sort")("key"_a = py::module_::import("operator").attr("attrgetter")("_fullname"));
    return flat;
}

py::list group_errors_impl(py::object self) {
    py::list errors;
    for (auto var : self.attr(interned("_flat")))
        for (auto error : var.attr(interned("_get_errors"))()) errors.append(error);
    return errors;
}

void group_validate_impl(py::object self, const Lib* L) {
    py::list errors = self.attr(interned("_errors"));
    if (py::len(errors) > 0) pyutil::raise(L->ValidationErrors(errors));
}

void group_copy_from(py::object self, py::object other, const Lib* L) {
    py::list mine = raw_get(self, "_children");
    py::list theirs = py::list(other.attr(interned("_children")));
    size_t n = std::min(py::len(mine), py::len(theirs));
    for (size_t i = 0; i < n; ++i) {
        py::object a = mine[i], b = theirs[i];
        if (is_instance(a, L->VarGroup))
            a.attr("copy_from")(b);
        else
            py::setattr(a, interned("_value"), b.attr(interned("_value")));
    }
}

// Keeps the error indicator of the interpreter across a clean-up that may set and clear its own.
class ErrorKeeper {
public:
    ErrorKeeper() { PyErr_Fetch(&type_, &value_, &trace_); }
    ~ErrorKeeper() { PyErr_Restore(type_, value_, trace_); }
    ErrorKeeper(const ErrorKeeper&) = delete;
    ErrorKeeper& operator=(const ErrorKeeper&) = delete;

private:
    PyObject *type_, *value_, *trace_;
};

// A clean-up call whose own failure must not hide the error being handled.
template <typename... Args>
void call_ignoring_errors(py::handle callable, Args&&... args) {
    try {
        callable(std::forward<Args>(args)...);
    } catch (py::error_already_set&) {
    }
}

// Writes the root's environment variables, one NAME="value" line each. The mapping is taken
// (and so the tree validated) before anything is written, and the text goes to a temporary
// file that replaces the target: a failure never leaves an empty or truncated file behind.
void group_dump(py::object self, py::object path_arg) {
    py::object os = py::module_::import("os");
    py::object path = py::module_::import("pathlib").attr("Path")(path_arg);
    py::object env_vars = self.attr(interned("_root")).attr(interned("_get_env_vars"))();
    py::list lines;
    py::object format = py::module_::import("builtins").attr("format");
    for (auto item : env_vars.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        lines.append(py::str("{}=\"{}\"").format(format(kv[0], ""), format(kv[1], "")));
    }
    py::str content = py::str("\n").attr("join")(lines);
    py::bytes data = content.attr("encode")("utf-8");

    py::object parent = path.attr("parent");
    parent.attr("mkdir")("parents"_a = true, "exist_ok"_a = true);

    // The file keeps the mode of the file it replaces; a new one gets what os.open gives it.
    py::object mode;
    try {
        mode = py::module_::import("stat").attr("S_IMODE")(os.attr("stat")(path).attr("st_mode"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
    py::object secrets = py::module_::import("secrets");
    int flags = py::cast<int>(os.attr("O_WRONLY")) | py::cast<int>(os.attr("O_CREAT")) |
                py::cast<int>(os.attr("O_EXCL")) | py::cast<int>(os.attr("O_CLOEXEC"));
    py::object tmp, fd;
    for (int attempt = 0;; ++attempt) {
        tmp = parent.attr("joinpath")(
            py::str(".{}.{}.tmp").format(path.attr("name"), secrets.attr("token_hex")(8)));
        try {
            fd = os.attr("open")(tmp, flags, 0666);
            break;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || attempt >= 10) throw;
        }
    }
    try {
        if (mode) os.attr("fchmod")(fd, mode);
        py::object file = py::module_::import("builtins").attr("open")(fd, "wb");
        fd = py::none();  // the file object owns it now
        try {
            file.attr("write")(data);
        } catch (...) {
            ErrorKeeper keep;
            call_ignoring_errors(file.attr("close"));
            throw;
        }
        file.attr("close")();
        os.attr("replace")(tmp, path);
    } catch (...) {
        ErrorKeeper keep;
        if (!fd.is_none()) call_ignoring_errors(os.attr("close"), fd);
        call_ignoring_errors(os.attr("unlink"), tmp);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------

py::object generic_of(py::handle typevar) {
    return py::module_::import("typing").attr("Generic")[typevar];
}

void body(py::module_& m) {
    exceptions_module();
    install_typing_fallbacks();

    Lib* L = &lib();
    py::object typing = py::module_::import("typing");
    py::object abc_cls = py::module_::import("abc").attr("ABC");
    py::object optional = typing.attr("Optional");
    py::object builtins = py::module_::import("builtins");
    py::object bool_t = builtins.attr("bool"), str_t = builtins.attr("str"),
               type_t = builtins.attr("type");

    py::list all;
    all.append("VarGroup");
    m.attr(interned("__all__")) = all;

    L->VarType = typing.attr("TypeVar")("VarType", "bound"_a = "FinalVar");
    try {
        L->VarType.attr(interned("__module__")) = m.attr(interned("__name__"));
    } catch (py::error_already_set&) {
    }
    m.attr("VarType") = L->VarType;
    py::object generic = generic_of(L->VarType);

    L->BaseVar =
        pyutil::ClassBuilder(m, "BaseVar", py::make_tuple(abc_cls, generic))
            .doc("What variables and groups share: their place in the tree and their full name.")
            .attr("__annotations__", annotations({{"_root", optional[py::str("VarGroup")]},
                                                  {"_parent", optional[py::str("BaseVar")]},
                                                  {"_name", str_t},
                                                  {"_ready", bool_t}}))
            .def("__init__", [](py::object self) { base_init(self); })
            .def_property("_fullname", [](py::object self) { return base_fullname(self); })
            .build_into_module();

    L->FinalVar =
        pyutil::ClassBuilder(m, "FinalVar", py::make_tuple(L->BaseVar, abc_cls, generic))
            .doc("Base of every leaf variable: a setting that holds a value.")
            .attr("__annotations__", annotations({{"_ready", bool_t},
                                                  {"_type_", optional[type_t]},
                                                  {"_optional", bool_t},
                                                  {"_value", optional[L->VarType]},
                                                  {"_final", bool_t}}))
            .attr("_final", py::bool_(true))
            .def("__init__", [](py::object self) { final_init(self); })
            .def_abstract("_init_value", [](py::object) { not_implemented(); })
            .def_abstract("_get_errors", [](py::object) { return py::list(); })
            .def("__repr__",
                 [](py::object self) { return py::str(self.attr(interned("_fullname"))); })
            .def_abstract("_get_value", [](py::object) -> py::object { not_implemented(); })
            .def_abstract(
                "_set_value", [](py::object, py::object) { not_implemented(); },
                py::arg("new_value"))
            .build_into_module();

    L->Var =
        pyutil::ClassBuilder(m, "Var", py::make_tuple(L->FinalVar, generic))
            .doc("A typed variable with a stored value, a default and conversion from text.")
            .attr("__annotations__",
                  annotations({{"_default", optional[L->VarType]},
                               {"_default_factory", optional[typing.attr("Callable")]}}))
            .def(
                "__init__",
                [](py::object self, py::object default_, py::object default_factory) {
                    var_init(self, default_, default_factory);
                },
                py::arg("default") = py::none(), py::arg("default_factory") = py::none())
            .def("_init_value",
                 [](py::object self) {
                     if (!truthy(self.attr(interned("_value"))))
                         py::setattr(self, interned("_value"), self.attr(interned("_default")));
                 })
            .def("_get_value", [](py::object self) { return self.attr(interned("_value")); })
            .def(
                "_set_value",
                [](py::object self, py::object new_value) {
                    py::setattr(self, interned("_value"), new_value);
                },
                py::arg("new_value"))
            .def("_get_errors", [L](py::object self) { return var_get_errors(self, L); })
            .def("_from_str", &var_from_str, py::arg("env_value"))
            .build_into_module();

    L->ComputedMixin =
        pyutil::ClassBuilder(m, "ComputedMixin", py::make_tuple(L->Var))
            .doc("A variable whose value comes from a getter and goes to an optional setter.")
            .attr("__annotations__", annotations({{"_fget", optional[typing.attr("Callable")]},
                                                  {"_fset", optional[typing.attr("Callable")]}}))
            .def(
                "__init__",
                [L](py::object self, py::object fget, py::object fset) {
                    computed_init(*L, self, fget, fset);
                },
                py::arg("fget") = py::none(), py::arg("fset") = py::none())
            .def("_init_value",
                 [](py::object self) {
                     py::setattr(self, interned("_value"), self.attr(interned("_get_value"))());
                 })
            .def("_get_value", &computed_get_value)
            .def("_set_value", &computed_set_value, py::arg("new_value"))
            .def("_get_errors", [L](py::object self) { return computed_get_errors(self, L); })
            .build_into_module();

    py::capsule lib_capsule(static_cast<void*>(L));
    L->VarGroup =
        pyutil::ClassBuilder(m, "VarGroup", py::make_tuple(L->BaseVar[L->VarType]))
            .doc("A group of settings: the inner node of a settings tree.")
            .attr("__annotations__", annotations({{"_children", typing.attr("List")[L->VarType]}}))
            .def(
                "__init__", [L](py::object self, py::object name) { group_init(*L, self, name); },
                py::arg("name") = py::str(""))
            .def("_process", [L](py::object self) { group_process_impl(self, L); })
            .def_property("_flat", [L](py::object self) { return group_flat_impl(self, L); })
            .def_property("_errors", [](py::object self) { return group_errors_impl(self); })
            .def("_validate", [L](py::object self) { group_validate_impl(self, L); })
            .def(
                "copy_from",
                [L](py::object self, py::object other) { group_copy_from(self, other, L); },
                py::arg("var_group"))
            .def("_dump", &group_dump, py::arg("path"))
            .attr("__getattribute__",
                  pyutil::fast_method(m, "__getattribute__", &group_getattribute, nullptr,
                                      lib_capsule))
            .attr("__setattr__",
                  pyutil::fast_method(m, "__setattr__", &group_setattr_fast, nullptr, lib_capsule))
            .build_into_module();
}

}  // namespace

void var_init(py::handle self, py::handle default_, py::handle default_factory) {
    final_init(self);
    py::setattr(self, interned("_default_factory"), default_factory);
    py::setattr(self, interned("_default"), default_);
    if (truthy(default_factory))
        py::setattr(self, interned("_default"),
                    py::reinterpret_borrow<py::object>(default_factory)());
}

void computed_init(const Lib& L, py::handle self, py::handle fget, py::handle fset) {
    super_attr(L.ComputedMixin, self, "__init__")();
    py::setattr(self, interned("_fget"), fget);
    py::setattr(self, interned("_fset"), fset);
}

py::object base_fullname(py::handle self) {
    py::object parent = self.attr(interned("_parent"));
    if (truthy(parent))
        return py::str("{}.{}").format(py::str(parent.attr(interned("_fullname"))),
                                       py::str(self.attr(interned("_name"))));
    return self.attr(interned("_name"));
}

void group_init(const Lib& L, py::handle self, py::handle name) {
    base_init(self);
    py::setattr(self, interned("_children"), py::list());
    py::setattr(self, interned("_name"), name);
    py::object deepcopy = py::module_::import("copy").attr("deepcopy");
    BoundVars bound(self, &L);
    for (auto n : name_list(self)) {
        py::object obj = bound.var(n);
        if (obj) py::setattr(self, n, deepcopy(obj));
    }
}

void root_process(py::handle self) {
    py::setattr(self, interned("_root"), self);
    self.attr(interned("_process"))();
}

py::module_ vars_module() {
    quillset_package();
    return pyutil::submodule("quillset.vars", &body);
}

}  // namespace tolcore::settings::quillset
