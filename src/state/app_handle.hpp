#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "common/panic.hpp"
#include "state/app_state.hpp"
#include "state/config.hpp"

namespace orrely {

// Delivers a named event with a JSON payload to every page (and native listener).
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // Throws orrely::Error when the event cannot be delivered.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// The application handle: cheap to copy, every copy reaches the same managed state, event
// emitter and paths. Threads and hooks keep a copy; commands are given one.
class AppHandle {
public:
    AppHandle();

    // Puts a value under management, looked up later by its type. A type managed twice keeps the
    // first value, and manage answers false.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(ctx_->mutex);
        return ctx_->managed.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // The managed value of type T; panics when nothing of that type is managed.
    template <typename T>
    T& state() const {
        T* found = try_state<T>();
        if (!found) panic("state() called before manage() for given type");
        return *found;
    }

    template <typename T>
    T* try_state() const {
        std::lock_guard lock(ctx_->mutex);
        auto it = ctx_->managed.find(std::type_index(typeid(T)));
        return it == ctx_->managed.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    AppState& app_state() const { return state<AppState>(); }

    const AppConfig& config() const { return app_config(); }

    void set_emitter(std::shared_ptr<EventEmitter> emitter);
    // Sends the event through the emitter; without one (no interface yet) it goes nowhere.
    void emit(const std::string& event, const nlohmann::json& payload) const;

    // The per-application data directory. Tests and the shell may replace the resolver.
    void set_data_dir_resolver(std::function<std::filesystem::path()> resolver);
    std::filesystem::path app_local_data_dir() const;

private:
    struct Context {
        mutable std::mutex mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
        std::shared_ptr<EventEmitter> emitter;
        std::function<std::filesystem::path()> data_dir_resolver;
    };
    std::shared_ptr<Context> ctx_;
};

// $XDG_DATA_HOME/<bundle id>, else $HOME/.local/share/<bundle id>. Throws IoError when neither
// variable gives an absolute directory.
std::filesystem::path default_app_local_data_dir(const std::string& bundle_identifier);

}  // namespace orrely
