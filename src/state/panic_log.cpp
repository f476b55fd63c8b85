#include "state/panic_log.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/guarded.hpp"
#include "state/app_state.hpp"

namespace orrely {
namespace {

struct PanicRow {
    std::string text;
    std::string version;
};

// Rows that could not be written when their panic happened. A plain std::mutex: it is held only
// for a push or a swap, never while waiting for db, so it cannot join a lock cycle.
struct PendingPanics {
    std::mutex mutex;
    std::vector<PanicRow> rows;
};

PendingPanics& pending_of(const AppHandle& app) {
    if (auto* p = app.try_state<PendingPanics>()) return *p;
    AppHandle handle = app;                            // copies share the managed state
    handle.manage(std::make_shared<PendingPanics>());  // a concurrent first call may win; either is fine
    return handle.state<PendingPanics>();
}

// Puts rows back in front of any that other threads added meanwhile, so the oldest are written first;
// beyond the limit the newest are dropped (the first panics are the most telling).
void keep(PendingPanics& pending, std::vector<PanicRow> rows) {
    std::lock_guard lock(pending.mutex);
    for (auto& row : pending.rows) rows.push_back(std::move(row));
    if (rows.size() > kMaxPendingPanics) rows.resize(kMaxPendingPanics);
    pending.rows = std::move(rows);
}

// Inserts rows in order; answers the rows it could not write (the failing one and those after it).
std::vector<PanicRow> write_rows(storage::Connection& conn, std::vector<PanicRow> rows) {
    std::size_t written = 0;
    try {
        for (; written < rows.size(); ++written) {
            auto st = conn.prepare(kInsertPanicSql);
            st.bind(1, rows[written].text).bind(2, rows[written].version);
            if (st.step()) break;  // a statement that yields a row did not insert as meant
            st.reset();
        }
    } catch (...) {
        // Kept for the next record below.
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(written));
    return rows;
}

}  // namespace

void record_panic(const AppHandle& app, const PanicInfo& info) noexcept {
    try {
        PendingPanics& pending = pending_of(app);
        std::vector<PanicRow> rows;
        {
            std::lock_guard lock(pending.mutex);
            rows.swap(pending.rows);
        }
        rows.push_back(PanicRow{panic_text(info), app.config().version.to_string()});

        AppState* state = app.try_state<AppState>();
        if (!state || state->db.is_poisoned()) {
            keep(pending, std::move(rows));
            return;
        }
        // Waiting is safe only when this thread holds no lock guard at all.
        std::optional<Mutex<storage::Connection>::Guard> db;
        try {
            if (guards_held_by_this_thread() == 0 && !state->db.held_by_this_thread()) {
                db.emplace(state->db.lock());
            } else if (auto guard = state->db.try_lock()) {
                db.emplace(std::move(*guard));
            }
        } catch (...) {
            // Poisoned between the check and the lock: nothing can be written through it.
        }
        if (!db) {
            keep(pending, std::move(rows));
            return;
        }
        auto unwritten = write_rows(**db, std::move(rows));
        db.reset();
        if (!unwritten.empty()) keep(pending, std::move(unwritten));
    } catch (...) {
        // The hook must never turn a panic into a crash of the process.
    }
}

void install_panic_log(const AppHandle& app) {
    pending_of(app);
    set_panic_hook([app](const PanicInfo& info) { record_panic(app, info); });
}

std::size_t pending_panic_count(const AppHandle& app) {
    auto* pending = app.try_state<PendingPanics>();
    if (!pending) return 0;
    std::lock_guard lock(pending->mutex);
    return pending->rows.size();
}

}  // namespace orrely
