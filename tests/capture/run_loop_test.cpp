#include "platform/run_loop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platforms/macos/element_channel.hpp"

namespace orrely::platform {
namespace {

using namespace std::chrono_literals;
using Result = RunLoop::RunResult;

TEST(RunLoop, WithoutSourcesFinishesAtOnce) {
    auto loop = std::make_shared<RunLoop>();
    EXPECT_EQ(loop->run_in_mode(10s, false), Result::Finished);
}

TEST(RunLoop, WorkRunsOnTheLoopThreadAndAStopFromItEndsTheRun) {
    auto loop = std::make_shared<RunLoop>();
    auto source = std::make_shared<RunLoopSource>();
    loop->add_source(source);
    std::thread::id ran_on;
    std::thread sender([&] {
        source->signal([&] {
            ran_on = std::this_thread::get_id();
            loop->stop();
        });
    });
    EXPECT_EQ(loop->run_in_mode(30s, false), Result::Stopped);
    sender.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunLoop, ReturnsAfterOneItemWhenAskedAndTimesOutWhenIdle) {
    auto loop = std::make_shared<RunLoop>();
    auto source = std::make_shared<RunLoopSource>();
    loop->add_source(source);
    int runs = 0;
    source->signal([&] { ++runs; });
    source->signal([&] { ++runs; });
    EXPECT_EQ(loop->run_in_mode(30s, true), Result::HandledSource);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(loop->run_in_mode(1ms, false), Result::TimedOut);
    EXPECT_EQ(runs, 2);
}

TEST(RunLoop, AStreamOfWorkDoesNotKeepARunPastItsTime) {
    auto loop = std::make_shared<RunLoop>();
    auto source = std::make_shared<RunLoopSource>();
    loop->add_source(source);
    // Every piece of work queues the next: the source is never empty. The stream gives up by
    // itself after a few seconds, so a run that ignores its time still ends, but too late.
    const auto give_up = std::chrono::steady_clock::now() + 3s;
    bool stream_gave_up = false;
    std::function<void()> work = [&] {
        if (std::chrono::steady_clock::now() < give_up)
            source->signal(work);
        else
            stream_gave_up = true;
    };
    source->signal(work);
    EXPECT_EQ(loop->run_in_mode(20ms, false), Result::TimedOut);
    EXPECT_FALSE(stream_gave_up);
}

TEST(RunLoop, InvalidatedSourceDropsItsWorkAndLeavesTheLoop) {
    auto loop = std::make_shared<RunLoop>();
    auto source = std::make_shared<RunLoopSource>();
    loop->add_source(source);
    bool ran = false;
    source->signal([&] { ran = true; });
    source->invalidate();
    source->signal([&] { ran = true; });
    EXPECT_FALSE(loop->contains(source));
    EXPECT_EQ(loop->run_in_mode(10s, false), Result::Finished);
    EXPECT_FALSE(ran);
}

TEST(RunLoop, WorkSignalledBeforeTheSourceJoinsRunsOnceItJoins) {
    auto loop = std::make_shared<RunLoop>();
    auto source = std::make_shared<RunLoopSource>();
    bool ran = false;
    source->signal([&] { ran = true; });
    loop->add_source(source);
    EXPECT_EQ(loop->run_in_mode(30s, true), Result::HandledSource);
    EXPECT_TRUE(ran);
}

TEST(ElementChannel, ReportsDisconnectionOnlyAfterTheLastPair) {
    auto ends = capture::element_channel();
    ends.sender.send({});
    { auto sender = std::move(ends.sender); }
    EXPECT_EQ(ends.receiver.try_recv().status, capture::ElementReceiver::Status::Received);
    EXPECT_EQ(ends.receiver.try_recv().status, capture::ElementReceiver::Status::Disconnected);

    auto open = capture::element_channel();
    EXPECT_EQ(open.receiver.try_recv().status, capture::ElementReceiver::Status::Empty);
}

}  // namespace
}  // namespace orrely::platform
