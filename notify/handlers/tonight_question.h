#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

// The nightly brief's question for `day`, as the service wrote it; empty when missing or
// empty, or when the answer is not a 200.
std::optional<std::string> fetchTonightQuestion(const ServiceClient& client, std::string_view day);

}  // namespace velk::notify
