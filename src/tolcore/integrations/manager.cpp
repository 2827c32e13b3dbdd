#include "tolcore/integrations/manager.hpp"

#include <algorithm>

#include "tolcore/integrations/django.hpp"
#include "tolcore/integrations/flask.hpp"
#include "tolcore/integrations/package.hpp"
#include "tolcore/integrations/pandas.hpp"
#include "tolcore/integrations/sqlalchemy.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::integrations {

using pyutil::name;

// A class being activated: on which thread, and the modules that other threads reported
// meanwhile, which the new plug-in receives once it is active.
struct PluginManager::Activation {
    py::object cls;
    unsigned long thread;
    py::list missed;
};

namespace {

// The first dotted part of a module name, in lower case.
py::object top_level_key(py::handle module_name) {
    Py_ssize_t dot =
        PyUnicode_FindChar(module_name.ptr(), '.', 0, PyUnicode_GetLength(module_name.ptr()), 1);
    if (dot == -2) throw py::error_already_set();
    py::object head = dot < 0 ? py::reinterpret_borrow<py::object>(module_name)
                              : pyutil::require_new(PyUnicode_Substring(module_name.ptr(), 0, dot));
    return head.attr("lower")();
}

py::tuple snapshot(const py::list& list) {
    return py::reinterpret_steal<py::tuple>(pyutil::require(PyList_AsTuple(list.ptr())));
}

}  // namespace

namespace {

// The built-in plug-ins, in the order they are tried, each with the first dotted part (in lower
// case) of its framework's modules: the name its class carries.
struct BuiltIn {
    const char* framework;
    py::object (*make)();
};
constexpr BuiltIn kBuiltIns[] = {{"flask", &flask_plugin_class},
                                 {"pandas", &pandas_plugin_class},
                                 {"django", &django_plugin_class},
                                 {"sqlalchemy", &sqlalchemy_plugin_class}};

bool names_a_built_in(py::handle key) {
    for (const BuiltIn& built_in : kBuiltIns)
        if (key.equal(py::str(built_in.framework))) return true;
    return false;
}

}  // namespace

PluginManager::PluginManager(py::object engine) : core(std::move(engine)) {}

py::list& PluginManager::candidates() {
    if (!candidates_made_) {
        // Making the classes runs Python code: a thread that made them meanwhile wins.
        py::list made;
        for (const BuiltIn& built_in : kBuiltIns) made.append(built_in.make());
        if (!candidates_made_) {
            candidates_ = std::move(made);
            candidates_made_ = true;
        }
    }
    return candidates_;
}

bool PluginManager::is_activating(py::handle cls) const {
    return std::any_of(activating_.begin(), activating_.end(),
                       [&](const auto& record) { return record->cls.is(cls); });
}

void PluginManager::activate(py::handle cls, std::vector<Activated>& activated) {
    py::list& candidates = this->candidates();
    Py_ssize_t index = 0;
    const Py_ssize_t count = PyList_GET_SIZE(candidates.ptr());
    while (index < count && PyList_GET_ITEM(candidates.ptr(), index) != cls.ptr()) ++index;
    if (index == count) return;
    auto record = std::make_shared<Activation>(Activation{py::reinterpret_borrow<py::object>(cls),
                                                          PyThread_get_thread_ident(), py::list()});
    // Taken out of the candidates and marked before any Python code runs, so that an import on
    // another thread meanwhile does not activate the class a second time.
    pyutil::require(PySequence_DelItem(candidates.ptr(), index));
    activating_.push_back(record);
    auto unmark = [&] { std::erase(activating_, record); };
    try {
        py::object plugin = py::reinterpret_borrow<py::object>(cls)(py::cast(this));
        plugin.attr("enable")();
        plugins.append(plugin);
        unmark();
        activated.push_back({plugin, record});
    } catch (...) {
        unmark();
        // The class stays a candidate: the next import of its framework tries again.
        pyutil::require(PyList_Insert(
            candidates.ptr(), std::min(index, PyList_GET_SIZE(candidates.ptr())), cls.ptr()));
        throw;
    }
}

void PluginManager::deliver(py::handle module) {
    // The plug-ins that another thread is activating get the module when they are active; the
    // others now. Both are taken together, with no Python code in between, so that the module
    // reaches each plug-in once.
    const unsigned long thread = PyThread_get_thread_ident();
    for (const auto& record : activating_)
        if (record->thread != thread) record->missed.append(module);
    for (py::handle plugin : snapshot(plugins)) plugin.attr("on_import")(module);
}

void PluginManager::on_import(py::handle module) {
    if (seen_.count(module.ptr())) return;
    py::object module_name =
        py::reinterpret_steal<py::object>(PyObject_GetAttr(module.ptr(), name<"__name__">().ptr()));
    if (!module_name) PyErr_Clear();
    if (!module_name || !PyUnicode_Check(module_name.ptr())) return;

    std::vector<Activated> activated;
    if (!candidates_made_ || py::len(candidates_) > 0) {
        py::object key = top_level_key(module_name);
        // The classes are made on the first read, or for the first module of a framework.
        if (candidates_made_ || names_a_built_in(key)) {
            for (py::handle cls : snapshot(candidates())) {
                if (is_activating(cls)) continue;
                if (key.equal(py::str(cls.attr("name")).attr("lower")())) activate(cls, activated);
            }
        }
    }
    if (!activated.empty()) {
        // The kind registry reads the plug-ins' kinds when it is built: again now.
        py::object registry = py::getattr(core, "type_registry", py::none());
        if (!registry.is_none()) registry.attr("reset")();
    }
    if (!seen_.count(module.ptr())) {
        deliver(module);
        if (seen_.insert(module.ptr()).second) seen_order_.append(module);
    }
    for (const Activated& entry : activated)
        for (py::handle missed : snapshot(entry.record->missed))
            entry.plugin.attr("on_import")(missed);
}

void PluginManager::on_before_reload(py::handle path) {
    for (py::handle plugin : snapshot(plugins)) plugin.attr("on_before_reload")(path);
}

void PluginManager::on_after_reload(py::handle path, py::handle actions) {
    for (py::handle plugin : snapshot(plugins)) plugin.attr("on_after_reload")(path, actions);
}

void PluginManager::on_after_rollback(py::handle path, py::handle actions) {
    for (py::handle plugin : snapshot(plugins)) plugin.attr("on_after_rollback")(path, actions);
}

void PluginManager::on_other_modified(py::handle path) {
    for (py::handle plugin : snapshot(plugins)) plugin.attr("on_other_modified")(path);
}

py::list PluginManager::equality_comparers() {
    py::list kinds;
    for (py::handle plugin : snapshot(plugins)) {
        py::list contributed = plugin.attr("equality_comparers")();
        for (py::handle kind : contributed) kind.attr("namespace") = plugin.attr("name");
        for (py::handle kind : contributed) kinds.append(kind);
    }
    return kinds;
}

py::list PluginManager::seen_modules() const {
    return py::list(seen_order_);
}

namespace {

// The three values of a with block's exit: the failure's, or three Nones. A failure raised
// where no Python frame ran (by the engine's guards, by a builtin the block is) has no
// traceback: None stands for it.
py::tuple exit_arguments(const std::optional<py::error_already_set>& failure) {
    if (!failure) return py::make_tuple(py::none(), py::none(), py::none());
    auto value_or_none = [](const py::object& part) {
        return part ? part : py::object(py::none());
    };
    return py::make_tuple(value_or_none(failure->type()), value_or_none(failure->value()),
                          value_or_none(failure->trace()));
}

// Leaves the entered contexts in reverse order, as nested with blocks would: an exit that
// raises hands its own failure to the exits after it.
void leave(std::vector<py::object>& entered, std::optional<py::error_already_set>& failure) {
    while (!entered.empty()) {
        py::object context = std::move(entered.back());
        entered.pop_back();
        try {
            py::type::of(context).attr("__exit__")(context, *exit_arguments(failure));
        } catch (py::error_already_set& e) {
            failure = std::move(e);
        }
    }
}

}  // namespace

void in_reload_scope(py::handle manager, py::object first, py::object second,
                     const std::function<void(py::object, py::object)>& block) {
    if (!py::isinstance<PluginManager>(manager)) {
        block(std::move(first), std::move(second));
        return;
    }
    py::list contexts;
    for (py::handle plugin : snapshot(manager.cast<PluginManager&>().plugins))
        contexts.append(plugin.attr("reload_context")(first, second));
    std::vector<py::object> entered;
    std::optional<py::error_already_set> failure;
    try {
        for (py::handle context : contexts) {
            py::object pair = py::type::of(context).attr("__enter__")(context);
            entered.push_back(py::reinterpret_borrow<py::object>(context));
            py::tuple values = py::tuple(pair);
            if (values.size() != 2)
                pyutil::raise(PyExc_ValueError, "a reload context must give back two values");
            first = values[0];
            second = values[1];
        }
        block(first, second);
    } catch (py::error_already_set& e) {
        failure = std::move(e);
    } catch (...) {
        // Not a Python error (memory, a C++ failure): the contexts are left all the same.
        leave(entered, failure);
        throw;
    }
    leave(entered, failure);
    if (failure) throw *failure;
}

void manager_body(py::module_& m) {
    static bool registered = false;
    if (!registered) {
        py::class_<PluginManager>(m, "PluginManager")
            .def(py::init<py::object>(), py::arg("core"))
            .def_readonly("core", &PluginManager::core)
            .def_readonly("plugins", &PluginManager::plugins)
            .def_property_readonly("candidates", &PluginManager::candidates)
            .def_property_readonly("seen_modules", &PluginManager::seen_modules)
            .def("start", [](PluginManager&) {})
            .def("on_import", &PluginManager::on_import, py::arg("module"))
            .def("on_before_reload", &PluginManager::on_before_reload, py::arg("path"))
            .def("on_after_reload", &PluginManager::on_after_reload, py::arg("path"),
                 py::arg("actions"))
            .def("on_after_rollback", &PluginManager::on_after_rollback, py::arg("path"),
                 py::arg("actions"))
            .def("on_other_modified", &PluginManager::on_other_modified, py::arg("path"))
            .def("equality_comparers", &PluginManager::equality_comparers)
            .def(
                "run_in_reload_scope",
                [](py::object self, py::object first, py::object second, py::object block) {
                    py::object result = py::none();
                    in_reload_scope(self, std::move(first), std::move(second),
                                    [&](py::object a, py::object b) { result = block(a, b); });
                    return result;
                },
                py::arg("first"), py::arg("second"), py::arg("block"),
                "Runs block(first, second) inside the plug-ins' reload contexts and returns its "
                "result.");
        registered = true;
    } else {
        m.attr("PluginManager") = py::type::of<PluginManager>();
    }
    m.attr("__all__") = py::list(py::make_tuple("PluginManager"));
}

py::object make_plugin_manager(py::handle core) {
    return integrations_module("manager").attr("PluginManager")(core);
}

void announce_import(py::handle manager, py::handle module) {
    if (py::isinstance<PluginManager>(manager)) {
        manager.cast<PluginManager&>().on_import(module);
        return;
    }
    manager.attr("on_import")(module);
}

}  // namespace tolcore::integrations
