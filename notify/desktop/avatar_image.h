#pragma once

#include <optional>

#include "common/property_value.h"
#include "notify/desktop/desktop_notification.h"

namespace velk::notify::desktop {

// The longest side of a posted picture: servers show avatars small, and the whole image
// travels in one bus message.
inline constexpr int avatarSide = 256;

// A PNG or JPEG picture as 8-bit RGB(A) pixels, scaled down to fit avatarSide; empty when
// the bytes are not such a picture.
std::optional<ImageData> decodeAvatar(const Bytes& bytes);

}  // namespace velk::notify::desktop
