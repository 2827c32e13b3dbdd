// The engine logger before it is made: records logged from C++ wait with what they were logged
// with, and the questions asked of the logger are answered without making it.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/logger.hpp"

namespace py = pybind11;
using namespace tolcore;

namespace {

class LoggerStart : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = py::reinterpret_steal<py::module_>(PyModule_New("cpp_logger_start"));
        pyutil::set_module_identity(root_, "cpp_logger_start", pyutil::ModuleForm::package);
        py::module_::import("sys").attr("modules")["cpp_logger_start"] = root_;
        pyutil::begin_package(root_);
        module_ = utils::logger_module();
    }
    void TearDown() override {
        if (factory_) diagnostics::test_context_module().attr("test_context") = factory_;
        // The logging library flushes every live handler at exit, after these modules are gone.
        py::dict ns = module_.attr("__dict__");
        if (ns.contains("logger"))
            for (auto handler : ns["logger"].attr("inner_logger").attr("handlers"))
                handler.attr("flush") = py::cpp_function([] {});
        pyutil::rollback();
    }

    // The module's classes are bound once the shared logger is made.
    bool made() { return py::dict(module_.attr("__dict__")).contains("Logger"); }

    // Every context the factory hands out from now on has these fields set.
    void set_context(py::dict fields) {
        py::module_ m = diagnostics::test_context_module();
        py::object original = m.attr("test_context");
        if (!factory_) factory_ = original;
        m.attr("test_context") = py::cpp_function([original, fields] {
            py::object context = original();
            for (auto [name, value] : fields) context.attr(name) = value;
            return context;
        });
    }

    py::module_ root_, module_;
    py::object factory_;
};

}  // namespace

TEST_F(LoggerStart, AKeptRecordCarriesTheExceptionHandledWhenItWasLogged) {
    PyErr_SetString(PyExc_KeyError, "secret");
    py::error_already_set error;
    PyErr_SetHandledException(error.value().ptr());
    utils::log_error(py::str("failed"), py::none(), /*exc_info=*/true);
    PyErr_SetHandledException(nullptr);
    EXPECT_FALSE(made());
    py::list buffer = module_.attr("logger").attr("buffered_handler").attr("buffer");
    ASSERT_EQ(py::len(buffer), 1u);
    auto text = py::cast<std::string>(buffer[0].attr("data")["traceback"]);
    EXPECT_EQ(text, "KeyError\n");
}

TEST_F(LoggerStart, QuestionsBeforeTheLoggerAnswerForTheLoggerToComeWithoutMakingIt) {
    EXPECT_TRUE(utils::info_is_taken());
    EXPECT_FALSE(utils::passes_level(utils::Severity::debug));
    py::dict debug;
    debug["debug_logging"] = true;
    set_context(debug);
    EXPECT_TRUE(utils::passes_level(utils::Severity::debug));
    // A unit run has no upload handler and, without a log file or console, nothing takes info.
    py::dict unit;
    unit["test_kind"] = "unit";
    set_context(unit);
    EXPECT_FALSE(utils::info_is_taken());
    EXPECT_FALSE(made());
}

TEST_F(LoggerStart, AChildAskedForBeforeTheLoggerMakesItOnlyWhenItIsUsed) {
    py::object child = utils::child_logger(py::str("cache"));
    EXPECT_EQ(py::cast<std::string>(child.attr("name")), "cache");
    EXPECT_FALSE(made());
    child.attr("info")("from the child");
    py::object shared = module_.attr("logger");
    EXPECT_TRUE(py::object(child.attr("logger")).is(shared));
    EXPECT_TRUE(child.equal(shared.attr("get_child")("cache")));
    py::list buffer = shared.attr("buffered_handler").attr("buffer");
    EXPECT_EQ(py::cast<std::string>(buffer[py::len(buffer) - 1].attr("msg")),
              "(cache) from the child");
    // Once the logger exists, a child is an ordinary one.
    EXPECT_TRUE(py::object(utils::child_logger(py::str("db")).attr("logger")).is(shared));
}

TEST_F(LoggerStart, BroughtUpOnAnotherThreadItGetsTheKeptRecordsBeforeLaterOnes) {
    utils::log_info(py::str("first"));
    pyutil::start_thread([] { utils::bring_up_logger(); }, "bring-up", false).attr("join")();
    EXPECT_TRUE(made());
    utils::log_info(py::str("second"));
    py::list buffer = module_.attr("logger").attr("buffered_handler").attr("buffer");
    ASSERT_EQ(py::len(buffer), 2u);
    EXPECT_EQ(py::cast<std::string>(buffer[0].attr("msg")), "first");
    EXPECT_EQ(py::cast<std::string>(buffer[0].attr("threadName")), "MainThread");
    EXPECT_EQ(py::cast<std::string>(buffer[1].attr("msg")), "second");
}
