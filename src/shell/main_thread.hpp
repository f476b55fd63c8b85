#pragma once
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace orrely::shell {

// Runs f on the GLib default main context (g_main_context_invoke): on the main thread at once,
// elsewhere queued to the running loop. Safe from any thread.
void post_to_main(std::function<void()> f);

// True on the thread that runs the GTK loop (marked when the shell is built).
bool on_main_thread();
void mark_main_thread();

// Runs f on the main thread and waits for its result; runs inline when already there. An exception
// thrown by f is rethrown in the caller. Must not be called from the main thread's own waiters (there
// is only one main thread, so inline execution makes that safe).
template <class F>
auto run_on_main_and_wait(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([promise, fn = std::forward<F>(f)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace orrely::shell
