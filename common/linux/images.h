#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/property_value.h"

// Pictures that other programs leave for us, decoded as untrusted input: only the loaders a
// caller allows may read them, libvips' untrusted loaders never run, and a picture whose
// header claims too many pixels is refused before any pixel is decoded. The libvips side
// lives in the image module (image_module.h), loaded by the first picture a program decodes.
namespace velk::images {

// The loaders a caller lets read its files.
enum class Formats {
    // PNG and JPEG: assistant pictures.
    pictures,
    // The common photo formats: PNG, JPEG, HEIF, WebP, GIF and TIFF.
    photos,
};

// Decoded pixels: rows of 8-bit RGB (3 channels) or RGBA (4), back to back, in sRGB: a
// picture with a colour profile of its own is converted from it as a colour-managed viewer
// shows it, and one without is taken as sRGB, its values kept.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 3;
    Bytes samples;
    bool operator==(const Pixels&) const = default;
};

struct PictureLimits {
    // The most pixels the picture may have, judged on its header.
    std::int64_t maximumPixels = 0;
    // The longest side of the result: larger pictures are scaled down to fit, never up;
    // 0 keeps the picture's own size.
    int maximumSide = 0;
};

// `bytes` decoded as a picture of `formats`, turned upright by its stored orientation; empty
// when it is no such picture or it has more than `limits.maximumPixels`, and when the image
// module cannot be loaded.
std::optional<Pixels> decodePicture(std::span<const std::uint8_t> bytes, Formats formats, PictureLimits limits);

// How many first bytes beginsLikePhoto looks at.
inline constexpr std::size_t signatureLength = 12;

// Whether bytes beginning with `head` may be one of Formats::photos: they start with the
// signature of one of their formats, which their loaders check first. A file that does not
// is no photo, and nothing needs to be loaded to say so.
bool beginsLikePhoto(std::span<const std::uint8_t> head);

}  // namespace velk::images
