/*
 * Retries a Python condition in a bounded loop, with a pause between attempts. The function is
 * bound in the `common` module, and the package re-exports what that module's `__all__` lists.
 */
#include "tolcore/utils/polling.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/package.hpp"

namespace tolcore::utils {

namespace {

py::object nothing() {
    return py::none();
}

void polling_common_body(py::module_& m) {
    py::cpp_function noop(&nothing, py::name("nothing"));
    m.def("wait_until", &wait_until, py::arg("attempts"), py::arg("interval"),
          py::arg("condition") = noop, py::arg("on_timeout") = noop, py::arg("before_each") = noop,
          py::arg("raise_on_timeout") = false,
          "Polls a condition a bounded number of times with a fixed pause.");
    py::list all;
    all.append("wait_until");
    m.attr("__all__") = all;
}

}  // namespace

py::module_ polling_package() {
    utils_package();
    return pyutil::submodule(
        "utils.polling",
        [](py::module_& m) {
            py::module_ common = pyutil::submodule("utils.polling.common", &polling_common_body);
            pyutil::export_all(m, common);
        },
        pyutil::ModuleForm::package);
}

py::object wait_until(py::object attempts, py::object interval, py::object condition,
                      py::object on_timeout, py::object before_each, py::object raise_on_timeout) {
    // Takes integers and objects with `__index__`; a float raises TypeError. A count of zero or
    // less skips the loop, so the timeout steps run at once and the result is None.
    long count = pyutil::require_new(PyNumber_Index(attempts.ptr())).cast<long>();
    py::object result = py::none();
    for (long i = 0; i < count; ++i) {
        try {
            if (!before_each.is_none()) before_each();
            result = condition();
        } catch (py::error_already_set&) {
            // Only the last attempt's exception reaches the caller, and `on_timeout` is then
            // skipped: with 3 attempts, failures at i = 0 and 1 are retried and one at i = 2 is
            // rethrown.
            if (i == count - 1) throw;
            // A failed attempt waits like a false one before the next try.
            sleep(interval);
            continue;
        }
        if (pyutil::truth(result)) return result;
        // The last false attempt is followed by a pause too, before `on_timeout` runs.
        sleep(interval);
    }
    if (!on_timeout.is_none()) on_timeout();
    if (pyutil::truth(raise_on_timeout))
        pyutil::raise(PyExc_RuntimeError, "Timeout waiting for condition");
    return result;
}

}  // namespace tolcore::utils
