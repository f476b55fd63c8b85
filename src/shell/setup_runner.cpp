#include "shell/setup_runner.hpp"

#include <exception>
#include <string>

#include "common/panic.hpp"

namespace orrely::shell {

bool run_setup_hook(const std::function<void()>& hook, std::string* failure) {
    return catch_panic([&] {
        try {
            std::string error;
            try {
                hook();
                return;
            } catch (const PanicException&) {
                throw;
            } catch (const std::exception& e) {
                error = e.what();
            }
            panic("Failed to setup app: error encountered during setup hook: " + error);
        } catch (const PanicException& p) {
            if (failure) *failure = p.info().message.value_or(panic_text(p.info()));
            throw;
        }
    });
}

}  // namespace orrely::shell
