#include "share/linux/jpeg_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <memory>
#include <utility>
#include <span>
#include <string_view>
#include <vector>

#include <libheif/heif.h>
#include <vips/vips8>

#include "common/linux/vips_images.h"

namespace velk::share {

namespace {

constexpr int jpegQuality = 90;

using linux_files::RegularFile;

bool startsAsHEIF(const RegularFile& file) {
    std::array<std::uint8_t, 32> head{};
    auto count = ::pread(file.descriptor(), head.data(), head.size(), 0);
    if (count < 12) return false;
    auto kind = heif_check_filetype(head.data(), static_cast<int>(count));
    return kind == heif_filetype_yes_supported;
}

std::optional<Bytes> encodeJPEG(const vips::VImage& image) {
    VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()->set("Q", jpegQuality)->set("strip", true));
    std::size_t length = 0;
    auto* data = static_cast<const std::uint8_t*>(vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr));
    std::optional<Bytes> bytes;
    if (data && length > 0) bytes = Bytes(data, data + length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// Puts an ICC profile into JPEG bytes as the standard APP2 "ICC_PROFILE" segments, right
// after the start marker and the JFIF segment. libvips writes a profile only together with
// EXIF (and so an orientation tag), which a conversion must not carry. A profile too large
// for the format's 255 segments is left out.
void embedProfile(Bytes& jpeg, std::span<const std::uint8_t> profile) {
    constexpr std::size_t chunk = 65'519;  // a segment's 65,535 bytes less its length and header
    constexpr std::string_view signature{"ICC_PROFILE\0", 12};
    const std::size_t count = (profile.size() + chunk - 1) / chunk;
    if (profile.empty() || count > 255 || jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
    std::size_t at = 2;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) at += 2 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
    if (at > jpeg.size()) return;

    Bytes segments;
    segments.reserve(profile.size() + count * 18);
    for (std::size_t index = 0; index < count; ++index) {
        auto piece = profile.subspan(index * chunk, std::min(chunk, profile.size() - index * chunk));
        const std::size_t length = 2 + signature.size() + 2 + piece.size();
        segments.insert(segments.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xFF)});
        segments.insert(segments.end(), signature.begin(), signature.end());
        segments.push_back(static_cast<std::uint8_t>(index + 1));
        segments.push_back(static_cast<std::uint8_t>(count));
        segments.insert(segments.end(), piece.begin(), piece.end());
    }
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
}

// The whole image as JPEG with the photo's own profile, its pixels as stored.
std::optional<Bytes> encodeWholeJPEG(const vips::VImage& image, std::span<const std::uint8_t> profile) {
    auto bytes = encodeJPEG(image);
    if (bytes) embedProfile(*bytes, profile);
    return bytes;
}

// A copy of the ICC profile libvips found in the image; empty when there is none. A copy,
// because the loader replaces the image's metadata once it decodes the pixels.
Bytes profileOf(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    std::size_t length = 0;
    const auto* data = static_cast<const std::uint8_t*>(image.get_blob(VIPS_META_ICC_NAME, &length));
    return data ? Bytes(data, data + length) : Bytes();
}

// One of libvips' built-in ICC profiles ("srgb", "p3", ...); empty when it has none.
Bytes builtInProfile(const char* name) {
    VipsBlob* blob = nullptr;
    if (vips_profile_load(name, &blob, nullptr) != 0 || blob == nullptr) return {};
    std::size_t length = 0;
    const auto* data = static_cast<const std::uint8_t*>(vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr));
    Bytes profile = data ? Bytes(data, data + length) : Bytes();
    vips_area_unref(VIPS_AREA(blob));
    return profile;
}

// Whether a HEIF image gives its colour only as code points (nclx) that say Display P3:
// its primaries with the sRGB curve, as phones store photos, and exactly libvips' "p3".
bool colourIsDisplayP3WithoutICC(const heif_image_handle* handle) {
    if (heif_image_handle_get_raw_color_profile_size(handle) != 0) return false;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || nclx == nullptr) return false;
    const bool p3 = nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1 &&
                    nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1;
    heif_nclx_color_profile_free(nclx);
    return p3;
}

// The ICC profile a HEIF image's pixels are stored in: its own, or the Display P3 its code
// points stand for; empty for sRGB and for colour this cannot express as a profile.
Bytes heifProfile(const heif_image_handle* handle) {
    if (colourIsDisplayP3WithoutICC(handle)) return builtInProfile("p3");
    Bytes profile(heif_image_handle_get_raw_color_profile_size(handle));
    if (!profile.empty() && heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok)
        profile.clear();
    return profile;
}

using HEIFContext = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using HEIFHandle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;

// libheif reads the file through its descriptor, at the reader's own position.
struct HEIFFileReader {
    const RegularFile& file;
    std::int64_t position = 0;

    static const heif_reader* functions() {
        static const heif_reader calls{
            .reader_api_version = 1,
            .get_position = [](void* self) { return static_cast<HEIFFileReader*>(self)->position; },
            .read =
                [](void* data, std::size_t size, void* self) {
                    auto& reader = *static_cast<HEIFFileReader*>(self);
                    auto* bytes = static_cast<std::uint8_t*>(data);
                    std::size_t filled = 0;
                    while (filled < size) {
                        const ssize_t count = ::pread(reader.file.descriptor(), bytes + filled, size - filled,
                                                      static_cast<off_t>(reader.position));
                        if (count < 0 && errno == EINTR) continue;
                        if (count <= 0) return 1;
                        filled += static_cast<std::size_t>(count);
                        reader.position += count;
                    }
                    return 0;
                },
            .seek =
                [](std::int64_t to, void* self) {
                    auto& reader = *static_cast<HEIFFileReader*>(self);
                    if (to < 0 || static_cast<std::uintmax_t>(to) > reader.file.size()) return 1;
                    reader.position = to;
                    return 0;
                },
            .wait_for_file_size =
                [](std::int64_t size, void* self) {
                    auto& reader = *static_cast<HEIFFileReader*>(self);
                    return size >= 0 && static_cast<std::uintmax_t>(size) <= reader.file.size()
                               ? heif_reader_grow_status_size_reached
                               : heif_reader_grow_status_size_beyond_eof;
                },
        };
        return &calls;
    }
};

// The primary image of a HEIF file, its pixels not yet decoded. `reader` is read from until
// the context is gone.
struct PrimaryHEIFImage {
    HEIFContext context;
    HEIFHandle handle;
};

std::optional<PrimaryHEIFImage> primaryHEIFImage(HEIFFileReader& reader) {
    HEIFContext context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_reader(context.get(), HEIFFileReader::functions(), &reader, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    HEIFHandle handle(rawHandle, heif_image_handle_release);
    return PrimaryHEIFImage{std::move(context), std::move(handle)};
}

bool withinPixelLimit(std::int64_t width, std::int64_t height) {
    return images::withinPixelLimit(width, height, maximumWholeImagePixels);
}

// libvips applies a HEIF file's rotation and mirror boxes whenever it loads one, so the
// image as stored is decoded with libheif itself, its transformations ignored.
std::optional<Bytes> wholeHEIFImage(const RegularFile& file) {
    HEIFFileReader reader{file};
    auto primary = primaryHEIFImage(reader);
    if (!primary) return std::nullopt;
    const HEIFHandle& handle = primary->handle;
    if (!withinPixelLimit(heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())))
        return std::nullopt;
    // The pixels stay as stored, so the profile they were stored in goes with them.
    const Bytes profile = heifProfile(handle.get());

    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(heif_decoding_options_alloc(),
                                                                                          heif_decoding_options_free);
    options->ignore_transformations = 1;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get()).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);

    int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || !withinPixelLimit(width, height)) return std::nullopt;

    // libvips wants the rows back to back; libheif may pad them.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t size = rowBytes * static_cast<std::size_t>(height);
    if (static_cast<std::size_t>(stride) == rowBytes)
        return encodeWholeJPEG(vips::VImage::new_from_memory(const_cast<std::uint8_t*>(plane), size, width, height, 3,
                                                             VIPS_FORMAT_UCHAR),
                               profile);
    std::vector<std::uint8_t> pixels(size);
    for (int row = 0; row < height; ++row)
        std::copy_n(plane + static_cast<std::ptrdiff_t>(row) * stride, rowBytes,
                    pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * rowBytes));
    image.reset();
    return encodeWholeJPEG(vips::VImage::new_from_memory(pixels.data(), size, width, height, 3, VIPS_FORMAT_UCHAR),
                           profile);
}

std::optional<Bytes> wholeImage(const RegularFile& file) {
    auto image = images::openImage(file, images::Formats::photos);
    // The header is read, the pixels are not yet: refuse a claimed size before decoding it.
    if (!image || !withinPixelLimit(image->width(), image->height())) return std::nullopt;
    return encodeWholeJPEG(*image, profileOf(*image));
}

std::optional<Bytes> thumbnail(const RegularFile& file, int maximumPixelSize) {
    // JPEG shrinks on load, so even a huge one is never decoded at full size. Other formats
    // (HEIF without an embedded thumbnail, GIF, ...) may be decoded whole: their claimed
    // size is checked from the header first.
    auto header = images::openImage(file, images::Formats::photos);
    if (!header) return std::nullopt;
    bool shrinksOnLoad = header->get_typeof("vips-loader") != 0 &&
                         std::string_view(header->get_string("vips-loader")).starts_with("jpegload");
    if (!shrinksOnLoad && !withinPixelLimit(header->width(), header->height())) return std::nullopt;

    // Never enlarged. A photo with a profile of its own (Display P3, say) is turned into
    // sRGB, which is how a preview without a profile is shown; one without a profile is
    // sRGB. libvips reads a HEIF file's ICC profile but not its code points, so Display P3
    // given that way is named as the profile to convert from.
    auto options = vips::VImage::option()->set("height", maximumPixelSize)->set("size", VIPS_SIZE_DOWN);
    const char* impliedProfile = nullptr;
    if (startsAsHEIF(file)) {
        HEIFFileReader reader{file};
        auto primary = primaryHEIFImage(reader);
        if (primary && colourIsDisplayP3WithoutICC(primary->handle.get())) impliedProfile = "p3";
    }
    images::convertToSRGB(options, *header, impliedProfile);
    vips::VImage image = vips::VImage::thumbnail_source(images::sourceOf(file), maximumPixelSize, options);
    return encodeJPEG(image);
}

}  // namespace

std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize, ImageExtent extent) {
    if (!images::libraryReady()) return std::nullopt;
    auto opened = RegularFile::open(file);
    if (!opened) return std::nullopt;
    try {
        if (extent == ImageExtent::WholeImage) return startsAsHEIF(*opened) ? wholeHEIFImage(*opened) : wholeImage(*opened);
        if (maximumPixelSize <= 0) return std::nullopt;
        return thumbnail(*opened, maximumPixelSize);
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

}  // namespace velk::share
