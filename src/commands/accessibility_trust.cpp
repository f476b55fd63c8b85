#include "commands/accessibility_trust.hpp"

#include <cstdio>
#include <exception>

#include "state/settings_store.hpp"

namespace orrely::commands {
namespace {

bool declined(const AppHandle& app) {
    try {
        auto answer = SettingsStore::open_in_data_dir(app)->get(kAccessibilityDeclinedSettingKey);
        return answer && answer->is_boolean() && answer->get<bool>();
    } catch (const std::exception&) {
        return false;  // no data directory: nothing was remembered
    }
}

void remember_declined(const AppHandle& app) {
    try {
        auto store = SettingsStore::open_in_data_dir(app);
        store->set(kAccessibilityDeclinedSettingKey, true);
        store->save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orrely: the accessibility answer could not be saved: %s\n", e.what());
    }
}

}  // namespace

DesktopAccessibilityTrust::DesktopAccessibilityTrust(std::shared_ptr<platform::AccessibilitySwitch> desktop_switch,
                                                     std::shared_ptr<AccessibilityPrompt> prompt)
    : switch_(std::move(desktop_switch)), prompt_(std::move(prompt)) {}

std::optional<bool> DesktopAccessibilityTrust::is_trusted(const AppHandle& app) {
    auto enabled = switch_->is_enabled();
    if (!enabled) return std::nullopt;
    if (*enabled) return true;
    if (declined(app)) return std::nullopt;
    return false;
}

void DesktopAccessibilityTrust::request(const AppHandle& app) {
    if (is_trusted(app) != false) return;
    prompt_->ask([app, desktop_switch = switch_](bool enable) {
        if (enable)
            desktop_switch->enable();
        else
            remember_declined(app);
    });
}

}  // namespace orrely::commands
