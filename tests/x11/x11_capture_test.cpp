#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "support/idle_checks.hpp"
#include "x11_fixture.hpp"

// After the test framework, whose "None" X11's macro would replace.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace orrely::x11_testing {
namespace {

using testing::HelperProcess;
using testing::HelperWindowSpec;
using testing::XControl;

// Runs `f` on the thread that turns the default main context and gives its result.
template <typename F>
auto on_main_thread(F f) {
    using R = decltype(f());
    struct Call {
        F* f;
        std::promise<R> result;
    } call{&f, {}};
    auto done = call.result.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->result.set_value((*c->f)());
            return G_SOURCE_REMOVE;
        },
        &call);
    return done.get();
}

// A GTK window of this process, made and shown on the thread that turns the main context (GTK's
// events come through it): Orrely's own window as the capture tells it, by its process.
class OwnGtkWindow {
  public:
    explicit OwnGtkWindow(const std::string& title) {
        xid_ = on_main_thread([&]() -> Window {
            static const bool ready = gtk_init_check(nullptr, nullptr);
            if (!ready) return None;
            widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(widget_), title.c_str());
            gtk_window_set_default_size(GTK_WINDOW(widget_), 300, 200);
            gtk_widget_show(widget_);
            return gdk_x11_window_get_xid(gtk_widget_get_window(widget_));
        });
    }
    ~OwnGtkWindow() {
        on_main_thread([&] {
            if (widget_) gtk_widget_destroy(widget_);
            return 0;
        });
    }
    OwnGtkWindow(const OwnGtkWindow&) = delete;
    OwnGtkWindow& operator=(const OwnGtkWindow&) = delete;
    Window xid() const { return xid_; }

  private:
    GtkWidget* widget_ = nullptr;
    Window xid_ = None;
};

// Nothing more arrives (a short quiet period; the capture sends everything within milliseconds).
void expect_quiet() {
    EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(400)));
}

// Starts a process with windows and lets the window manager finish with them: it may activate
// each new window in turn, or (while it is still starting) none.
void settle(XControl& control, const HelperProcess& helper) {
    control.wait_active(helper.windows().back(), 200);
    control.bring_to_front(helper.windows().back());
}

TEST_F(X11CaptureTest, SwitchingBetweenProcessesSendsOneSnapshotEach) {
    XControl control(display());
    HelperProcess alpha(display(), {{"alpha doc", "alpha", "Alpha", true}});
    settle(control, alpha);
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "alpha doc");
    EXPECT_EQ(first->executable_name, "Alpha Editor");
    EXPECT_EQ(first->bundle_identifier, "org.example.Alpha");
    EXPECT_EQ(first->url, std::nullopt);
    EXPECT_EQ(first->seconds, 0);

    // No _NET_WM_PID: the process is still told apart through the X-Resource extension.
    HelperProcess beta(display(), {{"beta doc", "beta", "Beta", false}});
    settle(control, beta);
    auto second = next_window();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "beta doc");
    EXPECT_EQ(second->executable_name, "Beta");
    EXPECT_EQ(second->bundle_identifier, "wmclass:Beta");

    control.activate(alpha.windows()[0]);
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha doc");
    EXPECT_EQ(back->bundle_identifier, "org.example.Alpha");
    expect_quiet();
}

TEST_F(X11CaptureTest, TitleChangeOfTheActiveWindowSendsOneSnapshot) {
    XControl control(display());
    HelperProcess app(display(), {{"draft", "writer", "Writer", true}});
    settle(control, app);
    ASSERT_TRUE(window_titled("draft"));
    Window w = app.windows()[0];
    ASSERT_TRUE(wait_until_watched(w, app.pid()));

    control.set_title(w, "draft (edited)");
    auto changed = next_window();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "draft (edited)");
    EXPECT_EQ(changed->executable_name, "Writer");
    control.set_title(w, "draft (edited)");  // the same text again is no change
    control.set_wm_name(w, "old style");     // WM_NAME once _NET_WM_NAME is gone
    auto old_style = next_window();
    ASSERT_TRUE(old_style);
    EXPECT_EQ(old_style->title, "old style");
    expect_quiet();
}

TEST_F(X11CaptureTest, AnotherWindowOfTheSameProcessIsAFocusChange) {
    XControl control(display());
    HelperProcess app(display(), {{"one", "multi", "Multi", true}, {"two", "multi", "Multi", true}});
    Window one = app.windows()[0], two = app.windows()[1];
    settle(control, app);
    // A switch inside the application is seen through the observers, which the observer thread
    // installs for the application once it is activated: switch only after that (which of the
    // two windows it watches first depends on how fast the window manager activated them).
    bool observed = false;
    for (int i = 0; i < 500 && !observed; ++i) {
        observed = world().backend->watches_title(one, static_cast<int>(app.pid())) ||
                   world().backend->watches_title(two, static_cast<int>(app.pid()));
        if (!observed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(observed);
    // The snapshots of the windows' first activations are gone before "one" is brought back.
    drain_until_quiet();
    ASSERT_TRUE(control.bring_to_front(one));
    ASSERT_TRUE(window_titled("one"));
    ASSERT_TRUE(wait_until_watched(one, app.pid()));
    drain();

    control.activate(two);
    ASSERT_TRUE(control.wait_active(two));
    auto focused = next_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "two");
    EXPECT_EQ(focused->executable_name, "Multi");
    ASSERT_TRUE(wait_until_watched(two, app.pid()));

    control.set_title(one, "one renamed");  // no longer observed
    control.set_title(two, "two renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "two renamed");
    expect_quiet();
}

TEST_F(X11CaptureTest, WindowsOfOneProcessWithDifferentClassesAreDifferentApplications) {
    XControl control(display());
    // One process showing two applications, as an office suite does.
    HelperProcess suite(display(), {{"letter.odt", "libreoffice", "libreoffice-writer", true},
                                    {"sums.ods", "libreoffice", "libreoffice-calc", true}});
    const Window writer = suite.windows()[0], calc = suite.windows()[1];
    settle(control, suite);
    ASSERT_TRUE(control.bring_to_front(writer));
    ASSERT_TRUE(wait_until_watched(writer, suite.pid()));
    // The window manager activated both windows in turn as they appeared: their snapshots go first.
    while (next_message(std::chrono::milliseconds(300))) {
    }
    control.activate(calc);
    ASSERT_TRUE(window_titled("sums.ods"));
    control.activate(writer);
    auto w = window_titled("letter.odt");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bundle_identifier, "wmclass:libreoffice-writer");
    EXPECT_EQ(w->executable_name, "libreoffice-writer");

    std::string calc_title = "sums.ods";
    for (int round = 0; round < 2; ++round) {
        control.activate(calc);
        auto c = window_titled(calc_title);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->bundle_identifier, "wmclass:libreoffice-calc");
        EXPECT_EQ(c->executable_name, "libreoffice-calc");
        ASSERT_TRUE(wait_until_watched(calc, suite.pid()));
        calc_title = "sums.ods " + std::to_string(round);
        control.set_title(calc, calc_title);
        auto renamed = next_window();
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->title, calc_title);
        EXPECT_EQ(renamed->bundle_identifier, "wmclass:libreoffice-calc");

        control.activate(writer);
        auto back = window_titled("letter.odt");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bundle_identifier, "wmclass:libreoffice-writer");
    }
}

TEST_F(X11CaptureTest, ChangesRightAfterASwitchBelongToTheNewWindow) {
    XControl control(display());
    HelperProcess left(display(), {{"left", "left", "Left", true}});
    settle(control, left);
    ASSERT_TRUE(window_titled("left"));
    ASSERT_TRUE(wait_until_watched(left.windows()[0], left.pid()));
    HelperProcess right(display(), {{"right", "right", "Right", true}});
    const Window r = right.windows()[0], l = left.windows()[0];
    // Both renames come at once with the switch, before the capture has moved to the new window:
    // the new window's is reported, the old window's (it is no longer active) is not.
    ASSERT_TRUE(control.wait_active(r));
    control.set_title(r, "right renamed");
    control.set_title(l, "left renamed");
    std::optional<tracker::Window> last;
    while (auto w = next_window(std::chrono::milliseconds(1000))) {
        EXPECT_NE(w->title, "left renamed");
        if (w->title == "right" || w->title == "right renamed") {
            EXPECT_EQ(w->executable_name, "Right");
        }
        last = w;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->title, "right renamed");
    EXPECT_EQ(last->executable_name, "Right");
}

// Orrely's own window (a GTK window of this process, as the application's is) comes to the front:
// the window before it stops being in front at that moment, its title changes meanwhile are not
// reported, and nothing is until another window comes.
TEST_F(X11CaptureTest, OwnWindowEndsTheActiveSpanTheMomentItComesToTheFront) {
    XControl control(display());
    HelperProcess app(display(), {{"outside", "outside", "Outside", true}});
    settle(control, app);
    ASSERT_TRUE(window_titled("outside"));
    const Window outside = app.windows()[0];
    ASSERT_TRUE(wait_until_watched(outside, app.pid()));
    drain_until_quiet();

    const Stamp before = now_stamp();
    OwnGtkWindow own("Orrely");
    ASSERT_NE(own.xid(), None) << "GTK cannot open the display";
    ASSERT_TRUE(control.bring_to_front(own.xid()));
    const Stamp in_front = now_stamp();
    control.set_title(outside, "outside 2");
    auto m = next_message();
    ASSERT_TRUE(m) << "nothing reported as our own window came to the front";
    auto* none = std::get_if<notification::NoWindow>(&*m);
    ASSERT_TRUE(none) << "expected that no window is in front";
    ASSERT_TRUE(none->at.steady);
    EXPECT_GE(*none->at.steady, *before.steady);
    // The moment it came to the front, not when the "none" hold ended.
    EXPECT_LE(*none->at.steady, *in_front.steady + std::chrono::milliseconds(200));
    expect_quiet();

    // The outside window closes behind ours: nothing more (no window was in front already).
    // Another one comes to the front: it is reported.
    app.stop();
    expect_quiet();
    ASSERT_EQ(control.active_window(), own.xid());
    HelperProcess next(display(), {{"next", "next", "Next", true}});
    settle(control, next);
    auto w = window_titled("next");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->executable_name, "Next");
}

// Openbox writes None for a few milliseconds between two windows: that changes nothing. When the
// last window closes, None stays: the tracker hears once that no window is active, stamped when the
// None began (before the capture had to wait to tell it from a switch).
TEST_F(X11CaptureTest, NoActiveWindowIsReportedWhenItLastsAndNotDuringSwitches) {
    XControl control(display());
    HelperProcess alpha(display(), {{"alpha doc", "alpha", "Alpha", true}});
    settle(control, alpha);
    ASSERT_TRUE(window_titled("alpha doc"));
    auto beta = std::make_unique<HelperProcess>(
        display(), std::vector<HelperWindowSpec>{{"beta doc", "beta", "Beta", true}});
    settle(control, *beta);
    ASSERT_TRUE(window_titled("beta doc"));
    drain_until_quiet();

    for (int i = 0; i < 3; ++i) {
        control.activate(alpha.windows()[0]);
        auto a = next_message();
        ASSERT_TRUE(a && std::holds_alternative<notification::NewWindow>(*a));
        control.activate(beta->windows()[0]);
        auto b = next_message();
        ASSERT_TRUE(b && std::holds_alternative<notification::NewWindow>(*b));
    }
    // Longer than a "none" is held before it counts: nothing but the switches came.
    EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(2500)));

    // Both windows close (the window manager may activate alpha's after beta's is gone, or not).
    const Stamp before_close = now_stamp();
    beta.reset();
    alpha.stop();
    auto none = testing::next_no_window(before_close, std::chrono::seconds(5));
    ASSERT_TRUE(none && none->at.steady) << "no report that no window is active";
    const Stamp heard = now_stamp();
    // Stamped when None began: at least the hold before it was heard.
    EXPECT_GE(*heard.steady - *none->at.steady, std::chrono::milliseconds(900));
    expect_quiet();
}

// The windows of `d` that the window manager lists, of type `type`, shown.
std::vector<Window> shown_windows_of_type(Display* d, const char* type) {
    std::vector<Window> found;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &actual, &format, &count, &after, &data) != Success)
        return found;
    const Atom wanted = XInternAtom(d, type, False);
    for (unsigned long i = 0; i < count; ++i) {
        const Window w = reinterpret_cast<unsigned long*>(data)[i];
        unsigned char* types = nullptr;
        unsigned long n = 0;
        XWindowAttributes attributes;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM,
                               &actual, &format, &n, &after, &types) == Success &&
            n > 0 && reinterpret_cast<unsigned long*>(types)[0] == wanted &&
            XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable)
            found.push_back(w);
        if (types) XFree(types);
    }
    if (data) XFree(data);
    return found;
}

// A desktop program as a session starts it, on a session bus of its own (xfdesktop keeps its
// settings in xfconf, over the bus); both are stopped, by their process ids, when it goes.
class DesktopProgram {
  public:
    explicit DesktopProgram(std::vector<std::string> argv) {
        auto dbus = testing::find_program("dbus-daemon");
        auto program = testing::find_program(argv[0]);
        if (!dbus || !program) return;
        argv[0] = *program;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        bus_ = testing::spawn_process({"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", *dbus, "--session",
                                       "--nofork", "--print-address=1"},
                                      {}, -1, out[1]);
        ::close(out[1]);
        const std::string address = testing::read_line(out[0], std::chrono::seconds(30));
        ::close(out[0]);
        if (address.empty()) return;
        // The system's data (icons, themes) for it; the capture's own lookup stays on the tests' files.
        // Its warnings (no system bus, no file manager to start) are of no use here.
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh"});
        pid_ = testing::spawn_process(
            argv, {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_DATA_DIRS=/usr/local/share:/usr/share"});
    }
    ~DesktopProgram() {
        testing::stop_process(pid_);
        testing::stop_process(bus_);
    }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t bus_ = -1;
    pid_t pid_ = -1;
};

// Clicks at (x, y) as a user would (xdotool, through XTest).
bool click_at(int x, int y) {
    return std::system(("DISPLAY=" + X11World::get().session->display() + " xdotool mousemove " +
                        std::to_string(x) + ' ' + std::to_string(y) + " click 1")
                           .c_str()) == 0;
}

// The desktop's own windows are no window, from the moment they come to the front: the real
// desktops of pcmanfm and xfdesktop, brought there by a click on an empty spot as a user does, and a
// panel (a window of type DOCK). The window before them ends its span then; the next one is
// reported as usual.
TEST_F(X11CaptureTest, TheDesktopsOwnWindowsAreNoWindow) {
    struct Case {
        const char* what;
        std::vector<std::string> program;  // a real desktop program, else a helper's panel window
    };
    const Case cases[] = {
        {"pcmanfm --desktop", {"pcmanfm", "--desktop"}},
        {"xfdesktop", {"xfdesktop"}},
        {"a panel", {}},
    };
    XControl control(display());
    HelperProcess work(display(), {{"work", "work", "Work", true}});
    settle(control, work);
    ASSERT_TRUE(window_titled("work"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DesktopProgram> program;
        std::unique_ptr<HelperProcess> panel;
        Window desktop = None;
        if (c.program.empty()) {
            panel = std::make_unique<HelperProcess>(
                display(),
                std::vector<HelperWindowSpec>{{"panel", "panel", "Panel", true, "_NET_WM_WINDOW_TYPE_DOCK"}});
            ASSERT_EQ(panel->windows().size(), 1u);
            desktop = panel->windows()[0];
        } else {
            if (!testing::find_program(c.program[0])) GTEST_SKIP() << c.program[0] << " is not installed";
            program = std::make_unique<DesktopProgram>(c.program);
            ASSERT_TRUE(program->started());
            for (int i = 0; i < 600 && desktop == None; ++i) {
                auto found = shown_windows_of_type(control.display(), "_NET_WM_WINDOW_TYPE_DESKTOP");
                if (!found.empty())
                    desktop = found[0];
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_NE(desktop, None) << "no desktop window was shown";
        }
        // Whatever the new windows did to the focus: the work window is in front again.
        ASSERT_TRUE(control.bring_to_front(work.windows()[0]));
        drain_until_quiet();
        ASSERT_EQ(control.active_window(), work.windows()[0]);

        const Stamp before = now_stamp();
        if (panel) {
            // Openbox gives a panel the focus when it is asked to, as a click on one gives it.
            control.activate(desktop);
        } else {
            // An empty spot: the desktops' icons are at the top left, the helpers' windows too.
            for (int i = 0; i < 20 && control.active_window() != desktop; ++i) {
                ASSERT_TRUE(click_at(1100, 700));
                control.wait_active(desktop, 50);
            }
        }
        ASSERT_TRUE(control.wait_active(desktop)) << "the desktop did not come to the front";
        const Stamp in_front = now_stamp();
        auto m = next_message();
        ASSERT_TRUE(m) << "nothing reported as the desktop came to the front";
        auto* none = std::get_if<notification::NoWindow>(&*m);
        ASSERT_TRUE(none) << "expected that no window is in front, got "
                          << (std::holds_alternative<notification::NewWindow>(*m)
                                  ? std::get<notification::NewWindow>(*m).window.title.value_or("(no title)")
                                  : "another message");
        ASSERT_TRUE(none->at.steady);
        EXPECT_GE(*none->at.steady, *before.steady);
        // From the moment it came, not when the "none" hold ended.
        EXPECT_LE(*none->at.steady, *in_front.steady + std::chrono::milliseconds(200));
        expect_quiet();

        control.activate(work.windows()[0]);
        auto back = next_window();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->title, "work");
        drain_until_quiet();
    }
}

TEST_F(X11CaptureTest, AVanishingWindowIsSurvivedAndTheNextOneReported) {
    XControl control(display());
    {
        HelperProcess gone(display(), {{"short lived", "brief", "Brief", true}});
        settle(control, gone);
        ASSERT_TRUE(window_titled("short lived"));
    }
    HelperProcess next(display(), {{"after", "after", "After", true}});
    settle(control, next);
    auto w = window_titled("after");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->executable_name, "After");
}

// The server gives the window ids of a client that has ended to the next client that connects. A
// watch of the ended process's window that the capture handles only after that, and that process's
// focused window, must not take the next process's window for it: the window's title changes stay
// its own application's.
TEST_F(X11CaptureTest, AWindowIdOfAnEndedProcessGivenToTheNextOneStaysTheNextOnes) {
    XControl control(display());
    Window reused = None;
    int ended = -1;
    {
        HelperProcess gone(display(), {{"brief", "brief", "Brief", true}});
        settle(control, gone);
        ASSERT_TRUE(window_titled("brief"));
        ASSERT_TRUE(wait_until_watched(gone.windows()[0], gone.pid()));
        reused = gone.windows()[0];
        ended = gone.pid();
    }
    HelperProcess next(display(), {{"after", "after", "After", true}});
    ASSERT_FALSE(next.windows().empty());
    if (next.windows()[0] != reused) GTEST_SKIP() << "the server gave the next window another id";
    settle(control, next);
    auto first = window_titled("after");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->executable_name, "After");
    ASSERT_TRUE(wait_until_watched(reused, next.pid()));
    drain_until_quiet();

    EXPECT_EQ(world().backend->focused_window_of(ended), std::nullopt);
    // The ended process's watch, handled late: after it, anything on the main context has seen it.
    world().backend->watch_title(reused, ended);
    std::promise<void> handled;
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            static_cast<std::promise<void>*>(p)->set_value();
            return G_SOURCE_REMOVE;
        },
        &handled);
    ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    control.set_title(reused, "after, renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "after, renamed");
    EXPECT_EQ(renamed->executable_name, "After");
    expect_quiet();
}

// The visible windows `xdotool search` finds with `arguments`.
std::vector<Window> search_windows(const std::string& display, const std::string& arguments) {
    std::vector<Window> found;
    FILE* p = ::popen(
        ("DISPLAY=" + display + " xdotool search --onlyvisible " + arguments + " 2>/dev/null").c_str(), "r");
    char line[64];
    while (p && std::fgets(line, sizeof line, p)) found.push_back(std::strtoul(line, nullptr, 10));
    if (p) ::pclose(p);
    return found;
}

// Windows that look alike to the tracker (one application, one title; or two programs that both
// call their window "Untitled") are told apart by their identity, and a window keeps its identity
// when its title changes.
TEST_F(X11CaptureTest, EachWindowCarriesAnIdentityOfItsOwnThatATitleChangeKeeps) {
    struct Shown {
        Window window = None;
        pid_t pid = -1;
    };
    struct Case {
        const char* what;
        std::function<std::pair<Shown, Shown>()> open;
    };
    XControl control(display());
    std::vector<std::unique_ptr<HelperProcess>> helpers;
    std::vector<pid_t> programs;
    auto helper = [&](std::vector<testing::HelperWindowSpec> specs) -> HelperProcess& {
        helpers.push_back(std::make_unique<HelperProcess>(display(), std::move(specs)));
        return *helpers.back();
    };
    // A real program's window, found by `arguments` to xdotool search, other than `other`.
    auto program = [&](std::vector<std::string> argv, const std::string& arguments, Window other) -> Shown {
        programs.push_back(testing::spawn_process(argv, {"DISPLAY=" + display()}));
        for (int i = 0; i < 250; ++i) {
            for (Window w : search_windows(display(), arguments))
                if (w != other) return {w, programs.back()};
            ::usleep(20'000);
        }
        return {None, programs.back()};
    };
    const testing::HelperWindowSpec untitled{"Untitled", "same", "Same", true};
    const Case cases[] = {
        {"two windows of one process with one title",
         [&] {
             auto& h = helper({untitled, untitled});
             return std::pair(Shown{h.windows()[0], h.pid()}, Shown{h.windows()[1], h.pid()});
         }},
        {"two processes of one application with one title",
         [&] {
             auto& a = helper({untitled});
             auto& b = helper({untitled});
             return std::pair(Shown{a.windows()[0], a.pid()}, Shown{b.windows()[0], b.pid()});
         }},
        {"an xterm and an xmessage both titled Untitled",
         [&] {
             const Shown term = program({"/usr/bin/xterm", "-T", "Untitled", "-e", "/bin/sleep", "60"},
                                        "--class '^XTerm$'", None);
             const Shown message = program({"/usr/bin/xmessage", "-title", "Untitled", "hello"},
                                           "--class '^Xmessage$'", term.window);
             return std::pair(term, message);
         }},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [first, second] = c.open();
        ASSERT_NE(first.window, None);
        ASSERT_NE(second.window, None);
        std::optional<std::string> identities[2];
        const Shown shown[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            // From the other window, so that this one's activation is a change.
            ASSERT_TRUE(control.bring_to_front(shown[1 - i].window));
            drain_until_quiet();
            ASSERT_TRUE(control.bring_to_front(shown[i].window));
            auto w = next_window();
            ASSERT_TRUE(w);
            EXPECT_EQ(w->title, "Untitled");
            ASSERT_TRUE(w->window_identity);
            identities[i] = w->window_identity;
            ASSERT_TRUE(wait_until_watched(shown[i].window, shown[i].pid));
        }
        EXPECT_NE(identities[0], identities[1]);
        EXPECT_TRUE(seen.insert(*identities[0]).second) << "an identity of an earlier case came again";
        EXPECT_TRUE(seen.insert(*identities[1]).second) << "an identity of an earlier case came again";

        // The second window, renamed while in front, keeps its identity.
        drain_until_quiet();
        control.set_title(second.window, "Untitled, renamed");
        auto renamed = window_titled("Untitled, renamed");
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->window_identity, identities[1]);
    }
    for (pid_t p : programs) testing::stop_process(p);
}

TEST_F(X11CaptureTest, NothingWakesTheCaptureWhileNothingHappens) {
    XControl control(display());
    HelperProcess app(display(), {{"still", "still", "Still", true}});
    settle(control, app);
    ASSERT_TRUE(window_titled("still"));
    ASSERT_TRUE(wait_until_watched(app.windows()[0], app.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the window manager settle
    drain();
    const auto before = world().backend->wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(world().backend->wakeups(), before);
    EXPECT_FALSE(notification::notification_channel().try_recv());
}

TEST_F(X11CaptureTest, IdleTimeRisesAndResetsOnInput) {
    auto idle = platform::x11::x11_idle_source(display().c_str());
    ASSERT_EQ(std::system(("DISPLAY=" + display() + " xdotool mousemove 10 10").c_str()), 0);
    auto start = idle->idle_time_ns();
    ASSERT_TRUE(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto later = idle->idle_time_ns();
    ASSERT_TRUE(later);
    EXPECT_GE(*later, *start + 200'000'000ULL);
    ASSERT_EQ(std::system(("DISPLAY=" + display() + " xdotool mousemove 200 200").c_str()), 0);
    auto reset = idle->idle_time_ns();
    ASSERT_TRUE(reset);
    EXPECT_LT(*reset, *later);
}

// While the user is away the idle watcher waits for an alarm of the SYNC extension on the server's
// IDLETIME counter, which input (here xdotool's, through XTest as a device's) sets off.
TEST_F(X11CaptureTest, InputEndsAWaitThroughTheServersIdleAlarm) {
    auto idle = platform::x11::x11_idle_source(display().c_str());
    bool right = false;
    testing::expect_input_ends_waits(
        *idle,
        [&] {
            right = !right;
            return std::system(("DISPLAY=" + display() + " xdotool mousemove_relative -- " + (right ? "1" : "-1") +
                                " 0")
                                   .c_str()) == 0;
        },
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return idle->idle_time_ns();
        });
}

TEST_F(X11CaptureTest, TrustIsGrantedOnX11) {
    EXPECT_TRUE(world().backend->is_process_trusted(true));
}

}  // namespace
}  // namespace orrely::x11_testing
