/*
 * Builds test pictures in memory, saves them as JPEG, PNG, HEIC or whatever libvips writes, and
 * decodes such pictures back into plain RGB bytes. The makers fill a buffer of 3 bytes a pixel,
 * hand it to libvips or, for HEIC, to libheif, and add the orientation or colour tag on the way
 * out. Decoding goes through describe(), which reports the orientation tag without applying it.
 * Functions that use libvips call initialise() first; libheif errors become exceptions through
 * check(). displayP3InSRGB() stands apart and computes expected colours by arithmetic alone.
 */
#include "tests/share/test_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <libheif/heif.h>
#include <vips/vips8>

namespace velk::testing {

namespace {

void initialise() {
    // The static runs VIPS_INIT once, on the first call, and keeps the outcome: after a failed
    // start every later call throws too.
    static const bool ready = VIPS_INIT("velk-share-tests") == 0;
    if (!ready) throw std::runtime_error("libvips cannot start");
}

std::vector<std::uint8_t> halves(int width, int height) {
    // Each factor is widened before multiplying, so the product is not computed in int, where a
    // large picture could overflow.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
            // Integer division gives the odd column to the blue side: at width 5, columns 0 and 1
            // are red and 2 to 4 are blue. At width 1 the whole image is blue.
            bool left = x < width / 2;
            pixel[0] = left ? 230 : 20;
            pixel[1] = 20;
            pixel[2] = left ? 20 : 230;
        }
    return pixels;
}

void check(const heif_error& error) {
    if (error.code != heif_error_Ok) throw std::runtime_error(error.message);
}

DecodedImage describe(vips::VImage image) {
    DecodedImage decoded;
    // get_int throws for a field that is not there, so its presence is tested first and a missing
    // tag leaves the optional empty.
    if (image.get_typeof("orientation") != 0) decoded.orientation = image.get_int("orientation");
    // The conversion comes first so that a grey image has three bands to extract; taking bands 0
    // to 2 then drops an alpha channel. This keeps the 3 bytes a pixel that DecodedImage::pixel()
    // counts on.
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).extract_band(0, vips::VImage::option()->set("n", 3));
    decoded.width = image.width();
    decoded.height = image.height();
    std::size_t size = 0;
    // libvips allocates this buffer and the caller owns it, so the bytes are copied out and the
    // buffer is released with g_free.
    void* memory = image.write_to_memory(&size);
    auto* bytes = static_cast<std::uint8_t*>(memory);
    decoded.rgb.assign(bytes, bytes + size);
    g_free(memory);
    return decoded;
}

}  // namespace

void makeJPEG(const std::filesystem::path& file, int width, int height, int orientation) {
    initialise();
    auto pixels = halves(width, height);
    // new_from_memory refers to the vector instead of copying it, so `pixels` has to live until
    // the save is done. copy() gives an image whose metadata may be changed.
    auto image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR).copy();
    image.set("orientation", orientation);
    // The high quality keeps compression from moving the colours far: 230 and 20 each start 80
    // away from the limits of 150 and 100 in isRed() and isBlue().
    image.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 95));
}

void makeImage(const std::filesystem::path& file, int width, int height) {
    initialise();
    auto pixels = halves(width, height);
    vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR)
        .write_to_file(file.c_str());
}

namespace {

using HeifImage = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

// An 8-bit interleaved RGB HEIF image holding `pixels` (rows of width × 3 bytes).
HeifImage heifImage(const std::vector<std::uint8_t>& pixels, int width, int height) {
    heif_image* rawImage = nullptr;
    check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage));
    // The raw pointer gets its owner at once, so the image is released if a later check() throws.
    HeifImage image(rawImage, heif_image_release);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8));
    // libheif may pad its rows, so the stride can exceed width × 3 and the rows are copied one at
    // a time. With width 5 and a stride of 16, row 2 starts at byte 30 of `pixels` but at byte 32
    // of the plane.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        std::copy_n(&pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3],
                    static_cast<std::size_t>(width) * 3, plane + static_cast<std::ptrdiff_t>(y) * stride);
    return image;
}

}  // namespace

void makeHEIC(const std::filesystem::path& file, int width, int height, int orientation) {
    // This path uses libheif alone, so it does not need initialise(). The context is declared
    // first and therefore released last, after the encoder and the image.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    auto image = heifImage(halves(width, height), width, height);

    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder));
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    check(heif_encoder_set_lossy_quality(encoder.get(), 90));
    // The allocator fills in libheif's defaults, so only the fields that should differ are set.
    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                          heif_encoding_options_free);
    // The command-line encoder writes no rotation box; the encoding options do.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr));
    check(heif_context_write_to_file(context.get(), file.c_str()));
}

Bytes displayP3Profile() {
    initialise();
    VipsBlob* blob = nullptr;
    if (vips_profile_load("p3", &blob, nullptr) != 0 || blob == nullptr) throw std::runtime_error("no built-in P3 profile");
    std::size_t length = 0;
    auto* data = static_cast<const std::uint8_t*>(vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr));
    // The blob still owns `data`, so the copy has to be made before the unref, which may free it.
    Bytes profile(data, data + length);
    vips_area_unref(VIPS_AREA(blob));
    return profile;
}

void makeFlatImage(const std::filesystem::path& file, int width, int height, Rgb colour, ColourTag tag,
                   const Bytes& profile) {
    initialise();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The size is a multiple of 3, so at + 2 stays inside the buffer. Components are expected in 0
    // to 255; the cast would wrap 256 to 0.
    for (std::size_t at = 0; at < pixels.size(); at += 3) {
        pixels[at] = static_cast<std::uint8_t>(colour.red);
        pixels[at + 1] = static_cast<std::uint8_t>(colour.green);
        pixels[at + 2] = static_cast<std::uint8_t>(colour.blue);
    }
    const auto extension = file.extension();
    // The comparison is case-sensitive. Apart from the two HEIC spellings, exactly ".png" gives a
    // PNG and any other extension a JPEG. In this branch only ColourTag::profile adds a tag.
    if (extension != ".HEIC" && extension != ".heic") {
        auto image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR).copy();
        // The null callback means libvips does not free the profile bytes. They stay the caller's
        // and must last until the save below has finished.
        if (tag == ColourTag::profile)
            image.set(VIPS_META_ICC_NAME, nullptr, const_cast<std::uint8_t*>(profile.data()), profile.size());
        if (extension == ".png") image.pngsave(file.c_str());
        else image.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 95));
        return;
    }
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    auto image = heifImage(pixels, width, height);
    // Declared before `options`, which may point to it, so it is destroyed after them and is still
    // alive during encoding.
    std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)> nclx(heif_nclx_color_profile_alloc(),
                                                                                          heif_nclx_color_profile_free);
    // The code points name the P3 primaries with the sRGB transfer curve, the same pairing
    // displayP3InSRGB() assumes. The BT.601 matrix and full range describe the YCbCr form the
    // encoder stores.
    if (tag == ColourTag::displayP3CodePoints) {
        nclx->color_primaries = heif_color_primaries_SMPTE_EG_432_1;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        check(heif_image_set_nclx_color_profile(image.get(), nclx.get()));
    } else if (tag == ColourTag::profile) {
        check(heif_image_set_raw_color_profile(image.get(), "prof", profile.data(), profile.size()));
    }
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder));
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    check(heif_encoder_set_lossy_quality(encoder.get(), 95));
    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                          heif_encoding_options_free);
    // The profile set on the image describes the input pixels; this option chooses the one written
    // to the file.
    if (tag == ColourTag::displayP3CodePoints) {
        options->output_nclx_profile = nclx.get();
        // Otherwise libheif leaves the code points out.
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr));
    check(heif_context_write_to_file(context.get(), file.c_str()));
}

void makeTaggedImage(const std::filesystem::path& file, int width, int height, Rgb colour, const Bytes& profile) {
    const bool heic = file.extension() == ".HEIC" || file.extension() == ".heic";
    makeFlatImage(file, width, height, colour,
                  heic && profile.empty() ? ColourTag::displayP3CodePoints : ColourTag::profile, profile);
}

Bytes embeddedProfile(const Bytes& encoded) {
    initialise();
    auto image = vips::VImage::new_from_buffer(encoded.data(), encoded.size(), "");
    // get_blob throws when the field is missing, so an image without a profile returns early with
    // empty bytes.
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    std::size_t length = 0;
    const auto* data = static_cast<const std::uint8_t*>(image.get_blob(VIPS_META_ICC_NAME, &length));
    // The bytes belong to `image`, which goes away on return, hence the copy.
    return Bytes(data, data + length);
}

// Undoes the transfer curve, applies the matrix to linear light, then clips and encodes again.
// Display P3 and sRGB share one curve, so the same pair of lambdas serves both. Stored (255, 0, 0)
// becomes linear (1.2247, -0.0421, -0.0196), is clipped to (1, 0, 0) and returns as (255, 0, 0).
// Each matrix row sums to about 1, so white stays white.
Rgb displayP3InSRGB(const Rgb& stored) {
    const auto linear = [](int value) {
        const double v = value / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const auto encoded = [](double v) {
        // Clipping has to come before encoding: -0.0420580 would otherwise take the straight part
        // of the curve and come out as -139.
        v = std::clamp(v, 0.0, 1.0);
        return static_cast<int>(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
    };
    // Display P3 to sRGB, both with the D65 white point: the sRGB matrix inverted times P3's.
    constexpr double toSRGB[3][3] = {{1.2247453, -0.2249044, 0.0},
                                     {-0.0420580, 1.0420809, 0.0},
                                     {-0.0196423, -0.0786549, 1.0985372}};
    const double in[3] = {linear(stored.red), linear(stored.green), linear(stored.blue)};
    int out[3];
    for (int row = 0; row < 3; ++row)
        out[row] = encoded(toSRGB[row][0] * in[0] + toSRGB[row][1] * in[1] + toSRGB[row][2] * in[2]);
    return {out[0], out[1], out[2]};
}

Rgb DecodedImage::pixel(int x, int y) const {
    // x has to stay below `width`, because an index past the row's end lands in the next row: at
    // width 4, (4, 0) and (0, 1) both give 12. Past the end of the buffer, at() throws.
    std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return Rgb{rgb.at(at), rgb.at(at + 1), rgb.at(at + 2)};
}

DecodedImage decode(const Bytes& jpeg) {
    initialise();
    // libvips reads from the caller's bytes while decoding. describe() copies all pixels out
    // before returning, so the result does not depend on `jpeg` afterwards.
    return describe(vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), ""));
}

DecodedImage decodeFile(const std::filesystem::path& file) {
    initialise();
    return describe(vips::VImage::new_from_file(file.c_str()));
}

// The limits leave a gap, so a blend such as (125, 20, 125) at the seam is neither red nor blue,
// and no pixel can be both.
bool isRed(const Rgb& pixel) { return pixel.red > 150 && pixel.blue < 100; }
bool isBlue(const Rgb& pixel) { return pixel.blue > 150 && pixel.red < 100; }

}  // namespace velk::testing
