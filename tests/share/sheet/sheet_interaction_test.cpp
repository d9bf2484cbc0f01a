#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QAccessible>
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

// Records what Qt says while it lives, as the sheet's stderr would show it.
class QtMessages {
public:
    QtMessages() { previous_ = qInstallMessageHandler(&record); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    static std::vector<std::string> said() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        lines().push_back(message.toStdString());
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> instance;
        return instance;
    }
    QtMessageHandler previous_ = nullptr;
};

// The sheet as a screen reader reaches it: every accessible element under the window, in
// order, with what it is, its name and whether it has the focus.
struct Heard {
    QAccessible::Role role;
    std::string name;
    bool focused;
    bool operator==(const Heard&) const = default;
};

void collect(QAccessibleInterface* node, std::vector<Heard>& heard, std::vector<QAccessibleInterface*>& nodes) {
    for (int index = 0; index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        if (child == nullptr) continue;
        heard.push_back({child->role(), child->text(QAccessible::Name).toStdString(), child->state().focused != 0});
        nodes.push_back(child);
        collect(child, heard, nodes);
    }
}

std::vector<Heard> heardIn(QQuickView& window) {
    std::vector<Heard> heard;
    std::vector<QAccessibleInterface*> nodes;
    collect(QAccessible::queryAccessibleInterface(&window), heard, nodes);
    return heard;
}

// A screen reader's "activate" on the element named `name`; false when there is none that can.
bool pressAccessible(QQuickView& window, const std::string& name) {
    std::vector<Heard> heard;
    std::vector<QAccessibleInterface*> nodes;
    collect(QAccessible::queryAccessibleInterface(&window), heard, nodes);
    for (std::size_t index = 0; index < heard.size(); ++index) {
        QAccessibleActionInterface* actions = nodes[index]->actionInterface();
        if (heard[index].name != name || actions == nullptr) continue;
        if (!actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    return false;
}

// A text that arrives only once the test lets it, so the share stays in loading until then.
class HeldText final : public ItemProvider {
public:
    std::vector<std::string> registeredTypeIdentifiers() const override { return {"public.plain-text"}; }
    std::optional<std::string> suggestedName() const override { return std::nullopt; }
    std::optional<std::string> loadURL() override { return std::nullopt; }
    std::optional<std::string> loadText() override {
        released_.wait();
        return "hello";
    }
    void loadFileRepresentation(std::string_view,
                                const std::function<void(const std::optional<std::filesystem::path>&)>& completion) override {
        completion(std::nullopt);
    }
    void release() { std::call_once(released_once_, [this] { gate_.set_value(); }); }

private:
    std::once_flag released_once_;
    std::promise<void> gate_;
    std::shared_future<void> released_ = gate_.get_future().share();
};

TEST(SheetInteraction, WindowIsTitledAndCarriesTheIcon) {
    SheetShare share(threeVoices());
    share.share({testing::textProvider("hello")});
    share.runWindow([](QQuickView& window) {
        EXPECT_EQ(window.title(), "Share with Velk");
        EXPECT_FALSE(window.icon().isNull());
        EXPECT_FALSE(window.icon().pixmap(48, 48).isNull());
        EXPECT_EQ(QGuiApplication::desktopFileName(), "app.velk.mac.share");
        // A small sheet of fixed size: nothing to maximise or minimise, a title and a close button.
        const Qt::WindowFlags flags = window.flags();
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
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
    const QtMessages messages;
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
    // Nothing from the sheet on stderr: a pick by keyboard hides the focused row without a
    // warning from Qt Quick or the sheet's QML.
    for (const std::string& line : QtMessages::said()) {
        EXPECT_TRUE(line.find("QQuickItem") == std::string::npos && line.find("ShareView.qml") == std::string::npos)
            << line;
    }
}

// With more voices than the screen has room for, the window stays on the screen, the rows
// scroll to the focused one, and Cancel stays in view.
TEST(SheetInteraction, ManyVoicesScrollInsideAWindowThatFitsTheScreen) {
    std::vector<MacShareInbox::Voice> voices;
    for (int index = 0; index < 25; ++index) voices.push_back({"v" + std::to_string(index), "Voice " + std::to_string(index)});
    voices[24].name = "Voice 24, whose name runs on and on past the end of its row";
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
        // The scroll bar covers neither the end of the long name nor the focus ring, and the
        // ring is drawn whole inside the scrolling area.
        QQuickItem* scrollBar = sheetItem(window, "scrollBar");
        ASSERT_NE(scrollBar, nullptr);
        ASSERT_TRUE(scrollBar->isVisible());
        const QRectF bar = scrollBar->mapRectToScene(scrollBar->boundingRect());
        QQuickItem* name = findItem(last, "name");
        QQuickItem* ring = findItem(last, "focusRing");
        ASSERT_NE(name, nullptr);
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->isVisible());
        EXPECT_EQ(name->property("truncated").toBool(), true);
        const QRectF nameRect = name->mapRectToScene(name->boundingRect());
        const QRectF ringRect = ring->mapRectToScene(ring->boundingRect());
        EXPECT_LE(nameRect.right(), bar.left());
        EXPECT_LE(ringRect.right(), bar.left());
        EXPECT_GE(ringRect.left(), viewport.left());
        // A click where the last row is now drawn picks it.
        QTest::mouseClick(&window, Qt::LeftButton, {}, shown.center().toPoint());
    });
    EXPECT_FALSE(share.endedByTest());
    const auto batches = share.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(handedOffBot(batches[0]), "v24");
}

// A screen reader hears the label, each voice and Cancel; its "activate" on a voice picks it
// as Return does, and it then hears the taking-in message, which takes the focus while the
// items still load; the voices are gone from what it reaches.
TEST(SheetInteraction, AScreenReaderPicksAVoiceAndHearsTheShareTakenIn) {
    QAccessible::setActive(true);
    SheetShare share(threeVoices());
    auto held = std::make_shared<HeldText>();
    share.share({held});
    using Role = QAccessible::Role;
    share.runWindow(
        [&](QQuickView& window) {
            EXPECT_EQ(share.model().state(), ShareModel::State::loading);
            const std::vector<Heard> picker = {{Role::StaticText, "Send to", false},
                                               {Role::Button, "Mara", false},
                                               {Role::Button, "Milo", false},
                                               {Role::Button, "Mina", false},
                                               {Role::Button, "Cancel", false}};
            EXPECT_EQ(heardIn(window), picker);
            ASSERT_TRUE(pressAccessible(window, "Milo"));
            EXPECT_EQ(share.model().bot(), std::optional<std::string>("milo"));
            EXPECT_EQ(share.model().state(), ShareModel::State::loading);
            const std::vector<Heard> taking = {{Role::StaticText, "Taking this in…", true}, {Role::Button, "Cancel", false}};
            EXPECT_EQ(heardIn(window), taking);
            held->release();
            EXPECT_TRUE(QTest::qWaitFor([&] { return share.context().completed == 1; }, 60'000));
        },
        SheetShare::Act::onceShown);
    // Let go in any case, so that a failed check does not leave the loading thread waiting.
    held->release();
    QAccessible::setActive(false);
    EXPECT_FALSE(share.endedByTest());
    const auto batches = share.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(handedOffBot(batches[0]), "milo");
}

// The failure is an alert with the focus, whether it replaced the picker or the taking-in
// message of a single voice; the voices are gone, and Cancel can be pressed.
TEST(SheetInteraction, AScreenReaderHearsTheFailureAndCancels) {
    for (const auto& voices : {threeVoices(), std::vector<MacShareInbox::Voice>{{"mara", "Mara"}}}) {
        SCOPED_TRACE(voices.size());
        QAccessible::setActive(true);
        SheetShare share(voices);
        auto nothing = std::make_shared<testing::FakeItemProvider>();
        nothing->types = {"public.data"};
        share.share({nothing});
        share.runWindow([&](QQuickView& window) {
            using Role = QAccessible::Role;
            const std::vector<Heard> failure = {{Role::AlertMessage, "I couldn't take this in. Try sharing it again.", true},
                                                {Role::Button, "Cancel", false}};
            EXPECT_EQ(heardIn(window), failure);
            EXPECT_TRUE(pressAccessible(window, "Cancel"));
        });
        QAccessible::setActive(false);
        EXPECT_FALSE(share.endedByTest());
        EXPECT_EQ(share.context().cancelled, std::vector<ShareError>{userCancelled});
    }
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
