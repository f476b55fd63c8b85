#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/panic.hpp"

namespace orrely::shell {
namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void mark_main_thread() {
    g_main_thread.store(std::this_thread::get_id());
}

void post_to_main(std::function<void()> f) {
    if (on_main_thread()) {
        catch_panic(f);
        return;
    }
    // g_main_context_invoke: queued to the loop while it turns (it owns the context then); before
    // the loop runs, on whichever thread can take the context.
    auto boxed = std::make_unique<std::function<void()>>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // A panic must not unwind through GLib's C frames; it ends this callback only.
            catch_panic(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        boxed.release(),
        [](gpointer data) {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        });
}

bool on_main_thread() {
    return g_main_thread.load() == std::this_thread::get_id() ||
           g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace orrely::shell
