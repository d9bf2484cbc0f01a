/*
 * Fetches the list of caller claims and turns the matching one into a localized line. A failed
 * fetch, a missing list and an unmatched id all give nullopt.
 */
#include "notify/handlers/caller_claim.h"

namespace velk::notify {

std::optional<std::string> fetchCallerClaim(const ServiceClient& client, std::string_view claimId,
                                            const LocalizedTexts& texts) {
    std::optional<json::Document> answer = client.fetchObject(service_paths::callerClaims(), {}, StatusCheck::None);
    if (!answer) return std::nullopt;
    std::optional<std::vector<json::Object>> claims = answer->object().objectArray("claims");
    if (!claims) return std::nullopt;
    for (const json::Object& claim : *claims) {
        // A claim without an id compares unequal and is skipped.
        if (claim.text("claim_id") != claimId) continue;
        std::optional<std::string_view> caller = claim.text("caller_name");
        // A missing and an empty name both fall through to the unknown-caller text.
        if (caller && !caller->empty()) return texts.localized(text_keys::callerClaimFrom, {*caller});
        return texts.localized(text_keys::callerClaimUnknown);
    }
    return std::nullopt;
}

}  // namespace velk::notify
