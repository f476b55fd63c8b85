#pragma once
#include <functional>
#include <string>

namespace orrely::shell {

// Runs a setup hook. A hook that throws becomes the panic "Failed to setup app: error encountered
// during setup hook: <error>"; a panic inside the hook passes as it is. Either way the default (or
// installed) panic report runs and the answer is false; `failure`, when given, then receives the
// panic's message.
bool run_setup_hook(const std::function<void()>& hook, std::string* failure = nullptr);

}  // namespace orrely::shell
