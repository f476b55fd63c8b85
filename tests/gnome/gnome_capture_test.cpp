#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string_view>

#include "gnome/gnome_fixture.hpp"
#include "support/idle_checks.hpp"
#include "platform/backend.hpp"
#include "platform/wayland/gnome_extension.hpp"

namespace orrely::gnome_testing {
namespace {

// Switches Orrely's extension in the running Shell, as the Extensions app does.
bool shell_extensions(const char* method) {
    return gnome_testing::shell_extensions(GnomeWorld::get().stranger, method);
}

// Whether `key` of the Shell's settings lists Orrely's extension.
bool listed(const char* key) {
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** list = g_settings_get_strv(settings, key);
    const bool found = g_strv_contains(list, platform::wayland::kGnomeExtensionUuid);
    g_strfreev(list);
    g_object_unref(settings);
    return found;
}

TEST_F(GnomeCaptureTest, AtTheFirstLoginTheExtensionIsInstalledAndEnabledAndXWaylandIsWatchedUntilTheNext) {
    const auto& w = world();
    // Listening all the same, for the extension to run.
    EXPECT_TRUE(w.first_listened);
    EXPECT_FALSE(w.first_running);
    EXPECT_NE(w.first.message.find("X11 through XWayland"), std::string::npos) << w.first.message;
    EXPECT_NE(w.first.message.find("log out and in once to track all windows"), std::string::npos)
        << w.first.message;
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
    EXPECT_EQ(w.message_after_login, "orrely: window capture: Wayland (GNOME Shell extension)");
    EXPECT_TRUE(w.running_after_login);
}

// Orrely starts while its extension is off (switched off in the Extensions app, taken out of
// enabled-extensions, or all extensions off), says so, and listens: the user switches it on as told,
// and the window in front is known from that moment, not from the next start.
TEST_F(GnomeCaptureTest, AnExtensionOffAtTheStartIsTakenUpAtOnceWhenSwitchedOn) {
    const auto& w = world();
    ASSERT_EQ(w.switched_on.size(), 2u);
    std::vector<GnomeWorld::SwitchedOn> cases = w.switched_on;
    cases.push_back(w.capture_start);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        EXPECT_NE(c.message.find("only XWayland windows are tracked"), std::string::npos) << c.message;
        EXPECT_TRUE(c.listened);
        EXPECT_FALSE(c.running_at_start);
        EXPECT_TRUE(c.taken_up);
        // At once: within seconds of the switch (a loaded machine's Shell is slow to enable it).
        EXPECT_GE(c.seconds, 0);
        EXPECT_LE(c.seconds, 5) << "taken up only " << c.seconds << " s after the switch-on";
        std::printf("[ measure ] %s: the window in front known %.3f s after the switch-on\n", c.way.c_str(),
                    c.seconds);
    }
    for (const auto& c : w.switched_on) {
        SCOPED_TRACE(c.way);
        ASSERT_TRUE(c.front);
        EXPECT_EQ(c.front->bundle_identifier, "org.example.Alpha");
        EXPECT_EQ(c.front->localized_name, "Alpha Editor");
    }
    // Through the capture: the window in front at the switch is the first snapshot, and the user
    // is told once that the extension runs.
    ASSERT_TRUE(w.window_at_switch_on) << "nothing recorded after the switch-on";
    EXPECT_EQ(w.window_at_switch_on->title, "in front at the switch");
    EXPECT_EQ(w.window_at_switch_on->executable_name, "Alpha Editor");
    EXPECT_EQ(w.window_at_switch_on->bundle_identifier, "org.example.Alpha");
    auto told = world().told_so_far();
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().first.find("extension runs"), std::string::npos) << told.front().first;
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

// Orrely's own window (a GTK window with Orrely's app id) comes to the front: the window before it
// stops being in front at that moment, and nothing is reported until another window comes.
TEST_F(GnomeCaptureTest, OrrelysOwnWindowEndsTheActiveSpanTheMomentItComesToTheFront) {
    auto other = client("org.example.Alpha", {"before own"});
    auto own = client("net.zennary.Orrely", {"Orrely"});
    ASSERT_TRUE(other && own);
    ASSERT_TRUE(activate("Orrely"));
    settle();
    ASSERT_TRUE(activate("before own"));
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "before own");
    settle();

    const Stamp before = now_stamp();
    ASSERT_TRUE(activate("Orrely"));
    const Stamp in_front = now_stamp();
    own->set_title(0, "Orrely, renamed");
    other->set_title(0, "before own, renamed");
    auto none = testing::next_no_window(before, std::chrono::seconds(10));
    ASSERT_TRUE(none && none->at.steady) << "nothing reported as our own window came to the front";
    EXPECT_LE(*none->at.steady, *in_front.steady + std::chrono::milliseconds(300));
    expect_quiet();

    ASSERT_TRUE(activate("before own, renamed"));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "before own, renamed");
}

// Windows of one application with one title are told apart by their identity (the Shell's window
// numbers, mapped to numbers of ours), and a window keeps its identity when its title changes.
TEST_F(GnomeCaptureTest, EachWindowCarriesAnIdentityOfItsOwnThatATitleChangeKeeps) {
    struct Case {
        const char* what;
        bool one_client;
    };
    const Case cases[] = {{"two windows of one client", true}, {"two clients of one application", false}};
    std::set<std::string> seen;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string names[2] = {"first " + std::to_string(round), "second " + std::to_string(round)};
        ++round;
        std::vector<std::unique_ptr<testing::WaylandClient>> clients;
        if (c.one_client) {
            clients.push_back(client("org.example.Alpha", {names[0], names[1]}));
        } else {
            for (const auto& name : names) clients.push_back(client("org.example.Alpha", {name}));
        }
        for (auto& cl : clients) ASSERT_TRUE(cl);
        std::optional<std::string> identities[2];
        for (int i = 0; i < 2; ++i) {
            // The Shell may hand the focus to a client's last window after the first activation:
            // the second one holds.
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(activate(names[i]));
                settle();
            }
            ASSERT_TRUE(wait_until_watched(names[i]));
            // Renamed twice while in front: both windows end up "Untitled", each under its own
            // identity, which the second rename keeps.
            auto& cl = c.one_client ? *clients[0] : *clients[i];
            cl.set_title(c.one_client ? i : 0, "Untitled");
            auto renamed = next_window();
            ASSERT_TRUE(renamed);
            EXPECT_EQ(renamed->title, "Untitled");
            EXPECT_EQ(renamed->bundle_identifier, "org.example.Alpha");
            ASSERT_TRUE(renamed->window_identity);
            identities[i] = renamed->window_identity;
            cl.set_title(c.one_client ? i : 0, "Untitled, again");
            auto again = next_window();
            ASSERT_TRUE(again);
            EXPECT_EQ(again->title, "Untitled, again");
            EXPECT_EQ(again->window_identity, identities[i]);
            cl.set_title(c.one_client ? i : 0, "Untitled");
            ASSERT_TRUE(next_window());
        }
        EXPECT_NE(identities[0], identities[1]);
        EXPECT_TRUE(seen.insert(*identities[0]).second);
        EXPECT_TRUE(seen.insert(*identities[1]).second);
        settle();
    }
}

// The user switches the extension off while Orrely runs: the open span ends at that moment, the
// user is told once, and what comes meanwhile is not credited to the window that was in front.
// Switched on again, it is taken up: the window in front is reported, and its changes.
TEST_F(GnomeCaptureTest, TheExtensionSwitchedOffWhileRunningEndsTheSpanAndIsTakenUpAgain) {
    auto alpha = client("org.example.Alpha", {"alpha at work"});
    auto beta = client("org.example.Beta", {"beta meanwhile"});
    ASSERT_TRUE(alpha && beta);
    // The Shell may hand the focus to the window shown last after the first activation: the
    // second one holds.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(activate("alpha at work"));
        settle();
    }
    ASSERT_TRUE(wait_until_watched("alpha at work"));
    const auto told_before = world().told_so_far().size();

    const Stamp before = now_stamp();
    ASSERT_TRUE(shell_extensions("DisableExtension"));
    const Stamp asked = now_stamp();
    auto none = testing::next_no_window(before, std::chrono::seconds(10));
    ASSERT_TRUE(none && none->at.steady) << "the span did not end as the extension stopped";
    // Within seconds of the switch, not at some later event.
    EXPECT_LE(*none->at.steady, *asked.steady + std::chrono::seconds(3));
    EXPECT_FALSE(world().switched->preferred_in_use());
    auto told = world().told_so_far();
    ASSERT_EQ(told.size(), told_before + 1);
    EXPECT_NE(told.back().first.find("XWayland"), std::string::npos) << told.back().first;
    EXPECT_NE(told.back().second.find("Extensions app"), std::string::npos) << told.back().second;

    // Meanwhile: another window, a new title of the old one: nothing goes to "alpha at work".
    ASSERT_TRUE(activate("beta meanwhile"));
    alpha->set_title(0, "alpha, renamed meanwhile");
    expect_quiet();
    EXPECT_EQ(world().told_so_far().size(), told_before + 1) << "the user is told once";

    ASSERT_TRUE(shell_extensions("EnableExtension"));
    auto back = next_window(std::chrono::seconds(15));
    ASSERT_TRUE(back) << "the extension, running again, was not taken up";
    EXPECT_EQ(back->title, "beta meanwhile");
    EXPECT_EQ(back->executable_name, "Beta Viewer");
    EXPECT_TRUE(world().switched->preferred_in_use());
    ASSERT_TRUE(wait_until_watched("beta meanwhile"));
    beta->set_title(0, "beta, renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "beta, renamed");
    EXPECT_EQ(
        world().shell->extension_state(platform::wayland::kGnomeExtensionUuid, std::chrono::seconds(30)), 1);
}

// The window in front closes and the Shell focuses nothing else: no window, from the moment it
// closed; the closed window gathers no time.
TEST_F(GnomeCaptureTest, TheWindowInFrontClosingWithNothingElseIsNoWindow) {
    auto only = client("org.example.Alpha", {"only one"});
    ASSERT_TRUE(only);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(activate("only one"));
        settle();
    }
    ASSERT_TRUE(wait_until_watched("only one"));
    const Stamp before = now_stamp();
    only.reset();
    const Stamp closed = now_stamp();
    auto none = testing::next_no_window(before, std::chrono::seconds(10));
    ASSERT_TRUE(none && none->at.steady) << "the closed window's span did not end";
    EXPECT_LE(*none->at.steady, *closed.steady + std::chrono::seconds(1));
    expect_quiet();
}

// The desktop icons extension (DING) shows the desktop as a normal window of a gjs process of its
// own, kept at the bottom and out of the window list. The Shell focuses it when every window is
// minimised or the desktop is clicked: while it has the focus no window is in front, and the window
// activated afterwards is recorded again.
TEST_F(GnomeCaptureTest, TheDesktopIconsExtensionsDesktopInFrontIsNoWindow) {
    constexpr const char* kDing = "ding@rastersoft.com";
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/gnome-shell/extensions") / kDing))
        GTEST_SKIP()
            << "the desktop icons extension (gnome-shell-extension-desktop-icons-ng) is not installed";
    // The desktop window of the one monitor, at 0,0.
    const std::string desktop = "@!0,0;BDHF";
    const std::string work = "beside the desktop";
    GDBusConnection* bus = world().stranger;
    // Without the folder it shows, it opens no window.
    std::filesystem::create_directories(world().shell->home() / "Desktop");
    ASSERT_TRUE(gnome_testing::shell_extensions(bus, "EnableExtension", kDing));
    // Off again for the tests that follow, whatever this one finds.
    struct Off {
        GDBusConnection* bus;
        ~Off() { gnome_testing::shell_extensions(bus, "DisableExtension", kDing); }
    } off{bus};
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        shown = test_extension_says(bus, "Shown", desktop);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shown) << "the desktop icons extension shows no desktop window; the windows:\n"
                       << window_titles(bus) << world().shell->log_tail();
    auto window = client("org.example.Alpha", {work});
    ASSERT_TRUE(window);

    struct Way {
        const char* what;
        std::function<bool()> to_the_desktop;
    };
    const Way ways[] = {
        {"every window minimised", [&] { return test_extension_says(bus, "Minimize", work); }},
        {"a click on the desktop", [&] { return activate(desktop); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(activate(work));
            settle();
        }
        ASSERT_TRUE(wait_until_watched(work));

        const Stamp before = now_stamp();
        ASSERT_TRUE(way.to_the_desktop());
        std::optional<std::string> focused;
        for (int i = 0; i < 150 && focused != desktop; ++i) {
            focused = focused_title(bus);
            if (focused != desktop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(focused, desktop) << "the desktop window did not get the focus";
        const Stamp in_front = now_stamp();
        // What the capture reports from then on, until a second passes without a report.
        std::vector<std::string> windows;
        std::optional<notification::NoWindow> none;
        while (auto m = notification::notification_channel().recv_for(
                   none ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(10000))) {
            if (auto* nw = std::get_if<notification::NewWindow>(&*m))
                windows.push_back(nw->window.title.value_or(""));
            if (auto* n = std::get_if<notification::NoWindow>(&*m); n && !none) none = *n;
        }
        std::printf("[ measure ] %s: no window reported %s, windows reported %zu%s%s\n", way.what,
                    none ? "yes" : "no", windows.size(), windows.empty() ? "" : ", first ",
                    windows.empty() ? "" : windows.front().c_str());
        EXPECT_TRUE(windows.empty()) << "the desktop was reported as the window \"" << windows.front()
                                     << "\"";
        EXPECT_TRUE(none && none->at.steady) << "no window was not reported";
        if (none && none->at.steady) {
            EXPECT_GE(*none->at.steady, *before.steady);
            EXPECT_LE(*none->at.steady, *in_front.steady + std::chrono::seconds(1));
        }
        EXPECT_EQ(focused_title(bus), desktop) << "the desktop lost the focus meanwhile";

        ASSERT_TRUE(activate(work));
        auto back = next_window();
        ASSERT_TRUE(back) << "the window activated after the desktop was not recorded";
        EXPECT_EQ(back->title, work);
        EXPECT_EQ(back->bundle_identifier, "org.example.Alpha");
    }
}

// The overview (Activities, its search) leaves the focus on the window that had it: while it is
// shown no window is in front, from the moment it opens, and that window's title changes meanwhile
// are not told. As it is left (Escape, or a window picked in it) the focused window is in front
// again, from that moment.
TEST_F(GnomeCaptureTest, TheOverviewShownIsNoWindowAndTheFocusedWindowReturnsAsItIsLeft) {
    GDBusConnection* bus = world().stranger;
    const std::string work = "beside the overview";
    auto window = client("org.example.Alpha", {work});
    ASSERT_TRUE(window);
    struct Way {
        const char* what;
        const char* search;  // typed into the overview's search entry, or nothing
        bool by_picking;     // left by activating the window from it, else as Escape does
    };
    const Way ways[] = {
        {"opened and left", nullptr, false},
        {"searched in and left", "fire", false},
        {"searched in, the window picked", "term", true},
    };
    std::string title = work;
    int round = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(activate(title));
            settle();
        }
        ASSERT_TRUE(wait_until_watched(title));

        const Stamp before = now_stamp();
        ASSERT_TRUE(test_extension_call(bus, "Overview", g_variant_new("(b)", TRUE)));
        auto none = testing::next_no_window(before, std::chrono::seconds(10));
        ASSERT_TRUE(none && none->at.steady) << "the open span did not end as the overview opened";
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) {
            shown = overview_shown(bus);
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(shown) << "the overview was not shown";
        // From the opening: before its animation has even ended.
        const Stamp shown_at = now_stamp();
        EXPECT_GE(*none->at.steady, *before.steady);
        EXPECT_LE(*none->at.steady, *shown_at.steady);
        if (way.search) {
            ASSERT_TRUE(test_extension_call(bus, "Search", g_variant_new("(s)", way.search)));
        }
        title = work + " " + std::to_string(++round);
        window->set_title(0, title);  // still focused, not in front
        expect_quiet();
        EXPECT_EQ(focused_title(bus), title) << "the Shell moved the focus: the case is not the one meant";

        ASSERT_TRUE(way.by_picking ? activate(title)
                                   : test_extension_call(bus, "Overview", g_variant_new("(b)", FALSE)));
        auto back = next_window();
        ASSERT_TRUE(back) << "the focused window was not reported as the overview was left";
        EXPECT_EQ(back->title, title);
        EXPECT_EQ(back->bundle_identifier, "org.example.Alpha");
        EXPECT_FALSE(overview_shown(bus));
    }
}

TEST_F(GnomeCaptureTest, OnlyTheShellReportsWindows) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        world().stranger, g_dbus_connection_get_unique_name(world().ours),
        platform::wayland::GnomeShellBackend::kObjectPath, platform::wayland::GnomeShellBackend::kInterface,
        "Focused",
        g_variant_new("(sssssi)", "9999", "forged", "forged", "", "", static_cast<gint32>(::getpid())),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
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

// While the user is away the idle watcher waits for a user-active watch of Mutter's idle monitor,
// which a pointer move fires.
TEST_F(GnomeCaptureTest, InputEndsAWaitThroughMuttersUserActiveWatch) {
    auto source = platform::idle_time_source();
    testing::expect_input_ends_waits(*source, &GnomeCaptureTest::move_pointer, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return source->idle_time_ns();
    });
}

// The user switches the extension off in the running Shell: the next start of Orrely leaves it off
// and falls back, saying why. (Switched on again afterwards for the tests that follow.)
TEST_F(GnomeCaptureTest, AnExtensionTheUserSwitchedOffStaysOff) {
    ASSERT_TRUE(shell_extensions("DisableExtension"));
    // The Shell writes the settings on its own time: wait until they tell.
    for (int i = 0; i < 100 && !(listed("disabled-extensions") && !listed("enabled-extensions")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(listed("disabled-extensions"));
    platform::wayland::WaylandOptions options;
    options.watch_sleep = false;
    const auto start = platform::wayland::GnomeShellBackend::start(options, world().spare);
    ASSERT_TRUE(start.backend) << "not listening for the extension to be switched on";
    EXPECT_FALSE(start.backend->extension_running());
    EXPECT_NE(start.message.find("X11 through XWayland"), std::string::npos) << start.message;
    EXPECT_NE(start.message.find("switched off"), std::string::npos) << start.message;
    EXPECT_FALSE(start.notification.empty());
    EXPECT_FALSE(listed("enabled-extensions"));

    ASSERT_TRUE(shell_extensions("EnableExtension"));
    EXPECT_EQ(
        world().shell->extension_state(platform::wayland::kGnomeExtensionUuid, std::chrono::seconds(30)), 1);
}

// The user takes the extension out of enabled-extensions (gsettings, not the Extensions app): the
// Shell stops it, and the next start of Orrely leaves the list as the user made it, saying how to
// switch it on again. (Put back afterwards for the tests that follow.)
TEST_F(GnomeCaptureTest, AnExtensionTheUserTookOutOfTheListStaysOutAtTheNextStart) {
    list_extension("enabled-extensions", false);
    // The Shell follows the settings: the extension stops, and the capture hears it.
    for (int i = 0; i < 100 && world().switched->preferred_in_use(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(world().switched->preferred_in_use());
    ASSERT_FALSE(listed("enabled-extensions"));
    ASSERT_FALSE(listed("disabled-extensions"));

    platform::wayland::WaylandOptions options;
    options.watch_sleep = false;
    const auto start = platform::wayland::GnomeShellBackend::start(options, world().spare);
    ASSERT_TRUE(start.backend) << "not listening for the extension to be switched on";
    EXPECT_FALSE(start.backend->extension_running());
    EXPECT_NE(start.message.find("switched off"), std::string::npos) << start.message;
    EXPECT_NE(start.notification.find("Extensions app"), std::string::npos) << start.notification;
    EXPECT_FALSE(listed("enabled-extensions")) << "the next start put the extension back";

    list_extension("enabled-extensions", true);
    EXPECT_EQ(
        world().shell->extension_state(platform::wayland::kGnomeExtensionUuid, std::chrono::seconds(30)), 1);
    for (int i = 0; i < 100 && !world().switched->preferred_in_use(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(world().switched->preferred_in_use());
}

}  // namespace
}  // namespace orrely::gnome_testing
