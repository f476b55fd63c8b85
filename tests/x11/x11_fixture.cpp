#include "x11_fixture.hpp"

#include <cstdlib>
#include <fstream>

ORRELY_X11_WINDOW_HELPER_MAIN

namespace orrely::x11_testing {
namespace {

void write_desktop_file(const std::filesystem::path& dir, const std::string& id, const std::string& body) {
    std::ofstream(dir / (id + ".desktop")) << "[Desktop Entry]\nType=Application\n" << body;
}

// The installed applications every test sees; GIO reads them once per process.
void write_desktop_files(const std::filesystem::path& dir) {
    write_desktop_file(dir, "org.example.Alpha", "Name=Alpha Editor\nExec=true\nStartupWMClass=Alpha\n");
    write_desktop_file(dir, "gamma", "Name=Gamma Viewer\nName[de]=Gamma-Betrachter\nExec=true\n");
    write_desktop_file(dir, "org.example.Declared", "Name=Declared App\nExec=true\n");
    write_desktop_file(dir, "org.example.Sh", "Name=Shell Runner\nExec=sh\n");
}

}  // namespace

X11World& X11World::get() {
    static std::unique_ptr<X11World> world = [] {
        auto owned = std::make_unique<X11World>();
        X11World& w = *owned;
        w.home = std::filesystem::temp_directory_path() / ("orrely-x11-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(w.home / "data" / "applications");
        ::setenv("HOME", w.home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (w.home / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (w.home / "cache").c_str(), 1);
        // The window manager needs the system's data directories (its themes); the capture's
        // desktop-file lookup sees only ours.
        w.session = testing::XvfbSession::start();
        write_desktop_files(w.home / "data" / "applications");
        ::setenv("XDG_DATA_HOME", (w.home / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (w.home / "data").c_str(), 1);
        if (!w.session) return owned;
        ::setenv("DISPLAY", w.session->display().c_str(), 1);
        platform::x11::X11Options options;
        options.watch_sleep = false;  // no system bus here; the backend would only say so
        w.backend = platform::x11::install_x11_backend(options);
        capture::start_capture();
        w.main_thread.start();
        return owned;
    }();
    return *world;
}

X11World::~X11World() {
    testing::end_with_the_test_result_when_the_display_goes();
    main_thread.stop();
    session.reset();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
}

std::filesystem::path X11World::applications_dir() {
    return get().home / "data" / "applications";
}

}  // namespace orrely::x11_testing
