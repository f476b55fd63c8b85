#include <chrono>

#include "commands/rows.hpp"
#include "commands/select_commands.hpp"
#include "commands/span_queries.hpp"

namespace orrely::commands::select_commands {
namespace {

struct TimelineRow {
    Instant from, to;
    std::int64_t seconds;
    bool focused;
    std::optional<bool> is_productive;
    // Focused rows group with the neutral ones: their class is null.
    std::optional<bool> klass() const { return focused ? std::nullopt : is_productive; }
};

// Joins consecutive parts of the same class. `close` receives every block as it is finished.
template <typename Part, typename Close>
void join_runs(const std::vector<Part>& parts, Close close) {
    std::optional<TimelineTrigger> open;
    for (const Part& p : parts) {
        TimelineTrigger piece = p;
        if (open && open->is_productive == piece.is_productive) {
            open->seconds += piece.seconds;
            open->date_to = piece.date_to;
            open->is_focused = piece.is_focused;
            continue;
        }
        if (open) close(*open);
        open = piece;
    }
    if (open) close(*open);
}

}  // namespace

Json select_timeline_triggers(const AppHandle& app, Instant from, Instant to) {
    std::vector<TimelineTrigger> rows;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(timeline_rows_statement());
        st.bind(1, format_stored_utc(from)).bind(2, format_stored_utc(to));
        while (st.step()) {
            TimelineRow row;
            row.from = read_instant(st, 0);
            row.to = read_instant(st, 1);
            row.seconds = std::chrono::duration_cast<std::chrono::seconds>(row.to - row.from).count();
            row.focused = st.get_i64(2) != 0;
            row.is_productive = st.get_opt_bool(3);
            rows.push_back({row.from, row.to, row.seconds, row.klass(), row.focused});
        }
    }

    std::int64_t total = 0, longest = 0;
    std::vector<TimelineTrigger> blocks;
    join_runs(rows, [&](const TimelineTrigger& block) {
        if (block.seconds > longest) longest = block.seconds;
        total += block.seconds;
        blocks.push_back(block);
    });

    // Blocks short next to the longest one are left out; the test is in 32-bit floating point, so
    // a block of exactly a fifth of the longest stays and nothing passes when longest is 0.
    std::vector<TimelineTrigger> kept;
    for (const auto& block : blocks) {
        float share = static_cast<float>(block.seconds) / static_cast<float>(longest);
        if (share >= 0.2f) kept.push_back(block);
    }

    Json list = Json::array();
    join_runs(kept, [&](const TimelineTrigger& block) { list.push_back(to_json(block)); });
    return Json::array({total, longest, std::move(list)});
}

}  // namespace orrely::commands::select_commands
