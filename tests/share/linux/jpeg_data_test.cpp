/*
 * Exercises jpegData, which takes a path, a longest-side limit and an ImageExtent and gives back
 * encoded image bytes or nothing. The tests put files in the fixture's folder, call jpegData and
 * decode the result again to compare size, orientation, pixels and profile. WholeImage is expected
 * to keep the pixels as they are stored, while Thumbnail comes out upright, in sRGB and within the
 * limit. Other tests feed it input that must end in an empty result, without waiting and without a
 * full-size decode. The last one also sends an oversized picture through ShareLoader, because a
 * file without a usable image must still be shared as a file.
 */
#include "share/linux/jpeg_data.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "common/linux/linux_file_system.h"
#include "share/share_loader.h"
#include "tests/share/share_fakes.h"
#include "tests/share/shared_files_test.h"
#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"

namespace velk::share {
namespace {

namespace fs = std::filesystem;
using testing::FakeItemProvider;

// Adds no members; place, writeFile, root, files and images come from the base fixture.
class JpegDataTest : public testing::SharedFilesTest {};

TEST_F(JpegDataTest, RotatedJPEGIsStoredAsIsButPreviewedUpright) {
    auto jpeg = place("portrait.jpg");
    // Orientation 6 asks viewers to turn the picture 90° clockwise, so 64 × 32 stored pixels are
    // shown as 32 × 64.
    testing::makeJPEG(jpeg, 64, 32, 6);

    // A limit of 0 does not shrink the whole image: the stored 64 × 32 must come back.
    auto whole = jpegData(jpeg, 0, ImageExtent::WholeImage);
    ASSERT_TRUE(whole);
    auto stored = testing::decode(*whole);
    EXPECT_EQ(stored.width, 64);
    EXPECT_EQ(stored.height, 32);
    // The orientation is dropped although the pixels are still unturned, so these bytes alone show
    // the photo on its side.
    EXPECT_FALSE(stored.orientation);
    EXPECT_TRUE(testing::isRed(stored.pixel(8, 16)));

    auto preview = jpegData(jpeg, 240, ImageExtent::Thumbnail);
    ASSERT_TRUE(preview);
    auto upright = testing::decode(*preview);
    EXPECT_EQ(upright.width, 32);
    EXPECT_EQ(upright.height, 64);
    EXPECT_FALSE(upright.orientation);
    // Turning clockwise takes stored (x, y) to (31 - y, x): the red probed above at (8, 16) lands
    // at (15, 8), right beside this point.
    EXPECT_TRUE(testing::isRed(upright.pixel(16, 8)));
}

TEST_F(JpegDataTest, PreviewsShowTheColoursAColourManagedViewerShows) {
    const Bytes p3 = testing::displayP3Profile();
    using testing::ColourTag;
    // The colour handed to the encoder, and whether the file carries no colour information, the
    // Display P3 profile or just code points that name it.
    struct Case {
        const char* name;
        testing::Rgb stored;
        ColourTag tag;
    };
    // The name doubles as the file name, and its extension is all that tells the helper which
    // format to write.
    const Case cases[] = {
        {"no profile.jpg", {39, 120, 199}, ColourTag::none},
        {"green, no profile.jpg", {0, 200, 0}, ColourTag::none},
        {"no profile.png", {39, 120, 199}, ColourTag::none},
        {"red, no profile.heic", {254, 0, 0}, ColourTag::none},
        {"Display P3.jpg", {63, 118, 193}, ColourTag::profile},
        {"Display P3.png", {90, 197, 58}, ColourTag::profile},
        {"Display P3 red, outside sRGB.jpg", {255, 0, 0}, ColourTag::profile},
        {"Display P3.heic", {233, 51, 35}, ColourTag::profile},
        {"Display P3 code points.heic", {233, 51, 35}, ColourTag::displayP3CodePoints},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = place(c.name);
        testing::makeFlatImage(file, 64, 48, c.stored, c.tag, p3);
        // What the file holds once encoded (lossy formats move a value or two), as stored.
        const testing::Rgb stored = testing::decodeFile(file).pixel(32, 24);
        // Untagged values already count as sRGB and must come through unchanged; tagged ones are
        // Display P3 values and are converted for the comparison.
        const testing::Rgb shown = c.tag == ColourTag::none ? stored : testing::displayP3InSRGB(stored);

        auto preview = jpegData(file, 240, ImageExtent::Thumbnail);
        ASSERT_TRUE(preview);
        // With no profile in the preview, a viewer takes its numbers as sRGB, so the conversion
        // has to be in the pixels themselves.
        EXPECT_TRUE(testing::embeddedProfile(*preview).empty());
        const testing::Rgb previewed = testing::decode(*preview).pixel(32, 24);
        // Three steps of slack cover the preview's own lossy encoding. The loss in the source file
        // is already in the expected value, which was read back from that file.
        EXPECT_NEAR(previewed.red, shown.red, 3);
        EXPECT_NEAR(previewed.green, shown.green, 3);
        EXPECT_NEAR(previewed.blue, shown.blue, 3);
    }
}

// 4000 × 3000 under a limit of 240 is scaled by 0.06 to 240 × 180, while 100 × 50 already fits and
// keeps its size.
TEST_F(JpegDataTest, PreviewFitsTheLongestSideAndNeverEnlarges) {
    auto large = place("large.jpg");
    testing::makeJPEG(large, 4000, 3000);
    auto small = place("small.jpg");
    testing::makeJPEG(small, 100, 50);

    auto largePreview = testing::decode(*jpegData(large, 240, ImageExtent::Thumbnail));
    EXPECT_EQ(largePreview.width, 240);
    EXPECT_EQ(largePreview.height, 180);
    auto smallPreview = testing::decode(*jpegData(small, 240, ImageExtent::Thumbnail));
    EXPECT_EQ(smallPreview.width, 100);
    EXPECT_EQ(smallPreview.height, 50);
}

TEST_F(JpegDataTest, CommonImageFormatsGetAPreview) {
    for (const char* name : {"picture.png", "picture.webp", "picture.gif", "picture.tiff", "picture.heic"}) {
        SCOPED_TRACE(name);
        auto file = place(name);
        if (fs::path(name).extension() == ".heic") testing::makeHEIC(file, 40, 20);
        else testing::makeImage(file, 40, 20);
        auto preview = jpegData(file, 240, ImageExtent::Thumbnail);
        ASSERT_TRUE(preview);
        // The picture is 40 wide, below the limit of 240, so the preview must keep that width.
        EXPECT_EQ(testing::decode(*preview).width, 40);
    }
}

TEST_F(JpegDataTest, HostileFilesGiveNoImage) {
    // The folder carries a photo's name, so its extension does not tell it apart from a file.
    fs::create_directories(root.path() / "a folder.jpg");
    // The first entry opens with the JPEG start marker, so a look at the leading bytes alone would
    // accept it. The two text files hold rows of numbers, which some image libraries can load as a
    // picture.
    const std::vector<std::pair<const char*, fs::path>> cases = {
        {"garbage claiming to be a JPEG", writeFile("fake photo.jpg", "\xFF\xD8\xFF this is not really a JPEG")},
        {"zero bytes", writeFile("empty.jpg", "")},
        {"garbage claiming to be a HEIC", writeFile("fake.heic", "not a heif container at all")},
        {"text that reads as a number matrix", writeFile("numbers.txt", "2 2\n1 2\n3 4\n")},
        {"comma-separated values", writeFile("table.csv", "1,2,3\n4,5,6\n")},
        {"missing file", root.path() / "missing.jpg"},
        {"a folder", root.path() / "a folder.jpg"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(jpegData(file, 240, ImageExtent::Thumbnail));
        EXPECT_FALSE(jpegData(file, 0, ImageExtent::WholeImage));
    }
}

// A FIFO under a photo's name must not hold the share up waiting for a writer.
TEST_F(JpegDataTest, AFIFOGivesNoImageWithoutWaiting) {
    const fs::path fifo = place("photo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (ImageExtent extent : {ImageExtent::Thumbnail, ImageExtent::WholeImage}) {
        // The call runs on a thread of its own so that the wait can time out. A future from
        // std::async blocks in its destructor until that thread ends, so a stuck open has to be
        // released before the test can return.
        auto read = std::async(std::launch::async, [&] { return jpegData(fifo, 240, extent); });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the stuck open go before failing, so the test can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY);
            // Closing the writer gives the reader end of file, so a read that follows the open
            // ends as well.
            if (writer >= 0) ::close(writer);
            FAIL() << "opening the FIFO waited for a writer";
        }
        EXPECT_FALSE(read.get());
    }
}

// Small files whose headers claim 30000 × 30000 pixels: what a decompression bomb looks like.
TEST_F(JpegDataTest, HugeClaimedImageIsRefusedWholeAndNeverDecodedAtFullSize) {
    auto small = place("small.jpg");
    testing::makeJPEG(small, 64, 64);
    std::string bytes = testing::readFile(small);
    // FF C0 starts a baseline JPEG's frame header. After the marker come two length bytes and one
    // precision byte, which puts the height at offset 5 and the width at offset 7.
    auto frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (std::size_t at : {frame + 5, frame + 7}) {  // height, then width, big-endian
        // 30000 is 0x7530, so 0x75 is written first and 0x30 after it.
        bytes[at] = static_cast<char>(30000 >> 8);
        bytes[at + 1] = static_cast<char>(30000 & 0xFF);
    }
    auto huge = writeFile("huge.jpg", bytes);

    EXPECT_FALSE(jpegData(huge, 0, ImageExtent::WholeImage));
    auto preview = jpegData(huge, 240, ImageExtent::Thumbnail);
    // Both answers are accepted, since the file holds data for just 64 × 64 pixels; a preview that
    // does come back must keep to the limit.
    if (preview) {
        auto decoded = testing::decode(*preview);
        EXPECT_LE(std::max(decoded.width, decoded.height), 240);
    }
    // A HEIC cannot shrink on load: its claimed size alone must stop it.
    auto smallHEIC = place("small.heic");
    testing::makeHEIC(smallHEIC, 64, 64);
    std::string heif = testing::readFile(smallHEIC);
    int patched = 0;
    // An ispe box states an image's width and height. The match is at the four-byte type, followed
    // by four bytes of version and flags, so the width starts at 8 and the height at 12. A file
    // may hold several such boxes, and each match is patched.
    for (auto at = heif.find("ispe"); at != std::string::npos; at = heif.find("ispe", at + 4), ++patched)
        for (std::size_t field : {at + 8, at + 12})  // after version and flags: width, height
            for (int byte = 0; byte < 4; ++byte) heif[field + static_cast<std::size_t>(byte)] = static_cast<char>((30000 >> (8 * (3 - byte))) & 0xFF);
    // Without a match the file would still claim 64 × 64, and the checks below would say nothing
    // about size.
    ASSERT_GT(patched, 0);
    auto hugeHEIC = writeFile("huge.heic", heif);
    EXPECT_FALSE(jpegData(hugeHEIC, 240, ImageExtent::Thumbnail));
    EXPECT_FALSE(jpegData(hugeHEIC, 0, ImageExtent::WholeImage));

    // A full decode would need 2.7 GB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 30000 × 30000 pixels at 3 bytes each make up that figure. The value is the peak of the whole
    // process so far, so earlier tests in the same run count towards it too.
    EXPECT_LT(usage.ru_maxrss, 1'000'000L);  // kilobytes

    FakeItemProvider provider;
    provider.types = {"public.jpeg"};
    provider.files["public.jpeg"] = huge;
    // The picture is too large to convert, yet the share must still deliver the file itself.
    auto got = ShareLoader::load(provider, files, images);
    ASSERT_TRUE(got && got->file());
    EXPECT_EQ(got->file()->ext, "jpg");
}

}  // namespace
}  // namespace velk::share
