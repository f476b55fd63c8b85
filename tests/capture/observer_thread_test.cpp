#include "capture_fixture.hpp"

namespace orrely::capture::testing {
namespace {

TEST_F(CaptureTest, EachTitleChangeOfTheObservedWindowYieldsOneSnapshot) {
    int pid = fresh_pid();
    int window = bring_up(pid, "org.gnome.TextEditor", "Text Editor", "a");
    // The title is read when the snapshot is taken, so a burst yields one snapshot per change,
    // each with the title current at its read.
    for (const char* title : {"b", "c", "d"}) world().set_title(window, title);
    std::optional<std::string> last;
    for (int i = 0; i < 3; ++i) {
        auto w = next_window();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->executable_name, "Text Editor");
        last = w->title;
    }
    EXPECT_EQ(last, "d");
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));

    world().set_title(window, "e");
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "e");
}

TEST_F(CaptureTest, TitleChangesOfOtherWindowsAreNotReported) {
    int pid = fresh_pid();
    int observed = bring_up(pid, "org.gnome.TextEditor", "Text Editor", "observed");
    int other = world().add_window(pid, "other");
    int stranger_pid = fresh_pid();
    world().add_app(stranger_pid, "org.example.Other", "Other");
    int stranger = world().add_window(stranger_pid, "stranger");

    world().set_title(other, "other 2");
    world().set_title(stranger, "stranger 2");
    world().set_title(observed, "observed 2");
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "observed 2");
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
}

TEST_F(CaptureTest, FocusMovingInsideTheAppMovesTheTitleObserver) {
    int pid = fresh_pid();
    int first = bring_up(pid, "org.gnome.TextEditor", "Text Editor", "first");
    int second = world().add_window(pid, "second");

    world().focus_window(second);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "second");
    EXPECT_EQ(w->bundle_identifier, "org.gnome.TextEditor");
    ASSERT_TRUE(world().wait_for_observer(pid, second, "AXTitleChanged"));

    world().set_title(first, "first 2");
    world().set_title(second, "second 2");
    auto next = next_window();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "second 2");
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
}

TEST_F(CaptureTest, PairsQueuedDuringOneTurnAreAllHandledInOrder) {
    int first_pid = fresh_pid();
    int first = bring_up(first_pid, "org.example.First", "First", "first");

    // Keep the observer thread inside a callback while three apps come to the front.
    world().hold_title_reads(first);
    world().set_title(first, "first 2");
    ASSERT_TRUE(world().wait_for_held_read());
    const auto log_before = world().observer_log();

    std::vector<std::pair<int, int>> apps;
    for (const char* name : {"A", "B", "C"}) {
        int pid = fresh_pid();
        world().add_app(pid, std::string("org.example.") + name, name);
        apps.emplace_back(pid, world().add_window(pid, std::string(name) + " window"));
        world().activate(pid);
        auto w = next_window();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->title, std::string(name) + " window");
    }
    EXPECT_EQ(world().observer_log(), log_before);  // nothing handled while the turn is busy

    // The held snapshot is of a window that is no longer the active one by the time it could be
    // sent: it is dropped rather than sent after C's, where it would end C's span under the first
    // application's title.
    world().release_title_reads();

    auto [last_pid, last_window] = apps.back();
    ASSERT_TRUE(world().wait_for_observer(last_pid, last_window, "AXTitleChanged"));
    auto log = world().observer_log();
    std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(log_before.size()), log.end());
    std::vector<std::string> expected;
    for (auto [pid, window] : apps) {
        expected.push_back("AXFocusedWindowChanged app " + std::to_string(pid));
        expected.push_back("AXTitleChanged window " + std::to_string(window));
    }
    EXPECT_EQ(added, expected);

    // The last pair wins.
    world().set_title(apps[0].second, "A 2");
    world().set_title(first, "first 3");
    world().set_title(last_window, "C 2");
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "C 2");
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace orrely::capture::testing
