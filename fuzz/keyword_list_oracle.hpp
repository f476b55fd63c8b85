#pragma once
// A second reader of the crowd keyword list, written from the format's rules alone and sharing no
// code with the JSON library: a byte-level recursive-descent parser. It says whether a document is
// valid and, if so, what it holds.
#include <optional>
#include <string_view>

#include "exchange/formats.hpp"

namespace orrely::fuzz {

std::optional<exchange::KeywordList> oracle_keyword_list(std::string_view document);

}  // namespace orrely::fuzz
