#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <vips/vips8>

#include "common/linux/images.h"
#include "common/linux/regular_file.h"

// The libvips side of the image adapter, for the Linux code that converts photos itself.
namespace velk::images {

// Whether libvips is set up: once per process, with every loader blocked but those of
// Formats::photos, untrusted ones blocked too, and nothing decoded kept in its operation
// cache (so memory stays at one picture). Call before any other use of libvips.
bool libraryReady();

// Whether a loader, by the name of its class as libvips' vips_foreign_find_load_* give it
// ("VipsForeignLoadPngSource", ...), is one that `formats` allows.
bool allows(Formats formats, const char* loader);

// A fresh libvips source reading `file` from its start through its descriptor; the file
// must outlive the source.
vips::VSource sourceOf(const linux_files::RegularFile& file);

// The image in `file`, its header read and its pixels not yet decoded; empty when no loader
// of `formats` reads it. Throws vips::VError like libvips' own calls.
std::optional<vips::VImage> openImage(const linux_files::RegularFile& file, Formats formats);

// Whether an image of `width` x `height` has between 1 and `maximumPixels` pixels.
bool withinPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maximumPixels);

// Sets `options` of a thumbnail so that it comes out in sRGB as a colour-managed viewer shows
// the picture: one with an ICC profile of its own, or with `impliedProfile` (a built-in
// libvips profile its format's code points stand for; null for none), is converted from it,
// relative colorimetric (colours outside sRGB are clipped); one without is sRGB already and
// keeps its values. libvips' own fallback would convert those too, and shift their colours.
void convertToSRGB(vips::VOption* options, const vips::VImage& header, const char* impliedProfile = nullptr);

// decodePicture (images.h) on libvips, as the image module runs it.
std::optional<Pixels> decodePictureWithLibvips(std::span<const std::uint8_t> bytes, Formats formats,
                                               PictureLimits limits);

}  // namespace velk::images
