#pragma once
#include <string_view>

#include "matcher/keyword_index.hpp"
#include "state/app_handle.hpp"
#include "storage/sqlite.hpp"

namespace orrely::tracker {

// Rebuilds keyword_index and the three matchers from the enabled keywords (blank ones left out), under db and
// the four write locks (taken in the system's lock order and held until all four are replaced). The caller
// must not hold db. Throws the database error (the index then holds the keywords read so far, the
// matchers are unchanged) or the matcher build error (matchers built before it stay replaced).
void generate_matcher(const AppHandle& app);

// True when `text` is empty or holds only ASCII blanks (space, tab, line breaks, vertical tab, form
// feed). Such a keyword would match nearly every window and take over all time, so it is never
// stored by the commands and never built into the matchers.
bool is_blank_keyword(std::string_view text);

// One row of (id, name) as a Category; throws the column's error.
Category category_from_row(const storage::Statement& row);

}  // namespace orrely::tracker
