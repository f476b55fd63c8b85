#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_handle.hpp"

namespace orrely {

// How a command call is answered, exactly once: ok = true with the command's bare JSON value, or
// ok = false with the error's display text as a JSON string. The value keeps the documented key
// order of the row shapes; a callback that takes nlohmann::json also compiles but sorts the keys,
// so the shell should take ordered_json and dump() it as it is.
using CommandAnswer = std::function<void(bool ok, nlohmann::ordered_json value)>;

// Runs one of the application's own commands. The name must match exactly (byte for byte). A known
// command runs as a task on the command workers and answers from that worker thread; dispatch
// returns at once and never blocks. An unknown name is answered at once, on the calling thread,
// with "Command <name> not found". Arguments are decoded inside the task, in the command's order;
// the first bad one fails the call with "invalid args `<key>` for command `<name>`: <reason>" before
// the database is touched. A command that panics is answered with an error too.
void dispatch_command(const AppHandle& app, const std::string& name, const nlohmann::json& args,
                      CommandAnswer answer);

// The 37 command names, in the order of the bridge table.
const std::vector<std::string_view>& command_names();
bool is_command_name(std::string_view name);

}  // namespace orrely
