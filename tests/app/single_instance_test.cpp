#include "app/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "shell/web_window.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::app {
namespace {

using test::TempDir;

TEST(InstanceLock, OnlyOneHolderAndTheDirectoryIsCreatedPrivate) {
    TempDir root;
    auto dir = root.path() / "data" / "net.zennary.Orrely";
    EXPECT_TRUE(claim_instance_lock(dir));
    // Another claim (another open file, as a second process would make) finds it held.
    EXPECT_FALSE(claim_instance_lock(dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstanceLock, AKilledHolderLeavesNoStaleLock) {
    TempDir root;
    auto dir = root.path() / "data";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char held = claim_instance_lock(dir) ? '1' : '0';
        if (::write(ready[1], &held, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, '1');
    EXPECT_FALSE(claim_instance_lock(dir));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(claim_instance_lock(dir));
}

TEST(InstanceLock, ARelaunchedImageCanTakeItAgain) {
    // A relaunch replaces the process image with exec; the lock must not outlive the old image,
    // or the new one would take itself for a second launch.
    TempDir root;
    auto dir = root.path() / "data";
    int exec_done[2];
    ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!claim_instance_lock(dir)) ::_exit(2);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(3);
    }
    ::close(exec_done[1]);
    char unused;
    EXPECT_EQ(::read(exec_done[0], &unused, 1), 0);  // end of file: the child has exec'd (or ended)
    ::close(exec_done[0]);
    EXPECT_TRUE(claim_instance_lock(dir));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child did not reach exec";
}

TEST(InstanceLock, AnUnusableDirectoryDoesNotStopStartUp) {
    // The database step reports the real fault; the lock does not invent one.
    TempDir root;
    auto file = root.path() / "not-a-directory";
    test::write_file(file, "x");
    EXPECT_TRUE(claim_instance_lock(file / "data"));
}

void set_env(const char* name, const char* value) {
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

TEST(Activation, ASecondLaunchHandsItsLaunchTokenToTheRunningInstance) {
    // On Wayland the running window may take the focus only with the token the launcher gave the
    // second launch; the running instance has no other way to get one.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string name = "net.zennary.OrrelyActivationTest";
    std::vector<std::string> received;
    serve_activation(name, [&](const std::string& token) { received.push_back(token); });
    struct Case {
        const char* activation_token;
        const char* startup_id;
        const char* presented_with;
    };
    const Case cases[] = {
        {"wayland-token", nullptr, "wayland-token"},
        {nullptr, "launcher-42-host-orrely-0_TIME1234", "launcher-42-host-orrely-0_TIME1234"},
        // Both, as a launcher on XWayland-aware desktops may set: the Wayland one wins.
        {"wayland-token", "launcher-42-host-orrely-0_TIME1234", "wayland-token"},
        {nullptr, nullptr, ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        set_env("XDG_ACTIVATION_TOKEN", c.activation_token);
        set_env("DESKTOP_STARTUP_ID", c.startup_id);
        const size_t before = received.size();
        std::atomic<bool> done{false};
        bool answered = false;
        std::thread second([&] {
            answered = request_activation(name, std::chrono::seconds(10), launch_token());
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        second.join();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_TRUE(answered);
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back(), c.presented_with)
            << "XDG_ACTIVATION_TOKEN=" << (c.activation_token ? c.activation_token : "(unset)")
            << " DESKTOP_STARTUP_ID=" << (c.startup_id ? c.startup_id : "(unset)");
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(Activation, TheRunningInstanceKeepsItsOwnTokenFromWhatItStarts) {
    // A token is good for one presenting: an opened link or a relaunch that inherited it would
    // present itself with a token already spent (or steal the focus with it).
    ::setenv("XDG_ACTIVATION_TOKEN", "this-launch", 1);
    shell::adopt_launch_token();
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
}

}  // namespace
}  // namespace orrely::app
