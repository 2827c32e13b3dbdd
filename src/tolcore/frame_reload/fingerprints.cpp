/*
 * Writes the identity of a source definition into the constants of its code, and finds it again
 * from the code alone. Writing yields a new code object, which the caller has to put in the place
 * of the old one; the record class does so by rebinding its `py_obj`. Reading tries the constants
 * and takes one only if it carries the marker and unpickles to the fingerprint class. Both
 * directions reach that class through the frame-reload module, so the module must have bound it
 * before either is used.
 */
#include "tolcore/frame_reload/fingerprints.hpp"

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

#include <cstring>

namespace tolcore::frame_reload {

namespace {

constexpr const char kMarker[] = "__zt_frame_metadata__";
// The array's size includes its closing zero byte, which stored constants do not have after the
// marker. Without the - 1 no stored fingerprint would match.
constexpr Py_ssize_t kMarkerLength = sizeof(kMarker) - 1;

// The unpickler of stored fingerprints: the one global a fingerprint names is its own class,
// and any other is refused, so a planted constant cannot construct anything.
py::object make_fingerprint_unpickler(py::module_& m, py::handle fingerprint_class) {
    py::object pickle = pyutil::import_module("pickle");
    py::object error = pickle.attr("UnpicklingError");
    py::object module_name = m.attr("__name__");
    // The lambda below outlives this call, so it needs an owning reference in place of the
    // borrowed handle.
    py::object cls = py::reinterpret_borrow<py::object>(fingerprint_class);
    return pyutil::ClassBuilder(m, "_FingerprintUnpickler",
                                py::make_tuple(pickle.attr("Unpickler")))
        .doc("Unpickles a stored code fingerprint; every other global is refused.")
        .def(
            "find_class",
            [error, module_name, cls](py::object, py::str module, py::str name) -> py::object {
                // Pickle refers to a class by module and name. This pair must stay equal to what
                // to_bytes() writes; otherwise the error below is raised, read_constant() catches
                // it, and stored fingerprints read as None.
                if (module.equal(module_name) && name.equal(py::str("CodeFingerprint"))) return cls;
                pyutil::raise(error(py::str("a code fingerprint may not name the global {}.{}")
                                        .format(module, name)));
            },
            py::arg("module"), py::arg("name"))
        .build();
}

// The fingerprint stored in one constant, or None when the constant is none: not bytes that
// begin with the marker, or bytes after it that are no pickled fingerprint.
py::object read_constant(py::handle constant, py::handle fingerprint_class,
                         py::handle unpickler_class) {
    if (!PyBytes_CheckExact(constant.ptr())) return py::none();
    const Py_ssize_t size = PyBytes_GET_SIZE(constant.ptr());
    const char* data = PyBytes_AS_STRING(constant.ptr());
    // The length test comes first: on a constant shorter than the marker, memcmp would read past
    // its end.
    if (size < kMarkerLength || std::memcmp(data, kMarker, kMarkerLength) != 0) return py::none();
    py::bytes rest(data + kMarkerLength, size - kMarkerLength);
    py::object loaded;
    try {
        py::object file = pyutil::import_module("io").attr("BytesIO")(rest);
        loaded = unpickler_class(file).attr("load")();
    } catch (py::error_already_set& e) {
        // The program's own bytes may begin with the marker too: they are not a fingerprint.
        if (!e.matches(PyExc_Exception)) throw;
        // Exceptions outside Exception, such as KeyboardInterrupt, have been passed on by the line
        // above.
        return py::none();
    }
    // Bytes can also unpickle to a plain number or text, which names no global and so never
    // reaches find_class. The type of the result is therefore checked too.
    if (!py::isinstance(loaded, fingerprint_class)) return py::none();
    return loaded;
}

// Searches from the end because fingerprints are appended: with constants (None, A, B), where A
// and B are both fingerprints, B is returned.
py::object load_from(py::handle cls, py::handle code) {
    py::tuple constants = code.attr("co_consts");
    py::object unpickler = cls.attr("_unpickler");
    // The index is unsigned, so it is tested before it is lowered: three constants give 2, 1, 0,
    // and an empty tuple skips the loop.
    for (size_t i = constants.size(); i-- > 0;) {
        py::object found = read_constant(constants[i], cls, unpickler);
        if (!found.is_none()) return found;
    }
    return py::none();
}

py::bytes to_bytes(py::handle self) {
    py::bytes pickled = pyutil::import_module("pickle").attr("dumps")(self);
    return py::bytes(py::str(kMarker).attr("encode")("ascii") + pickled);
}

// Code objects are immutable: replace() copies everything but the constants, and functions or
// frames that hold the old code keep it.
py::object replaced_constants(py::handle code, py::list constants) {
    return code.attr("replace")(py::arg("co_consts") = py::tuple(constants));
}

py::object fingerprint_bytes(py::handle full_name, py::handle relative_name) {
    return frame_reload_module()
        .attr("CodeFingerprint")(full_name, relative_name)
        .attr("to_bytes")();
}

// Marks this node's own code only; unlike fingerprint_tree(), it leaves the code nested in it as
// it was.
void add_fingerprints(py::handle self, py::handle symbol) {
    py::object code = self.attr("py_obj");
    self.attr("py_obj") =
        with_fingerprint(code, symbol.attr("full_name"), symbol.attr("relative_name"));
}

void fingerprint_tree(py::handle self, py::handle symbols_by_line) {
    self.attr("py_obj") = fingerprinted_tree(self.attr("py_obj"), symbols_by_line);
}

}  // namespace

// Hashing the full name alone agrees with field-wise equality, since equal records have equal full
// names. Records that differ only in the relative name merely share a hash.
py::object make_code_fingerprint_class(py::module_& m) {
    py::object str = pyutil::import_module("builtins").attr("str");
    py::object cls =
        pyutil::ClassBuilder(m, "CodeFingerprint")
            .doc("The identity of a source definition, stored in the code compiled from it.")
            .field("fullname", str)
            .field("relative_name", str)
            .attr("marker", py::bytes(kMarker))
            .def("__hash__", [](py::handle self) { return py::hash(self.attr("fullname")); })
            .def("to_bytes", &to_bytes)
            .def_classmethod("load_from", &load_from, py::arg("code"))
            .build_dataclass();
    // Bound first, so that the unpickler finds the class the module names.
    m.attr("CodeFingerprint") = cls;
    // load_from() takes the unpickler from the class, so no fingerprint can be loaded before this
    // assignment.
    cls.attr("_unpickler") = make_fingerprint_unpickler(m, cls);
    return cls;
}

// `create_for` looks FunctionRecord up in the module at call time, as the class does not exist yet
// while its methods are being defined.
py::object make_function_record_class(py::module_& m) {
    py::object code_node = code_tools::code_objects_module().attr("CodeNode");
    return pyutil::ClassBuilder(m, "FunctionRecord", py::make_tuple(code_node))
        .doc("A node of the code-object tree over instrumented code, which it fingerprints.")
        // Nodes are told apart by identity, as code nodes are: a field-wise comparison would
        // follow every node's root back to itself.
        .dataclass_option("eq", py::bool_(false))
        .dataclass_option("repr", py::bool_(false))
        .def("__hash__", [](py::handle self) { return py::hash(self.attr("py_obj")); })
        .def("__repr__", [](py::handle self) { return py::str(self.attr("full_name")); })
        .def_classmethod(
            "create_for",
            [code_node](py::handle, py::handle code, py::args args, py::kwargs kwargs) {
                // Chosen by the code, whatever class the operation is called on.
                py::object cls = is_instrumented_code(code)
                                     ? py::object(frame_reload_module().attr("FunctionRecord"))
                                     : code_node;
                return cls(code, *args, **kwargs);
            },
            py::arg("py_obj"))
        .def("add_fingerprints", &add_fingerprints, py::arg("symbol"))
        .def("fingerprint_tree", &fingerprint_tree, py::arg("symbols_by_line"))
        .build_dataclass();
}

py::object load_fingerprint(py::handle code) {
    return load_from(frame_reload_module().attr("CodeFingerprint"), code);
}

py::object fingerprinted_tree(py::handle code, py::handle symbols_by_line) {
    // Each level of nested code is one more native call, so the depth is guarded.
    pyutil::RecursionGuard guard(" while fingerprinting code");
    py::tuple constants = code.attr("co_consts");
    py::list rebuilt;
    bool changed = false;
    for (py::handle constant : constants) {
        // Code below code that is not instrumented is left as it is.
        if (code_tools::is_code(constant) && is_instrumented_code(constant)) {
            py::object child = fingerprinted_tree(constant, symbols_by_line);
            // Identity is enough here: a subtree with nothing to add comes back as the very same
            // object.
            changed = changed || !child.is(constant);
            rebuilt.append(child);
        } else {
            rebuilt.append(constant);
        }
    }
    py::object symbol = symbols_by_line.attr("get")(code.attr("co_firstlineno"));
    if (!symbol.is_none()) {
        // Appended after the existing constants, because bytecode refers to constants by position;
        // inserting it earlier would shift them.
        rebuilt.append(fingerprint_bytes(symbol.attr("full_name"), symbol.attr("relative_name")));
        changed = true;
    }
    // With no symbol here or below, the original code is returned and no copy is made.
    return changed ? replaced_constants(code, rebuilt) : py::reinterpret_borrow<py::object>(code);
}

py::object with_fingerprint(py::handle code, py::handle full_name, py::handle relative_name) {
    py::list constants(code.attr("co_consts"));
    constants.append(fingerprint_bytes(full_name, relative_name));
    return replaced_constants(code, constants);
}

// A bound method, a built-in or any other object that is not a plain Python function gives false,
// as does a function whose code has no fingerprint.
bool carries_fingerprint_of(py::handle function, py::handle full_name) {
    if (!PyFunction_Check(function.ptr())) return false;
    py::object fingerprint = load_fingerprint(PyFunction_GET_CODE(function.ptr()));
    return !fingerprint.is_none() && py::object(fingerprint.attr("fullname")).equal(full_name);
}

}  // namespace tolcore::frame_reload
