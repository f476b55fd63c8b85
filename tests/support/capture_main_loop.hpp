#pragma once
// What the capture needs of a test program that stands for the application: a thread turning the
// default main context (the application's main thread), and a quiet end.
#include <X11/Xlib.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace orrely::testing {

class MainLoopThread {
  public:
    void start() {
        thread_ = std::thread([this] {
            while (!stopping_.load()) g_main_context_iteration(nullptr, TRUE);
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        stopping_.store(true);
        g_main_context_wakeup(nullptr);
        thread_.join();
    }
    ~MainLoopThread() { stop(); }
    std::thread::id get_id() const { return thread_.get_id(); }

  private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Connections still open (the capture's, kept for the process's life) see the server go away at
// exit; that must not turn the test result into a failure. The result is read now: a thread may
// meet the closed connection only after the test framework's own objects are gone.
inline void end_with_the_test_result_when_the_display_goes() {
    static std::atomic<int> exit_status{1};
    exit_status.store(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    XSetIOErrorHandler([](Display*) -> int { ::_exit(exit_status.load()); });
}

}  // namespace orrely::testing
