#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "platform/x11/accessible_walk.hpp"
#include "platform/x11/browser_tab_reader.hpp"
#include "support/new_windows.hpp"
#include "x11_fixture.hpp"
// After the fixture: Xlib's macros would break the test framework's headers.
#include "support/fake_browser.hpp"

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
    std::map<std::string, std::string> names;
    std::set<std::string> asked;  // nodes whose state was asked

    std::map<std::string, std::vector<std::string>> embedded;  // a socket's tree, by index only

    // Nodes named "web/..." belong to another process (a page process embedded under a socket).
    static AccessibleRef ref(const std::string& path) {
        return AccessibleRef{path.rfind("web/", 0) == 0 ? ":1.2" : ":1.1", path};
    }

    std::optional<std::vector<AccessibleRef>> children(const AccessibleRef& node) override {
        auto it = nodes.find(node.path);
        if (it == nodes.end()) return std::nullopt;
        std::vector<AccessibleRef> out;
        for (const auto& c : it->second.children) out.push_back(ref(c));
        return out;
    }
    std::optional<std::vector<AccessibleRef>> embedded_children(const AccessibleRef& node) override {
        auto it = embedded.find(node.path);
        if (it == embedded.end()) return std::nullopt;
        std::vector<AccessibleRef> out;
        for (const auto& c : it->second) out.push_back(ref(c));
        return out;
    }
    std::map<std::string, std::string> texts;
    std::optional<std::string> text(const AccessibleRef& node) override {
        auto it = texts.find(node.path);
        return it == texts.end() ? std::nullopt : std::optional(it->second);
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
    std::optional<std::string> name(const AccessibleRef& node) override {
        auto it = names.find(node.path);
        return it == names.end() ? std::nullopt : std::optional(it->second);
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

// A window whose process is not known is found by its title among every application's frames; a
// frame of another title is never taken, whatever its state (at an activation a browser may still
// mark its previous window active).
TEST(AccessibleWalk, FindsTheFramesOfTheWindowsTitleWhicheverIsActive) {
    FakeTree t;
    t.nodes["editor"] = FakeNode{0, 0, {"editor-frame"}, {}};
    t.nodes["editor-frame"] = FakeNode{kRoleFrame, kShowing | kActive, {}, {}};
    t.nodes["browser-a"] = FakeNode{0, 0, {"a1", "a2"}, {}};
    t.nodes["a1"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.nodes["a2"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.nodes["browser-b"] = FakeNode{0, 0, {"b1", "b2"}, {}};
    t.nodes["b1"] = FakeNode{kRoleFrame, kShowing | kActive, {}, {}};
    t.nodes["b2"] = FakeNode{kRoleFrame, kShowing, {}, {}};  // no name
    t.names = {{"editor-frame", "Inbox - Editor"}, {"a1", "Inbox"}, {"a2", "News"}, {"b1", "Inbox"}};
    const std::vector<AccessibleRef> all{FakeTree::ref("silent"), FakeTree::ref("editor"),
                                         FakeTree::ref("browser-a"), FakeTree::ref("browser-b")};
    struct Case {
        const char* title;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"News", {"a2"}},  // the only frame of that title, though another frame is active
        {"Inbox", {"a1", "b1"}},
        {"Inbox - Editor", {"editor-frame"}},
        {"inbox", {}},  // exact titles only
        {"Mail", {}},   // none: not the active frame of another title
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& f : platform::x11::frames_titled(t, all, c.title)) found.push_back(f.path);
        EXPECT_EQ(found, c.frames) << c.title;
    }
}

TEST(AccessibleWalk, ADocumentAgreesWithTheWindowTitleItNames) {
    struct Case {
        const char* name;
        const char* address;
        const char* title;
        bool agrees;
    };
    const Case cases[] = {
        {"Page 1", "http://127.0.0.1/p1", "Page 1 \u2014 Mozilla Firefox", true},
        {"Page 1", "http://127.0.0.1/p1", "Page 1 \u2014 Mozilla Firefox Private Browsing", true},
        {"Page 1", "http://127.0.0.1/p1", "Page 1 - Chromium", true},
        {"Page 1", "http://127.0.0.1/p1", "Page 1", true},               // an app window, GNOME Web
        {"Page 1", "http://127.0.0.1/p1", "Page 12 - Chromium", false},  // another page's prefix
        {"Page 1", "http://127.0.0.1/p1", "Page 2 \u2014 Mozilla Firefox", false},
        {"Page 1", "http://127.0.0.1/p1", "Mozilla Firefox", false},
        // The previous tab's document, still showing, is never the tab whose title begins with its
        // name, in either browser; nor the other way round.
        {"News", "http://n/1", "News today \u2014 Mozilla Firefox", false},
        {"News", "http://n/1", "News today - Chromium", false},
        {"News", "http://n/1", "News today", false},
        {"News today", "http://n/2", "News - Chromium", false},
        {"News", "http://n/1", "News - Chromium - Work", false},
        {"", "https://news.example/a/b", "news.example/a/b \u2014 Mozilla Firefox", true},
        {"", "https://news.example/a/b", "news.example/a/b - Chromium", true},
        {"", "https://news.example/", "news.example - Chromium", true},
        // A page without a name agrees only through its whole address, never its host alone.
        {"", "https://news.example/a/b", "news.example - Chromium", false},
        {"", "https://news.example/a", "news.example/a/b - Chromium", false},
        {"", "https://news.example/a/b", "Page 1 - Chromium", false},
        {"", "about:blank", "about:blank - Chromium", false},
        {"", "", "Page 1 - Chromium", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::x11::document_agrees(c.name, c.address, c.title), c.agrees)
            << c.name << " | " << c.title;
}

// Titles as the real browsers write them (measured on Firefox ESR 153, Chromium 156, GNOME Web 43):
// Chromium wraps a right-to-left title in direction marks, and each browser cuts a long page name
// in a form of its own. Only that exact form agrees; a shorter page's name that begins the title,
// another browser's form, or a cut where the name would fit whole never does.
TEST(AccessibleWalk, AgreesWithTitlesAsBrowsersWriteThem) {
    auto repeat = [](const std::string& part, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += part;
        return out;
    };
    const std::string fox = " \u2014 Mozilla Firefox";
    const std::string chrome = " - Chromium";
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
    const std::string letters = repeat("abcdefghijklmnopqrstuvwxyz", 12);  // 312 characters
    const std::string long_name = repeat("a", 300);
    // A blank at the 256th place: Firefox drops it from the end of its cut.
    const std::string blank_at_cut = repeat("a", 255) + " " + repeat("b", 40);
    const std::string grin = "\U0001F600";
    // A character pair cut in half: Firefox puts U+FFFD in its place.
    const std::string pairs = "a" + repeat(grin, 200);
    const std::string huge = repeat("a", 5000);
    const std::string wide = repeat("\u00e9", 600);
    struct Case {
        std::string what;
        std::string name;
        std::string title;
        bool agrees;
    };
    const Case cases[] = {
        {"Chromium's marks", hebrew, "\u200e\u202b" + hebrew + chrome + "\u202c\u200e", true},
        {"isolates", hebrew, "\u2067" + hebrew + "\u2069" + chrome, true},
        {"marks, another page", hebrew + " 2", "\u200e\u202b" + hebrew + chrome + "\u202c\u200e", false},
        {"Firefox's right-to-left title", hebrew, hebrew + fox, true},
        {"Firefox's cut", long_name, repeat("a", 256) + fox, true},
        {"Firefox's cut of letters", letters, letters.substr(0, 256) + fox, true},
        {"Firefox drops the blank its cut leaves", blank_at_cut, repeat("a", 255) + fox, true},
        {"Firefox, a pair cut in half", pairs, "a" + repeat(grin, 127) + "\uFFFD" + fox, true},
        {"Firefox's cut one short", long_name, repeat("a", 255) + fox, false},
        {"Firefox's cut, Chromium's suffix", long_name, repeat("a", 256) + chrome, false},
        {"Firefox's cut with an ellipsis", long_name, repeat("a", 256) + "\u2026" + fox, false},
        {"a shorter name that begins the cut title", repeat("a", 200), repeat("a", 256) + fox, false},
        {"a name that fits is never cut", repeat("a", 256), repeat("a", 255) + fox, false},
        {"Chromium's cut", huge, repeat("a", 4096) + chrome, true},
        {"Chromium's cut, an app window", huge, repeat("a", 4096), true},
        {"Chromium's title of a 300-character name is whole", long_name, long_name + chrome, true},
        {"Chromium does not cut at 256", long_name, repeat("a", 256) + chrome, false},
        {"GNOME Web's cut", wide, repeat("\u00e9", 511) + "\u2026", true},
        {"GNOME Web's cut without its ellipsis", wide, repeat("\u00e9", 511), false},
        {"GNOME Web's cut, 512 characters fit", repeat("\u00e9", 512), repeat("\u00e9", 511) + "\u2026",
         false},
        {"GNOME Web's cut with a suffix", wide, repeat("\u00e9", 511) + "\u2026" + fox, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::x11::document_agrees(c.name, "http://127.0.0.1/p", c.title), c.agrees) << c.what;
    EXPECT_EQ(platform::x11::without_direction_marks("\u200e\u202b" + hebrew + chrome + "\u202c\u200e"),
              hebrew + chrome);
    // Marks are left out of the comparison only: the window's title is stored as it is.
    EXPECT_TRUE(platform::x11::names_no_page("\u200eMozilla Firefox\u200e"));
}

// Chromium names a frame with more than its window's title: " (Incognito)", or its profile's name
// where there are several profiles (app windows too). A frame named exactly as the window goes
// first; another page's title is never taken for the window's.
TEST(AccessibleWalk, FindsChromiumsIncognitoProfileAndAppFrames) {
    struct Case {
        const char* frame;
        const char* title;
        bool names;
    };
    const Case cases[] = {
        {"News - Chromium", "News - Chromium", true},
        {"News - Chromium (Incognito)", "News - Chromium", true},
        {"News - Chromium - Person 1", "News - Chromium", true},
        {"News - Chromium (Guest)", "News - Chromium", true},
        {"News - Chromium (Guest)", "News", false},
        {"News - Chromium - Guest (Guest)", "News - Chromium", false},
        {"News - Chromium (Guest) ", "News - Chromium", false},
        // Chromium's right-to-left window title in direction marks; its frame has none.
        {"שלום - Chromium (Guest)", "‎‫שלום - Chromium‬‎", true},
        {"שלום - Chromium", "‎‫שלום - Chromium‬‎", true},
        {"News - Your Chromium", "News", true},  // an app window of a profile
        {"News today - Chromium", "News - Chromium", false},
        {"News - Chromium", "News today - Chromium", false},
        {"News - Chromium - ", "News - Chromium", false},
        {"News - Chromium", "News", false},  // not an app window's frame
        {"News - Chromium (Incognito)", "News", false},
        {"News - Chromium - Person 1", "News", false},
        {"News", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::x11::frame_names_window(c.frame, c.title), c.names)
            << c.frame << " | " << c.title;

    FakeTree t;
    t.nodes["chromium"] = FakeNode{0, 0, {"guest", "app", "normal", "incognito"}, {}};
    t.nodes["guest"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.nodes["app"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.nodes["normal"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.nodes["incognito"] = FakeNode{kRoleFrame, kShowing, {}, {}};
    t.names = {{"guest", "News - Chromium (Guest)"},
               {"app", "News - Your Chromium"},
               {"normal", "News - Chromium"},
               {"incognito", "Mail - Chromium (Incognito)"}};
    auto frames = [&](const std::string& title) {
        std::vector<std::string> found;
        for (const auto& f : platform::x11::frames_titled(t, {FakeTree::ref("chromium")}, title))
            found.push_back(f.path);
        return found;
    };
    // A guest window of the same title as an ordinary one is a candidate too (where each lies
    // tells them apart), after the frame named exactly.
    EXPECT_EQ(frames("News - Chromium"), (std::vector<std::string>{"normal", "guest"}));
    // Once there are several profiles, the ordinary window's frame bears its profile's name.
    t.names["normal"] = "News - Chromium - Person 1";
    EXPECT_EQ(frames("News - Chromium"), (std::vector<std::string>{"normal", "guest"}));
    EXPECT_EQ(frames("Mail - Chromium"), std::vector<std::string>{"incognito"});
    EXPECT_EQ(frames("News"), std::vector<std::string>{"app"});
    EXPECT_EQ(frames("Mail"), std::vector<std::string>{});
}

// The faults seen with real browsers, each in a tree: the document that is showing is taken only
// when it is named for the page the window's title names.
TEST(AccessibleWalk, TakesOnlyTheShowingDocumentThatAgreesWithTheTitle) {
    struct Case {
        const char* what;
        std::uint64_t old_states;  // the previous tab's document
        std::uint64_t new_states;  // the tab switched to
        const char* title;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // Firefox renames the window before the old tab stops showing.
        {"title first", kShowing, 0, "News today - Chromium", std::nullopt},
        {"both showing", kShowing, kShowing, "News today - Chromium", "https://new.example/"},
        {"switched", 0, kShowing, "News today - Chromium", "https://new.example/"},
        // Chromium's background tab keeps answering "showing" with its old address.
        {"background still showing", kShowing, kShowing, "News - Chromium", "https://old.example/"},
        {"neither", 0, 0, "News today - Chromium", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeTree t;
        t.nodes["frame"] = FakeNode{kRoleFrame, kShowing, {"deck"}, {}};
        t.nodes["deck"] = FakeNode{kRolePanel, kShowing, {"old", "new"}, {}};
        t.nodes["old"] = document(c.old_states, {{"DocURL", "https://old.example/"}});
        t.nodes["new"] = document(c.new_states, {{"DocURL", "https://new.example/"}});
        // The new tab's title begins with the old one's.
        t.names = {{"old", "News"}, {"new", "News today"}};
        EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame"), {}, std::string(c.title)), c.expected)
            << c.what;

        // Along a path remembered when the old tab was shown: the same answer.
        t.nodes["old"].states |= kShowing;
        auto path = platform::x11::find_showing_document(t, FakeTree::ref("frame"), {},
                                                         std::string("News - Chromium"));
        ASSERT_TRUE(path);
        t.nodes["old"].states = c.old_states;
        EXPECT_EQ(platform::x11::reread_showing_document(t, *path, {}, std::string(c.title)), c.expected)
            << c.what << " (remembered)";
    }
}

// GNOME Web: each tab's page lives in a process of its own, embedded under a socket that lists no
// children and tells no state; inside it only the document is marked showing. The shown tab's
// document is reached, a hidden tab's is not taken, and elsewhere a stateless node is no way in.
constexpr std::uint32_t kRoleFiller = 20;      // ATSPI_ROLE_FILLER
constexpr std::uint32_t kRoleScrollPane = 49;  // ATSPI_ROLE_SCROLL_PANE

TEST(AccessibleWalk, ReachesAPageEmbeddedFromAnotherProcess) {
    FakeTree t;
    t.nodes["frame"] = FakeNode{kRoleFrame, kShowing, {"stack"}, {}};
    t.nodes["stack"] = FakeNode{kRolePanel, kShowing, {"socket-hidden", "socket"}, {}};
    t.nodes["socket-hidden"] = FakeNode{kRoleFiller, 0, {}, {}};
    t.embedded["socket-hidden"] = {"web/root-hidden"};
    t.nodes["web/root-hidden"] = FakeNode{kRoleFiller, 0, {"web/scroll-hidden"}, {}};
    t.nodes["web/scroll-hidden"] = FakeNode{kRoleScrollPane, 0, {"web/doc-hidden"}, {}};
    t.nodes["web/doc-hidden"] = document(0, {{"URI", "https://hidden.example/"}});
    t.nodes["socket"] = FakeNode{kRoleFiller, 0, {}, {}};
    t.embedded["socket"] = {"web/root"};
    t.nodes["web/root"] = FakeNode{kRoleFiller, 0, {"web/scroll"}, {}};
    t.nodes["web/scroll"] = FakeNode{kRoleScrollPane, 0, {"web/doc"}, {}};
    t.nodes["web/doc"] = document(kShowing, {{"URI", "https://shown.example/"}});
    t.names = {{"web/doc-hidden", "Hidden"}, {"web/doc", "Shown"}};
    EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame"), {}, std::string("Shown")),
              "https://shown.example/");
    EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame"), {}, std::string("Hidden")), std::nullopt);

    // The same page in the browser's own process behind a hidden panel: not reached.
    t.nodes["stack"].children = {"panel"};
    t.nodes["panel"] = FakeNode{kRolePanel, 0, {"doc"}, {}};
    t.nodes["doc"] = document(kShowing, {{"URI", "https://shown.example/"}});
    t.names["doc"] = "Shown";
    EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame"), {}, std::string("Shown")), std::nullopt);
}

// Firefox titles a window whose page has no name "Mozilla Firefox": its page is taken only when it
// is the one showing document of the window, without a name (the tab shown a moment ago may still
// answer "showing"), whether walked afresh or along a path remembered before.
TEST(AccessibleWalk, AWindowTitledByItsBrowserAloneShowsOnlyItsOneNamelessPage) {
    struct Case {
        const char* what;
        std::uint64_t old_states;
        std::uint64_t new_states;
        const char* new_address;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the untitled page alone", 0, kShowing, "https://a.example/x", "https://a.example/x"},
        {"the previous tab still showing", kShowing, kShowing, "https://a.example/x", std::nullopt},
        {"only the previous tab", kShowing, 0, "https://a.example/x", std::nullopt},
        {"a blank page", 0, kShowing, "about:blank", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeTree t;
        t.nodes["frame"] = FakeNode{kRoleFrame, kShowing, {"deck"}, {}};
        t.nodes["deck"] = FakeNode{kRolePanel, kShowing, {"old", "new"}, {}};
        t.nodes["old"] = document(kShowing, {{"DocURL", "https://old.example/"}});
        t.nodes["new"] = document(c.new_states, {{"DocURL", c.new_address}});
        t.names = {{"old", "News"}, {"new", ""}};
        auto path = platform::x11::find_showing_document(t, FakeTree::ref("frame"), {},
                                                         std::string("News \u2014 Mozilla Firefox"));
        ASSERT_TRUE(path);
        t.nodes["old"].states = c.old_states;
        EXPECT_EQ(showing_document_address(t, FakeTree::ref("frame"), {}, std::string("Mozilla Firefox")),
                  c.expected)
            << c.what;
        EXPECT_EQ(platform::x11::reread_showing_document(t, *path, {}, std::string("Mozilla Firefox")),
                  c.expected)
            << c.what << " (remembered)";
    }
    EXPECT_TRUE(platform::x11::names_no_page("Mozilla Firefox"));
    EXPECT_TRUE(platform::x11::names_no_page("Mozilla Firefox Private Browsing"));
    EXPECT_FALSE(platform::x11::names_no_page("News \u2014 Mozilla Firefox"));
    EXPECT_FALSE(platform::x11::names_no_page("Firefox"));
}

// Chromium's document keeps the address it was loaded with when its page changes the address in
// place; its location bar follows. The bar's text stands for an address of the page's own site
// only, and not while the user types into it.
constexpr std::uint32_t kRoleToolBar = 63;      // ATSPI_ROLE_TOOL_BAR
constexpr std::uint32_t kRoleEntry = 79;        // ATSPI_ROLE_ENTRY
constexpr std::uint64_t kFocused = 1ULL << 12;  // ATSPI_STATE_FOCUSED

TEST(AccessibleWalk, TheLocationBarTellsTheAddressOfThePagesOwnSite) {
    FakeTree t;
    t.nodes["frame"] = FakeNode{kRoleFrame, kShowing, {"find", "toolbar", "doc"}, {}};
    t.nodes["find"] = FakeNode{kRoleEntry, kShowing, {}, {}};  // an entry outside the tool bar
    t.nodes["toolbar"] = FakeNode{kRoleToolBar, kShowing, {"group"}, {}};
    t.nodes["group"] = FakeNode{kRolePanel, kShowing, {"location"}, {}};
    t.nodes["location"] = FakeNode{kRoleEntry, kShowing, {}, {}};
    t.nodes["doc"] = document(kShowing, {{"URI", "https://app.example/inbox"}});
    t.texts = {{"find", "needle"}, {"location", "app.example/inbox?view=2"}};
    EXPECT_EQ(platform::x11::location_bar_text(t, FakeTree::ref("frame")), "app.example/inbox?view=2");
    t.nodes["location"].states |= kFocused;
    EXPECT_EQ(platform::x11::location_bar_text(t, FakeTree::ref("frame")), std::nullopt)
        << "the user is typing";

    struct Case {
        const char* text;
        const char* document;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"app.example/inbox?view=2", "https://app.example/inbox", "https://app.example/inbox?view=2"},
        {"127.0.0.1:8000/app.html?view=1", "http://127.0.0.1:8000/app.html",
         "http://127.0.0.1:8000/app.html?view=1"},
        {"https://app.example/a", "https://app.example/b", "https://app.example/a"},
        {"other.example/inbox", "https://app.example/inbox", std::nullopt},  // another site
        {"app.example.evil/x", "https://app.example/inbox", std::nullopt},   // another host
        {"http://app.example/a", "https://app.example/b", std::nullopt},     // another scheme
        {"news today", "https://app.example/inbox", std::nullopt},           // a search
        {"", "https://app.example/inbox", std::nullopt},
        {"app.example/a", "about:blank", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::x11::address_in_location_bar(c.text, c.document), c.address) << c.text;
}

TEST(AccessibleWalk, TellsWhetherAnyDocumentWasThere) {
    FakeTree t;
    t.nodes["frame"] = FakeNode{kRoleFrame, kShowing, {"panel"}, {}};
    t.nodes["panel"] = FakeNode{kRolePanel, kShowing, {}, {}};
    platform::x11::WalkSeen seen;
    EXPECT_FALSE(
        platform::x11::find_showing_document(t, FakeTree::ref("frame"), {}, std::string("A"), &seen));
    EXPECT_FALSE(seen.any_document);
    t.nodes["panel"].children = {"doc"};
    t.nodes["doc"] = document(kShowing, {{"DocURL", "https://a.example/"}});
    t.names["doc"] = "B";
    EXPECT_FALSE(
        platform::x11::find_showing_document(t, FakeTree::ref("frame"), {}, std::string("A"), &seen));
    EXPECT_TRUE(seen.any_document) << "a document of another page is a page tree all the same";
    EXPECT_TRUE(seen.disagreeing);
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

class AtspiCaptureTest : public X11CaptureTest {
  protected:
    void SetUp() override {
        X11CaptureTest::SetUp();
        if (IsSkipped()) return;
        if (!testing::FakeBrowser::available())
            GTEST_SKIP() << "dbus-daemon, /usr/bin/python3 or at-spi2-core is not installed";
    }

    void TearDown() override { browser_.reset(); }

    // `filler`: buttons in the browser's toolbar, which a walk of its tree passes before the pages.
    bool start_browser(const std::string& shown, const std::string& title, const std::string& hidden,
                       int filler = 0) {
        browser_ = testing::FakeBrowser::start(display(), shown, title, hidden, filler);
        return browser_ != nullptr;
    }

    void send_to_browser(const std::string& line) { ASSERT_TRUE(browser_->send(line)); }

    static std::optional<std::string> address_of(const std::string& title, const std::string& expected) {
        return testing::address_of(title, expected);
    }
    std::optional<std::string> first_address(const std::string& title, const std::string& expected) {
        return testing::first_address(
            title, expected, [this](const std::string& next) { return browser_->send("title " + next); });
    }

    std::unique_ptr<testing::FakeBrowser> browser_;
};

TEST_F(AtspiCaptureTest, ActivatedBrowserWindowCarriesTheShownTabAddress) {
    const std::string shown = "https://shown.example/page?q=1";
    ASSERT_TRUE(start_browser(shown, "Fake Browser Page", "https://hidden.example/"));
    // No snapshot ever carries another tab's address.
    EXPECT_EQ(first_address("Fake Browser Page", shown), shown);

    // A title change is observed on the observer thread; its snapshot carries the address too.
    send_to_browser("title Another Page");
    EXPECT_EQ(address_of("Another Page", shown), shown);
}

}  // namespace
}  // namespace orrely::x11_testing

namespace orrely::x11_testing {
namespace {

using testing::HelperProcess;
using testing::XControl;

// The browser is up and readable: its window, with the first address read (a walk of its tree).
struct BrowserInFront {
    Window window = None;
    bool ok = false;
};

class BrowserSwitchTest : public AtspiCaptureTest {
  protected:
    static constexpr const char* kShown = "https://mail.example/inbox";

    BrowserInFront bring_up_browser(XControl& control) {
        BrowserInFront b;
        // As many nodes before the page as a real browser's window has: a walk of it is slow.
        if (!start_browser(kShown, "Inbox", "https://hidden.example/", 70)) return b;
        if (!first_address("Inbox", kShown)) return b;
        b.window = control.active_window();
        b.ok = b.window != None;
        return b;
    }
};

TEST_F(BrowserSwitchTest, AnActivatedBrowserWindowsSnapshotCarriesItsAddress) {
    XControl control(display());
    auto browser = bring_up_browser(control);
    ASSERT_TRUE(browser.ok);
    HelperProcess other(display(), {{"notes", "notes", "Notes", true}});
    ASSERT_TRUE(control.wait_active(other.windows()[0]));
    ASSERT_TRUE(window_titled("notes"));

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(control.bring_to_front(browser.window));
        auto w = next_window();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->bundle_identifier, "org.mozilla.firefox");
        EXPECT_EQ(w->url, kShown) << "round " << round;
        ASSERT_TRUE(control.bring_to_front(other.windows()[0]));
        ASSERT_TRUE(window_titled("notes"));
    }
}

// A page that keeps renaming its window (every 20 ms) while the user switches quickly between it
// and another application: every snapshot reaches the tracker in the order taken, under its own
// application, so no time of the other application is stored under the browser's title.
TEST_F(BrowserSwitchTest, QuickSwitchesWithABusyBrowserKeepEveryApplicationsSpans) {
    XControl control(display());
    auto browser = bring_up_browser(control);
    ASSERT_TRUE(browser.ok);
    HelperProcess other(display(), {{"notes", "notes", "Notes", true}});
    const Window notes = other.windows()[0];
    ASSERT_TRUE(control.wait_active(notes));
    ASSERT_TRUE(window_titled("notes"));
    ASSERT_TRUE(browser_->send("spin 20"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();

    // While the other application is in front (from the capture's snapshot of it, else from the
    // window manager's word to the test, until the next switch is asked for), no snapshot of the
    // browser may be taken. The capture learns of a switch through its own connection, a moment
    // after the test may: a retitle of the browser that the server ordered before the switch is
    // rightly taken in that moment.
    constexpr int kSwitches = 12;
    std::vector<std::pair<Instant, Instant>> notes_in_front;
    for (int i = 0; i < kSwitches; ++i) {
        control.activate(browser.window);
        ASSERT_TRUE(control.wait_active(browser.window));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        control.activate(notes);
        ASSERT_TRUE(control.wait_active(notes));
        const Instant from = now_utc();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        notes_in_front.emplace_back(from, now_utc());
    }
    ASSERT_TRUE(browser_->send("still"));

    std::vector<tracker::Window> seen;
    while (auto w = next_window(std::chrono::milliseconds(1000))) seen.push_back(std::move(*w));
    ASSERT_FALSE(seen.empty());
    std::string sequence;
    for (const auto& w : seen)
        sequence += w.title.value_or("(none)") + (w.url ? " +url" : "") + " @" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       w.date_from.instant - seen.front().date_from.instant)
                                       .count()) +
                    "\n";
    std::vector<Instant> notes_taken;
    for (const auto& w : seen)
        if (w.bundle_identifier != "org.mozilla.firefox") notes_taken.push_back(w.date_from.instant);
    if (notes_taken.size() == notes_in_front.size())
        for (std::size_t k = 0; k < notes_taken.size(); ++k) notes_in_front[k].first = notes_taken[k];
    int notes_snapshots = 0;
    int browser_snapshots = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& w = seen[i];
        if (w.bundle_identifier == "org.mozilla.firefox") {
            ++browser_snapshots;
            EXPECT_TRUE(w.title && w.title->rfind("Loading ", 0) == 0) << w.title.value_or("(none)");
            EXPECT_EQ(w.url, kShown) << w.title.value_or("(none)");
            for (const auto& [from, to] : notes_in_front)
                EXPECT_FALSE(w.date_from.instant > from && w.date_from.instant < to)
                    << w.title.value_or("(none)") << " taken while the other application was in front\n"
                    << sequence;
        } else {
            ++notes_snapshots;
            EXPECT_EQ(w.title, "notes");
            EXPECT_EQ(w.executable_name, "Notes");
            EXPECT_EQ(w.url, std::nullopt);
        }
        if (i > 0) {
            EXPECT_GE(w.date_from.instant, seen[i - 1].date_from.instant)
                << "snapshot " << i << " came late\n"
                << sequence;
        }
    }
    // Every switch to the other application is reported (its snapshots never wait); the browser's
    // own are dropped only when the switch away came before its address (a span too short to keep).
    EXPECT_EQ(notes_snapshots, kSwitches) << sequence;
    EXPECT_GT(browser_snapshots, 0) << sequence;
}

}  // namespace
}  // namespace orrely::x11_testing
