#include "shell/window_fit.hpp"

#include <algorithm>

namespace orrely::shell {

WindowSize fit_to_work_area(WindowSize designed, WindowSize work_area, WindowSize frame) {
    auto fit = [](int want, int area, int border) {
        if (area <= 0) return want;
        return std::clamp(area - std::max(border, 0), 1, std::max(want, 1));
    };
    return {fit(designed.width, work_area.width, frame.width), fit(designed.height, work_area.height, frame.height)};
}

}  // namespace orrely::shell
