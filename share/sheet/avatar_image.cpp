#include "share/sheet/avatar_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace velk::avatar_image {
namespace {

// Decoded pixels a picture may take, in 32-bit colour; a small file can declare a huge image.
constexpr int maximumDecodedMegabytes = 64;

bool fitsInMemory(QSize size) {
    return size.isValid() && qint64(size.width()) * size.height() * 4 <= qint64(maximumDecodedMegabytes) << 20;
}

// The file's bytes when it is a regular file of at most `maximumFileBytes`. Opened without
// blocking, so a FIFO or a device planted under the name cannot hold the sheet up; its
// type is judged on what was opened.
std::optional<QByteArray> readRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maximumFileBytes) {
        // Read to the end, one byte past the limit, in case the file grew since fstat.
        QByteArray data(static_cast<qsizetype>(status.st_size) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        bool failed = false;
        while (filled < data.size()) {
            const ssize_t got = ::read(fd, data.data() + filled, static_cast<size_t>(data.size() - filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed = true;
            if (got <= 0) break;
            filled += got;
        }
        if (!failed && filled <= maximumFileBytes) {
            data.truncate(filled);
            bytes = std::move(data);
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<QImage> decodeAvatar(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    // No format hint: the decoder is chosen from the bytes themselves.
    QImageReader reader(&buffer);
    reader.setAllocationLimit(maximumDecodedMegabytes);
    reader.setAutoTransform(true);
    // Judged on the header first, before any pixel is decoded, then on what was decoded.
    const QSize declared = reader.size();
    if (declared.isValid() && !fitsInMemory(declared)) return std::nullopt;
    QImage picture = reader.read();
    if (picture.isNull() || !fitsInMemory(picture.size())) return std::nullopt;
    // One pixel format for every source: palette, grey, 16-bit and 1-bit pictures all become
    // plain colour. A 1-bit picture kept as it is would be painted as a two-tone stencil
    // (black and clear) instead of its palette's colours.
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<QImage> loadAvatar(const ContractPorts& ports, std::string_view slug) {
    auto path = contract::avatarURL(ports, slug);
    if (!path) return std::nullopt;
    auto bytes = readRegularFile(*path);
    if (!bytes) return std::nullopt;
    return decodeAvatar(*bytes);
}

QImage coverSquare(const QImage& picture, int side) {
    if (picture.isNull() || side <= 0) return {};
    QImage scaled = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}

}  // namespace velk::avatar_image
