#pragma once

namespace orrely {

// Makes the C library take up a change of the local time zone (travel, a new system setting, or
// another TZ) before the next conversion. The zone is read again at once when TZ differs from
// the value seen at the last reading, and otherwise at most once a second: with TZ unset, glibc's
// tzset() opens /etc/localtime on every call, which costs far more than the conversion itself.
// Thread-safe.
void follow_system_time_zone();

}  // namespace orrely
