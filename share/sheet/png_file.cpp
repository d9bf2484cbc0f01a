#include "share/sheet/png_file.h"

#include <png.h>

#include <QImage>

namespace velk::share::png_file {

bool write(const QImage& picture, std::FILE* file) {
    if (picture.isNull()) return false;
    const bool opaque = !picture.hasAlphaChannel();
    const QImage rows = picture.convertToFormat(opaque ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
    // libpng's simplified interface reports a failure in `image` and never jumps out of here.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(rows.width());
    image.height = static_cast<png_uint_32>(rows.height());
    image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    // A picture of the sheet is mostly flat colour: the fast settings write it in a fifth of
    // the time, some ten percent larger.
    image.flags = PNG_IMAGE_FLAG_FAST;
    const bool written = png_image_write_to_stdio(&image, file, 0, rows.constBits(),
                                                  static_cast<png_int_32>(rows.bytesPerLine()), nullptr) != 0;
    png_image_free(&image);
    return written;
}

}  // namespace velk::share::png_file
