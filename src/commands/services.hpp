#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "state/app_handle.hpp"

namespace orrely::commands {

// What the commands need from the desktop around them. The shell puts its implementations under
// the application handle's management, keyed by these interface types, e.g.
//     app.manage<commands::FileDialogs>(std::make_shared<GtkFileDialogs>(...));
// (the template argument must be the interface, not the implementing class). Tests manage
// scripted implementations the same way.

// Blocking native file dialogs for one file, with the platform's defaults (no title, suggested
// name, starting directory or filter). Called from a command worker thread, never the main thread:
// an implementation hands the dialog to the GUI thread and waits for the user. Nothing = cancelled.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    virtual std::optional<std::filesystem::path> open_file() = 0;
    virtual std::optional<std::filesystem::path> save_file() = 0;
};

// Opens a link or address with the desktop's default handler; throws IoError with the failure text.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual void open(const std::string& target) = 0;
};

// Whether this process may read other applications' window titles, and the request to allow it.
class AccessibilityTrust {
  public:
    virtual ~AccessibilityTrust() = default;
    virtual bool is_trusted() = 0;
    // Asks the user where the desktop has such a prompt; never waits for the answer.
    virtual void request() = 0;
};

// Runs `program target` without a shell, its standard streams on /dev/null, and waits for it.
// A non-zero exit fails with
//   Launcher "<program>" "<target>" failed with ExitStatus(unix_wait_status(<raw status>))
// (the command line shown byte by byte, anything outside printable ASCII as \xNN), a program that
// cannot be started with the system's error text, and a NUL in the program or target (which would
// cut the C string short) with "nul byte found in provided data", before anything starts.
// How long open_url waits for the opener's exit status before taking it as launched.
inline constexpr std::chrono::milliseconds kOpenerAnswerTime{3000};

class ProcessOpener : public Opener {
  public:
    explicit ProcessOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    void open(const std::string& target) override;

  private:
    std::string program_;
};

// On X11 any client may read every window's title: always trusted, nothing to ask.
class X11AccessibilityTrust : public AccessibilityTrust {
  public:
    bool is_trusted() override { return true; }
    void request() override {}
};

// The managed service, or the Linux default when the shell manages none (opener, trust).
Opener& opener_of(const AppHandle& app);
AccessibilityTrust& accessibility_trust_of(const AppHandle& app);
// The managed file dialogs; throws orrely::Error when none are managed.
FileDialogs& file_dialogs_of(const AppHandle& app);

// The system error text of errno value `err`, as "<description> (os error <err>)".
std::string os_error_text(int err);

}  // namespace orrely::commands
