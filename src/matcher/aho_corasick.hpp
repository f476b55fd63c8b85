#pragma once
// PLACEHOLDER: the full automaton is being written; this header fixes the name and the empty form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace orrely::matcher {

enum class MatchKind { Standard, LeftmostFirst, LeftmostLongest };

struct Match {
    std::uint32_t pattern = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};

class BuildError : public Error {
public:
    using Error::Error;
};

class AhoCorasick {
public:
    // Over no patterns, standard semantics, case-sensitive: finds nothing anywhere.
    AhoCorasick() = default;
    static AhoCorasick build(const std::vector<std::string>& patterns, MatchKind kind, bool ascii_case_insensitive);
    // All non-overlapping matches, left to right.
    std::vector<Match> find_all(std::string_view haystack) const;
    std::size_t pattern_count() const { return patterns_.size(); }

private:
    std::vector<std::string> patterns_;
};

}  // namespace orrely::matcher
