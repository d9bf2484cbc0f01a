// The image adapter as the programs call it: the libvips side is loaded on the first picture.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/linux/image_module.h"
#include "common/linux/images.h"
#include "common/linux/modules.h"

namespace velk::images {

bool beginsLikePhoto(std::span<const std::uint8_t> head) {
    const auto at = [&](std::size_t offset, std::string_view signature) {
        // The size test comes first, so short input simply fails to match: "WEBP" at offset 8
        // needs 12 bytes.
        return head.size() >= offset + signature.size() &&
               std::equal(signature.begin(), signature.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                          [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL bytes: each signature is four bytes long, where a plain C string
    // would end "MM\0*" after "MM".
    static constexpr std::array tiff = {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv};
    return at(0, "\xFF\xD8"sv) || at(0, "\x89PNG\r\n\x1A\n"sv) || at(0, "GIF8"sv) ||
           (at(0, "RIFF"sv) && at(8, "WEBP"sv)) || at(4, "ftyp"sv) ||
           std::ranges::any_of(tiff, [&](std::string_view signature) { return at(0, signature); });
}

std::optional<Pixels> decodePicture(std::span<const std::uint8_t> bytes, Formats formats, PictureLimits limits) {
    // This runs before the module lookup, so other bytes load nothing. It tests for the photo
    // formats even when `formats` is pictures: a GIF passes here and is turned down by the
    // module's own loader check.
    if (!beginsLikePhoto(bytes)) return std::nullopt;
    auto decode = reinterpret_cast<module::DecodePicture>(modules::symbol(module::name, module::decodePictureEntry));
    Pixels pixels;
    if (decode == nullptr || !decode(bytes.data(), bytes.size(), formats, limits, &pixels)) return std::nullopt;
    return pixels;
}

}  // namespace velk::images
