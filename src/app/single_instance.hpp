#pragma once
// One running instance per user's data: two trackers would record every span twice.
//
// The guarantee is a lock in the data directory: flock(2) on "<data dir>/.lock", held for the
// life of the process. The kernel drops it when the process ends in any way, SIGKILL included,
// and a relaunch (exec) closes it, so the new image takes it again. The window of the running
// instance is reached over the session bus: it owns the bus name of its application id and
// answers org.freedesktop.Application.Activate by showing its window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "state/app_handle.hpp"

namespace orrely::app {

// True when this process now holds the lock, or when the lock cannot be taken for another
// reason than another holder (opening the database then reports the real fault). False when
// another process holds it.
bool claim_instance_lock(const std::filesystem::path& data_dir);

// Owns `bus_name` on the session bus (queued behind an owner that is going away, such as the
// image a relaunch replaced) and calls `activate` on the main thread for each Activate call.
// Without a session bus it does nothing. Call on the main thread before its loop runs.
void serve_activation(const std::string& bus_name, std::function<void()> activate);

// Asks the instance that owns `bus_name` to show itself, waiting up to `wait` for the name to
// appear (the instance may still be starting). False without a session bus or an answer.
bool request_activation(const std::string& bus_name, std::chrono::milliseconds wait);

// Start-up's step: true when this launch goes on as the one instance; false after asking the
// running instance to show its window.
bool claim_single_instance();

// The running instance's side: a second launch brings the window up as "Open Dashboard" does.
void serve_single_instance(const AppHandle& app);

}  // namespace orrely::app
