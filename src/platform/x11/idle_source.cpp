#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::x11 {
namespace {

// XScreenSaver's idle time: milliseconds since the last keyboard or pointer input. The connection
// is opened on first use and kept; a server without the extension cannot be asked.
// Input is waited for with an alarm of the SYNC extension on the server's IDLETIME counter (the
// same milliseconds), on a connection of its own so that a wait never holds up a reading.
class ScreenSaverIdleSource : public IdleTimeSource {
  public:
    explicit ScreenSaverIdleSource(std::optional<std::string> display_name)
        : name_(std::move(display_name)) {}

    ~ScreenSaverIdleSource() override {
        if (alarm_display_ && alarm_ != None) XSyncDestroyAlarm(alarm_display_.get(), alarm_);
    }

    std::optional<std::uint64_t> idle_time_ns() override {
        std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            display_ = open_display(name_ ? name_->c_str() : nullptr);
            int event_base = 0, error_base = 0;
            if (display_ && !XScreenSaverQueryExtension(display_.get(), &event_base, &error_base))
                display_.reset();
        }
        if (!display_) return std::nullopt;
        XPtr<XScreenSaverInfo> info(XScreenSaverAllocInfo());
        if (!info || !XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info.get()))
            return std::nullopt;
        return static_cast<std::uint64_t>(info->idle) * 1'000'000ULL;
    }

    Wait wait_for_input(std::uint64_t idle_ns, std::chrono::milliseconds timeout) override {
        std::lock_guard lock(wait_mutex_);
        if (!alarm_tried_) {
            alarm_tried_ = true;
            if (!open_alarm_display()) alarm_display_.reset();
        }
        if (!alarm_display_) return Wait::CannotWait;
        Display* d = alarm_display_.get();
        // The counter only grows until input sets it back to 0: at or below the figure read less
        // a millisecond means input since that read. A comparison (not a transition) fires at once
        // where that input came before the alarm was set.
        XSyncValue below;
        const auto read_ms = static_cast<std::int64_t>(idle_ns / 1'000'000ULL);
        XSyncIntsToValue(&below, static_cast<unsigned>((read_ms - 1) & 0xffffffff),
                         static_cast<int>((read_ms - 1) >> 32));
        XSyncAlarmAttributes attributes{};
        attributes.trigger.counter = idle_counter_;
        attributes.trigger.value_type = XSyncAbsolute;
        attributes.trigger.wait_value = below;
        attributes.trigger.test_type = XSyncNegativeComparison;
        XSyncIntToValue(&attributes.delta, 0);  // fires once, then stays inactive until changed
        attributes.events = True;
        const unsigned long mask =
            XSyncCACounter | XSyncCAValueType | XSyncCAValue | XSyncCATestType | XSyncCADelta | XSyncCAEvents;
        if (alarm_ == None)
            alarm_ = XSyncCreateAlarm(d, mask, &attributes);
        else
            XSyncChangeAlarm(d, alarm_, mask, &attributes);
        XFlush(d);

        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type != sync_event_base_ + XSyncAlarmNotify) continue;
                const auto& fired = reinterpret_cast<const XSyncAlarmNotifyEvent&>(event);
                // A notice of an earlier wait's value (input after that wait had ended) is stale.
                if (fired.alarm == alarm_ && XSyncValueEqual(fired.alarm_value, below)) return Wait::Input;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds{0}) return Wait::TimedOut;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return Wait::CannotWait;
        }
    }

  private:
    bool open_alarm_display() {
        alarm_display_ = open_display(name_ ? name_->c_str() : nullptr);
        if (!alarm_display_) return false;
        Display* d = alarm_display_.get();
        int error_base = 0, major = 0, minor = 0;
        if (!XSyncQueryExtension(d, &sync_event_base_, &error_base) || !XSyncInitialize(d, &major, &minor))
            return false;
        int count = 0;
        XSyncSystemCounter* counters = XSyncListSystemCounters(d, &count);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(counters[i].name, "IDLETIME") == 0) idle_counter_ = counters[i].counter;
        if (counters) XSyncFreeSystemCounterList(counters);
        return idle_counter_ != None;
    }

    std::mutex mutex_;
    std::optional<std::string> name_;
    bool tried_ = false;
    DisplayHandle display_;

    std::mutex wait_mutex_;
    bool alarm_tried_ = false;
    DisplayHandle alarm_display_;
    int sync_event_base_ = 0;
    XSyncCounter idle_counter_ = None;
    XSyncAlarm alarm_ = None;
};

}  // namespace

std::shared_ptr<IdleTimeSource> x11_idle_source(const char* display_name) {
    return std::make_shared<ScreenSaverIdleSource>(display_name ? std::optional<std::string>(display_name)
                                                                : std::nullopt);
}

}  // namespace orrely::platform::x11
