#include <X11/extensions/scrnsaver.h>

#include <mutex>
#include <string>

#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::x11 {
namespace {

// XScreenSaver's idle time: milliseconds since the last keyboard or pointer input. The connection
// is opened on first use and kept; a server without the extension cannot be asked.
class ScreenSaverIdleSource : public IdleTimeSource {
  public:
    explicit ScreenSaverIdleSource(std::optional<std::string> display_name)
        : name_(std::move(display_name)) {}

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

  private:
    std::mutex mutex_;
    std::optional<std::string> name_;
    bool tried_ = false;
    DisplayHandle display_;
};

}  // namespace

std::shared_ptr<IdleTimeSource> x11_idle_source(const char* display_name) {
    return std::make_shared<ScreenSaverIdleSource>(display_name ? std::optional<std::string>(display_name)
                                                                : std::nullopt);
}

}  // namespace orrely::platform::x11
