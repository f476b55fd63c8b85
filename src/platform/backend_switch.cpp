#include "platform/backend_switch.hpp"

#include <utility>
#include <vector>

#include "common/panic.hpp"

namespace orrely::platform {

std::shared_ptr<BackendSwitch> BackendSwitch::create(Backend preferred,
                                                     std::function<Backend()> make_fallback,
                                                     bool preferred_in_use) {
    std::shared_ptr<BackendSwitch> self(
        new BackendSwitch(std::move(preferred), std::move(make_fallback), preferred_in_use));
    self->attach(Preferred);
    if (!preferred_in_use) {
        self->sides_[Fallback] = self->make_fallback_();
        self->attach(Fallback);
    }
    return self;
}

BackendSwitch::BackendSwitch(Backend preferred, std::function<Backend()> make_fallback, bool preferred_in_use)
    : make_fallback_(std::move(make_fallback)), in_use_(preferred_in_use ? Preferred : Fallback) {
    sides_[Preferred] = std::move(preferred);
}

BackendSwitch::~BackendSwitch() {
    for (auto [side, token] : attached_)
        if (sides_[side].workspace) sides_[side].workspace->remove_observer(token);
}

Backend BackendSwitch::backend(std::shared_ptr<IdleTimeSource> idle, std::function<void()> release) {
    auto self = shared_from_this();
    return Backend{self, self, self, std::move(idle), std::move(release)};
}

void BackendSwitch::attach(Side side) {
    auto& workspace = *sides_[side].workspace;
    std::weak_ptr<BackendSwitch> weak = weak_from_this();
    for (auto notification : {WorkspaceNotification::DidActivateApplication, WorkspaceNotification::WillSleep,
                              WorkspaceNotification::DidWake, WorkspaceNotification::NoActiveWindow}) {
        const Token token = workspace.add_observer(notification, [weak, side, notification] {
            if (auto self = weak.lock()) self->forward(side, notification);
        });
        attached_.emplace_back(side, token);
    }
}

void BackendSwitch::forward(Side side, WorkspaceNotification notification) {
    std::vector<Handler> to_run;
    {
        std::lock_guard lock(mutex_);
        // The side in use only: the other one's windows are not the capture's, and sleep and wake
        // (which both may hear from logind) must come once.
        if (side != in_use_) return;
        for (auto& [token, entry] : handlers_)
            if (entry.first == notification) to_run.push_back(entry.second);
    }
    for (auto& handler : to_run) catch_panic(handler);
}

void BackendSwitch::use_preferred(bool preferred) {
    const Side side = preferred ? Preferred : Fallback;
    {
        std::lock_guard lock(mutex_);
        if (side == in_use_) return;
    }
    // Made outside the lock: making it may run the main context's handlers.
    if (side == Fallback && !sides_[Fallback].workspace) {
        Backend made = make_fallback_();
        {
            std::lock_guard lock(mutex_);
            sides_[Fallback] = std::move(made);
        }
        attach(Fallback);
    }
    std::vector<Handler> to_run;
    {
        std::lock_guard lock(mutex_);
        in_use_ = side;
        switched_at_ = now_stamp();
        for (auto& [token, entry] : handlers_)
            if (entry.first == WorkspaceNotification::NoActiveWindow) to_run.push_back(entry.second);
    }
    for (auto& handler : to_run) catch_panic(handler);
    std::lock_guard lock(mutex_);
    switched_at_.reset();
}

bool BackendSwitch::preferred_in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_ == Preferred;
}

Backend BackendSwitch::in_use() const {
    std::lock_guard lock(mutex_);
    return sides_[in_use_];
}

// --- Workspace ---

Workspace::Token BackendSwitch::add_observer(WorkspaceNotification notification, Handler handler) {
    std::lock_guard lock(mutex_);
    const Token token = ++next_token_;
    handlers_.emplace(token, std::make_pair(notification, std::move(handler)));
    return token;
}

void BackendSwitch::remove_observer(Token token) {
    std::lock_guard lock(mutex_);
    handlers_.erase(token);
}

std::optional<RunningApplication> BackendSwitch::frontmost_application() {
    return in_use().workspace->frontmost_application();
}

std::optional<Stamp> BackendSwitch::no_active_window_since() {
    {
        std::lock_guard lock(mutex_);
        if (switched_at_) return switched_at_;
    }
    return in_use().workspace->no_active_window_since();
}

// --- Accessibility ---

ElementRef BackendSwitch::create_application(int pid) {
    return in_use().accessibility->create_application(pid);
}

std::shared_ptr<Observer> BackendSwitch::create_observer(int pid, ObserverCallback callback) {
    Side side;
    Backend parts;
    {
        std::lock_guard lock(mutex_);
        side = in_use_;
        parts = sides_[side];
    }
    // An observer of the side out of use (made before a switch) reports nothing: its window is
    // not the one in front as the side in use sees it.
    std::weak_ptr<BackendSwitch> weak = weak_from_this();
    return parts.accessibility->create_observer(
        pid,
        [weak, side, callback = std::move(callback)](Observer& o, const ElementRef& e, const std::string& n) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->in_use_ != side) return;
            }
            callback(o, e, n);
        });
}

bool BackendSwitch::is_process_trusted(bool prompt) {
    return in_use().accessibility->is_process_trusted(prompt);
}

// --- ScriptingBridge ---

std::shared_ptr<ScriptObject> BackendSwitch::application_with_bundle_identifier(const std::string& id) {
    return in_use().scripting_bridge->application_with_bundle_identifier(id);
}

}  // namespace orrely::platform
