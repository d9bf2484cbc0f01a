#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QQuickItem>
#include <gtest/gtest.h>

#include "share/sheet/sheet_strings.h"
#include "tests/share/sheet/sheet_fixture.h"

namespace velk::share {
namespace {

using sheet_strings::SheetText;
using sheet_view::Appearance;
using testing::pixelIs;
using testing::rgb;
using testing::SheetShare;

const testing::Rgb lightBackground = rgb(0.953, 0.937, 0.902);
const testing::Rgb darkBackground = rgb(0.078, 0.075, 0.067);
const testing::Rgb lightPlaceholder = rgb(0.914, 0.894, 0.847);

// The avatars' column: the inner margin plus half the 22-point avatar.
constexpr int avatarCentreX = 16 + 11;

std::vector<MacShareInbox::Voice> threeVoices() {
    return {{"mara", "Mara"}, {"milo", "Milo"}, {"mina", "Mina"}};
}

bool isBackground(const QImage& picture, int x, int y, testing::Rgb background) {
    const QColor c = picture.pixelColor(x, y);
    return std::abs(c.red() - background.red) <= 2 && std::abs(c.green() - background.green) <= 2 &&
           std::abs(c.blue() - background.blue) <= 2;
}

// The vertical runs of drawn pixels down column `x` that are at least `minimum` tall, as
// (first y, last y): in the avatars' column these are the 22-point circles.
std::vector<std::pair<int, int>> tallRuns(const QImage& picture, int x, testing::Rgb background, int minimum) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int y = 0; y <= picture.height(); ++y) {
        const bool drawn = y < picture.height() && !isBackground(picture, x, y, background);
        if (drawn && start < 0) start = y;
        if (!drawn && start >= 0) {
            if (y - start >= minimum) runs.emplace_back(start, y - 1);
            start = -1;
        }
    }
    return runs;
}

// The leftmost x in [fromX, toX) and rows [top, bottom] where text ink darker than `luma` sits.
std::optional<int> leftmostInk(const QImage& picture, int fromX, int toX, int top, int bottom, int luma) {
    for (int x = fromX; x < toX; ++x) {
        for (int y = top; y <= bottom; ++y) {
            if (qGray(picture.pixel(x, y)) < luma) return x;
        }
    }
    return std::nullopt;
}

QImage twoColourPicture() {
    // Wider than tall: filling the square keeps the middle, with red on the left of the
    // centre and blue on the right.
    QImage picture(80, 40, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 40, 40, QColor(210, 30, 40));
    painter.fillRect(40, 0, 40, 40, QColor(30, 50, 200));
    return picture;
}

QString statusText(SheetShare& share) {
    auto* status = share.host().view()->rootObject()->findChild<QQuickItem*>("status");
    if (status == nullptr || !status->isVisible()) return {};
    return status->property("text").toString();
}

TEST(SheetRender, BackgroundFillsTheSheetInEachAppearance) {
    struct Case {
        Appearance appearance;
        testing::Rgb background;
    };
    for (const auto& c : {Case{Appearance::Light, lightBackground}, Case{Appearance::Dark, darkBackground}}) {
        SCOPED_TRACE(c.appearance == Appearance::Light ? "light" : "dark");
        SheetShare share(threeVoices());
        share.share({testing::textProvider("hello")});
        const QImage picture = share.render(c.appearance);
        ASSERT_EQ(picture.size(), QSize(300, 84 + 36 * 3));
        for (auto [x, y] : {std::pair{0, 0}, {299, 0}, {0, 191}, {299, 191}, {150, 140}, {8, 60}}) {
            pixelIs(picture, x, y, c.background);
        }
    }
}

TEST(SheetRender, VoiceRowsStack34ApartWithRoundPicturesOrPlaceholdersAndAlignedNames) {
    SheetShare share(threeVoices());
    // JPEG bytes under the ".png" name: decoded from what the file holds.
    share.writeAvatar("mara", twoColourPicture(), "JPEG");
    // "milo" has no file; "mina"'s file is not an image.
    std::ofstream(share.container() / "avatar-mina.png") << "not an image";
    share.share({testing::textProvider("hello")});

    const QImage picture = share.render(Appearance::Light);

    const auto circles = tallRuns(picture, avatarCentreX, lightBackground, 20);
    ASSERT_EQ(circles.size(), 3u);
    for (std::size_t row = 0; row < circles.size(); ++row) {
        EXPECT_GE(circles[row].second - circles[row].first + 1, 21);
        EXPECT_LE(circles[row].second - circles[row].first + 1, 22);
        if (row > 0) {
            EXPECT_EQ(circles[row].first - circles[row - 1].first, 34);
        }
    }

    // The send-to label sits above the first row, 6 points above it plus its own descent.
    const int firstRowTop = circles[0].first - 6;
    const auto labelInk = tallRuns(picture, 18, lightBackground, 1);
    ASSERT_FALSE(labelInk.empty());
    EXPECT_GE(labelInk.front().first, 16);
    EXPECT_LT(labelInk.front().second, firstRowTop);

    // The picture fills the circle: red left of the centre, blue right of it, and the
    // picture reaches the circle's top instead of being letterboxed.
    const int maraCentreY = (circles[0].first + circles[0].second) / 2;
    pixelIs(picture, avatarCentreX - 5, maraCentreY, {210, 30, 40}, 24);
    pixelIs(picture, avatarCentreX + 5, maraCentreY, {30, 50, 200}, 24);
    EXPECT_FALSE(isBackground(picture, avatarCentreX - 2, circles[0].first + 1, lightBackground));
    // Clipped to a circle: the corners of the 22-point square show the sheet.
    pixelIs(picture, 16, circles[0].first, lightBackground, 2);
    pixelIs(picture, 37, circles[0].second, lightBackground, 2);

    for (std::size_t row = 1; row < 3; ++row) {
        const int centreY = (circles[row].first + circles[row].second) / 2;
        pixelIs(picture, avatarCentreX, centreY, lightPlaceholder, 1);
        pixelIs(picture, 16, circles[row].first, lightBackground, 2);
    }

    // Names start at the same x whatever sits in front of them: margin 16, avatar 22, gap 10.
    std::vector<int> nameStarts;
    for (const auto& circle : circles) {
        auto start = leftmostInk(picture, 40, 200, circle.first - 6, circle.second + 6, 128);
        ASSERT_TRUE(start.has_value());
        nameStarts.push_back(*start);
    }
    EXPECT_EQ(nameStarts[0], nameStarts[1]);
    EXPECT_EQ(nameStarts[1], nameStarts[2]);
    EXPECT_GE(nameStarts[0], 48);
    EXPECT_LE(nameStarts[0], 50);
}

TEST(SheetRender, DarkAppearanceDrawsVoiceNamesInTheirLightColour) {
    SheetShare share(std::vector<MacShareInbox::Voice>{{"ivy", "Illi Ivy"}, {"iris", "Iris"}});
    share.share({testing::textProvider("hello")});
    const QImage picture = share.render(Appearance::Dark);

    const auto circles = tallRuns(picture, avatarCentreX, darkBackground, 20);
    ASSERT_EQ(circles.size(), 2u);
    pixelIs(picture, avatarCentreX, (circles[0].first + circles[0].second) / 2, rgb(0.114, 0.11, 0.102));
    // The most covered pixel of a name's vertical strokes carries the text colour itself.
    QColor brightest(0, 0, 0);
    for (int x = 48; x < 140; ++x) {
        for (int y = circles[0].first - 6; y < circles[0].first + 28; ++y) {
            const QColor c = picture.pixelColor(x, y);
            if (c.lightness() > brightest.lightness()) brightest = c;
        }
    }
    const auto name = rgb(0.929, 0.91, 0.867);
    EXPECT_NEAR(brightest.red(), name.red, 3);
    EXPECT_NEAR(brightest.green(), name.green, 3);
    EXPECT_NEAR(brightest.blue(), name.blue, 3);
}

TEST(SheetRender, ChosenVoiceShowsTheTakingInMessageAndRenderingHandsNothingOff) {
    SheetShare share(std::vector<MacShareInbox::Voice>{{"mara", "Mara"}});
    share.setLanguage("ja-JP");
    share.share({testing::textProvider("hello")});
    const QImage picture = share.render(Appearance::Light);

    EXPECT_EQ(picture.size(), QSize(300, 96));
    EXPECT_EQ(share.model().state(), ShareModel::State::ready);
    EXPECT_EQ(statusText(share), QString::fromUtf8("\u53d7\u3051\u53d6\u3063\u3066\u3044\u307e\u3059\u2026"));
    // Status ink in the first line, and no voice picker.
    EXPECT_TRUE(leftmostInk(picture, 16, 284, 16, 36, 160).has_value());
    EXPECT_TRUE(tallRuns(picture, avatarCentreX, lightBackground, 20).empty());

    EXPECT_TRUE(share.batches().empty());
    EXPECT_EQ(share.context().completed, 0);
    ASSERT_EQ(share.context().cancelled.size(), 1u);
    EXPECT_EQ(share.context().cancelled[0], (ShareError{"NSCocoaErrorDomain", 3072}));
}

TEST(SheetRender, FailedShareReplacesThePickerWithTheFailureMessage) {
    // A voice picked during loading does not outrank the failure.
    for (const std::optional<std::string>& pick : {std::optional<std::string>(), std::optional<std::string>("milo")}) {
        SCOPED_TRACE(pick.value_or("no pick"));
        SheetShare share(threeVoices());
        auto nothing = std::make_shared<testing::FakeItemProvider>();
        nothing->types = {"public.data"};
        share.share({nothing});
        const QImage picture = share.render(Appearance::Light, pick);

        EXPECT_EQ(share.model().state(), ShareModel::State::failed);
        EXPECT_EQ(share.model().bot(), pick);
        EXPECT_EQ(statusText(share), "I couldn't take this in. Try sharing it again.");
        // The sheet keeps the picker's size, but no avatar or label is drawn.
        EXPECT_EQ(picture.size(), QSize(300, 192));
        EXPECT_TRUE(leftmostInk(picture, 16, 284, 16, 36, 160).has_value());
        EXPECT_TRUE(tallRuns(picture, avatarCentreX, lightBackground, 20).empty());
        EXPECT_TRUE(share.batches().empty());
    }
}

// What the share left out sits beside Cancel, in the label's style, in every language, and
// takes no room from the voices; without anything left out, nothing is there.
TEST(SheetRender, LeftOutNoteSitsBesideCancelInEveryLanguage) {
    for (const char* language : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
        SCOPED_TRACE(language);
        SheetShare share(threeVoices());
        share.setLanguage(language);
        share.leaveOut({1, 5, 20});
        share.share({testing::textProvider("hello")});
        const QImage picture = share.render(Appearance::Light);

        QQuickItem* root = share.host().view()->rootObject();
        auto* note = root->findChild<QQuickItem*>("leftOut");
        auto* cancel = root->findChild<QQuickItem*>("cancel");
        auto* picker = root->findChild<QQuickItem*>("picker");
        ASSERT_NE(note, nullptr);
        ASSERT_NE(cancel, nullptr);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(note->property("text").toString().toStdString(), share.texts().leftOutNote({1, 5, 20}));
        EXPECT_FALSE(note->property("truncated").toBool());
        const QRectF noteRect = note->mapRectToScene(note->boundingRect());
        const QRectF cancelRect = cancel->mapRectToScene(cancel->boundingRect());
        const QRectF rowsRect = picker->mapRectToScene(picker->boundingRect());
        EXPECT_GE(noteRect.left(), 16);
        EXPECT_LE(noteRect.right(), cancelRect.left());
        EXPECT_GE(noteRect.top(), rowsRect.bottom());
        EXPECT_LE(noteRect.bottom(), picture.height() - 8);
        // Drawn, and in the label's colour.
        const int ink = leftmostInk(picture, 16, int(cancelRect.left()), int(noteRect.top()), int(noteRect.bottom()), 200)
                            .value_or(-1);
        EXPECT_GE(ink, 16);
    }
    SheetShare share(threeVoices());
    share.share({testing::textProvider("hello")});
    const QImage picture = share.render(Appearance::Light);
    auto* cancel = share.host().view()->rootObject()->findChild<QQuickItem*>("cancel");
    ASSERT_NE(cancel, nullptr);
    const QRectF cancelRect = cancel->mapRectToScene(cancel->boundingRect());
    EXPECT_FALSE(leftmostInk(picture, 0, int(cancelRect.left()) - 4, int(cancelRect.top()), int(cancelRect.bottom()), 200));
}

// The glyphs the sheet's text layout picks for `text` in `font`, fallback fonts included;
// glyph 0 is a font's missing-glyph box.
std::vector<quint32> glyphsFor(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    std::vector<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes()) glyphs.push_back(glyph);
    }
    return glyphs;
}

// Each of the five languages is drawn with real glyphs for every character (a CJK font must
// be installed: scripts/setup.sh puts one there), and each looks different.
TEST(SheetRender, EveryLanguageIsDrawnWithoutMissingGlyphs) {
    std::vector<std::pair<const char*, QImage>> pictures;
    for (const char* language : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
        SCOPED_TRACE(language);
        const auto sheetLanguage = sheet_strings::sheetLanguage(language);
        SheetShare share(threeVoices());
        share.setLanguage(language);
        share.share({testing::textProvider("hello")});
        const QImage picture = share.render(Appearance::Light);
        pictures.emplace_back(language, picture);

        const auto fontOf = [](SheetShare& shown, const char* name) {
            auto* item = shown.host().view()->rootObject()->findChild<QQuickItem*>(name);
            EXPECT_NE(item, nullptr) << name;
            return item != nullptr ? item->property("font").value<QFont>() : QFont();
        };
        // The messages' font is there while a message shows: a single voice is taken at once.
        SheetShare taking(std::vector<MacShareInbox::Voice>{{"mara", "Mara"}});
        taking.setLanguage(language);
        taking.share({testing::textProvider("hello")});
        taking.render(Appearance::Light);
        const struct {
            std::string text;
            QFont font;
        } texts[] = {
            {share.texts().text(SheetText::sendTo, sheetLanguage), fontOf(share, "sendTo")},
            {share.texts().text(SheetText::cancel, sheetLanguage), fontOf(share, "cancel")},
            {share.texts().text(SheetText::taking, sheetLanguage), fontOf(taking, "status")},
            {share.texts().text(SheetText::failed, sheetLanguage), fontOf(taking, "status")},
        };
        for (const auto& text : texts) {
            const QString shown = QString::fromUtf8(text.text.data(), static_cast<qsizetype>(text.text.size()));
            SCOPED_TRACE(shown.toStdString());
            const auto glyphs = glyphsFor(shown, text.font);
            EXPECT_FALSE(glyphs.empty());
            EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), 0u), 0) << "missing-glyph boxes in " << text.font.family().toStdString();
        }
    }
    for (std::size_t a = 0; a < pictures.size(); ++a) {
        for (std::size_t b = a + 1; b < pictures.size(); ++b) {
            EXPECT_NE(pictures[a].second, pictures[b].second) << pictures[a].first << " and " << pictures[b].first;
        }
    }
}

}  // namespace
}  // namespace velk::share
