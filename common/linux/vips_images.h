#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace velk::images
