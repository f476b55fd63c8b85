#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "commands/worker_pool.hpp"
#include "common/panic.hpp"

namespace orrely::commands {
namespace {

TEST(WorkerPool, RunsEveryTaskAndSurvivesAPanickingOne) {
    set_panic_hook([](const PanicInfo&) {});  // keep the expected panic out of the test output
    std::atomic<int> ran{0};
    {
        WorkerPool pool(3);
        std::vector<std::future<void>> done;
        done.push_back(pool.submit([] { panic("task failed on purpose"); }));
        for (int i = 0; i < 100; ++i) done.push_back(pool.submit([&] { ++ran; }));
        for (auto& f : done) f.get();
        EXPECT_EQ(ran.load(), 100);
        for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
    }  // destruction lets queued tasks finish and waits for the workers
    EXPECT_EQ(ran.load(), 150);
    set_panic_hook(nullptr);
}

}  // namespace
}  // namespace orrely::commands
