#include "tolcore/api/retry.hpp"

#include "tolcore/api/model.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::api {

namespace {

// Retried calls under way on this thread (Python threads are system threads).
thread_local int retried_calls = 0;

class RetriedCall {
public:
    RetriedCall() { ++retried_calls; }
    ~RetriedCall() { --retried_calls; }
    RetriedCall(const RetriedCall&) = delete;
    RetriedCall& operator=(const RetriedCall&) = delete;
};

bool worth_another_attempt(const py::error_already_set& e) {
    py::module_ error = pyutil::import_module("urllib.error");
    if (e.matches(error.attr("HTTPError"))) {
        int code = py::cast<int>(e.value().attr("code"));
        return code >= 500 || code == 429;
    }
    if (!e.matches(error.attr("URLError"))) return false;
    py::object reason = e.value().attr("reason");
    return !PyObject_TypeCheck(
        reason.ptr(), reinterpret_cast<PyTypeObject*>(
                          pyutil::import_module("ssl").attr("SSLCertVerificationError").ptr()));
}

py::object call_with_retries(py::object self, py::args args, py::kwargs kwargs) {
    py::object func = self.attr("__wrapped__");
    if (retried_calls > 0) return func(*args, **kwargs);
    RetriedCall scope;
    int remaining = py::cast<int>(self.attr("tries"));
    py::object pause = self.attr("delay");
    py::object backoff = self.attr("backoff");
    while (remaining > 1) {
        try {
            return func(*args, **kwargs);
        } catch (py::error_already_set& e) {
            if (!worth_another_attempt(e)) throw;
        }
        utils::sleep(pause);
        --remaining;
        pause = pause * backoff;
    }
    return func(*args, **kwargs);
}

py::object bind(py::object self, py::object instance, py::object) {
    if (instance.is_none()) return self;
    return pyutil::import_module("types").attr("MethodType")(self, instance);
}

py::object make_wrapper(py::object maker, py::object func) {
    py::object wrapper = maker.attr("_Retrying")();
    pyutil::import_module("functools").attr("update_wrapper")(wrapper, func);
    for (const char* field : {"tries", "delay", "backoff"}) wrapper.attr(field) = maker.attr(field);
    return wrapper;
}

}  // namespace

void add_retry(py::module_& m) {
    // A method of a class too: it binds like a function.
    py::object retrying_class =
        pyutil::ClassBuilder(m, "_Retrying")
            .doc("A function that is tried again on the failures another attempt can mend.")
            .def("__call__", &call_with_retries)
            .def("__get__", &bind, py::arg("instance"), py::arg("owner") = py::none())
            .build_into_module();
    py::object maker_class =
        pyutil::ClassBuilder(m, "_RetryMaker")
            .doc("Makes retrying wrappers that share one set of tries, delay and backoff.")
            .attr("_Retrying", retrying_class)
            .def(
                "__init__",
                [](py::object self, py::object tries, py::object delay, py::object backoff) {
                    self.attr("tries") = tries;
                    self.attr("delay") = delay;
                    self.attr("backoff") = backoff;
                },
                py::arg("tries"), py::arg("delay"), py::arg("backoff"))
            .def("__call__", &make_wrapper, py::arg("func"))
            .build_into_module();
    m.def(
        "retry",
        [maker_class](py::object tries, py::object delay, py::object backoff) {
            return maker_class(tries, delay, backoff);
        },
        py::arg("tries"), py::arg("delay"), py::arg("backoff"),
        "A wrapper maker: at most `tries` attempts, pausing `delay` and then `backoff` times "
        "longer after each failure that another attempt can mend.");
}

py::object retrying(py::object func, int tries, double delay, double backoff) {
    return core_module().attr("retry")(tries, delay, backoff)(func);
}

}  // namespace tolcore::api
