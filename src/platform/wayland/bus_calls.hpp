#pragma once
#include <gio/gio.h>

#include <string>

namespace orrely::platform::wayland {

// A method call that waits at most 2 seconds and never starts a service; the reply (of type
// `reply_type` when given) or null on any failure.
GVariant* bus_call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* parameters, const char* reply_type);

// The unique name that owns `name` on `bus`, or "" when nobody does.
std::string bus_name_owner(GDBusConnection* bus, const char* name);

}  // namespace orrely::platform::wayland
