#include "share/jpeg_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <libheif/heif.h>
#include <vips/vips8>

namespace velk {

namespace {

constexpr int jpegQuality = 90;

// libvips is set up once per process: only the loaders meant for untrusted input may run,
// and no decoded image outlives its call in the operation cache, so memory stays at one item.
bool imageLibraryReady() {
    static const bool ready = [] {
        if (VIPS_INIT("velk-share") != 0) return false;
        vips_block_untrusted_set(TRUE);
        // Only the common photo formats are read at all: some loaders that libvips does not
        // flag as untrusted still read any text that looks like a number matrix as an image.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadHeif",
                                   "VipsForeignLoadWebp", "VipsForeignLoadNsgif", "VipsForeignLoadTiff"})
            vips_operation_block_set(loader, FALSE);
        // Damaged files are expected here; their warnings are no one's business.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

// An open regular file; shared files may be anything, and a FIFO or device would block.
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& file) : descriptor_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat status {};
        if (descriptor_ >= 0 && (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    ~OpenFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }

    // A fresh libvips source reading from the start of the file.
    vips::VSource source() const {
        ::lseek(descriptor_, 0, SEEK_SET);
        return vips::VSource::new_from_descriptor(descriptor_);
    }

    bool startsAsHEIF() const {
        std::array<std::uint8_t, 32> head{};
        auto count = ::pread(descriptor_, head.data(), head.size(), 0);
        if (count < 12) return false;
        auto kind = heif_check_filetype(head.data(), static_cast<int>(count));
        return kind == heif_filetype_yes_supported;
    }

private:
    int descriptor_;
};

std::optional<Bytes> encodeJPEG(const vips::VImage& image) {
    VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()->set("Q", jpegQuality)->set("strip", true));
    std::size_t length = 0;
    auto* data = static_cast<const std::uint8_t*>(vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr));
    std::optional<Bytes> bytes;
    if (data && length > 0) bytes = Bytes(data, data + length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

bool withinPixelLimit(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * height <= maximumWholeImagePixels;
}

// libvips applies a HEIF file's rotation and mirror boxes whenever it loads one, so the
// image as stored is decoded with libheif itself, its transformations ignored.
std::optional<Bytes> wholeHEIFImage(const std::filesystem::path& file) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;

    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    if (!withinPixelLimit(heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())))
        return std::nullopt;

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
        return encodeJPEG(vips::VImage::new_from_memory(const_cast<std::uint8_t*>(plane), size, width, height, 3,
                                                        VIPS_FORMAT_UCHAR));
    std::vector<std::uint8_t> pixels(size);
    for (int row = 0; row < height; ++row)
        std::copy_n(plane + static_cast<std::ptrdiff_t>(row) * stride, rowBytes,
                    pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * rowBytes));
    image.reset();
    return encodeJPEG(vips::VImage::new_from_memory(pixels.data(), size, width, height, 3, VIPS_FORMAT_UCHAR));
}

std::optional<Bytes> wholeImage(const OpenFile& file) {
    vips::VImage image = vips::VImage::new_from_source(file.source(), "",
                                                       vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // The header is read, the pixels are not yet: refuse a claimed size before decoding it.
    if (!withinPixelLimit(image.width(), image.height())) return std::nullopt;
    return encodeJPEG(image);
}

std::optional<Bytes> thumbnail(const OpenFile& file, int maximumPixelSize) {
    // JPEG shrinks on load, so even a huge one is never decoded at full size. Other formats
    // (HEIF without an embedded thumbnail, GIF, ...) may be decoded whole: their claimed
    // size is checked from the header first.
    vips::VImage header = vips::VImage::new_from_source(file.source(), "",
                                                        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    bool shrinksOnLoad = header.get_typeof("vips-loader") != 0 &&
                         std::string_view(header.get_string("vips-loader")).starts_with("jpegload");
    if (!shrinksOnLoad && !withinPixelLimit(header.width(), header.height())) return std::nullopt;

    // Never enlarged.
    vips::VImage image = vips::VImage::thumbnail_source(
        file.source(), maximumPixelSize,
        vips::VImage::option()->set("height", maximumPixelSize)->set("size", VIPS_SIZE_DOWN));
    return encodeJPEG(image);
}

}  // namespace

std::optional<Bytes> jpegData(const std::filesystem::path& file, int maximumPixelSize, ImageExtent extent) {
    if (!imageLibraryReady()) return std::nullopt;
    OpenFile opened(file);
    if (!opened.isOpen()) return std::nullopt;
    try {
        if (extent == ImageExtent::WholeImage)
            return opened.startsAsHEIF() ? wholeHEIFImage(file) : wholeImage(opened);
        if (maximumPixelSize <= 0) return std::nullopt;
        return thumbnail(opened, maximumPixelSize);
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

}  // namespace velk
