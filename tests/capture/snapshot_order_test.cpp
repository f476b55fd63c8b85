#include <atomic>
#include <thread>

#include "capture_fixture.hpp"
#include "common/panic.hpp"

namespace orrely::capture::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CaptureTest, ASnapshotWaitingForItsAddressHoldsBackLaterOnesUntilItIsOutdated) {
    world().set_browser("firefox-esr", "https://mail.example/inbox");
    int browser_pid = fresh_pid();
    world().add_app(browser_pid, "firefox-esr", "Firefox ESR");
    int page = world().add_window(browser_pid, "Inbox");

    // The browser's address answers slowly while it is in front: its snapshot waits, and nothing
    // taken after it may reach the tracker first.
    world().hold_browser_reads();
    world().activate(browser_pid);
    ASSERT_TRUE(world().wait_for_held_browser_read());
    ASSERT_TRUE(world().wait_for_observer(browser_pid, page, "AXTitleChanged"));
    world().set_title(page, "Inbox (1)");

    EXPECT_FALSE(next_message(100ms));

    // Another application comes to the front before the address arrives: the browser's
    // snapshots are outdated and dropped at once, and the editor's goes without waiting for the
    // browser.
    int editor_pid = fresh_pid();
    world().add_app(editor_pid, "org.gnome.TextEditor", "Text Editor");
    world().add_window(editor_pid, "notes.txt");
    world().activate(editor_pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "notes.txt");
    EXPECT_EQ(w->executable_name, "Text Editor");
    world().release_browser_reads();
    EXPECT_FALSE(next_message(100ms));
}

TEST_F(CaptureTest, ABrowserInFrontGetsItsAddressOnEverySnapshotInOrder) {
    world().set_browser("firefox-esr", "https://chat.example/");
    int pid = fresh_pid();
    world().add_app(pid, "firefox-esr", "Firefox ESR");
    int page = world().add_window(pid, "Chat");
    world().hold_browser_reads();
    world().activate(pid);
    ASSERT_TRUE(world().wait_for_held_browser_read());
    ASSERT_TRUE(world().wait_for_observer(pid, page, "AXTitleChanged"));
    world().set_title(page, "Chat (1)");
    world().release_browser_reads();

    for (const char* title : {"Chat", "Chat (1)"}) {
        auto w = next_window();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->title, title);
        EXPECT_EQ(w->url, "https://chat.example/");
    }
    EXPECT_FALSE(next_message(50ms));
}

TEST_F(CaptureTest, AStreamOfCallbacksDoesNotHoldBackAnActivation) {
    int first_pid = fresh_pid();
    int busy = bring_up(first_pid, "org.example.Busy", "Busy", "busy 0");

    // Title changes arrive faster than they are handled, so the observer's source never runs
    // dry: the run-loop turn must still end on time for the activation's pair to be handled.
    world().set_callback_delay(1ms);
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        for (int i = 1; !stop.load(); ++i) {
            world().set_title(busy, "busy " + std::to_string(i));
            std::this_thread::sleep_for(200us);
        }
    });
    std::this_thread::sleep_for(50ms);

    int next_pid = fresh_pid();
    world().add_app(next_pid, "org.example.Next", "Next");
    int next = world().add_window(next_pid, "next");
    world().activate(next_pid);
    const bool observed = world().wait_for_observer(next_pid, next, "AXTitleChanged", 5s);
    const bool storm_went_on = !stop.load();
    stop.store(true);
    storm.join();
    EXPECT_TRUE(observed);
    EXPECT_TRUE(storm_went_on);
    world().set_callback_delay(0us);

    // Nothing taken of the busy window after the switch follows the new window's snapshot. The
    // workspace handler records the next application's names a moment before it takes that
    // snapshot; a change of the busy window taken in that moment carries them (as a change does
    // when the next application has no window at all), in a span the next snapshot ends at once.
    bool after_switch = false;
    bool under_next = false;
    while (auto w = next_window(500ms)) {
        if (w->title == "next") {
            after_switch = true;
            continue;
        }
        EXPECT_FALSE(after_switch) << "after the switch: " << w->title.value_or("(none)");
        if (w->executable_name == "Next") {
            under_next = true;  // recorded: the names stay the next application's from here on
        } else {
            EXPECT_FALSE(under_next) << "the busy application's names again: " << w->title.value_or("(none)");
            EXPECT_EQ(w->executable_name, "Busy") << w->title.value_or("(none)");
        }
    }
    EXPECT_TRUE(after_switch);
}

// The observer thread ends (a fault inside one of its callbacks); the next activation must not
// send into the void: it panics, and the panic hook records it.
TEST_F(CaptureTest, SendingToAnEndedObserverThreadPanics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int pid = fresh_pid();
            int window = bring_up(pid, "org.example.Faulty", "Faulty", "faulty");
            world().hold_title_reads(window);
            world().panic_on_title_reads(window);
            world().set_title(window, "faulty 2");
            if (!world().wait_for_held_read()) std::_Exit(2);
            world().release_title_reads();  // the observer thread's read goes on and panics
            for (int i = 0; i < 500; ++i) {
                int other = fresh_pid();
                world().add_app(other, "org.example.Other", "Other");
                world().add_window(other, "other");
                if (!catch_panic([&] { world().activate(other); })) std::_Exit(7);
                std::this_thread::sleep_for(10ms);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(7), "accessibility observer thread has ended");
}

}  // namespace
}  // namespace orrely::capture::testing
