#pragma once
#include <atomic>
#include <cstdint>

#include "common/guarded.hpp"
#include "matcher/aho_corasick.hpp"
#include "matcher/keyword_index.hpp"
#include "storage/sqlite.hpp"

namespace orrely {

// The one record of shared state. Lock order: db, url_matcher, title_matcher, executable_matcher,
// keyword_index. db is not re-entrant: never call generate_matcher while holding it.
struct AppState {
    Mutex<storage::Connection> db;
    RwLock<KeywordIndex> keyword_index;
    RwLock<matcher::AhoCorasick> url_matcher;
    RwLock<matcher::AhoCorasick> title_matcher;
    RwLock<matcher::AhoCorasick> executable_matcher;
    std::atomic<bool> data_collection_enabled{false};
    // Raised, with db held, whenever the stored activity is replaced or deleted as a whole (an
    // import, "delete all data"). The tracker stores a span only while the number it last heard
    // of is still current: a span opened before the change belongs to the data that is gone.
    std::atomic<std::uint64_t> data_generation{0};

    // Starts with an empty in-memory database and matchers that find nothing.
    AppState();
    explicit AppState(storage::Connection connection);
};

}  // namespace orrely
