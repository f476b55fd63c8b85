#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/backend.hpp"

namespace orrely::platform {
namespace {

// Each case runs in a fresh process of its own: installing a backend here would replace the one
// the other capture tests use.
class BackendRegistryDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// What "Quit" runs: the release of the backend installed last, once.
int releases_at_quit() {
    static int first = 0, second = 0;
    Backend a = inert_backend();
    a.release = [] { ++first; };
    Backend b = inert_backend();
    b.release = [] { ++second; };
    install_backend(a);
    install_backend(b);
    release_backend();
    release_backend();
    return first == 0 && second == 1 ? 0 : 1;
}

TEST_F(BackendRegistryDeathTest, QuitReleasesTheInstalledBackendOnce) {
    EXPECT_EXIT(std::exit(releases_at_quit()), ::testing::ExitedWithCode(0), "");
}

// Destroyed after the platform layer's static objects (this program's own come first in the link
// and are destroyed last): keeps the exit open a moment while a thread still asks for the backend.
struct HoldExitOpen {
    std::atomic<bool> armed{false};
    ~HoldExitOpen() {
        if (armed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
} g_hold_exit_open;

// The capture threads are detached: they may still ask for the backend while the process exits
// and its static objects are destroyed.
TEST_F(BackendRegistryDeathTest, ThreadsMayAskForTheBackendWhileTheProcessExits) {
    EXPECT_EXIT(
        {
            install_backend(inert_backend());
            static std::atomic<bool> asking{false};
            std::thread([] {
                for (;;) {
                    (void)workspace().frontmost_application();
                    (void)idle_time_source();
                    asking.store(true);
                }
            }).detach();
            while (!asking.load()) std::this_thread::yield();
            g_hold_exit_open.armed.store(true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orrely::platform
