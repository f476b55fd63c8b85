#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/time.hpp"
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

// Whether this process may read what it tracks from other applications, and the request to allow
// it. `app` gives the settings that remember the user's answer.
class AccessibilityTrust {
  public:
    virtual ~AccessibilityTrust() = default;
    // true: allowed; false: not allowed and worth asking for; nullopt: not allowed, but asking is
    // pointless (nothing to switch on, or the user declined), so no page should insist.
    virtual std::optional<bool> is_trusted(const AppHandle& app) = 0;
    // Asks the user where the desktop has such a prompt; never waits for the answer.
    virtual void request(const AppHandle& app) = 0;
    // Undoes what granting changed beyond the permission itself (deleting all data asks for it).
    virtual void forget_changes() {}
};

// The native question whether to switch the desktop's accessibility on. ask() returns at once;
// `answered` runs later, on the main thread, at most once: true for "Enable", false for "Not now".
// A dialog closed without either button answers nothing. While a question is open, another ask()
// only brings it to the front and its `answered` is dropped.
class AccessibilityPrompt {
  public:
    virtual ~AccessibilityPrompt() = default;
    virtual void ask(std::function<void(bool enable)> answered) = 0;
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

// On X11 any client may read every window's title: always trusted, nothing to ask. Stands in
// where no desktop service is managed.
class X11AccessibilityTrust : public AccessibilityTrust {
  public:
    std::optional<bool> is_trusted(const AppHandle&) override { return true; }
    void request(const AppHandle&) override {}
};

// Tells the tracker that the stored activity was replaced (an import) or deleted as a whole: the
// span open then belongs to the data that is gone and must not be stored into the new data, and
// the window in front is current again from `at`. `generation` is AppState::data_generation after
// the change. Returns at once; the tracker thread does the rest.
class TrackerRestart {
  public:
    virtual ~TrackerRestart() = default;
    virtual void data_replaced(const LocalDateTime& at, std::uint64_t generation) = 0;
};

// With db held, right after the stored activity was replaced or deleted: raises
// AppState::data_generation (the tracker stores no span opened before it) and returns the number.
std::uint64_t mark_data_replaced(const AppHandle& app);
// Tells the managed TrackerRestart, if any (call it after the matchers know the keywords now
// stored).
void announce_data_replaced(const AppHandle& app, const LocalDateTime& at, std::uint64_t generation);

// The managed service, or the Linux default when the shell manages none (opener, trust).
Opener& opener_of(const AppHandle& app);
AccessibilityTrust& accessibility_trust_of(const AppHandle& app);
// The managed file dialogs; throws orrely::Error when none are managed.
FileDialogs& file_dialogs_of(const AppHandle& app);

// The system error text of errno value `err`, as "<description> (os error <err>)".
std::string os_error_text(int err);

}  // namespace orrely::commands
