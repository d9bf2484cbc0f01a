#pragma once

#include <cstdio>

class QImage;

// The sheet's picture written as a PNG with libpng itself. Qt's image writer would first load
// each of its image format plugins, and the libraries they bring, to ask whether one of them
// writes PNG in its stead: milliseconds at the end of every render.
namespace velk::share::png_file {

// Writes `picture` to `file`, 8 bits a channel: RGB when it is opaque, RGBA otherwise, the
// colours taken out of their premultiplied form. False when libpng could not; the file is
// left open, and may hold part of the picture.
bool write(const QImage& picture, std::FILE* file);

}  // namespace velk::share::png_file
