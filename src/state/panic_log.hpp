#pragma once
#include <cstddef>

#include "common/panic.hpp"
#include "state/app_handle.hpp"

namespace orrely {

// Statement that records one panic; the table fills id and timestamp.
inline constexpr const char* kInsertPanicSql = "INSERT INTO panics (text, version) VALUES(?1, ?2);";

// The panic hook: stores panic_text(info) with the application version as one row of `panics`
// and prints nothing. It never waits on a lock its own thread may hold: when this thread holds
// any lock guard (db comes first in the lock order, so a thread holding a later lock might be
// holding db too, or be waited on by db's holder), db is only tried. A row that cannot be written
// now (db busy that way, db poisoned, the insert failing) is kept in a small pending list and
// written, oldest first, by the next call that reaches db. Never throws.
void record_panic(const AppHandle& app, const PanicInfo& info) noexcept;

// Installs record_panic as the process-wide panic hook, replacing the default report.
void install_panic_log(const AppHandle& app);

// Rows waiting for a later record_panic; at most kMaxPendingPanics are kept.
std::size_t pending_panic_count(const AppHandle& app);
inline constexpr std::size_t kMaxPendingPanics = 32;

}  // namespace orrely
