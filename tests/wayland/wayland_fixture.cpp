#include "wayland_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace orrely::wayland_testing {
namespace {

void write_desktop_file(const std::filesystem::path& dir, const std::string& id, const std::string& body) {
    std::ofstream(dir / (id + ".desktop")) << "[Desktop Entry]\nType=Application\n" << body;
}

}  // namespace

WaylandWorld& WaylandWorld::get() {
    static std::unique_ptr<WaylandWorld> world = [] {
        auto owned = std::make_unique<WaylandWorld>();
        WaylandWorld& w = *owned;
        w.home = std::filesystem::temp_directory_path() / ("orrely-wayland-test-" + std::to_string(::getpid()));
        const auto applications = w.home / "data" / "applications";
        std::filesystem::create_directories(applications);
        write_desktop_file(applications, "org.example.Alpha", "Name=Alpha Editor\nExec=true\n");
        write_desktop_file(applications, "gamma", "Name=Gamma Viewer\nExec=true\n");
        write_desktop_file(applications, "org.example.Delta", "Name=Delta Notes\nExec=true\nStartupWMClass=delta-notes\n");
        ::setenv("HOME", w.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (w.home / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (w.home / "data").c_str(), 1);
        w.sway = testing::SwaySession::start();
        if (!w.sway) return owned;
        platform::wayland::WaylandOptions options;
        options.watch_sleep = false;  // no system bus here; the backend would only say so
        options.idle_threshold = kIdleThreshold;
        options.accessibility_bus = [&w]() -> std::optional<std::string> {
            std::lock_guard lock(w.accessibility_mutex);
            if (w.accessibility_bus.empty()) return std::nullopt;
            return w.accessibility_bus;
        };
        w.backend = platform::wayland::WlrootsBackend::create(options, w.sway->wayland_socket().c_str());
        if (!w.backend) return owned;
        platform::install_backend(w.backend->backend());
        capture::start_capture();
        w.main_thread = std::thread([&w] {
            while (!w.stopping.load()) g_main_context_iteration(nullptr, TRUE);
        });
        return owned;
    }();
    return *world;
}

WaylandWorld::~WaylandWorld() {
    if (main_thread.joinable()) {
        stopping.store(true);
        g_main_context_wakeup(nullptr);
        main_thread.join();
    }
    backend.reset();
    sway.reset();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
}

}  // namespace orrely::wayland_testing
