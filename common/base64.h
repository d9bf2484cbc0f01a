#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/property_value.h"

// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks), as the hand-off record's
// previews, the notification host's pictures and the file host's tag data carry it.
namespace velk::base64 {

std::string encode(const Bytes& bytes);

// The bytes of a standard Base64 text with its fill; nothing for anything else (a length
// that is not a multiple of 4, white space, a letter outside the alphabet, "=" before the
// end or more than two of them). Fill bits that are not zero are ignored.
std::optional<Bytes> decode(std::string_view text);

}  // namespace velk::base64
