#include "tolcore/objects/module/sandbox_sockets.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>

#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The thread whose binds are answered while a scope holds (0 otherwise: a reload pass runs its
// sandboxes one after the other, on one thread).
unsigned long answered_thread = 0;

// The inodes of the process's open sockets, as `/proc/self/fd` names them (`socket:[123]`).
std::unordered_set<std::string> own_socket_inodes() {
    std::unordered_set<std::string> inodes;
    std::error_code failed;
    for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end;
         it.increment(failed)) {
        std::error_code unreadable;
        std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        if (!unreadable && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether one of the process's own sockets listens on `port` (a stream socket) or is bound to
// it (a datagram socket), by the kernel's tables of the process's network namespace.
bool program_holds_port(long port) {
    std::unordered_set<std::string> inodes = own_socket_inodes();
    if (inodes.empty()) return false;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        bool stream = table[0] == 't';
        std::ifstream in(std::string("/proc/self/net/") + table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            if (stream && state != "0A") continue;  // TCP_LISTEN
            size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stol(local.substr(colon + 1), nullptr, 16) == port && inodes.count(inode))
                return true;
        }
    }
    return false;
}

// The address `address` with its port 0, when it is an internet address (host, port, ...) with
// a port of its own; None otherwise.
py::object on_a_free_port(py::handle address) {
    if (!PyTuple_Check(address.ptr()) || PyTuple_GET_SIZE(address.ptr()) < 2) return py::none();
    py::object port = py::reinterpret_borrow<py::tuple>(address)[1];
    if (!PyLong_Check(port.ptr()) || port.cast<long>() <= 0) return py::none();
    py::list parts(py::reinterpret_borrow<py::tuple>(address));
    parts[1] = py::int_(0);
    return py::tuple(parts);
}

py::object answered_bind(py::object self, py::object address) {
    py::object bind = pyutil::import_module("_socket").attr("socket").attr("bind");
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return bind(self, address);
    try {
        return bind(self, address);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        py::object code = e.value().attr("errno");
        if (!PyLong_Check(code.ptr()) || code.cast<long>() != EADDRINUSE) throw;
        py::object free = on_a_free_port(address);
        if (free.is_none() ||
            !program_holds_port(py::reinterpret_borrow<py::tuple>(address)[1].cast<long>()))
            throw;
        return bind(self, free);
    }
}

}  // namespace

HeldAddressesLent::HeldAddressesLent() {
    py::object socket = pyutil::loaded_module("socket");
    if (!socket || answered_thread != 0) return;
    py::object cls = socket.attr("socket");
    // A class of its own `bind` (none in the interpreter's module) is left as it is.
    if (cls.attr("__dict__").contains("bind")) return;
    cls.attr("bind") =
        py::cpp_function(answered_bind, py::name("bind"), py::is_method(cls), py::arg("address"));
    answered_thread = PyThread_get_thread_ident();
    socket_class_ = std::move(cls);
}

HeldAddressesLent::~HeldAddressesLent() {
    if (!socket_class_) return;
    answered_thread = 0;
    py::error_scope in_flight;  // a failure of the run is still being raised
    if (PyObject_DelAttrString(socket_class_.ptr(), "bind") != 0)
        py::error_already_set().discard_as_unraisable("giving the socket class its own bind back");
}

}  // namespace tolcore::objects
