#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "gnome/gnome_fixture.hpp"
#include "platform/wayland/gnome_extension.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb_session.hpp"

namespace orrely::platform::wayland {
namespace {

using gnome_testing::read_file;
using Scratch = test::TempDir;

// Runs the extension's legacy (Shell 43) and module (Shell 45) forms under the stand-in of the
// Shell's API (`arguments` after the form, shell-quoted where needed) and compares what each sent.
void run_in_both_forms(const std::string& node, const std::string& arguments, const std::string& expected) {
    Scratch scratch;
    const std::pair<const char*, int> forms[] = {{"legacy", 43}, {"module", 45}};
    for (const auto& [form, shell] : forms) {
        const auto file = scratch.path() / (std::string("extension-") + form + (shell >= 45 ? ".mjs" : ".js"));
        std::ofstream(file) << gnome_extension_files(shell).extension;
        const auto out = scratch.path() / (std::string("out-") + form);
        const std::string command = node + " " + ORRELY_SOURCE_DIR + "/tests/gnome/gnome_extension_harness.mjs " +
                                    file.string() + " " + form + (arguments.empty() ? "" : " " + arguments) +
                                    " > " + out.string() + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << form << read_file(out);
        EXPECT_EQ(read_file(out), expected) << form;
    }
}

TEST(GnomeExtensionFiles, TheShellsGenerationChoosesTheFormAndTheMetadataNamesTheShell) {
    struct Case {
        int shell;
        const char* form_mark;
        const char* other_form_mark;
        const char* version_listed;
    };
    const Case cases[] = {
        {43, "function init()", "export default class", "\"43\""},
        {44, "function init()", "export default class", "\"44\""},
        {45, "export default class", "function init()", "\"45\""},
        {47, "export default class", "function init()", "\"47\""},
        {52, "export default class", "function init()", "\"52\""},
    };
    for (const auto& c : cases) {
        const auto files = gnome_extension_files(c.shell);
        EXPECT_NE(files.extension.find(c.form_mark), std::string::npos) << c.shell;
        EXPECT_EQ(files.extension.find(c.other_form_mark), std::string::npos) << c.shell;
        EXPECT_NE(files.extension.find("class WindowReporter"), std::string::npos) << c.shell;
        EXPECT_EQ(files.extension.find("@REPORTER@"), std::string::npos) << c.shell;
        EXPECT_NE(files.metadata.find(c.version_listed), std::string::npos) << c.shell << files.metadata;
        EXPECT_NE(files.metadata.find(kGnomeExtensionUuid), std::string::npos) << c.shell;
    }
}

TEST(GnomeExtensionFiles, ShellVersionTextGivesTheMajorVersion) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"43.9", 43},       {"45.beta", 45},        {"46", 46},
        {"", std::nullopt}, {"beta", std::nullopt}, {"-3", std::nullopt},
    };
    for (const auto& [text, major] : cases) EXPECT_EQ(shell_major_version(text), major) << text;
}

TEST(GnomeExtensionInstall, WritesOnlyWhatIsMissingOlderOrForAnotherShell) {
    const std::string ours43 = gnome_extension_files(43).metadata;
    auto metadata = [](int version, const char* shells) {
        return "{\"uuid\": \"" + std::string(kGnomeExtensionUuid) +
               "\", \"version\": " + std::to_string(version) + ", \"shell-version\": " + shells + "}";
    };
    struct Case {
        const char* what;
        std::optional<std::string> metadata;  // installed before, with an extension.js of its own
        bool code_there;
        int running;
        ExtensionInstall expected;
    };
    const Case cases[] = {
        {"nothing installed", std::nullopt, false, 43, ExtensionInstall::Written},
        {"ours, for this Shell", ours43, true, 43, ExtensionInstall::Current},
        {"ours, for this Shell, code removed", ours43, false, 43, ExtensionInstall::Written},
        {"an older version", metadata(kGnomeExtensionVersion - 1, "[\"43\", \"44\"]"), true, 43,
         ExtensionInstall::Written},
        {"a newer version", metadata(kGnomeExtensionVersion + 1, "[\"43\", \"44\"]"), true, 44,
         ExtensionInstall::Current},
        {"ours, but the Shell moved to modules", ours43, true, 46, ExtensionInstall::Written},
        {"not JSON", std::string("{\"version\": "), true, 43, ExtensionInstall::Written},
        {"no version", std::string("{\"shell-version\": [\"43\"]}"), true, 43, ExtensionInstall::Written},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const auto dir = gnome_extension_dir(scratch.path());
        const std::string old_code = "// someone else's code\n";
        if (c.metadata) {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "metadata.json") << *c.metadata;
            if (c.code_there) std::ofstream(dir / "extension.js") << old_code;
        }
        EXPECT_EQ(install_gnome_extension(dir, c.running), c.expected) << c.what;
        const auto files = gnome_extension_files(c.running);
        if (c.expected == ExtensionInstall::Written) {
            EXPECT_EQ(read_file(dir / "metadata.json"), files.metadata) << c.what;
            EXPECT_EQ(read_file(dir / "extension.js"), files.extension) << c.what;
        } else {
            EXPECT_EQ(read_file(dir / "metadata.json"), *c.metadata) << c.what;
            EXPECT_EQ(read_file(dir / "extension.js"), old_code) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "extension.js.new")) << c.what;
    }
}

TEST(GnomeExtensionInstall, AnUnwritablePlaceFails) {
    Scratch scratch;
    std::ofstream(scratch.path() / "gnome-shell") << "a file where the directory would be";
    EXPECT_EQ(install_gnome_extension(gnome_extension_dir(scratch.path()), 43), ExtensionInstall::Failed);
}

TEST(GnomeExtensionSwitch, EnablesUnlessTheUserSwitchedItOrAllExtensionsOff) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    g_settings_schema_unref(schema);
    using List = std::vector<std::string>;
    const std::string ours = kGnomeExtensionUuid;
    struct Case {
        const char* what;
        List enabled, disabled;
        bool refused;
        ExtensionSwitch expected;
        List enabled_after;
        ExtensionSwitch read;  // what a start that wrote no extension reads, changing nothing
    };
    const Case cases[] = {
        {"first start", {}, {}, false, ExtensionSwitch::EnabledNow, {ours}, ExtensionSwitch::NotEnabled},
        {"beside others",
         {"other@example.org"},
         {},
         false,
         ExtensionSwitch::EnabledNow,
         {"other@example.org", ours},
         ExtensionSwitch::NotEnabled},
        {"enabled already",
         {"other@example.org", ours},
         {},
         false,
         ExtensionSwitch::Enabled,
         {"other@example.org", ours},
         ExtensionSwitch::Enabled},
        {"switched off by the user",
         {"other@example.org"},
         {ours},
         false,
         ExtensionSwitch::DisabledByUser,
         {"other@example.org"},
         ExtensionSwitch::DisabledByUser},
        {"no extensions wanted",
         {"other@example.org"},
         {},
         true,
         ExtensionSwitch::ExtensionsRefused,
         {"other@example.org"},
         ExtensionSwitch::ExtensionsRefused},
        {"no extensions wanted, ours listed",
         {ours},
         {},
         true,
         ExtensionSwitch::ExtensionsRefused,
         {ours},
         ExtensionSwitch::ExtensionsRefused},
    };
    auto strv = [](const List& list) {
        std::vector<const char*> v;
        for (const auto& s : list) v.push_back(s.c_str());
        v.push_back(nullptr);
        return v;
    };
    for (const auto& c : cases) {
        GSettingsBackend* backend = g_memory_settings_backend_new();
        GSettings* settings = g_settings_new_with_backend("org.gnome.shell", backend);
        g_settings_set_strv(settings, "enabled-extensions", strv(c.enabled).data());
        g_settings_set_strv(settings, "disabled-extensions", strv(c.disabled).data());
        g_settings_set_boolean(settings, "disable-user-extensions", c.refused);
        auto enabled_now = [&] {
            gchar** after = g_settings_get_strv(settings, "enabled-extensions");
            List got;
            for (gchar** p = after; *p; ++p) got.emplace_back(*p);
            g_strfreev(after);
            return got;
        };
        EXPECT_EQ(gnome_extension_switch(settings), c.read) << c.what;
        EXPECT_EQ(enabled_now(), c.enabled) << c.what << ": reading changed the list";
        EXPECT_EQ(enable_gnome_extension(settings), c.expected) << c.what;
        EXPECT_EQ(enabled_now(), c.enabled_after) << c.what;
        g_object_unref(settings);
        g_object_unref(backend);
    }
}

// The extension itself, both forms, run by node against a stand-in of the Shell's API.
TEST(GnomeExtensionScript, ReportsFocusTitlesAndClosingOnlyToOrrelyInEitherForm) {
    auto node = testing::find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    const std::string to =
        R"("net.zennary.Orrely","/net/zennary/Orrely/WindowReport","net.zennary.Orrely.WindowReport",)";
    const std::string editor = R"("1","notes.txt","org.example.Editor","org.example.Editor","",41])";
    const std::string viewer = R"("2","photo","viewer","","org.example.Viewer",42])";
    const std::string expected = "[" + to + R"("Unfocused",1])" + "\n" +                       //
                                 "[" + to + R"("Focused",1,)" + editor + "\n" +                //
                                 "[" + to + R"("TitleChanged",1,"1","notes.txt *"])" + "\n" +  //
                                 "[" + to + R"("Focused",1,)" + viewer + "\n" +                //
                                 "[" + to + R"("Focused",1,)" + viewer + "\n" +                //
                                 "[" + to + R"("Focused",1,)" + viewer + "\n" +                //
                                 "[" + to + R"("Closed",1,"2"])" + "\n" +                      //
                                 "[" + to + R"("Unfocused",1])" + "\n" +                       //
                                 R"(["left",0,0,0,null,null])" + "\n";
    run_in_both_forms(*node, "", expected);
}

// The desktop and panels that take the focus are reported as no focused window; the desktop icons
// extension's desktop is told by its own mark, not by its title.
TEST(GnomeExtensionScript, TheDesktopAndPanelsAreNoFocusedWindowInEitherForm) {
    auto node = testing::find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    struct Case {
        const char* what;
        const char* title;
        const char* type;  // Meta.WindowType
        const char* ding;  // what the desktop icons extension attached to the window
        bool a_window;
    };
    const Case cases[] = {
        {"a desktop window (X11, XWayland)", "Desktop", "DESKTOP", "null", false},
        {"a panel or dock", "panel", "DOCK", "null", false},
        {"the desktop icons extension's desktop", "@!0,0;BDHF", "NORMAL", R"({"keepAtBottom":true})", false},
        {"the desktop icons extension's dialog", "Find Files on Desktop  ", "NORMAL",
         R"({"keepAtBottom":false})", true},
        {"a program's window titled like that desktop", "@!0,0;BDHF", "NORMAL", "null", true},
        {"a dialog", "Save as", "DIALOG", "null", true},
    };
    const std::string to =
        R"(["net.zennary.Orrely","/net/zennary/Orrely/WindowReport","net.zennary.Orrely.WindowReport",)";
    std::string windows = "[";
    std::string expected = to + R"("Unfocused",1])" + "\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string id = std::to_string(10 + i);
        windows += std::string(i ? "," : "") + R"({"title":")" + c.title + R"(","type":")" + c.type +
                   R"(","ding":)" + c.ding + "}";
        expected +=
            to + R"("Focused",1,"1","notes.txt","org.example.Editor","org.example.Editor","",41])" + "\n";
        if (c.a_window)
            expected += to + R"("Focused",1,")" + id + R"(",")" + c.title + R"(","gjs","","",)" +
                        std::to_string(50 + i) + "]\n" + to + R"("TitleChanged",1,")" + id + R"(",")" +
                        c.title + " *\"]\n";
        else
            expected += to + R"("Unfocused",1])" + "\n";
    }
    windows += "]";
    run_in_both_forms(*node, "'" + windows + "'", expected);
}

// The overview (Activities, its search) is shown with the focus left on the window that had it: from
// the moment it opens until the moment it is left, the report is no focused window, and that
// window's title changes are not told; the window focused as it is left is reported then.
TEST(GnomeExtensionScript, TheOverviewShownIsNoFocusedWindowInEitherForm) {
    auto node = testing::find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    const std::string to =
        R"(["net.zennary.Orrely","/net/zennary/Orrely/WindowReport","net.zennary.Orrely.WindowReport",)";
    const std::string unfocused = to + R"("Unfocused",1])" + "\n";
    const std::string app = R"(","org.example.Editor","org.example.Editor","",41])";
    const std::string expected =
        unfocused +                                                                   // enabled
        to + R"("Focused",1,"1","notes.txt)" + app + "\n" +                           // the editor
        unfocused +                                                                   // overview opens
        unfocused +                                                                   // focus moves in it
        unfocused +                                                                   // Orrely appears
        to + R"("Focused",1,"2","photo","viewer","","org.example.Viewer",42])" + "\n" +  // left
        to + R"("TitleChanged",1,"2","photo 2"])" + "\n" +                            //
        unfocused +                                                                   // opened again
        to + R"("Focused",1,"2","photo 2","viewer","","org.example.Viewer",42])" + "\n" +
        unfocused +                                                                   // enabled in it
        to + R"("Focused",1,"1","notes.txt *)" + app + "\n" +                         // left
        R"(["left",0,0,0,0])" + "\n";
    run_in_both_forms(*node, "overview", expected);
}

}  // namespace
}  // namespace orrely::platform::wayland
