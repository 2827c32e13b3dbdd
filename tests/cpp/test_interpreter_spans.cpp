#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <optional>

#include "tolcore/pyutil/collector_pause.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/switch_interval.hpp"

namespace py = pybind11;
using tolcore::pyutil::CollectorPause;
using tolcore::pyutil::ExclusiveSpan;
using tolcore::pyutil::SwitchInterval;

namespace {

bool collecting() {
    return PyGC_IsEnabled() != 0;
}

double interval() {
    return py::module_::import("sys").attr("getswitchinterval")().cast<double>();
}

void set_interval(double seconds) {
    py::module_::import("sys").attr("setswitchinterval")(seconds);
}

}  // namespace

// The program's code inside a pause sees the program's own state, nested pauses included; an
// exclusive span keeps the collector off for it; every state is put back as it was found.
TEST(CollectorPauses, GiveTheProgramsCodeItsOwnStateAndPutItBack) {
    for (bool program_state : {true, false}) {
        program_state ? PyGC_Enable() : PyGC_Disable();
        {
            CollectorPause outer;
            EXPECT_FALSE(collecting());
            {
                CollectorPause inner;
                CollectorPause::Resumed user_code;
                EXPECT_EQ(collecting(), program_state);
            }
            EXPECT_FALSE(collecting());
            {
                ExclusiveSpan span;
                CollectorPause::Resumed user_code;
                EXPECT_FALSE(collecting());
            }
            EXPECT_FALSE(collecting());
        }
        EXPECT_EQ(collecting(), program_state);
        {
            CollectorPause::Resumed outside_any_pause;
            EXPECT_EQ(collecting(), program_state);
        }
    }
    PyGC_Enable();
}

TEST(SwitchIntervals, MoveToTheirBoundAndKeepAnIntervalTheProgramSetMeanwhile) {
    const double program = interval();
    {
        SwitchInterval quick(SwitchInterval::at_most, 0.0005);
        EXPECT_DOUBLE_EQ(interval(), 0.0005);
        {
            SwitchInterval slow(SwitchInterval::at_least, 1.0);
            EXPECT_DOUBLE_EQ(interval(), 1.0);
        }
        EXPECT_DOUBLE_EQ(interval(), 0.0005);
        {
            SwitchInterval beyond(SwitchInterval::at_most, 0.001);  // lower already
            EXPECT_DOUBLE_EQ(interval(), 0.0005);
        }
    }
    EXPECT_DOUBLE_EQ(interval(), program);
    {
        SwitchInterval quick(SwitchInterval::at_most, 0.0005);
        set_interval(0.25);  // the program's own
    }
    EXPECT_DOUBLE_EQ(interval(), 0.25);
    set_interval(program);
    // Spans of two threads, ending in the order they began: the exclusive one keeps its bound
    // while it lives, and the program's interval comes back once both have ended.
    auto quick = std::make_optional<SwitchInterval>(SwitchInterval::at_most, 0.0005);
    auto slow = std::make_optional<SwitchInterval>(SwitchInterval::at_least, 1.0);
    EXPECT_DOUBLE_EQ(interval(), 1.0);
    quick.reset();
    EXPECT_DOUBLE_EQ(interval(), 1.0);
    slow.reset();
    EXPECT_DOUBLE_EQ(interval(), program);
}
