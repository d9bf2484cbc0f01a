#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

// A card payment waiting for the user's approval.
struct CardApproval {
    // Ready for display, currency included.
    std::string amount;
    // Empty when the service gave none.
    std::string merchant;
    // The card's label; empty when the service gave none.
    std::string card;
    bool cvc = false;
    bool operator==(const CardApproval&) const = default;
};

// Reads the matter's pending payment, whatever the answer's status. `currencyLocale` is
// the ICU locale id the amount is formatted in.
std::optional<CardApproval> fetchCardApproval(const ServiceClient& client, std::string_view matterId,
                                              std::string_view currencyLocale);

}  // namespace velk::notify
