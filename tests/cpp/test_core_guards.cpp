// The error guards entered from C++: C++ exceptions count as the Python errors they stand for,
// and a replacing exception has the failure as its context, as in a Python `with` block.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <stdexcept>

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/logger.hpp"

namespace py = pybind11;
using namespace tolcore;

namespace {

// One set of engine modules serves the whole suite, while the list of crash reports is new for
// each test, so a test can count its own reports from zero.
class CoreGuards : public ::testing::Test {
protected:
    // Runs once, before the first test. The module gets its identity and its place in
    // `sys.modules` before `begin_package`, and the logger and error modules are asked for last.
    // `PyModule_New` returns a new reference, hence the steal.
    static void SetUpTestSuite() {
        py::module_ root = py::reinterpret_steal<py::module_>(PyModule_New("cpp_core"));
        pyutil::set_module_identity(root, "cpp_core", pyutil::ModuleForm::package);
        py::module_::import("sys").attr("modules")["cpp_core"] = root;
        pyutil::begin_package(root);
        utils::logger_module();
        core::errors_module();
    }

    void SetUp() override {
        reports = py::list();
        // A second handle to the same list, captured by value: the replaced `report_exception`
        // outlives the fixture object of one test, so it must not reach the list through `this`.
        py::list sent = reports;
        diagnostics::crash_reports_module().attr("report_exception") =
            py::cpp_function([sent](py::object exc) mutable { sent.append(exc); });
    }

    // The exception that `run` lets out, as a Python object.
    template <class F>
    py::object raised(F&& run) {
        // Only Python errors are caught here. A C++ exception that a guard let through
        // untranslated goes on to the test framework and fails the test.
        try {
            run();
        } catch (py::error_already_set& e) {
            return e.value();
        }
        ADD_FAILURE() << "nothing was raised";
        return py::none();
    }

    py::list reports;
};

}  // namespace

TEST_F(CoreGuards, InternalGuardReportsAnyFailureAndRaisesAnInternalError) {
    struct Case {
        const char* name;
        std::function<void()> block;
        PyObject* expected;
    };
    const Case cases[] = {
        {"python error", [] { pyutil::raise(PyExc_ValueError, "bad"); }, PyExc_ValueError},
        {"C++ exception", [] { throw std::out_of_range("far"); }, PyExc_IndexError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        core::InternalGuard options{false, py::cpp_function([&calls] { ++calls; })};
        py::object error = raised([&] { core::internal_guard(c.block, options); });
        ASSERT_TRUE(py::isinstance(error, core::internal_error_class()));
        py::object failure = error.attr("exception");
        EXPECT_TRUE(PyErr_GivenExceptionMatches(failure.ptr(), c.expected));
        // Identity, not equality: the context must be the very object held in `exception`. The
        // conversion to `py::object` reads the attribute first, so that `is` compares its value.
        EXPECT_TRUE(py::object(error.attr("__context__")).is(failure));
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(py::len(reports), 2u);
    // Outside the Exception family: unchanged and unreported.
    py::object interrupt =
        raised([] { core::internal_guard([] { pyutil::raise(PyExc_KeyboardInterrupt); }); });
    EXPECT_TRUE(PyErr_GivenExceptionMatches(interrupt.ptr(), PyExc_KeyboardInterrupt));
    // KeyboardInterrupt derives from BaseException alone, so the count stays at the two reports of
    // the cases above.
    EXPECT_EQ(py::len(reports), 2u);
}

TEST_F(CoreGuards, UserCodeGuardPassesEngineExceptionsAndWrapsTheRest) {
    py::dict info;
    info["reason"] = "Class Deleted";
    py::object failure =
        raised([&] { core::user_code_guard([&] { core::raise_reload_failure(info); }); });
    ASSERT_TRUE(py::isinstance(failure, core::reload_failure_class()));
    // The same dict comes back, not a copy.
    EXPECT_TRUE(py::object(failure.attr("info")).is(info));

    py::object error =
        raised([] { core::user_code_guard([] { pyutil::raise(PyExc_TypeError, "user"); }); });
    ASSERT_TRUE(py::isinstance(error, core::user_error_class()));
    EXPECT_TRUE(PyErr_GivenExceptionMatches(error.attr("exception").ptr(), PyExc_TypeError));
    EXPECT_EQ(py::len(reports), 0u);
}

TEST_F(CoreGuards, UserHookGuardTellsWhetherTheHookRan) {
    EXPECT_TRUE(core::user_hook_guard([] {}, false));
    EXPECT_FALSE(core::user_hook_guard([] { pyutil::raise(PyExc_ValueError, "hook"); }, false));
    // A ValueError is swallowed and answered with false, but SystemExit, outside the Exception
    // family, is let out to the caller.
    py::object passed =
        raised([] { core::user_hook_guard([] { pyutil::raise(PyExc_SystemExit); }, false); });
    EXPECT_TRUE(PyErr_GivenExceptionMatches(passed.ptr(), PyExc_SystemExit));
    EXPECT_EQ(py::len(reports), 0u);
}
