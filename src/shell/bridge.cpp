#include "shell/bridge.hpp"

#include <atomic>
#include <memory>

#include "common/errors.hpp"
#include "common/json_limits.hpp"
#include "common/panic.hpp"
#include "shell/acl.hpp"
#include "shell/asset_response.hpp"

namespace orrely::shell {

std::string page_origin(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return std::string(uri.substr(0, host_end));
}

bool is_local_page(std::string_view page_uri) {
    return page_origin(page_uri) == kAssetOrigin;
}

BridgeCall parse_bridge_message(const nlohmann::json& message) {
    if (!message.is_object()) throw Error("invalid bridge message: expected an object");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) throw Error("invalid bridge message: missing `cmd`");
    BridgeCall call;
    call.cmd = cmd->get<std::string>();
    auto args = message.find("args");
    if (args == message.end() || args->is_null()) {
        call.args = nlohmann::json::object();
    } else if (args->is_object()) {
        call.args = *args;
    } else {
        throw Error("invalid bridge message: `args` must be an object");
    }
    return call;
}

BridgeCall parse_bridge_text(std::string_view text) {
    nlohmann::json message;
    try {
        message = parse_json_limited(text);
    } catch (const JsonError& e) {
        throw Error(std::string("invalid bridge message: ") + e.what());
    }
    return parse_bridge_message(message);
}

namespace {

// The page receives a refusal as a C string, which would end at the first NUL byte and drop the
// rest of the text (a command's name, say); each NUL is shown as U+FFFD instead.
std::string page_error_text(std::string text) {
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
        text.replace(at, 1, "\xEF\xBF\xBD");
    return text;
}

struct OnceState {
    Reply reply;
    std::atomic<bool> answered{false};
    void answer(bool ok, std::string text) {
        if (answered.exchange(true)) return;
        Reply r = std::move(reply);
        r(ok, ok ? std::move(text) : page_error_text(std::move(text)));
    }
    ~OnceState() {
        if (!answered.load() && reply) reply(false, "the command ended without an answer");
    }
};

template <typename Json>
std::string reply_text(bool ok, const Json& value) {
    if (!ok && value.is_string()) return value.template get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Reply answer_once(Reply reply) {
    auto state = std::make_shared<OnceState>();
    state->reply = std::move(reply);
    return [state](bool ok, std::string text) { state->answer(ok, std::move(text)); };
}

Bridge::Bridge(AppHandle app, const PluginList& plugins, CommandHandler handler)
    : app_(std::move(app)), plugins_(plugins), handler_(std::move(handler)) {}

void Bridge::handle(const BridgeCall& call, Reply reply) const {
    Reply once = answer_once(std::move(reply));
    auto run = [&](const std::function<void()>& body) {
        bool finished = catch_panic([&] {
            try {
                body();
            } catch (const Error& e) {
                once(false, e.text());
            } catch (const std::exception& e) {
                once(false, e.what());
            }
        });
        if (!finished) once(false, "the command panicked");
    };

    if (!call.cmd.starts_with("plugin:")) {
        if (!handler_) {
            once(false, "Command " + call.cmd + " not found");
            return;
        }
        CommandResponder respond = [once](bool ok, nlohmann::ordered_json value) {
            once(ok, reply_text(ok, value));
        };
        run([&] { handler_(app_, call.cmd, call.args, respond); });
        return;
    }

    acl::Caller caller{call.window_label, is_local_page(call.page_uri)};
    if (auto refused = acl::check(call.cmd, caller)) {
        once(false, *refused);
        return;
    }
    auto parts = acl::split_plugin_key(call.cmd);
    Plugin* plugin = parts ? plugins_.find(std::string(parts->plugin)) : nullptr;
    if (!plugin) {
        once(false, "plugin " + std::string(parts ? parts->plugin : call.cmd) + " not found");
        return;
    }
    InvokeContext ctx{app_, call.window_label, page_origin(call.page_uri)};
    Responder respond = [once](bool ok, nlohmann::json value) { once(ok, reply_text(ok, value)); };
    run([&] { plugin->invoke(ctx, std::string(parts->command), call.args, respond); });
}

}  // namespace orrely::shell
