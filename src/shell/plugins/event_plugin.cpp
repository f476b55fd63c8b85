#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "common/errors.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/simple_plugins.hpp"

namespace orrely::shell::plugins {

bool is_valid_event_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

namespace {

std::string event_arg(const nlohmann::json& args, const std::string& command) {
    std::string event = text_arg(args, command, "event");
    if (!is_valid_event_name(event)) {
        throw Error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    return event;
}

// Every event reaches every page as a DOM event (the shell's emitter); the page filters by name.
// What is kept here is the page's listener ids, so unlisten can tell a known listener from a stray one.
class EventPlugin : public CommandTablePlugin {
  public:
    EventPlugin() : CommandTablePlugin("event") {
        on_now("listen", [this](const InvokeContext&, const nlohmann::json& args) {
            std::string event = event_arg(args, "listen");
            std::lock_guard lock(mutex_);
            std::uint64_t id = next_id_++;
            listeners_[id] = event;
            return nlohmann::json(id);
        });
        on_now("unlisten", [this](const InvokeContext&, const nlohmann::json& args) {
            std::string event = event_arg(args, "unlisten");
            auto id = value_arg(args, "eventId");
            if (!id.is_number_unsigned()) {
                throw Error(
                    "invalid args `eventId` for command `unlisten`: invalid type: expected an event id");
            }
            std::lock_guard lock(mutex_);
            auto it = listeners_.find(id.get<std::uint64_t>());
            if (it != listeners_.end() && it->second == event) listeners_.erase(it);
            return nlohmann::json(nullptr);
        });
        on_now("emit", [](const InvokeContext& ctx, const nlohmann::json& args) {
            ctx.app.emit(event_arg(args, "emit"), value_arg(args, "payload"));
            return nlohmann::json(nullptr);
        });
        // One window: a targeted event goes to the same pages as any other.
        on_now("emit_to", [](const InvokeContext& ctx, const nlohmann::json& args) {
            ctx.app.emit(event_arg(args, "emit_to"), value_arg(args, "payload"));
            return nlohmann::json(nullptr);
        });
    }

  private:
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::string> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() {
    return std::make_unique<EventPlugin>();
}

}  // namespace orrely::shell::plugins
