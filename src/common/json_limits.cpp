#include "common/json_limits.hpp"

#include <string>

#include "common/errors.hpp"

namespace orrely {
namespace {

class TooDeep : public std::exception {};

}  // namespace

nlohmann::json parse_json_limited(std::string_view text, int max_depth) {
    // The callback sees each array or object as it opens, before anything deeper is built; the
    // parser itself keeps its nesting on the heap.
    auto guard = [max_depth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw TooDeep();
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), guard);
    } catch (const TooDeep&) {
        throw JsonError("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    } catch (const nlohmann::json::exception& e) {
        throw JsonError(e.what());
    }
}

}  // namespace orrely
