/*
 * Checks how the answer of the claims endpoint becomes the text that names a caller, first by
 * calling fetchCallerClaim directly, then through a whole delivery.
 */
#include "notify/handlers/caller_claim.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class CallerClaimTest : public testing::HandlerTest {};

// The first claim with the id "k" decides, so Ana wins over Bo, and the numeric id 1 is passed
// over. Ids match by exact case, and one element that is no object voids the answer even after a
// match.
TEST_F(CallerClaimTest, NamesTheCallerOfTheFirstMatchingClaimWhateverTheStatus) {
    const testing::AnsweredCase<std::optional<std::string>> cases[] = {
        {"named", 200, R"({"claims":[{"claim_id":"k","caller_name":"Ana"},{"claim_id":"k","caller_name":"Bo"}]})",
         "Call from Ana"},
        {"missing name", 500, R"({"claims":[{"claim_id":1},{"claim_id":"k"}]})", "Call from an unknown caller"},
        {"empty name", 404, R"({"claims":[{"claim_id":"k","caller_name":""}]})", "Call from an unknown caller"},
        {"spaces are a name", 200, R"({"claims":[{"claim_id":"k","caller_name":"  "}]})", "Call from   "},
        {"non-object element", 200, R"({"claims":[{"claim_id":"k","caller_name":"Ana"},"x"]})", std::nullopt},
        {"not found", 200, R"({"claims":[{"claim_id":"K","caller_name":"Ana"}]})", std::nullopt},
        {"no claims", 200, R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("/api/velk/v1/local/claims", c.status, c.body);
        EXPECT_EQ(fetchCallerClaim(harness.client(), "k", harness.texts), c.expected);
    }
}

// The payload has no "kind": the category and the claim_id are enough for the body "as sent" to be
// replaced.
TEST_F(CallerClaimTest, StartsOnTheCategoryAlone) {
    answer("/api/velk/v1/local/claims", 200, R"({"claims":[{"claim_id":"k","caller_name":"Ana"}]})");
    NotificationContent out =
        harness.deliverOnce(makeContent(R"({"velk":{"claim_id":"k"}})", "t", "as sent", "VELK_CALLER_CLAIM"));
    EXPECT_EQ(out.body, "Call from Ana");
}

}  // namespace
}  // namespace velk::notify
