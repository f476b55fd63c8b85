#pragma once

namespace orrely::shell {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The inner size (and minimum size) a window gets on a monitor: its designed size, cut down where
// the monitor's work area (less the window manager's frame around the window) is smaller, so that
// the whole window, title bar included, stays on screen. An unknown work area (0 × 0) changes
// nothing; a side never drops below 1 pixel.
WindowSize fit_to_work_area(WindowSize designed, WindowSize work_area, WindowSize frame);

}  // namespace orrely::shell
