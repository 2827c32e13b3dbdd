#include "tolcore/api/user_store.hpp"

#include "tolcore/api/api_services.hpp"
#include "tolcore/api/cipher.hpp"
#include "tolcore/api/package.hpp"
#include "tolcore/api/service_objects.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/logger.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tolcore::api {

namespace {

constexpr unsigned kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kMachineKey = "machine_key";
constexpr std::size_t kMachineKeyBytes = 32;

py::object path_of(py::handle self) {
    return self.attr("path");
}

bool exists(py::handle self) {
    return pyutil::truth(path_of(self).attr("exists")());
}

std::string cipher_key() {
    return py::cast<std::string>(
        py::str(settings::constant("ACCOUNT_STORE_KEY")).attr("encode")("utf-8"));
}

// The folder private to its user, when it is a folder of theirs (never through a link).
void make_folder_private(py::handle self) {
    py::bytes folder = pyutil::fs_path(path_of(self).attr("parent"));
    struct stat st;
    if (::lstat(PyBytes_AS_STRING(folder.ptr()), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) == kFolderMode)
        return;
    if (::chmod(PyBytes_AS_STRING(folder.ptr()), kFolderMode) != 0)
        pyutil::raise_os_error(errno, folder);
}

void write(py::handle self, py::handle content) {
    py::object text = pyutil::import_module("json").attr("dumps")(content);
    pyutil::write_file_atomically(path_of(self), text.attr("encode")("ascii"), kFileMode,
                                  pyutil::FileMode::exactly);
}

void reset(py::object self) {
    write(self, py::dict());
}

// The warning names the failure being handled, whose traceback the record carries.
void discard(py::handle self, py::handle failure) {
    {
        pyutil::Handling handling(failure);
        self.attr("logger").attr("warning")("Corrupted, deleting.", py::arg("exc_info") = true);
    }
    py::object path = path_of(self);
    if (pyutil::truth(path.attr("exists")())) path.attr("unlink")();
}

py::object parse(py::handle self) {
    py::object text = path_of(self).attr("read_text")(py::arg("encoding") = "utf-8");
    return pyutil::import_module("json").attr("loads")(text);
}

void discard_corrupt(py::object self) {
    if (!exists(self)) return;
    try {
        parse(self);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        discard(self, e.value());
    }
}

// What the file holds now; a file that is no JSON object is discarded and starts again empty.
py::dict load(py::handle self) {
    py::object content;
    try {
        content = parse(self);
        if (!PyDict_Check(content.ptr()))
            pyutil::raise(PyExc_ValueError, "the account store holds no JSON object");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        discard(self, e.value());
        reset(py::reinterpret_borrow<py::object>(self));
        return py::dict();
    }
    return content;
}

py::object store_key() {
    return service_objects_module().attr("ServiceAccount").attr("store_key");
}

py::object decrypted_record(py::handle record, const std::string& key) {
    if (!PyDict_Check(record.ptr()))
        pyutil::raise(PyExc_ValueError, "the stored account is no JSON object");
    py::dict data = py::reinterpret_borrow<py::dict>(record).attr("copy")();
    py::object stored = py::str(data[py::str("password")]).attr("encode")("iso-8859-1");
    std::string plain = cipher::decrypt(py::cast<std::string>(stored), key);
    data["password"] = py::bytes(plain).attr("decode")("utf-8");
    return data;
}

py::object get(py::object self) {
    std::string key = cipher_key();
    py::dict content = load(self);
    py::object record = content.attr("get")(store_key());
    if (!pyutil::truth(record)) return py::none();
    py::object data;
    try {
        data = decrypted_record(record, key);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        discard(self, e.value());
        reset(self);
        return py::none();
    }
    return service_objects_module().attr("ServiceAccount")(py::arg("data") = data);
}

void set(py::object self, py::object account) {
    std::string key = cipher_key();
    py::dict content = load(self);
    py::dict data = account.attr("data").attr("copy")();
    std::string password =
        py::cast<std::string>(py::str(data[py::str("password")]).attr("encode")("utf-8"));
    data["password"] = py::bytes(cipher::encrypt(password, key)).attr("decode")("iso-8859-1");
    content[py::type::of(account).attr("store_key")] = data;
    write(self, content);
}

py::object machine_key(py::object self) {
    py::dict content = load(self);
    py::object kept = content.attr("get")(kMachineKey);
    if (PyUnicode_Check(kept.ptr()) && py::len(kept) == 2 * kMachineKeyBytes) {
        try {
            return py::bytes(pyutil::import_module("builtins").attr("bytes").attr("fromhex")(kept));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
        }
    }
    py::bytes made(cipher::random_bytes(kMachineKeyBytes));
    content[kMachineKey] = made.attr("hex")();
    write(self, content);
    return made;
}

py::object store_path() {
    py::object given = api_services::test_context().attr("account_store_path");
    if (pyutil::truth(given)) return settings::constant("Path")(given);
    return settings::constant("USER_CONFIG_FILE");
}

void body(py::module_& m) {
    pyutil::ClassBuilder(m, "UserStore")
        .doc("The anonymous account kept between runs, its password encrypted.")
        .attr("path", store_path())
        .def("__init__",
             [](py::object self) {
                 self.attr("logger") = utils::logger().attr("get_child")("db");
                 make_folder_private(self);
                 if (exists(self)) self.attr("discard_corrupt")();
                 if (!exists(self)) self.attr("reset")();
             })
        .def("discard_corrupt", &discard_corrupt)
        .def("reset", &reset)
        .def("get", &get)
        .def("set", &set, py::arg("account"))
        .def("machine_key", &machine_key)
        .build_into_module();
}

}  // namespace

void declare_user_store_module() {
    pyutil::declare_lazy_submodule("api.user_store", &body);
}

py::module_ user_store_module() {
    api_package();
    return pyutil::lazy_submodule("api.user_store");
}

}  // namespace tolcore::api
