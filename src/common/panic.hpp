#pragma once
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace orrely {

// What a panic hook is told: where the panic was raised and its message, if any.
struct PanicInfo {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::optional<std::string> message;
};

// "panicked at FILE:LINE:COL:" plus "\nMESSAGE" when there is a message.
std::string panic_text(const PanicInfo& info);

// Thrown by panic(); only thread entry wrappers (spawn_thread, catch_panic) catch it.
class PanicException {
public:
    explicit PanicException(PanicInfo info) : info_(std::move(info)) {}
    const PanicInfo& info() const { return info_; }

private:
    PanicInfo info_;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process-wide hook. Without one, the default report goes to standard error.
void set_panic_hook(PanicHook hook);

// Runs the hook for `info` on this thread, marks the thread as panicking and unwinds it.
[[noreturn]] void panic_with(PanicInfo info);
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());
[[noreturn]] void panic_no_message(std::source_location where = std::source_location::current());

// True between a panic() on this thread and the catch that ends it.
bool thread_is_panicking();

// Runs `body`; a panic inside it (or any escaping exception, reported as a panic) ends there.
// Returns false when the body panicked.
bool catch_panic(const std::function<void()>& body);

// Starts a detached thread whose body runs under catch_panic: a panic ends that thread only.
void spawn_thread(std::function<void()> body);

}  // namespace orrely
