/*
 * Covers the lookup of a comms card, which yields a text and whether a reply stands ready, and its
 * use in an inbound notification. fetchCommsCard is tested alone first: reading one card,
 * following merged_into from card to card, and giving up on long chains. The last test delivers
 * whole contents, where the card, the original and the payload's triage together decide title,
 * subtitle, body and category. Its later steps build on the answers registered by the earlier
 * ones.
 */
#include "notify/handlers/comms_card.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class CommsCardTest : public testing::HandlerTest {
protected:
    void card(const std::string& id, std::string body, int status = 200) {
        answer("/api/velk/v1/comms/cards/" + id, status, std::move(body));
    }
    // Counts over the whole request log, not one fetch, so it is read right after the fetch it
    // measures, before another adds to it.
    int cardRequests() const {
        int count = 0;
        for (const auto& request : service.requests()) count += request.path.starts_with("/api/velk/v1/comms/cards/");
        return count;
    }
};

TEST_F(CommsCardTest, ReadsTextAndReplyReadiness) {
    const std::string draft = R"("reply_draft":{"text":" Sure, see you then. "})";
    // A reply is ready only when state is exactly "open", the draft has non-blank text and neither
    // triage nor action_kind is "act". The card's own text does not matter for that: "empty body"
    // has none and is still ready. A merged_into that is empty or names the card itself is not
    // followed.
    const struct {
        const char* name;
        std::string body;
        CommsCardSummary expected;
    } cases[] = {
        {"ready reply", R"({"body":"B","state":"open","action_kind":"reply",)" + draft + "}", {"B", true}},
        {"act card uses result, never ready",
         R"({"triage":"act","result":"R","body":"B","state":"open",)" + draft + "}", {"R", false}},
        {"act card without result or body", R"({"triage":"act","state":"open"})", {std::nullopt, false}},
        {"act card falls back to body", R"({"triage":"act","result":1,"body":"B"})", {"B", false}},
        {"blank draft", R"({"body":"B","state":"open","reply_draft":{"text":" \n "}})", {"B", false}},
        {"state with a capital", R"({"body":"B","state":"Open",)" + draft + "}", {"B", false}},
        {"pending act", R"({"body":"B","state":"open","action_kind":"act",)" + draft + "}", {"B", false}},
        {"empty body", R"({"body":"","state":"open",)" + draft + "}", {std::nullopt, true}},
        {"mistyped members", R"({"body":5,"state":"open","action_kind":5,"reply_draft":"text"})", {std::nullopt, false}},
        {"merged into itself", R"({"merged_into":"c1","body":"self"})", {"self", false}},
        {"merged into empty", R"({"merged_into":"","body":"here"})", {"here", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card("c1", c.body);
        EXPECT_EQ(fetchCommsCard(harness.client(), "c1"), c.expected);
    }
    card("c1", R"({"body":"B"})", 404);
    EXPECT_EQ(fetchCommsCard(harness.client(), "c1"), CommsCardSummary{});
}

TEST_F(CommsCardTest, FollowsMergedCardsToTheLastOne) {
    card("a", R"({"merged_into":"b","body":"A"})");
    card("b", R"({"merged_into":"c","body":"B"})");
    card("c", R"({"body":"C","state":"open","reply_draft":{"text":"ok"}})");
    EXPECT_EQ(fetchCommsCard(harness.client(), "a"), (CommsCardSummary{"C", true}));
    EXPECT_EQ(cardRequests(), 3);

    // A failure at the end of the chain also discards "A" and "B", read on the way: the result is
    // the empty summary, not a partial one.
    card("c", R"({"body":"C"})", 500);
    EXPECT_EQ(fetchCommsCard(harness.client(), "a"), CommsCardSummary{});
}

TEST_F(CommsCardTest, AChainEndsAfterEightCardsAsAFailedFetch) {
    // x and y point at each other, so only the limit on cards read ends the walk, after each was
    // asked for four times.
    card("x", R"({"merged_into":"y","body":"X"})");
    card("y", R"({"merged_into":"x","body":"Y"})");
    EXPECT_EQ(fetchCommsCard(harness.client(), "x"), CommsCardSummary{});
    EXPECT_EQ(cardRequests(), 8);

    // c0 → c1 → … → c8: eight cards from c1 are read, nine from c0 are too many.
    for (int i = 0; i < 8; ++i) {
        // Gives {"merged_into":"c1"} for c0, and so on up to {"merged_into":"c8"} for c7.
        card("c" + std::to_string(i), R"({"merged_into":"c)" + std::to_string(i + 1) + R"("})");
    }
    card("c8", R"({"body":"last"})");
    EXPECT_EQ(fetchCommsCard(harness.client(), "c1"), (CommsCardSummary{"last", false}));
    EXPECT_EQ(fetchCommsCard(harness.client(), "c0"), CommsCardSummary{});
}

TEST_F(CommsCardTest, ArrangesTheTriagedInboundNotification) {
    answer("/api/velk/v1/originals/o1", 200, R"({"name":"Bo","subject":"Dinner on Friday? Let me know"})");
    card("o1", R"({"body":"Bo asks about dinner.","state":"open","reply_draft":{"text":"Yes!"}})");
    const std::string triaged = R"({"velk":{"kind":"inbound","triage":"reply","original_id":"o1","bot_name":"Mia"}})";
    // Bo replaces %@, and the filled title moves down to the subtitle to make room for the bot
    // name. The category changes because the card has a ready reply.
    NotificationContent out = harness.deliverOnce(makeContent(triaged, "Message from %@", "as sent", "CAT"));
    EXPECT_EQ(out.title, "Mia");
    EXPECT_EQ(out.subtitle, "Message from Bo");
    EXPECT_EQ(out.body, "Bo asks about dinner.");
    EXPECT_EQ(out.categoryIdentifier, "VELK_INBOUND_REPLY");

    // The payload's "act" decides the title; a ready reply then changes nothing else.
    const std::string acted = R"({"velk":{"kind":"inbound","triage":"act","original_id":"o1","bot_name":"Mia"}})";
    out = harness.deliverOnce(makeContent(acted, "Message from %@", "as sent", "CAT"));
    EXPECT_EQ(out.title, "Mia acted on a message from Bo");
    EXPECT_EQ(out.subtitle, "");
    EXPECT_EQ(out.categoryIdentifier, "CAT");

    // A failed card falls back to the original's summary.
    card("o1", "{}", 500);
    // The summary stops at the subject's question mark. Without a card there is no ready reply, so
    // the category stays as sent.
    out = harness.deliverOnce(makeContent(triaged, "Message from %@", "as sent", "CAT"));
    EXPECT_EQ(out.body, "Dinner on Friday?");
    EXPECT_EQ(out.categoryIdentifier, "CAT");

    // Both fail: the body stays, the titles are still arranged.
    answer("/api/velk/v1/originals/o1", 404, "{}");
    out = harness.deliverOnce(makeContent(triaged, "Message from %@", "as sent", "CAT"));
    EXPECT_EQ(out.title, "Mia");
    // With no sender %@ becomes empty, and the space before it stays.
    EXPECT_EQ(out.subtitle, "Message from ");
    EXPECT_EQ(out.body, "as sent");
}

}  // namespace
}  // namespace velk::notify
