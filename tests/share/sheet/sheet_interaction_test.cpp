#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QPointF>
#include <QScreen>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/linux/jpeg_data.h"
#include "share/sheet/share_model_adapter.h"
#include "tests/share/sheet/sheet_fixture.h"

namespace velk::share {
namespace {

using testing::SheetShare;

std::vector<MacShareInbox::Voice> threeVoices() {
    return {{"mara", "Mara"}, {"milo", "Milo"}, {"mina", "Mina"}};
}

const ShareError userCancelled{"NSCocoaErrorDomain", 3072};

// Searched through the visual tree: the rows a Repeater makes are not its object children.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

QQuickItem* sheetItem(QQuickView& window, const char* name) {
    return findItem(window.rootObject(), QString::fromLatin1(name));
}

QPoint inWindow(QQuickItem& item, QPointF local) { return item.mapToScene(local).toPoint(); }

std::string handedOffBot(const std::filesystem::path& batch) {
    std::ifstream file(batch / "handoff.json");
    return nlohmann::json::parse(file).at("bot").get<std::string>();
}

TEST(SheetInteraction, WindowIsTitledAndCarriesTheIcon) {
    SheetShare share(threeVoices());
    share.share({testing::textProvider("hello")});
    share.runWindow([](QQuickView& window) {
        EXPECT_EQ(window.title(), "Share with Velk");
        EXPECT_FALSE(window.icon().isNull());
        EXPECT_FALSE(window.icon().pixmap(48, 48).isNull());
        EXPECT_EQ(QGuiApplication::desktopFileName(), "app.velk.mac.share");
    });
}

TEST(SheetInteraction, EscapeCancelsTheShare) {
    SheetShare share(threeVoices());
    share.share({testing::textProvider("hello")});
    share.runWindow([](QQuickView& window) { QTest::keyClick(&window, Qt::Key_Escape); });

    EXPECT_FALSE(share.endedByTest());
    EXPECT_EQ(share.context().cancelled, std::vector<ShareError>{userCancelled});
    EXPECT_EQ(share.context().completed, 0);
    EXPECT_TRUE(share.batches().empty());
}

TEST(SheetInteraction, CancelButtonCancelsTheShareAndIsTitledInTheInterfaceLanguage) {
    SheetShare share(threeVoices());
    share.setLanguage("ko");
    share.share({testing::textProvider("hello")});
    share.runWindow([](QQuickView& window) {
        QQuickItem* cancel = sheetItem(window, "cancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->property("text").toString(), QString::fromUtf8("\ucde8\uc18c"));
        // The button sits at the right edge, inside the 16-point margin.
        const QPoint farCorner = inWindow(*cancel, {cancel->width(), cancel->height()});
        EXPECT_EQ(farCorner, QPoint(300 - 16, 192 - 16));
        QTest::mouseClick(&window, Qt::LeftButton, {}, inWindow(*cancel, {cancel->width() / 2, cancel->height() / 2}));
    });

    EXPECT_FALSE(share.endedByTest());
    EXPECT_EQ(share.context().cancelled, std::vector<ShareError>{userCancelled});
    EXPECT_TRUE(share.batches().empty());
}

TEST(SheetInteraction, ClickAnywhereInAVoiceRowPicksThatVoice) {
    // Points as whole pixels inside the row's rectangle in the window.
    struct Case {
        const char* where;
        std::function<QPoint(const QRectF& row)> point;
    };
    const std::vector<Case> cases = {
        {"on the name", [](const QRectF& r) { return QPoint(int(r.left()) + 50, int(r.center().y())); }},
        {"far right, past the name", [](const QRectF& r) { return QPoint(int(std::ceil(r.right())) - 1, int(r.center().y())); }},
        {"top edge", [](const QRectF& r) { return QPoint(int(r.center().x()), int(std::ceil(r.top()))); }},
        {"bottom edge over the avatar", [](const QRectF& r) { return QPoint(int(r.left()) + 2, int(std::ceil(r.bottom())) - 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        SheetShare share(threeVoices());
        share.share({testing::textProvider("hello")});
        share.runWindow([&](QQuickView& window) {
            QQuickItem* row = sheetItem(window, "voice:milo");
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->height(), 34);
            EXPECT_EQ(row->width(), 300 - 2 * 16);
            QTest::mouseClick(&window, Qt::LeftButton, {}, c.point(row->mapRectToScene(row->boundingRect())));
        });

        EXPECT_FALSE(share.endedByTest());
        EXPECT_EQ(share.context().completed, 1);
        const auto batches = share.batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(handedOffBot(batches[0]), "milo");
    }
}

// What the keys typed into the sheet end the share with: a voice's slug, or Cancel.
struct KeyCase {
    const char* keys;
    std::vector<Qt::Key> typed;
    std::optional<std::string> picked;  // empty: cancelled
};

void expectEnded(SheetShare& share, const KeyCase& c) {
    EXPECT_FALSE(share.endedByTest());
    if (c.picked) {
        EXPECT_EQ(share.context().completed, 1);
        const auto batches = share.batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(handedOffBot(batches[0]), *c.picked);
    } else {
        EXPECT_EQ(share.context().cancelled, std::vector<ShareError>{userCancelled});
        EXPECT_TRUE(share.batches().empty());
    }
}

TEST(SheetInteraction, KeyboardReachesEveryRowWithAVisibleFocusAndPicksTheFocusedOne) {
    const std::vector<KeyCase> cases = {
        {"Tab, Return", {Qt::Key_Tab, Qt::Key_Return}, "mara"},
        {"Tab Tab, Space", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, "milo"},
        {"Down x3, keypad Enter", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}, "mina"},
        {"Down Down Up, Space", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Space}, "mara"},
        {"Up enters at the last row", {Qt::Key_Up, Qt::Key_Return}, "mina"},
        {"Tab past the rows, Return on Cancel", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, {}},
        {"Down past the last row, Enter on Cancel",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}, {}},
        {"Space on Cancel", {Qt::Key_Up, Qt::Key_Down, Qt::Key_Space}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        SheetShare share(threeVoices());
        share.share({testing::textProvider("hello")});
        share.runWindow([&](QQuickView& window) {
            for (std::size_t index = 0; index + 1 < c.typed.size(); ++index) QTest::keyClick(&window, c.typed[index]);
            // Exactly the focused row shows the focus ring.
            int rings = 0;
            for (const char* slug : {"voice:mara", "voice:milo", "voice:mina"}) {
                QQuickItem* row = sheetItem(window, slug);
                ASSERT_NE(row, nullptr);
                QQuickItem* ring = findItem(row, "focusRing");
                ASSERT_NE(ring, nullptr);
                EXPECT_EQ(ring->isVisible(), row->hasActiveFocus()) << slug;
                rings += ring->isVisible() ? 1 : 0;
                if (c.picked && ("voice:" + *c.picked) == slug) {
                    EXPECT_TRUE(row->hasActiveFocus());
                }
            }
            EXPECT_EQ(rings, c.picked ? 1 : 0);
            QQuickItem* cancel = sheetItem(window, "cancel");
            EXPECT_EQ(cancel->hasActiveFocus(), !c.picked);
            EXPECT_EQ(findItem(cancel, "focusRing")->isVisible(), !c.picked);
            QTest::keyClick(&window, c.typed.back());
        });
        expectEnded(share, c);
    }
}

// With more voices than the screen has room for, the window stays on the screen, the rows
// scroll to the focused one, and Cancel stays in view.
TEST(SheetInteraction, ManyVoicesScrollInsideAWindowThatFitsTheScreen) {
    std::vector<MacShareInbox::Voice> voices;
    for (int index = 0; index < 25; ++index) voices.push_back({"v" + std::to_string(index), "Voice " + std::to_string(index)});
    SheetShare share(voices);
    share.share({testing::textProvider("hello")});
    share.runWindow([&](QQuickView& window) {
        const int available = window.screen()->availableGeometry().height();
        EXPECT_LT(window.height(), 84 + 36 * 25);
        EXPECT_LE(window.height(), available);
        QQuickItem* cancel = sheetItem(window, "cancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(inWindow(*cancel, {cancel->width(), cancel->height()}), QPoint(300 - 16, window.height() - 16));

        QQuickItem* scroller = sheetItem(window, "scroller");
        ASSERT_NE(scroller, nullptr);
        const QRectF viewport = scroller->mapRectToScene(scroller->boundingRect());
        for (int index = 0; index < 25; ++index) QTest::keyClick(&window, Qt::Key_Down);
        QQuickItem* last = sheetItem(window, "voice:v24");
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(last->hasActiveFocus());
        const QRectF shown = last->mapRectToScene(last->boundingRect());
        EXPECT_GE(shown.top(), viewport.top() - 0.5);
        EXPECT_LE(shown.bottom(), viewport.bottom() + 0.5);
        // A click where the last row is now drawn picks it.
        QTest::mouseClick(&window, Qt::LeftButton, {}, shown.center().toPoint());
    });
    EXPECT_FALSE(share.endedByTest());
    const auto batches = share.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(handedOffBot(batches[0]), "v24");
}

// The sheet redraws on the adapter's signals, which must follow the model's notifications.
TEST(SheetInteraction, AdapterSignalsOnlyWhenTheModelNotifies) {
    testing::FakeContract contract;
    testing::FakeLanguages languages;
    testing::TemporaryFolder folder;
    LinuxFileSystem files(folder.path());
    VipsImageConverter images;
    RunLoop mainThread;
    RunLoop background;
    ShareModel model({contract.ports(), files, images, mainThread, background}, threeVoices());
    const sheet_strings::SheetTexts texts(VELK_SHARE_TEXTS_DIR, contract.ports(), languages);
    ShareModelAdapter adapter(model, contract.ports(), texts);
    QSignalSpy bot(&adapter, &ShareModelAdapter::botChanged);
    QSignalSpy done(&adapter, &ShareModelAdapter::doneChanged);
    QSignalSpy state(&adapter, &ShareModelAdapter::stateChanged);

    model.setBot(std::string("milo"));
    model.setBot(std::string("milo"));
    EXPECT_EQ(bot.count(), 1);
    EXPECT_EQ(adapter.bot(), "milo");
    EXPECT_TRUE(adapter.hasBot());

    model.setDone([](ShareEnd) {});
    model.setDone([](ShareEnd) {});
    EXPECT_EQ(done.count(), 2);

    // An empty pass fails the share: one state change.
    model.load({});
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(adapter.state(), SheetState::Failed);

    // A slug the model does not offer is no pick.
    adapter.pick("nobody");
    EXPECT_EQ(adapter.bot(), "milo");
    EXPECT_EQ(bot.count(), 1);
}

}  // namespace
}  // namespace velk::share
