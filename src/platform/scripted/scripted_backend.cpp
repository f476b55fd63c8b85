#include "platform/scripted/scripted_backend.hpp"

#include <algorithm>
#include <thread>

#include "common/panic.hpp"

namespace orrely::platform::scripted {

// An application (window < 0) or a window of the scripted world.
class ScriptedElement : public Element {
  public:
    ScriptedElement(std::weak_ptr<ScriptedBackend> backend, int pid, int window)
        : backend_(std::move(backend)), pid_(pid), window_(window) {}

    std::optional<int> pid() const override {
        auto b = backend_.lock();
        if (!b || !b->pid_readable(pid_)) return std::nullopt;
        return pid_;
    }
    std::optional<std::string> copy_string_attribute(const std::string& name) const override {
        auto b = backend_.lock();
        if (!b || window_ < 0 || name != kTitleAttribute) return std::nullopt;
        return b->read_title(window_);
    }
    ElementRef copy_element_attribute(const std::string& name) const override {
        auto b = backend_.lock();
        if (!b || window_ >= 0 || name != kFocusedWindowAttribute) return nullptr;
        auto focused = b->focused_window_of(pid_);
        if (!focused) return nullptr;
        return std::make_shared<ScriptedElement>(backend_, pid_, *focused);
    }
    bool same_element(const Element& other) const override {
        auto* o = dynamic_cast<const ScriptedElement*>(&other);
        return o && o->pid_ == pid_ && o->window_ == window_;
    }
    std::optional<std::string> window_identity() const override {
        if (window_ < 0) return std::nullopt;
        return "scripted:" + std::to_string(pid_) + ':' + std::to_string(window_);
    }
    int raw_pid() const { return pid_; }
    int window() const { return window_; }

  private:
    std::weak_ptr<ScriptedBackend> backend_;
    int pid_;
    int window_;
};

class ScriptedObserver : public Observer, public std::enable_shared_from_this<ScriptedObserver> {
  public:
    ScriptedObserver(std::weak_ptr<ScriptedBackend> backend, int pid, ObserverCallback callback)
        : backend_(std::move(backend)),
          pid_(pid),
          callback_(std::move(callback)),
          source_(std::make_shared<RunLoopSource>()) {}
    ~ScriptedObserver() override { source_->invalidate(); }

    bool add_notification(const ElementRef& element, const std::string& notification) override {
        auto* e = dynamic_cast<const ScriptedElement*>(element.get());
        auto b = backend_.lock();
        if (!e || !b || e->raw_pid() != pid_) return false;
        {
            std::lock_guard lock(mutex_);
            registrations_.push_back({e->window(), notification});
        }
        b->note_registration(notification + (e->window() < 0 ? " app " + std::to_string(pid_)
                                                             : " window " + std::to_string(e->window())));
        return true;
    }
    std::shared_ptr<RunLoopSource> run_loop_source() override { return source_; }

    bool watches(int pid, int window, const std::string& notification) const {
        std::lock_guard lock(mutex_);
        if (pid != pid_) return false;
        return std::any_of(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return r.first == window && r.second == notification; });
    }
    void fire(ElementRef element, const std::string& notification) {
        std::weak_ptr<ScriptedObserver> self = weak_from_this();
        source_->signal([self, element = std::move(element), notification] {
            auto o = self.lock();
            if (!o) return;
            if (auto b = o->backend_.lock()) {
                if (auto delay = b->callback_delay(); delay.count() > 0) std::this_thread::sleep_for(delay);
            }
            o->callback_(*o, element, notification);
        });
    }

  private:
    std::weak_ptr<ScriptedBackend> backend_;
    int pid_;
    ObserverCallback callback_;
    std::shared_ptr<RunLoopSource> source_;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> registrations_;
};

class ScriptedWorkspace : public Workspace {
  public:
    explicit ScriptedWorkspace(std::weak_ptr<ScriptedBackend> b) : backend_(std::move(b)) {}
    Token add_observer(WorkspaceNotification n, Handler handler) override {
        auto b = backend_.lock();
        std::lock_guard lock(b->mutex_);
        auto token = ++b->next_token_;
        b->handlers_.emplace(token, std::make_pair(n, std::move(handler)));
        return token;
    }
    void remove_observer(Token token) override {
        auto b = backend_.lock();
        if (!b) return;
        std::lock_guard lock(b->mutex_);
        b->handlers_.erase(token);
    }
    std::optional<RunningApplication> frontmost_application() override {
        return backend_.lock()->frontmost();
    }
    std::optional<Stamp> no_active_window_since() override { return backend_.lock()->no_window_since(); }

  private:
    std::weak_ptr<ScriptedBackend> backend_;
};

class ScriptedAccessibility : public Accessibility {
  public:
    explicit ScriptedAccessibility(std::weak_ptr<ScriptedBackend> b) : backend_(std::move(b)) {}
    ElementRef create_application(int pid) override {
        return std::make_shared<ScriptedElement>(backend_, pid, -1);
    }
    std::shared_ptr<Observer> create_observer(int pid, ObserverCallback callback) override {
        auto b = backend_.lock();
        if (!b) return nullptr;
        auto observer = std::make_shared<ScriptedObserver>(backend_, pid, std::move(callback));
        b->register_observer(observer);
        return observer;
    }
    bool is_process_trusted(bool prompt) override { return backend_.lock()->trusted(prompt); }

  private:
    std::weak_ptr<ScriptedBackend> backend_;
};

// The browser chain: application -> "windows" -> "firstObject" -> tab selector -> "URL".
class ScriptedScriptObject : public ScriptObject {
  public:
    enum class Kind { Application, WindowList, Window, Tab };
    ScriptedScriptObject(std::weak_ptr<ScriptedBackend> b, Kind kind, std::optional<std::string> url)
        : backend_(std::move(b)), kind_(kind), url_(std::move(url)) {}
    std::shared_ptr<ScriptObject> perform_selector(const std::string& selector) override {
        switch (kind_) {
            case Kind::Application:
                if (selector == "windows") return next(Kind::WindowList);
                break;
            case Kind::WindowList:
                if (selector == "firstObject" && url_) return next(Kind::Window);
                break;
            case Kind::Window:
                if (auto b = backend_.lock()) b->note_tab_selector(selector);
                if (selector == "activeTab" || selector == "currentTab") return next(Kind::Tab);
                break;
            case Kind::Tab:
                if (selector == "URL" && url_) return std::make_shared<TextScriptObject>(*url_);
                break;
        }
        return nullptr;
    }
    std::optional<std::string> text() const override { return std::nullopt; }

  private:
    std::shared_ptr<ScriptObject> next(Kind kind) {
        return std::make_shared<ScriptedScriptObject>(backend_, kind, url_);
    }
    std::weak_ptr<ScriptedBackend> backend_;
    Kind kind_;
    std::optional<std::string> url_;
};

class ScriptedBridge : public ScriptingBridge {
  public:
    explicit ScriptedBridge(std::weak_ptr<ScriptedBackend> b) : backend_(std::move(b)) {}
    std::shared_ptr<ScriptObject> application_with_bundle_identifier(const std::string& id) override {
        auto b = backend_.lock();
        auto url = b ? b->browser_url(id) : std::nullopt;
        if (!url) return nullptr;
        return std::make_shared<ScriptedScriptObject>(backend_, ScriptedScriptObject::Kind::Application,
                                                      *url);
    }

  private:
    std::weak_ptr<ScriptedBackend> backend_;
};

class ScriptedIdle : public IdleTimeSource {
  public:
    explicit ScriptedIdle(std::weak_ptr<ScriptedBackend> b) : backend_(std::move(b)) {}
    std::optional<std::uint64_t> idle_time_ns() override {
        auto b = backend_.lock();
        return b ? b->idle_ns() : std::nullopt;
    }

  private:
    std::weak_ptr<ScriptedBackend> backend_;
};

// --- the world ---

void ScriptedBackend::add_app(int pid, std::optional<std::string> bundle_identifier,
                              std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    auto& app = apps_[pid];
    app.bundle_identifier = std::move(bundle_identifier);
    app.name = std::move(name);
}

int ScriptedBackend::add_window(int pid, std::optional<std::string> title) {
    std::lock_guard lock(mutex_);
    int id = ++next_window_;
    windows_[id] = WindowState{pid, std::move(title)};
    auto& app = apps_[pid];
    if (!app.focused_window) app.focused_window = id;
    return id;
}

void ScriptedBackend::set_pid_unreadable(int pid) {
    std::lock_guard lock(mutex_);
    apps_[pid].pid_readable = false;
}

void ScriptedBackend::reset() {
    std::lock_guard lock(mutex_);
    apps_.clear();
    windows_.clear();
    browsers_.clear();
    frontmost_.reset();
    log_.clear();
    selectors_.clear();
    idle_ns_ = 0;
    trusted_ = true;
    prompt_shown_ = false;
    callback_delay_ = std::chrono::microseconds(0);
    panicking_window_.reset();
}

// --- what the user does ---

void ScriptedBackend::notify_workspace(WorkspaceNotification n) {
    std::vector<std::function<void()>> to_run;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, entry] : handlers_)
            if (entry.first == n) to_run.push_back(entry.second);
    }
    for (auto& handler : to_run) handler();
}

void ScriptedBackend::activate(int pid) {
    {
        std::lock_guard lock(mutex_);
        frontmost_ = pid;
    }
    notify_workspace(WorkspaceNotification::DidActivateApplication);
}

void ScriptedBackend::deliver(int pid, int window, const std::string& notification, int element_window) {
    std::vector<std::shared_ptr<ScriptedObserver>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : observers_)
            if (auto o = weak.lock(); o && o->watches(pid, window, notification))
                targets.push_back(std::move(o));
    }
    auto element = std::make_shared<ScriptedElement>(weak_from_this(), pid, element_window);
    for (auto& o : targets) o->fire(element, notification);
}

void ScriptedBackend::focus_window(int window) {
    int pid;
    {
        std::lock_guard lock(mutex_);
        pid = windows_.at(window).pid;
        apps_[pid].focused_window = window;
    }
    deliver(pid, -1, kFocusedWindowChangedNotification, window);
}

void ScriptedBackend::clear_focus(int pid) {
    std::lock_guard lock(mutex_);
    apps_[pid].focused_window.reset();
}

void ScriptedBackend::set_title(int window, std::optional<std::string> title) {
    int pid;
    {
        std::lock_guard lock(mutex_);
        auto& w = windows_.at(window);
        w.title = std::move(title);
        pid = w.pid;
    }
    deliver(pid, window, kTitleChangedNotification, window);
}

void ScriptedBackend::show_no_window(std::optional<Stamp> since) {
    {
        std::lock_guard lock(mutex_);
        frontmost_.reset();
        no_window_since_ = since;
    }
    notify_workspace(WorkspaceNotification::NoActiveWindow);
}

std::optional<Stamp> ScriptedBackend::no_window_since() {
    std::lock_guard lock(mutex_);
    return no_window_since_;
}

void ScriptedBackend::sleep() {
    notify_workspace(WorkspaceNotification::WillSleep);
}
void ScriptedBackend::wake() {
    notify_workspace(WorkspaceNotification::DidWake);
}

void ScriptedBackend::set_idle_ns(std::optional<std::uint64_t> ns) {
    std::lock_guard lock(mutex_);
    idle_ns_ = ns;
}

void ScriptedBackend::set_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void ScriptedBackend::set_browser(const std::string& bundle_identifier, std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    browsers_[bundle_identifier] = std::move(url);
}

// --- what the test observes ---

bool ScriptedBackend::wait_for_observer(int pid, int window, const std::string& notification,
                                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(observers_.begin(), observers_.end(), [&](const auto& weak) {
            auto o = weak.lock();
            return o && o->watches(pid, window, notification) && o->run_loop_source()->is_valid();
        });
    });
}

std::vector<std::string> ScriptedBackend::observer_log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> ScriptedBackend::tab_selectors_asked() const {
    std::lock_guard lock(mutex_);
    return selectors_;
}

void ScriptedBackend::hold_title_reads(int window) {
    std::lock_guard lock(mutex_);
    held_window_ = window;
}

bool ScriptedBackend::wait_for_held_read(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return read_held_; });
}

void ScriptedBackend::release_title_reads() {
    std::lock_guard lock(mutex_);
    held_window_.reset();
    changed_.notify_all();
}

void ScriptedBackend::set_callback_delay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    callback_delay_ = delay;
}

std::chrono::microseconds ScriptedBackend::callback_delay() const {
    std::lock_guard lock(mutex_);
    return callback_delay_;
}

void ScriptedBackend::panic_on_title_reads(int window) {
    std::lock_guard lock(mutex_);
    panicking_window_ = window;
}

void ScriptedBackend::hold_browser_reads() {
    std::lock_guard lock(mutex_);
    hold_browser_ = true;
}

bool ScriptedBackend::wait_for_held_browser_read(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return browser_read_held_; });
}

void ScriptedBackend::release_browser_reads() {
    std::lock_guard lock(mutex_);
    hold_browser_ = false;
    changed_.notify_all();
}

bool ScriptedBackend::trust_prompt_shown() const {
    std::lock_guard lock(mutex_);
    return prompt_shown_;
}

Backend ScriptedBackend::backend() {
    auto self = weak_from_this();
    return Backend{std::make_shared<ScriptedWorkspace>(self), std::make_shared<ScriptedAccessibility>(self),
                   std::make_shared<ScriptedBridge>(self), std::make_shared<ScriptedIdle>(self)};
}

// --- used by the parts ---

std::optional<RunningApplication> ScriptedBackend::frontmost() {
    std::lock_guard lock(mutex_);
    if (!frontmost_) return std::nullopt;
    auto it = apps_.find(*frontmost_);
    if (it == apps_.end()) return RunningApplication{std::nullopt, std::nullopt, *frontmost_};
    return RunningApplication{it->second.bundle_identifier, it->second.name, *frontmost_};
}

std::optional<std::string> ScriptedBackend::read_title(int window) {
    std::unique_lock lock(mutex_);
    if (held_window_ == window) {
        read_held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return held_window_ != window; });
        read_held_ = false;
    }
    if (panicking_window_ == window) {
        lock.unlock();
        panic("scripted title read fault");
    }
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second.title;
}

std::optional<int> ScriptedBackend::focused_window_of(int pid) {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    if (it == apps_.end()) return std::nullopt;
    return it->second.focused_window;
}

bool ScriptedBackend::pid_readable(int pid) {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    return it == apps_.end() || it->second.pid_readable;
}

void ScriptedBackend::register_observer(const std::shared_ptr<ScriptedObserver>& observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    observers_.push_back(observer);
}

void ScriptedBackend::note_registration(const std::string& entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(entry);
    changed_.notify_all();
}

void ScriptedBackend::note_tab_selector(const std::string& selector) {
    std::lock_guard lock(mutex_);
    selectors_.push_back(selector);
}

std::optional<std::optional<std::string>> ScriptedBackend::browser_url(const std::string& bundle_identifier) {
    std::unique_lock lock(mutex_);
    if (hold_browser_) {
        browser_read_held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_browser_; });
        browser_read_held_ = false;
    }
    auto it = browsers_.find(bundle_identifier);
    if (it == browsers_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> ScriptedBackend::idle_ns() {
    std::lock_guard lock(mutex_);
    return idle_ns_;
}

bool ScriptedBackend::trusted(bool prompt) {
    std::lock_guard lock(mutex_);
    if (prompt && !trusted_) prompt_shown_ = true;
    return trusted_;
}

std::shared_ptr<ScriptedBackend> install_scripted_backend() {
    auto backend = std::make_shared<ScriptedBackend>();
    install_backend(backend->backend());
    return backend;
}

}  // namespace orrely::platform::scripted
