/*
 * Decodes image bytes into a width, a height, a channel count and interleaved samples, and checks
 * when decodePicture gives nothing instead. The tests write image files into a temporary folder,
 * read them back as bytes and pass only those bytes on, so the decoder never sees a file name or
 * extension. The caller's format set and limits decide what is accepted: too many pixels refuse a
 * picture, while a maximum side shrinks it.
 */
#include "common/linux/images.h"

#include <gtest/gtest.h>

#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"

namespace velk::images {
namespace {

namespace fs = std::filesystem;
using velk::testing::TemporaryFolder;

Bytes fileBytes(const fs::path& file) {
    const std::string text = velk::testing::readFile(file);
    return Bytes(text.begin(), text.end());
}

// Assistant pictures may be PNG or JPEG only; shared photos any common photo format; text
// that some loaders would read as an image is never a picture.
TEST(ImageAdapter, EachCallerReadsOnlyTheFormatsItAllows) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        bool picture;
        bool photo;
    };
    const Case cases[] = {
        {"a.png", true, true},     {"a.jpg", true, true},         {"a.webp", false, true},
        {"a.gif", false, true},    {"a.tiff", false, true},       {"a.heic", false, true},
        {"matrix.txt", false, false}, {"table.csv", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.path() / c.name;
        // The text and CSV bodies are plain number grids, so a loader that takes a matrix for
        // pixels would succeed on them and fail the test.
        if (file.extension() == ".txt") velk::testing::writeFile(file, "2 2\n1 2\n3 4\n");
        else if (file.extension() == ".csv") velk::testing::writeFile(file, "1,2,3\n4,5,6\n");
        else if (file.extension() == ".heic") velk::testing::makeHEIC(file, 40, 20);
        else velk::testing::makeImage(file, 40, 20);
        const Bytes bytes = fileBytes(file);
        const PictureLimits limits{.maximumPixels = 4096 * 4096};
        EXPECT_EQ(decodePicture(bytes, Formats::pictures, limits).has_value(), c.picture);
        auto photo = decodePicture(bytes, Formats::photos, limits);
        // A mismatch here ends the whole test, so later rows do not run; the picture check above
        // only records its failure and goes on.
        ASSERT_EQ(photo.has_value(), c.photo);
        if (photo) {
            EXPECT_EQ(photo->width, 40);
            EXPECT_EQ(photo->height, 20);
            // Rows are packed without padding: with three channels, 40 * 20 * 3 = 2400 samples.
            EXPECT_EQ(photo->samples.size(), std::size_t{40} * 20 * static_cast<std::size_t>(photo->channels));
        }
    }
}

TEST(ImageAdapter, PicturesComeUprightScaledDownAndWithinTheirPixelLimit) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "turned.jpg";
    velk::testing::makeJPEG(file, 64, 32, 6);  // stored wide, to be shown tall
    const Bytes bytes = fileBytes(file);

    // The limit equals the 2048 stored pixels exactly, so it is inclusive. Turning swaps the sides
    // and leaves the count unchanged.
    auto upright = decodePicture(bytes, Formats::pictures, {.maximumPixels = 64 * 32});
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 32);
    EXPECT_EQ(upright->height, 64);
    // The stored left half (red) is on top once turned clockwise.
    EXPECT_GT(upright->samples[0], 200);
    // Red and not blue in the first pixel tells the right turn from the opposite one, which would
    // put the stored right half on top.
    EXPECT_LT(upright->samples[2], 80);

    // The longer side decides the scale: 64 becomes 16, a quarter, so 32 becomes 8.
    auto small = decodePicture(bytes, Formats::pictures, {.maximumPixels = 64 * 32, .maximumSide = 16});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 8);
    EXPECT_EQ(small->height, 16);

    // One pixel short of 2048 refuses the picture; it is not scaled down to fit.
    EXPECT_FALSE(decodePicture(bytes, Formats::pictures, {.maximumPixels = 64 * 32 - 1}));
    EXPECT_FALSE(decodePicture(Bytes{}, Formats::photos, {.maximumPixels = 1}));
}

// Assistant pictures in the colours a colour-managed viewer shows: without a profile a
// picture is sRGB and keeps its values; with one (Display P3) it is converted.
TEST(ImageAdapter, PicturesComeInTheColoursAColourManagedViewerShows) {
    TemporaryFolder folder;
    const Bytes p3 = velk::testing::displayP3Profile();
    using velk::testing::ColourTag;
    struct Case {
        const char* name;
        velk::testing::Rgb stored;
        ColourTag tag;
    };
    const Case cases[] = {
        {"no profile.png", {39, 120, 199}, ColourTag::none},
        {"no profile.jpg", {0, 200, 0}, ColourTag::none},
        {"Display P3.png", {63, 118, 193}, ColourTag::profile},
        {"Display P3.jpg", {233, 51, 35}, ColourTag::profile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.path() / c.name;
        velk::testing::makeFlatImage(file, 32, 32, c.stored, c.tag, p3);
        // JPEG is lossy, so the expected colour starts from the pixel read back from the file and
        // not from the one asked for.
        const velk::testing::Rgb stored = velk::testing::decodeFile(file).pixel(16, 16);
        const velk::testing::Rgb shown = c.tag == ColourTag::none ? stored : velk::testing::displayP3InSRGB(stored);

        auto pixels = decodePicture(fileBytes(file), Formats::pictures, {.maximumPixels = 32 * 32});
        ASSERT_TRUE(pixels);
        // The centre pixel comes after 16 full rows and 16 pixels, at 528, times the channels:
        // sample 1584 with three of them.
        const std::size_t at = (std::size_t{16} * 32 + 16) * static_cast<std::size_t>(pixels->channels);
        EXPECT_NEAR(pixels->samples[at], shown.red, 3);
        EXPECT_NEAR(pixels->samples[at + 1], shown.green, 3);
        EXPECT_NEAR(pixels->samples[at + 2], shown.blue, 3);
    }
}

}  // namespace
}  // namespace velk::images
