#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"

namespace orrely::platform::wayland {

class ToplevelBackend;

// An application (toplevel 0) or one of its toplevels, by application key and toplevel number
// (numbers are never reused within a run).
class WaylandElement : public Element {
  public:
    WaylandElement(std::weak_ptr<ToplevelBackend> backend, int key, std::uint64_t toplevel)
        : backend_(std::move(backend)), key_(key), toplevel_(toplevel) {}

    std::optional<int> pid() const override;
    std::optional<std::string> copy_string_attribute(const std::string& name) const override;
    ElementRef copy_element_attribute(const std::string& name) const override;
    bool same_element(const Element& other) const override {
        auto* o = dynamic_cast<const WaylandElement*>(&other);
        return o && o->key_ == key_ && o->toplevel_ == toplevel_;
    }
    std::optional<std::string> window_identity() const override {
        if (toplevel_ == 0) return std::nullopt;
        return "wayland:" + std::to_string(key_) + ':' + std::to_string(toplevel_);
    }

    int key() const { return key_; }
    std::uint64_t toplevel() const { return toplevel_; }

  private:
    std::weak_ptr<ToplevelBackend> backend_;
    int key_;
    std::uint64_t toplevel_;
};

class WaylandObserver : public Observer, public std::enable_shared_from_this<WaylandObserver> {
  public:
    WaylandObserver(std::weak_ptr<ToplevelBackend> backend, int key, ObserverCallback callback);
    ~WaylandObserver() override;

    bool add_notification(const ElementRef& element, const std::string& notification) override;
    std::shared_ptr<RunLoopSource> run_loop_source() override { return source_; }

    // Whether it watches and registered for it after the backend's registration count `since`.
    bool watches_since(int key, std::uint64_t toplevel, const std::string& notification, std::uint64_t since) const;
    // Whether it watches `notification` of toplevel `toplevel`, whatever its key.
    bool watches_toplevel(std::uint64_t toplevel, const std::string& notification) const;
    // Queues the callback on the observer's run-loop source.
    void fire(ElementRef element, const std::string& notification);

  private:
    std::weak_ptr<ToplevelBackend> backend_;
    int key_;
    ObserverCallback callback_;
    std::shared_ptr<RunLoopSource> source_;
    mutable std::mutex mutex_;
    struct Registration {
        std::uint64_t toplevel;
        std::string notification;
        std::uint64_t number;
    };
    std::vector<Registration> registrations_;
};

}  // namespace orrely::platform::wayland
