#include "platform/x11/browser_tab_reader.hpp"

#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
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
    std::optional<std::string> address;
};

struct Request {
    int pid;
    std::uint64_t window;
    std::optional<std::string> title;
    std::shared_ptr<Pending> pending;
};

struct Stop {};

struct Remembered {
    std::optional<std::string> title;
    std::string address;
};

}  // namespace

struct BrowserTabReader::Shared {
    BrowserTabOptions options;
    std::function<std::optional<std::string>()> bus_hint;
    Channel<std::variant<Request, Stop>> requests;

    std::mutex memory_mutex;
    std::map<std::pair<int, std::uint64_t>, Remembered> memory;

    // Reader's thread only.
    std::unique_ptr<AtspiTree> tree;
    bool said_unavailable = false;
    // Per browser window, where its visible page was found last time.
    std::map<std::pair<int, std::uint64_t>, DocumentPath> paths;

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

    std::optional<std::string> walk(int pid, std::uint64_t window, const std::optional<std::string>& title) {
        AtspiTree* t = connect();
        if (!t) return std::nullopt;
        t->set_limits(options.call_timeout, AtspiTree::Clock::now() + options.walk_time);
        const std::pair key{pid, window};
        if (auto known = paths.find(key); known != paths.end()) {
            if (auto address = reread_showing_document(*t, known->second, options.limits)) return address;
            paths.erase(known);
        }
        // From the application down: its registration, its frames, the frame's whole tree.
        std::optional<AccessibleRef> frame;
        if (pid > 0) {
            if (auto application = t->application_of(pid)) frame = choose_frame(*t, *application);
        }
        // No process told, or none of that number on the bus: the frame that bears the window's
        // title, in whichever application.
        if (!frame && title) {
            if (auto applications = t->applications()) frame = frame_titled(*t, *applications, *title);
        }
        if (!frame) return std::nullopt;
        auto found = find_showing_document(*t, *frame, options.limits);
        if (!found) return std::nullopt;
        if (paths.size() >= 64) paths.clear();
        auto address = found->address;
        paths.emplace(key, std::move(*found));
        return address;
    }

    void handle(const Request& r) {
        auto address = walk(r.pid, r.window, r.title);
        {
            std::lock_guard lock(memory_mutex);
            if (memory.size() > 64) memory.clear();
            if (address)
                memory[{r.pid, r.window}] = Remembered{r.title, *address};
            else
                memory.erase({r.pid, r.window});
        }
        {
            std::lock_guard lock(r.pending->mutex);
            r.pending->done = true;
            r.pending->address = address;
        }
        r.pending->done_cv.notify_all();
    }

    void run() {
        for (;;) {
            auto next = requests.recv();
            if (std::holds_alternative<Stop>(next)) return;
            handle(std::get<Request>(next));
        }
    }
};

BrowserTabReader::BrowserTabReader(std::function<std::optional<std::string>()> bus_hint,
                                   BrowserTabOptions options)
    : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    shared_->bus_hint = std::move(bus_hint);
    spawn_thread([shared = shared_] { shared->run(); });
}

BrowserTabReader::~BrowserTabReader() {
    shared_->requests.send(Stop{});
}

std::optional<std::string> BrowserTabReader::read(int pid, std::uint64_t window,
                                                  const std::optional<std::string>& title, bool urgent) {
    if (pid <= 0 && !title) return std::nullopt;
    if (pid < 0) pid = 0;
    auto pending = std::make_shared<Pending>();
    shared_->requests.send(Request{pid, window, title, pending});
    const auto wait = urgent ? shared_->options.main_thread_budget : shared_->options.wait_limit;

    std::unique_lock lock(pending->mutex);
    if (pending->done_cv.wait_for(lock, wait, [&] { return pending->done; })) return pending->address;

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
                                                           const std::optional<std::string>& title) {
    const bool urgent = g_main_context_is_owner(g_main_context_default());
    auto address = read(pid, window, title, urgent);
    if (!address) return nullptr;
    return std::make_shared<KnownTab>(std::move(*address), 0);
}

}  // namespace orrely::platform::x11
