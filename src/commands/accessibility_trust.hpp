#pragma once
#include <memory>
#include <optional>

#include "commands/services.hpp"
#include "platform/accessibility_switch.hpp"

namespace orrely::commands {

// Key in ".settings": true once the user answered "Not now" to the accessibility question.
inline constexpr const char* kAccessibilityDeclinedSettingKey = "accessibility_prompt_declined";

// The Linux form of the accessibility permission. A browser shows its tabs over the desktop's
// accessibility bus only while the desktop's accessibility switch is on, so that switch is what this
// process needs. Trusted while the switch is on (asked afresh on every check); not trusted while it is
// off and the user has not answered the question; nullopt once the user declined, or when the
// desktop runs no accessibility bus at all. The request shows the question; "Enable" turns the
// switch on, "Not now" is remembered in ".settings".
class DesktopAccessibilityTrust : public AccessibilityTrust {
  public:
    DesktopAccessibilityTrust(std::shared_ptr<platform::AccessibilitySwitch> desktop_switch,
                              std::shared_ptr<AccessibilityPrompt> prompt);

    std::optional<bool> is_trusted(const AppHandle& app) override;
    // Asks only when the check would answer false.
    void request(const AppHandle& app) override;
    void forget_changes() override { switch_->forget_changes(); }

  private:
    std::shared_ptr<platform::AccessibilitySwitch> switch_;
    std::shared_ptr<AccessibilityPrompt> prompt_;
};

}  // namespace orrely::commands
