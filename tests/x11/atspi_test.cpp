#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "platform/x11/accessible_walk.hpp"
#include "platform/x11/browser_tab_reader.hpp"
#include "x11_fixture.hpp"

namespace orrely::x11_testing {
namespace {

using platform::x11::AccessibleRef;
using platform::x11::AccessibleTree;
using platform::x11::WalkLimits;

// ---- the walk, over a tree held in memory ----

constexpr std::uint32_t kRoleFrame = 23;        // ATSPI_ROLE_FRAME
constexpr std::uint32_t kRolePanel = 40;        // ATSPI_ROLE_PANEL
constexpr std::uint32_t kRoleDocumentWeb = 95;  // ATSPI_ROLE_DOCUMENT_WEB
constexpr std::uint64_t kActive = 1ULL << 1;    // ATSPI_STATE_ACTIVE
constexpr std::uint64_t kShowing = 1ULL << 25;  // ATSPI_STATE_SHOWING

struct FakeNode {
    std::uint32_t role = kRolePanel;
    std::uint64_t states = kShowing;
    std::vector<std::string> children;
    std::map<std::string, std::string> attributes;
};

class FakeTree : public AccessibleTree {
  public:
    std::map<std::string, FakeNode> nodes;
    std::set<std::string> asked;  // nodes whose state was asked

    static AccessibleRef ref(const std::string& path) { return AccessibleRef{":1.1", path}; }

    std::optional<std::vector<AccessibleRef>> children(const AccessibleRef& node) override {
        auto it = nodes.find(node.path);
        if (it == nodes.end()) return std::nullopt;
        std::vector<AccessibleRef> out;
        for (const auto& c : it->second.children) out.push_back(ref(c));
        return out;
    }
    std::optional<std::uint32_t> role(const AccessibleRef& node) override {
        auto it = nodes.find(node.path);
        return it == nodes.end() ? std::nullopt : std::optional(it->second.role);
    }
    std::optional<std::uint64_t> states(const AccessibleRef& node) override {
        asked.insert(node.path);
        auto it = nodes.find(node.path);
        return it == nodes.end() ? std::nullopt : std::optional(it->second.states);
    }
    std::optional<std::map<std::string, std::string>> document_attributes(
        const AccessibleRef& node) override {
        auto it = nodes.find(node.path);
        return it == nodes.end() ? std::nullopt : std::optional(it->second.attributes);
    }
};

FakeNode document(std::uint64_t states, std::map<std::string, std::string> attributes,
                  std::vector<std::string> children = {}) {
    return FakeNode{kRoleDocumentWeb, states, std::move(children), std::move(attributes)};
}

// A browser window: a toolbar and a tab deck with a hidden tab before the shown one; the shown
// page holds a frame whose document has an address of its own.
FakeTree browser_window() {
    FakeTree t;
    t.nodes["frame"] = FakeNode{kRoleFrame, kShowing | kActive, {"toolbar", "deck"}, {}};
    t.nodes["toolbar"] = FakeNode{kRolePanel, kShowing, {"button"}, {}};
    t.nodes["button"] = FakeNode{};
    t.nodes["deck"] = FakeNode{kRolePanel, kShowing, {"hidden-tab", "shown-tab"}, {}};
    t.nodes["hidden-tab"] = FakeNode{kRolePanel, 0, {"hidden-doc"}, {}};
    t.nodes["hidden-doc"] = document(0, {{"DocURL", "https://hidden.example/"}});
    t.nodes["shown-tab"] = FakeNode{kRolePanel, kShowing, {"shown-doc"}, {}};
    t.nodes["shown-doc"] = document(kShowing, {{"DocURL", "https://shown.example/"}}, {"inner-doc"});
    t.nodes["inner-doc"] = document(kShowing, {{"DocURL", "https://inner.example/"}});
    return t;
}

TEST(AccessibleWalk, FindsTheShowingDocumentAndSkipsHiddenTabs) {
    auto t = browser_window();
    EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame")), "https://shown.example/");
    EXPECT_FALSE(t.asked.count("hidden-doc")) << "a hidden tab's insides are not visited";
    EXPECT_FALSE(t.asked.count("inner-doc")) << "a page's own frames are not visited";
}

TEST(AccessibleWalk, AddressAttributes) {
    struct Case {
        std::map<std::string, std::string> attributes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"DocURL", "https://a.example/"}, {"URI", "https://b.example/"}}, "https://a.example/"},
        {{{"URI", "https://b.example/"}}, "https://b.example/"},
        {{{"DocURL", ""}, {"URI", "https://b.example/"}}, "https://b.example/"},
        {{{"MimeType", "text/html"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::x11::document_address(c.attributes), c.expected);
}

TEST(AccessibleWalk, AShowingDocumentWithoutAddressDoesNotEndTheSearch) {
    auto t = browser_window();
    t.nodes["hidden-tab"].states = kShowing;
    t.nodes["hidden-doc"] = document(kShowing, {{"MimeType", "text/html"}});
    EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame")), "https://shown.example/");
}

TEST(AccessibleWalk, StopsAtTheNodeAndDepthLimits) {
    // A chain of 50 panels with the document at its end.
    FakeTree deep;
    for (int i = 0; i < 50; ++i)
        deep.nodes["n" + std::to_string(i)] =
            FakeNode{kRolePanel, kShowing, {"n" + std::to_string(i + 1)}, {}};
    deep.nodes["n50"] = document(kShowing, {{"DocURL", "https://deep.example/"}});
    EXPECT_EQ(showing_document_address(deep, FakeTree::ref("n0"), WalkLimits{60, 600}),
              "https://deep.example/");
    EXPECT_EQ(showing_document_address(deep, FakeTree::ref("n0"), WalkLimits{49, 600}), std::nullopt);

    // A wide panel of 1000 children before the document: the node budget ends the walk, and no more
    // children are asked about than the budget allows.
    FakeTree wide;
    wide.nodes["frame"] = FakeNode{kRoleFrame, kShowing, {"wide", "doc"}, {}};
    for (int i = 0; i < 1000; ++i) {
        wide.nodes["wide"].children.push_back("c" + std::to_string(i));
        wide.nodes["c" + std::to_string(i)] = FakeNode{};
    }
    wide.nodes["doc"] = document(kShowing, {{"DocURL", "https://wide.example/"}});
    EXPECT_EQ(showing_document_address(wide, FakeTree::ref("frame"), WalkLimits{40, 100}), std::nullopt);
    EXPECT_LE(wide.asked.size(), 100U);
    EXPECT_EQ(showing_document_address(wide, FakeTree::ref("frame"), WalkLimits{40, 2000}),
              "https://wide.example/");
}

TEST(AccessibleWalk, ChoosesTheActiveFrameElseTheFirst) {
    FakeTree t;
    t.nodes["app"] = FakeNode{0, 0, {"f1", "f2"}, {}};
    t.nodes["f1"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.nodes["f2"] = FakeNode{kRoleFrame, kShowing | kActive, {}, {}};
    EXPECT_EQ(platform::x11::choose_frame(t, FakeTree::ref("app")), FakeTree::ref("f2"));
    t.nodes["f2"].states = kShowing;
    EXPECT_EQ(platform::x11::choose_frame(t, FakeTree::ref("app")), FakeTree::ref("f1"));
    t.nodes["app"].children.clear();
    EXPECT_EQ(platform::x11::choose_frame(t, FakeTree::ref("app")), std::nullopt);
}

TEST(BrowserTabReader, WithoutAnAccessibilityBusAnswersNothingAndSaysSoOnce) {
    if (std::getenv("AT_SPI_BUS_ADDRESS")) GTEST_SKIP() << "AT_SPI_BUS_ADDRESS is set";
    const auto missing = std::filesystem::temp_directory_path() / "orrely-no-such-bus";
    platform::x11::BrowserTabReader reader([&] { return std::optional("unix:path=" + missing.string()); });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reader.read(::getpid(), 1, "Title", false), std::nullopt);
    EXPECT_EQ(reader.read(::getpid(), 1, "Title", false), std::nullopt);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("accessibility bus"), std::string::npos) << said;
}

// ---- a browser over the accessibility bus ----

// A GTK window standing for a browser: two tab pages exposed as web documents with their address
// in "DocURL", the second one showing. A line "title <text>" on standard input renames the window.
constexpr const char* kFakeBrowser = R"PY(
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gio, GLib, Gtk

SHOWN, TITLE, HIDDEN = sys.argv[1], sys.argv[2], sys.argv[3]


class Page(Atk.Object, Atk.Document):
    def __init__(self, address, showing, index):
        super().__init__()
        self.address, self.showing, self.index = address, showing, index
        self.set_role(Atk.Role.DOCUMENT_WEB)

    def do_get_document_attribute_value(self, name):
        return self.address if name == "DocURL" else None

    def do_ref_state_set(self):
        states = Atk.StateSet.new()
        states.add_state(Atk.StateType.ENABLED)
        if self.showing:
            states.add_state(Atk.StateType.VISIBLE)
            states.add_state(Atk.StateType.SHOWING)
        return states

    def do_get_index_in_parent(self):
        return self.index


class Tab(Gtk.DrawingArea):
    def __init__(self, address, showing, index):
        super().__init__()
        self.page = Page(address, showing, index)

    def do_get_accessible(self):
        if self.page.get_parent() is None and self.get_parent() is not None:
            self.page.set_parent(self.get_parent().get_accessible())
        return self.page


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    if line.startswith("title "):
        window.set_title(line[6:].rstrip("\n"))
    return True


app = Gtk.Application(application_id="org.mozilla.firefox", flags=Gio.ApplicationFlags.NON_UNIQUE)


def on_activate(app):
    global window
    window = Gtk.ApplicationWindow(application=app, title=TITLE)
    box = Gtk.Box()
    box.add(Tab(HIDDEN, False, 0))
    box.add(Tab(SHOWN, True, 1))
    window.add(box)
    window.set_default_size(300, 200)
    window.show_all()
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)


app.connect("activate", on_activate)
app.run([sys.argv[0]])
)PY";

std::string read_line(int fd, std::chrono::seconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

class AtspiCaptureTest : public X11CaptureTest {
  protected:
    void SetUp() override {
        X11CaptureTest::SetUp();
        if (IsSkipped()) return;
        dbus_ = testing::find_program("dbus-daemon");
        if (!dbus_ || ::access("/usr/bin/env", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0 ||
            ::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon, /usr/bin/python3 or at-spi2-core is not installed";
    }

    void TearDown() override {
        if (browser_in_ >= 0) ::close(browser_in_);
        testing::stop_process(browser_);
        // The accessibility bus and its launcher end with the session bus.
        testing::stop_process(session_bus_);
    }

    // A private session bus (its activation starts the accessibility bus, which announces itself on
    // the test display's root window), then the browser on it.
    bool start_browser(const std::string& shown, const std::string& title, const std::string& hidden) {
        int out[2];
        if (::pipe(out) != 0) return false;
        // The accessibility bus launcher reads the system's settings schemas, which the capture
        // tests' XDG_DATA_DIRS hides; `env` overrides it for the bus and what it starts.
        session_bus_ = testing::spawn_process({"/usr/bin/env", "XDG_DATA_DIRS=/usr/local/share:/usr/share",
                                               *dbus_, "--session", "--nofork", "--print-address=1"},
                                              {}, -1, out[1]);
        ::close(out[1]);
        const std::string address = read_line(out[0], std::chrono::seconds(10));
        ::close(out[0]);
        if (address.empty()) return false;

        const auto script = world().home / "fake_browser.py";
        std::ofstream(script) << kFakeBrowser;
        int in[2];
        int ready[2];
        if (::pipe(in) != 0 || ::pipe(ready) != 0) return false;
        browser_ = testing::spawn_process(
            {"/usr/bin/python3", script.string(), shown, title, hidden},
            {"DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + address, "GNOME_ACCESSIBILITY=1"}, in[0],
            ready[1]);
        ::close(in[0]);
        ::close(ready[1]);
        browser_in_ = in[1];
        const bool up = read_line(ready[0], std::chrono::seconds(20)) == "ready";
        ::close(ready[0]);
        return up;
    }

    void send_to_browser(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(browser_in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Snapshots titled `title` until one carries an address; every one of them must carry either
    // none or `expected`.
    static std::optional<std::string> address_of(const std::string& title, const std::string& expected) {
        for (int i = 0; i < 20; ++i) {
            auto w = next_window();
            if (!w) return std::nullopt;
            if (w->title != title) continue;
            EXPECT_EQ(w->bundle_identifier, "org.mozilla.firefox");
            if (!w->url) continue;
            EXPECT_EQ(*w->url, expected);
            return w->url;
        }
        return std::nullopt;
    }

    std::optional<std::string> dbus_;
    pid_t session_bus_ = -1;
    pid_t browser_ = -1;
    int browser_in_ = -1;
};

TEST_F(AtspiCaptureTest, ActivatedBrowserWindowCarriesTheShownTabAddress) {
    const std::string shown = "https://shown.example/page?q=1";
    ASSERT_TRUE(start_browser(shown, "Fake Browser Page", "https://hidden.example/"));
    // The activation's own snapshot carries the address when the tree is read within the main
    // thread's short budget; otherwise a later snapshot of the window (a new title, read off the
    // main thread) carries it. Either way no snapshot ever carries another tab's address.
    std::optional<std::string> found = address_of("Fake Browser Page", shown);
    for (int attempt = 0; attempt < 5 && !found; ++attempt) {
        const std::string title = "Retitled " + std::to_string(attempt);
        send_to_browser("title " + title);
        found = address_of(title, shown);
    }
    EXPECT_EQ(found, shown);

    // A title change is observed off the main thread, where the tree is read in full each time.
    send_to_browser("title Another Page");
    EXPECT_EQ(address_of("Another Page", shown), shown);
}

}  // namespace
}  // namespace orrely::x11_testing
