#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/collector_pause.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/switch_interval.hpp"
#include "tolcore/pyutil/threads.hpp"

namespace py = pybind11;
using tolcore::pyutil::CollectorPause;
using tolcore::pyutil::ExclusivePass;
using tolcore::pyutil::ExclusiveSpan;
using tolcore::pyutil::keep_span_bounds;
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

// Keeps the interpreter, running no bytecode (so no request to let it go is heeded), for `ms`.
void hold_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
    }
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
    // One the program sets while a span lives holds until the span's next step asks again;
    // then the span's bound applies to it, and it is what comes back once the span ends.
    {
        SwitchInterval quick(SwitchInterval::at_most, 0.0005);
        set_interval(0.004);
        keep_span_bounds();
        EXPECT_DOUBLE_EQ(interval(), 0.0005);
        keep_span_bounds();
        EXPECT_DOUBLE_EQ(interval(), 0.0005);
    }
    EXPECT_DOUBLE_EQ(interval(), 0.004);
    keep_span_bounds();  // no span alive: nothing moves
    EXPECT_DOUBLE_EQ(interval(), 0.004);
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

// A thread waiting for the interpreter when the interval is raised waits for the raised one:
// it does not take the interpreter at the end of the wait it had begun before, nor for the
// request to let go that it made when a wait ended before the raise; and once the interval is
// back, it takes its turn as soon as that one says.
TEST(SwitchIntervals, HoldForTheThreadsWaitingAlready) {
    const double program = interval();
    set_interval(0.005);
    EXPECT_TRUE(tolcore::compat::wake_lock_waiters(std::lround(interval() * 1e6)));
    py::object mean = py::module_::import("statistics").attr("mean");
    py::list data;
    for (int i = 0; i < 2000; ++i) data.append(i);
    std::atomic<bool> stop{false};
    std::atomic<long> turns{0};
    // Bytecode all along: it heeds a request to let the interpreter go.
    py::object thread = tolcore::pyutil::start_thread(
        [&] {
            while (!stop) {
                mean(data);
                ++turns;
            }
        },
        "", /*daemon=*/true);
    {
        py::gil_scoped_release others_run;
        while (turns == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken back from the busy thread, which now waits for 5 ms: raised within that wait,
    // and after it, when the busy thread has asked to have the interpreter.
    for (int waited_ms : {1, 12}) {
        hold_for(waited_ms);
        {
            SwitchInterval slow(SwitchInterval::at_least, 1.0);
            hold_for(20);  // past the busy thread's wait
            const long before = turns;
            mean(data);  // bytecode here: a pending request would let the busy thread in
            EXPECT_EQ(turns, before) << "raised " << waited_ms << " ms into the wait";
        }
        hold_for(20);
        const long before = turns;
        mean(data);
        EXPECT_GT(turns, before);
    }
    stop = true;
    thread.attr("join")();
    set_interval(program);
}

// A pass holds the program's threads off from its first span to its end and then runs what it
// kept for its end, in order; a pass inside it is part of it.
TEST(ExclusivePasses, HoldFromTheirFirstSpanAndRunWhatWaitedAtTheirEnd) {
    const double program = interval();
    std::vector<std::string> done;
    EXPECT_FALSE(ExclusivePass::defer([&] { done.push_back("outside"); }));
    {
        ExclusivePass pass;
        EXPECT_FALSE(ExclusivePass::holding());
        EXPECT_DOUBLE_EQ(interval(), program);
        EXPECT_FALSE(ExclusivePass::defer([&] { done.push_back("before its first span"); }));
        { ExclusiveSpan span; }
        EXPECT_TRUE(ExclusivePass::holding());
        EXPECT_DOUBLE_EQ(interval(), 1.0);
        EXPECT_TRUE(ExclusivePass::defer([&] { done.push_back("first"); }));
        {
            ExclusivePass inner;
            EXPECT_TRUE(ExclusivePass::defer([&] { done.push_back("second"); }));
        }
        { ExclusiveSpan another; }
        EXPECT_DOUBLE_EQ(interval(), 1.0);
        EXPECT_TRUE(done.empty());
    }
    EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));
    EXPECT_DOUBLE_EQ(interval(), program);
    EXPECT_FALSE(ExclusivePass::holding());
}

// A quickening comes from a thread that holds no interpreter lock; the engine's spans begin
// from the program's interval meanwhile, and the quickening holds again after them; its end
// puts the program's interval back, or leaves one the program set meanwhile.
TEST(SwitchIntervals, QuickenFromAThreadWithoutTheInterpreterAndPutTheProgramsBack) {
    const double program = interval();
    auto from_another_thread = [](auto step) { std::thread(step).join(); };
    set_interval(0.005);
    bool begun = false;
    from_another_thread([&] { begun = tolcore::compat::quicken_lock(500); });
    EXPECT_TRUE(begun);
    EXPECT_DOUBLE_EQ(interval(), 0.0005);
    from_another_thread([&] { begun = tolcore::compat::quicken_lock(200); });
    EXPECT_FALSE(begun) << "one quickening at a time";
    {
        SwitchInterval slow(SwitchInterval::at_least, 0.02);
        EXPECT_DOUBLE_EQ(interval(), 0.02);
        {
            SwitchInterval quick(SwitchInterval::at_most, 0.002);
            EXPECT_DOUBLE_EQ(interval(), 0.02);
        }
    }
    {
        SwitchInterval quick(SwitchInterval::at_most, 0.002);
        EXPECT_DOUBLE_EQ(interval(), 0.002) << "from the program's interval, not the quickened";
    }
    EXPECT_DOUBLE_EQ(interval(), 0.0005);
    from_another_thread([] { tolcore::compat::end_quickening(); });
    EXPECT_DOUBLE_EQ(interval(), 0.005);

    // Quickened while a span lives: it holds once the span ends.
    {
        SwitchInterval quick(SwitchInterval::at_most, 0.002);
        from_another_thread([&] { begun = tolcore::compat::quicken_lock(500); });
        EXPECT_TRUE(begun);
        EXPECT_DOUBLE_EQ(interval(), 0.002);
    }
    EXPECT_DOUBLE_EQ(interval(), 0.0005);
    set_interval(0.003);  // the program's own, meanwhile
    from_another_thread([] { tolcore::compat::end_quickening(); });
    EXPECT_DOUBLE_EQ(interval(), 0.003);

    set_interval(0.0002);  // shorter already: left alone
    from_another_thread([] { tolcore::compat::quicken_lock(500); });
    EXPECT_DOUBLE_EQ(interval(), 0.0002);
    from_another_thread([] { tolcore::compat::end_quickening(); });
    EXPECT_DOUBLE_EQ(interval(), 0.0002);
    set_interval(program);
}
