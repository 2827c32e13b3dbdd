// MachineDescription: the machine a run is registered from, as a `MachineInfo` record. The
// hardware address and the login name never leave the machine: each goes as a keyed digest
// in its own form ("0x" and hexadecimal digits without leading zeros; 32 hexadecimal digits),
// under the key the account store keeps (`UserStore.machine_key`), so the service can tell
// machines apart without learning either.
//
// The container test is a marker path that exists, or a word in a line of the process's
// control-group file; the three texts are class attributes, which tests replace.
#include "tolcore/api/cipher.hpp"
#include "tolcore/api/os_detect.hpp"
#include "tolcore/api/service_parts.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::api {

namespace {

constexpr std::size_t kAddressBytes = 6;
constexpr std::size_t kNameDigestBytes = 16;

std::string bytes_of(py::handle key) {
    return py::cast<std::string>(py::bytes(py::reinterpret_borrow<py::object>(key)));
}

py::str hex_text(const std::string& bytes) {
    return py::bytes(bytes).attr("hex")();
}

bool in_a_container(py::handle cls) {
    py::object os_path = pyutil::import_module("os.path");
    if (pyutil::truth(os_path.attr("exists")(cls.attr("_container_marker")))) return true;
    py::object file = cls.attr("_container_file");
    if (!pyutil::truth(os_path.attr("isfile")(file))) return false;
    py::object word = cls.attr("_container_word");
    py::object stream = pyutil::import_module("builtins").attr("open")(file);
    bool found = false;
    try {
        for (py::handle line : stream) {
            if (pyutil::require(PySequence_Contains(line.ptr(), word.ptr()))) {
                found = true;
                break;
            }
        }
    } catch (...) {
        stream.attr("close")();
        throw;
    }
    stream.attr("close")();
    return found;
}

py::object hashed_username(py::object, py::object key) {
    py::object name = pyutil::import_module("getpass").attr("getuser")();
    std::string utf8 = py::cast<std::string>(py::str(name).attr("encode")("utf-8"));
    return hex_text(cipher::keyed_digest(bytes_of(key), utf8, kNameDigestBytes));
}

py::object hashed_address(py::object key) {
    py::object node = pyutil::import_module("uuid").attr("getnode")();
    std::string address = py::cast<std::string>(node.attr("to_bytes")(kAddressBytes, "big"));
    py::object digest = py::bytes(cipher::keyed_digest(bytes_of(key), address, kAddressBytes));
    py::object number =
        pyutil::import_module("builtins").attr("int").attr("from_bytes")(digest, "big");
    return pyutil::import_module("builtins").attr("hex")(number);
}

py::object describe(py::object cls, py::object key) {
    bool container = in_a_container(cls);
    py::module_ platform = pyutil::import_module("platform");
    py::tuple architecture = platform.attr("architecture")();
    py::object mac = hashed_address(key);
    py::object os_type = os_detect_module().attr("get_os_type")().attr("value");
    py::object version = platform.attr("version")();
    py::object release = platform.attr("release")();
    py::dict info;
    info["is_docker"] = py::bool_(container);
    info["mac_address"] = mac;
    info["operating_system_type"] = os_type;
    info["version"] = version;
    info["release"] = release;
    info["architecture"] = py::str(" ").attr("join")(architecture);
    info["username"] = cls.attr("hashed_username")(key);
    return info;
}

}  // namespace

void add_machine_description(py::module_& m) {
    py::module_ records = m.attr("records");
    py::object data = service_data(
        m, "MachineDescription",
        py::make_tuple(m.attr("ServiceObject").attr("Data"), records.attr("MachineInfo")));
    pyutil::ClassBuilder(m, "MachineDescription", py::make_tuple(m.attr("ServiceObject")))
        .doc(
            "The machine a run is registered from; its address and login name go as keyed "
            "digests.")
        .attr("Data", data)
        .field("data", data)
        .attr("_container_marker", py::str("/.dockerenv"))
        .attr("_container_file", py::str("/proc/self/cgroup"))
        .attr("_container_word", py::str("docker"))
        .def_classmethod("hashed_username", &hashed_username, py::arg("key"))
        .def_classmethod("describe", &describe, py::arg("key"))
        .build_dataclass_into_module();
}

}  // namespace tolcore::api
