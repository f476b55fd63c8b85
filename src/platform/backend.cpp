#include "platform/backend.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/panic.hpp"

namespace orrely::platform {
namespace {

struct Installed {
    std::mutex mutex;
    Backend backend;
    // Every backend ever installed stays alive, so a reference handed out before a replacement
    // stays valid (only tests install more than one).
    std::vector<Backend> all;
};

// Never destroyed: the capture threads are detached and may still ask for the backend while the
// process exits, after static destructors have run.
Installed& installed() {
    static Installed* state = new Installed();
    return *state;
}

Backend current() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.backend.workspace) panic("no platform backend installed");
    return state.backend;
}

class InertWorkspace : public Workspace {
  public:
    Token add_observer(WorkspaceNotification, Handler) override { return ++next_; }
    void remove_observer(Token) override {}
    std::optional<RunningApplication> frontmost_application() override { return std::nullopt; }

  private:
    Token next_ = 0;
};

class InertAccessibility : public Accessibility {
  public:
    ElementRef create_application(int) override { return nullptr; }
    std::shared_ptr<Observer> create_observer(int, ObserverCallback) override { return nullptr; }
    bool is_process_trusted(bool) override { return false; }
};

class InertBridge : public ScriptingBridge {
  public:
    std::shared_ptr<ScriptObject> application_with_bundle_identifier(const std::string&) override {
        return nullptr;
    }
};

class InertIdle : public IdleTimeSource {
  public:
    std::optional<std::uint64_t> idle_time_ns() override { return std::nullopt; }
};

}  // namespace

void install_backend(Backend backend) {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    state.all.push_back(backend);
    state.backend = std::move(backend);
}

Workspace& workspace() {
    return *current().workspace;
}
Accessibility& accessibility() {
    return *current().accessibility;
}
ScriptingBridge& scripting_bridge() {
    return *current().scripting_bridge;
}
std::shared_ptr<IdleTimeSource> idle_time_source() {
    return current().idle_time;
}

void release_backend() {
    std::function<void()> release;
    {
        auto& state = installed();
        std::lock_guard lock(state.mutex);
        release = std::exchange(state.backend.release, nullptr);
    }
    if (release) release();
}

namespace {
std::mutex g_lost_mutex;
DisplayLostHandler g_lost_handler;
}  // namespace

void set_display_lost_handler(DisplayLostHandler handler) {
    std::lock_guard lock(g_lost_mutex);
    g_lost_handler = std::move(handler);
}

void display_lost(const std::string& what) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the first finder ends the process
    }
    DisplayLostHandler handler;
    {
        std::lock_guard lock(g_lost_mutex);
        handler = g_lost_handler;
    }
    if (!handler || !catch_panic([&] { handler(what); }))
        std::fprintf(stderr, "orrely: %s was lost\n", what.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

Backend inert_backend() {
    return Backend{std::make_shared<InertWorkspace>(), std::make_shared<InertAccessibility>(),
                   std::make_shared<InertBridge>(), std::make_shared<InertIdle>()};
}

}  // namespace orrely::platform
