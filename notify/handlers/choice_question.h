#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

// The question of the assistant's open choice `choiceId`, trimmed; empty when it is not
// found, blank, or the answer is not a 200.
std::optional<std::string> fetchChoiceQuestion(const ServiceClient& client, std::string_view choiceId,
                                               std::string_view bot);

}  // namespace velk::notify
