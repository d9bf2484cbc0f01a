/*
 * Checks how a matter's pending card payment is read and shown. The table and limit tests feed
 * answers to fetchCardApproval and compare the CardApproval it returns; the delivery test follows
 * the same data into the title and body of a notification, in two languages and without the stored
 * secret. Answers are set on the fixture's service before the call that uses them.
 */
#include "notify/handlers/card_approval.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class CardApprovalTest : public testing::HandlerTest {
protected:
    // Sets the answer for matter "m-1" and fetches it at once, so successive calls in one test
    // each see their own answer. The locale is fixed because the expected amounts depend on it.
    std::optional<CardApproval> fetch(int status, std::string body) {
        answer("/api/velk/v1/matters/m-1", status, std::move(body));
        return fetchCardApproval(harness.client(), "m-1", "en_US");
    }
};

// An amount that is a decimal number with a code of three capital letters is formatted for the
// locale: "12.50" and "USD" give "$12.5". Otherwise amount and code are joined by a space as
// written, which is why an empty code leaves "3 " with a trailing space.
TEST_F(CardApprovalTest, ReadsThePendingPaymentWhateverTheStatus) {
    // Amount and currency have to be strings, or there is no result. The other members are
    // optional: a missing merchant or card label reads as an empty string, and a needs_cvc that is
    // not a boolean, such as "yes", reads as false.
    const testing::AnsweredCase<std::optional<CardApproval>> cases[] = {
        {"top-level card wins",
         200,
         R"({"card":{"pay":{"amount":"12.50","currency":"USD","merchant":"Cafe","card_label":"Visa 4242","needs_cvc":true}},
             "matter":{"card":{"pay":{"amount":"1","currency":"USD"}}}})",
         CardApproval{"$12.5", "Cafe", "Visa 4242", true}},
        {"nested card when the top one is not an object", 404,
         R"({"card":"x","matter":{"card":{"pay":{"amount":"7","currency":"USD"}}}})", CardApproval{"$7", "", "", false}},
        {"amount that is no number", 500, R"({"card":{"pay":{"amount":"about 5","currency":"EUR","needs_cvc":"yes"}}})",
         CardApproval{"about 5 EUR", "", "", false}},
        {"currency code of four letters", 200, R"({"card":{"pay":{"amount":"12.5","currency":"EURO"}}})",
         CardApproval{"12.5 EURO", "", "", false}},
        {"currency code in lower case", 200, R"({"card":{"pay":{"amount":"3","currency":"usd"}}})",
         CardApproval{"3 usd", "", "", false}},
        {"empty currency code", 200, R"({"card":{"pay":{"amount":"3","currency":""}}})",
         CardApproval{"3 ", "", "", false}},
        {"currency code with a digit", 200, R"({"card":{"pay":{"amount":"3","currency":"US1"}}})",
         CardApproval{"3 US1", "", "", false}},
        {"38 digits, the most a decimal amount carries", 200,
         R"({"card":{"pay":{"amount":"12345678901234567890123456789012345678","currency":"USD"}}})",
         CardApproval{"$12,345,678,901,234,567,890,123,456,789,012,345,678", "", "", false}},
        {"39 digits: shown as written", 200,
         R"({"card":{"pay":{"amount":"123456789012345678901234567890123456789","currency":"USD"}}})",
         CardApproval{"123456789012345678901234567890123456789 USD", "", "", false}},
        {"huge numbers in members not read, and a byte-order mark", 200,
         "\xEF\xBB\xBF" R"({"trace":123456789012345678901234567890,"score":1e400,
             "card":{"pay":{"amount":"7","currency":"USD","merchant":"Cafe","needs_cvc":true,"fee":-1e999}}})",
         CardApproval{"$7", "Cafe", "", true}},
        {"a read member out of range reads as absent", 200,
         R"({"card":{"pay":{"amount":"7","currency":"USD","needs_cvc":1e400,"card_label":99999999999999999999999}}})",
         CardApproval{"$7", "", "", false}},
        {"amount as a number", 200, R"({"card":{"pay":{"amount":12.5,"currency":"USD"}}})", std::nullopt},
        {"currency missing", 200, R"({"card":{"pay":{"amount":"1"}}})", std::nullopt},
        {"pay not an object", 200, R"({"card":{"pay":[]}})", std::nullopt},
        {"no card", 200, R"({"matter":{}})", std::nullopt},
        {"array answer", 200, R"([{"card":{}}])", std::nullopt},
        {"truncated answer", 200, R"({"card":{"pay":{"amount":"1","curr)", std::nullopt},
        {"invalid UTF-8", 200, "{\"card\":{\"pay\":{\"amount\":\"1\",\"currency\":\"USD\",\"merchant\":\"\xFF\"}}}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(c.status, c.body), c.expected);
    }
}

TEST_F(CardApprovalTest, AnAnswerOverItsLimitIsAFailedFetch) {
    // Pads the merchant so that the whole answer is exactly `size` bytes long. `size` must be at
    // least the length of `start` and `end` together, or the subtraction wraps round.
    const auto answerWithMerchant = [](std::size_t size) {
        const std::string start = R"({"card":{"pay":{"amount":"1","currency":"USD","merchant":")";
        const std::string end = R"("}}})";
        return start + std::string(size - start.size() - end.size(), 'm') + end;
    };
    // The limit is inclusive: an answer of answerLimit bytes is read, and one byte more gives no
    // result.
    std::optional<CardApproval> fits = fetch(200, answerWithMerchant(answerLimit));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->amount, "$1");
    EXPECT_EQ(fetch(200, answerWithMerchant(answerLimit + 1)), std::nullopt);
}

TEST_F(CardApprovalTest, RewritesTitleAndBodyFromTheLocalisedTexts) {
    const std::string payload = R"({"velk":{"kind":"last_step","card":"approve_card","matter_id":"m-1"}})";
    answer("/api/velk/v1/matters/m-1", 200,
           R"({"card":{"pay":{"amount":"3.456","currency":"USD","card_label":"Visa","needs_cvc":true}}})");
    // 3.456 is rounded to two decimals, giving $3.46. The answer has no merchant, so the title
    // ends right after "at ", space included.
    NotificationContent out = harness.deliverOnce(makeContent(payload, "as sent", "body as sent"));
    EXPECT_EQ(out.title, "Approve $3.46 at ");
    EXPECT_EQ(out.body, "Pay with Visa (security code needed)");

    answer("/api/velk/v1/matters/m-1", 200, R"({"card":{"pay":{"amount":"3","currency":"USD","merchant":"Shop"}}})");
    // The language list is read again for the next delivery: the Japanese text puts the merchant
    // first, while the amount stays "$3".
    harness.languages.list = {"ja"};
    out = harness.deliverOnce(makeContent(payload, "as sent", "body as sent"));
    EXPECT_EQ(out.title, "Shop \xE3\x81\xA7\xE3\x81\xAE $3 \xE3\x81\xAE\xE6\x94\xAF\xE6\x89\x95\xE3\x81\x84\xE3\x82\x92\xE6\x89\xBF\xE8\xAA\x8D");

    // Without the stored item the delivery keeps the texts as sent and makes no request. The count
    // is taken after the two earlier deliveries, so theirs do not matter.
    harness.contract.secrets.item.reset();
    const std::size_t before = service.requests().size();
    out = harness.deliverOnce(makeContent(payload, "as sent", "body as sent"));
    EXPECT_EQ(out.title, "as sent");
    EXPECT_EQ(out.body, "body as sent");
    EXPECT_EQ(service.requests().size(), before);
}

// An empty id is not treated as missing: the request goes to the path that ends in the slash, and
// its answer is read like any other.
TEST_F(CardApprovalTest, AnEmptyMatterIdStillAsksForTheMatter) {
    answer("/api/velk/v1/matters/", 200, R"({"card":{"pay":{"amount":"1","currency":"USD"}}})");
    EXPECT_TRUE(fetchCardApproval(harness.client(), "", "en_US").has_value());
    EXPECT_EQ(service.requests().back().target, "/api/velk/v1/matters/");
}

}  // namespace
}  // namespace velk::notify
