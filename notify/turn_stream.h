#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

// Reads the turn's event stream from its start to its end ("done", "error", the end of the
// body, or a broken connection) and returns the reply shaped for a notification, else the
// last reaction's emoji, else nothing. Requires the status 200.
std::optional<std::string> streamTurnReply(const ServiceClient& client, std::string_view runId);

}  // namespace velk::notify
