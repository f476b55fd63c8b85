#pragma once
#include <functional>

namespace orrely::shell {

// Runs a setup hook. A hook that throws becomes the panic "Failed to setup app: error encountered
// during setup hook: <error>"; a panic inside the hook passes as it is. Either way the default (or
// installed) panic report runs and the answer is false.
bool run_setup_hook(const std::function<void()>& hook);

}  // namespace orrely::shell
