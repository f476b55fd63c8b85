#include "platform/x11/browser_tab_reader.hpp"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "common/channel.hpp"
#include "common/panic.hpp"
#include "platform/x11/atspi_bus.hpp"

namespace orrely::platform::x11 {
namespace {

// One caller's wait for one walk.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;  // the caller went on without the answer
    std::optional<std::string> address;
};

struct Request {
    int pid;
    std::uint64_t window;
    std::optional<std::string> title;
    std::optional<ScreenBox> box;
    std::shared_ptr<Pending> pending;
};

struct Stop {};

struct Remembered {
    std::optional<std::string> title;
    std::string address;
};

// How one attempt at a window's address went.
struct Attempt {
    std::optional<std::string> address;
    bool frame_found = false;
    WalkSeen seen;
    std::optional<AccessibleRef> application;  // the root of the frame's application
    bool unanswered = false;                   // some question went unanswered in time
};

using Clock = std::chrono::steady_clock;

// A window whose address was read in the moment after its title changed, watched for a while in
// case its page changes its address after its title.
struct Watched {
    Request request;
    std::string address;
    Clock::time_point until;
};

// The window read last without an address, asked again now and then.
struct Followed {
    Request request;
    Clock::time_point since;
    bool showed_tree = false;
    // Since when every walk of it was answered throughout.
    Clock::time_point answered_since = since;
};

// "Inbox" for "Inbox <2>"; nothing for a title without such a number.
std::optional<std::string> without_caption_number(const std::string& title) {
    if (title.size() < 4 || title.back() != '>') return std::nullopt;
    const auto open = title.rfind(" <");
    if (open == std::string::npos || open + 3 > title.size() - 1) return std::nullopt;
    for (std::size_t i = open + 2; i + 1 < title.size(); ++i)
        if (title[i] < '0' || title[i] > '9') return std::nullopt;
    return title.substr(0, open);
}

long long distance(const ScreenBox& a, const ScreenBox& b) {
    return std::llabs(static_cast<long long>(a.x) - b.x) + std::llabs(static_cast<long long>(a.y) - b.y) +
           std::llabs(static_cast<long long>(a.width) - b.width) +
           std::llabs(static_cast<long long>(a.height) - b.height);
}

}  // namespace

struct BrowserTabReader::Shared {
    BrowserTabOptions options;
    BrowserTabEvents events;
    std::function<std::optional<std::string>()> bus_hint;
    Channel<std::variant<Request, Stop>> requests;

    std::mutex memory_mutex;
    std::map<std::pair<int, std::uint64_t>, Remembered> memory;

    // Reader's thread only.
    std::unique_ptr<AtspiTree> tree;
    bool said_unavailable = false;
    bool told_no_tree = false;
    std::optional<Followed> followed;
    std::optional<Watched> watched;
    // Per browser window, the title and address of its last answer.
    std::map<std::pair<int, std::uint64_t>, Remembered> answered;
    // Per browser window, where its visible page was found last time, and the title it was found by.
    std::map<std::pair<int, std::uint64_t>, DocumentPath> paths;
    std::map<std::pair<int, std::uint64_t>, std::string> path_titles;

    AtspiTree* connect() {
        if (tree && !tree->closed()) return tree.get();
        tree.reset();
        if (auto address = find_accessibility_bus(bus_hint)) tree = AtspiTree::connect(*address);
        if (!tree && !said_unavailable) {
            said_unavailable = true;
            std::fprintf(
                stderr,
                "orrely: the accessibility bus cannot be reached; browser addresses are not recorded\n");
        }
        return tree.get();
    }

    // The frames bearing the window's title, the nearest to where the window lies first.
    // `title` becomes the title the frames were found by.
    std::vector<AccessibleRef> frames_of(AtspiTree& t, const Request& r, Attempt& attempt, std::string& title,
                                         bool& placed_apart) {
        std::vector<AccessibleRef> frames;
        placed_apart = r.box.has_value();
        title = *r.title;
        if (r.pid > 0) {
            if (auto application = t.application_of(r.pid)) {
                frames = frames_titled(t, {*application}, *r.title);
                // KWin numbers windows of equal titles ("Inbox <2>"); within the window's own
                // process the title it numbered names the frame, and its page.
                if (frames.empty()) {
                    if (auto numbered = without_caption_number(*r.title)) {
                        frames = frames_titled(t, {*application}, *numbered);
                        if (!frames.empty()) title = *numbered;
                    }
                }
            }
        }
        // No process told, none of that number on the bus, or a window of another process than the
        // one registered (a sandboxed browser): the frames of that title in whichever application.
        if (frames.empty()) {
            if (auto applications = t.applications()) frames = frames_titled(t, *applications, *r.title);
        }
        if (frames.size() > 1 && r.box) {
            std::vector<std::pair<long long, AccessibleRef>> placed;
            for (auto& frame : frames) {
                auto extents = t.extents(frame);
                placed.emplace_back(
                    extents ? distance(*extents, *r.box) : std::numeric_limits<long long>::max(),
                    std::move(frame));
            }
            std::stable_sort(placed.begin(), placed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            frames.clear();
            // Frames lying alike where the window does (windows stacked exactly on one another)
            // are told apart by nothing: only those stay, and only an address they agree on.
            placed_apart = placed[0].first < placed[1].first;
            for (auto& [d, frame] : placed)
                if (placed_apart || d == placed.front().first) frames.push_back(std::move(frame));
        }
        if (!frames.empty()) {
            attempt.frame_found = true;
            attempt.application = AccessibleRef{frames.front().bus_name, "/org/a11y/atspi/accessible/root"};
        }
        return frames;
    }

    Attempt attempt(AtspiTree& t, const Request& r) {
        Attempt a;
        const std::pair key{r.pid, r.window};
        if (auto known = paths.find(key); known != paths.end()) {
            // Along the remembered path while its frame still bears the window's title. The path is
            // kept while its frame is there: the page may be renamed again (renamed_same_page),
            // and a walk that finds the page elsewhere replaces it.
            auto frame_name =
                known->second.nodes.empty() ? std::nullopt : t.name(known->second.nodes.front());
            std::optional<std::string> title = r.title;
            if (frame_name && r.title && !frame_names_window(*frame_name, *r.title)) {
                auto numbered = without_caption_number(*r.title);
                if (numbered && frame_names_window(*frame_name, *numbered)) title = numbered;
            }
            if (frame_name && title && frame_names_window(*frame_name, *title)) {
                a.frame_found = true;
                a.application =
                    AccessibleRef{known->second.nodes.front().bus_name, "/org/a11y/atspi/accessible/root"};
                if (auto address =
                        reread_showing_document(t, known->second, options.limits, title, &a.seen)) {
                    path_titles.insert_or_assign(key, *title);
                    a.address = std::move(address);
                    return a;
                }
            }
            if (!frame_name) {
                path_titles.erase(known->first);
                paths.erase(known);
            }
        }
        std::string title;
        bool placed_apart = false;
        auto frames = frames_of(t, r, a, title, placed_apart);
        std::optional<DocumentPath> chosen;
        for (const auto& frame : frames) {
            auto found = find_showing_document(t, frame, options.limits, title, &a.seen);
            if (placed_apart) {
                // Nearest first: the window's own frame, whatever the others show.
                chosen = std::move(found);
                break;
            }
            // Several windows of one title, and no telling which is which: only an address they all
            // agree on is certain.
            if (!found || (chosen && chosen->address != found->address)) {
                chosen.reset();
                break;
            }
            if (!chosen) chosen = std::move(found);
        }
        if (!chosen) return a;
        a.address = chosen->address;
        if (paths.size() >= 64) {
            paths.clear();
            path_titles.clear();
        }
        paths.insert_or_assign(key, std::move(*chosen));
        path_titles.insert_or_assign(key, title);
        return a;
    }

    // Attempts until an address is confirmed or `confirm_time` has passed: a browser renames its
    // window a moment before its accessible tree shows the new page.
    Attempt walk(const Request& r, bool retry = true) {
        AtspiTree* t = connect();
        if (!t || !r.title) return Attempt{};
        const auto give_up = Clock::now() + (retry ? options.confirm_time : std::chrono::milliseconds(0));
        for (;;) {
            t->set_limits(options.call_timeout, Clock::now() + options.walk_time);
            const auto unanswered_before = t->unanswered_calls();
            Attempt a = attempt(*t, r);
            a.unanswered = t->unanswered_calls() != unanswered_before;
            if (a.address && names_no_page(*r.title)) {
                // A page known by being the only one showing is taken once a second walk, a moment
                // later, finds it so again: at a tab switch the new tab may show before the old one
                // stops answering.
                std::this_thread::sleep_for(options.retry_every);
                t->set_limits(options.call_timeout, Clock::now() + options.walk_time);
                Attempt again = attempt(*t, r);
                // Nor is it the page the window showed under its previous title: a new tab's page
                // is not there yet, and the one shown before may still answer without its name.
                auto before = answered.find({r.pid, r.window});
                const bool shown_before = before != answered.end() && before->second.title != r.title &&
                                          before->second.address == again.address;
                if (again.address == a.address && !shown_before) return again;
            } else if (a.address) {
                return a;
            }
            if (auto renamed = renamed_same_page(*t, r)) return *renamed;
            if (t->closed() || Clock::now() + options.retry_every >= give_up) return a;
            std::this_thread::sleep_for(options.retry_every);
        }
    }

    // The window renamed since the request (a page that counts in its title) while showing the page
    // last confirmed for it: its frame, named as the window is now, and the remembered document
    // agree on the new name, and the address is the one confirmed.
    std::optional<Attempt> renamed_same_page(AtspiTree& t, const Request& r) {
        auto known = paths.find({r.pid, r.window});
        if (known == paths.end() || known->second.nodes.empty()) return std::nullopt;
        auto now = t.name(known->second.nodes.front());
        if (!now || !r.title || frame_names_window(*now, *r.title)) return std::nullopt;
        // A frame still named as when its page was found has not followed the window's new title:
        // it is not the window's own frame (another window of that title was taken for it), or
        // it has not caught up yet. Its address was read under the window's previous title and
        // never answers for the new one.
        if (auto found_by = path_titles.find(known->first);
            found_by == path_titles.end() || frame_names_window(*now, found_by->second))
            return std::nullopt;
        // The address last confirmed along this path.
        const std::string confirmed = known->second.address;
        DocumentPath path = known->second;
        Attempt a;
        a.address = reread_showing_document(t, path, options.limits, now, &a.seen);
        if (!a.address || a.address != confirmed) return std::nullopt;
        a.frame_found = true;
        known->second = std::move(path);
        return a;
    }

    void remember(const Request& r, const std::optional<std::string>& address) {
        std::lock_guard lock(memory_mutex);
        if (memory.size() > 64) memory.clear();
        if (address)
            memory[{r.pid, r.window}] = Remembered{r.title, *address};
        else
            memory.erase({r.pid, r.window});
    }

    // Whether the followed window's browser has kept its pages to itself long enough to say so.
    void notice_tree(const Attempt& a) {
        if (!followed) return;
        if (a.seen.any_document) followed->showed_tree = true;
        // A page process that is stopped or busy leaves questions unanswered: its tree is there,
        // only late. The time counts afresh from the next walk that is answered throughout.
        if (a.unanswered) followed->answered_since = Clock::now();
        if (told_no_tree || followed->showed_tree || !a.frame_found || !a.application) return;
        if (Clock::now() - followed->answered_since < options.no_tree_after) return;
        told_no_tree = true;
        std::string application = tree ? tree->name(*a.application).value_or("") : "";
        if (events.no_page_tree) events.no_page_tree(application.empty() ? "A browser" : application);
    }

    // Whether the window's frame, as remembered, is no longer named for the request's title.
    bool retitled_since(const Request& r) {
        AtspiTree* t = connect();
        auto known = paths.find({r.pid, r.window});
        if (!t || !r.title || known == paths.end() || known->second.nodes.empty()) return false;
        t->set_limits(options.call_timeout, Clock::now() + options.walk_time);
        auto name = t->name(known->second.nodes.front());
        if (!name || frame_names_window(*name, *r.title)) return false;
        auto numbered = without_caption_number(*r.title);
        return !numbered || !frame_names_window(*name, *numbered);
    }

    // The address the window's location bar shows, where it is another of the same site than
    // `address`, the one its page's document tells (Chromium's does not follow a page that
    // changes its address in place).
    std::optional<std::string> location_address(const Request& r, const std::string& address) {
        AtspiTree* t = connect();
        auto known = paths.find({r.pid, r.window});
        if (!t || known == paths.end() || known->second.nodes.empty()) return std::nullopt;
        t->set_limits(options.call_timeout, Clock::now() + options.walk_time);
        auto text = location_bar_text(*t, known->second.nodes.front(), options.limits);
        if (!text) return std::nullopt;
        return address_in_location_bar(*text, address);
    }

    // A window retitled while its page kept the address it had under the previous title may be a
    // page that changes its title first and its address a moment later: read again until it has
    // settled, and watched a while longer.
    void settle(const Request& r, Attempt& a) {
        const std::pair key{r.pid, r.window};
        auto before = answered.find(key);
        const bool unsure = a.address && r.title && before != answered.end() && before->second.title &&
                            before->second.title != r.title && before->second.address == *a.address;
        if (unsure) {
            const auto until = Clock::now() + options.settle_time;
            bool changed = false;
            while (!changed && Clock::now() + options.retry_every <= until) {
                std::this_thread::sleep_for(options.retry_every);
                // Retitled once more before its address changed: a page that counts or spins in
                // its title keeps its address, as a navigation's single retitle does not.
                if (retitled_since(r)) break;
                Attempt again = walk(r, false);
                if (again.address && again.address != a.address) {
                    a = std::move(again);
                    changed = true;
                } else if (auto shown = location_address(r, *a.address); shown && shown != a.address) {
                    a.address = std::move(shown);
                    changed = true;
                }
            }
            if (!changed)
                watched = Watched{Request{r.pid, r.window, r.title, r.box, nullptr}, *a.address,
                                  Clock::now() + options.watch_time};
        }
        if (a.address) {
            if (answered.size() >= 64) answered.clear();
            answered[key] = Remembered{r.title, *a.address};
        }
    }

    void handle(const Request& r) {
        // Another window or title: what was watched is no longer shown.
        if (watched && (watched->request.pid != r.pid || watched->request.window != r.window ||
                        watched->request.title != r.title))
            watched.reset();
        Attempt a = walk(r);
        settle(r, a);
        remember(r, a.address);
        bool abandoned;
        {
            std::lock_guard lock(r.pending->mutex);
            r.pending->done = true;
            r.pending->address = a.address;
            abandoned = r.pending->abandoned;
        }
        r.pending->done_cv.notify_all();
        // Found after the snapshot went without it (a slow browser, a tab shown for the first
        // time): the window is told again, now with its address.
        if (abandoned && a.address && events.late_address) events.late_address(r.pid, r.window);
        const bool same_window =
            followed && followed->request.pid == r.pid && followed->request.window == r.window;
        if (a.address || !r.title) {
            followed.reset();
            return;
        }
        if (!same_window)
            followed = Followed{Request{r.pid, r.window, r.title, r.box, nullptr}, Clock::now()};
        else
            followed->request.title = r.title;
        notice_tree(a);
    }

    void follow() {
        if (!followed) return;
        if (Clock::now() - followed->since > options.follow_time) {
            followed.reset();
            return;
        }
        const Request r = followed->request;
        Attempt a = walk(r, false);
        if (!a.address) {
            notice_tree(a);
            return;
        }
        remember(r, a.address);
        if (answered.size() >= 64) answered.clear();
        answered[{r.pid, r.window}] = Remembered{r.title, *a.address};
        followed.reset();
        if (events.late_address) events.late_address(r.pid, r.window);
    }

    // The watched window's address changed while its title still agrees: its page had not settled
    // when it was read.
    void watch() {
        if (!watched) return;
        if (Clock::now() > watched->until) {
            watched.reset();
            return;
        }
        const Request r = watched->request;
        Attempt a = walk(r, false);
        if (!a.address) return;
        if (*a.address == watched->address) {
            auto shown = location_address(r, *a.address);
            if (!shown || *shown == watched->address) return;
            a.address = std::move(shown);
        }
        watched.reset();
        remember(r, a.address);
        answered[{r.pid, r.window}] = Remembered{r.title, *a.address};
        if (events.late_address) events.late_address(r.pid, r.window);
    }

    void run() {
        for (;;) {
            std::optional<std::variant<Request, Stop>> next;
            if (followed || watched) {
                const bool soon = watched || Clock::now() - followed->since < options.soon_time;
                next = requests.recv_for(soon ? options.follow_soon : options.follow_every);
                if (!next) {
                    watch();
                    follow();
                    continue;
                }
            } else {
                next = requests.recv();
            }
            if (std::holds_alternative<Stop>(*next)) return;
            handle(std::get<Request>(*next));
        }
    }
};

BrowserTabReader::BrowserTabReader(std::function<std::optional<std::string>()> bus_hint,
                                   BrowserTabOptions options, BrowserTabEvents events)
    : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    shared_->events = std::move(events);
    shared_->bus_hint = std::move(bus_hint);
    spawn_thread([shared = shared_] { shared->run(); });
}

BrowserTabReader::~BrowserTabReader() {
    shared_->requests.send(Stop{});
}

std::optional<std::string> BrowserTabReader::read(int pid, std::uint64_t window,
                                                  const std::optional<std::string>& title, bool urgent,
                                                  const std::optional<ScreenBox>& box) {
    if (pid <= 0 && !title) return std::nullopt;
    if (pid < 0) pid = 0;
    auto pending = std::make_shared<Pending>();
    shared_->requests.send(Request{pid, window, title, box, pending});
    const auto wait = urgent ? shared_->options.main_thread_budget : shared_->options.wait_limit;

    std::unique_lock lock(pending->mutex);
    if (pending->done_cv.wait_for(lock, wait, [&] { return pending->done; })) return pending->address;
    pending->abandoned = true;

    // Not in time: the address last read for this window answers while its title is unchanged (the
    // same page is most likely still shown). The walk goes on and remembers what it finds for the
    // next snapshot of this window; a snapshot sent now with the same title would change nothing,
    // since the tracker drops a window whose title equals the current one.
    std::lock_guard memory_lock(shared_->memory_mutex);
    auto it = shared_->memory.find({pid, window});
    if (it != shared_->memory.end() && it->second.title == title) return it->second.address;
    return std::nullopt;
}

namespace {
// A browser whose tab address is already known, answering message by message.
class KnownTab : public ScriptObject {
  public:
    KnownTab(std::string address, int step) : address_(std::move(address)), step_(step) {}
    std::shared_ptr<ScriptObject> perform_selector(const std::string& selector) override {
        static constexpr const char* kSteps[] = {"windows", "firstObject", nullptr, "URL"};
        if (step_ == 2 ? (selector != "activeTab" && selector != "currentTab") : selector != kSteps[step_])
            return nullptr;
        if (step_ == 3) return std::make_shared<TextScriptObject>(address_);
        return std::make_shared<KnownTab>(address_, step_ + 1);
    }
    std::optional<std::string> text() const override { return std::nullopt; }

  private:
    std::string address_;
    int step_;
};
}  // namespace

std::shared_ptr<ScriptObject> BrowserTabReader::tab_script(int pid, std::uint64_t window,
                                                           const std::optional<std::string>& title,
                                                           const std::optional<ScreenBox>& box) {
    const bool urgent = g_main_context_is_owner(g_main_context_default());
    auto address = read(pid, window, title, urgent, box);
    if (!address) return nullptr;
    return std::make_shared<KnownTab>(std::move(*address), 0);
}

}  // namespace orrely::platform::x11
