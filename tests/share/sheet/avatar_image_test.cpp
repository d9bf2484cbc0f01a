// libvips first: its GLib headers use names that Qt's headers define as macros.
#include <vips/vips.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include "share/sheet/avatar_image.h"
#include "tests/share/sheet/sheet_fixture.h"

namespace velk::share {
namespace {

using testing::rgb;
using testing::SheetShare;

// The avatars' column: the inner margin plus half the 22-point avatar.
constexpr int avatarCentreX = 16 + 11;

void ensureVips() {
    static const bool ready = VIPS_INIT("velk-sheet-tests") == 0;
    ASSERT_TRUE(ready);
}

// One pixel layout a picture file may use, and the colour every pixel of it holds.
struct Encoding {
    const char* name;
    int bands;            // 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha
    bool sixteenBits;     // samples of 16 bits instead of 8
    int paletteBits;      // 0: no palette; else a palette PNG of 1, 2, 4 or 8 bits
    bool jpeg;
    testing::Rgb colour;  // in 8 bits
};

// A 96 x 96 picture of one colour with a white top-left pixel (so that a palette holds two
// colours, as a photo editor's flat picture often does), encoded as `encoding` says by libvips.
QByteArray encode(const Encoding& encoding) {
    ensureVips();
    constexpr int side = 96;
    const double scale = encoding.sixteenBits ? 257.0 : 1.0;
    std::vector<double> values = {encoding.colour.red * scale, encoding.colour.green * scale,
                                  encoding.colour.blue * scale};
    values.resize(encoding.bands < 3 ? 1 : 3);
    if (encoding.bands == 2 || encoding.bands == 4) values.push_back(255.0 * scale);
    const int bands = static_cast<int>(values.size());
    std::vector<unsigned short> wide(static_cast<std::size_t>(side * side * bands));
    std::vector<unsigned char> narrow(wide.size());
    for (std::size_t index = 0; index < wide.size(); ++index) {
        const bool white = index < static_cast<std::size_t>(bands);
        wide[index] = static_cast<unsigned short>(white ? 255 * scale : values[index % values.size()]);
        narrow[index] = static_cast<unsigned char>(wide[index]);
    }
    const VipsInterpretation interpretation =
        encoding.bands < 3 ? (encoding.sixteenBits ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                           : (encoding.sixteenBits ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    VipsImage* raw = encoding.sixteenBits
                         ? vips_image_new_from_memory_copy(wide.data(), wide.size() * 2, side, side, bands,
                                                           VIPS_FORMAT_USHORT)
                         : vips_image_new_from_memory_copy(narrow.data(), narrow.size(), side, side, bands,
                                                           VIPS_FORMAT_UCHAR);
    VipsImage* tagged = nullptr;
    void* buffer = nullptr;
    size_t length = 0;
    bool ok = raw != nullptr && vips_copy(raw, &tagged, "interpretation", interpretation, nullptr) == 0;
    if (ok && encoding.jpeg) {
        ok = vips_jpegsave_buffer(tagged, &buffer, &length, "Q", 95, nullptr) == 0;
    } else if (ok && encoding.paletteBits > 0) {
        ok = vips_pngsave_buffer(tagged, &buffer, &length, "palette", TRUE, "bitdepth", encoding.paletteBits, nullptr) == 0;
    } else if (ok) {
        ok = vips_pngsave_buffer(tagged, &buffer, &length, "bitdepth", encoding.sixteenBits ? 16 : 8, nullptr) == 0;
    }
    for (VipsImage* image : {raw, tagged}) {
        if (image != nullptr) g_object_unref(image);
    }
    EXPECT_TRUE(ok) << encoding.name << ": " << vips_error_buffer();
    QByteArray bytes(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    g_free(buffer);
    return bytes;
}

const testing::Rgb orange{214, 120, 64};
const testing::Rgb grey{120, 120, 120};

const std::vector<Encoding> encodings = {
    {"PNG, 1-bit palette", 3, false, 1, false, orange},
    {"PNG, 2-bit palette", 3, false, 2, false, orange},
    {"PNG, 4-bit palette", 3, false, 4, false, orange},
    {"PNG, 8-bit palette", 3, false, 8, false, orange},
    {"PNG, grey", 1, false, 0, false, grey},
    {"PNG, 16-bit grey", 1, true, 0, false, grey},
    {"PNG, grey with alpha", 2, false, 0, false, grey},
    {"PNG, 16-bit colour", 3, true, 0, false, orange},
    {"PNG, colour with alpha", 4, false, 0, false, orange},
    {"PNG, 16-bit colour with alpha", 4, true, 0, false, orange},
    {"JPEG", 3, false, 0, true, orange},
};

// Every encoding the main application may leave is drawn in its own colours in the sheet.
TEST(SheetAvatar, EveryPictureEncodingIsDrawnInItsColours) {
    std::vector<MacShareInbox::Voice> voices;
    for (std::size_t index = 0; index < encodings.size(); ++index) {
        voices.push_back({"v" + std::to_string(index), encodings[index].name});
    }
    SheetShare share(voices);
    for (std::size_t index = 0; index < encodings.size(); ++index) {
        std::ofstream(share.container() / ("avatar-v" + std::to_string(index) + ".png"), std::ios::binary)
            << encode(encodings[index]).toStdString();
    }
    share.share({testing::textProvider("hello")});
    const QImage picture = share.render(sheet_view::Appearance::Light);

    // The circles down the avatars' column, top to bottom: runs of at least 20 pixels that
    // are not the sheet's background.
    const testing::Rgb background = rgb(0.953, 0.937, 0.902);
    std::vector<int> centres;
    int start = -1;
    for (int y = 0; y <= picture.height(); ++y) {
        const QColor c = y < picture.height() ? picture.pixelColor(avatarCentreX, y) : QColor();
        const bool drawn = y < picture.height() && (std::abs(c.red() - background.red) > 2 ||
                                                    std::abs(c.green() - background.green) > 2 ||
                                                    std::abs(c.blue() - background.blue) > 2);
        if (drawn && start < 0) start = y;
        if (!drawn && start >= 0) {
            if (y - start >= 20) centres.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    ASSERT_EQ(centres.size(), encodings.size());
    for (std::size_t index = 0; index < encodings.size(); ++index) {
        SCOPED_TRACE(encodings[index].name);
        // A whole patch of the circle, not a lucky pixel: noise would break it up.
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                testing::pixelIs(picture, avatarCentreX + dx, centres[index] + dy, encodings[index].colour, 6);
            }
        }
    }
}

// A photo stored on its side, as cameras store them, with the orientation that turns it.
QByteArray sidewaysJpeg() {
    ensureVips();
    // 40 x 20: red on the left, blue on the right; orientation 6 turns it a quarter clockwise.
    std::vector<unsigned char> samples;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool left = x < 20;
            samples.insert(samples.end(), {static_cast<unsigned char>(left ? 210 : 30), 40,
                                           static_cast<unsigned char>(left ? 40 : 200)});
        }
    }
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), 40, 20, 3, VIPS_FORMAT_UCHAR);
    EXPECT_NE(image, nullptr);
    vips_image_set_int(image, VIPS_META_ORIENTATION, 6);
    void* buffer = nullptr;
    size_t length = 0;
    EXPECT_EQ(vips_jpegsave_buffer(image, &buffer, &length, "Q", 95, nullptr), 0) << vips_error_buffer();
    g_object_unref(image);
    QByteArray bytes(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    g_free(buffer);
    return bytes;
}

TEST(SheetAvatar, PicturesAreTurnedUprightAndOnlyPngAndJpegAreRead) {
    const auto upright = avatar_image::decodeAvatar(sidewaysJpeg());
    ASSERT_TRUE(upright.has_value());
    ASSERT_EQ(upright->size(), QSize(20, 40));
    const QColor top = upright->pixelColor(10, 5);
    const QColor bottom = upright->pixelColor(10, 34);
    EXPECT_GT(top.red(), 150);
    EXPECT_LT(top.blue(), 100);
    EXPECT_GT(bottom.blue(), 150);
    EXPECT_LT(bottom.red(), 100);

    // Pictures in other formats, and bytes that only start like one, are no picture.
    QImage flat(8, 8, QImage::Format_RGB32);
    flat.fill(Qt::red);
    for (const char* format : {"BMP", "PPM"}) {
        SCOPED_TRACE(format);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(flat.save(&buffer, format));
        EXPECT_FALSE(avatar_image::decodeAvatar(bytes).has_value());
    }
    EXPECT_FALSE(avatar_image::decodeAvatar(QByteArray("\x89PNG\r\n\x1A\n and then nothing")).has_value());
    EXPECT_FALSE(avatar_image::decodeAvatar(QByteArray("\xFF\xD8\xFF")).has_value());
    EXPECT_FALSE(avatar_image::decodeAvatar(QByteArray()).has_value());
}

// What can lie under the picture's name besides a picture: each means no picture, at once.
TEST(SheetAvatar, OnlyARegularFileOfReasonableSizeIsRead) {
    testing::TemporaryFolder folder;
    testing::FakeContract contract;
    contract.storage.container = folder.path();
    const auto path = [&](const char* slug) { return folder.path() / (std::string("avatar-") + slug + ".png"); };

    std::ofstream(path("fine"), std::ios::binary) << encode(encodings[0]).toStdString();
    std::filesystem::create_directory(path("folder"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A valid picture followed by padding past the limit.
    {
        std::ofstream big(path("huge"), std::ios::binary);
        big << encode(encodings[3]).toStdString();
        big.seekp(avatar_image::maximumFileBytes);
        big.put('\0');
    }
    std::filesystem::create_symlink(path("fifo"), path("linked-fifo"));

    EXPECT_TRUE(avatar_image::loadAvatar(contract.ports(), "fine").has_value());
    for (const char* slug : {"folder", "fifo", "huge", "linked-fifo", "missing"}) {
        SCOPED_TRACE(slug);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(avatar_image::loadAvatar(contract.ports(), slug).has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    // A small file that declares a picture far too large to hold in colour (576 MB).
    QImage bomb(12000, 12000, QImage::Format_Mono);
    bomb.fill(0);
    ASSERT_TRUE(bomb.save(QString::fromStdString(path("bomb").string()), "PNG"));
    EXPECT_LT(std::filesystem::file_size(path("bomb")), avatar_image::maximumFileBytes);
    EXPECT_FALSE(avatar_image::loadAvatar(contract.ports(), "bomb").has_value());
}

}  // namespace
}  // namespace velk::share
