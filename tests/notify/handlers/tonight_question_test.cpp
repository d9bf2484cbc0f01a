/*
 * Tests the question shown for a day: fetchTonightQuestion on a table of answers, then one
 * delivery that checks the body and the day asked for. An answer counts only with a good status
 * and a non-empty text.
 */
#include "notify/handlers/tonight_question.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class TonightQuestionTest : public testing::HandlerTest {};

TEST_F(TonightQuestionTest, ShowsTheQuestionAsItCame) {
    // The spaces around the first question are kept on purpose: this text is not trimmed.
    const testing::AnsweredCase<std::optional<std::string>> cases[] = {
        {"question", 200, R"({"question":"  What went well?  "})", "  What went well?  "},
        {"empty", 200, R"({"question":""})", std::nullopt},
        {"not a text", 200, R"({"question":["q"]})", std::nullopt},
        {"500 with a valid body", 500, R"({"question":"q"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("/api/velk/v1/brain/tonight", c.status, c.body);
        EXPECT_EQ(fetchTonightQuestion(harness.client(), "2024-05-01"), c.expected);
    }
}

TEST_F(TonightQuestionTest, AsksForTheTopLevelDayWhenThePayloadHasNone) {
    answer("/api/velk/v1/brain/tonight", 200, R"({"question":"Ready for tomorrow?"})");
    // The velk dictionary is empty, so the day has to come from the top-level "velk.day" and reach
    // the query.
    NotificationContent out =
        harness.deliverOnce(makeContent(R"({"velk":{},"velk.day":"2024-05-01"})", "Tonight", "b", "VELK_TONIGHT"));
    EXPECT_EQ(out.body, "Ready for tomorrow?");
    EXPECT_EQ(service.requests().back().target, "/api/velk/v1/brain/tonight?day=2024-05-01");
}

}  // namespace
}  // namespace velk::notify
