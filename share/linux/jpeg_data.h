#pragma once

#include <filesystem>
#include <optional>

#include "share/port/image_converter.h"

namespace velk::share {

// ImageConverter::jpegData on libvips and libheif, through the image adapter in
// common/linux/ (photo loaders only, opened by descriptor).
std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize, ImageExtent extent);

class VipsImageConverter final : public ImageConverter {
public:
    std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize,
                                  ImageExtent extent) override {
        return share::jpegData(file, maximumPixelSize, extent);
    }
};

}  // namespace velk::share
