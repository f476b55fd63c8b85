#include <unistd.h>

#include <fstream>
#include <sstream>

#include "gnome/gnome_fixture.hpp"
#include "platform/backend.hpp"
#include "platform/wayland/gnome_extension.hpp"

namespace orrely::gnome_testing {
namespace {

TEST_F(GnomeCaptureTest, AtTheFirstLoginTheExtensionIsInstalledAndEnabledAndXWaylandIsWatchedUntilTheNext) {
    const auto& w = world();
    EXPECT_EQ(w.first.backend, nullptr);
    EXPECT_NE(w.first.message.find("X11 through XWayland"), std::string::npos) << w.first.message;
    EXPECT_NE(w.first.message.find("log out and in once to track all windows"), std::string::npos) << w.first.message;
    EXPECT_NE(w.first.notification.find("log out and in once to track all windows"), std::string::npos)
        << w.first.notification;
    EXPECT_NE(std::find(w.enabled_after_first.begin(), w.enabled_after_first.end(),
                        platform::wayland::kGnomeExtensionUuid),
              w.enabled_after_first.end());
    const auto dir = platform::wayland::gnome_extension_dir(w.shell->home() / ".local" / "share");
    const auto files = platform::wayland::gnome_extension_files(43);
    EXPECT_EQ(read_file(dir / "metadata.json"), files.metadata);
    EXPECT_EQ(read_file(dir / "extension.js"), files.extension);
    // GNOME Shell 43 runs it from the next login on, and the capture goes through it.
    EXPECT_EQ(w.state_after_login, 1);
    EXPECT_EQ(w.second.message, "orrely: window capture: Wayland (GNOME Shell extension)");
}

TEST_F(GnomeCaptureTest, NativeWindowsAreRecordedWithTitleAndApplicationAndEachFocusAndTitleChangeOnce) {
    // Beta's window comes up just before it is focused (by the Shell or by the test: once either
    // way).
    auto alpha = client("org.example.Alpha", {"alpha start", "alpha one"});
    ASSERT_TRUE(alpha);
    // The Shell focuses the window shown last once the client has had a window focused: the first
    // activation of the client may be taken over that way; the second one holds.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(activate("alpha start"));
        settle();
    }
    ASSERT_TRUE(wait_until_watched("alpha start"));

    // Another window of the same application.
    ASSERT_TRUE(activate("alpha one"));
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "alpha one");
    EXPECT_EQ(first->executable_name, "Alpha Editor");
    EXPECT_EQ(first->bundle_identifier, "org.example.Alpha");

    auto beta = client("org.example.Beta", {"beta doc"});
    ASSERT_TRUE(beta);
    ASSERT_TRUE(activate("beta doc"));
    auto second = next_window();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "beta doc");
    EXPECT_EQ(second->executable_name, "Beta Viewer");
    EXPECT_EQ(second->bundle_identifier, "org.example.Beta");
    ASSERT_TRUE(wait_until_watched("beta doc"));

    beta->set_title(0, "beta doc, renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "beta doc, renamed");
    EXPECT_EQ(renamed->executable_name, "Beta Viewer");
    // A window without the focus is not followed; the same title again is no change.
    alpha->set_title(1, "alpha retitled");
    beta->set_title(0, "beta doc, renamed");
    expect_quiet();

    ASSERT_TRUE(activate("alpha retitled"));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha retitled");
    EXPECT_EQ(back->executable_name, "Alpha Editor");
    expect_quiet();
}

TEST_F(GnomeCaptureTest, OrrelysOwnWindowIsIgnored) {
    auto other = client("org.example.Alpha", {"before own"});
    auto own = client("net.zennary.Orrely", {"Orrely"});
    ASSERT_TRUE(other && own);
    ASSERT_TRUE(activate("Orrely"));
    settle();
    ASSERT_TRUE(activate("before own"));
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "before own");
    drain();

    ASSERT_TRUE(activate("Orrely"));
    own->set_title(0, "Orrely, renamed");
    expect_quiet();
}

TEST_F(GnomeCaptureTest, OnlyTheShellReportsWindows) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        world().stranger, g_dbus_connection_get_unique_name(world().ours),
        platform::wayland::GnomeShellBackend::kObjectPath, platform::wayland::GnomeShellBackend::kInterface, "Focused",
        g_variant_new("(sssssi)", "9999", "forged", "forged", "", "", static_cast<gint32>(::getpid())), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_EQ(reply, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("AccessDenied"), std::string::npos) << error->message;
    g_error_free(error);
    while (auto w = next_window(std::chrono::milliseconds(1500))) EXPECT_NE(w->title, "forged");
}

TEST_F(GnomeCaptureTest, IdleTimeIsMuttersIdleMonitor) {
    // Nobody touches the headless Shell: its idle time only grows while the three are read.
    const auto before = idle_ms();
    const auto idle = platform::idle_time_source()->idle_time_ns();
    const auto after = idle_ms();
    ASSERT_TRUE(before && idle && after);
    EXPECT_GE(*idle, *before * 1'000'000ULL);
    EXPECT_LE(*idle, *after * 1'000'000ULL);
    EXPECT_GT(*after, 0u);
}

// The user switches the extension off in the running Shell: the next start of Orrely leaves it off
// and falls back, saying why. (Switched on again afterwards for the tests that follow.)
TEST_F(GnomeCaptureTest, AnExtensionTheUserSwitchedOffStaysOff) {
    auto extensions = [](const char* method) {
        GVariant* reply = g_dbus_connection_call_sync(
            world().stranger, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
            g_variant_new("(s)", platform::wayland::kGnomeExtensionUuid), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        gboolean done = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &done);
            g_variant_unref(reply);
        }
        return done == TRUE;
    };
    ASSERT_TRUE(extensions("DisableExtension"));
    // The Shell writes the settings on its own time: wait until they tell.
    auto listed = [](const char* key) {
        GSettings* settings = g_settings_new("org.gnome.shell");
        gchar** list = g_settings_get_strv(settings, key);
        const bool found = g_strv_contains(list, platform::wayland::kGnomeExtensionUuid);
        g_strfreev(list);
        g_object_unref(settings);
        return found;
    };
    for (int i = 0; i < 100 && !(listed("disabled-extensions") && !listed("enabled-extensions")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(listed("disabled-extensions"));
    platform::wayland::WaylandOptions options;
    options.watch_sleep = false;
    const auto start = platform::wayland::GnomeShellBackend::start(options, world().ours);
    EXPECT_EQ(start.backend, nullptr);
    EXPECT_NE(start.message.find("X11 through XWayland"), std::string::npos) << start.message;
    EXPECT_NE(start.message.find("switched off"), std::string::npos) << start.message;
    EXPECT_FALSE(start.notification.empty());
    EXPECT_FALSE(listed("enabled-extensions"));

    ASSERT_TRUE(extensions("EnableExtension"));
    EXPECT_EQ(world().shell->extension_state(platform::wayland::kGnomeExtensionUuid, std::chrono::seconds(30)), 1);
}

}  // namespace
}  // namespace orrely::gnome_testing
