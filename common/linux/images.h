#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/property_value.h"

// Pictures that other programs leave for us, decoded as untrusted input: only the loaders a
// caller allows may read them, libvips' untrusted loaders never run, and a picture whose
// header claims too many pixels is refused before any pixel is decoded.
namespace velk::images {

// The loaders a caller lets read its files.
enum class Formats {
    // PNG and JPEG: assistant pictures.
    pictures,
    // The common photo formats: PNG, JPEG, HEIF, WebP, GIF and TIFF.
    photos,
};

// Decoded pixels: rows of 8-bit RGB (3 channels) or RGBA (4), back to back, in sRGB.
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
// when it is no such picture or it has more than `limits.maximumPixels`.
std::optional<Pixels> decodePicture(std::span<const std::uint8_t> bytes, Formats formats, PictureLimits limits);

}  // namespace velk::images
