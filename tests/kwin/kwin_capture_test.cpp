#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "kwin_fixture.hpp"
#include "support/idle_checks.hpp"

namespace orrely::kwin_testing {
namespace {

// Each window carries the application it declares, as on X11 and wlroots, whatever process runs
// it (here every one is python3, whose own desktop file is installed).
TEST_F(KWinCaptureTest, EachWindowIsReportedWithTheApplicationItDeclares) {
    const testing::ExpectedWindow cases[] = {
        {"org.example.Alpha", "alpha doc", "Alpha Editor", "org.example.Alpha"},  // its desktop file
        {"beta", "beta doc", "beta", "beta"},                                     // no desktop file
        {"gamma", "gamma doc", "gamma", "gamma"},
    };
    std::vector<std::unique_ptr<testing::WaylandClient>> clients;
    for (const auto& c : cases) {
        // A new window takes the focus when it is mapped.
        clients.push_back(show(c.app_id, {c.title}));
        ASSERT_TRUE(clients.back()->ready()) << c.app_id;
        testing::expect_first_snapshot(new_window(), c);
        expect_quiet();
    }
    ASSERT_TRUE(kwin().activate("alpha doc"));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha doc");
    EXPECT_EQ(back->executable_name, "Alpha Editor");
    expect_quiet();
}

TEST_F(KWinCaptureTest, TitleChangeOfTheActiveWindowSendsOneSnapshot) {
    auto other = show("other", {"other doc"});
    ASSERT_TRUE(other->ready());
    ASSERT_TRUE(new_window());
    auto app = show("writer", {"draft"});
    ASSERT_TRUE(app->ready());
    auto first = new_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "draft");
    ASSERT_TRUE(wait_until_watched("draft"));

    app->set_title(0, "draft (edited)");
    auto changed = next_window();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "draft (edited)");
    EXPECT_EQ(changed->executable_name, "writer");
    app->set_title(0, "draft (edited)");  // the same text again is no change
    other->set_title(0, "other doc 2");   // not the active window
    expect_quiet();
}

TEST_F(KWinCaptureTest, AnotherWindowOfTheSameApplicationIsAFocusChange) {
    auto app = show("multi", {"one", "two"});
    ASSERT_TRUE(app->ready());
    // The windows are mapped one after the other and each takes the focus as it comes: the last
    // one mapped, "two", is the last reported (the first may be active too briefly to be seen).
    for (auto w = next_window(); w && w->title != "two";) w = next_window();
    ASSERT_TRUE(kwin().activate("one"));
    for (auto w = next_window(); w && w->title != "one";) w = next_window();
    ASSERT_TRUE(wait_until_watched("one"));
    drain();

    ASSERT_TRUE(kwin().activate("two"));
    auto focused = next_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "two");
    EXPECT_EQ(focused->executable_name, "multi");
    EXPECT_EQ(focused->bundle_identifier, "multi");
    ASSERT_TRUE(wait_until_watched("two"));

    app->set_title(0, "one renamed");  // no longer observed
    app->set_title(1, "two renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "two renamed");
    expect_quiet();
}

// A closed window's reports stop; the window KWin activates next is reported, and its title
// changes are reported once each.
TEST_F(KWinCaptureTest, ClosingTheActiveWindowReportsTheNextOneOnce) {
    auto first = show("first", {"first doc"});
    ASSERT_TRUE(first->ready());
    ASSERT_TRUE(new_window());
    auto second = show("second", {"second doc"});
    ASSERT_TRUE(second->ready());
    auto w = new_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "second doc");

    ASSERT_TRUE(kwin().close("second doc"));
    auto next = next_window();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "first doc");
    EXPECT_EQ(next->executable_name, "first");
    ASSERT_TRUE(wait_until_watched("first doc"));
    expect_quiet();

    first->set_title(0, "first doc 2");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "first doc 2");
    expect_quiet();
}

// The last window closed: KWin activates nothing (a null activation), which is no window once it
// has lasted a second.
TEST_F(KWinCaptureTest, ANullActivationIsNoWindowWhenItLasts) {
    auto only = show("only", {"only doc"});
    ASSERT_TRUE(only->ready());
    ASSERT_TRUE(new_window());
    ASSERT_TRUE(wait_until_watched("only doc"));
    drain();

    const Stamp before = now_stamp();
    ASSERT_TRUE(kwin().close("only doc"));
    EXPECT_TRUE(testing::next_no_window(before, std::chrono::seconds(15)))
        << "the null activation is reported as no window";
    expect_quiet();
}

// The real Plasma shell: its desktop window comes to the front when it is clicked, on Show Desktop
// and once every window is minimised, and is no window each time, from that moment (the window
// before it ends its span then, and no span of the desktop opens). (KWin gives its panel no focus
// to be asked for; the script's account of panels is checked against the stand-in below.)
TEST_F(KWinCaptureTest, PlasmasDesktopIsNoWindow) {
    if (!testing::PlasmaShell::installed())
        GTEST_SKIP() << "plasmashell or kactivitymanagerd is not installed";
    auto work = show("work", {"work doc"});
    ASSERT_TRUE(work->ready());
    ASSERT_TRUE(new_window());
    testing::PlasmaShell plasma(kwin());
    ASSERT_TRUE(plasma.started()) << "plasmashell did not start";

    // The first thing reported after `before` must be that no window is in front.
    auto expect_no_window = [](const Stamp& before, const char* what) {
        auto m = notification::notification_channel().recv_for(std::chrono::seconds(15));
        ASSERT_TRUE(m) << "nothing reported after " << what;
        auto* none = std::get_if<notification::NoWindow>(&*m);
        ASSERT_TRUE(none) << "expected that no window is in front after " << what << ", got "
                          << (std::holds_alternative<notification::NewWindow>(*m)
                                  ? std::get<notification::NewWindow>(*m).window.title.value_or("(no title)")
                                  : "another message");
        ASSERT_TRUE(none->at.steady);
        EXPECT_GE(*none->at.steady, *before.steady) << what;
    };
    auto back_to_work = [&] {
        ASSERT_TRUE(
            kwin().run_script("workspace.clientList().forEach(function (c) {\n"
                              "    if (c.caption === \"work doc\") { c.minimized = false; "
                              "workspace.activeClient = c; }\n});\n"));
        for (auto w = next_window(); w;) {
            if (w->title == "work doc") break;
            ADD_FAILURE() << "another window reported: " << w->title.value_or("(no title)");
            w = next_window();
        }
        ASSERT_TRUE(wait_until_watched("work doc"));
        drain();
    };

    // Plasma maps its desktop a few seconds after it starts: brought to the front (as a click on
    // it does) once it is there.
    const std::string to_desktop =
        "workspace.clientList().forEach(function (c) { if (c.desktopWindow) workspace.activeClient = c; "
        "});\n";
    drain();
    Stamp before = now_stamp();
    bool reported = false;
    for (int i = 0; i < 90 && !reported; ++i) {
        ASSERT_TRUE(plasma.running()) << "plasmashell ended";
        ASSERT_TRUE(kwin().run_script(to_desktop));
        reported = notification::notification_channel().recv_for(std::chrono::seconds(1)).has_value();
    }
    ASSERT_TRUE(reported) << "Plasma's desktop did not come to the front";
    // That first report is judged again below, with the desktop surely there.
    back_to_work();

    struct Case {
        const char* what;
        std::string script;
    };
    const Case cases[] = {
        {"a click on the desktop", to_desktop},
        {"Show Desktop", "workspace.slotToggleShowDesktop();\n"},
        {"every window minimised",
         "workspace.clientList().forEach(function (c) { if (c.normalWindow) c.minimized = true; });\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        before = now_stamp();
        ASSERT_TRUE(kwin().run_script(c.script));
        expect_no_window(before, c.what);
        expect_quiet();
        back_to_work();
    }
    EXPECT_TRUE(plasma.running());
}

// Asks the real Plasma shell to run a script of its own (its desktop scripting); what the script
// printed, or nullopt when the shell did not answer.
std::optional<std::string> plasma_script(const std::string& text) {
    GDBusConnection* bus = connect_bus(KWinWorld::get().kwin->bus_address());
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                                  "evaluateScript", g_variant_new("(s)", text.c_str()),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    const gchar* printed = nullptr;
    g_variant_get(reply, "(&s)", &printed);
    std::string out = printed;
    g_variant_unref(reply);
    return out;
}

// Calls a method without arguments on the Plasma session's bus; whether it was answered.
bool plasma_call(const char* name, const char* path, const char* interface, const char* method) {
    GDBusConnection* bus = connect_bus(KWinWorld::get().kwin->bus_address());
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

// The real Plasma shell's popups, opened by a click on their panel buttons (the application
// launcher, typed in too; the calendar; the system tray's) and krunner are the desktop's own
// windows: each is no window from the moment it comes to the front, and no window of theirs is
// reported while they are there. The shell's own settings window is a window like any other.
TEST_F(KWinCaptureTest, PlasmasPopupsAndKRunnerAreNoWindowItsSettingsWindowIsOne) {
    if (!testing::PlasmaShell::installed() || !testing::find_program("krunner"))
        GTEST_SKIP() << "plasmashell, krunner or kactivitymanagerd is not installed";
    auto work = show("work", {"work doc"});
    ASSERT_TRUE(work->ready());
    ASSERT_TRUE(new_window());
    // The user's pointer and keyboard are there before the shell, as in a session.
    FakeInput input;
    ASSERT_TRUE(input.connected()) << "KWin offers no fake-input protocol";
    testing::PlasmaShell plasma(kwin());
    ASSERT_TRUE(plasma.started()) << "plasmashell did not start";

    // Each applet's button: the middle of its place in the bottom panel, as the shell lays it out
    // (the panel spans the 1280x800 output). The shell first puts its applets side by side at a
    // size of their own, and only then stretches the task manager over the free space, which moves
    // the clock and the system tray to the right end: a click where the clock first was starts the
    // browser pinned in the task manager. So the layout counts once it fills the panel's whole
    // length, and has held still for a moment.
    const std::string where =
        "var p = panels()[0]; var ws = p.widgets(); var end = 0; var out = ''; "
        "for (var i = 0; i < ws.length; ++i) { var g = ws[i].geometry; end = Math.max(end, g.x + g.width); "
        "if (g.width > 0) out += ws[i].type + ' ' + Math.round(g.x + g.width / 2) + ' ' + "
        "Math.round(800 - p.height + g.y + g.height / 2) + ' '; } print(p.location + ' ' + end + ' ' + out);";
    using Buttons = std::map<std::string, std::pair<double, double>>;
    auto laid_out = [&]() -> std::optional<Buttons> {
        auto printed = plasma_script(where);
        if (!printed) return std::nullopt;
        std::istringstream lines(*printed);
        std::string location;
        double end = 0;
        if (!(lines >> location >> end) || location != "bottom" || end < 1280 - 8) return std::nullopt;
        Buttons found;
        std::string type;
        double x = 0, y = 0;
        while (lines >> type >> x >> y)
            if (type == "org.kde.plasma.kickoff" || type == "org.kde.plasma.digitalclock" ||
                type == "org.kde.plasma.systemtray")
                found[type] = {x, y};
        if (found.size() < 3) return std::nullopt;
        return found;
    };
    Buttons buttons;
    for (int i = 0, still = 0; i < 900 && still < 3; ++i) {
        ASSERT_TRUE(plasma.running()) << "plasmashell ended";
        auto now = laid_out();
        still = now && *now == buttons ? still + 1 : 0;
        buttons = now.value_or(Buttons{});
        if (still < 3) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(buttons.size(), 3u) << "the panel's launcher, clock and system tray were not laid out";
    // krunner comes once the shell is up, as in a session: started together with a shell that is
    // still setting up its new home, on a busy machine it at times never showed its window.
    ASSERT_TRUE(plasma.start_beside("krunner"));
    ASSERT_TRUE(kwin().wait_for_bus_name("org.kde.krunner")) << "krunner did not come on the bus";
    // KWin may hand the focus to the shell's desktop or krunner as they come (a moment after the
    // work window was brought back, too): the work window is brought back until it stays in front,
    // nothing reported for longer than a "none" is held.
    bool settled = false;
    for (int i = 0; i < 20 && !settled; ++i) {
        ASSERT_TRUE(kwin().activate("work doc"));
        ASSERT_TRUE(wait_until_watched("work doc"));
        bool none_last = false;
        while (auto m = notification::notification_channel().recv_for(std::chrono::milliseconds(2500)))
            none_last = std::holds_alternative<notification::NoWindow>(*m);
        settled = !none_last;
    }
    ASSERT_TRUE(settled) << "the work window did not stay in front";

    auto back_to_work = [&] {
        ASSERT_TRUE(kwin().activate("work doc"));
        for (auto m = notification::notification_channel().recv_for(std::chrono::seconds(15)); m;
             m = notification::notification_channel().recv_for(std::chrono::seconds(15))) {
            auto* w = std::get_if<notification::NewWindow>(&*m);
            if (!w) continue;  // no window for a moment as the popup closes
            ASSERT_EQ(w->window.title, "work doc") << "another window reported";
            break;
        }
        ASSERT_TRUE(wait_until_watched("work doc"));
        while (notification::notification_channel().recv_for(std::chrono::milliseconds(1500))) {
        }
    };
    // Read again before each click, should the shell have laid the panel out anew since.
    auto click_on = [&](const char* applet) {
        return [&, applet] {
            if (auto now = laid_out()) buttons = *now;
            return input.click(buttons[applet].first, buttons[applet].second);
        };
    };
    constexpr std::uint32_t kEscape = 1;
    const std::vector<std::uint32_t> typed = {33, 23, 19, 18};  // "fire"
    struct Case {
        const char* what;
        std::function<bool()> open;
        bool type_in;
    };
    const Case cases[] = {
        {"the application launcher", click_on("org.kde.plasma.kickoff"), true},
        {"the calendar", click_on("org.kde.plasma.digitalclock"), false},
        {"the system tray's popup", click_on("org.kde.plasma.systemtray"), false},
        {"krunner", [] { return plasma_call("org.kde.krunner", "/App", "org.kde.krunner.App", "display"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Stamp before = now_stamp();
        // krunner registers on the bus a moment after it starts.
        bool opened = c.open();
        for (int i = 0; i < 600 && !opened; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            opened = c.open();
        }
        ASSERT_TRUE(opened);
        // A shell that has just come up may not take the first click yet: clicked again while
        // nothing at all is reported.
        auto m = notification::notification_channel().recv_for(std::chrono::seconds(5));
        for (int i = 0; i < 12 && !m; ++i) {
            ASSERT_TRUE(c.open());
            m = notification::notification_channel().recv_for(std::chrono::seconds(5));
        }
        ASSERT_TRUE(m) << "nothing reported as " << c.what << " opened";
        auto* none = std::get_if<notification::NoWindow>(&*m);
        ASSERT_TRUE(none) << "expected that no window is in front, got "
                          << (std::holds_alternative<notification::NewWindow>(*m)
                                  ? std::get<notification::NewWindow>(*m).window.title.value_or("(no title)")
                                  : "another message");
        ASSERT_TRUE(none->at.steady);
        EXPECT_GE(*none->at.steady, *before.steady);
        if (c.type_in) {
            ASSERT_TRUE(input.press_keys(typed));
        }
        expect_quiet();
        ASSERT_TRUE(input.press_keys({kEscape}));
        back_to_work();
    }

    // The shell's settings window (its desktop's "Configure Desktop and Wallpaper") is work.
    ASSERT_TRUE(plasma_script("desktops()[0].showConfigurationInterface();"));
    auto settings = next_window(std::chrono::seconds(60));
    ASSERT_TRUE(settings) << "the shell's settings window was not reported";
    EXPECT_EQ(settings->title.value_or("").rfind("Desktop Folder Settings", 0), 0u) << settings->title.value_or("");
    EXPECT_EQ(settings->bundle_identifier, "org.kde.plasmashell");
    ASSERT_TRUE(kwin().close(*settings->title));
    EXPECT_TRUE(plasma.running());
}

TEST_F(KWinCaptureTest, OnlyKWinReportsWindows) {
    auto outside = show("outside", {"outside"});
    ASSERT_TRUE(outside->ready());
    auto first = new_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "outside");
    ASSERT_TRUE(wait_until_watched("outside"));

    Sleeper app;
    EXPECT_FALSE(report_from(world().stranger, "Activated",
                             g_variant_new("(ssssss)", "{x}", "forged", "forged", "", app.pid().c_str(), "0")));
    expect_quiet();
    outside->set_title(0, "outside 2");  // still the observed window
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "outside 2");
    EXPECT_EQ(w->executable_name, "outside");
}

// Orrely's own window (a GTK window with Orrely's app id) comes to the front: KWin reports it, and
// the window before it stops being in front at that moment. Its title changes and its closing
// meanwhile bring nothing: no time goes to a window that is not in front, nor to a closed one.
TEST_F(KWinCaptureTest, OwnWindowEndsTheActiveSpanTheMomentItComesToTheFront) {
    auto outside = show("outside", {"outside"});
    ASSERT_TRUE(outside->ready());
    ASSERT_TRUE(new_window());
    const Stamp shown_at = now_stamp();
    auto own = show("net.zennary.Orrely", {"Orrely"});
    ASSERT_TRUE(own->ready());
    // Mapped, it takes the focus: until that is reported, a switch back could come before it.
    ASSERT_TRUE(testing::next_no_window(shown_at, std::chrono::seconds(15)));
    ASSERT_TRUE(kwin().activate("outside"));
    for (auto w = next_window(); w && w->title != "outside";) w = next_window();
    ASSERT_TRUE(wait_until_watched("outside"));
    while (notification::notification_channel().recv_for(std::chrono::milliseconds(1500))) {
    }

    const Stamp before = now_stamp();
    ASSERT_TRUE(kwin().activate("Orrely"));
    const Stamp in_front = now_stamp();
    outside->set_title(0, "outside 2");
    auto m = notification::notification_channel().recv_for(std::chrono::seconds(15));
    ASSERT_TRUE(m) << "nothing reported as our own window came to the front";
    auto* none = std::get_if<notification::NoWindow>(&*m);
    ASSERT_TRUE(none) << "expected that no window is in front";
    ASSERT_TRUE(none->at.steady);
    EXPECT_GE(*none->at.steady, *before.steady);
    EXPECT_LE(*none->at.steady, *in_front.steady + std::chrono::milliseconds(300));
    expect_quiet();

    outside.reset();
    expect_quiet();
    auto next = show("next", {"next doc"});
    ASSERT_TRUE(next->ready());
    auto w = new_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "next doc");
}

// Windows of one application with one title are told apart by their identity (KWin's window ids,
// mapped to numbers of ours), and a window keeps its identity when its title changes; whether the
// two come from one client or two.
TEST_F(KWinCaptureTest, EachWindowCarriesAnIdentityOfItsOwnThatATitleChangeKeeps) {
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
            clients.push_back(show("same", {names[0], names[1]}));
        } else {
            for (const auto& name : names) clients.push_back(show("same", {name}));
        }
        for (auto& client : clients) ASSERT_TRUE(client->ready());
        while (notification::notification_channel().recv_for(std::chrono::milliseconds(1500))) {
        }
        std::optional<std::string> identities[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(kwin().activate(names[i]));
            auto w = next_window();
            for (; w && w->title != names[i];) w = next_window();
            ASSERT_TRUE(w);
            ASSERT_TRUE(w->window_identity);
            identities[i] = w->window_identity;
            ASSERT_TRUE(wait_until_watched(names[i]));
            // Renamed while in front: both end up "Untitled", each under its own identity.
            auto& client = c.one_client ? *clients[0] : *clients[i];
            client.set_title(c.one_client ? i : 0, "Untitled");
            auto renamed = next_window();
            ASSERT_TRUE(renamed);
            // KWin makes the second caption unique ("Untitled <2>").
            EXPECT_EQ(renamed->title.value_or("").rfind("Untitled", 0), 0u) << renamed->title.value_or("");
            EXPECT_EQ(renamed->bundle_identifier, "same");
            EXPECT_EQ(renamed->window_identity, identities[i]);
        }
        EXPECT_NE(identities[0], identities[1]);
        EXPECT_TRUE(seen.insert(*identities[0]).second);
        EXPECT_TRUE(seen.insert(*identities[1]).second);
    }
}

// KWin offers the idle protocols to any client: the headless KWin has no input devices, so the
// idle time rises once the threshold has passed and keeps rising; input starts it again from 0.
TEST_F(KWinCaptureTest, IdleTimeComesFromKWinsIdleProtocol) {
    EXPECT_EQ(world().backend->idle_protocol(), "ext-idle-notify");
    auto source = platform::idle_time_source();
    ASSERT_TRUE(testing::expect_idle_rises(*source, KWinWorld::kIdleThreshold));
    // The pointer moves: "resumed" arrives; the idle time is told from it once, then starts again from 0.
    const auto input_before = std::chrono::steady_clock::now();
    ASSERT_TRUE(move_pointer());
    EXPECT_TRUE(testing::expect_idle_restarts(*source, KWinWorld::kIdleThreshold, input_before));
    // The idle watcher, while the user is away, waits for that "resumed".
    testing::expect_input_ends_waits(
        *source, [&] { return move_pointer(); }, [&] { return testing::wait_until_idle(*source); });
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A backend of its own on a KWin of its own (the tests' capture stays as it is).
struct OwnBackend {
    std::unique_ptr<testing::KWinSession> kwin = testing::KWinSession::start();
    GDBusConnection* bus = kwin ? connect_bus(kwin->bus_address()) : nullptr;
    ~OwnBackend() {
        if (bus) g_object_unref(bus);
    }
};

// The script is loaded into KWin from a file only we can read; at Quit it is unloaded and its
// file removed.
TEST(KWinScriptLifetime, LoadedAtStartUnloadedAndRemovedAtQuit) {
    if (!testing::KWinSession::installed()) GTEST_SKIP() << "kwin_wayland or dbus-daemon is not installed";
    OwnBackend own;
    ASSERT_TRUE(own.kwin && own.bus);
    const auto dir = own.kwin->runtime_dir() / "scripts";
    std::filesystem::create_directories(dir);
    auto backend = platform::wayland::KWinBackend::create(test_options(), own.bus, dir.string(),
                                                          own.kwin->wayland_socket().c_str());
    ASSERT_TRUE(backend);
    const auto path = dir / "orrely-window-report.js";
    EXPECT_TRUE(own.kwin->script_loaded(platform::wayland::KWinBackend::kScriptName));
    EXPECT_EQ(read_file(path),
              platform::wayland::KWinBackend::script_text(g_dbus_connection_get_unique_name(own.bus)));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    backend->backend().release();  // what "Quit" runs
    EXPECT_FALSE(own.kwin->script_loaded(platform::wayland::KWinBackend::kScriptName));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Where KWin offers no idle protocol (no Wayland connection here), the session's
// org.freedesktop.ScreenSaver is asked at every read: none, then one that starts later, then one
// that answers NotSupported as a full Plasma session's does.
TEST(KWinScreenSaverIdle, AskedOnlyWithoutAnIdleProtocolAndTakenUpWhenItAppears) {
    if (!testing::KWinSession::installed()) GTEST_SKIP() << "kwin_wayland or dbus-daemon is not installed";
    OwnBackend own;
    ASSERT_TRUE(own.kwin && own.bus);
    auto backend =
        platform::wayland::KWinBackend::create(test_options(), own.bus, own.kwin->runtime_dir().string(),
                                               (own.kwin->runtime_dir() / "no-such-display").c_str());
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->idle_protocol(), "");
    auto source = backend->backend().idle_time;
    EXPECT_EQ(source->idle_time_ns(), std::nullopt);  // KWin alone does not offer the service

    // The service, answering on a thread of its own.
    struct Service {
        std::atomic<bool> supported{true};
        std::atomic<bool> stopping{false};
        std::atomic<bool> owned{false};
    } service;
    std::thread thread([&] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = connect_bus(own.kwin->bus_address());
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetSessionIdleTime"><arg name="ms" type="u" direction="out"/></method>
  </interface>
</node>)",
                                                           nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                if (static_cast<Service*>(data)->supported.load())
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 4200u));
                else
                    g_dbus_method_invocation_return_dbus_error(
                        invocation, "org.freedesktop.DBus.Error.NotSupported", "Not supported");
            },
            nullptr,
            nullptr,
            {}};
        g_dbus_connection_register_object(bus, "/ScreenSaver", info->interfaces[0], &vtable, &service,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        service.owned.store(true);
        while (!service.stopping.load()) g_main_context_iteration(context, TRUE);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    for (int i = 0; i < 3000 && !service.owned.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(source->idle_time_ns(), std::optional<std::uint64_t>(4200ULL * 1'000'000ULL));
    // The service tells no input as it comes: the idle watcher reads it over and over instead.
    EXPECT_EQ(source->wait_for_input(4200ULL * 1'000'000ULL, std::chrono::milliseconds(300)),
              platform::IdleTimeSource::Wait::CannotWait);
    service.supported.store(false);
    EXPECT_EQ(source->idle_time_ns(), std::nullopt);

    service.stopping.store(true);
    // Wakes the service's loop with one more call.
    EXPECT_EQ(platform::wayland::KWinBackend::screen_saver_idle_ns(own.bus), std::nullopt);
    thread.join();
}

// The script itself, run by node against a stand-in of KWin's script API of both generations
// (the headless KWin here is 5.27; KWin 6 renamed the signals and properties the script uses).
TEST(KWinScript, ReportsActivationsCaptionsAndClosingWithEitherApi) {
    auto node = testing::find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    const auto dir =
        std::filesystem::temp_directory_path() / ("orrely-kwin-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "script.js") << platform::wayland::KWinBackend::script_text(":1.7");
    // The last argument: an XWayland window's X11 id, "0" for a Wayland window. The desktop, a
    // panel, krunner and a panel's popup go as null activations (the four after the first); the
    // shell's settings window goes as a window.
    const std::string expected =
        R"(["Activated","{one}","first","alpha","org.example.Alpha","41","0"])"
        "\n"
        R"(["Activated","{two}","second","beta","","42","4194307"])"
        "\n"
        R"(["CaptionChanged","{two}","second, renamed"])"
        "\n"
        R"(["Activated","{one}","first","alpha","org.example.Alpha","41","0"])"
        "\n"
        R"(["CaptionChanged","{one}","first, renamed"])"
        "\n"
        R"(["Activated","","","","","0","0"])"
        "\n"
        R"(["Activated","","","","","0","0"])"
        "\n"
        R"(["Activated","","","","","0","0"])"
        "\n"
        R"(["Activated","","","","","0","0"])"
        "\n"
        R"(["Activated","","","","","0","0"])"
        "\n"
        R"(["Activated","{settings}","Desktop Folder Settings — Plasma","org.kde.plasmashell","org.kde.plasmashell","43","0"])"
        "\n"
        R"(["Closed","{two}"])"
        "\n"
        R"(["Activated","{one}","first, renamed","alpha","org.example.Alpha","41","0"])"
        "\n"
        R"(["CaptionChanged","{one}","first, third name"])"
        "\n"
        R"(["Closed","{one}"])"
        "\n";
    for (const char* generation : {"5", "6"}) {
        const auto out = dir / (std::string("out-") + generation);
        const std::string command = *node + " " + ORRELY_SOURCE_DIR + "/tests/kwin/kwin_script_harness.js " +
                                    (dir / "script.js").string() + " " + generation + " > " + out.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << generation;
        EXPECT_EQ(read_file(out), expected) << "KWin " << generation;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orrely::kwin_testing
