#include <gtest/gtest.h>

#include "shell/window_fit.hpp"

namespace orrely::shell {
namespace {

TEST(WindowFit, TheDesignedSizeUnlessTheWorkAreaIsSmaller) {
    struct Case {
        const char* name;
        WindowSize work_area;
        WindowSize frame;
        WindowSize expected;
    };
    const WindowSize designed{1150, 886};
    const Case cases[] = {
        {"a large screen changes nothing", {1920, 1050}, {0, 0}, {1150, 886}},
        {"a large screen with a frame changes nothing", {1400, 1000}, {2, 24}, {1150, 886}},
        {"exactly the designed size plus frame", {1152, 910}, {2, 24}, {1150, 886}},
        {"a 1366 x 768 laptop: height cut, width kept", {1366, 768}, {0, 0}, {1150, 768}},
        {"the same with a title bar counted", {1366, 768}, {2, 24}, {1150, 744}},
        {"1080p at 150 %: 1280 x 720 logical, less a 32 px panel", {1280, 688}, {0, 37}, {1150, 651}},
        {"a narrow screen cuts the width too", {1024, 600}, {2, 24}, {1022, 576}},
        {"an unknown work area changes nothing", {0, 0}, {2, 24}, {1150, 886}},
        {"a frame larger than the area leaves one pixel", {100, 20}, {10, 40}, {90, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_to_work_area(designed, c.work_area, c.frame), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orrely::shell
