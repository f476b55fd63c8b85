#include "platforms/macos/window_change_handler.hpp"
#include "platforms/macos/send_window.hpp"

#include "capture_fixture.hpp"
#include "common/panic.hpp"

namespace orrely::capture::testing {
namespace {

using platform::kTitleChangedNotification;

TEST_F(CaptureTest, ActivationSendsOneSnapshotWithTheAppsIdentity) {
    int pid = fresh_pid();
    world().add_app(pid, "org.gnome.TextEditor", "Text Editor");
    world().add_window(pid, "notes.txt");
    world().activate(pid);

    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "notes.txt");
    EXPECT_EQ(w->executable_name, "Text Editor");
    EXPECT_EQ(w->bundle_identifier, "org.gnome.TextEditor");
    EXPECT_EQ(w->url, std::nullopt);
    EXPECT_EQ(w->date_from, w->date_to);
    EXPECT_EQ(w->seconds, 0);
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
}

// Orrely's own window in front: the window before it is no longer in front from that moment (its
// span ends there, its time is nobody's), and its title changes meanwhile are not reported.
TEST_F(CaptureTest, OwnWindowEndsThePreviousWindowsSpanAtTheMomentItCameToTheFront) {
    int pid = fresh_pid();
    int editor = bring_up(pid, "org.gnome.TextEditor", "Text Editor", "notes.txt");

    int own = fresh_pid();
    world().add_app(own, "net.zennary.Orrely", "Orrely");
    world().add_window(own, "Orrely");
    const Stamp before = now_stamp();
    world().activate(own);
    const Stamp after = now_stamp();
    world().set_title(editor, "notes.txt *");
    // Our own window again (a second window of ours, or the same one brought up again): no second
    // report, which would move the moment.
    world().activate(own);
    auto m = next_message();
    ASSERT_TRUE(m);
    auto* none = std::get_if<notification::NoWindow>(&*m);
    ASSERT_TRUE(none) << "expected a report that no window is in front";
    ASSERT_TRUE(none->at.steady);
    EXPECT_GE(*none->at.steady, *before.steady);
    EXPECT_LE(*none->at.steady, *after.steady);
    EXPECT_FALSE(next_message(std::chrono::milliseconds(200)));

    world().activate(pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "notes.txt *");
    EXPECT_EQ(w->executable_name, "Text Editor");
    EXPECT_EQ(w->bundle_identifier, "org.gnome.TextEditor");
}

// A switch that passes through our own window for less than the "none" hold changes nothing.
TEST_F(CaptureTest, AFlickThroughTheOwnWindowIsNoNoWindow) {
    int pid = fresh_pid();
    bring_up(pid, "org.gnome.TextEditor", "Text Editor", "notes.txt");
    int own = fresh_pid();
    world().add_app(own, "net.zennary.Orrely", "Orrely");
    world().add_window(own, "Orrely");
    world().activate(own);
    world().activate(pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "notes.txt");
    EXPECT_FALSE(next_message(kNoWindowHold + std::chrono::milliseconds(300)));
}

TEST_F(CaptureTest, OwnIdentifierInAnotherCaseIsAnOrdinaryApp) {
    int pid = fresh_pid();
    world().add_app(pid, "NET.zennary.orrely", "Look-alike");
    world().add_window(pid, "main");
    world().activate(pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bundle_identifier, "NET.zennary.orrely");
}

TEST_F(CaptureTest, AppWithoutBundleIdentifierKeepsItsNameAndHasNoUrl) {
    bring_up(fresh_pid(), "com.google.Chrome", "Chrome", "search");
    world().set_browser("com.google.Chrome", "https://example.org/");

    int pid = fresh_pid();
    world().add_app(pid, std::nullopt, "xterm");
    world().add_window(pid, "shell");
    world().activate(pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bundle_identifier, std::nullopt);
    EXPECT_EQ(w->executable_name, "xterm");
    EXPECT_EQ(w->title, "shell");
    EXPECT_EQ(w->url, std::nullopt);
}

TEST_F(CaptureTest, AppWithoutFocusedWindowRecordsIdentityButSendsNothing) {
    int first = fresh_pid();
    int editor = bring_up(first, "org.gnome.TextEditor", "Text Editor", "notes.txt");

    int second = fresh_pid();
    world().add_app(second, "org.gnome.Calculator", "Calculator");
    world().activate(second);
    EXPECT_FALSE(next_message(std::chrono::milliseconds(0)));

    // The observers stayed on the editor's window; its next title comes under the new identity.
    world().set_title(editor, "todo.txt");
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "todo.txt");
    EXPECT_EQ(w->executable_name, "Calculator");
    EXPECT_EQ(w->bundle_identifier, "org.gnome.Calculator");
}

TEST_F(CaptureTest, AppWhosePidCannotBeReadLeavesTheObserversInPlace) {
    int first = fresh_pid();
    int editor = bring_up(first, "org.gnome.TextEditor", "Text Editor", "notes.txt");

    int second = fresh_pid();
    world().add_app(second, "org.example.Locked", "Locked");
    int locked = world().add_window(second, "locked");
    world().set_pid_unreadable(second);
    world().activate(second);
    auto snapshot = next_window();
    ASSERT_TRUE(snapshot);  // the handler's own snapshot does not depend on the observers
    EXPECT_EQ(snapshot->title, "locked");

    // The editor's window stays observed, but it is no longer the active window: its retitle is
    // not reported (it would be stored under the locked application). The locked window is not
    // observed at all.
    world().set_title(locked, "locked 2");
    world().set_title(editor, "notes 2");
    EXPECT_TRUE(world().wait_for_observer(first, editor, kTitleChangedNotification));
    EXPECT_FALSE(next_message(std::chrono::milliseconds(100)));
}

// Each is stamped when it is heard, on both clocks, so the tracker dates it right however late it
// gets to it.
TEST_F(CaptureTest, SleepThenWakeSendsExactlyTheTwoMessages) {
    const Stamp before_sleep = now_stamp();
    world().sleep();
    const Stamp after_sleep = now_stamp();
    world().wake();
    const Stamp after_wake = now_stamp();
    auto first = next_message();
    auto second = next_message();
    ASSERT_TRUE(first && second);
    const auto* sleep = std::get_if<notification::SystemSleep>(&*first);
    const auto* wake = std::get_if<notification::SystemWake>(&*second);
    ASSERT_TRUE(sleep && wake);
    ASSERT_TRUE(sleep->at.steady && wake->at.steady);
    EXPECT_GE(elapsed_between(before_sleep, sleep->at).count(), 0);
    EXPECT_GE(elapsed_between(sleep->at, after_sleep).count(), 0);
    EXPECT_GE(elapsed_between(after_sleep, wake->at).count(), 0);
    EXPECT_GE(elapsed_between(wake->at, after_wake).count(), 0);
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
}

TEST_F(CaptureTest, NoAppInFrontSendsNothing) {
    world().activate(fresh_pid());  // a process the world does not know: no window
    EXPECT_FALSE(next_message(std::chrono::milliseconds(100)));
}

TEST_F(CaptureTest, ASecondHandlerPanicsAndLeavesNoSubscription) {
    EXPECT_FALSE(catch_panic([] {
        WindowChangeHandler second;
        second.init();
    }));
    world().sleep();
    ASSERT_TRUE(next_message());
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));  // one handler heard it, not two
}

}  // namespace
}  // namespace orrely::capture::testing
