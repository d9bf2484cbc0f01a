#include "share/sheet/avatar_image.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include "common/linux/regular_file.h"

namespace velk::share::avatar_image {
namespace {

// Decoded pixels a picture may take, in 32-bit colour; a small file can declare a huge image.
constexpr std::int64_t maximumDecodedBytes = std::int64_t{64} << 20;

// The format the bytes are in, told by their signature, whatever the file's name says: PNG or
// JPEG, the two an assistant's picture may be in; null for anything else.
const char* pictureFormat(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) return "png";
    if (bytes.startsWith("\xFF\xD8")) return "jpeg";
    return nullptr;
}

}  // namespace

std::optional<QImage> decodeAvatar(const QByteArray& bytes) {
    // Decoded by the toolkit that draws the sheet, which reads both formats itself: three
    // small pictures are not worth loading the photo library and the hundred libraries it
    // brings before the sheet's first frame. The format is named, so that no other decoder
    // is asked to look at the bytes.
    const char* format = pictureFormat(bytes);
    if (format == nullptr) return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer, format);
    // Turned upright as stored.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() ||
        std::int64_t{size.width()} * size.height() > maximumDecodedBytes / 4) {
        return std::nullopt;
    }
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) return std::nullopt;
    // Colours the picture gives in a colour space of its own are drawn as they look in sRGB.
    if (picture.colorSpace().isValid() && picture.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        picture.convertToColorSpace(QColorSpace::SRgb);
    }
    // One pixel format for every source: palette, grey, 16-bit and 1-bit pictures all become
    // plain colour.
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
