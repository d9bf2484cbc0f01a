#pragma once

#include <optional>
#include <string_view>

#include <QImage>

#include "common/contract.h"

// Assistant pictures as the sheet shows them.
namespace velk::avatar_image {

// The picture the main application left for `slug`, decoded from whatever image bytes the
// file holds (the ".png" name says nothing about the format). Empty when there is no
// container, the file cannot be read, or the bytes are not an image. Read afresh each call.
std::optional<QImage> loadAvatar(const ContractPorts& ports, std::string_view slug);

// `picture` scaled to cover a `side` x `side` square with its aspect kept, the overflow cut
// evenly from both ends.
QImage coverSquare(const QImage& picture, int side);

}  // namespace velk::avatar_image
