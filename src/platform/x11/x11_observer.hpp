#pragma once
#include <X11/Xlib.h>

#include <cstdint>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"

namespace orrely::platform::x11 {

class X11Backend;

// An application (window 0) or a top-level window, keyed by window and process: window ids are
// reused by the server, so the same id under another process is another window.
class X11Element : public Element {
  public:
    X11Element(std::weak_ptr<X11Backend> backend, int pid, Window window)
        : backend_(std::move(backend)), pid_(pid), window_(window) {}

    std::optional<int> pid() const override;
    std::optional<std::string> copy_string_attribute(const std::string& name) const override;
    ElementRef copy_element_attribute(const std::string& name) const override;
    bool same_element(const Element& other) const override {
        auto* o = dynamic_cast<const X11Element*>(&other);
        return o && o->pid_ == pid_ && o->window_ == window_;
    }
    std::optional<std::string> window_identity() const override {
        if (window_ == 0) return std::nullopt;
        return "x11:" + std::to_string(pid_) + ':' + std::to_string(window_);
    }

    int raw_pid() const { return pid_; }
    Window window() const { return window_; }

  private:
    std::weak_ptr<X11Backend> backend_;
    int pid_;
    Window window_;
};

class X11Observer : public Observer, public std::enable_shared_from_this<X11Observer> {
  public:
    X11Observer(std::weak_ptr<X11Backend> backend, int pid, ObserverCallback callback);
    ~X11Observer() override;

    bool add_notification(const ElementRef& element, const std::string& notification) override;
    std::shared_ptr<RunLoopSource> run_loop_source() override { return source_; }

    bool watches(int pid, Window window, const std::string& notification) const;
    // Whether it watches and registered for it after the backend's registration count `since`.
    bool watches_since(int pid, Window window, const std::string& notification, std::uint64_t since) const;
    // Queues the callback on the observer's run-loop source.
    void fire(ElementRef element, const std::string& notification);

  private:
    std::weak_ptr<X11Backend> backend_;
    int pid_;
    ObserverCallback callback_;
    std::shared_ptr<RunLoopSource> source_;
    mutable std::mutex mutex_;
    struct Registration {
        Window window;
        std::string notification;
        std::uint64_t number;  // the backend's registration count when it was made
    };
    std::vector<Registration> registrations_;
};

}  // namespace orrely::platform::x11
