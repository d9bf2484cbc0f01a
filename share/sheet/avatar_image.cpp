#include "share/sheet/avatar_image.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <QByteArray>

namespace velk::avatar_image {

std::optional<QImage> loadAvatar(const ContractPorts& ports, std::string_view slug) {
    auto path = contract::avatarURL(ports, slug);
    if (!path) return std::nullopt;
    std::ifstream file(*path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    QImage picture;
    // No format hint: the decoder is chosen from the bytes themselves.
    if (!picture.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())))) {
        return std::nullopt;
    }
    if (picture.isNull()) return std::nullopt;
    return picture;
}

QImage coverSquare(const QImage& picture, int side) {
    if (picture.isNull() || side <= 0) return {};
    QImage scaled = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}

}  // namespace velk::avatar_image
