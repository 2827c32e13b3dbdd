// Runtime units seen from the engine's side: C++ callers have no Python frames of their own.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/pyutil/modules.hpp"
#include "tolcore/support/descriptors.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"

namespace py = pybind11;
using namespace tolcore;

namespace {

class RuntimeUnits : public ::testing::Test {
protected:
    // Only `__stderr__` is replaced by a StringIO here. sys.stderr stays as it was found, and a
    // test that wants it captured must set it itself; both are saved first so that TearDown can
    // put them back.
    void SetUp() override {
        root_ = py::reinterpret_steal<py::module_>(PyModule_New("cpp_runtime"));
        pyutil::set_module_identity(root_, "cpp_runtime", pyutil::ModuleForm::package);
        py::module_::import("sys").attr("modules")["cpp_runtime"] = root_;
        pyutil::begin_package(root_);
        sys_ = py::module_::import("sys");
        saved_real_ = sys_.attr("__stderr__");
        saved_current_ = sys_.attr("stderr");
        real_ = py::module_::import("io").attr("StringIO")();
        sys_.attr("__stderr__") = real_;
    }
    void TearDown() override {
        // The logging library flushes every live handler at exit, after these modules are gone.
        // (A logger module whose logger was never made has none.)
        py::dict modules = sys_.attr("modules");
        if (modules.contains("cpp_runtime.utils.logger_module")) {
            py::dict ns = modules["cpp_runtime.utils.logger_module"].attr("__dict__");
            if (ns.contains("logger"))
                for (auto handler : ns["logger"].attr("inner_logger").attr("handlers"))
                    handler.attr("flush") = py::cpp_function([] {});
        }
        sys_.attr("__stderr__") = saved_real_;
        sys_.attr("stderr") = saved_current_;
        // Comes after the handlers are patched, because they are reached through the logger
        // module's entry in sys.modules.
        pyutil::rollback();
    }

    std::string shown() { return py::cast<std::string>(real_.attr("getvalue")()); }

    py::module_ root_;
    py::object sys_, saved_real_, saved_current_, real_;
};

}  // namespace

TEST_F(RuntimeUnits, WarningsRaisedByEngineWorkAreDropped) {
    utils::common_module();
    py::module_ warnings = py::module_::import("warnings");
    py::object filters = warnings.attr("filters");
    py::list saved(filters);
    warnings.attr("simplefilter")("always");
    {
        // The inner block bounds the filter's life: its destructor must have run before the second
        // half of the test raises a warning that has to be seen.
        utils::FilteredStderr quiet;
        // A result of 0 means that the warning did not become an exception. The "always" filter
        // lets it through to the point of being written, so an empty stream afterwards is the work
        // of the scope.
        ASSERT_EQ(PyErr_WarnEx(PyExc_UserWarning, "engine noise", 1), 0);
        // The count returned is that of the characters written: 0 tells that the text was dropped,
        // where a StringIO would answer 6 for "direct".
        EXPECT_EQ(py::cast<int>(sys_.attr("stderr").attr("write")("direct")), 0);
    }
    EXPECT_EQ(shown(), "");
    // Outside the scope the same warning reaches the stream.
    sys_.attr("stderr") = real_;
    ASSERT_EQ(PyErr_WarnEx(PyExc_UserWarning, "shown", 1), 0);
    EXPECT_NE(shown().find("shown"), std::string::npos);
    filters.attr("clear")();
    filters.attr("extend")(saved);
}

TEST_F(RuntimeUnits, WritesOfThreadsOutsideTheEngineScopePass) {
    utils::common_module();
    utils::FilteredStderr quiet;
    // This thread's marker is set; a thread without it passes whatever it writes.
    py::object proxy = sys_.attr("stderr");
    // The bound method is fetched on this thread but called on the new one, so it is the calling
    // thread that decides whether the text passes.
    py::object thread = py::module_::import("threading")
                            .attr("Thread")(py::arg("target") = proxy.attr("write"),
                                            py::arg("args") = py::make_tuple("other"));
    thread.attr("start")();
    { py::gil_scoped_release release; }
    // join waits with the GIL released, so the other thread can run to its end before the stream
    // is read.
    thread.attr("join")();
    // sys.stderr was never pointed at real_ in this test, so text found there has gone through the
    // proxy to `__stderr__`.
    EXPECT_EQ(shown(), "other");
}

TEST_F(RuntimeUnits, RecordsNameTheCppCallSite) {
    py::module_ m = utils::logger_module();
    // This call and the line after it must stay adjacent: `__LINE__ - 1` there is the line of the
    // call, and lineno is compared with it.
    utils::log_warning(py::str("from C++"));
    const int line = __LINE__ - 1;
    py::list buffer = m.attr("logger").attr("buffered_handler").attr("buffer");
    // Counted from the end, so records buffered earlier do not matter.
    py::object record = buffer[py::len(buffer) - 1];
    EXPECT_EQ(py::cast<std::string>(record.attr("pathname")), __FILE__);
    EXPECT_EQ(py::cast<int>(record.attr("lineno")), line);
    // The test macro puts this code in a method named TestBody. How much of the signature
    // surrounds that name depends on the compiler, hence a search and not an equality.
    EXPECT_NE(py::cast<std::string>(record.attr("funcName")).find("TestBody"), std::string::npos);
    EXPECT_EQ(py::cast<std::string>(record.attr("levelname")), "WARNING");
}

namespace {

// Counts the runs of the getter below. It outlives a single test, so the test that uses it sets it
// to 0 first.
int computed = 0;

// Calling type with a name, bases and a namespace is what a class statement does. The namespace is
// copied into the class, so later changes to `ns` do not reach it.
py::object make_class(py::dict ns) {
    return py::module_::import("builtins").attr("type")("Holder", py::tuple(), ns);
}

}  // namespace

TEST_F(RuntimeUnits, CachedPropertyComputesOncePerInstance) {
    py::module_ d = support::descriptors_module();
    computed = 0;
    py::cpp_function value(
        [](py::object) {
            ++computed;
            return py::none();
        },
        py::name("value"), py::doc("The value."));
    py::dict ns;
    ns["value"] = d.attr("cached_property")(value);
    // Same function, but the storing name "value" differs from the attribute name "other"; the
    // reads further down show what follows from that.
    ns["other"] = d.attr("cached_property")(value, "value");
    ns["fallback"] = d.attr("cached_property")(value, "");
    py::object cls = make_class(ns);
    // Read on the class there is no instance to compute for, so the descriptor itself comes back.
    py::object descriptor = cls.attr("value");
    EXPECT_TRUE(descriptor.is(cls.attr("__dict__")["value"]));
    EXPECT_TRUE(descriptor.attr("__doc__").equal(value.attr("__doc__")));
    EXPECT_EQ(py::cast<std::string>(ns["fallback"].attr("name")), "value");

    py::object obj = cls();
    EXPECT_TRUE(obj.attr("value").is_none());
    EXPECT_TRUE(obj.attr("value").is_none());
    EXPECT_EQ(computed, 1);  // None is stored like any other value
    py::delattr(obj, "value");
    // An accessor is lazy: the conversion to py::object is what performs the read. The stored
    // value was deleted just before, so the getter runs a second time.
    py::object(obj.attr("value"));
    EXPECT_EQ(computed, 2);
    // Under another attribute name every read computes again and stores under its own name.
    py::object(obj.attr("other"));
    py::object(obj.attr("other"));
    // Two reads of `other` on top of a count of 2: no entry under that name ever shadows the
    // descriptor, so neither read is spared.
    EXPECT_EQ(computed, 4);
    EXPECT_TRUE(obj.attr("__dict__").contains("value"));
    EXPECT_FALSE(obj.attr("__dict__").contains("other"));
}

TEST_F(RuntimeUnits, ClassPropertyReceivesTheClass) {
    py::module_ d = support::descriptors_module();
    py::cpp_function name_of([](py::object cls) { return cls.attr("__name__"); });
    py::object prop = d.attr("classproperty")();
    // getter gives back the property it was called on, so it can be used as a decorator.
    EXPECT_TRUE(prop.attr("getter")(name_of).is(prop));
    py::dict ns;
    ns["label"] = prop;
    py::object base = make_class(ns);
    py::object sub =
        py::module_::import("builtins").attr("type")("Sub", py::make_tuple(base), py::dict());
    // The property sits on Holder but is handed the class it was read through, so the answer is
    // "Sub", on the class and on an instance alike.
    EXPECT_EQ(py::cast<std::string>(sub.attr("label")), "Sub");
    EXPECT_EQ(py::cast<std::string>(sub().attr("label")), "Sub");
    py::object empty = d.attr("classproperty")();
    // This property is in no class, so the protocol is called by hand with the arguments a read
    // through a class would pass; without a getter the read raises.
    EXPECT_THROW(empty.attr("__get__")(py::none(), base), py::error_already_set);
    py::object generic = py::module_::import("typing").attr("Generic");
    EXPECT_TRUE(py::bool_(
        py::module_::import("builtins").attr("issubclass")(d.attr("cached_property"), generic)));
}
