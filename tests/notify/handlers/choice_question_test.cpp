/*
 * Drives the choice question lookup in two ways: fetchChoiceQuestion is called directly on a table
 * of canned answers, and whole contents go through deliverOnce to show what reaches title and
 * body. The fixture answers a path with what was registered last, so answer() has to come before
 * the call it serves. A lookup that finds no question leaves the body as sent.
 */
#include "notify/handlers/choice_question.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class ChoiceQuestionTest : public testing::HandlerTest {};

TEST_F(ChoiceQuestionTest, FindsTheFirstMatchingChoiceWithA200) {
    // The first element with the wanted choice_id settles the result: in "match without question"
    // the second "c" is not tried. One non-object element voids the list, even after a match.
    const testing::AnsweredCase<std::optional<std::string>> cases[] = {
        {"first of two", 200, R"({"choices":[{"choice_id":"c","question":"first"},{"choice_id":"c","question":"second"}]})",
         "first"},
        {"match without question", 200,
         R"({"choices":[{"choice_id":1},{"choice_id":"c"},{"choice_id":"c","question":"x"}]})", std::nullopt},
        {"trimmed", 200, R"({"choices":[{"choice_id":"C"},{"choice_id":"c","question":" \n Lunch?\nOr not \t"}]})",
         "Lunch?\nOr not"},
        {"blank question", 200, R"({"choices":[{"choice_id":"c","question":" \n "}]})", std::nullopt},
        {"empty list", 200, R"({"choices":[]})", std::nullopt},
        {"non-object element", 200, R"({"choices":[{"choice_id":"c","question":"q"},1]})", std::nullopt},
        {"404 with a valid body", 404, R"({"choices":[{"choice_id":"c","question":"q"}]})", std::nullopt},
        {"choices not an array", 200, R"({"choices":{"choice_id":"c"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("/api/velk/v1/choices", c.status, c.body);
        EXPECT_EQ(fetchChoiceQuestion(harness.client(), "c", "velk"), c.expected);
    }
}

TEST_F(ChoiceQuestionTest, TitlesWithTheBotNameAndAsksForTheBot) {
    answer("/api/velk/v1/choices", 200, R"({"choices":[{"choice_id":"c","question":"Tea or coffee?"}]})");
    NotificationContent out =
        harness.deliverOnce(makeContent(R"({"velk":{"kind":"choice","choice_id":"c","bot":""}})", "t", "b"));
    EXPECT_EQ(out.title, "Velk");
    EXPECT_EQ(out.body, "Tea or coffee?");
    // The payload's empty bot is asked for as velk.
    EXPECT_EQ(service.requests().back().target, "/api/velk/v1/choices?bot=velk");

    // A bot_name that is present but empty gives an empty title, while the missing one above gave
    // "Velk".
    answer("/api/velk/v1/choices", 500, R"({"choices":[{"choice_id":"c","question":"Tea or coffee?"}]})");
    out = harness.deliverOnce(
        makeContent(R"({"velk":{"kind":"choice","choice_id":"c","bot":"mia & co","bot_name":""}})", "t", "b"));
    EXPECT_EQ(out.title, "");
    EXPECT_EQ(out.body, "b");
}

}  // namespace
}  // namespace velk::notify
