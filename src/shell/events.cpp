#include "shell/events.hpp"

namespace orrely::shell {

std::string event_dispatch_script(const std::string& event, const nlohmann::json& payload) {
    nlohmann::json detail = {{"event", event}, {"payload", payload}};
    return "window.dispatchEvent(new CustomEvent(\"orrely:event\", {detail: " +
           detail.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "}));";
}

}  // namespace orrely::shell
