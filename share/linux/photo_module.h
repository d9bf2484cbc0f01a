#pragma once

#include <cstdint>

#include "share/port/image_converter.h"

// The entry point of the photo module (velk-share-photos.so), which turns shared photos into
// JPEG on libvips and libheif: VelkMacShare loads it only for a file that may hold a photo.
// Both sides are built together, so the entry passes the converter's own types.
namespace velk::share::photo_module {

inline constexpr const char* name = "velk-share-photos";
inline constexpr const char* jpegDataEntry = "velk_share_jpeg_data";

// jpegData: fills `jpeg` and returns true, or returns false for no image.
using JPEGData = bool (*)(const char* file, int maximumPixelSize, ImageExtent extent, Bytes* jpeg);

}  // namespace velk::share::photo_module
