#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrely {

// A category as stored in `categories`.
struct Category {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const Category&, const Category&) = default;
};

// What the index knows of one enabled keyword.
struct KeywordEntry {
    std::vector<Category> categories;  // in the order the database returned the keyword's links
    std::int64_t keyword_id = 0;
    std::optional<bool> is_productive;  // true, false or none
};

// A fixed multiplicative hash without a random seed: the same keys hash alike in every run.
struct FixedHash {
    std::size_t operator()(std::string_view s) const noexcept {
        constexpr std::uint64_t kSeed = 0x51'7c'c1'b7'27'22'0a'95ULL;
        std::uint64_t h = 0;
        for (unsigned char c : s) h = (((h << 5) | (h >> 59)) ^ c) * kSeed;
        return static_cast<std::size_t>(h);
    }
};

// Keyword text lowercased in ASCII -> its entry.
using KeywordIndex = std::unordered_map<std::string, KeywordEntry, FixedHash>;

// Lowercases ASCII letters only; every other byte stays as it is.
inline std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace orrely
