#include "common/linux/images.h"

#include <dlfcn.h>
#include <gmodule.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/linux/vips_images.h"

namespace velk::images {

namespace {

// The loaders of each set, by the names of their classes; each class has one subclass per
// kind of input ("VipsForeignLoadPngBuffer").
constexpr std::array<const char*, 2> pictureLoaders = {"VipsForeignLoadPng", "VipsForeignLoadJpeg"};
constexpr std::array<const char*, 6> photoLoaders = {"VipsForeignLoadPng",  "VipsForeignLoadJpeg",
                                                     "VipsForeignLoadHeif", "VipsForeignLoadWebp",
                                                     "VipsForeignLoadNsgif", "VipsForeignLoadTiff"};

// A folder of our own installation: the one that holds the code running this.
std::string ownFolder() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&libraryReady), &self) == 0 || self.dli_fname == nullptr) return "/nonexistent";
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(self.dli_fname, error).parent_path();
    return error ? "/nonexistent" : folder.string();
}

// Starts libvips without any module of its own. It loads every one (PDF, ImageMagick, slides,
// JPEG XL, HEIF: some thirty more libraries, and their start-up) from
// $VIPSHOME/lib/vips-modules-x.y, else from where it was installed. VIPSHOME names a folder
// of ours, which holds no such modules, while it starts, and is then put back as it was:
// libvips sets VIPSHOME itself while it starts, so this is no change of the environment it
// would not make. The one loader of theirs that is wanted, HEIF, is loaded by heifReady().
bool startWithoutModules() {
    const char* was = std::getenv("VIPSHOME");
    const std::optional<std::string> previous = was ? std::optional<std::string>(was) : std::nullopt;
    setenv("VIPSHOME", ownFolder().c_str(), 1);
    const bool started = VIPS_INIT("velk") == 0;
    if (previous) setenv("VIPSHOME", previous->c_str(), 1);
    else unsetenv("VIPSHOME");
    return started;
}

// Whether libvips reads HEIF: its loader is a libvips module, loaded on first need.
bool heifReady() {
    static const bool ready = g_module_open(VELK_VIPS_HEIF_MODULE, G_MODULE_BIND_LAZY) != nullptr;
    return ready;
}

}  // namespace

bool libraryReady() {
    static const bool ready = [] {
        if (!startWithoutModules()) return false;
        vips_block_untrusted_set(TRUE);
        // Only the common photo formats are read at all: some loaders that libvips does not
        // flag as untrusted still read any text that looks like a number matrix as an image.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : photoLoaders) vips_operation_block_set(loader, FALSE);
        // Damaged files are expected here; their warnings are no one's business.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

bool allows(Formats formats, const char* loader) {
    if (loader == nullptr) return false;
    const std::string_view name(loader);
    const auto startsName = [&](const char* prefix) { return name.starts_with(prefix); };
    return formats == Formats::pictures ? std::ranges::any_of(pictureLoaders, startsName)
                                        : std::ranges::any_of(photoLoaders, startsName);
}

vips::VSource sourceOf(const linux_files::RegularFile& file) {
    ::lseek(file.descriptor(), 0, SEEK_SET);
    return vips::VSource::new_from_descriptor(file.descriptor());
}

std::optional<vips::VImage> openImage(const linux_files::RegularFile& file, Formats formats) {
    if (formats == Formats::photos) heifReady();
    // The loader is chosen from the first bytes before any of it runs, so a format the
    // caller does not take is never parsed at all.
    vips::VSource sniffed = sourceOf(file);
    if (!allows(formats, vips_foreign_find_load_source(sniffed.get_source()))) {
        vips_error_clear();
        return std::nullopt;
    }
    return vips::VImage::new_from_source(sourceOf(file), "",
                                         vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
}

bool withinPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maximumPixels) {
    return width > 0 && height > 0 && width * height <= maximumPixels;
}

void convertToSRGB(vips::VOption* options, const vips::VImage& header, const char* impliedProfile) {
    const bool ownProfile = header.get_typeof(VIPS_META_ICC_NAME) != 0;
    if (!ownProfile && impliedProfile == nullptr) return;
    options->set("export_profile", "srgb")->set("intent", VIPS_INTENT_RELATIVE);
    if (!ownProfile) options->set("import_profile", impliedProfile);
}

std::optional<Pixels> decodePictureWithLibvips(std::span<const std::uint8_t> bytes, Formats formats,
                                               PictureLimits limits) {
    if (bytes.empty() || !libraryReady()) return std::nullopt;
    if (formats == Formats::photos) heifReady();
    if (!allows(formats, vips_foreign_find_load_buffer(bytes.data(), bytes.size()))) {
        vips_error_clear();
        return std::nullopt;
    }
    try {
        // Loading reads the header only; a picture too large to decode in good time (a small
        // file can announce a huge image) is refused before its pixels are touched.
        vips::VImage header = vips::VImage::new_from_buffer(
            bytes.data(), bytes.size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (!withinPixelLimit(header.width(), header.height(), limits.maximumPixels)) return std::nullopt;

        // Turned upright as stored, and shrunk while loading where the format allows it.
        const int side = limits.maximumSide > 0 ? limits.maximumSide : std::max(header.width(), header.height());
        VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
        vips::VImage image;
        try {
            auto options = vips::VImage::option()->set("height", side)->set("size", VIPS_SIZE_DOWN);
            convertToSRGB(options, header);
            image = vips::VImage::thumbnail_buffer(blob, side, options);
        } catch (...) {
            vips_area_unref(VIPS_AREA(blob));
            throw;
        }
        vips_area_unref(VIPS_AREA(blob));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);

        Pixels pixels;
        pixels.width = image.width();
        pixels.height = image.height();
        pixels.channels = image.bands();
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        if (!memory) return std::nullopt;
        const auto* samples = static_cast<const std::uint8_t*>(memory);
        pixels.samples.assign(samples, samples + size);
        g_free(memory);
        if (pixels.channels < 3 ||
            pixels.samples.size() != static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) *
                                         static_cast<std::size_t>(pixels.channels))
            return std::nullopt;
        return pixels;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

}  // namespace velk::images
