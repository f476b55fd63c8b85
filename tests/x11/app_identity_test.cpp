#include "platform/x11/app_identity.hpp"

#include "x11_fixture.hpp"

namespace orrely::x11_testing {
namespace {

using platform::x11::AppIdentity;
using platform::x11::WindowFacts;

struct IdentityCase {
    const char* what;
    WindowFacts facts;
    AppIdentity expected;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.what;
}

class AppIdentityTest : public ::testing::TestWithParam<IdentityCase> {
  protected:
    void SetUp() override { X11World::get(); }  // the desktop files and XDG directories
};

TEST_P(AppIdentityTest, Resolves) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::x11::resolve_app_identity(c.facts), c.expected) << c.what;
}

WindowFacts facts(std::optional<std::string> instance, std::optional<std::string> cls) {
    WindowFacts f;
    f.wm_class_instance = std::move(instance);
    f.wm_class_class = std::move(cls);
    f.process_name = "proc";
    return f;
}
WindowFacts with_gtk_id(WindowFacts f, std::string id) {
    f.gtk_application_id = std::move(id);
    return f;
}
WindowFacts with_kde_file(WindowFacts f, std::string id) {
    f.kde_desktop_file = std::move(id);
    return f;
}
WindowFacts with_flatpak(WindowFacts f, std::string id) {
    f.flatpak_id = std::move(id);
    return f;
}
WindowFacts launched_from(WindowFacts f, std::string path) {
    f.launched_desktop_file = std::move(path);
    return f;
}
WindowFacts with_exe(WindowFacts f, std::string exe) {
    f.executable = std::move(exe);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppIdentityTest,
    ::testing::Values(
        IdentityCase{"StartupWMClass equals the class",
                     facts("alpha", "Alpha"),
                     {"org.example.Alpha", "Alpha Editor"}},
        IdentityCase{"StartupWMClass equals the instance",
                     facts("Alpha", "Other"),
                     {"org.example.Alpha", "Alpha Editor"}},
        IdentityCase{"<class>.desktop, lower-cased", facts("g", "Gamma"), {"gamma", "Gamma Viewer"}},
        IdentityCase{"declared GTK application id",
                     with_gtk_id(facts("x", "X"), "org.example.Declared"),
                     {"org.example.Declared", "Declared App"}},
        IdentityCase{"declared id without desktop file",
                     with_flatpak(facts("x", "Xapp"), "org.example.Missing"),
                     {"org.example.Missing", "Xapp"}},
        IdentityCase{"declared id that is a path is not used",
                     with_gtk_id(facts("x", "Xapp"), "../../etc/passwd"),
                     {"wmclass:Xapp", "Xapp"}},
        IdentityCase{"no desktop file", facts("term", "Term"), {"wmclass:Term", "Term"}},
        IdentityCase{"launched desktop file that is no desktop file is not read",
                     launched_from(facts("t", "T"), "/etc/passwd"),
                     {"wmclass:T", "T"}},
        IdentityCase{"no WM_CLASS at all", facts(std::nullopt, std::nullopt), {std::nullopt, "proc"}},
        IdentityCase{"Exec resolving to the executable",
                     with_exe(facts(std::nullopt, std::nullopt), "/bin/sh"),
                     {"org.example.Sh", "Shell Runner"}},
        // One interpreter runs many applications: the id a window declares outranks the desktop
        // file of its process's executable or launch, also without a desktop file of its own.
        IdentityCase{"declared GTK id without desktop file, over the executable's",
                     with_exe(with_gtk_id(facts("beta", "beta"), "beta"), "/bin/sh"),
                     {"beta", "beta"}},
        IdentityCase{"declared KDE desktop file without desktop file, over the executable's",
                     with_exe(with_kde_file(facts("gamma-app", "gamma-app"), "gamma-app"), "/bin/sh"),
                     {"gamma-app", "gamma-app"}},
        // Two programs of one interpreter, each with its own WM_CLASS and no desktop file: each is its
        // own application, not the interpreter's (whose desktop file the executable finds).
        IdentityCase{"a class without a desktop file, over the executable's",
                     with_exe(facts("xclient.py", "Xclient.py"), "/bin/sh"),
                     {"wmclass:Xclient.py", "Xclient.py"}},
        IdentityCase{"another class of the same executable",
                     with_exe(facts("xclient2.py", "Xclient2.py"), "/bin/sh"),
                     {"wmclass:Xclient2.py", "Xclient2.py"}},
        IdentityCase{"an instance alone leaves the executable to name the application",
                     with_exe(facts("beta", std::nullopt), "/bin/sh"),
                     {"org.example.Sh", "Shell Runner"}}));

TEST(ProcessFacts, ReadsThisProcess) {
    WindowFacts f;
    platform::x11::read_process_facts(static_cast<int>(::getpid()), f);
    ASSERT_TRUE(f.executable);
    EXPECT_TRUE(f.executable->find("test_x11") != std::string::npos);
    ASSERT_TRUE(f.process_name);
    EXPECT_EQ(f.launched_desktop_file, std::nullopt);
}

}  // namespace
}  // namespace orrely::x11_testing

namespace orrely::x11_testing {
namespace {

TEST(AppIdentityLaunched, TheLaunchedDesktopFileNamesTheApp) {
    auto dir = X11World::applications_dir();
    platform::x11::WindowFacts f;
    f.wm_class_class = "Unrelated";
    f.launched_desktop_file = (dir / "gamma.desktop").string();
    EXPECT_EQ(platform::x11::resolve_app_identity(f), (platform::x11::AppIdentity{"gamma", "Gamma Viewer"}));

    // A process launched as one application may show windows of another: the window's class
    // speaks before how the process was launched.
    f.wm_class_class = "Alpha";
    EXPECT_EQ(platform::x11::resolve_app_identity(f),
              (platform::x11::AppIdentity{"org.example.Alpha", "Alpha Editor"}));

    // An id the window declares speaks before the launch, also without a desktop file of its own.
    f.wm_class_class = "beta";
    f.gtk_application_id = "beta";
    EXPECT_EQ(platform::x11::resolve_app_identity(f), (platform::x11::AppIdentity{"beta", "beta"}));
}

}  // namespace
}  // namespace orrely::x11_testing
