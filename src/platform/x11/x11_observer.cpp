#include "platform/x11/x11_observer.hpp"

#include <algorithm>

#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::x11 {

std::optional<int> X11Element::pid() const {
    if (pid_ <= 0) return std::nullopt;
    return pid_;
}

std::optional<std::string> X11Element::copy_string_attribute(const std::string& name) const {
    auto backend = backend_.lock();
    if (!backend || window_ == None || name != kTitleAttribute) return std::nullopt;
    return backend->read_title_of(window_, pid_);
}

ElementRef X11Element::copy_element_attribute(const std::string& name) const {
    auto backend = backend_.lock();
    if (!backend || window_ != None || name != kFocusedWindowAttribute) return nullptr;
    auto focused = backend->focused_window_of(pid_);
    if (!focused) return nullptr;
    return std::make_shared<X11Element>(backend_, pid_, *focused);
}

X11Observer::X11Observer(std::weak_ptr<X11Backend> backend, int pid, ObserverCallback callback)
    : backend_(std::move(backend)),
      pid_(pid),
      callback_(std::move(callback)),
      source_(std::make_shared<RunLoopSource>()) {}

X11Observer::~X11Observer() {
    source_->invalidate();
}

bool X11Observer::add_notification(const ElementRef& element, const std::string& notification) {
    auto* e = dynamic_cast<const X11Element*>(element.get());
    auto backend = backend_.lock();
    if (!e || !backend || e->raw_pid() != pid_) return false;
    const bool on_window = e->window() != None;
    if (notification == kTitleChangedNotification
            ? !on_window
            : notification != kFocusedWindowChangedNotification || on_window)
        return false;
    {
        std::lock_guard lock(mutex_);
        registrations_.push_back(
            Registration{e->window(), notification, backend->next_registration_number()});
    }
    if (on_window) backend->watch_title(e->window(), pid_);
    return true;
}

bool X11Observer::watches(int pid, Window window, const std::string& notification) const {
    return watches_since(pid, window, notification, 0);
}

bool X11Observer::watches_since(int pid, Window window, const std::string& notification,
                                std::uint64_t since) const {
    std::lock_guard lock(mutex_);
    if (pid != pid_) return false;
    return std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& r) {
        return r.window == window && r.notification == notification && r.number > since;
    });
}

void X11Observer::fire(ElementRef element, const std::string& notification) {
    std::weak_ptr<X11Observer> self = weak_from_this();
    source_->signal([self, element = std::move(element), notification] {
        if (auto o = self.lock()) o->callback_(*o, element, notification);
    });
}

}  // namespace orrely::platform::x11
