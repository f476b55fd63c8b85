#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "shell/shell_types.hpp"

namespace orrely::shell {

// A tray icon (StatusNotifierItem through libayatana-appindicator) with a menu. Without a session
// bus the indicator only warns and the application carries on without a tray.
class TrayIcon {
  public:
    TrayIcon(std::string id, const std::filesystem::path& icon_file);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const { return id_; }
    void set_menu(const Menu& menu);
    void on_menu_event(std::function<void(const std::string& id)> handler);
    // Takes the icon off the panel.
    void remove();

  private:
    struct Impl;
    std::string id_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orrely::shell
