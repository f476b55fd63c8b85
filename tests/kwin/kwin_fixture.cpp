#include "kwin_fixture.hpp"

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fake-input-client-protocol.h"

namespace orrely::kwin_testing {
namespace {

using testing::KWinSession;

void write_desktop_file(const std::filesystem::path& dir, const std::string& id, const std::string& body) {
    std::ofstream(dir / (id + ".desktop")) << "[Desktop Entry]\nType=Application\n" << body;
}

}  // namespace

platform::wayland::WaylandOptions test_options() {
    platform::wayland::WaylandOptions options;
    options.watch_sleep = false;  // no system bus here; the backend would only say so
    options.idle_threshold = KWinWorld::kIdleThreshold;
    return options;
}

GDBusConnection* connect_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

KWinWorld& KWinWorld::get() {
    static std::unique_ptr<KWinWorld> world = [] {
        auto owned = std::make_unique<KWinWorld>();
        KWinWorld& w = *owned;
        w.home = std::filesystem::temp_directory_path() / ("orrely-kwin-test-" + std::to_string(::getpid()));
        const auto applications = w.home / "data" / "applications";
        std::filesystem::create_directories(applications);
        write_desktop_file(applications, "org.example.Alpha", "Name=Alpha Editor\nExec=true\n");
        write_desktop_file(applications, "org.mozilla.firefox", "Name=Firefox\nExec=true\n");
        // The interpreter the test windows run in has a desktop file of its own, as on Debian: it
        // must not name the applications it runs.
        write_desktop_file(applications, "python3.11", "Name=Python (v3.11)\nExec=/usr/bin/python3\n");
        ::setenv("HOME", w.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (w.home / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (w.home / "data").c_str(), 1);

        // With XWayland, whose display the backend reaches through DISPLAY, as in a Plasma session.
        w.kwin = testing::KWinSession::start(true);
        if (!w.kwin) return owned;
        ::setenv("DISPLAY", w.kwin->x11_display().c_str(), 1);
        w.ours = connect_bus(w.kwin->bus_address());
        w.stranger = connect_bus(w.kwin->bus_address());
        if (!w.ours || !w.stranger) return owned;
        auto options = test_options();
        options.accessibility_bus = [&w]() -> std::optional<std::string> {
            std::lock_guard lock(w.mutex);
            if (w.accessibility_bus.empty()) return std::nullopt;
            return w.accessibility_bus;
        };
        w.backend = platform::wayland::KWinBackend::create(options, w.ours, w.home.string(),
                                                           w.kwin->wayland_socket().c_str());
        if (!w.backend) return owned;
        platform::install_backend(w.backend->backend());
        capture::start_capture();
        w.main_thread = std::thread([&w] {
            while (!w.stopping.load()) g_main_context_iteration(nullptr, TRUE);
        });
        return owned;
    }();
    return *world;
}

KWinWorld::~KWinWorld() {
    if (main_thread.joinable()) {
        stopping.store(true);
        g_main_context_wakeup(nullptr);
        main_thread.join();
    }
    backend.reset();
    if (ours) g_object_unref(ours);
    if (stranger) g_object_unref(stranger);
    kwin.reset();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
}

bool KWinCaptureTest::report_from_kwin(const std::string& method, const std::vector<std::string>& arguments) {
    std::string call = "callDBus(" + KWinSession::js_string(g_dbus_connection_get_unique_name(world().ours)) +
                       ", " + KWinSession::js_string(platform::wayland::KWinBackend::kObjectPath) + ", " +
                       KWinSession::js_string(platform::wayland::KWinBackend::kInterface) + ", " +
                       KWinSession::js_string(method);
    for (const auto& a : arguments) call += ", " + KWinSession::js_string(a);
    return kwin().run_script(call + ");\n");
}

bool KWinCaptureTest::report_from(GDBusConnection* from, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        from, g_dbus_connection_get_unique_name(world().ours), platform::wayland::KWinBackend::kObjectPath,
        platform::wayland::KWinBackend::kInterface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

FakeInput::FakeInput() {
    display_ = wl_display_connect(KWinWorld::get().kwin->wayland_socket().c_str());
    if (!display_) return;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
            // Version 4 brings absolute motion and keys.
            if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
                *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
                    wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, std::min(version, 4u)));
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, &input_);
    if (!roundtrip() || !input_) return;
    org_kde_kwin_fake_input_authenticate(input_, "orrely-tests", "input standing for a user's");
    if (!roundtrip()) {
        org_kde_kwin_fake_input_destroy(input_);
        input_ = nullptr;
    }
}

FakeInput::~FakeInput() {
    if (input_) org_kde_kwin_fake_input_destroy(input_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

bool FakeInput::roundtrip() { return display_ && wl_display_roundtrip(display_) >= 0; }

bool FakeInput::move_by(double dx, double dy) {
    if (!input_) return false;
    org_kde_kwin_fake_input_pointer_motion(input_, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    return roundtrip();
}

bool FakeInput::click(double x, double y) {
    constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT
    if (!input_) return false;
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x), wl_fixed_from_double(y));
    org_kde_kwin_fake_input_button(input_, kLeftButton, WL_POINTER_BUTTON_STATE_PRESSED);
    if (!roundtrip()) return false;
    org_kde_kwin_fake_input_button(input_, kLeftButton, WL_POINTER_BUTTON_STATE_RELEASED);
    return roundtrip();
}

bool FakeInput::press_keys(const std::vector<std::uint32_t>& codes) {
    if (!input_) return false;
    for (auto code : codes) {
        org_kde_kwin_fake_input_keyboard_key(input_, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        if (!roundtrip()) return false;
        org_kde_kwin_fake_input_keyboard_key(input_, code, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (!roundtrip()) return false;
    }
    return true;
}

bool KWinCaptureTest::move_pointer() {
    // Motion is all the idle protocols look at: a device for the moment is enough.
    FakeInput input;
    return input.connected() && input.move_by(1, 1);
}

}  // namespace orrely::kwin_testing
