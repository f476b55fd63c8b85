#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/plugin_list.hpp"

namespace orrely::shell {

// How the bridge answers the page, exactly once: ok = true with the value as JSON text, ok = false
// with the error message.
using Reply = std::function<void(bool ok, std::string text)>;

// The application's own commands answer with ordered JSON, so their rows keep their key order.
using CommandResponder = std::function<void(bool ok, nlohmann::ordered_json value)>;
// The handler of the application's own commands (everything not "plugin:...").
using CommandHandler = std::function<void(const AppHandle&, const std::string& name,
                                          const nlohmann::json& args, CommandResponder)>;

// One call from a page, as the web view reports it.
struct BridgeCall {
    std::string cmd;
    nlohmann::json args;
    std::string window_label;
    std::string page_uri;  // the address of the page that called
};

// "orrely://app" for our pages, else the scheme://host[:port] of the address ("" when unparsable).
std::string page_origin(std::string_view page_uri);
// True only for pages our own scheme served.
bool is_local_page(std::string_view page_uri);

// Reads {cmd, args} out of a posted message; throws orrely::Error with the reason when malformed.
BridgeCall parse_bridge_message(const nlohmann::json& message);
// The same from the message's JSON text; a message nested deeper than kMaxJsonDepth is refused
// before anything else reads it.
BridgeCall parse_bridge_text(std::string_view text);

// Wraps a reply so that it answers once: later calls are ignored, and a reply dropped without an
// answer rejects the call rather than leaving the page waiting forever.
Reply answer_once(Reply reply);

// Routes page calls: own commands to the command handler; plugin commands through the grant check to
// their plugin. Every call is answered (refusals with the grant check's text).
class Bridge {
  public:
    Bridge(AppHandle app, const PluginList& plugins, CommandHandler handler);
    void handle(const BridgeCall& call, Reply reply) const;

  private:
    AppHandle app_;
    const PluginList& plugins_;
    CommandHandler handler_;
};

}  // namespace orrely::shell
