#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/property_value.h"

namespace velk::files::host {

std::string encodeBase64(const Bytes& bytes);
// Standard Base64 with padding; empty for anything else.
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace velk::files::host
