#pragma once

#include <cstdint>
#include <optional>

#include "common/property_value.h"
#include "notify/desktop/desktop_notification.h"

namespace velk::notify::desktop {

// The longest side of a posted picture: servers show avatars small, and the whole image
// travels in one bus message.
inline constexpr int avatarSide = 256;

// The most pixels a picture may have to be decoded: 4096 × 4096 decodes in well under a
// second; larger ones mean no picture.
inline constexpr std::int64_t maximumAvatarPixels = std::int64_t{4096} * 4096;

// A PNG or JPEG picture as 8-bit RGB(A) pixels, scaled down to fit avatarSide; empty when
// the bytes are not such a picture or it has more than maximumAvatarPixels.
std::optional<ImageData> decodeAvatar(const Bytes& bytes);

}  // namespace velk::notify::desktop
