/*
 * Reads a matter from the service and reduces its card's payment to display texts. The amount and
 * currency are required, and without them there is no approval; the other fields fall back to
 * empty or false.
 */
#include "notify/handlers/card_approval.h"

#include "notify/currency_amount.h"

namespace velk::notify {

std::optional<CardApproval> fetchCardApproval(const ServiceClient& client, std::string_view matterId,
                                              std::string_view currencyLocale) {
    std::optional<json::Document> answer = client.fetchObject(service_paths::matter(matterId), {}, StatusCheck::None);
    if (!answer) return std::nullopt;
    const json::Object top = answer->object();
    std::optional<json::Object> card = top.object("card");
    // The card may sit at the top level or inside "matter"; the top-level one wins.
    if (!card) {
        if (std::optional<json::Object> matter = top.object("matter")) card = matter->object("card");
    }
    if (!card) return std::nullopt;
    std::optional<json::Object> pay = card->object("pay");
    if (!pay) return std::nullopt;
    std::optional<std::string_view> amount = pay->text("amount");
    std::optional<std::string_view> currency = pay->text("currency");
    if (!amount || !currency) return std::nullopt;

    CardApproval approval;
    if (std::optional<std::string> formatted = formatCurrencyAmount(*amount, *currency, currencyLocale)) {
        approval.amount = *formatted;
    } else {
        // Unformattable values are shown as received rather than dropped: "12.5" with "usd"
        // becomes "12.5 usd", since lower-case codes are refused.
        approval.amount = std::string(*amount) + " " + std::string(*currency);
    }
    approval.merchant = std::string(pay->text("merchant").value_or(""));
    approval.card = std::string(pay->text("card_label").value_or(""));
    approval.cvc = pay->flag("needs_cvc").value_or(false);
    return approval;
}

}  // namespace velk::notify
