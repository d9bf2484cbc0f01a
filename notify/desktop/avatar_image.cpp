#include "notify/desktop/avatar_image.h"

#include <utility>

#include "common/linux/images.h"

namespace velk::notify::desktop {

std::optional<ImageData> decodeAvatar(const Bytes& bytes) {
    // The picture is a file anyone with the container could have left there.
    auto pixels = images::decodePicture(bytes, images::Formats::pictures,
                                        {.maximumPixels = maximumAvatarPixels, .maximumSide = avatarSide});
    if (!pixels) return std::nullopt;
    ImageData data;
    data.width = pixels->width;
    data.height = pixels->height;
    data.channels = pixels->channels;
    data.hasAlpha = data.channels == 4;
    data.rowstride = data.width * data.channels;
    data.pixels = std::move(pixels->samples);
    return data;
}

}  // namespace velk::notify::desktop
