#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QImage>

#include "common/contract.h"

// Assistant pictures as the sheet shows them.
namespace velk::share::avatar_image {

// Larger picture files are not read: an assistant's picture is a few kilobytes.
inline constexpr qint64 maximumFileBytes = 8 * 1024 * 1024;

// The picture the main application left for `slug`, decoded from the PNG or JPEG bytes the
// file holds (the ".png" name says nothing about the format). Empty when there is no
// container, the file is missing, is not a regular file (a folder, a FIFO, a device), is
// larger than `maximumFileBytes` or cannot be read, or the bytes are not such a picture.
// Never blocks. Read afresh each call.
std::optional<QImage> loadAvatar(const ContractPorts& ports, std::string_view slug);

// `bytes` decoded as a PNG or JPEG picture, turned upright, in 32-bit premultiplied colour
// whatever the source's depth or palette; empty when they are no such picture or it would
// take more than 64 MB in that form.
std::optional<QImage> decodeAvatar(const QByteArray& bytes);

// `picture` scaled to cover a `side` x `side` square with its aspect kept, the overflow cut
// evenly from both ends.
QImage coverSquare(const QImage& picture, int side);

}  // namespace velk::share::avatar_image
