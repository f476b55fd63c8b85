#include "commands/services.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/errors.hpp"
#include "common/panic.hpp"
#include "tracker/span_journal.hpp"

extern char** environ;

namespace orrely::commands {
namespace {

// A program or argument as the launcher failure text shows it: in double quotes, byte by byte,
// with quotes of both kinds, backslashes, tab, CR and LF escaped by a backslash and every other
// byte outside printable ASCII (control characters and the bytes of non-ASCII characters)
// written as \xNN.
std::string debug_quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c > 0x7e) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void ProcessOpener::open(const std::string& target) {
    // The argument goes to the program as a C string: a NUL inside would cut it short and open
    // another address than the one given.
    if (target.find('\0') != std::string::npos || program_.find('\0') != std::string::npos)
        throw IoError("nul byte found in provided data");
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program_.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc == ENOENT)
        throw IoError("Cannot open links: " + program_ + " is not installed (" + os_error_text(rc) +
                      "); it comes with the xdg-utils package");
    if (rc != 0) throw IoError(os_error_text(rc));
    // The opener normally hands the address over and exits; where it runs the browser itself
    // (a desktop without a default handler, say) it would stay until the browser ends. Its answer
    // is awaited only briefly: after that it is taken as launched and reaped in the background.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kOpenerAnswerTime;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw IoError(os_error_text(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            spawn_thread([pid] {
                int ignored = 0;
                while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            });
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    throw IoError("Launcher " + debug_quoted(program_) + " " + debug_quoted(target) +
                  " failed with ExitStatus(unix_wait_status(" + std::to_string(status) + "))");
}

Opener& opener_of(const AppHandle& app) {
    if (auto* managed = app.try_state<Opener>()) return *managed;
    static ProcessOpener* fallback = new ProcessOpener();  // never destroyed: shared by every worker
    return *fallback;
}

AccessibilityTrust& accessibility_trust_of(const AppHandle& app) {
    if (auto* managed = app.try_state<AccessibilityTrust>()) return *managed;
    static X11AccessibilityTrust fallback;
    return fallback;
}

std::uint64_t mark_data_replaced(const AppHandle& app) {
    const std::uint64_t generation = app.app_state().data_generation.fetch_add(1) + 1;
    // The span the journal describes belongs to the data that is gone: a crash before the tracker
    // hears of the change must not bring it back at the next start.
    tracker::forget_open_span(app);
    return generation;
}

void announce_data_replaced(const AppHandle& app, const LocalDateTime& at, std::uint64_t generation) {
    if (auto* restart = app.try_state<TrackerRestart>()) restart->data_replaced(at, generation);
}

FileDialogs& file_dialogs_of(const AppHandle& app) {
    if (auto* managed = app.try_state<FileDialogs>()) return *managed;
    throw Error("no file dialog is available");
}

}  // namespace orrely::commands
