#pragma once
#include "common/errors.hpp"

namespace orrely::shell::plugins {

// A failure of the self-updater: bad settings, an unusable feed, a package that does not verify or
// cannot be installed. The text is what the page receives.
class UpdaterError : public Error {
  public:
    using Error::Error;
};

}  // namespace orrely::shell::plugins
