/*
 * Tests how the sender's name and a short summary are drawn from an original, whose answer may
 * carry them under several members. The table feeds fetchOriginal one answer after another; the
 * delivery test shows the name put in place of %@ in the title and the summary used as the body.
 */
#include "notify/handlers/original.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class OriginalTest : public testing::HandlerTest {};

TEST_F(OriginalTest, PicksNameAndSummaryFromTheCandidates) {
    // A name of spaces is passed over, but a line break counts as a name. A summary candidate of
    // spaces is still chosen and shapes to "", so "text" is not tried after it. lines counts only
    // if its elements are all texts: the 2 in ["first",2] sends the search on to text.
    const testing::AnsweredCase<OriginalSummary> cases[] = {
        {"blank caller name", 200, R"({"caller_name":"   ","name":"Bo","transcript":"Hi. Call me"})", {"Bo", "Hi."}},
        {"line break is a name", 200, R"({"caller_name":"\n","name":"Bo"})", {"\n", std::nullopt}},
        {"number skipped", 200, R"({"caller_name":5,"from":"+1 555"})", {"+1 555", std::nullopt}},
        {"message members", 200, R"({"message":{"who":"Cy","about":"Lunch plans"}})", {"Cy", "Lunch plans"}},
        {"empty candidates skipped", 200, R"({"message":{"about":""},"lines":["","second"],"subject":"Subj"})",
         {std::nullopt, "Subj"}},
        {"lines with a number", 200, R"({"lines":["first",2],"text":"Text"})", {std::nullopt, "Text"}},
        {"first line", 200, R"({"lines":["**First** line","second"]})", {std::nullopt, "First line"}},
        {"spaces shape to empty", 200, R"({"subject":"   ","text":"unused"})", {std::nullopt, ""}},
        {"array answer", 200, R"([{"name":"Bo"}])", {}},
        // A text the reader cannot hold costs only its own member.
        {"lone surrogate not read", 200, R"({"name":"Ann","junk":"\ud800","text":"Hi."})", {"Ann", "Hi."}},
        {"lone surrogate in a candidate", 200, R"({"caller_name":"\udc00x","name":"Bo","subject":"\ud800"})",
         {"Bo", std::nullopt}},
        {"404", 404, R"({"name":"Bo","text":"t"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("/api/velk/v1/originals/o/1", c.status, c.body);
        EXPECT_EQ(fetchOriginal(harness.client(), "o/1"), c.expected);
    }
    // The slash in the id must be encoded, or it would split the id into two path segments.
    EXPECT_EQ(service.requests().back().target, "/api/velk/v1/originals/o%2F1");
}

TEST_F(OriginalTest, FillsTheTitleWithTheSenderAndKeepsTheBodyWhenThereIsNoSummary) {
    // The blank transcript shapes to an empty summary, which must not wipe out the body.
    answer("/api/velk/v1/originals/call-1", 200, R"({"caller_name":"Dee","transcript":"   "})");
    NotificationContent out =
        harness.deliverOnce(makeContent(R"({"velk":{"kind":"call_taken","original_id":"call-1"}})", "%@ called", "as sent"));
    EXPECT_EQ(out.title, "Dee called");
    EXPECT_EQ(out.body, "as sent");

    answer("/api/velk/v1/originals/call-1", 500, "{}");
    // Without a sender %@ becomes empty, and the space it leaves at the start of the title goes
    // too.
    out = harness.deliverOnce(makeContent(R"({"velk":{"kind":"inbound","original_id":"call-1"}})", "%@ called", "as sent"));
    EXPECT_EQ(out.title, "called");
}

}  // namespace
}  // namespace velk::notify
