#pragma once
#include <exception>
#include <string>

#include "common/errors.hpp"

namespace orrely::commands {

// The one error a command answers with: only the display text of its source (database, general,
// I/O or JSON error) crosses the bridge, as a bare JSON string.
class CommandError : public Error {
  public:
    using Error::Error;
    static CommandError from(const std::exception& source) { return CommandError(source.what()); }
};

}  // namespace orrely::commands
