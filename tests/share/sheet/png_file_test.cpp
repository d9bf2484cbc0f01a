#include <cstdio>
#include <filesystem>

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <gtest/gtest.h>

#include "share/sheet/png_file.h"
#include "tests/share/sheet/sheet_fixture.h"

namespace velk::share {
namespace {

// A picture written and read back, pixel for pixel.
QImage roundTrip(const QImage& picture, const std::filesystem::path& png) {
    std::FILE* file = std::fopen(png.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(png_file::write(picture, file));
    EXPECT_EQ(std::fclose(file), 0);
    return QImage(QString::fromStdString(png.string()));
}

TEST(PngFile, WritesOpaquePicturesAsRgbAndTranslucentOnesWithTheirAlpha) {
    testing::TemporaryFolder folder;
    // A gradient, so that a row or channel out of place shows.
    QImage opaque(37, 11, QImage::Format_RGB32);
    for (int y = 0; y < opaque.height(); ++y) {
        for (int x = 0; x < opaque.width(); ++x) opaque.setPixelColor(x, y, QColor(x * 6, y * 20, 255 - x * 3));
    }
    const QImage readOpaque = roundTrip(opaque, folder.path() / "opaque.png");
    EXPECT_FALSE(readOpaque.hasAlphaChannel());
    // Marked as sRGB, the colours the sheet is drawn in.
    EXPECT_EQ(readOpaque.colorSpace(), QColorSpace(QColorSpace::SRgb));
    opaque.setColorSpace(QColorSpace::SRgb);
    EXPECT_EQ(readOpaque.convertToFormat(QImage::Format_RGB32), opaque);

    // Stored premultiplied, as the window's picture is; written as straight colour.
    QImage translucent(5, 3, QImage::Format_ARGB32_Premultiplied);
    translucent.fill(Qt::transparent);
    translucent.setPixelColor(0, 0, QColor(200, 100, 50, 128));
    translucent.setPixelColor(4, 2, QColor(10, 250, 90, 255));
    const QImage readTranslucent = roundTrip(translucent, folder.path() / "translucent.png");
    ASSERT_TRUE(readTranslucent.hasAlphaChannel());
    const QColor half = readTranslucent.pixelColor(0, 0);
    EXPECT_EQ(half.alpha(), 128);
    EXPECT_NEAR(half.red(), 200, 2);
    EXPECT_NEAR(half.green(), 100, 2);
    EXPECT_NEAR(half.blue(), 50, 2);
    EXPECT_EQ(readTranslucent.pixelColor(4, 2), QColor(10, 250, 90, 255));
    EXPECT_EQ(readTranslucent.pixelColor(2, 1).alpha(), 0);
}

TEST(PngFile, ReportsAPictureItCouldNotWrite) {
    testing::TemporaryFolder folder;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::white);
    EXPECT_FALSE(png_file::write(QImage(), nullptr));
    // A stream that takes no bytes.
    const auto png = folder.path() / "read-only.png";
    std::fclose(std::fopen(png.c_str(), "wb"));
    std::FILE* readOnly = std::fopen(png.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(png_file::write(picture, readOnly));
    std::fclose(readOnly);
}

}  // namespace
}  // namespace velk::share
