#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace orrely {

// How deep JSON from outside may nest. Copying, printing and comparing JSON values recurse once per
// level, so a document nested tens of thousands deep would overflow a thread's stack.
inline constexpr int kMaxJsonDepth = 512;

// Parses `text` as one JSON document nested at most `max_depth` arrays or objects deep. Throws
// JsonError with the parser's message, or "JSON nested deeper than <max_depth> levels".
nlohmann::json parse_json_limited(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace orrely
