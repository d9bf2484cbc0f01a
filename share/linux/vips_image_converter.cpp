// ImageConverter for VelkMacShare: the photo module is loaded for the first file that may
// hold a photo, so a share of documents and texts never loads libvips.
#include <unistd.h>

#include <array>
#include <span>

#include "common/linux/images.h"
#include "common/linux/modules.h"
#include "common/linux/regular_file.h"
#include "share/linux/jpeg_data.h"
#include "share/linux/photo_module.h"

namespace velk::share {

namespace {

// Whether `file` is a regular file that begins like one of the photo formats.
bool mayHoldPhoto(const std::filesystem::path& file) {
    auto opened = linux_files::RegularFile::open(file);
    if (!opened) return false;
    std::array<std::uint8_t, images::signatureLength> head{};
    const auto count = ::pread(opened->descriptor(), head.data(), head.size(), 0);
    return count > 0 && images::beginsLikePhoto(std::span(head.data(), static_cast<std::size_t>(count)));
}

}  // namespace

std::optional<Bytes> VipsImageConverter::jpegData(const std::filesystem::path& file, int maximumPixelSize,
                                                  ImageExtent extent) {
    if (!mayHoldPhoto(file)) return std::nullopt;
    auto convert =
        reinterpret_cast<photo_module::JPEGData>(modules::symbol(photo_module::name, photo_module::jpegDataEntry));
    Bytes jpeg;
    if (convert == nullptr || !convert(file.c_str(), maximumPixelSize, extent, &jpeg)) return std::nullopt;
    return jpeg;
}

}  // namespace velk::share
