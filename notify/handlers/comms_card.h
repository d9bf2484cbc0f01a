#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

struct CommsCardSummary {
    // The card's text; empty when the card gives none or an empty one.
    std::optional<std::string> text;
    // Open, its pending action not "act", and a reply draft with text.
    bool replyReady = false;
    bool operator==(const CommsCardSummary&) const = default;
};

// How many cards a chain of merged cards may visit; reaching it counts as a failed fetch,
// so a cycle of merges ends instead of repeating requests.
inline constexpr int mergedCardLimit = 8;

// Reads the comms card `cardId`, following "merged_into" to the card it was merged into.
CommsCardSummary fetchCommsCard(const ServiceClient& client, std::string_view cardId);

}  // namespace velk::notify
