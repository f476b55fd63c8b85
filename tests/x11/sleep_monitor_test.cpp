#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "common/channel.hpp"
#include "x11_fixture.hpp"

namespace orrely::x11_testing {
namespace {

using platform::WorkspaceNotification;

// A private bus standing in for the system bus, with a process that owns logind's name.
class FakeSystemBus {
  public:
    FakeSystemBus() {
        auto daemon = testing::find_program("dbus-daemon");
        if (!daemon) return;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ =
            testing::spawn_process({*daemon, "--session", "--nofork", "--print-address=1"}, {}, -1, out[1]);
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[512] = {};
        if (in && std::fgets(line, sizeof line, in)) address_.assign(line, std::strcspn(line, "\n"));
        if (in) std::fclose(in);
    }
    ~FakeSystemBus() { testing::stop_process(pid_); }
    const std::string& address() const { return address_; }

    // Emits PrepareForSleep(true) then (false) from a connection that owns org.freedesktop.login1
    // (or, with own_name false, from an ordinary client).
    bool emit_sleep_and_wake(bool own_name) {
        const std::string script =
            "import time\n"
            "from gi.repository import Gio, GLib\n"
            "bus = Gio.DBusConnection.new_for_address_sync('" +
            address_ +
            "', Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | "
            "Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)\n"
            "if " +
            (own_name ? "True" : "False") +
            ":\n"
            "    bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', "
            "'RequestName', GLib.Variant('(su)', ('org.freedesktop.login1', 4)), None, 0, -1, None)\n"
            "    time.sleep(0.3)\n"
            "for v in (True, False):\n"
            "    bus.emit_signal(None, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', "
            "'PrepareForSleep', GLib.Variant('(b)', (v,)))\n"
            "bus.flush_sync(None)\n";
        pid_t pid = testing::spawn_process({"/usr/bin/python3", "-c", script});
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

bool python_gi_available() {
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'from gi.repository import Gio' >/dev/null 2>&1") == 0;
}

TEST_F(X11CaptureTest, LogindSleepAndWakeReachTheWorkspaceOnlyFromLogind) {
    if (!python_gi_available()) GTEST_SKIP() << "python3-gi is not installed";
    FakeSystemBus bus;
    ASSERT_FALSE(bus.address().empty());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

    platform::x11::X11Options options;
    options.watch_sleep = true;
    // Never destroyed: the main context may dispatch the backend's sources until the process ends.
    auto* backend = new std::shared_ptr(platform::x11::X11Backend::create(options, display().c_str()));
    ASSERT_TRUE(*backend);
    auto* heard_ptr = new Channel<std::pair<std::string, std::thread::id>>();
    auto& heard = *heard_ptr;
    (*backend)->add_observer(WorkspaceNotification::WillSleep, [heard_ptr] {
        heard_ptr->send({"sleep", std::this_thread::get_id()});
    });
    (*backend)->add_observer(WorkspaceNotification::DidWake, [heard_ptr] {
        heard_ptr->send({"wake", std::this_thread::get_id()});
    });

    ASSERT_TRUE(bus.emit_sleep_and_wake(false));  // anyone may send the signal; only logind is heard
    EXPECT_FALSE(heard.recv_for(std::chrono::milliseconds(500)));
    ASSERT_TRUE(bus.emit_sleep_and_wake(true));
    auto first = heard.recv_for(std::chrono::seconds(5));
    auto second = heard.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, "sleep");
    EXPECT_EQ(second->first, "wake");
    EXPECT_EQ(first->second, world().main_thread.get_id());  // on the main context
    EXPECT_FALSE(heard.recv_for(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace orrely::x11_testing
