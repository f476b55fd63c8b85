#pragma once
#include <span>

namespace orrely::shell {

// PNG images compiled in from icons/: the window icon (32 x 32) and the tray image.
std::span<const unsigned char> window_icon_png();
std::span<const unsigned char> tray_icon_png();

}  // namespace orrely::shell
