// The image module's entry point, built into velk-images.so only.
#include "common/linux/image_module.h"

#include <span>
#include <type_traits>

#include "common/linux/vips_images.h"

// C linkage keeps the symbol equal to decodePictureEntry, by which the programs look it up.
extern "C" __attribute__((visibility("default"))) bool velk_images_decode_picture(
    const std::uint8_t* bytes, std::size_t size, velk::images::Formats formats, velk::images::PictureLimits limits,
    velk::images::Pixels* pixels) {
    auto decoded = velk::images::decodePictureWithLibvips(std::span(bytes, size), formats, limits);
    if (!decoded) return false;
    *pixels = std::move(*decoded);
    return true;
}

// The loader casts the looked-up symbol to DecodePicture unchecked; a signature that drifts apart
// fails the build here instead.
static_assert(std::is_same_v<decltype(&velk_images_decode_picture), velk::images::module::DecodePicture>);
