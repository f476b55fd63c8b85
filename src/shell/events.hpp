#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orrely::shell {

// An event of the shell's run loop.
class RunEvent {
  public:
    enum class Kind { Ready, ExitRequested, Exit };

    static RunEvent ready() { return RunEvent(Kind::Ready, std::nullopt); }
    static RunEvent exit_requested(std::optional<int> code) { return RunEvent(Kind::ExitRequested, code); }
    static RunEvent exit() { return RunEvent(Kind::Exit, std::nullopt); }

    Kind kind() const { return kind_; }
    // The code the exit was asked with, if any (ExitRequested only).
    std::optional<int> exit_code() const { return code_; }
    // Refuses an exit request: the loop goes on.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

  private:
    RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

// An event of one window.
class WindowEvent {
  public:
    enum class Kind { CloseRequested, Focused, Unfocused };

    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // Refuses a close request: the window stays.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

  private:
    Kind kind_;
    bool prevented_ = false;
};

// JavaScript that hands one event to a page as a DOM event "orrely:event" with {event, payload}.
// Both values are written as ASCII-only JSON, which is valid script text.
std::string event_dispatch_script(const std::string& event, const nlohmann::json& payload);

}  // namespace orrely::shell
