#include "platform/wayland/session_backend.hpp"

#include <cstdio>

#include "platform/wayland/kwin_backend.hpp"
#include "platform/wayland/wlroots_backend.hpp"
#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::wayland {

void install_session_backend() {
    auto choice = choose_capture_backend();
    if (choice.kind == CaptureBackendKind::Wlroots) {
        if (auto backend = WlrootsBackend::create()) {
            std::fprintf(stderr, "%s\n", choice.message.c_str());
            // Without an idle protocol the idle watcher says so.
            install_backend(backend->backend());
            return;
        }
        choice = {CaptureBackendKind::XWaylandOnly,
                  "orrely: window capture: X11 through XWayland; this compositor does not list its windows, "
                  "so only XWayland windows are tracked"};
    }
    if (choice.kind == CaptureBackendKind::KWin) {
        if (auto backend = KWinBackend::create()) {
            std::fprintf(stderr, "%s\n", choice.message.c_str());
            install_backend(backend->backend());
            return;
        }
        choice = {CaptureBackendKind::XWaylandOnly,
                  "orrely: window capture: X11 through XWayland; KWin did not take the window report "
                  "script, so only XWayland windows are tracked"};
    }
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    // Without an X server this installs a backend that observes nothing (and says so).
    x11::install_x11_backend();
}

}  // namespace orrely::platform::wayland
