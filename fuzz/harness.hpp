#pragma once
// What the bridge target and the kill suite share: an application over a file database opened the
// way the application opens it, a clock that moves on every read, a feeder that keeps the real
// tracker thread writing, and the checks a database must pass afterwards.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/app_handle.hpp"
#include "storage/sqlite.hpp"
#include "tracker/clock.hpp"

namespace orrely::fuzz {

// A fresh private directory under $TMPDIR (else /tmp), removed with everything in it.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// An application handle whose data directory is `dir`: the database opened through open_database
// and handed over, the keyword matchers built. Opening failures throw.
AppHandle open_app(const std::filesystem::path& dir);

// Local time that moves on by a few seconds to a few hours at every read, so every span the
// tracker closes is long enough to be stored and many cross a local midnight.
class SteppingClock final : public tracker::Clock {
  public:
    explicit SteppingClock(std::uint64_t seed);
    LocalDateTime now_local() override;

  private:
    std::mutex mutex_;
    Instant now_;
    std::uint64_t state_;
};

// Starts the real tracker thread on the process's notification channel, then sends it a scripted
// window every `interval` (0: as fast as it goes) from a thread of its own until stop().
class WindowFeeder {
  public:
    WindowFeeder(const AppHandle& app, std::shared_ptr<SteppingClock> clock, std::chrono::microseconds interval);
    ~WindowFeeder();
    void stop();
    std::uint64_t sent() const { return sent_.load(); }

  private:
    std::shared_ptr<SteppingClock> clock_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

struct CheckOptions {
    // Day totals and links must agree with the stored spans (off after commands that change them
    // on purpose, such as removing a keyword's links).
    bool consistency = true;
    // No activity was deleted, so the "Uncategorized" and Focus totals must equal their spans' time
    // exactly (deleted activities keep theirs).
    bool nothing_deleted = false;
};

// Every problem found: integrity_check lines other than "ok", foreign_key_check rows, and (when
// asked) spans without their link or uncategorized mark and day totals that differ from the spans.
std::vector<std::string> check_database(storage::Connection& db, const CheckOptions& options = {});

// Whether this build has the day-total consistency check (it lives in the tracker).
bool has_day_total_check();

}  // namespace orrely::fuzz
