#pragma once
// Helpers shared by the tracker tests: time zones, local times, a settable clock, a recording
// event emitter and an application handle over a fresh database.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "support/test_db.hpp"
#include "tracker/clock.hpp"

namespace orrely::tracker::testing {

// Sets TZ for the scope and restores the previous value afterwards.
class ScopedTz {
  public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

  private:
    std::optional<std::string> old_;
};

// The instant of a local wall-clock time in the current TZ, with the offset in force then.
inline LocalDateTime local(int y, int mo, int d, int h, int mi, int s, long long ns = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return to_local(Instant(std::chrono::seconds(t)) + std::chrono::nanoseconds(ns));
}

inline std::chrono::year_month_day ymd(int y, unsigned m, unsigned d) {
    return std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d};
}

// A settable clock; safe to read from the tracker thread while the test sets it.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(LocalDateTime now) : now_(now) {}
    LocalDateTime now_local() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        read_.notify_all();
        return now_;
    }
    void set(LocalDateTime now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        now_ = to_local(now_.instant + d);
        if (steady_) *steady_ += std::chrono::duration_cast<SteadyInstant::duration>(d);
    }
    // Gives the clock a monotonic part, which advance() moves along with the wall clock and set()
    // leaves alone (set() is a step of the wall clock).
    void set_steady(SteadyInstant steady) {
        std::lock_guard lock(mutex_);
        steady_ = steady;
    }
    std::optional<SteadyInstant> now_steady() override {
        std::lock_guard lock(mutex_);
        return steady_;
    }
    // Waits until the clock has been read `n` times in all (bounded so a broken build cannot hang).
    bool wait_reads(int n) {
        std::unique_lock lock(mutex_);
        return read_.wait_for(lock, std::chrono::seconds(30), [&] { return reads_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable read_;
    LocalDateTime now_;
    std::optional<SteadyInstant> steady_;
    int reads_ = 0;
};

class RecordingEmitter final : public EventEmitter {
  public:
    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        if (fail_) throw Error("event could not be delivered");
        events_.emplace_back(event, payload);
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    void set_fail(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    bool fail_ = false;
};

// An application handle over a fresh test database with no keywords (the seeded ones removed so
// each test states exactly the keywords it matches against) and a recording emitter.
struct TestApp {
    AppHandle app;
    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();

    explicit TestApp(bool keep_seed_keywords = false) : TestApp(fresh_test_database(), keep_seed_keywords) {}
    // Over a database of the caller's, migrated as fresh_test_database's.
    explicit TestApp(storage::Connection connection, bool keep_seed_keywords = false) {
        app.manage(std::make_shared<AppState>(std::move(connection)));
        app.set_emitter(emitter);
        if (!keep_seed_keywords) db().execute("DELETE FROM keywords;");
    }

    // The connection, for setting up and checking while no tracker code runs (the lock is taken and
    // released at once, so code under test never waits on the test).
    storage::Connection& db() { return *app.app_state().db.lock(); }

    std::int64_t add_category(const std::string& name) {
        auto s = db().prepare("INSERT INTO categories (name) VALUES (?1);");
        s.bind(1, name);
        s.run();
        return db().last_insert_rowid();
    }

    struct KeywordSpec {
        std::string text;
        std::optional<bool> productive;
        std::vector<std::int64_t> categories;
        bool in_title = true, in_url = true, in_executable = true, disabled = false;
    };
    std::int64_t add_keyword(const KeywordSpec& k) {
        auto s = db().prepare(
            "INSERT INTO keywords (keyword, is_productive, check_in_title, check_in_url, "
            "check_in_executable_name, "
            "is_disabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
        s.bind(1, k.text)
            .bind(2, k.productive)
            .bind(3, k.in_title)
            .bind(4, k.in_url)
            .bind(5, k.in_executable)
            .bind(6, k.disabled);
        s.run();
        const std::int64_t id = db().last_insert_rowid();
        for (std::int64_t c : k.categories) {
            auto link =
                db().prepare("INSERT INTO category_keywords (category_id, keyword_id) VALUES (?1, ?2);");
            link.bind(1, c).bind(2, id);
            link.run();
        }
        return id;
    }

    std::int64_t count(const std::string& sql) { return db().query_i64(sql); }

    // Rows of a two- or three-column query as text joined by '|', in query order.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        auto s = db().prepare(sql);
        while (s.step()) {
            std::string line;
            for (int c = 0; c < s.column_count(); ++c) {
                if (c) line += "|";
                line += s.is_null(c)
                            ? "NULL"
                            : std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), c)));
            }
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace orrely::tracker::testing
