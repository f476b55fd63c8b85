#pragma once
// A multi-pattern byte matcher (Aho–Corasick). Built once, searched many times without allocating.
//
// Semantics. Every search reports non-overlapping matches from left to right; how overlapping
// candidates are resolved depends on the MatchKind:
//   Standard         the first match the automaton completes: the earliest end, and among the patterns
//                    ending there the longest one (the first given on a tie). Restarts after its end.
//   LeftmostFirst    the leftmost start; among the patterns starting there, the one given first.
//   LeftmostLongest  the leftmost start; among the patterns starting there, the longest one (the first
//                    given on a tie).
// Unanchored: a match may start anywhere. With ascii_case_insensitive only the letters A-Z and a-z
// compare without regard to case; every other byte, each byte of a UTF-8 sequence included, compares
// exactly.
//
// Empty patterns (the keyword table never holds one, but the matcher must not fall over them): an empty
// pattern matches the empty text at every position from 0 to the haystack's length, as in the common
// regex and Aho–Corasick libraries. Under Standard semantics it is always the first match completed,
// so it hides every other pattern. Under the leftmost kinds a non-empty pattern starting at the same
// position wins when it is longer (LeftmostLongest) or given earlier (LeftmostFirst). As in those
// libraries, an empty match is not reported where the previous match ended; the search then moves on
// one byte. An empty haystack can only hold an empty match, at 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace orrely::matcher {

enum class MatchKind { Standard, LeftmostFirst, LeftmostLongest };

struct Match {
    std::uint32_t pattern = 0;  // index of the pattern in the list given to build
    std::size_t start = 0;      // first byte of the match in the haystack
    std::size_t end = 0;        // one past its last byte
    friend bool operator==(const Match&, const Match&) = default;
};

// The pattern set is beyond the matcher's limits; the text says which one.
class BuildError : public Error {
public:
    using Error::Error;
};

struct BuildLimits {
    // State ids are 32-bit, and the largest value is kept to mean "none".
    static constexpr std::size_t kMaxStates = std::numeric_limits<std::uint32_t>::max() - 1;
    // Most states the automaton may have (dead and start state included).
    std::size_t max_states = kMaxStates;
    // Largest transition table resolved into a DFA; beyond it the search follows failure links.
    std::size_t max_dfa_bytes = std::size_t{256} << 20;
};

class AhoCorasick {
public:
    // Over no patterns, standard semantics, case-sensitive: finds nothing anywhere.
    AhoCorasick() = default;

    // Throws BuildError when the automaton would exceed its limits.
    static AhoCorasick build(const std::vector<std::string>& patterns, MatchKind kind,
                             bool ascii_case_insensitive);
    static AhoCorasick build(const std::vector<std::string>& patterns, MatchKind kind,
                             bool ascii_case_insensitive, const BuildLimits& limits);

    // Calls f(const Match&) for each non-overlapping match, left to right, until f returns false.
    template <class F>
    void for_each_match(std::string_view haystack, F&& f) const;
    // The first match, if any.
    std::optional<Match> find(std::string_view haystack) const { return find_at(haystack, 0); }
    // All non-overlapping matches, left to right.
    std::vector<Match> find_all(std::string_view haystack) const;

    std::size_t pattern_count() const { return pattern_len_.size(); }
    MatchKind match_kind() const { return kind_; }
    bool ascii_case_insensitive() const { return ascii_case_insensitive_; }
    // Number of automaton states, the dead and start state included.
    std::size_t state_count() const { return state_count_; }
    // True when the failure links were resolved into a full transition table.
    bool is_dfa() const { return dfa_; }
    // Bytes held by the search tables.
    std::size_t memory_usage() const;

private:
    static constexpr std::uint32_t kNoPattern = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t kDead = 0;

    // The leftmost (or, for Standard, the first completed) match starting at or after pos.
    std::optional<Match> find_at(std::string_view haystack, std::size_t pos) const;

    template <class View>
    std::optional<Match> find_standard(const View& v, std::string_view haystack, std::size_t pos) const;
    template <class View>
    std::optional<Match> find_leftmost(const View& v, std::string_view haystack, std::size_t pos) const;

    Match match_ending_at(std::uint32_t pattern, std::size_t end) const {
        return Match{pattern, end - pattern_len_[pattern], end};
    }

    // Full transition table; state ids are premultiplied by the stride (the number of byte classes).
    // Id 0 is the dead state, the match states come next, so "dead or match" is one comparison.
    struct DfaView {
        const std::uint32_t* table;
        const std::uint8_t* classes;
        const std::uint32_t* match_pattern;  // by state index
        std::uint32_t stride;
        std::uint32_t max_special;
        std::uint32_t next(std::uint32_t s, unsigned char byte) const { return table[s + classes[byte]]; }
        bool is_special(std::uint32_t s) const { return s <= max_special; }
        std::uint32_t pattern_of(std::uint32_t s) const { return match_pattern[s / stride]; }
    };

    // Trie edges in compressed rows plus failure links, for pattern sets whose table would be too big.
    struct NfaView {
        const std::uint32_t* edge_begin;  // by state; edges of s are [edge_begin[s], edge_begin[s + 1])
        const std::uint8_t* edge_class;
        const std::uint32_t* edge_target;
        const std::uint32_t* fail;
        const std::uint32_t* first_match;  // by state; kNoPattern for none
        const std::uint32_t* start_row;    // by byte class: where the start state goes
        const std::uint8_t* classes;
        std::uint32_t start;
        std::uint32_t next(std::uint32_t s, unsigned char byte) const {
            const std::uint8_t c = classes[byte];
            for (;;) {
                if (s == start) return start_row[c];
                if (s == kDead) return kDead;
                for (std::uint32_t e = edge_begin[s]; e < edge_begin[s + 1]; ++e)
                    if (edge_class[e] == c) return edge_target[e];
                s = fail[s];
            }
        }
        bool is_special(std::uint32_t s) const { return s == kDead || first_match[s] != kNoPattern; }
        std::uint32_t pattern_of(std::uint32_t s) const { return first_match[s]; }
    };

    MatchKind kind_ = MatchKind::Standard;
    bool ascii_case_insensitive_ = false;
    bool dfa_ = false;
    std::size_t state_count_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t stride_ = 1;
    std::array<std::uint8_t, 256> classes_{};
    std::vector<std::uint32_t> pattern_len_;  // by pattern id

    // DFA form.
    std::vector<std::uint32_t> table_;
    std::vector<std::uint32_t> match_pattern_;  // by state index, for the match states
    std::uint32_t max_special_ = 0;

    // NFA form.
    std::vector<std::uint32_t> edge_begin_;
    std::vector<std::uint8_t> edge_class_;
    std::vector<std::uint32_t> edge_target_;
    std::vector<std::uint32_t> fail_;
    std::vector<std::uint32_t> first_match_;
    std::vector<std::uint32_t> start_row_;

    friend class AutomatonBuilder;
};

template <class View>
std::optional<Match> AhoCorasick::find_standard(const View& v, std::string_view haystack,
                                                std::size_t pos) const {
    std::uint32_t s = start_;
    if (v.is_special(s)) return match_ending_at(v.pattern_of(s), pos);  // an empty pattern
    const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
    for (std::size_t i = pos; i < haystack.size(); ++i) {
        s = v.next(s, bytes[i]);
        // Standard automata have no dead state, so a special state is a match state.
        if (v.is_special(s)) return match_ending_at(v.pattern_of(s), i + 1);
    }
    return std::nullopt;
}

template <class View>
std::optional<Match> AhoCorasick::find_leftmost(const View& v, std::string_view haystack,
                                                std::size_t pos) const {
    // Keep going after a match while a longer (or higher-priority) one at the same start is still
    // possible; the automaton turns dead once none is.
    std::uint32_t s = start_;
    std::uint32_t last_pattern = kNoPattern;
    std::size_t last_end = 0;
    if (v.is_special(s)) {
        last_pattern = v.pattern_of(s);
        last_end = pos;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
    for (std::size_t i = pos; i < haystack.size(); ++i) {
        s = v.next(s, bytes[i]);
        if (v.is_special(s)) {
            if (s == kDead) break;
            last_pattern = v.pattern_of(s);
            last_end = i + 1;
        }
    }
    if (last_pattern == kNoPattern) return std::nullopt;
    return match_ending_at(last_pattern, last_end);
}

inline std::optional<Match> AhoCorasick::find_at(std::string_view haystack, std::size_t pos) const {
    if (pattern_len_.empty()) return std::nullopt;
    const bool standard = kind_ == MatchKind::Standard;
    if (dfa_) {
        const DfaView v{table_.data(), classes_.data(), match_pattern_.data(), stride_, max_special_};
        return standard ? find_standard(v, haystack, pos) : find_leftmost(v, haystack, pos);
    }
    const NfaView v{edge_begin_.data(),  edge_class_.data(), edge_target_.data(), fail_.data(),
                    first_match_.data(), start_row_.data(),  classes_.data(),     start_};
    return standard ? find_standard(v, haystack, pos) : find_leftmost(v, haystack, pos);
}

template <class F>
void AhoCorasick::for_each_match(std::string_view haystack, F&& f) const {
    std::size_t pos = 0;
    std::optional<std::size_t> previous_end;
    while (pos <= haystack.size()) {
        const std::optional<Match> m = find_at(haystack, pos);
        if (!m) return;
        const bool empty = m->start == m->end;
        if (empty && previous_end == m->end) {
            pos = m->end + 1;
            continue;
        }
        if (!f(*m)) return;
        previous_end = m->end;
        pos = empty ? m->end + 1 : m->end;
    }
}

}  // namespace orrely::matcher
