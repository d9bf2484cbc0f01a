#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

// The longest stream line read whole: a longer one is cut, so its JSON does not parse and
// the line is skipped. Events are small; this bounds what one line can hold in memory.
inline constexpr std::size_t streamLineLimit = 1 << 20;
// The most reply text kept: a reply whose first line holding text is longer than this is
// shaped from its beginning up to here.
inline constexpr std::size_t replyTextLimit = 1 << 20;

// Reads the turn's event stream from its start to its end ("done", "error", the end of the
// body, or a broken connection) and returns the reply shaped for a notification, else the
// last reaction's emoji, else nothing. Reading also ends, with the same result, as soon as
// the reply's shaping is settled (its first line holding text is complete) or the text
// reaches replyTextLimit. Requires the status 200.
std::optional<std::string> streamTurnReply(const ServiceClient& client, std::string_view runId);

}  // namespace velk::notify
