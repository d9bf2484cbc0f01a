// The photo module's entry point, built into velk-share-photos.so only.
#include "share/linux/photo_module.h"

#include <type_traits>
#include <utility>

#include "share/linux/jpeg_data.h"

// C linkage and default visibility let the run-time lookup find this function by its plain name.
// `jpeg` is left untouched when there is no image.
extern "C" __attribute__((visibility("default"))) bool velk_share_jpeg_data(const char* file, int maximumPixelSize,
                                                                            velk::share::ImageExtent extent,
                                                                            velk::Bytes* jpeg) {
    auto made = velk::share::jpegData(file, maximumPixelSize, extent);
    if (!made) return false;
    *jpeg = std::move(*made);
    return true;
}

// The loader casts the symbol it looked up to JPEGData, so a differing signature would go
// unnoticed there.
static_assert(std::is_same_v<decltype(&velk_share_jpeg_data), velk::share::photo_module::JPEGData>);
