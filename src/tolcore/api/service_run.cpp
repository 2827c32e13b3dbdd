// ServiceRun: one run of the engine as the service registered it, and what it reports: one
// reload event per applied reload, and the engine's log records in batches. Both are dropped
// once the service has failed in this run (service_objects.hpp).
//
// What leaves the machine is anonymised: the registration's command line and paths, a log
// record's path (relative when it lies in the engine's package folder, as the engine's own
// "tolcore/..." sites are already; any other is anonymised), its message and the texts of its
// named fields (an absolute path by its aliases, other texts with the home, current and engine
// folders replaced).
#include "tolcore/api/api_services.hpp"
#include "tolcore/api/service_objects.hpp"
#include "tolcore/api/service_parts.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/anonymizer.hpp"

#include <string>
#include <string_view>

namespace tolcore::api {

namespace {

// The engine's own call sites (utils/call_site.hpp) name their file from here on.
constexpr std::string_view kEngineSite = "tolcore/";

py::object utc_now() {
    py::module_ datetime = pyutil::import_module("datetime");
    return datetime.attr("datetime").attr("now")(datetime.attr("timezone").attr("utc"));
}

py::object run_uuid(py::handle self) {
    return pyutil::import_module("uuid").attr("UUID")(self.attr("data")[py::str("uuid")]);
}

py::list list_packages(py::object) {
    py::list out;
    for (py::handle dist : pyutil::import_module("pkg_resources").attr("working_set"))
        out.append(py::str(dist.attr("key")) + py::str("==") + py::str(dist.attr("version")));
    return out;
}

py::object new_reload(py::object self, py::object actions, py::object objects, py::object file,
                      py::object module) {
    py::dict event;
    event["run"] = run_uuid(self);
    event["datetime"] = utc_now();
    event["actions"] = actions;
    event["objs"] = objects;
    event["file"] = file;
    event["module"] = module;
    py::object body = event;
    if (pyutil::truth(api_services::test_hook("empty_reload_event"))) body = py::dict();
    if (service_failed()) return py::none();
    guarded_request([&] { return self.attr("account").attr("api").attr("new_reload")(body); });
    return py::none();
}

// A text of a log record: an absolute path by its aliases, any other text with the folders it
// names (the user's home, the current folder, the engine's) replaced.
py::object anonymised_text(py::handle text) {
    if (PyUnicode_GET_LENGTH(text.ptr()) > 0 && PyUnicode_READ_CHAR(text.ptr(), 0) == '/')
        return utils::anonymize_path(text);
    return utils::anonymize_text(text);
}

// The texts of a record's named fields anonymised, through lists and dictionaries; numbers,
// truth values and None as they are, anything else as its anonymised text.
py::object anonymised_value(py::handle value) {
    pyutil::RecursionGuard guard(" while anonymising a log record");
    if (value.is_none() || PyBool_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
        PyFloat_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    if (PyUnicode_Check(value.ptr())) return anonymised_text(value);
    if (PyDict_Check(value.ptr())) {
        py::dict out;
        for (auto item :
             py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(value.ptr()))))
            out[item[py::int_(0)]] = anonymised_value(item[py::int_(1)]);
        return out;
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        py::list out;
        for (py::handle item :
             py::reinterpret_borrow<py::list>(pyutil::require_new(PySequence_List(value.ptr()))))
            out.append(anonymised_value(item));
        return out;
    }
    return anonymised_text(py::str(value));
}

// A record's file: relative to the engine's package folder when it lies there, the engine's own
// C++ sites as they are, any other path anonymised.
py::object record_file(py::handle pathname, const std::string& folder) {
    if (!PyUnicode_Check(pathname.ptr())) return utils::anonymize_path(py::str(pathname));
    std::string path = py::cast<std::string>(pathname);
    if (path.starts_with(kEngineSite)) return py::str(path);
    if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/')
        return py::str(path.substr(folder.size() + 1));
    return utils::anonymize_path(pathname);
}

std::string package_folder() {
    py::object file = pyutil::root_package().attr("__file__");
    return py::cast<std::string>(pyutil::import_module("os.path").attr("dirname")(file));
}

py::object new_log(py::object self, py::object records) {
    std::string folder = package_folder();
    py::object run = run_uuid(self);
    py::module_ datetime = pyutil::import_module("datetime");
    py::object utc = datetime.attr("timezone").attr("utc");
    py::list batch;
    for (py::handle record : records) {
        py::dict body;
        body["run"] = run;
        body["datetime"] =
            datetime.attr("datetime").attr("fromtimestamp")(record.attr("created"), utc);
        body["level"] = record.attr("levelno");
        body["msg"] = anonymised_value(record.attr("msg"));
        body["file"] = record_file(record.attr("pathname"), folder);
        body["data"] = anonymised_value(record.attr("data"));
        body["line"] = record.attr("lineno");
        batch.append(body);
    }
    if (service_failed()) return py::none();
    guarded_request([&] { return self.attr("account").attr("api").attr("new_log")(batch); });
    return py::none();
}

// The configuration's own globs (a class-level list; the engine adds its globs to the instance).
py::list anonymised_globs(py::handle config, const char* name) {
    py::list out;
    for (py::handle glob : py::type::of(config).attr(name)) out.append(utils::anonymize_path(glob));
    return out;
}

}  // namespace

py::dict new_run_request(py::handle core) {
    py::module_ m = service_objects_module();
    py::object packages = m.attr("ServiceRun").attr("list_packages")();
    py::object config_object = core.attr("config");
    py::object env = settings::env();
    py::dict config;
    config["ignored_paths"] = anonymised_globs(config_object, "ignored_paths");
    config["watched_paths"] = anonymised_globs(config_object, "watched_paths");
    config["full_reload_on_desync"] = core.attr("settings").attr("full_reload_on_desync");
    config["debugger_speedups"] = env.attr("debugger_speedups");
    py::list argv;
    for (py::handle arg : pyutil::import_module("sys").attr("argv"))
        argv.append(utils::anonymize_dotted(arg));
    py::object ide = env.attr("ide");
    py::dict request;
    request["start"] = utc_now();
    request["cmd"] = py::str(argv);
    request["debug"] = py::bool_(!py::object(core.attr("debugger")).is_none());
    request["packages"] = packages;
    request["release"] = m.attr("product_version");
    request["config"] = config;
    request["python_version"] = PY_VERSION;
    request["ide_name"] = ide.attr("name");
    request["ide_version"] = ide.attr("version");
    request["ide_plugin_version"] = ide.attr("plugin_version");
    request["machine"] = m.attr("MachineDescription")
                             .attr("describe")(core.attr("user_store").attr("machine_key")());
    return request;
}

void add_service_run(py::module_& m) {
    py::module_ records = m.attr("records");
    py::object data =
        service_data(m, "ServiceRun",
                     py::make_tuple(records.attr("NewRunRequest"), records.attr("NewRunResponse")));
    pyutil::ClassBuilder(m, "ServiceRun", py::make_tuple(m.attr("ServiceObject")))
        .doc("A run registered with the web service, and its reports.")
        .attr("Data", data)
        .field("data", data)
        .field("account", m.attr("ServiceObject"),
               pyutil::dataclass_field(py::kwargs(py::dict(py::arg("repr") = false))))
        .def_classmethod("list_packages", &list_packages)
        .def("new_reload", &new_reload, py::arg("actions"), py::arg("objects"), py::arg("file"),
             py::arg("module"))
        .def("new_log", &new_log, py::arg("records"))
        .build_dataclass_into_module();
}

}  // namespace tolcore::api
