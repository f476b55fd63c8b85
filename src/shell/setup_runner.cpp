#include "shell/setup_runner.hpp"

#include <exception>
#include <string>

#include "common/panic.hpp"

namespace orrely::shell {

bool run_setup_hook(const std::function<void()>& hook) {
    return catch_panic([&] {
        std::string failure;
        try {
            hook();
            return;
        } catch (const PanicException&) {
            throw;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        panic("Failed to setup app: error encountered during setup hook: " + failure);
    });
}

}  // namespace orrely::shell
