#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orrely {

// Position and length of the first invalid UTF-8 sequence, or nothing when the text is valid.
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::size_t bad_length = 0;  // 0: the text ends inside a sequence
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_valid_utf8(std::string_view text) { return !find_utf8_fault(text).has_value(); }

// The text with every invalid sequence replaced by U+FFFD (a maximal invalid prefix counts once).
std::string utf8_lossy(std::string_view text);

}  // namespace orrely
