#include "tolcore/integrations/django.hpp"

#include <cstdlib>

#include "tolcore/integrations/django_admin_urls.hpp"
#include "tolcore/integrations/django_fields.hpp"
#include "tolcore/integrations/django_registry.hpp"
#include "tolcore/integrations/package.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/integrations/web_framework.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::integrations {

namespace {

constexpr const char* kRunserver = "django.core.management.commands.runserver";

py::module_ django_integration() {
    return integrations_module("django");
}

py::object keyword_free_call(py::handle function, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, const std::function<void(py::dict&)>& change) {
    py::tuple positional(nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i)
        positional[i] = py::reinterpret_borrow<py::object>(args[i]);
    py::dict keywords;
    if (kwnames)
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
            keywords[PyTuple_GET_ITEM(kwnames, i)] =
                py::reinterpret_borrow<py::object>(args[nargs + i]);
    change(keywords);
    return pyutil::require_new(PyObject_Call(function.ptr(), positional.ptr(), keywords.ptr()));
}

// The port of "8000", "0.0.0.0:8000", "[::1]:8000"; None when the text ends in no number
// (Django then refuses the address itself).
py::object port_of(py::handle addrport) {
    py::list pieces = py::str(addrport).attr("split")(":");
    py::object port = py::reinterpret_steal<py::object>(
        PyLong_FromUnicodeObject(pieces[py::len(pieces) - 1].ptr(), 10));
    if (!port) PyErr_Clear();
    return port ? port : py::none();
}

// handle(self, *args, **options): the server's port, and no reloader of Django's own.
PyObject* handle_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::handle plugin = wrapper_plugin(data);
        py::handle addrport = keyword_argument(args, nargs, kwnames, "addrport");
        py::object text = addrport && pyutil::truth(addrport)
                              ? py::reinterpret_borrow<py::object>(addrport)
                              : py::getattr(py::handle(args[0]), "default_port");
        plugin.attr("server_port") = port_of(text);
        return keyword_free_call(wrapper_replaced(data), args, nargs, kwnames,
                                 [](py::dict& kw) { kw["use_reloader"] = false; })
            .release()
            .ptr();
    });
}

// get_handler(self, *args, **options): the page refresher, before the server serves.
PyObject* get_handler_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::handle plugin = wrapper_plugin(data);
        prepare_page_reloading(plugin, plugin.attr("server_port"), 2.0);
        return call_replaced(data, args, nargs, kwnames);
    });
}

void add_page_script(py::handle refresher, py::handle request, py::handle response) {
    if (pyutil::truth(py::getattr(response, "streaming", py::bool_(false)))) return;
    if (pyutil::truth(response.attr("has_header")("Content-Encoding"))) return;
    if (media_type(response.attr("get")("Content-Type")) != "text/html") return;
    if (!is_loopback_client(request.attr("META").attr("get")("REMOTE_ADDR"))) return;
    py::object page =
        page_with_script(refresher, response.attr("content"), response.attr("charset"));
    if (page.is_none()) return;
    response.attr("content") = page;
    response.attr("__setitem__")("Content-Length",
                                 py::str(py::int_(py::len(response.attr("content")))));
}

// get_response(self, request) -> the response of the whole middleware chain
PyObject* response_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::object response = pyutil::require_new(call_replaced(data, args, nargs, kwnames));
        py::object refresher = wrapper_plugin(data).attr("page_refresher");
        if (!pyutil::truth(refresher) || nargs < 2) return response.release().ptr();
        try {
            add_page_script(refresher, args[1], response);
        } catch (py::error_already_set& e) {
            // The page goes out as the application made it.
            if (!e.matches(PyExc_Exception)) throw;
        }
        return response.release().ptr();
    });
}

py::object runserver_command(bool import) {
    if (import) return pyutil::import_module(kRunserver).attr("Command");
    py::object module = pyutil::import_module("sys").attr("modules").attr("get")(kRunserver);
    return module.is_none() ? module : module.attr("Command");
}

void wrap_method(py::handle self, py::handle cls, const char* method, pyutil::FastMethodImpl impl) {
    utils::patch_attribute(
        cls, py::str(method),
        make_wrapper(django_integration(), method, impl, self, cls.attr(method)));
}

// The runserver command, wrapped once for this plug-in.
void patch_runserver(py::handle self, bool import) {
    py::object command = runserver_command(import);
    if (command.is_none()) return;
    if (is_wrapper_of(command.attr("__dict__").attr("get")("handle"), self)) return;
    self.attr("patch_handle")();
    self.attr("patch_get_handler")();
}

// load_command_class(app_name, name): Django loads its commands with import_module, which
// announces nothing; the runserver command is wrapped when it is loaded so.
PyObject* load_command_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::object command = pyutil::require_new(call_replaced(data, args, nargs, kwnames));
        patch_runserver(wrapper_plugin(data), /*import=*/false);
        return command.release().ptr();
    });
}

void on_import(py::handle self, py::handle module) {
    if (is_module(module, kRunserver)) {
        patch_runserver(self, /*import=*/true);
    } else if (is_module(module, "django.core.management")) {
        py::object current = module.attr("__dict__").attr("get")("load_command_class");
        if (current.is_none() || is_wrapper_of(current, self)) return;
        utils::patch_attribute(module, py::str("load_command_class"),
                               make_wrapper(django_integration(), "load_command_class",
                                            &load_command_wrapper, self, current));
    }
}

void inject_page_script(py::handle self) {
    web_framework_plugin_class().attr("inject_page_script")(self);
    py::object handler = pyutil::import_module("django.core.handlers.base").attr("BaseHandler");
    // One wrapper per plug-in: it reads the refresher at each response.
    if (is_wrapper_of(handler.attr("__dict__").attr("get")("get_response"), self)) return;
    py::setattr(handler, "get_response",
                make_wrapper(django_integration(), "get_response", &response_wrapper, self,
                             handler.attr("get_response")));
}

// What Django's own reloader, which the engine switches off, does when a file changes: the
// template loaders forget what they compiled when the file lies in a template folder, so a
// cached loader serves the new text. A failure (settings not made) leaves the templates alone.
void reset_templates_of(py::handle path) {
    py::object autoreload = pyutil::loaded_module("django.template.autoreload");
    if (!autoreload || !py::hasattr(autoreload, "template_changed")) return;
    try {
        autoreload.attr("template_changed")(py::none(),
                                            pyutil::import_module("pathlib").attr("Path")(path));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// Django keeps what it read of the URL configuration (the resolver of each URLconf, with the
// names that `reverse` and `{% url %}` look up, and the views named by text): after a save it
// reads the live patterns anew at the next request, as a fresh start does. A failure leaves them.
void clear_url_caches() {
    py::object urls = pyutil::loaded_module("django.urls");
    if (!urls || !py::hasattr(urls, "clear_url_caches")) return;
    try {
        urls.attr("clear_url_caches")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void on_after_reload(py::handle self, py::handle path, py::handle actions) {
    refresh_admin_urls();
    clear_url_caches();
    web_framework_plugin_class().attr("on_after_reload")(self, path, actions);
}

void on_other_modified(py::handle self, py::handle path) {
    reset_templates_of(path);
    py::object refresher = self.attr("page_refresher");
    if (pyutil::truth(refresher)) refresher.attr("reload")();
}

PyObject* create_function_mementos(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
    return pyutil::fast_call([&]() -> PyObject* {
        const char* settings = std::getenv("DJANGO_SETTINGS_MODULE");
        if (nargs < 1 || !settings || !*settings || !find_user_frame(args[0])) Py_RETURN_NONE;
        return django_integration().attr("DjangoTransaction")(py::handle(args[0])).release().ptr();
    });
}

// ---- DjangoTransaction

py::module_ transaction_module() {
    return pyutil::import_module("django.db.transaction");
}

py::object connection_of(py::handle memento) {
    return transaction_module().attr("get_connection")(memento.attr("atomic").attr("using"));
}

void open_block(py::handle self) {
    plugin_memento_class().attr("__post_init__")(self);
    py::object atomic = transaction_module().attr("atomic")();
    atomic.attr("__enter__")();
    self.attr("atomic") = atomic;
    self.attr("depth") = py::len(connection_of(self).attr("savepoint_ids"));
}

// Ends the memento's block, and first every block opened inside it that is still open (a
// restart abandons the run inside them), innermost first: Django keeps its blocks as a stack
// on the connection, and each must be left in turn. A block already ended is left alone.
void end_block(py::handle self, bool roll_back) {
    py::object transaction = transaction_module();
    py::object atomic = self.attr("atomic");
    py::object using_ = atomic.attr("using");
    py::object connection = connection_of(self);
    const size_t depth = self.attr("depth").cast<size_t>();
    auto open = [&] { return py::len(connection.attr("savepoint_ids")); };
    auto leave = [&] {
        if (roll_back) transaction.attr("set_rollback")(true, py::arg("using") = using_);
        atomic.attr("__exit__")(py::none(), py::none(), py::none());
    };
    while (open() > depth) leave();
    if (open() != depth) return;
    if (depth == 0 && !pyutil::truth(connection.attr("in_atomic_block"))) return;
    leave();
}

void end_once(py::handle self, const char* base_operation, bool roll_back) {
    plugin_memento_class().attr(base_operation)(self);
    if (pyutil::truth(self.attr("finished"))) return;
    self.attr("finished") = true;
    end_block(self, roll_back);
}

void make_transaction_class(py::module_& m) {
    py::object any = any_type();
    record_builder(
        m, "DjangoTransaction", plugin_memento_class(),
        "An atomic block around a debugged function's run: rolled back when it restarts.")
        .field("atomic", any, later_field(py::none()))
        .field("finished", any, later_field(py::bool_(false)))
        .field("depth", any, later_field(py::int_(0)))
        .def("__post_init__", &open_block)
        .def("restore", [](py::handle self) { end_once(self, "restore", /*roll_back=*/true); })
        .def("cleanup", [](py::handle self) { end_once(self, "cleanup", /*roll_back=*/false); })
        .build_dataclass_into_module();
}

void make_plugin_class(py::module_& m) {
    record_builder(m, "DjangoPlugin", web_framework_plugin_class(),
                   "The integration of Django projects served by runserver.")
        .field("server_port", any_type(), later_field(py::none()))
        .attr("name", py::str("Django"))
        .def("enable", &watch_html_files)
        .def("on_after_reload", &on_after_reload, py::arg("path"), py::arg("actions"))
        .def("on_import", &on_import, py::arg("module"))
        .def("on_other_modified", &on_other_modified, py::arg("path"))
        .attr("create_function_mementos",
              pyutil::fast_method(m, "create_function_mementos", &create_function_mementos))
        .def("patch_handle",
             [](py::handle self) {
                 wrap_method(self, runserver_command(true), "handle", &handle_wrapper);
             })
        .def("patch_get_handler",
             [](py::handle self) {
                 wrap_method(self, runserver_command(true), "get_handler", &get_handler_wrapper);
             })
        .def("inject_page_script", &inject_page_script)
        .def(
            "reload_context",
            [](py::handle, py::object first, py::object second) {
                return django_integration().attr("DjangoReloadContext")(first, second);
            },
            py::arg("first"), py::arg("second"))
        .def("equality_comparers",
             [](py::handle) { return py::list(py::make_tuple(model_field_class())); })
        .build_dataclass_into_module();
}

}  // namespace

void django_body(py::module_& m) {
    bind_model_field_kind(m);
    make_django_reload_context_class(m);
    make_transaction_class(m);
    make_plugin_class(m);
    m.attr("__all__") =
        py::list(py::make_tuple("DjangoPlugin", "DjangoTransaction", "ModelFieldObject"));
}

py::object django_plugin_class() {
    return django_integration().attr("DjangoPlugin");
}

}  // namespace tolcore::integrations
