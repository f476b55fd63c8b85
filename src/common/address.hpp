#pragma once
#include <string>

namespace orrely {

// True for the addresses that may be handed to the desktop's opener: http and https addresses with
// a host, mailto: and tel: addresses; at most 8 KiB, nothing with white space or control
// characters. Everything else (file:, javascript:, custom schemes, paths, options) could start a
// program or open a local file, and a line break could add a header to a mail.
bool is_openable_address(const std::string& address);

}  // namespace orrely
