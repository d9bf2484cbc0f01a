#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/property_value.h"

namespace velk::share {

enum class ImageExtent {
    // A thumbnail no larger than the given size, turned upright by the stored orientation.
    Thumbnail,
    // The first image as stored: full size, no orientation applied.
    WholeImage,
};

// The most pixels a whole image may have before it is decoded; shared files are hostile
// input, and a header can claim far more than memory holds.
inline constexpr std::int64_t maximumWholeImagePixels = 100'000'000;

// Turns shared photos into JPEG.
class ImageConverter {
public:
    virtual ~ImageConverter() = default;

    // JPEG (quality 90, metadata stripped) of the image in `file`: the whole first image, its
    // pixels as stored and keeping only the photo's ICC profile, or a thumbnail in sRGB whose
    // longest side is at most `maximumPixelSize` and which is never enlarged. Empty when the
    // file is not a regular file or holds no image in a common photo format.
    virtual std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize,
                                          ImageExtent extent) = 0;
};

}  // namespace velk::share
