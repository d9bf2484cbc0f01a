/*
 * Checks how ShareLoader turns what a provider offers into words or a picked file. load decides
 * which type to ask for, copy puts the delivered file into a private folder, and picked derives
 * name, extension and preview and turns a HEIC into a JPEG. The tests use a FakeItemProvider and
 * real files, then look at the result, at the files left on disk and at the requests the provider
 * noted. A conversion removes the HEIC it was given, so each test makes the files it passes to
 * picked.
 */
#include "share/share_loader.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/linux/linux_file_system.h"
#include "share/linux/jpeg_data.h"
#include "tests/share/share_fakes.h"
#include "tests/share/shared_files_test.h"
#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"

namespace velk::share {
namespace {

namespace fs = std::filesystem;
using testing::FakeItemProvider;

// Has no members of its own; the folder, the file system and the image reader come from the base
// fixture.
class ShareLoaderTest : public testing::SharedFilesTest {};

TEST_F(ShareLoaderTest, LoadChoosesWhatToTakeFromTheProvider) {
    // One photo serves several cases, which works because loading leaves the delivered file in
    // place.
    auto photo = place("photo.jpg");
    testing::makeJPEG(photo, 40, 20);

    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::optional<std::string> url;
        std::optional<std::string> text;
        std::map<std::string, fs::path> files;
        // "words:<text>", "file:<name>" or "none".
        std::string expected;
        // The exact requests in order: an extra or missing one fails the case even when the
        // outcome is right.
        std::vector<std::string> requests;
    };
    // A link or text type is asked for its value first, and if that is empty the same type is
    // asked for as a file. An image type goes ahead of text: with public.jpeg and
    // public.plain-text the caption is not even requested. Once a data type has been tried the
    // search ends, so an empty public.png does not lead on to public.jpeg.
    const std::vector<Case> cases = {
        {"web link, kept verbatim", {"public.url"}, "https://example.com/a b?q=%20#x", {}, {},
         "words:https://example.com/a b?q=%20#x", {"url"}},
        {"link that yields no URL falls through to its data", {"public.url"}, std::nullopt, {}, {},
         "none", {"url", "file:public.url"}},
        {"Finder file with a URL type is copied, not linked", {"public.file-url", "public.jpeg"}, "file:///photo.jpg", {},
         {{"public.file-url", photo}}, "file:photo", {"file:public.file-url"}},
        {"text only", {"public.plain-text"}, {}, "some words", {}, "words:some words", {"text"}},
        {"empty text is still text", {"public.plain-text"}, {}, "", {}, "words:", {"text"}},
        {"text that yields nothing falls through to its data", {"public.plain-text"}, {}, std::nullopt, {}, "none",
         {"text", "file:public.plain-text"}},
        {"image with text is an image", {"public.jpeg", "public.plain-text"}, {}, "caption", {{"public.jpeg", photo}},
         "file:photo", {"file:public.jpeg"}},
        {"unknown type and folder are skipped", {"com.example.not-registered", "public.folder", "public.jpeg"}, {}, {},
         {{"public.jpeg", photo}}, "file:photo", {"file:public.jpeg"}},
        {"only the first data type is tried", {"public.png", "public.jpeg"}, {}, {}, {{"public.jpeg", photo}}, "none",
         {"file:public.png"}},
        {"a folder yields nothing", {"public.folder"}, {}, {}, {}, "none", {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeItemProvider provider;
        provider.types = c.types;
        provider.url = c.url;
        provider.text = c.text;
        provider.files = c.files;

        auto got = ShareLoader::load(provider, files, images);
        // Folds the result into one string for a single comparison. Empty text gives "words:",
        // which stays distinct from "none".
        std::string outcome = "none";
        if (got && got->words()) outcome = "words:" + got->words()->text;
        if (got && got->file()) outcome = "file:" + got->file()->name;
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(provider.requests, c.requests);
    }
}

TEST_F(ShareLoaderTest, CopyGoesToAFreshPrivateFolderUnderTheDeliveredName) {
    auto shared = writeFile("Notes 2024.txt", "hello");
    FakeItemProvider provider;
    // types stays empty because copy is told directly which type to request.
    provider.files["public.plain-text"] = shared;

    auto first = ShareLoader::copy(provider, "public.plain-text", files);
    auto second = ShareLoader::copy(provider, "public.plain-text", files);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "Notes 2024.txt");
    // Two copies of the same file get folders of their own, so equal names cannot collide.
    EXPECT_NE(first->parent_path(), second->parent_path());
    // The layout is the temporary directory, then a folder for this copy, then the delivered name.
    EXPECT_EQ(first->parent_path().parent_path(), *files.temporaryDirectory());
    EXPECT_EQ(first->parent_path().filename().string().size(), 36u);
    EXPECT_EQ(testing::readFile(*first), "hello");

    // The provider still delivers a path, but no file is there, and copy has to answer with an
    // empty result.
    provider.files["public.plain-text"] = root.path() / "gone.txt";
    EXPECT_FALSE(ShareLoader::copy(provider, "public.plain-text", files));
}

TEST_F(ShareLoaderTest, PickedDerivesNameAndExtension) {
    struct Case {
        std::string file;
        std::optional<std::string> suggested;
        std::string name;
        std::string ext;
    };
    // A suggested name wins over the file's own name and loses its extension, while an empty
    // suggestion counts as none. The extension comes from the file and is lower-cased, Ä included.
    // The last dot decides, so archive.tar.gz splits into archive.tar and gz, and the leading dot
    // of .profile starts no extension. A slash in a suggestion stays, as the name is not used as a
    // path here.
    const std::vector<Case> cases = {
        {"Report.PDF", "Quarterly report.pdf", "Quarterly report", "pdf"},
        {"Report.PDF", "", "Report", "pdf"},
        {"README", std::nullopt, "README", ""},
        {"archive.tar.gz", std::nullopt, "archive.tar", "gz"},
        {".profile", std::nullopt, ".profile", ""},
        {"Überweisung März.ÄBC", std::nullopt, "Überweisung März", "äbc"},
        {"scan.pdf", "Scans/Tax return", "Scans/Tax return", "pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The same non-image content goes into each file whatever its name, so no preview may
        // appear.
        auto copy = writeFile(c.file, "%PDF-1.4 not an image");
        Picked record = ShareLoader::picked(copy, c.suggested, files, images);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.ext, c.ext);
        // Without a conversion the record points at the very file that was passed in.
        EXPECT_EQ(record.url, copy);
        EXPECT_FALSE(record.preview);
        EXPECT_EQ(record.id.size(), 36u);
    }
}

TEST_F(ShareLoaderTest, RotatedHEICBecomesAJPEGAsStoredWithAnUprightPreview) {
    auto heic = place("IMG_0001.HEIC");
    testing::makeHEIC(heic, 64, 32, 6);  // shown turned 90° clockwise

    Picked record = ShareLoader::picked(heic, std::nullopt, files, images);

    EXPECT_EQ(record.ext, "jpg");
    EXPECT_EQ(record.name, "IMG_0001");
    // The conversion is written beside the copy, under the same stem with the new extension.
    EXPECT_EQ(record.url, heic.parent_path() / "IMG_0001.jpg");
    // Only the conversion is shared; the HEIC copy is not kept beside it.
    EXPECT_FALSE(fs::exists(heic));

    auto converted = testing::decodeFile(record.url);
    // The pixels keep their stored 64 × 32 layout and the orientation is dropped; only the preview
    // below is turned.
    EXPECT_EQ(converted.width, 64);
    EXPECT_EQ(converted.height, 32);
    EXPECT_FALSE(converted.orientation);
    EXPECT_TRUE(testing::isRed(converted.pixel(8, 16)));
    // Red at one end and blue at the other, so a picture turned or mirrored the wrong way would be
    // noticed.
    EXPECT_TRUE(testing::isBlue(converted.pixel(56, 16)));

    ASSERT_TRUE(record.preview);
    auto preview = testing::decode(*record.preview);
    EXPECT_EQ(preview.width, 32);
    EXPECT_EQ(preview.height, 64);
    EXPECT_TRUE(testing::isRed(preview.pixel(16, 8)));
    // Stored (56, 16) turns to (15, 56), so blue has to be at the bottom of the upright preview.
    EXPECT_TRUE(testing::isBlue(preview.pixel(16, 56)));
}

// A photo stored in a wide-gamut profile: its conversion keeps the pixels as stored with
// their profile, and its preview is turned into sRGB, where a saturated Display P3 red needs
// more red and less green and blue.
TEST_F(ShareLoaderTest, ConversionsKeepTheColourProfileAndPreviewsAreInSRGB) {
    const Bytes p3 = testing::displayP3Profile();
    const testing::Rgb stored{230, 60, 40};
    struct Case {
        const char* name;
        const char* madeAs;  // the extension the image is encoded by
        bool converted;
        bool codePointsOnly;  // Display P3 given as nclx code points, not as a profile
    };
    // The name decides about conversion: a JPEG called .heic is written anew as .jpg, while one
    // called .jpg is shared untouched.
    const std::vector<Case> cases = {
        {"IMG_0003.HEIC", ".heic", true, false},
        {"IMG_0005.HEIC", ".heic", true, true},
        {"Wide gamut.jpg", ".jpg", false, false},
        {"a JPEG named IMG_0004.heic", ".jpg", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is made under an extension that fits its format and renamed afterwards, since
        // in the last case name and content disagree.
        auto encoded = place(std::string("made") + c.madeAs);
        // An empty profile is how the code-points case is requested from the helper.
        testing::makeTaggedImage(encoded, 48, 32, stored, c.codePointsOnly ? Bytes() : p3);
        // The last case's label is a description and not a file name, so it is given one here.
        auto file = encoded.parent_path() / (std::string_view(c.name).starts_with("a JPEG") ? "IMG_0004.heic" : c.name);
        fs::rename(encoded, file);

        Picked record = ShareLoader::picked(file, std::nullopt, files, images);

        EXPECT_EQ(record.ext, "jpg");
        // A changed url is the sign that a new file was written.
        EXPECT_EQ(record.url != file, c.converted);
        auto shared = testing::readFile(record.url);
        const Bytes sharedBytes(shared.begin(), shared.end());
        // The case tagged by code points alone must end up with this profile too, byte for byte.
        EXPECT_EQ(testing::embeddedProfile(sharedBytes), p3);
        auto pixel = testing::decode(sharedBytes).pixel(24, 16);
        // Eight steps leave room for two lossy encodings in a row, first HEIC and then JPEG.
        EXPECT_NEAR(pixel.red, stored.red, 8);
        EXPECT_NEAR(pixel.green, stored.green, 8);
        EXPECT_NEAR(pixel.blue, stored.blue, 8);

        ASSERT_TRUE(record.preview);
        auto preview = testing::decode(*record.preview).pixel(24, 16);
        // The margins ask for red above 240, green below 45 and blue below 30, so a preview that
        // merely repeated the stored 230, 60, 40 would fail.
        EXPECT_GT(preview.red, stored.red + 10);
        EXPECT_LT(preview.green, stored.green - 15);
        EXPECT_LT(preview.blue, stored.blue - 10);
    }
}

TEST_F(ShareLoaderTest, HEICThatCannotBeConvertedStaysAsItIs) {
    // The explicit length of 12 is needed because the text begins with zero bytes, where a C
    // string would end. The literal is split after \x18 because the f of ftyp would otherwise be
    // read as one more hex digit. The header names a HEIC, but filler follows it.
    auto broken = writeFile("IMG_0002.heic", std::string("\0\0\0\x18" "ftypheic", 12) + std::string(64, 'x'));
    Picked record = ShareLoader::picked(broken, std::nullopt, files, images);
    EXPECT_EQ(record.ext, "heic");
    EXPECT_EQ(record.url, broken);
    EXPECT_FALSE(record.preview);
    // The failed attempt must leave no JPEG beside the original.
    EXPECT_FALSE(fs::exists(broken.parent_path() / "IMG_0002.jpg"));
}

}  // namespace
}  // namespace velk::share
