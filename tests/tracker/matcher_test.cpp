#include <gtest/gtest.h>

#include "tracker/generate_matcher.hpp"
#include "tracker/match_window_keywords.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;

namespace {

using matcher::AhoCorasick;
using matcher::MatchKind;

struct Kw {
    std::string text;
    std::int64_t id;
    std::optional<bool> productive;
    std::vector<std::int64_t> categories;
};

struct Index {
    KeywordIndex index;
    AhoCorasick matcher;
    explicit Index(const std::vector<Kw>& keywords) {
        std::vector<std::string> patterns;
        for (const Kw& k : keywords) {
            std::vector<Category> cats;
            for (auto c : k.categories) cats.push_back(Category{c, "c" + std::to_string(c)});
            index[ascii_lowercase(k.text)] = KeywordEntry{cats, k.id, k.productive};
            patterns.push_back(ascii_lowercase(k.text));
        }
        matcher = AhoCorasick::build(patterns, MatchKind::LeftmostLongest, true);
    }
};

struct RuleCase {
    const char* name;
    std::vector<std::optional<std::string>> haystacks;  // all searched with the same matcher
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    std::optional<bool> productive;
};

}  // namespace

TEST(MatchWindowKeywords, AttributionRule) {
    Index ix({{"notes", 1, false, {10}},
              {"docs", 2, true, {20, 21}},
              {"mail", 3, false, {30}},
              {"plain", 4, std::nullopt, {40}},
              {"git", 5, std::nullopt, {50}},
              {"github", 6, std::nullopt, {60}},
              {"xcode", 7, std::nullopt, {}},
              {"éclair", 8, std::nullopt, {80}}});
    const std::vector<RuleCase> cases = {
        {"nothing matches", {"a window", std::nullopt}, {}, {}, std::nullopt},
        {"unproductive then productive: productive wins", {"notes and docs"}, {2}, {20, 21}, true},
        {"neutral first kept, later unproductive marks", {"plain then mail"}, {4}, {40}, false},
        {"unproductive first kept", {"mail notes"}, {3}, {30}, false},
        {"productive ends the rule before later haystacks", {"docs", "mail"}, {2}, {20, 21}, true},
        {"first haystack's keyword kept over a later one", {"plain", "notes"}, {4}, {40}, false},
        {"absent haystack skipped", {std::nullopt, "plain"}, {4}, {40}, std::nullopt},
        {"leftmost-longest: github, not git", {"my github page"}, {6}, {60}, std::nullopt},
        {"ASCII case folded", {"XCODE project"}, {7}, {}, std::nullopt},
        {"non-ASCII letters compare exactly", {"ÉCLAIR"}, {}, {}, std::nullopt},
        {"non-ASCII exact", {"un éclair"}, {8}, {80}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<Haystack> hs;
        for (const auto& h : c.haystacks) hs.push_back(Haystack{&h, &ix.matcher});
        const Attribution a = match_window_keywords(hs, ix.index);
        EXPECT_EQ(a.keywords, c.keywords) << c.name;
        EXPECT_EQ(a.categories, c.categories) << c.name;
        EXPECT_EQ(a.productive, c.productive) << c.name;
    }
}

TEST(MatchWindowKeywords, IndexMissEndsOnlyThatHaystack) {
    Index ix({{"plain", 4, std::nullopt, {40}}, {"docs", 2, true, {20}}});
    // A pattern the index no longer knows (the matcher is built over more than the index holds).
    ix.matcher = AhoCorasick::build({"ghost", "plain", "docs"}, MatchKind::LeftmostLongest, true);
    const std::optional<std::string> first = "ghost docs", second = "plain";
    const Attribution a = match_window_keywords({{&first, &ix.matcher}, {&second, &ix.matcher}}, ix.index);
    EXPECT_EQ(a.keywords, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(a.productive, std::nullopt);
}

TEST(GenerateMatcher, BuildsIndexAndMatchersFromEnabledKeywords) {
    TestApp t;
    const auto work = t.add_category("Work");
    const auto fun = t.add_category("Fun");
    const auto gh1 = t.add_keyword({"GitHub", std::nullopt, {fun}});
    const auto gh2 = t.add_keyword({"github", true, {work, fun}});  // read later: wins the index entry
    t.add_keyword({"secret", true, {work}, true, true, true, /*disabled=*/true});
    const auto urlonly = t.add_keyword({"wiki", false, {}, /*title=*/false, /*url=*/true, /*exe=*/false});
    const auto none = t.add_keyword({"never", true, {}, false, false, false});
    (void)gh1;
    generate_matcher(t.app);

    AppState& s = t.app.app_state();
    MatcherReadLocks locks(s);
    const KeywordIndex& index = *locks.index;
    EXPECT_EQ(index.size(), 3u);
    ASSERT_TRUE(index.count("github"));
    EXPECT_EQ(index.at("github").keyword_id, gh2);
    EXPECT_EQ(index.at("github").is_productive, true);
    EXPECT_EQ(index.at("github").categories.size(), 2u);
    EXPECT_FALSE(index.count("secret"));
    EXPECT_EQ(index.at("never").keyword_id, none);

    EXPECT_EQ(locks.url->pattern_count(), 3u);         // GitHub, github, wiki
    EXPECT_EQ(locks.title->pattern_count(), 2u);       // GitHub, github
    EXPECT_EQ(locks.executable->pattern_count(), 2u);  // GitHub, github
    EXPECT_EQ(locks.url->find_all("https://WIKI.example").size(), 1u);
    EXPECT_TRUE(locks.title->find_all("wiki never").empty());
    (void)urlonly;
}

TEST(GenerateMatcher, NoKeywordsMeansNothingMatches) {
    TestApp t;
    generate_matcher(t.app);
    MatcherReadLocks locks(t.app.app_state());
    EXPECT_TRUE(locks.index->empty());
    const std::optional<std::string> title = "anything";
    const Attribution a = match_window_keywords({{&title, &*locks.title}}, *locks.index);
    EXPECT_TRUE(a.keywords.empty());
    EXPECT_EQ(a.productive, std::nullopt);
}

TEST(GenerateMatcher, DatabaseErrorKeepsOldMatchersAndReleasesLocks) {
    TestApp t;
    t.add_keyword({"first", std::nullopt, {}});
    generate_matcher(t.app);
    // A keyword whose text is not text: reading it fails.
    t.db().execute("INSERT INTO keywords (keyword) VALUES (X'00FF');");
    EXPECT_THROW(generate_matcher(t.app), storage::DatabaseError);

    AppState& s = t.app.app_state();
    EXPECT_FALSE(s.db.is_poisoned());
    MatcherReadLocks locks(s);  // every lock was released
    EXPECT_EQ(locks.title->pattern_count(), 1u);
    EXPECT_EQ(locks.index->count("first"), 1u);  // read before the failing row
}

TEST(GenerateMatcher, SeededDatabaseBuilds) {
    TestApp t(/*keep_seed_keywords=*/true);
    generate_matcher(t.app);
    MatcherReadLocks locks(t.app.app_state());
    EXPECT_EQ(static_cast<std::int64_t>(locks.index->size()),
              t.count("SELECT COUNT(DISTINCT lower(keyword)) FROM keywords WHERE is_disabled = 0"));
}

TEST(GenerateMatcher, StoredBlankKeywordsMatchNothing) {
    TestApp t;
    const std::int64_t work = t.add_category("Work");
    // Rows stored before blank texts were refused: each would match nearly every window.
    for (const char* blank : {"", " ", "\t \n"}) t.add_keyword({blank, true, {work}});
    const std::int64_t code = t.add_keyword({"code", std::nullopt, {work}});
    generate_matcher(t.app);

    MatcherReadLocks locks(t.app.app_state());
    EXPECT_EQ(locks.index->size(), 1u);
    EXPECT_EQ(locks.title->pattern_count(), 1u);
    EXPECT_EQ(locks.url->pattern_count(), 1u);
    EXPECT_EQ(locks.executable->pattern_count(), 1u);
    const std::optional<std::string> plain = "a plain title", coded = "code review";
    EXPECT_TRUE(match_window_keywords({{&plain, &*locks.title}}, *locks.index).keywords.empty());
    EXPECT_EQ(match_window_keywords({{&coded, &*locks.title}}, *locks.index).keywords,
              std::vector<std::int64_t>{code});
}
