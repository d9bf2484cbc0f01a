#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

// Who an inbound original came from and one line of what it says; each empty on its own.
struct OriginalSummary {
    // As the service wrote it, untrimmed.
    std::optional<std::string> name;
    // Shaped to one line; may be empty text.
    std::optional<std::string> summary;
    bool operator==(const OriginalSummary&) const = default;
};

OriginalSummary fetchOriginal(const ServiceClient& client, std::string_view originalId);

}  // namespace velk::notify
