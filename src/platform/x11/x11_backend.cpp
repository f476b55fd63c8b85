#include "platform/x11/x11_backend.hpp"

#include <X11/Xutil.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "common/panic.hpp"
#include "platform/x11/browser_launch.hpp"
#include "platform/x11/window_properties.hpp"
#include "platform/x11/x11_observer.hpp"

namespace orrely::platform::x11 {

namespace {
// Xlib ends the process after this returns; it does not return.
int on_display_lost(Display*) {
    display_lost("the X display");
}
}  // namespace

void handle_display_loss() {
    XSetIOErrorHandler(&on_display_lost);
}

std::shared_ptr<X11Backend> X11Backend::create(X11Options options, const char* display_name) {
    handle_display_loss();
    auto events = open_display(display_name);
    if (!events) return nullptr;
    auto queries = open_display(display_name);
    if (!queries) return nullptr;
    std::shared_ptr<X11Backend> backend(
        new X11Backend(std::move(options), std::move(events), std::move(queries)));
    backend->start();
    BrowserTabEvents tab_events;
    tab_events.late_address = [weak = std::weak_ptr(backend)](int pid, std::uint64_t window) {
        if (auto self = weak.lock()) self->tell_late_address(static_cast<Window>(window), pid);
    };
    tab_events.no_page_tree = [](const std::string& application) { tell_browser_shows_no_pages(application); };
    backend->tab_reader_ = std::make_unique<BrowserTabReader>(
        [weak = std::weak_ptr(backend)] {
            auto self = weak.lock();
            return self ? self->read_root_property("AT_SPI_BUS") : std::nullopt;
        },
        BrowserTabOptions{}, std::move(tab_events));
    return backend;
}

X11Backend::X11Backend(X11Options options, DisplayHandle events, DisplayHandle queries)
    : options_(std::move(options)), events_(std::move(events)), queries_(std::move(queries)) {
    atoms_ = Atoms::intern(queries_.get());
}

X11Backend::~X11Backend() {
    if (fd_source_) g_source_remove(fd_source_);
    if (debounce_source_) g_source_remove(debounce_source_);
    sleep_watch_.reset();
}

void X11Backend::start() {
    Display* d = events_.get();
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XSync(d, False);
    fd_source_ = g_unix_fd_add(ConnectionNumber(d), G_IO_IN, &X11Backend::on_readable, this);
    if (options_.watch_sleep) watch_sleep();
    // The window already active is the starting point, as the workspace reports only changes: it is
    // recorded (so that the next window of the same process is a focus change) but not announced.
    announce_ = false;
    on_active_property();
    announce_ = true;
}

Backend X11Backend::backend() {
    auto self = shared_from_this();
    return Backend{self, self, self, x11_idle_source(DisplayString(queries_.get()))};
}

// --- main-context side ---

gboolean X11Backend::on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Backend*>(self)->drain();
    return G_SOURCE_CONTINUE;
}

gboolean X11Backend::on_debounce(gpointer self) {
    auto* backend = static_cast<X11Backend*>(self);
    backend->debounce_source_ = 0;
    ++backend->wakeups_;
    backend->on_active_property(true);
    return G_SOURCE_REMOVE;
}

void X11Backend::drain() {
    ++wakeups_;
    Display* d = events_.get();
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == DestroyNotify || event.type == UnmapNotify) {
            // The active window closed or was minimised: some window managers (openbox) leave
            // _NET_ACTIVE_WINDOW naming it when nothing else takes the focus.
            if (active_ && event.xany.window == active_->window) on_active_property();
            continue;
        }
        if (event.type != PropertyNotify) continue;
        const auto& p = event.xproperty;
        if (p.window == DefaultRootWindow(d)) {
            if (p.atom == atoms_.net_active_window) on_active_property();
        } else if (p.atom == atoms_.net_wm_name || p.atom == atoms_.wm_name) {
            on_title_property(p.window);
        }
    }
}

void X11Backend::on_active_property(bool debounced) {
    std::optional<Window> active;
    bool shown = false;
    bool desktop = false;
    {
        std::lock_guard lock(query_mutex_);
        active = read_active_window(queries_.get(), atoms_);
        shown = active && *active != None && window_viewable(queries_.get(), *active);
        // The desktop itself (or a panel) in front is no window: the same as None, from the moment
        // it comes.
        desktop = shown && is_desktop_window(queries_.get(), atoms_, *active);
        shown = shown && !desktop;
    }
    if (shown) {
        if (debounce_source_) {
            g_source_remove(debounce_source_);
            debounce_source_ = 0;
        }
        activate(*active);
        return;
    }
    // A window named but not shown yet (still being mapped) is looked at again after the debounce.
    const bool names_window = active && *active != None && !desktop;
    if (!active_ && !names_window) return;
    // Window managers write None for a few milliseconds between two windows: only a None that
    // lasts means that no window is active (and the next window is an activation, whatever its
    // process). A closed or minimised window still named active counts as None.
    if (!debounced) {
        if (!debounce_source_) {
            {
                std::lock_guard lock(mutex_);
                none_since_ = now_stamp();
            }
            debounce_source_ = g_timeout_add(static_cast<guint>(options_.none_debounce.count()),
                                             &X11Backend::on_debounce, this);
        }
        return;
    }
    if (!active_) return;
    auto previous = *std::exchange(active_, std::nullopt);
    if (!title_watched(previous.window, previous.pid)) unselect(previous.window);
    if (announce_) notify_workspace(WorkspaceNotification::NoActiveWindow);
}

void X11Backend::activate(Window w) {
    select(w, -1);  // before any read, so that no title change after this point is missed
    std::optional<int> pid;
    std::optional<std::string> title;
    {
        std::lock_guard lock(query_mutex_);
        pid = read_window_pid(queries_.get(), atoms_, w);
        title = x11::read_title(queries_.get(), atoms_, w);
    }
    const WindowKey key{w, pid.value_or(-1)};
    selected_[w] = key.pid;
    titles_[w] = title;
    if (active_ == key) return;  // the window manager repeated itself
    active_title_ = std::move(title);
    active_since_ = registrations_.load();
    const auto previous = std::exchange(active_, key);
    if (previous && previous->window != w && !title_watched(previous->window, previous->pid))
        unselect(previous->window);

    if (key.pid > 0) {
        std::lock_guard lock(mutex_);
        focused_by_pid_[key.pid] = w;
    }
    // The application is told by the window, not by its process: one process may show windows of
    // several applications (an office suite's Writer and Calc).
    auto identity = identify(w, key.pid);
    if (identity.bundle_identifier) {
        std::lock_guard lock(mutex_);
        if (last_window_of_.size() > 256) last_window_of_.clear();
        last_window_of_[*identity.bundle_identifier] = key;
    }
    const bool same_application =
        previous && key.pid > 0 && previous->pid == key.pid && active_identity_ == identity;
    active_identity_ = identity;
    if (same_application) {
        if (!announce_) return;
        // Until the observer thread watches the application (it was activated a moment ago), a
        // focus change would reach nobody: it is announced as an activation instead, which
        // reports the window and moves the observers to it.
        if (watched(key.pid, None, kFocusedWindowChangedNotification)) {
            deliver(key.pid, None, kFocusedWindowChangedNotification, key);
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        frontmost_ = RunningApplication{identity.bundle_identifier, identity.localized_name, key.pid};
    }
    if (announce_) notify_workspace(WorkspaceNotification::DidActivateApplication);
}

void X11Backend::on_title_property(Window w) {
    auto it = selected_.find(w);
    if (it == selected_.end()) return;
    const int pid = it->second;
    std::optional<std::string> title;
    {
        std::lock_guard lock(query_mutex_);
        title = x11::read_title(queries_.get(), atoms_, w);
    }
    // One rename can notify twice (_NET_WM_NAME and WM_NAME): only a new text is a change.
    auto& known = titles_[w];
    if (known == title) return;
    known = title;
    if (title_watched(w, pid)) {
        // Reported for good only by an observer made for this activation; one made before may be
        // replaced before its report is handled, and the change is then reported again once the
        // new observer watches.
        if (active_ == WindowKey{w, pid} && watched(pid, w, kTitleChangedNotification, active_since_))
            active_title_ = std::move(title);
        deliver(pid, w, kTitleChangedNotification, WindowKey{w, pid});
    } else if (!active_ || active_->window != w) {
        unselect(w);
    }
}

void X11Backend::select(Window w, int pid) {
    // Always asked of the server: an id we selected before may now name another client's window.
    // Structure events tell when it closes or is minimised.
    XSelectInput(events_.get(), w, PropertyChangeMask | StructureNotifyMask);
    XFlush(events_.get());
    selected_[w] = pid;
}

void X11Backend::unselect(Window w) {
    if (!selected_.erase(w)) return;
    titles_.erase(w);
    XSelectInput(events_.get(), w, NoEventMask);
    XFlush(events_.get());
}

bool X11Backend::title_watched(Window w, int pid) {
    return watched(pid, w, kTitleChangedNotification);
}

bool X11Backend::watched(int pid, Window w, const char* notification, std::uint64_t since) {
    std::lock_guard lock(mutex_);
    for (auto& weak : observers_)
        if (auto o = weak.lock(); o && o->watches_since(pid, w, notification, since)) return true;
    return false;
}

void X11Backend::deliver(int pid, Window observed, const char* notification, WindowKey element) {
    std::vector<std::shared_ptr<X11Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [](const auto& w) { return w.expired(); });
        for (auto& weak : observers_)
            if (auto o = weak.lock(); o && o->watches(pid, observed, notification))
                targets.push_back(std::move(o));
    }
    if (targets.empty()) return;
    auto e = std::make_shared<X11Element>(weak_from_this(), element.pid, element.window);
    for (auto& o : targets) o->fire(e, notification);
}

void X11Backend::notify_workspace(WorkspaceNotification notification) {
    std::vector<Handler> to_run;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, entry] : handlers_)
            if (entry.first == notification) to_run.push_back(entry.second);
    }
    // A handler's panic is recorded by the panic hook and ends that handler only: it must not
    // unwind through the main loop.
    for (auto& handler : to_run) catch_panic(handler);
}

AppIdentity X11Backend::identify(Window w, int pid) {
    if (pid == static_cast<int>(getpid()))
        return AppIdentity{options_.own_bundle_identifier, options_.own_name};
    WindowFacts facts;
    facts.pid = pid;
    {
        std::lock_guard lock(query_mutex_);
        read_window_facts(queries_.get(), atoms_, w, facts);
    }
    read_process_facts(pid, facts);
    std::string key = std::to_string(pid) + '\n' + facts.gtk_application_id.value_or("") + '\n' +
                      facts.kde_desktop_file.value_or("") + '\n' + facts.wm_class_instance.value_or("") +
                      '\n' + facts.wm_class_class.value_or("") + '\n' + facts.executable.value_or("");
    if (auto it = identity_cache_.find(key); it != identity_cache_.end()) return it->second;
    if (identity_cache_.size() > 256) identity_cache_.clear();
    auto identity = resolve_app_identity(facts);
    identity_cache_.emplace(std::move(key), identity);
    return identity;
}

// --- Workspace ---

Workspace::Token X11Backend::add_observer(WorkspaceNotification notification, Handler handler) {
    std::lock_guard lock(mutex_);
    auto token = ++next_token_;
    handlers_.emplace(token, std::make_pair(notification, std::move(handler)));
    return token;
}

void X11Backend::remove_observer(Token token) {
    std::lock_guard lock(mutex_);
    handlers_.erase(token);
}

std::optional<RunningApplication> X11Backend::frontmost_application() {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

std::optional<Stamp> X11Backend::no_active_window_since() {
    std::lock_guard lock(mutex_);
    return none_since_;
}

// --- Accessibility ---

ElementRef X11Backend::create_application(int pid) {
    if (pid <= 0) return nullptr;
    return std::make_shared<X11Element>(weak_from_this(), pid, None);
}

std::shared_ptr<Observer> X11Backend::create_observer(int pid, ObserverCallback callback) {
    if (pid <= 0) return nullptr;
    auto observer = std::make_shared<X11Observer>(weak_from_this(), pid, std::move(callback));
    register_observer(observer);
    return observer;
}

// Any X client may read other clients' window titles: there is nothing to grant.
bool X11Backend::is_process_trusted(bool) {
    return true;
}

std::shared_ptr<ScriptObject> X11Backend::application_with_bundle_identifier(const std::string& id) {
    int pid = -1;
    Window w = None;
    {
        std::lock_guard lock(mutex_);
        // The application's window that was active last: the one the snapshot being completed was
        // taken of, even when another application has come to the front since (that snapshot
        // is then dropped, but its read must not fail in between).
        auto it = last_window_of_.find(id);
        if (it == last_window_of_.end()) return nullptr;
        pid = it->second.pid;
        w = it->second.window;
    }
    std::optional<std::string> title;
    std::optional<ScreenBox> box;
    if (w != None) {
        title = read_title(w);
        box = window_box(w);
    }
    return tab_reader_ ? tab_reader_->tab_script(pid, w, title, box) : nullptr;
}

std::optional<ScreenBox> X11Backend::window_box(Window w) {
    std::lock_guard lock(query_mutex_);
    Display* d = queries_.get();
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    Window child = None;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    return ScreenBox{x, y, static_cast<int>(width), static_cast<int>(height)};
}

void X11Backend::on_main_loop(Window w, int pid, void (X11Backend::*handler)(Window, int)) {
    // Always through the main loop, which owns the event connection and the active window's state:
    // invoking would run the handler on the calling thread whenever the main context happens to be
    // free, beside the main thread's own handling.
    struct Call {
        std::weak_ptr<X11Backend> backend;
        Window window;
        int pid;
        void (X11Backend::*handler)(Window, int);
    };
    auto call = std::make_unique<Call>(Call{weak_from_this(), w, pid, handler});
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            if (auto backend = c->backend.lock()) ((*backend).*(c->handler))(c->window, c->pid);
            return G_SOURCE_REMOVE;
        },
        call.release(), [](gpointer data) { std::unique_ptr<Call>(static_cast<Call*>(data)); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void X11Backend::tell_late_address(Window w, int pid) {
    on_main_loop(w, pid, &X11Backend::on_late_address);
}

void X11Backend::on_late_address(Window w, int pid) {
    // Reported as a change of the window while it is still the active one: its snapshot now
    // carries the address, and the span it opened takes it.
    const WindowKey key{w, pid <= 0 ? -1 : pid};
    if (active_ != key || !title_watched(w, key.pid)) return;
    deliver(key.pid, w, kTitleChangedNotification, key);
}

std::optional<std::string> X11Backend::read_root_property(const char* name) {
    std::lock_guard lock(query_mutex_);
    Display* d = queries_.get();
    Atom atom = XInternAtom(d, name, True);
    if (atom == None) return std::nullopt;
    return read_text_property(d, DefaultRootWindow(d), atom);
}

// --- any thread ---

std::optional<std::string> X11Backend::read_title(Window w) {
    std::lock_guard lock(query_mutex_);
    return x11::read_title(queries_.get(), atoms_, w);
}

std::optional<std::string> X11Backend::read_title_of(Window w, int pid) {
    std::lock_guard lock(query_mutex_);
    if (!window_of_process(w, pid)) return std::nullopt;
    return x11::read_title(queries_.get(), atoms_, w);
}

// The server gives the ids of an ended client's windows to the next client that connects: an id
// known as one process's window may name another process's window now. Holds `query_mutex_`.
bool X11Backend::window_of_process(Window w, int pid) {
    // A window whose process is told exists: one round trip answers both.
    if (pid > 0) {
        if (auto owner = read_window_pid(queries_.get(), atoms_, w)) return *owner == pid;
    }
    return window_exists(queries_.get(), w);
}

std::optional<Window> X11Backend::focused_window_of(int pid) {
    Window w;
    {
        std::lock_guard lock(mutex_);
        auto it = focused_by_pid_.find(pid);
        if (it == focused_by_pid_.end()) return std::nullopt;
        w = it->second;
    }
    std::lock_guard lock(query_mutex_);
    if (!window_of_process(w, pid)) return std::nullopt;
    return w;
}

bool X11Backend::watches_title(Window w, int pid) {
    return title_watched(w, pid);
}

void X11Backend::register_observer(const std::shared_ptr<X11Observer>& observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    observers_.push_back(observer);
}

void X11Backend::watch_title(Window w, int pid) {
    // The event connection belongs to the main context: the selection is made there.
    on_main_loop(w, pid, &X11Backend::start_watching);
}

void X11Backend::start_watching(Window w, int pid) {
    // A watch asked for a window that has gone since (its id may be another process's by now).
    {
        std::lock_guard lock(query_mutex_);
        if (!window_of_process(w, pid)) return;
    }
    auto known = selected_.find(w);
    const bool fresh = known == selected_.end() || known->second != pid;
    select(w, pid);
    auto title = read_title(w);
    titles_[w] = title;
    // The active window's title may have changed between its activation and now, while nobody
    // watched it (or while an observer that has just been replaced did, whose report is dropped):
    // the change is reported now that somebody watches.
    if (!fresh && active_ == WindowKey{w, pid} && title != active_title_) {
        active_title_ = title;
        deliver(pid, w, kTitleChangedNotification, WindowKey{w, pid});
    }
}

// --- install ---

bool X11Backend::window_manager_publishes_active_window() {
    std::lock_guard lock(query_mutex_);
    return publishes_active_window(queries_.get(), atoms_);
}

namespace {

// Said once at start: the backend still hears the root window, so a window manager that starts
// later is taken up as soon as it publishes the active window.
void tell_when_no_window_manager(X11Backend& backend) {
    if (backend.window_manager_publishes_active_window()) return;
    std::fprintf(stderr,
                 "orrely: window capture: the window manager does not publish the active window "
                 "(_NET_ACTIVE_WINDOW); tracking needs an EWMH window manager, so nothing is recorded until "
                 "one runs\n");
}

}  // namespace

Backend make_backend(X11Options options) {
    if (auto backend = X11Backend::create(std::move(options))) return backend->backend();
    std::fprintf(stderr, "orrely: no X display can be reached; window activity is not recorded\n");
    return inert_backend();
}

std::shared_ptr<X11Backend> install_x11_backend(X11Options options) {
    auto backend = X11Backend::create(std::move(options));
    if (!backend) {
        std::fprintf(stderr, "orrely: no X display can be reached; window activity is not recorded\n");
        install_backend(inert_backend());
        return nullptr;
    }
    tell_when_no_window_manager(*backend);
    install_backend(backend->backend());
    return backend;
}

}  // namespace orrely::platform::x11
