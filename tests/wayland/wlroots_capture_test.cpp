#include "support/idle_checks.hpp"
#include "wayland_fixture.hpp"

#include <set>

namespace orrely::wayland_testing {
namespace {

using testing::WaylandClient;

TEST_F(WaylandCaptureTest, EachApplicationIsReportedWithItsDesktopFileNameAndIdentifier) {
    const testing::ExpectedWindow cases[] = {
        {"org.example.Alpha", "alpha doc", "Alpha Editor", "org.example.Alpha"},  // the desktop file's id
        {"Gamma", "gamma doc", "Gamma Viewer", "gamma"},                          // its id in lower case
        {"delta-notes", "delta doc", "Delta Notes", "org.example.Delta"},         // its StartupWMClass
        {"beta", "beta doc", "beta", "beta"},                                     // no desktop file
    };
    std::vector<std::unique_ptr<WaylandClient>> clients;
    for (const auto& c : cases) {
        // A new window takes the focus when it is mapped.
        clients.push_back(
            std::make_unique<WaylandClient>(sway(), c.app_id, std::vector<std::string>{c.title}));
        ASSERT_TRUE(clients.back()->ready()) << c.app_id;
        testing::expect_first_snapshot(new_window(), c);
        expect_quiet();
    }
    ASSERT_TRUE(focus("alpha doc"));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha doc");
    EXPECT_EQ(back->executable_name, "Alpha Editor");
    expect_quiet();
}

TEST_F(WaylandCaptureTest, TitleChangeOfTheActiveWindowSendsOneSnapshot) {
    WaylandClient app(sway(), "writer", {"draft"});
    ASSERT_TRUE(app.ready());
    auto first = new_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "draft");
    ASSERT_TRUE(wait_until_watched("draft"));

    app.set_title(0, "draft (edited)");
    auto changed = next_window();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "draft (edited)");
    EXPECT_EQ(changed->executable_name, "writer");
    app.set_title(0, "draft (edited)");  // the same text again is no change
    expect_quiet();
}

TEST_F(WaylandCaptureTest, AnotherWindowOfTheSameApplicationIsAFocusChange) {
    WaylandClient app(sway(), "multi", {"one", "two"});
    ASSERT_TRUE(app.ready());
    // The windows are mapped one after the other and each takes the focus.
    for (int i = 0; i < 2; ++i) {
        auto w = next_window(std::chrono::seconds(2));
        if (!w) break;
        EXPECT_EQ(w->executable_name, "multi");
    }
    ASSERT_TRUE(focus("one"));
    for (auto w = next_window(); w && w->title != "one";) w = next_window();
    ASSERT_TRUE(wait_until_watched("one"));
    drain();

    ASSERT_TRUE(focus("two"));
    auto focused = next_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "two");
    EXPECT_EQ(focused->executable_name, "multi");
    EXPECT_EQ(focused->bundle_identifier, "multi");
    ASSERT_TRUE(wait_until_watched("two"));

    app.set_title(0, "one renamed");  // no longer observed
    app.set_title(1, "two renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "two renamed");
    expect_quiet();
}

// Orrely's own window (a GTK window with Orrely's app id) comes to the front: the window before it
// stops being in front at that moment, its title changes meanwhile are not reported, its closing
// reports nothing more, and the next window is reported.
TEST_F(WaylandCaptureTest, OwnWindowEndsTheActiveSpanTheMomentItComesToTheFront) {
    auto outside = std::make_unique<WaylandClient>(sway(), "outside", std::vector<std::string>{"outside"});
    ASSERT_TRUE(outside->ready());
    ASSERT_TRUE(new_window());
    const Stamp shown_at = now_stamp();
    WaylandClient own(sway(), "net.zennary.Orrely", {"Orrely"});
    ASSERT_TRUE(own.ready());
    // Mapped, it takes the focus: until that is reported, a switch back could come before it.
    ASSERT_TRUE(testing::next_no_window(shown_at, std::chrono::seconds(5)));
    ASSERT_TRUE(focus("outside"));
    for (auto w = next_window(); w && w->title != "outside";) w = next_window();
    ASSERT_TRUE(wait_until_watched("outside"));
    while (notification::notification_channel().recv_for(std::chrono::milliseconds(1500))) {
    }

    const Stamp before = now_stamp();
    ASSERT_TRUE(focus("Orrely"));
    const Stamp in_front = now_stamp();
    outside->set_title(0, "outside 2");
    auto m = notification::notification_channel().recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(m) << "nothing reported as our own window came to the front";
    auto* none = std::get_if<notification::NoWindow>(&*m);
    ASSERT_TRUE(none) << "expected that no window is in front";
    ASSERT_TRUE(none->at.steady);
    EXPECT_GE(*none->at.steady, *before.steady);
    EXPECT_LE(*none->at.steady, *in_front.steady + std::chrono::milliseconds(200));
    expect_quiet();

    outside.reset();
    expect_quiet();
    WaylandClient next(sway(), "next", {"next"});
    ASSERT_TRUE(next.ready());
    auto w = new_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "next");
}

// Windows of one application with one title are told apart by their identity, and a window keeps
// its identity when its title changes; whether the two come from one client or two.
TEST_F(WaylandCaptureTest, EachWindowCarriesAnIdentityOfItsOwnThatATitleChangeKeeps) {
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
        std::vector<std::unique_ptr<WaylandClient>> clients;
        if (c.one_client) {
            clients.push_back(std::make_unique<WaylandClient>(sway(), "same",
                                                              std::vector<std::string>{names[0], names[1]}));
        } else {
            for (const auto& name : names)
                clients.push_back(
                    std::make_unique<WaylandClient>(sway(), "same", std::vector<std::string>{name}));
        }
        for (auto& client : clients) ASSERT_TRUE(client->ready());
        while (notification::notification_channel().recv_for(std::chrono::milliseconds(1000))) {
        }
        std::optional<std::string> identities[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(focus(names[i]));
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
            EXPECT_EQ(renamed->title, "Untitled");
            EXPECT_EQ(renamed->bundle_identifier, "same");
            EXPECT_EQ(renamed->window_identity, identities[i]);
        }
        EXPECT_NE(identities[0], identities[1]);
        EXPECT_TRUE(seen.insert(*identities[0]).second);
        EXPECT_TRUE(seen.insert(*identities[1]).second);
    }
}

TEST_F(WaylandCaptureTest, IdleTimeRisesAfterTheThresholdAndResetsOnInput) {
    ASSERT_FALSE(world().backend->idle_protocol().empty());
    auto source = platform::idle_time_source();
    // The headless compositor has no input devices: nothing resets its timer.
    auto later = testing::expect_idle_rises(*source, WaylandWorld::kIdleThreshold);
    ASSERT_TRUE(later);

    // A key press: "resumed" arrives; the idle time is told from it once, then starts again from 0.
    if (!testing::find_program("wtype")) GTEST_SKIP() << "wtype is not installed";
    const auto input_before = std::chrono::steady_clock::now();
    ASSERT_TRUE(sway().press_key("Shift_L"));
    auto again = testing::expect_idle_restarts(*source, WaylandWorld::kIdleThreshold, input_before);
    ASSERT_TRUE(again);
    EXPECT_LT(*again, *later);
    // The idle watcher, while the user is away, waits for that "resumed".
    testing::expect_input_ends_waits(
        *source, [&] { return sway().press_key("Shift_L"); }, [&] { return testing::wait_until_idle(*source); });
}

}  // namespace
}  // namespace orrely::wayland_testing

namespace orrely::wayland_testing {
namespace {

// No toplevel in the activated state (the last window closed) is no window once it has lasted a
// second; switching between two windows never reports it.
TEST_F(WaylandCaptureTest, NoActivatedToplevelIsNoWindowWhenItLasts) {
    auto alpha =
        std::make_unique<testing::WaylandClient>(sway(), "alpha", std::vector<std::string>{"alpha doc"});
    ASSERT_TRUE(alpha->ready());
    ASSERT_TRUE(new_window());
    auto beta =
        std::make_unique<testing::WaylandClient>(sway(), "beta", std::vector<std::string>{"beta doc"});
    ASSERT_TRUE(beta->ready());
    ASSERT_TRUE(new_window());
    for (const char* title : {"alpha doc", "beta doc", "alpha doc"}) {
        ASSERT_TRUE(focus(title));
        auto m = notification::notification_channel().recv_for(std::chrono::seconds(5));
        ASSERT_TRUE(m && std::holds_alternative<notification::NewWindow>(*m)) << title;
    }
    // Longer than a "none" is held before it counts: nothing but the switches came.
    EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(2500)));

    const Stamp before_close = now_stamp();
    beta.reset();
    alpha.reset();
    EXPECT_TRUE(testing::next_no_window(before_close, std::chrono::seconds(5)))
        << "no report that no window is active";
    expect_quiet();
}

}  // namespace
}  // namespace orrely::wayland_testing
