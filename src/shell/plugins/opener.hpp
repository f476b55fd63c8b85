#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/address.hpp"

namespace orrely::shell::plugins {

// Starts `argv[0]` (looked up on PATH) with `argv`, without a shell, and returns its process id.
// The child is reaped by a background thread. Throws IoError when it cannot be started.
int spawn_detached(const std::vector<std::string>& argv);

// Opens addresses with the desktop's default application through `xdg-open`.
class Opener {
  public:
    using Launcher = std::function<void(const std::vector<std::string>& argv)>;
    // The default launcher is spawn_detached.
    explicit Opener(Launcher launcher = {});

    // Throws orrely::Error ("Not allowed to open ...") for refused addresses without starting
    // anything; IoError when xdg-open cannot be started.
    void open(const std::string& address) const;

  private:
    Launcher launcher_;
};

}  // namespace orrely::shell::plugins
