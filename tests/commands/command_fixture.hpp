#pragma once
// Shared set-up of the command tests: an AppState over the real schema, seed rows and indexes, an
// application handle whose data directory is a temporary one, and a synchronous way to call a
// command through the bridge.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch.hpp"
#include "commands/json.hpp"
#include "commands/services.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/database.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/test_db.hpp"

namespace orrely::test {

using commands::Json;

struct Answer {
    bool ok = false;
    Json value;
};

// Calls `name` through dispatch_command and waits for its one answer.
inline Answer call_command(const AppHandle& app, const std::string& name, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch_command(app, name, args, [promise](bool ok, Json value) {
        promise->set_value({ok, std::move(value)});
    });
    // A guard against a hang, not a measurement: a command answers in milliseconds.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << name << " was not answered";
        return {false, Json("no answer")};
    }
    return future.get();
}

// Sets TZ for the scope (and restores it), so local dates are the same on every machine.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& tz) : env_("TZ", tz) { ::tzset(); }
    ~ScopedTimeZone() { ::tzset(); }

  private:
    ScopedEnv env_;
};

inline Instant utc(const std::string& rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    if (!t) throw std::runtime_error("bad test time " + rfc3339);
    return *t;
}

class CommandTest : public ::testing::Test {
  protected:
    CommandTest() : tz_("UTC0"), state_(std::make_shared<AppState>(fresh_test_database())) {
        create_query_indexes(*state_->db.lock());  // as the application opens its database
        app_.manage(state_);
        auto dir = data_dir_.path();
        app_.set_data_dir_resolver([dir] { return dir; });
    }

    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return call_command(app_, name, args);
    }
    // The value of a call that must succeed.
    Json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        Answer a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " failed: " << a.value.dump();
        return a.value;
    }
    // The error text of a call that must fail.
    std::string err(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        Answer a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        EXPECT_TRUE(a.value.is_string()) << a.value.dump();
        return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    }

    // Direct database access for arranging and checking (not while a command runs).
    void exec(const std::string& sql) { state_->db.lock()->execute_batch(sql); }
    std::int64_t count(const std::string& sql) { return state_->db.lock()->query_i64(sql); }

    // Removes the seeded vocabulary so tests see only their own categories and keywords.
    void clear_vocabulary() {
        exec("DELETE FROM category_keywords; DELETE FROM keywords; DELETE FROM categories WHERE id > 1;");
    }
    std::int64_t add_category(const std::string& name) {
        auto db = state_->db.lock();
        auto st = db->prepare("INSERT INTO categories(name) VALUES(?1)");
        st.bind(1, name).run();
        return db->last_insert_rowid();
    }
    std::int64_t add_keyword(const std::string& keyword, std::optional<bool> is_productive = std::nullopt,
                             bool disabled = false) {
        auto db = state_->db.lock();
        auto st = db->prepare("INSERT INTO keywords(keyword, is_productive, is_disabled) VALUES(?1, ?2, ?3)");
        st.bind(1, keyword).bind(2, is_productive).bind(3, disabled).run();
        return db->last_insert_rowid();
    }
    void link(std::int64_t category, std::int64_t keyword) {
        auto db = state_->db.lock();
        db->prepare("INSERT INTO category_keywords(category_id, keyword_id) VALUES(?1, ?2)")
            .bind(1, category)
            .bind(2, keyword)
            .run();
    }
    // A trigger from stored-form texts (e.g. "2026-12-14 08:00:00+00:00").
    std::int64_t add_trigger_text(const std::string& from, const std::string& to,
                                  std::optional<std::string> title = std::nullopt,
                                  std::optional<std::string> url = std::nullopt) {
        auto db = state_->db.lock();
        auto st = db->prepare(
            "INSERT INTO triggers(title, url, bundle_identifier, executable_name, date_from, date_to) "
            "VALUES(?1, ?2, NULL, NULL, ?3, ?4)");
        st.bind(1, title).bind(2, url).bind(3, from).bind(4, to).run();
        return db->last_insert_rowid();
    }
    std::int64_t add_trigger(Instant from, Instant to, std::optional<std::string> title = std::nullopt) {
        return add_trigger_text(format_stored_utc(from), format_stored_utc(to), std::move(title));
    }
    void link_trigger(std::int64_t trigger, std::int64_t keyword) {
        auto db = state_->db.lock();
        db->prepare("INSERT INTO trigger_keywords(keyword_id, trigger_id) VALUES(?1, ?2)")
            .bind(1, keyword)
            .bind(2, trigger)
            .run();
    }
    void mark_focused(std::int64_t trigger) {
        auto db = state_->db.lock();
        db->prepare("INSERT INTO focused_triggers(trigger_id) VALUES(?1)").bind(1, trigger).run();
    }
    void mark_uncategorized(std::int64_t trigger) {
        auto db = state_->db.lock();
        db->prepare("INSERT INTO uncategorized_triggers(trigger_id) VALUES(?1)").bind(1, trigger).run();
    }
    void keyword_day(std::int64_t keyword, const std::string& day, std::int64_t seconds) {
        auto db = state_->db.lock();
        db->prepare("INSERT INTO daily_keyword_reports(keyword_id, seconds, date_created) VALUES(?1, ?2, ?3)")
            .bind(1, keyword)
            .bind(2, seconds)
            .bind(3, day)
            .run();
    }
    void category_day(std::int64_t category, const std::string& day, std::int64_t seconds) {
        auto db = state_->db.lock();
        db->prepare(
              "INSERT INTO daily_category_reports(category_id, seconds, date_created) VALUES(?1, ?2, ?3)")
            .bind(1, category)
            .bind(2, seconds)
            .bind(3, day)
            .run();
    }

    ScopedTimeZone tz_;
    TempDir data_dir_;
    std::shared_ptr<AppState> state_;
    AppHandle app_;
};

}  // namespace orrely::test
