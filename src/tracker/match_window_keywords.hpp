#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/guarded.hpp"
#include "matcher/aho_corasick.hpp"
#include "matcher/keyword_index.hpp"
#include "state/app_state.hpp"

namespace orrely::tracker {

// One text to search and the matcher that searches it. An absent text is skipped.
struct Haystack {
    const std::optional<std::string>* text;
    const matcher::AhoCorasick* matcher;
};

// What a window is attributed to: at most one keyword, that keyword's categories, and the
// window's productivity (true, false or none).
struct Attribution {
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    std::optional<bool> productive;
};

// The attribution rule. Haystacks are searched in the given order; each match's text, lowercased
// in ASCII, is looked up in the index. A miss ends that haystack. A productive keyword is taken
// alone and ends the rule; otherwise the first keyword found is kept, and an unproductive one
// makes the window unproductive. The caller holds the read locks of the matchers and the index.
Attribution match_window_keywords(std::span<const Haystack> haystacks, const KeywordIndex& index);
inline Attribution match_window_keywords(std::initializer_list<Haystack> haystacks,
                                         const KeywordIndex& index) {
    return match_window_keywords(std::span<const Haystack>(haystacks.begin(), haystacks.size()), index);
}

// The read locks that matching needs, taken in the system's lock order (URL, title, executable
// matcher, then the index) and released in reverse.
struct MatcherReadLocks {
    explicit MatcherReadLocks(AppState& state)
        : url(state.url_matcher.read()),
          title(state.title_matcher.read()),
          executable(state.executable_matcher.read()),
          index(state.keyword_index.read()) {}

    RwLock<matcher::AhoCorasick>::ReadGuard url;
    RwLock<matcher::AhoCorasick>::ReadGuard title;
    RwLock<matcher::AhoCorasick>::ReadGuard executable;
    RwLock<KeywordIndex>::ReadGuard index;
};

}  // namespace orrely::tracker
