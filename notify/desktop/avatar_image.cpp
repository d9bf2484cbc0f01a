#include "notify/desktop/avatar_image.h"

#include <vips/vips8>

namespace velk::notify::desktop {

namespace {

// The avatar is a file anyone with the container could have left there: only the PNG and
// JPEG loaders may read it, and nothing decoded stays in libvips' operation cache.
bool imageLibraryReady() {
    static const bool ready = [] {
        if (VIPS_INIT("VelkMacNotify") != 0) return false;
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : {"VipsForeignLoadPng", "VipsForeignLoadJpeg"}) vips_operation_block_set(loader, FALSE);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

}  // namespace

std::optional<ImageData> decodeAvatar(const Bytes& bytes) {
    if (bytes.empty() || !imageLibraryReady()) return std::nullopt;
    try {
        // Loading reads the header only; a picture too large to decode in good time (a small
        // file can announce a huge image) is refused before its pixels are touched.
        vips::VImage loaded = vips::VImage::new_from_buffer(
            bytes.data(), bytes.size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (static_cast<std::int64_t>(loaded.width()) * loaded.height() > maximumAvatarPixels) return std::nullopt;
        vips::VImage image = loaded.thumbnail_image(avatarSide, vips::VImage::option()->set("size", VIPS_SIZE_DOWN));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);

        ImageData data;
        data.width = image.width();
        data.height = image.height();
        data.channels = image.bands();
        data.hasAlpha = data.channels == 4;
        data.rowstride = data.width * data.channels;
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        if (!memory) return std::nullopt;
        const auto* pixels = static_cast<const std::uint8_t*>(memory);
        data.pixels.assign(pixels, pixels + size);
        g_free(memory);
        if (data.pixels.size() != static_cast<std::size_t>(data.rowstride) * static_cast<std::size_t>(data.height))
            return std::nullopt;
        return data;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

}  // namespace velk::notify::desktop
