#pragma once
#include <memory>

#include "commands/services.hpp"
#include "shell/plugins/dialog_service.hpp"

namespace orrely::shell::plugins {

// The commands' blocking file dialogs over a DialogService: the dialog is shown on the main thread
// and the calling worker waits for the user's answer. Throws orrely::Error when called on the main
// thread, which would wait for itself.
class ServiceFileDialogs : public commands::FileDialogs {
  public:
    explicit ServiceFileDialogs(std::shared_ptr<DialogService> dialogs) : dialogs_(std::move(dialogs)) {}
    std::optional<std::filesystem::path> open_file() override;
    std::optional<std::filesystem::path> save_file() override;

  private:
    std::shared_ptr<DialogService> dialogs_;
};

}  // namespace orrely::shell::plugins
