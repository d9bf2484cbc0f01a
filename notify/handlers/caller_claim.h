#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/localized_texts.h"
#include "notify/service_client.h"

namespace velk::notify {

// The line naming the caller of claim `claimId` (or saying the caller is unknown), read
// from the list of claims whatever the answer's status; empty when the claim is not found.
std::optional<std::string> fetchCallerClaim(const ServiceClient& client, std::string_view claimId,
                                            const LocalizedTexts& texts);

}  // namespace velk::notify
