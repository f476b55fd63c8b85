#include "command_fixture.hpp"

namespace orrely::test {
namespace {

// One span of the arranged day: its length and how it is classified.
struct Span {
    int seconds;
    std::optional<bool> productive;  // keyword class; nullopt: no keyword
    bool focused = false;
};

class TimelineTest : public CommandTest {
  protected:
    void SetUp() override {
        clear_vocabulary();
        productive_ = add_keyword("p", true);
        unproductive_ = add_keyword("u", false);
        neutral_ = add_keyword("n");
    }
    // Lays the spans end to end from 08:00 UTC on 14 December.
    void arrange(const std::vector<Span>& spans) {
        Instant t = utc("2026-12-14T08:00:00Z");
        for (const Span& s : spans) {
            Instant end = t + std::chrono::seconds(s.seconds);
            std::int64_t id = add_trigger(t, end);
            if (s.productive) link_trigger(id, *s.productive ? productive_ : unproductive_);
            if (s.focused) mark_focused(id);
            t = end;
        }
    }
    Json timeline() {
        return ok("select_timeline_triggers",
                  {{"from", "2026-12-14T00:00:00.000Z"}, {"to", "2026-12-14T23:59:59.000Z"}});
    }
    // [seconds, isProductive, isFocused] of every block.
    static Json shape(const Json& answer) {
        Json out = Json::array();
        for (const auto& b : answer[2])
            out.push_back(Json::array({b["seconds"], b["isProductive"], b["isFocused"]}));
        return out;
    }
    std::int64_t productive_ = 0, unproductive_ = 0, neutral_ = 0;
};

TEST_F(TimelineTest, EmptyDay) {
    EXPECT_EQ(timeline().dump(), "[0,0,[]]");
}

TEST_F(TimelineTest, SingleSpanKeepsItsDates) {
    arrange({{120, true}});
    EXPECT_EQ(timeline().dump(),
              R"([120,120,[{"dateFrom":"2026-12-14T08:00:00Z","dateTo":"2026-12-14T08:02:00Z","seconds":120,)"
              R"("isProductive":true,"isFocused":false}]])");
}

TEST_F(TimelineTest, ShortBlocksAreDroppedAndTheirNeighboursJoined) {
    arrange({{100, true}, {10, std::nullopt}, {100, true}});
    Json t = timeline();
    EXPECT_EQ(t[0], 210);
    EXPECT_EQ(t[1], 100);
    ASSERT_EQ(t[2].size(), 1u);
    EXPECT_EQ(t[2][0]["seconds"], 200);
    EXPECT_EQ(t[2][0]["dateFrom"], "2026-12-14T08:00:00Z");
    EXPECT_EQ(t[2][0]["dateTo"], "2026-12-14T08:03:30Z");
}

struct ShapeCase {
    std::string name;
    std::vector<Span> spans;
    std::string blocks;
};

TEST_F(TimelineTest, BlockRules) {
    const std::vector<ShapeCase> cases = {
        {"a fifth of the longest stays", {{100, true}, {20, false}}, "[[100,true,false],[20,false,false]]"},
        {"under a fifth is dropped", {{100, true}, {19, false}}, "[[100,true,false]]"},
        {"focused then neutral: one block, not focused",
         {{50, std::nullopt, true}, {50, std::nullopt}},
         "[[100,null,false]]"},
        {"neutral then focused: one block, focused",
         {{50, std::nullopt}, {50, std::nullopt, true}},
         "[[100,null,true]]"},
        {"productive then focused: two blocks",
         {{50, true}, {50, true, true}},
         "[[50,true,false],[50,null,true]]"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM triggers");
        arrange(c.spans);
        EXPECT_EQ(shape(timeline()).dump(), c.blocks) << c.name;
    }
}

TEST_F(TimelineTest, EveryKeywordLinkIsARowAndFractionsAreTruncated) {
    std::int64_t id = add_trigger_text("2026-12-14 08:00:00+00:00", "2026-12-14 08:00:10.700+00:00");
    link_trigger(id, productive_);
    link_trigger(id, neutral_);
    Json t = timeline();
    EXPECT_EQ(t[0], 20);  // two rows of 10 s
    EXPECT_EQ(shape(t).dump(), "[[10,true,false],[10,null,false]]");
}

TEST_F(TimelineTest, OnlySpansWhollyInsideTheRangeAreRead) {
    add_trigger_text("2026-12-13 23:59:00+00:00", "2026-12-14 00:01:00+00:00");
    add_trigger_text("2026-12-14 23:59:00+00:00", "2026-12-15 00:00:30+00:00");
    std::int64_t inside = add_trigger_text("2026-12-14 00:00:00+00:00", "2026-12-14 00:00:30+00:00");
    (void)inside;
    Json t =
        ok("select_timeline_triggers", {{"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:59:59Z"}});
    EXPECT_EQ(t[0], 30);
    // An offset in the argument moves the range: 02:00+02:00 is midnight UTC.
    Json shifted = ok("select_timeline_triggers",
                      {{"from", "2026-12-14T02:00:00+02:00"}, {"to", "2026-12-14T23:59:59Z"}});
    EXPECT_EQ(shifted[0], 30);
}

TEST_F(TimelineTest, AnUnreadableStoredDateFailsTheCall) {
    add_trigger_text("2026-12-14 08:00:00+00:00", "2026-12-14 08:00:10+00:00");
    exec("UPDATE triggers SET date_to = '2026-12-14 08:00:10 junk'");
    // The text still sorts inside the range, so the row is read and cannot be converted.
    EXPECT_EQ(
        err("select_timeline_triggers", {{"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:59:59Z"}}),
        "Conversion error from type Text at index: 1, input contains invalid characters");
}

TEST_F(TimelineTest, AStoredDatePastTheSupportedYearsFailsTheCallCleanly) {
    std::int64_t far = add_trigger_text("2026-12-14 09:00:00+00:00", "2026-12-14 09:00:10+00:00");
    // Sorts inside the range as text; read back, it is refused instead of wrapping into 1816.
    exec("UPDATE triggers SET date_from = '9999-12-31 23:59:59+00:00' WHERE id = " + std::to_string(far));
    EXPECT_EQ(
        err("select_timeline_triggers", {{"from", "2026-12-14T00:00:00Z"}, {"to", "2261-12-31T00:00:00Z"}}),
        "Conversion error from type Text at index: 0, date is outside the supported range (years 1678 to 2261)");
}

}  // namespace
}  // namespace orrely::test
