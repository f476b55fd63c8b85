#pragma once
#include <vector>

#include "storage/sqlite.hpp"

namespace orrely::commands {

// Every row of `st` through `reader`; the first row that fails to convert fails the whole list.
template <typename Reader>
auto read_all(storage::Statement& st, Reader reader) {
    std::vector<decltype(reader(st))> rows;
    while (st.step()) rows.push_back(reader(st));
    return rows;
}

// The first row of `st` through `reader`; no row fails with "Query returned no rows".
template <typename Reader>
auto read_first(storage::Statement& st, Reader reader) {
    if (!st.step()) throw storage::DatabaseError("Query returned no rows", SQLITE_DONE, SQLITE_DONE);
    return reader(st);
}

}  // namespace orrely::commands
