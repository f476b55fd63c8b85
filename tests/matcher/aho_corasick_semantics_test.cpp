#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matcher/aho_corasick.hpp"

using orrely::matcher::AhoCorasick;
using orrely::matcher::BuildError;
using orrely::matcher::BuildLimits;
using orrely::matcher::Match;
using orrely::matcher::MatchKind;

namespace orrely::matcher {
void PrintTo(const Match& m, std::ostream* os) {
    *os << "{" << m.pattern << ", " << m.start << ".." << m.end << "}";
}
}  // namespace orrely::matcher

namespace {

constexpr MatchKind kStd = MatchKind::Standard;
constexpr MatchKind kFirst = MatchKind::LeftmostFirst;
constexpr MatchKind kLong = MatchKind::LeftmostLongest;

struct Case {
    const char* name;
    std::vector<std::string> patterns;
    MatchKind kind;
    bool ci;
    std::string haystack;
    std::vector<Match> expected;
};

// Every case runs against the full table and against the failure-link form.
void check(const Case& c) {
    BuildLimits no_dfa;
    no_dfa.max_dfa_bytes = 0;
    for (const BuildLimits& limits : {BuildLimits{}, no_dfa}) {
        const AhoCorasick ac = AhoCorasick::build(c.patterns, c.kind, c.ci, limits);
        EXPECT_EQ(ac.is_dfa(), limits.max_dfa_bytes != 0) << c.name;
        EXPECT_EQ(ac.find_all(c.haystack), c.expected) << c.name << (ac.is_dfa() ? " (dfa)" : " (nfa)");
        const std::optional<Match> first =
            c.expected.empty() ? std::nullopt : std::optional<Match>(c.expected.front());
        EXPECT_EQ(ac.find(c.haystack), first) << c.name;
    }
}

TEST(AhoCorasick, MatchKinds) {
    // clang-format off
    const Case cases[] = {
        {"longest wins at the leftmost start", {"git", "github"}, kLong, true, "github.com", {{1, 0, 6}}},
        {"standard reports the first completed", {"git", "github"}, kStd, true, "github.com", {{0, 0, 3}}},
        {"first: earlier pattern wins", {"git", "github"}, kFirst, false, "github.com", {{0, 0, 3}}},
        {"first: earlier longer one", {"github", "git"}, kFirst, false, "github.com", {{0, 0, 6}}},
        {"first: longer one fails", {"github", "git"}, kFirst, false, "gitlab", {{1, 0, 3}}},
        {"standard: inner matches", {"abcd", "b", "c"}, kStd, false, "abcd", {{1, 1, 2}, {2, 2, 3}}},
        {"longest: outer match", {"abcd", "b", "c"}, kLong, false, "abcd", {{0, 0, 4}}},
        {"falls back to a later start", {"abcd", "b", "bc"}, kLong, false, "abce", {{2, 1, 3}}},
        {"falls back and extends", {"abcd", "b", "bx"}, kLong, false, "abx", {{2, 1, 3}}},
        {"standard: longest ending there", {"bc", "abc"}, kStd, false, "xabcx", {{1, 1, 4}}},
        {"app names", {"visual studio", "visual studio code"}, kLong, true, "a.cpp - Visual Studio Code",
         {{1, 8, 26}}},
        {"no match", {"xcode"}, kLong, true, "Terminal", {}},
        {"duplicates resolve to the first", {"ab", "ab"}, kLong, false, "xab", {{0, 1, 3}}},
        {"duplicates under standard", {"ab", "ab"}, kStd, false, "xab", {{0, 1, 3}}},
    };
    // clang-format on
    for (const Case& c : cases) check(c);
}

TEST(AhoCorasick, OnlyAsciiLettersFoldCase) {
    // clang-format off
    const Case cases[] = {
        {"mixed case haystack", {"github"}, kLong, true, "GitHub - Pull requests", {{0, 0, 6}}},
        {"upper-case pattern", {"XCODE"}, kLong, true, "xcode project", {{0, 0, 5}}},
        {"case-sensitive", {"github"}, kLong, false, "GitHub", {}},
        {"accented capital not folded", {"\xC3\xA9t\xC3\xA9"}, kLong, true, "\xC3\x89T\xC3\x89", {}},
        {"accented exact", {"\xC3\xA9t\xC3\xA9"}, kLong, true, "\xC3\xA9T\xC3\xA9", {{0, 0, 5}}},
        // Bytes that differ from each other by 0x20 but are not letters.
        {"@ vs backquote", {"@"}, kLong, true, "`", {}},
        {"[ vs {", {"a[b"}, kStd, true, "A{B", {}},
        {"high bytes", {"\xC0"}, kLong, true, "\xE0", {}},
    };
    // clang-format on
    for (const Case& c : cases) check(c);
}

TEST(AhoCorasick, NonOverlappingScanning) {
    // clang-format off
    const Case cases[] = {
        {"repeated pattern", {"aa"}, kLong, false, "aaaaa", {{0, 0, 2}, {0, 2, 4}}},
        {"repeated pattern standard", {"aa"}, kStd, false, "aaaaa", {{0, 0, 2}, {0, 2, 4}}},
        {"overlapping pair", {"ab", "ba"}, kLong, false, "ababa", {{0, 0, 2}, {0, 2, 4}}},
        {"shared affixes, longest", {"he", "she", "his", "hers"}, kLong, false, "hershe",
         {{3, 0, 4}, {0, 4, 6}}},
        {"shared affixes, standard", {"he", "she", "his", "hers"}, kStd, false, "hershe",
         {{0, 0, 2}, {1, 3, 6}}},
        {"shared affixes, first", {"he", "she", "his", "hers"}, kFirst, false, "hershe",
         {{0, 0, 2}, {1, 3, 6}}},
        {"ushers", {"he", "she", "his", "hers"}, kLong, false, "ushers", {{1, 1, 4}}},
        {"adjacent", {"git", "hub"}, kLong, false, "githubgit", {{0, 0, 3}, {1, 3, 6}, {0, 6, 9}}},
    };
    // clang-format on
    for (const Case& c : cases) check(c);
}

TEST(AhoCorasick, EmptyPatternsAndHaystacks) {
    // clang-format off
    const Case cases[] = {
        {"empty pattern at every position", {""}, kStd, false, "ab", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
        {"standard: empty hides others", {"", "a"}, kStd, false, "ab", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
        {"leftmost-longest: longer wins, no empty match where one ended", {"", "a"}, kLong, false, "ab",
         {{1, 0, 1}, {0, 2, 2}}},
        {"leftmost-first: earlier empty pattern wins", {"", "a"}, kFirst, false, "ab",
         {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
        {"leftmost-first: earlier non-empty wins", {"a", ""}, kFirst, false, "ab", {{0, 0, 1}, {1, 2, 2}}},
        {"empty pattern after a failed longer one", {"", "abc"}, kLong, false, "abd",
         {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}}},
        {"empty haystack, empty pattern", {""}, kLong, false, "", {{0, 0, 0}}},
        {"empty haystack", {"a"}, kLong, false, "", {}},
        {"no patterns", {}, kLong, true, "anything", {}},
        {"no patterns, empty haystack", {}, kStd, false, "", {}},
    };
    // clang-format on
    for (const Case& c : cases) check(c);
}

TEST(AhoCorasick, DefaultFindsNothing) {
    const AhoCorasick ac;
    EXPECT_EQ(ac.pattern_count(), 0u);
    EXPECT_EQ(ac.match_kind(), kStd);
    EXPECT_FALSE(ac.ascii_case_insensitive());
    for (const char* hay : {"", "a", "github.com"}) {
        EXPECT_TRUE(ac.find_all(hay).empty());
        EXPECT_FALSE(ac.find(hay));
    }
}

TEST(AhoCorasick, ForEachMatchStopsWhenAsked) {
    const AhoCorasick ac = AhoCorasick::build({"a"}, kLong, false);
    std::vector<Match> seen;
    ac.for_each_match("aaaa", [&](const Match& m) {
        seen.push_back(m);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<Match>{{0, 0, 1}, {0, 1, 2}}));
}

TEST(AhoCorasick, StateLimit) {
    // Dead and start state plus one per distinct prefix: "abc" and "abd" need 2 + 4.
    const std::vector<std::string> patterns{"abc", "abd"};
    BuildLimits limits;
    limits.max_states = 6;
    const AhoCorasick ac = AhoCorasick::build(patterns, kLong, true, limits);
    EXPECT_EQ(ac.state_count(), 6u);
    EXPECT_EQ(ac.find_all("xABD"), (std::vector<Match>{{1, 1, 4}}));

    limits.max_states = 5;
    try {
        (void)AhoCorasick::build(patterns, kLong, true, limits);
        FAIL() << "expected a BuildError";
    } catch (const BuildError& e) {
        EXPECT_STREQ(e.what(), "cannot build the matcher: the patterns need more than 5 automaton states");
    }
    // A BuildError is one of the system's errors.
    EXPECT_THROW((void)AhoCorasick::build(patterns, kStd, false, limits), orrely::Error);
}

TEST(AhoCorasick, LargeSetStillResolvesToATable) {
    std::vector<std::string> patterns;
    for (int i = 0; i < 10000; ++i) patterns.push_back("kw" + std::to_string(i * 7919) + ".example");
    const AhoCorasick ac = AhoCorasick::build(patterns, kLong, true);
    EXPECT_TRUE(ac.is_dfa());
    EXPECT_EQ(ac.pattern_count(), 10000u);
    const std::string hay = "https://KW" + std::to_string(42 * 7919) + ".example/page";
    EXPECT_EQ(ac.find_all(hay), (std::vector<Match>{{42, 8, 8 + patterns[42].size()}}));
}

}  // namespace
