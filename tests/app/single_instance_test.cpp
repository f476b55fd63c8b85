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
#include <filesystem>
#include <optional>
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

// A start's claim of the lock in a process of its own (a lock lasts as long as its process), which
// holds it until killed; `got` tells whether it got the lock.
pid_t hold_lock_in_child(const std::filesystem::path& dir, bool& got) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        char held = claim_instance_lock(dir) ? '1' : '0';
        if (::write(ready[1], &held, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    got = child > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
    ::close(ready[0]);
    return child;
}

void kill_child(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(InstanceLock, AKilledHolderLeavesNoStaleLock) {
    TempDir root;
    auto dir = root.path() / "data";
    bool got = false;
    pid_t child = hold_lock_in_child(dir, got);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(got);
    EXPECT_FALSE(claim_instance_lock(dir));
    kill_child(child);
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
    // second launch; the running instance has no other way to get one. An instance whose start
    // failed brings up its message instead, and the second launch learns that, with its text.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string name = "net.zennary.OrrelyActivationTest";
    std::vector<std::string> received;
    std::optional<std::string> start_failure;
    serve_activation(name, [&](const std::string& token) {
        received.push_back(token);
        return start_failure;
    });
    struct Case {
        const char* activation_token;
        const char* startup_id;
        const char* presented_with;
        const char* start_failure;  // nullptr: the instance is running
    };
    const Case cases[] = {
        {"wayland-token", nullptr, "wayland-token", nullptr},
        {nullptr, "launcher-42-host-orrely-0_TIME1234", "launcher-42-host-orrely-0_TIME1234", nullptr},
        // Both, as a launcher on XWayland-aware desktops may set: the Wayland one wins.
        {"wayland-token", "launcher-42-host-orrely-0_TIME1234", "wayland-token", nullptr},
        {nullptr, nullptr, "", nullptr},
        {"", "", "", nullptr},
        {nullptr, "launcher-43-host-orrely-0_TIME99", "launcher-43-host-orrely-0_TIME99",
         "Failed to setup app: error encountered during setup hook: the database is of a newer version\n(99)"},
        {"wayland-token", nullptr, "wayland-token", ""},
    };
    for (const Case& c : cases) {
        set_env("XDG_ACTIVATION_TOKEN", c.activation_token);
        set_env("DESKTOP_STARTUP_ID", c.startup_id);
        start_failure = c.start_failure ? std::optional<std::string>(c.start_failure) : std::nullopt;
        const size_t before = received.size();
        std::atomic<bool> done{false};
        ActivationAnswer answer;
        std::thread second([&] {
            answer = request_activation(name, std::chrono::seconds(10), launch_token());
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        second.join();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const std::string row = std::string("XDG_ACTIVATION_TOKEN=") +
                                (c.activation_token ? c.activation_token : "(unset)") +
                                " DESKTOP_STARTUP_ID=" + (c.startup_id ? c.startup_id : "(unset)");
        if (c.start_failure) {
            EXPECT_EQ(answer.kind, ActivationAnswer::StartFailed) << row;
            EXPECT_EQ(answer.start_failure, c.start_failure) << row;
        } else {
            EXPECT_EQ(answer.kind, ActivationAnswer::Shown) << row;
        }
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back(), c.presented_with) << row;
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(Quit, WaitsForAStartingInstanceWithinItsBound) {
    // Nobody owns the name yet: an instance that holds the lock is waited for (the whole bound
    // when it never comes), one that ends its start meanwhile, or none at all, is not running.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string name = "net.zennary.OrrelyQuitTest";
    const auto wait = std::chrono::milliseconds(600);
    struct Case {
        const char* what;
        int starting_polls;  // how many times the lock is still held; -1: always
        QuitAnswer expected;
        bool waits_whole_bound;
    };
    const Case cases[] = {
        {"no instance", 0, QuitAnswer::NotRunning, false},
        {"a start that ends before its name comes", 3, QuitAnswer::NotRunning, false},
        {"a start that never comes onto this bus", -1, QuitAnswer::NeverOnBus, true},
    };
    for (const Case& c : cases) {
        int polls = 0;
        const auto t0 = std::chrono::steady_clock::now();
        QuitAnswer answer =
            request_quit(name, wait, [&] { return c.starting_polls < 0 || polls++ < c.starting_polls; });
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(answer, c.expected) << c.what;
        if (c.waits_whole_bound) {
            EXPECT_GE(took, wait) << c.what;
        }
    }
    // Without a bound on who starts, nothing is waited for.
    EXPECT_EQ(request_quit(name, wait), QuitAnswer::NotRunning);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(InstanceLock, ItsHolderIsSeenWithoutCreatingOrTakingAnything) {
    TempDir root;
    auto dir = root.path() / "data";
    // No lock file: nothing runs there, and looking creates nothing.
    EXPECT_FALSE(instance_lock_held(dir));
    EXPECT_FALSE(std::filesystem::exists(dir));
    bool got = false;
    pid_t holder = hold_lock_in_child(dir, got);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(got);
    EXPECT_TRUE(instance_lock_held(dir));
    kill_child(holder);
    // The file stays; the lock went with its holder.
    EXPECT_FALSE(instance_lock_held(dir));
}

// Runs a start's claim of the lock in a process of its own (a lock lasts as long as its process).
bool claimed_in_child(const std::filesystem::path& dir) {
    pid_t start = ::fork();
    if (start < 0) return false;
    if (start == 0) ::_exit(claim_instance_lock(dir) ? 0 : 3);
    int status = 0;
    return ::waitpid(start, &status, 0) == start && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, LookingAtItNeverStopsAStart) {
    // "orrely --quit" looks at the lock while a start may be taking it: each start must get it.
    TempDir root;
    auto dir = root.path() / "data";
    ASSERT_TRUE(claimed_in_child(dir));  // the lock file now exists, and nobody holds it
    pid_t looker = ::fork();
    ASSERT_GE(looker, 0);
    if (looker == 0) {
        for (;;) (void)instance_lock_held(dir);
    }
    int starts = 0;
    for (int i = 0; i < 60; ++i) starts += claimed_in_child(dir) ? 1 : 0;
    ::kill(looker, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(looker, &status, 0), looker);
    EXPECT_EQ(starts, 60) << "a start found the lock taken while it was only looked at";
}

TEST(SessionBus, KnownOnlyWhereGLibWouldFindOneWithoutStartingIt) {
    // GLib's last resort starts a bus daemon (dbus-launch's autolaunch) that no instance is on.
    TempDir root;
    const auto home = root.path() / "home";
    const auto runtime = root.path() / "runtime";
    const auto cache = root.path() / "cache";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    const char* names[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    struct Case {
        const char* what;
        const char* address;
        std::optional<std::filesystem::path> runtime_dir;  // XDG_RUNTIME_DIR
        const char* cache_dir;                              // XDG_CACHE_HOME
        const char* bus_at;                                 // where a "bus" socket file is, if anywhere
        bool known;
    };
    const std::string cache_s = cache.string(), home_s = home.string();
    const Case cases[] = {
        {"an address", "unix:path=/nonexistent", runtime, nullptr, nullptr, true},
        {"an empty address (GLib refuses it, starting nothing)", "", runtime, nullptr, nullptr, true},
        {"the runtime directory's bus", nullptr, runtime, nullptr, "runtime", true},
        {"neither", nullptr, runtime, nullptr, nullptr, false},
        {"runtime directory empty: the cache directory's bus", nullptr, std::filesystem::path(), cache_s.c_str(),
         "cache", true},
        {"runtime directory unset: ~/.cache's bus", nullptr, std::nullopt, nullptr, "home/.cache", true},
        {"runtime directory unset, nothing in ~/.cache", nullptr, std::nullopt, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(cache);
        std::filesystem::remove_all(home / ".cache");
        std::filesystem::remove(runtime / "bus");
        if (c.bus_at) {
            std::filesystem::create_directories(root.path() / c.bus_at);
            test::write_file(root.path() / c.bus_at / "bus", "");
        }
        set_env("DBUS_SESSION_BUS_ADDRESS", c.address);
        set_env("XDG_RUNTIME_DIR", c.runtime_dir ? c.runtime_dir->c_str() : nullptr);
        set_env("XDG_CACHE_HOME", c.cache_dir);
        set_env("HOME", home_s.c_str());
        EXPECT_EQ(session_bus_known(), c.known) << c.what;
        if (!c.bus_at) {
            // Only looked at: GLib creates the cache directory when it falls back to it.
            EXPECT_FALSE(std::filesystem::exists(home / ".cache")) << c.what;
            EXPECT_FALSE(std::filesystem::exists(cache)) << c.what;
        }
    }
    for (size_t i = 0; i < saved.size(); ++i) set_env(names[i], saved[i] ? saved[i]->c_str() : nullptr);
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
