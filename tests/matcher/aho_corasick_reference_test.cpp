// The automaton against a direct reading of the match rules, on many small random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "matcher/aho_corasick.hpp"

using orrely::matcher::AhoCorasick;
using orrely::matcher::BuildLimits;
using orrely::matcher::Match;
using orrely::matcher::MatchKind;

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_at(const std::string& hay, std::size_t at, const std::string& p, bool ci) {
    if (at + p.size() > hay.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char a = hay[at + i], b = p[i];
        if (ci ? fold(a) != fold(b) : a != b) return false;
    }
    return true;
}

// The next match at or after pos, straight from the definitions of the three kinds.
std::optional<Match> naive_find_at(const std::vector<std::string>& patterns, MatchKind kind, bool ci,
                                   const std::string& hay, std::size_t pos) {
    if (kind == MatchKind::Standard) {
        // Earliest end; among the patterns ending there (and starting at or after pos) the longest.
        for (std::size_t end = pos; end <= hay.size(); ++end) {
            std::optional<Match> best;
            for (std::uint32_t id = 0; id < patterns.size(); ++id) {
                const std::string& p = patterns[id];
                if (p.size() > end - pos || !equal_at(hay, end - p.size(), p, ci)) continue;
                if (!best || p.size() > best->end - best->start) best = Match{id, end - p.size(), end};
            }
            if (best) return best;
        }
        return std::nullopt;
    }
    for (std::size_t start = pos; start <= hay.size(); ++start) {
        std::optional<Match> best;
        for (std::uint32_t id = 0; id < patterns.size(); ++id) {
            const std::string& p = patterns[id];
            if (!equal_at(hay, start, p, ci)) continue;
            if (!best || (kind == MatchKind::LeftmostLongest && p.size() > best->end - best->start))
                best = Match{id, start, start + p.size()};
        }
        if (best) return best;
    }
    return std::nullopt;
}

std::vector<Match> naive_find_all(const std::vector<std::string>& patterns, MatchKind kind, bool ci,
                                  const std::string& hay) {
    std::vector<Match> out;
    std::size_t pos = 0;
    std::optional<std::size_t> previous_end;
    while (pos <= hay.size()) {
        const std::optional<Match> m = naive_find_at(patterns, kind, ci, hay, pos);
        if (!m) break;
        const bool empty = m->start == m->end;
        if (!(empty && previous_end == m->end)) {
            out.push_back(*m);
            previous_end = m->end;
        }
        pos = empty ? m->end + 1 : m->end;
    }
    return out;
}

// A tiny alphabet makes shared prefixes, suffixes and overlaps common; it includes both cases of
// some letters, a byte pair that differs by 0x20 without being letters, and UTF-8 bytes.
std::string random_text(std::mt19937& rng, std::size_t max_len) {
    static const std::string alphabet = "aabbcAB@`\xC3\xA9\x89";
    const std::size_t len = rng() % (max_len + 1);
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

TEST(AhoCorasickReference, RandomInputsAgreeWithTheDefinitions) {
    std::mt19937 rng(20261217);
    BuildLimits no_dfa;
    no_dfa.max_dfa_bytes = 0;
    int compared = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<std::string> patterns(1 + rng() % 8);
        for (std::string& p : patterns) {
            p = random_text(rng, 5);
            // Empty patterns stay rare, or they would hide everything else.
            if (p.empty() && rng() % 4 != 0) p.push_back('a');
        }
        std::vector<std::string> haystacks;
        for (int h = 0; h < 4; ++h) haystacks.push_back(random_text(rng, 24));
        for (MatchKind kind : {MatchKind::Standard, MatchKind::LeftmostFirst, MatchKind::LeftmostLongest}) {
            for (bool ci : {false, true}) {
                for (const BuildLimits& limits : {BuildLimits{}, no_dfa}) {
                    const AhoCorasick ac = AhoCorasick::build(patterns, kind, ci, limits);
                    for (const std::string& hay : haystacks) {
                        const std::vector<Match> expected = naive_find_all(patterns, kind, ci, hay);
                        ASSERT_EQ(ac.find_all(hay), expected)
                            << "round " << round << " kind " << static_cast<int>(kind) << " ci " << ci
                            << (ac.is_dfa() ? " dfa" : " nfa");
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 1500 * 4 * 3 * 2 * 2);
}

}  // namespace
