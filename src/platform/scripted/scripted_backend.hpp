#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace orrely::platform::scripted {

class ScriptedObserver;

// A deterministic platform driven by a test. The test's calls stand for what the user does; the
// thread that makes them stands for the main thread (workspace handlers run on it, synchronously).
// Observer callbacks go through run-loop sources like real ones.
class ScriptedBackend : public std::enable_shared_from_this<ScriptedBackend> {
  public:
    // --- the world ---
    void add_app(int pid, std::optional<std::string> bundle_identifier, std::optional<std::string> name);
    // A new window of `pid`; it becomes the app's focused window when the app has none. Returns its id.
    int add_window(int pid, std::optional<std::string> title);
    // An application whose process identifier cannot be read through its elements.
    void set_pid_unreadable(int pid);
    // Drops everything (apps, windows, browsers); observers already made stay but hear nothing.
    void reset();

    // --- what the user does ---
    // `pid` comes to the front: the workspace's activation handlers run on this thread.
    void activate(int pid);
    // The app's focused window becomes `window`: its focused-window observers hear it.
    void focus_window(int window);
    // The app has no focused window any more (nothing is reported).
    void clear_focus(int pid);
    // The window's title changes: its title observers hear it.
    void set_title(int window, std::optional<std::string> title);
    void sleep();
    void wake();
    // No window is active any more, since `since` (now when not given).
    void show_no_window(std::optional<Stamp> since = std::nullopt);
    void set_idle_ns(std::optional<std::uint64_t> ns);
    void set_trusted(bool trusted);
    // A browser known to the scripting bridge: with an address, its first window's tab has it; with
    // none, the browser has no window.
    void set_browser(const std::string& bundle_identifier, std::optional<std::string> url);

    // --- what the test observes ---
    // Waits until a live observer watches `notification` on the app of `pid` (window < 0) or on
    // `window`. False after `timeout`.
    bool wait_for_observer(int pid, int window, const std::string& notification,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every registration made, in order: "AXFocusedWindowChanged app <pid>", "AXTitleChanged window <id>".
    std::vector<std::string> observer_log() const;
    // The tab selectors the scripting bridge was asked for, in order.
    std::vector<std::string> tab_selectors_asked() const;
    // Title reads of `window` block until release_title_reads(); wait_for_held_read() waits until a
    // read is blocked there.
    void hold_title_reads(int window);
    bool wait_for_held_read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void release_title_reads();
    // Every observer callback starts this much later (a slow accessibility server).
    void set_callback_delay(std::chrono::microseconds delay);
    // Title reads of `window` panic (a fault inside the thread that reads it).
    void panic_on_title_reads(int window);
    // The browser address reads of the scripting bridge block until release_browser_reads();
    // wait_for_held_browser_read() waits until one is blocked there.
    void hold_browser_reads();
    bool wait_for_held_browser_read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void release_browser_reads();
    bool trust_prompt_shown() const;

    Backend backend();

    // --- used by the backend's parts ---
    struct WindowState {
        int pid = 0;
        std::optional<std::string> title;
    };
    struct AppState {
        std::optional<std::string> bundle_identifier;
        std::optional<std::string> name;
        std::optional<int> focused_window;
        bool pid_readable = true;
    };
    std::optional<RunningApplication> frontmost();
    std::optional<Stamp> no_window_since();
    std::optional<std::string> read_title(int window);
    std::optional<int> focused_window_of(int pid);
    bool pid_readable(int pid);
    void register_observer(const std::shared_ptr<ScriptedObserver>& observer);
    void note_registration(const std::string& entry);
    void note_tab_selector(const std::string& selector);
    std::optional<std::optional<std::string>> browser_url(const std::string& bundle_identifier);
    std::optional<std::uint64_t> idle_ns();
    bool trusted(bool prompt);
    std::chrono::microseconds callback_delay() const;

  private:
    friend class ScriptedWorkspace;
    void notify_workspace(WorkspaceNotification n);
    void deliver(int pid, int window, const std::string& notification, int element_window);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, AppState> apps_;
    std::map<int, WindowState> windows_;
    std::map<std::string, std::optional<std::string>> browsers_;
    int next_window_ = 1000;
    std::optional<int> frontmost_;
    std::optional<Stamp> no_window_since_;
    std::optional<std::uint64_t> idle_ns_ = 0;
    bool trusted_ = true;
    bool prompt_shown_ = false;
    std::optional<int> held_window_;
    bool read_held_ = false;
    std::chrono::microseconds callback_delay_{0};
    std::optional<int> panicking_window_;
    bool hold_browser_ = false;
    bool browser_read_held_ = false;
    std::vector<std::weak_ptr<ScriptedObserver>> observers_;
    std::vector<std::string> log_;
    std::vector<std::string> selectors_;
    std::map<std::uint64_t, std::pair<WorkspaceNotification, std::function<void()>>> handlers_;
    std::uint64_t next_token_ = 0;
};

// Makes a scripted backend and installs it as the process's platform backend.
std::shared_ptr<ScriptedBackend> install_scripted_backend();

}  // namespace orrely::platform::scripted
