#pragma once

#include <filesystem>
#include <optional>

#include "share/port/image_converter.h"

namespace velk::share {

// ImageConverter::jpegData on libvips and libheif, through the image adapter in
// common/linux/ (photo loaders only, opened by descriptor). Built into the photo module.
std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize, ImageExtent extent);

// The converter VelkMacShare uses: jpegData above, in the photo module (photo_module.h),
// which is loaded for the first file that begins like a photo.
class VipsImageConverter final : public ImageConverter {
public:
    std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize,
                                  ImageExtent extent) override;
};

}  // namespace velk::share
