#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QPointF>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/sheet/share_model_adapter.h"
#include "tests/share/sheet/sheet_fixture.h"

namespace velk {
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

// The sheet redraws on the adapter's signals, which must follow the model's notifications.
TEST(SheetInteraction, AdapterSignalsOnlyWhenTheModelNotifies) {
    testing::FakeContract contract;
    testing::FakeLanguages languages;
    testing::TemporaryFolder folder;
    LinuxFileSystem files(folder.path());
    RunLoop mainThread;
    RunLoop background;
    ShareModel model({contract.ports(), files, mainThread, background}, threeVoices());
    ShareModelAdapter adapter(model, contract.ports(), languages);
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
}  // namespace velk
