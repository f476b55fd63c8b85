#include "exchange/formats.hpp"

#include <gtest/gtest.h>

using namespace orrely;
using namespace orrely::exchange;

namespace {
const char* kStats =
    R"("productive_votes":5,"unproductive_votes":1,"neutral_votes":0,"check_in_title":true,)"
    R"("check_in_url":false,"check_in_executable_name":true,"categories":["Code","Design"])";

std::string doc(const std::string& stats) { return "{\"figma\":{" + stats + "}}"; }
}  // namespace

TEST(KeywordList, ReadsAValidDocument) {
    KeywordList list = parse_keyword_list(doc(kStats));
    ASSERT_EQ(list.size(), 1u);
    KeywordStats s = list.at("figma");
    EXPECT_EQ(s.productive_votes, 5);
    EXPECT_EQ(s.unproductive_votes, 1);
    EXPECT_TRUE(s.check_in_title);
    EXPECT_FALSE(s.check_in_url);
    EXPECT_EQ(s.categories, (std::vector<std::string>{"Code", "Design"}));
    EXPECT_TRUE(parse_keyword_list(" {} ").empty());
}

TEST(KeywordList, AcceptsWhatTheFormatAllows) {
    struct Case {
        const char* name;
        std::string document;
    } cases[] = {
        {"negative votes", doc(R"("productive_votes":-4,"unproductive_votes":0,"neutral_votes":0,"check_in_title":true,"check_in_url":true,"check_in_executable_name":true,"categories":[])")},
        {"unknown keys, nested", doc(std::string(kStats) + R"(,"comment":{"a":[1,{"b":null}]},"x":2.5)")},
        {"unknown key twice", doc(std::string(kStats) + R"(,"c":1,"c":2)")},
        {"unknown key beyond i64", doc(std::string(kStats) + R"(,"id":18446744073709551615)")},
        {"largest i64", doc(R"("productive_votes":9223372036854775807,"unproductive_votes":0,"neutral_votes":0,"check_in_title":true,"check_in_url":true,"check_in_executable_name":true,"categories":[])")},
    };
    for (const auto& c : cases) EXPECT_NO_THROW(parse_keyword_list(c.document)) << c.name;
    EXPECT_EQ(parse_keyword_list(cases[0].document).at("figma").productive_votes, -4);
}

TEST(KeywordList, LaterDuplicateKeywordWins) {
    std::string d = R"({"a":{)" + std::string(kStats) + R"(},"a":{)" +
                    R"("productive_votes":7,"unproductive_votes":0,"neutral_votes":0,"check_in_title":false,"check_in_url":false,"check_in_executable_name":false,"categories":[]}})";
    EXPECT_EQ(parse_keyword_list(d).at("a").productive_votes, 7);
}

TEST(KeywordList, RejectsInvalidDocumentsWhole) {
    std::string full = kStats;
    auto without = [&](const std::string& key) {
        std::string s = full;
        auto at = s.find("\"" + key + "\"");
        auto end = s.find(",", at);
        if (end == std::string::npos) return s.substr(0, at - 1);
        return s.erase(at, end - at + 1);
    };
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = full;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string document;
    } cases[] = {
        {"missing neutral_votes", doc(without("neutral_votes"))},
        {"missing categories", doc(without("categories"))},
        {"null flag", doc(replace("\"check_in_url\":false", "\"check_in_url\":null"))},
        {"fraction", doc(replace("\"productive_votes\":5", "\"productive_votes\":2.0"))},
        {"exponent", doc(replace("\"productive_votes\":5", "\"productive_votes\":1e2"))},
        {"above i64", doc(replace("\"productive_votes\":5", "\"productive_votes\":9223372036854775808"))},
        {"string vote", doc(replace("\"productive_votes\":5", "\"productive_votes\":\"5\""))},
        {"bool as number", doc(replace("\"check_in_title\":true", "\"check_in_title\":1"))},
        {"duplicate known key", doc(std::string(kStats) + ",\"neutral_votes\":3")},
        {"category not a string", doc(replace("\"Design\"", "3"))},
        {"stats not an object", R"({"figma":3})"},
        {"top level array", "[]"},
        {"trailing text", doc(kStats) + " x"},
        {"html", "<html><body>Not Found</body></html>"},
        {"empty", ""},
        {"NUL then a page", std::string("{}\0<html>", 9)},
        {"NUL after a list", doc(kStats) + std::string(1, '\0')},
        {"NUL between tokens", std::string("{ \0}", 4)},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"byte-order mark before a list", "\xEF\xBB\xBF" + doc(kStats)},
    };
    for (const auto& c : cases) EXPECT_THROW(parse_keyword_list(c.document), JsonError) << c.name;
}

TEST(Encoding, SubmissionBodyIsCompactSortedAndUnescaped) {
    std::vector<KeywordRow> rows = {
        {"Notion", {}, std::nullopt, true, false, true},
        {"Café \"x\"\\", {"Code", "Éditeurs"}, false, false, true, false},
    };
    EXPECT_EQ(encode_submission(rows),
              R"([{"categories":[],"check_in_executable_name":true,"check_in_title":true,"check_in_url":false,)"
              R"("is_productive":null,"name":"Notion"},)"
              R"({"categories":["Code","Éditeurs"],"check_in_executable_name":false,"check_in_title":false,)"
              R"("check_in_url":true,"is_productive":false,"name":"Café \"x\"\\"}])");
    EXPECT_EQ(encode_submission({}), "[]");
}

TEST(Encoding, UsageBodyEscapesOnlyWhatJsonRequires) {
    std::vector<UsageRow> rows = {
        {1, "Say \"hi\"\n", std::string("Chat")},
        {2, "Документ — 東京", std::string("Docs")},
        {3, "no category", std::nullopt},
    };
    EXPECT_EQ(encode_usage(rows), "[{\"category\":\"Chat\",\"text\":\"Say \\\"hi\\\"\\n\"},"
                                  "{\"category\":\"Docs\",\"text\":\"Документ — 東京\"},"
                                  "{\"category\":\"\",\"text\":\"no category\"}]");
}

TEST(Encoding, JoinsBaseAndPath) {
    EXPECT_EQ(join_url("https://api.example/", "keywords.json"), "https://api.example/keywords.json");
    EXPECT_EQ(join_url("https://api.example", "/data/collect"), "https://api.example/data/collect");
}
