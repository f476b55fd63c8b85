#pragma once
#include <nlohmann/json.hpp>

namespace orrely::commands {

// Answers keep their keys in the order they were written: the page relies on the row shapes as
// they are documented, key order included.
using Json = nlohmann::ordered_json;

}  // namespace orrely::commands
