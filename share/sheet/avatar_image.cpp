#include "share/sheet/avatar_image.h"

#include <span>

#include "common/linux/images.h"
#include "common/linux/regular_file.h"

namespace velk::share::avatar_image {
namespace {

// Decoded pixels a picture may take, in 32-bit colour; a small file can declare a huge image.
constexpr std::int64_t maximumDecodedBytes = std::int64_t{64} << 20;

}  // namespace

std::optional<QImage> decodeAvatar(const QByteArray& bytes) {
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size()));
    // The format is judged on the bytes themselves, whatever the name says.
    auto pixels = images::decodePicture(data, images::Formats::pictures, {.maximumPixels = maximumDecodedBytes / 4});
    if (!pixels) return std::nullopt;
    const QImage wrapped(pixels->samples.data(), pixels->width, pixels->height, pixels->width * pixels->channels,
                         pixels->channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // One pixel format for every source: palette, grey, 16-bit and 1-bit pictures all become
    // plain colour. The conversion copies the pixels out of `pixels`.
    return wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<QImage> loadAvatar(const ContractPorts& ports, std::string_view slug) {
    auto path = contract::avatarURL(ports, slug);
    if (!path) return std::nullopt;
    auto bytes = linux_files::readRegularFile(*path, static_cast<std::size_t>(maximumFileBytes));
    if (!bytes) return std::nullopt;
    return decodeAvatar(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
}

QImage coverSquare(const QImage& picture, int side) {
    if (picture.isNull() || side <= 0) return {};
    QImage scaled = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}

}  // namespace velk::share::avatar_image
