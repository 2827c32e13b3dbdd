#include "tolcore/objects/module/sandbox_pools.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "tolcore/objects/module/after_the_pass.hpp"
#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// What the scope notes (one scope at a time: a reload pass runs its sandboxes one after the
// other, on one thread): the pools that the run's module body made, with their lines.
using Noted = MadeByBody;
Noted* noted = nullptr;

py::object noted_init(py::object self, py::args args, py::kwargs kwargs) {
    // Called after the scope (a caller that took it itself): the class has its own back.
    if (!noted)
        return pyutil::import_module("multiprocessing.pool")
            .attr("Pool")
            .attr("__init__")(self, *args, **kwargs);
    noted->init_and_note(self, args, kwargs);
    return py::none();
}

// Ends the pool's workers first, at once: a worker forked on the reload's thread, which a
// sentinel let end through the interpreter's exit, would fail there.
void terminate(py::handle pool, const char* what) noexcept {
    try {
        for (py::handle worker : py::getattr(pool, "_pool", py::list())) worker.attr("terminate")();
        pool.attr("terminate")();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable(what);
    }
}

// The pools of `made` that unchanged statements made, each name of the run that binds one
// binding the program's pool of that name again.
void settle_names(py::handle run_namespace, py::handle live_namespace, py::handle pool_class,
                  const Noted& made, py::handle old_text, py::handle new_text,
                  PoolsRepeated& repeated) {
    if (!PyDict_Check(run_namespace.ptr()) || !PyDict_Check(live_namespace.ptr())) return;
    ChangedStatements statements(old_text, new_text);
    auto* type = reinterpret_cast<PyTypeObject*>(pool_class.ptr());
    for (py::handle item : pyutil::items_of(run_namespace)) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        py::object name = entry[0], value = entry[1];
        long line = made.line_of(value);
        if (line == 0 || statements.added_or_changed_at(line)) continue;
        py::object program = pyutil::dict_entry(live_namespace, name);
        if (!program || program.is(value) || !PyObject_TypeCheck(program.ptr(), type)) continue;
        pyutil::require(PyDict_SetItem(run_namespace.ptr(), name.ptr(), program.ptr()));
        repeated.pools.append(value);
    }
}

}  // namespace

PoolsOfRun::PoolsOfRun(py::object run_namespace, py::object live_namespace, py::object old_text,
                       py::object new_text, PoolsRepeated& repeated)
    : repeated_(repeated), unwinding_(std::uncaught_exceptions()) {
    py::object module = pyutil::loaded_module("multiprocessing.pool");
    if (!module || noted || !old_text || !new_text || old_text.is_none() || new_text.is_none())
        return;
    py::object cls = module.attr("Pool");
    if (!PyType_Check(cls.ptr())) return;
    py::object own = cls.attr("__dict__");
    if (!own.contains("__init__")) return;
    init_ = own["__init__"];
    auto state = std::make_unique<Noted>();
    state->thread = PyThread_get_thread_ident();
    state->run_namespace = run_namespace.ptr();
    state->init = init_;
    cls.attr("__init__") = py::cpp_function(noted_init, py::name("init"), py::is_method(cls));
    noted = state.release();
    pool_class_ = std::move(cls);
    namespace_ = std::move(run_namespace);
    live_ = std::move(live_namespace);
    old_text_ = std::move(old_text);
    new_text_ = std::move(new_text);
}

PoolsOfRun::~PoolsOfRun() {
    if (!pool_class_) return;
    std::unique_ptr<Noted> ending(std::exchange(noted, nullptr));
    py::error_scope in_flight;  // a failure of the run is still being raised
    if (PyObject_SetAttrString(pool_class_.ptr(), "__init__", init_.ptr()) != 0)
        py::error_already_set().discard_as_unraisable(
            "giving the pool class its own __init__ back");
    if (ending->made.empty()) return;
    if (std::uncaught_exceptions() != unwinding_) {
        // The save is not applied: the pools its run made end with it.
        for (const auto& [pool, line] : ending->made)
            terminate(pool, "ending a pool of a save's failed run");
        return;
    }
    try {
        settle_names(namespace_, live_, pool_class_, *ending, old_text_, new_text_, repeated_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("binding the program's pools in a save's run");
    }
}

void end_repeated_pools(py::handle live_namespace, const PoolsRepeated& repeated) noexcept {
    py::error_scope in_flight;
    try {
        py::list ending;
        for (py::handle pool : repeated.pools)
            if (!pyutil::binds(live_namespace, pool)) ending.append(pool);
        if (py::len(ending) == 0) return;
        when_the_program_runs_on([ending]() {
            for (py::handle pool : ending) terminate(pool, "ending a pool that a save made again");
        });
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("ending the pools that a save made again");
    }
}

}  // namespace tolcore::objects
