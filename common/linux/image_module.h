#pragma once

#include <cstddef>
#include <cstdint>

#include "common/linux/images.h"

// The entry point of the image module (velk-images.so), which holds the libvips side of the
// image adapter: the programs load it only when they have a picture to decode. Both sides are
// built together, so the entry passes the adapter's own types.
namespace velk::images::module {

inline constexpr const char* name = "velk-images";
inline constexpr const char* decodePictureEntry = "velk_images_decode_picture";

// decodePicture: fills `pixels` and returns true, or returns false for no picture.
using DecodePicture = bool (*)(const std::uint8_t* bytes, std::size_t size, Formats formats, PictureLimits limits,
                               Pixels* pixels);

}  // namespace velk::images::module
